#include "MeshCommon/core/PointLocator.h"

#include "MeshCommon/core/MMeshException.h"

#include <gtest/gtest.h>

namespace {

// A 10 x 10 x 10 box with 11 buckets per axis.
PointLocator MakeLocator(double tolerance = 1e-6) {
  PointLocator locator;
  const int counts[3] = {11, 11, 11};
  const double box[6] = {0, 10, 0, 10, 0, 10};
  locator.Init(counts, box, 16);
  locator.SetTolerance(tolerance);
  return locator;
}

// The lower x boundary of bucket 1, with the locator's own arithmetic.
const double kBoundary = (0.0 - 1.5e-7) + (10.0 - 0.0 + 3e-7) / 10.0;

TEST(PointLocatorTest, MergesWithinTheStrictBoxTolerance) {
  PointLocator locator = MakeLocator();
  const int a = locator.InsertUniquePoint(0.0, 2.5, 3.5);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(locator.InsertUniquePoint(0.0, 2.5, 3.5), a);
  EXPECT_EQ(locator.InsertUniquePoint(0.9e-6, 2.5 - 0.9e-6, 3.5 + 0.9e-6), a);
  // Exactly the tolerance on one axis is not within it.
  EXPECT_EQ(locator.InsertUniquePoint(1e-6, 2.5, 3.5), 1);
  EXPECT_EQ(locator.GetPointCount(), 2);
  EXPECT_EQ(locator.GetPoints()[3], 1e-6);
  EXPECT_EQ(locator.InsertUniquePointClamped(0.0, 2.5, 3.5), a);
}

TEST(PointLocatorTest, BucketBoundariesAndTheSearchBox) {
  PointLocator locator = MakeLocator(1e-5);
  // 1.5e-5 apart: two points whatever the buckets.
  EXPECT_NE(locator.InsertUniquePoint(5.3, 5.3, 5.3), locator.InsertUniquePoint(5.3 + 1.5e-5, 5.3, 5.3));
  // 5e-6 apart across a bucket boundary: found only when the boundary lies within
  // the 2e-6 search box of the point inserted second.
  const int first = locator.InsertUniquePoint(kBoundary - 4e-6, 7.5, 7.5);
  EXPECT_EQ(locator.InsertUniquePoint(kBoundary + 1e-6, 7.5, 7.5), first);
  const int other = locator.InsertUniquePoint(kBoundary - 2e-6, 3.5, 3.5);
  EXPECT_NE(locator.InsertUniquePoint(kBoundary + 3e-6, 3.5, 3.5), other);
}

TEST(PointLocatorTest, FindPointSearchesEveryTouchedBucket) {
  PointLocator locator = MakeLocator();
  const int a = locator.InsertUniquePoint(2.25, 2.25, 2.25);
  const int b = locator.InsertUniquePoint(kBoundary - 5e-7, 4.5, 4.5);
  EXPECT_EQ(locator.FindPoint(2.25, 2.25, 2.25), a);
  EXPECT_EQ(locator.FindPoint(2.25, 2.25 + 1e-6, 2.25), -1);
  EXPECT_EQ(locator.FindPoint(2.25, 2.25 + 0.5e-6, 2.25), a);
  // The stored point lies in bucket 0, the query in bucket 1.
  EXPECT_EQ(locator.FindPoint(kBoundary + 4e-7, 4.5, 4.5), b);
  EXPECT_EQ(locator.FindPoint(8, 8, 8), -1);
  PointLocator empty;
  EXPECT_EQ(empty.FindPoint(0, 0, 0), -1);
}

TEST(PointLocatorTest, PointsOutsideTheBoxAreFoundAgain) {
  PointLocator locator = MakeLocator();
  const int far = locator.InsertUniquePoint(-50, 20, 1e9);
  EXPECT_EQ(locator.InsertUniquePoint(-50, 20, 1e9), far);
  EXPECT_EQ(locator.FindPoint(-50, 20, 1e9), far);
  EXPECT_EQ(locator.InsertUniquePointClamped(-50, 20, 1e9), far);
  EXPECT_EQ(locator.GetPointCount(), 1);
  // A different far point is still a new point.
  EXPECT_EQ(locator.InsertUniquePoint(-50, 21, 1e9), 1);
}

TEST(PointLocatorTest, SingleBucketGridStillMerges) {
  PointLocator locator;
  const int counts[3] = {1, 1, 1};
  const double box[6] = {0, 1, 0, 1, 0, 1};
  locator.Init(counts, box, 4);
  EXPECT_EQ(locator.GetBucketTotal(), 1);
  const int a = locator.InsertUniquePoint(0.2, 0.3, 0.4);
  const int b = locator.InsertUniquePoint(0.9, 0.9, 0.9);
  EXPECT_NE(a, b);
  EXPECT_EQ(locator.InsertUniquePoint(0.2, 0.3, 0.4), a);
  EXPECT_EQ(locator.FindPoint(0.9, 0.9, 0.9), b);
}

TEST(PointLocatorTest, ScaleAndShiftKeepsLookupsWorking) {
  PointLocator locator = MakeLocator();
  const int a = locator.InsertUniquePoint(1, 1, 1);
  const double offset[3] = {1, 0, 0};
  locator.ScaleAndShift(offset, 2.0);
  EXPECT_EQ(locator.GetPoints()[0], 3.0);
  EXPECT_EQ(locator.GetPoints()[1], 2.0);
  EXPECT_EQ(locator.InsertUniquePoint(3, 2, 2), a);
  EXPECT_EQ(locator.FindPoint(3, 2, 2), a);
}

TEST(PointLocatorTest, CopiesAndShareCount) {
  PointLocator* locator = new PointLocator(MakeLocator());
  const int a = locator->InsertUniquePoint(6, 6, 6);
  locator->AddReference();
  EXPECT_EQ(locator->GetShareCount(), 2);
  const PointLocator copy(*locator);
  EXPECT_EQ(copy.GetShareCount(), 1);
  EXPECT_EQ(copy.FindPoint(6, 6, 6), a);

  PointLocator* holder = locator;
  PointLocator::Release(holder);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(locator->GetShareCount(), 1);
  PointLocator::Release(locator);  // deletes; leak checkers see it go
  EXPECT_EQ(locator, nullptr);
}

TEST(PointLocatorTest, RebuildBucketsAfterEditingThePointArray) {
  PointLocator locator = MakeLocator();
  locator.InsertUniquePoint(1, 1, 1);
  locator.InsertUniquePoint(9, 9, 9);
  // Move the second point down over the first, as compaction does.
  std::vector<double>& points = locator.PointArray();
  points.erase(points.begin(), points.begin() + 3);
  locator.RebuildBuckets();
  EXPECT_EQ(locator.FindPoint(9, 9, 9), 0);
  EXPECT_EQ(locator.InsertUniquePoint(9, 9, 9), 0);
  EXPECT_EQ(locator.InsertUniquePoint(1, 1, 1), 1);
}

}  // namespace

TEST(PointLocatorTest, AddedPointsAndNearestDistances) {
  // 4 x 4 x 4 buckets over [0, 1]^3 (bucket size about 1/3).
  const int counts[3] = {4, 4, 4};
  const double box[6] = {0, 1, 0, 1, 0, 1};
  PointLocator locator;
  locator.Init(counts, box, 8);
  const double a[3] = {0.2, 0.2, 0.2}, b[3] = {0.2, 0.2, 0.2}, c[3] = {0.5, 0.2, 0.2}, d[3] = {0.9, 0.9, 0.9};
  // No merging: the same position twice gives two points.
  EXPECT_EQ(locator.AddPointToBuckets(a, 1e-6), 0);
  EXPECT_EQ(locator.AddPointToBuckets(b, 1e-6), 1);
  EXPECT_EQ(locator.AddPointToBuckets(c, 1e-6), 2);
  EXPECT_EQ(locator.AddPointToBuckets(d, 1e-6), 3);
  EXPECT_EQ(locator.GetPointCount(), 4);
  EXPECT_DOUBLE_EQ(locator.NearestPointDistance(0, 0.5), 0.0);
  EXPECT_NEAR(locator.NearestPointDistance(2, 0.5), 0.3, 1e-12);
  // Capped at the radius, also for a point with no other within reach.
  EXPECT_DOUBLE_EQ(locator.NearestPointDistance(2, 0.1), 0.1);
  EXPECT_DOUBLE_EQ(locator.NearestPointDistance(3, 0.2), 0.2);
  EXPECT_THROW(locator.AddPointToBuckets(nullptr, 1e-6), MMeshNULLArgumentException);
}

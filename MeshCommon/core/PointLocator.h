#pragma once

#include <vector>

// Store of unique points over a regular grid of buckets. Inserting a point returns
// the index of a stored point within the merge tolerance of it on every axis (a
// strict box test), or appends it. The point array is one contiguous run of xyz
// doubles in insertion order; meshes read their points straight from it, so they
// take its address again after every insertion.
//
// Points outside the bucket grid are kept in the nearest border bucket, so they are
// found again like every other point.
class PointLocator {
 public:
  PointLocator();
  PointLocator(const PointLocator& other);
  PointLocator& operator=(const PointLocator&) = delete;
  virtual ~PointLocator();

  // Bucket counts, box as (xmin, xmax, ymin, ymax, zmin, zmax) and the expected
  // number of points (reserved up front).
  void Init(const int counts[3], const double box[6], int expectedPoints);
  int InsertUniquePoint(double x, double y, double z);
  // As InsertUniquePoint, but the bucket indices are clamped to the grid and a new
  // point goes to the (high, high, high) bucket of its tolerance box.
  int InsertUniquePointClamped(double x, double y, double z);
  // Index of a stored point within the merge tolerance (the lowest such index), or
  // -1. Every bucket that the tolerance box touches is searched.
  int FindPoint(double x, double y, double z) const;
  // Every point p becomes s p + o; the bucket grid follows, so lookups still work.
  void ScaleAndShift(const double offset[3], double factor);
  // Appends the point without merging and files its index in its own bucket and,
  // per axis, in the lower neighbour bucket when it lies within the tolerance of
  // its bucket's lower face (and the bucket is not the first), else in the upper
  // neighbour when within the tolerance of the upper face (and not the last).
  // Returns the new index.
  int AddPointToBuckets(const double* point, double tolerance);
  // Smallest distance from the stored point to another stored point in the
  // buckets that overlap the box of the radius around it; at most the radius.
  double NearestPointDistance(int index, double radius) const;
  // Files every stored point again into its own bucket. Needed after the point
  // array was edited in place (mesh compaction).
  void RebuildBuckets();

  double* GetPoints() { return mPoints.empty() ? nullptr : mPoints.data(); }
  const double* GetPoints() const { return mPoints.empty() ? nullptr : mPoints.data(); }
  int GetPointCount() const { return static_cast<int>(mPoints.size() / 3); }
  std::vector<double>& PointArray() { return mPoints; }
  double GetTolerance() const { return mTolerance; }
  void SetTolerance(double tolerance) { mTolerance = tolerance; }
  // Half-width of the box whose buckets an insertion or lookup searches (2e-6 by
  // default). A tolerance above it needs a box at least as wide, or merges are
  // missed across bucket borders; the box must stay narrower than a bucket.
  void SetSearchHalfWidth(double halfWidth) { mSearchHalfWidth = halfWidth; }
  double GetSearchHalfWidth() const { return mSearchHalfWidth; }
  int GetBucketTotal() const { return mBucketTotal; }
  const int* GetBucketCounts() const { return mCounts; }

  // Holders add 1 when they start to share the locator; Release subtracts 1 and
  // deletes it when the count drops to 0 or below, and nulls the pointer.
  void AddReference() { ++mShareCount; }
  static void Release(PointLocator*& locator);
  int GetShareCount() const { return mShareCount; }

 private:
  // Bucket index on one axis, clamped to the grid (NaN goes to 0).
  int AxisIndex(double c, int axis) const;
  int OwnBucket(double x, double y, double z) const;
  // The distinct buckets of the box [p - w, p + w], w the search half-width; returns their number.
  int BucketList(double x, double y, double z, int list[8]) const;
  int MatchInBuckets(const int* list, int n, double x, double y, double z) const;
  int AppendPoint(double x, double y, double z);
  void Record(int bucket, int index);

  int mCounts[3] = {0, 0, 0};
  int mNxy = 0;
  int mGrowthStep = 20;
  int mBucketTotal = 0;
  double mSize[3] = {0.0, 0.0, 0.0};
  double mOrigin[3] = {0.0, 0.0, 0.0};
  std::vector<std::vector<int>> mBuckets;
  std::vector<double> mPoints;
  double mTolerance = 1e-6;
  double mSearchHalfWidth = 2e-6;
  int mShareCount = 1;
};

/*
 * Stores points in one flat xyz array and finds near ones through a regular grid of buckets that
 * hold point indices. Init lays out the grid; the inserting methods look up the buckets around a
 * coordinate and either return the index of a stored point within the tolerance or append a new
 * one and record it. The array may move when it grows, so pointers into it must be fetched again
 * after an insertion. Code that moves or removes stored points directly has to call RebuildBuckets
 * before the next search.
 */
#include "MeshCommon/core/PointLocator.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MMeshException.h"

PointLocator::PointLocator() = default;

// The copy has its own buckets and coordinates and starts with a single holder, whatever the share
// count of the source.
PointLocator::PointLocator(const PointLocator& other)
    : mNxy(other.mNxy),
      mGrowthStep(other.mGrowthStep),
      mBucketTotal(other.mBucketTotal),
      mBuckets(other.mBuckets),
      mPoints(other.mPoints),
      mTolerance(other.mTolerance),
      mSearchHalfWidth(other.mSearchHalfWidth),
      mShareCount(1) {
  for (int a = 0; a < 3; ++a) {
    mCounts[a] = other.mCounts[a];
    mSize[a] = other.mSize[a];
    mOrigin[a] = other.mOrigin[a];
  }
}

PointLocator::~PointLocator() = default;

// Gives up one holder's share; the last one deletes the locator. The caller's pointer is nulled
// either way, so a second call on it does nothing.
void PointLocator::Release(PointLocator*& locator) {
  if (!locator) return;
  if (--locator->mShareCount <= 0) delete locator;
  locator = nullptr;
}

// The box is ordered (xmin, xmax, ymin, ymax, zmin, zmax), unlike the one MMesh::ResetLocator
// takes. Stored points are kept while the buckets are emptied, so a locator that already has
// points needs RebuildBuckets afterwards.
void PointLocator::Init(const int counts[3], const double box[6], int expectedPoints) {
  mGrowthStep = 20;
  for (int a = 0; a < 3; ++a) mCounts[a] = std::max(1, counts[a]);
  mNxy = mCounts[0] * mCounts[1];
  mBucketTotal = mNxy * mCounts[2];
  for (int a = 0; a < 3; ++a) {
    const double lo = box[2 * a];
    const double hi = box[2 * a + 1];
    mOrigin[a] = lo - 1.5e-7;
    // One bucket on an axis gives an infinite size: every coordinate maps to 0.
    mSize[a] = (hi - lo + 3e-7) / (mCounts[a] - 1);
  }
  mBuckets.assign(static_cast<std::size_t>(mBucketTotal), std::vector<int>());
  const std::size_t wanted = 3 * static_cast<std::size_t>(std::max(0, expectedPoints));
  if (mPoints.capacity() < wanted) mPoints.reserve(wanted);
}

int PointLocator::AxisIndex(double c, int axis) const {
  const double t = (c - mOrigin[axis]) / mSize[axis];
  // Written as a negation so that NaN also goes to bucket 0. Both limits are tested before the
  // cast, because converting a value outside the int range is undefined.
  if (!(t >= 0.0)) return 0;
  const int last = mCounts[axis] - 1;
  if (t >= last) return last;
  return static_cast<int>(t);
}

int PointLocator::OwnBucket(double x, double y, double z) const {
  return AxisIndex(x, 0) + AxisIndex(y, 1) * mCounts[0] + AxisIndex(z, 2) * mNxy;
}

// Lists the 1, 2, 4 or 8 buckets touched by a cube of half width mSearchHalfWidth around the
// point, without repeats. Only the low and high index of an axis are used, so the cube must not
// span more than two buckets per axis. The first entry is the bucket of the high corner.
int PointLocator::BucketList(double x, double y, double z, int list[8]) const {
  const double c[3] = {x, y, z};
  int hi[3], lo[3];
  for (int a = 0; a < 3; ++a) {
    hi[a] = AxisIndex(c[a] + mSearchHalfWidth, a);
    lo[a] = AxisIndex(c[a] - mSearchHalfWidth, a);
  }
  const int nx = mCounts[0];
  auto number = [&](int i, int j, int k) { return i + j * nx + k * mNxy; };
  const bool dz = lo[2] < hi[2], dy = lo[1] < hi[1], dx = lo[0] < hi[0];
  int n = 0;
  list[n++] = number(hi[0], hi[1], hi[2]);
  if (dz) {
    list[n++] = number(hi[0], hi[1], lo[2]);
    if (dy) list[n++] = number(hi[0], lo[1], lo[2]);
  }
  if (dy) list[n++] = number(hi[0], lo[1], hi[2]);
  if (dx) {
    list[n++] = number(lo[0], hi[1], hi[2]);
    if (dz) list[n++] = number(lo[0], hi[1], lo[2]);
    if (dz && dy) list[n++] = number(lo[0], lo[1], lo[2]);
    if (dy) list[n++] = number(lo[0], lo[1], hi[2]);
  }
  return n;
}

// Returns the first match in list order, so the order of the buckets decides between several
// candidates. The tolerance applies per axis and is strict: a difference equal to it does not
// match.
int PointLocator::MatchInBuckets(const int* list, int n, double x, double y, double z) const {
  const int count = GetPointCount();
  const double tol = mTolerance;
  for (int b = 0; b < n; ++b) {
    const int bucket = list[b];
    if (bucket < 0 || bucket >= mBucketTotal) continue;
    for (int index : mBuckets[bucket]) {
      if (index >= count) continue;
      const double* q = mPoints.data() + 3 * static_cast<std::size_t>(index);
      if (std::fabs(x - q[0]) < tol && std::fabs(y - q[1]) < tol && std::fabs(z - q[2]) < tol) return index;
    }
  }
  return -1;
}

int PointLocator::AppendPoint(double x, double y, double z) {
  const std::size_t size = mPoints.size();
  // Grows by a tenth instead of the library's usual factor to save memory on large meshes: 3000
  // full values reserve 3300. Below 10 values the tenth is 0 and push_back grows the array itself.
  if (mPoints.capacity() - size < 3) {
    const std::size_t grown = size + size / 10;
    if (grown > mPoints.capacity()) mPoints.reserve(grown);
  }
  mPoints.push_back(x);
  mPoints.push_back(y);
  mPoints.push_back(z);
  return GetPointCount() - 1;
}

void PointLocator::Record(int bucket, int index) {
  if (bucket < 0 || bucket >= mBucketTotal) return;
  std::vector<int>& list = mBuckets[bucket];
  // Reserves room for mGrowthStep more indices at a time, 20 after Init.
  if (list.size() == list.capacity()) list.reserve(list.size() + mGrowthStep);
  list.push_back(index);
}

int PointLocator::InsertUniquePoint(double x, double y, double z) {
  if (mBucketTotal == 0) {
    // Not initialised: a plain scan keeps the merge rule.
    const int count = GetPointCount();
    for (int i = 0; i < count; ++i) {
      const double* q = mPoints.data() + 3 * static_cast<std::size_t>(i);
      if (std::fabs(x - q[0]) < mTolerance && std::fabs(y - q[1]) < mTolerance && std::fabs(z - q[2]) < mTolerance)
        return i;
    }
    return AppendPoint(x, y, z);
  }
  int list[8];
  const int n = BucketList(x, y, z, list);
  if (n > 1) {
    // Search the point's own bucket first, and record a new point there.
    const int own = OwnBucket(x, y, z);
    // The own bucket lies in the list when the cube spans neighbouring buckets. If it is already
    // first, the loop finds nothing and the order stays.
    for (int b = 1; b < n; ++b) {
      if (list[b] == own) {
        std::swap(list[0], list[b]);
        break;
      }
    }
  }
  const int found = MatchInBuckets(list, n, x, y, z);
  if (found >= 0) return found;
  const int index = AppendPoint(x, y, z);
  Record(list[0], index);
  return index;
}

// Differs from InsertUniquePoint in the bucket order: the high corner's bucket is searched first
// and receives the new point, even when the point itself lies in a lower one.
int PointLocator::InsertUniquePointClamped(double x, double y, double z) {
  if (mBucketTotal == 0) return InsertUniquePoint(x, y, z);
  int list[8];
  const int n = BucketList(x, y, z, list);
  const int found = MatchInBuckets(list, n, x, y, z);
  if (found >= 0) return found;
  const int index = AppendPoint(x, y, z);
  Record(list[0], index);
  return index;
}

int PointLocator::FindPoint(double x, double y, double z) const {
  const int count = GetPointCount();
  const double tol = mTolerance;
  auto matches = [&](int i) {
    const double* q = mPoints.data() + 3 * static_cast<std::size_t>(i);
    return std::fabs(x - q[0]) < tol && std::fabs(y - q[1]) < tol && std::fabs(z - q[2]) < tol;
  };
  if (mBucketTotal == 0) {
    for (int i = 0; i < count; ++i)
      if (matches(i)) return i;
    return -1;
  }
  const double c[3] = {x, y, z};
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = AxisIndex(c[a] - tol, a);
    hi[a] = AxisIndex(c[a] + tol, a);
  }
  // Keeps the lowest matching index, the same answer as the plain scan above. An index met again
  // in a second bucket is skipped by the comparison with best.
  int best = -1;
  for (int k = lo[2]; k <= hi[2]; ++k) {
    for (int j = lo[1]; j <= hi[1]; ++j) {
      for (int i = lo[0]; i <= hi[0]; ++i) {
        for (int index : mBuckets[i + j * mCounts[0] + k * mNxy]) {
          if (index >= count || (best >= 0 && index >= best)) continue;
          if (matches(index)) best = index;
        }
      }
    }
  }
  return best;
}

// Grid and points move together, so with a positive factor the points keep their bucket numbers
// and the buckets need no rebuild. The tolerance and the search half width are not scaled.
void PointLocator::ScaleAndShift(const double offset[3], double factor) {
  const std::size_t n = mPoints.size();
  for (std::size_t i = 0; i < n; ++i) mPoints[i] = factor * mPoints[i] + offset[i % 3];
  for (int a = 0; a < 3; ++a) {
    mOrigin[a] = factor * mOrigin[a] + offset[a];
    mSize[a] = factor * mSize[a];
  }
}

// Leaves one entry per point, in its own bucket and in ascending order; the additional entries
// that AddPointToBuckets makes are not restored.
void PointLocator::RebuildBuckets() {
  for (std::vector<int>& bucket : mBuckets) bucket.clear();
  if (mBucketTotal == 0) return;
  const int count = GetPointCount();
  for (int i = 0; i < count; ++i) {
    const double* p = mPoints.data() + 3 * static_cast<std::size_t>(i);
    Record(OwnBucket(p[0], p[1], p[2]), i);
  }
}

// Appends without looking for an equal point. The point is read again after the append, so it must
// not lie in the locator's own array, which may have moved.
int PointLocator::AddPointToBuckets(const double* point, double tolerance) {
  if (!point) throw MMeshNULLArgumentException(__FILE__, __LINE__, "PointLocator::AddPointToBuckets");
  const int index = AppendPoint(point[0], point[1], point[2]);
  int own[3];
  for (int a = 0; a < 3; ++a) own[a] = AxisIndex(point[a], a);
  auto number = [&](const int c[3]) { return c[0] + c[1] * mCounts[0] + c[2] * mNxy; };
  Record(number(own), index);
  for (int a = 0; a < 3; ++a) {
    const double lower = mOrigin[a] + own[a] * mSize[a];
    int shifted[3] = {own[0], own[1], own[2]};
    // A point close to a bucket wall is also recorded across that wall, one axis at a time and
    // never diagonally. With origin 0, size 1 and tolerance 0.05, the coordinate 3.02 goes to
    // buckets 3 and 2, and 3.98 to 3 and 4.
    if (own[a] > 0 && point[a] - lower < tolerance) {
      shifted[a] = own[a] - 1;
    } else if (own[a] < mCounts[a] - 1 && lower + mSize[a] - point[a] < tolerance) {
      shifted[a] = own[a] + 1;
    } else {
      continue;
    }
    Record(number(shifted), index);
  }
  return index;
}

double PointLocator::NearestPointDistance(int index, double radius) const {
  if (index < 0 || index >= GetPointCount()) return radius;
  const double* p = mPoints.data() + 3 * static_cast<std::size_t>(index);
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = AxisIndex(p[a] - radius, a);
    hi[a] = AxisIndex(p[a] + radius, a);
  }
  // Starts at twice the radius, squared, and the return caps the result at the radius. With radius
  // 1, a neighbour 0.5 away gives 0.5; with none, the root is 2 and the result 1. A different
  // point at the same position gives 0.
  double best = 4.0 * radius * radius;
  for (int k = lo[2]; k <= hi[2]; ++k) {
    for (int j = lo[1]; j <= hi[1]; ++j) {
      for (int i = lo[0]; i <= hi[0]; ++i) {
        for (int other : mBuckets[i + j * mCounts[0] + k * mNxy]) {
          if (other == index) continue;
          const double* q = mPoints.data() + 3 * static_cast<std::size_t>(other);
          const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
          best = std::min(best, dx * dx + dy * dy + dz * dz);
        }
      }
    }
  }
  return std::min(std::sqrt(best), radius);
}

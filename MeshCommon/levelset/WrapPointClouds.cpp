/*
 * Wraps a point cloud in a triangle surface extracted from a voxel field of distances to the
 * nearest point. Build runs in a fixed order in which each step reads what earlier ones filled:
 * grid, binning, distance spread, outside flood, extraction, optional refinement. The per-voxel
 * lists (heads in mListHeads, links in the next field of mCloud), mLevelSet and mSourceIds are
 * shared by these steps and by the queries, which compare array sizes with the grid before
 * reading. The resolution estimate needs no grid: it works from the copied cloud and its bounds
 * alone, so it can run before Build.
 */
#include "MeshCommon/levelset/WrapPointClouds.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/VoxelFlags.h"
#include "platform/FileSystem.h"
#include "platform/Error.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
// Passes of the nearest-point spread; each reaches one more ring of voxels.
constexpr int kSpreadPasses = 15;
// Generations of the spread: settled, in the front, not reached yet.
constexpr std::uint8_t kSettled = 1;
constexpr std::uint8_t kFront = 2;
constexpr std::uint8_t kUntouched = 10;
// Spacing levels of the resolution estimate.
constexpr int kSpacingLevels = 12;
// Returned by the estimate when the cloud is empty or without extent, or when no spacing level is
// reached by enough points.
constexpr int kUnknownResolution = 56;

// The iso offset of the wrapping surfaces: "WRAPPING_OFFSET" read as a decimal
// number when it is set and not empty, else 1 voxel.
double IsoOffsetFromEnvironment() {
  // Empty text is passed on as null so that it gives the default of 1.0; handed over as text it
  // would start with no number and give 0.
  const std::string text = platform::GetEnvironment("WRAPPING_OFFSET");
  return WrapBoundSurfaces::ParseIsoOffset(text.empty() ? nullptr : text.c_str());
}

// Integer part of the cube root of a non-negative count, exact for cubes.
int IntegerCubeRoot(int value) {
  // The cube root may round to either side of a whole number, so both loops correct it: if 27 came
  // out as 2.999 and was cut to 2, the second loop lifts it to 3. The products are 64-bit because
  // 1291 cubed already exceeds an int.
  int n = static_cast<int>(std::cbrt(static_cast<double>(value)));
  while (n > 0 && static_cast<long long>(n) * n * n > value) --n;
  while (static_cast<long long>(n + 1) * (n + 1) * (n + 1) <= value) ++n;
  return n;
}

// Key of a candidate of the spread: the distance's float bits above the point
// index, so that the smallest key is the smallest distance and, among equal ones,
// the lowest point, whatever the order in which threads offer them.
std::uint64_t SpreadKey(double distance, int point) {
  // Bit patterns of non-negative floats sort like their values: 0.5 is 0x3F000000 and 1.0 is
  // 0x3F800000. The distance must therefore not be negative. Two distances that round to the same
  // float count as equal, and the point index decides.
  const float d = static_cast<float>(distance);
  std::uint32_t bits;
  static_assert(sizeof(bits) == sizeof(d), "float is 32 bits");
  std::memcpy(&bits, &d, sizeof(bits));
  return (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(point);
}

}  // namespace

// Copies points and normals, so the caller's arrays are not needed afterwards. A negative count is
// treated as zero; null points are accepted only when there are none to read. With no points the
// bounds stay inverted.
WrapPointClouds::WrapPointClouds(int pointCount, const double* points, const double* normals) {
  if (pointCount > 0 && !points) throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapPointClouds::WrapPointClouds");
  mIsoOffset = IsoOffsetFromEnvironment();
  // Isolation is read from the outside fill: 0x88 marks the outside.
  mInsideMarked = false;
  for (int a = 0; a < 3; ++a) {
    mCloudBounds[a] = kLargest;
    mCloudBounds[3 + a] = -kLargest;
  }
  const int n = std::max(0, pointCount);
  mCloud.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* p = points + 3 * static_cast<long>(i);
    // The fourth member links the points of one voxel; -1 ends the list.
    mCloud[i] = {p[0], p[1], p[2], -1};
    for (int a = 0; a < 3; ++a) {
      mCloudBounds[a] = std::min(mCloudBounds[a], p[a]);
      mCloudBounds[3 + a] = std::max(mCloudBounds[3 + a], p[a]);
    }
  }
  if (normals) mNormals.assign(normals, normals + 3 * static_cast<long>(n));
}

WrapPointClouds::~WrapPointClouds() = default;

void WrapPointClouds::MeshPointCloud() { throw tovrane::RunError(kMeshingMessage); }

// An index outside the grid gives an empty list, which lets callers pass a neighbour index of -1
// without testing it.
int WrapPointClouds::ListHead(int voxel) const {
  return voxel >= 0 && voxel < static_cast<int>(mListHeads.size()) ? mListHeads[voxel] : -1;
}

int WrapPointClouds::ListLength(int voxel) const {
  int n = 0;
  for (int p = ListHead(voxel); p >= 0; p = mCloud[p].next) ++n;
  return n;
}

MPoint WrapPointClouds::NodePosition(int node) const {
  double c[3];
  mGrid.CornerOfIndex(node, c);
  return MPoint(c[0], c[1], c[2]);
}

// Measured in voxels, not world units: with a voxel size of 0.25, a world distance of 0.5 gives 2,
// or 4 when squared.
double WrapPointClouds::NodeDistance(int node, int point, bool squared) const {
  const MPoint d = (NodePosition(node) - CloudPosition(point)) * mInvVoxelSize;
  return squared ? d.LengthSquared() : d.Length();
}

int WrapPointClouds::GetVoxelSourceId(int index) const {
  if (index < 0 || index >= static_cast<int>(mSourceIds.size())) return -1;
  return mSourceIds[index];
}

// ---------------------------------------------------------------------------
// Build

bool WrapPointClouds::Build(int /*ignored*/, int resolution) {
  // A band setting below 3 is raised to 3 with a band of 5.5. The margin below is taken from the
  // band, so the band has to be settled before the grid is laid out.
  if (mBandSetting < 3.0) {
    mBandSetting = 3.0;
    mBand = 5.5;
  }
  WidenBand();
  mGridMargin = mBand + 4.0;
  SetupPointGrid(resolution);
  BinPoints();
  PropagateDistances(false);
  FloodOutside();
  // Source ids are cloud point indices: they count as valid while extracting.
  mTriangleCount = static_cast<std::int32_t>(mCloud.size());
  ApplyCutPlanes();
  BuildISOSurface(mIsoOffset);
  if (mOptions & (kSecondIsoOption | kWorldIsoOption)) BuildISOSurface(mSecondIsoValue);
  ToWorldCoordinates();
  if (mRefine) RefineSurfaceMesh();
  if (mMeshingRequest) {
    // Cleared ahead of the call because MeshPointCloud leaves by an exception, which skips the
    // reset below.
    mTriangleCount = 0;
    MeshPointCloud();
  }
  mTriangleCount = 0;
  mSurfaceMesh.mMissingNeighbourCount = 0;
  mSurfaceMesh.UpdateFromLocator();
  return true;
}

void WrapPointClouds::SetupPointGrid(int resolution) {
  if (mCloud.empty()) throw tovrane::InvalidArgumentError("WrapPointClouds: the cloud has no points");
  if (resolution <= 0) throw tovrane::InvalidArgumentError("WrapPointClouds: the resolution must be positive");
  const double extent[3] = {mCloudBounds[3] - mCloudBounds[0], mCloudBounds[4] - mCloudBounds[1],
                            mCloudBounds[5] - mCloudBounds[2]};
  const double diagonal = std::sqrt(extent[0] * extent[0] + extent[1] * extent[1] + extent[2] * extent[2]);
  if (!(diagonal > 0.0) || !std::isfinite(diagonal)) {
    throw tovrane::InvalidArgumentError("WrapPointClouds: the cloud has no extent");
  }
  // The first voxel size is only a guess. The voxel count is then steered towards the range from
  // limit / 64 to limit, with limit = 10 * resolution squared. For a unit cube at resolution 100
  // and a margin of 9.5, h is 0.01732 and each axis has 76 voxels, 438976 in all against a limit
  // of 100000. So h grows by 1.637 and each axis drops to 54. That is still 157464 voxels, as the
  // margin does not shrink with h: the limit is a target, not a bound.
  double h = diagonal / resolution;
  const double t = 2.0 * mGridMargin;
  int n[3];
  auto countAxes = [&]() {
    for (int a = 0; a < 3; ++a) {
      const double c = std::fabs(extent[a] / h + t);
      // Tested in double before the cast, since converting an out-of-range value to int is
      // undefined. The negated comparison also refuses NaN.
      if (!(c < std::numeric_limits<int>::max())) throw tovrane::LengthError("WrapPointClouds: grid too large");
      n[a] = static_cast<int>(c);
    }
  };
  countAxes();
  const int w = std::max(n[0], std::max(n[1], n[2])) - static_cast<int>(t);
  const long long limit = 10LL * resolution * resolution;
  const long long lower = limit / 64;
  const double voxels = static_cast<double>(n[0]) * n[1] * n[2];
  double f = w > resolution ? static_cast<double>(w) / resolution : 1.0;
  if (voxels > static_cast<double>(limit)) {
    f = std::max(f, std::cbrt(voxels / static_cast<double>(limit)));
  } else if (voxels < static_cast<double>(lower)) {
    f = std::min(f, std::cbrt(voxels / static_cast<double>(lower)));
  }
  if (f != 1.0) {
    h *= f;
    for (int a = 0; a < 3; ++a) n[a] = static_cast<int>(extent[a] / h + t);
  }
  // Voxel indices are ints, so the total must fit one; the product is formed in double to keep the
  // test itself from overflowing.
  if (static_cast<double>(n[0]) * n[1] * n[2] > std::numeric_limits<int>::max()) {
    throw tovrane::LengthError("WrapPointClouds: grid too large");
  }
  double origin[3];
  // Centres the grid on the cloud, so both sides share what the truncation of n cut off. For an
  // extent from 0 to 10 with h = 1 and 29 voxels, the origin is (10 - 29) / 2 = -9.5.
  for (int a = 0; a < 3; ++a) origin[a] = ((mCloudBounds[a] + mCloudBounds[3 + a]) - n[a] * h) / 2.0;
  const std::size_t count = static_cast<std::size_t>(n[0]) * n[1] * n[2];
  // The flags are allocated before Init because the grid is given their address.
  FillLargeArray(mFlagBytes, count, std::uint8_t(0));
  mGrid.Init(mFlagBytes.data(), n[0], n[1], n[2], h, origin);
  mCloudVoxelSize = h;
  mInvVoxelSize = 1.0 / h;
  mCachedCount = mGrid.mCount;
  mCachedNx = mGrid.mNx;
  mCachedNxy = mGrid.mNxy;
  WidenBand();
  FillLargeArray(mLevelSet, count, -mBand);
  FillLargeArray(mSourceIds, count, std::int32_t(-1));
  FillLargeArray(mListHeads, count, std::int32_t(-1));
  FillLargeArray(mVoxelState, count, kUndecided);
  // Links left by an earlier Build belong to the lists of the former grid and must go before the
  // points are binned again.
  for (CloudPoint& p : mCloud) p.next = -1;
}

// Pushes each point onto the front of its voxel's list, so points 2, 5 and 9 in one voxel read
// back as 9, 5, 2. Points outside the grid stay unlisted. SetupPointGrid must have cleared heads,
// links and flags first.
void WrapPointClouds::BinPoints() {
  const int count = mGrid.mCount;
  std::uint8_t* flags = mGrid.mFlags;
  for (int j = 0; j < static_cast<int>(mCloud.size()); ++j) {
    const int v = mGrid.IndexOfPoint(mCloud[j].x, mCloud[j].y, mCloud[j].z);
    if (v < 0) continue;
    flags[v] = VoxelFlags::kSurface;
    if (v > 0) {
      mCloud[j].next = mListHeads[v];
      mListHeads[v] = j;
    }
  }
  // A voxel with fewer than two occupied neighbours takes no part: its points stay
  // in the array, unlisted. The test reads the flags as binned, so the unlisting
  // waits until every voxel has been tested.
  const VoxelNeighbourhood around(mGrid);
  // One list per chunk, so the threads collect without locking.
  std::vector<std::vector<int>> isolated(kChunkCount);
  const int q = count / kChunkCount;
#pragma omp parallel for schedule(static)
  for (int c = 0; c < kChunkCount; ++c) {
    // The last chunk also takes the remainder of the division, and the whole range when there are
    // fewer voxels than chunks.
    const int end = c == kChunkCount - 1 ? count : (c + 1) * q;
    for (int v = c * q; v < end; ++v) {
      if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
      int i, j, k;
      around.Coords(v, i, j, k);
      int occupied = 0;
      for (int e = MeshGrid::kFaceBegin; e < MeshGrid::kSelf && occupied < 2; ++e) {
        const int o = around.Neighbour(i, j, k, e);
        if (o >= 0 && flags[o] == VoxelFlags::kSurface) ++occupied;
      }
      if (occupied < 2) isolated[c].push_back(v);
    }
  }
  for (const std::vector<int>& list : isolated) {
    for (int v : list) {
      // Cutting the head unlists all points of the voxel at once; their own next links are left as
      // they are.
      mListHeads[v] = -1;
      flags[v] = 0;
    }
  }
  // Runs after the unlisting, so isolated voxels no longer carry a surface flag when the outside
  // is identified.
  OutsideVoxelIdentifier outside(mGrid, VoxelFlags::kMarker);
  outside.Run(false);
}

// ---------------------------------------------------------------------------
// Nearest-point distances

MPoint WrapPointClouds::GridCoordinates(int point) const {
  // Voxel units from the grid origin, in which node (i, j, k) lies at exactly those numbers.
  // Distances to nodes then need only a subtraction.
  return MPoint((mCloud[point].x - mGrid.mOrigin[0]) * mInvVoxelSize, (mCloud[point].y - mGrid.mOrigin[1]) * mInvVoxelSize,
                (mCloud[point].z - mGrid.mOrigin[2]) * mInvVoxelSize);
}

// Gives the eight corners of each occupied voxel their distance to the voxel's listed points and
// puts the improved corners in the front. A point 0.25 voxels along x from the lowest corner
// offers 0.25 there and 0.75 at the next corner in x. Corners shared by several voxels keep the
// smallest offer, and on a tie the point that came first.
void WrapPointClouds::SeedFromPoints(bool squared, LargeArray<std::uint8_t>& generation) {
  const int count = mGrid.mCount;
  const std::uint8_t* flags = mGrid.mFlags;
  const VoxelNeighbourhood around(mGrid);
  double* value = mLevelSet.data();
  for (int v = 0; v < count; ++v) {
    if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
    int i, j, k;
    around.Coords(v, i, j, k);
    for (int p = mListHeads[v]; p >= 0; p = mCloud[p].next) {
      const MPoint g = GridCoordinates(p);
      for (int a = MeshGrid::kCellCornerBegin; a < MeshGrid::kOffsetCount; ++a) {
        const int c = v + mGrid.mOffsets[a];
        if (c <= 0 || c >= count || mSourceIds[c] == p) continue;
        const MPoint e(i + VoxelNeighbourhood::kDelta[a][0] - g.x, j + VoxelNeighbourhood::kDelta[a][1] - g.y,
                       k + VoxelNeighbourhood::kDelta[a][2] - g.z);
        const double d = squared ? e.LengthSquared() : e.Length();
        if (d < std::fabs(value[c])) {
          // The magnitude is the distance and the sign is the state: negative inside, positive
          // otherwise. That is why comparisons use the absolute value.
          value[c] = mVoxelState[c] == kInsideState ? -d : d;
          mSourceIds[c] = p;
          generation[c] = kFront;
        }
      }
    }
  }
}

// Grows the nearest-point field outwards from the seeded corners. What travels is the point index,
// and each voxel measures its own distance to that point, so no error builds up from step to step.
// Returns without doing anything when the level set does not match the grid.
void WrapPointClouds::PropagateDistances(bool squared) {
  const int count = mGrid.mCount;
  if (count <= 0 || !mGrid.mFlags || mLevelSet.size() != static_cast<std::size_t>(count)) return;
  InitDistances();
  LargeArray<std::uint8_t> generation;
  FillLargeArray(generation, static_cast<std::size_t>(count), kUntouched);
  SeedFromPoints(squared, generation);

  // Each pass spreads the nearest points of the front to its 26 neighbours. A
  // neighbour offered by several front voxels takes the smallest distance and the
  // point that gives it: offers go through an atomic minimum of their keys, and are
  // applied once all are in, so the result does not depend on the threads.
  LargeArray<std::uint64_t> offers;
  // All ones means no offer yet; it is larger than the key of any finite distance, so the first
  // offer always wins.
  FillLargeArray(offers, static_cast<std::size_t>(count), ~std::uint64_t(0));
  std::vector<std::vector<int>> touched(kChunkCount);
  const VoxelNeighbourhood around(mGrid);
  double* value = mLevelSet.data();
  const int q = count / kChunkCount;
  for (int pass = 0; pass < kSpreadPasses; ++pass) {
#pragma omp parallel for schedule(static)
    for (int c = 0; c < kChunkCount; ++c) {
      std::vector<int>& mine = touched[c];
      mine.clear();
      const int end = c == kChunkCount - 1 ? count : (c + 1) * q;
      for (int v = c * q; v < end; ++v) {
        if (generation[v] != kFront) continue;
        // Only the chunk that owns v writes its generation here, while values and source ids are
        // just read until all offers are in. A settled voxel can return to the front if a later
        // pass finds it a nearer point.
        generation[v] = kSettled;
        const int p = mSourceIds[v];
        if (p < 0) continue;
        int i, j, k;
        around.Coords(v, i, j, k);
        const MPoint g = GridCoordinates(p);
        const MPoint here(i - g.x, j - g.y, k - g.z);
        // Away from the grid's faces the flat offsets reach the same neighbours
        // without the per-axis tests.
        const bool inner = i > 0 && j > 0 && k > 0 && i < mGrid.mNx - 1 && j < mGrid.mNy - 1 && k < mGrid.mNz - 1;
        for (int e = MeshGrid::kFaceBegin; e < MeshGrid::kSelf; ++e) {
          const int o = inner ? v + mGrid.mOffsets[e] : around.Neighbour(i, j, k, e);
          // Drops neighbours outside the grid and also voxel 0, which takes no part in the spread.
          if (o <= 0 || o >= count) continue;
          const MPoint to(here.x + VoxelNeighbourhood::kDelta[e][0], here.y + VoxelNeighbourhood::kDelta[e][1],
                          here.z + VoxelNeighbourhood::kDelta[e][2]);
          const double d = squared ? to.LengthSquared() : to.Length();
          if (!(d < std::fabs(value[o]))) continue;
          const std::uint64_t key = SpreadKey(d, p);
          std::uint64_t seen = __atomic_load_n(&offers[o], __ATOMIC_RELAXED);
          // A failed exchange reloads seen, so the loop ends once the key is stored or a smaller
          // one is there. Only the thread that replaces the empty key records the voxel, so it
          // appears in a single chunk's list and can be updated without locks below. If point 7
          // offers 2.0 and then point 9 offers 1.5, the voxel is recorded once and point 9 wins.
          while (key < seen) {
            if (__atomic_compare_exchange_n(&offers[o], &seen, key, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
              if (seen == ~std::uint64_t(0)) mine.push_back(o);
              break;
            }
          }
        }
      }
    }
    int changed = 0;
#pragma omp parallel for schedule(static) reduction(+ : changed)
    for (int c = 0; c < kChunkCount; ++c) {
      for (int o : touched[c]) {
        const int p = static_cast<int>(offers[o] & 0xFFFFFFFFu);
        // Resetting just the touched entries readies the array for the next pass without refilling
        // it.
        offers[o] = ~std::uint64_t(0);
        // The key holds the distance rounded to float, so it is measured again in double and
        // tested once more before it replaces the value.
        const double d = NodeDistance(o, p, squared);
        if (!(d < std::fabs(value[o]))) continue;
        value[o] = mVoxelState[o] == kInsideState ? -d : d;
        mSourceIds[o] = p;
        // The offers are all in and every front voxel has settled: the reached
        // voxel is the next pass's front straight away.
        generation[o] = kFront;
        ++changed;
      }
    }
    // Without a change there is no front left, and further passes would find nothing to do.
    if (changed == 0) break;
  }
}

// Majority vote of the six face neighbours. A neighbour counts only if it is not a surface voxel,
// is already decided and lies more than 1 from its nearest point. Three outside against one inside
// gives 1; two against two gives 0, as does a node with no usable neighbour.
int WrapPointClouds::ClassifyWrapVoxel(int node) {
  if (node < 0 || node >= mGrid.mCount || mLevelSet.size() != static_cast<std::size_t>(mGrid.mCount)) return 0;
  const VoxelNeighbourhood around(mGrid);
  int outside = 0, inside = 0;
  for (int e = MeshGrid::kFaceBegin; e < MeshGrid::kEdgeBegin; ++e) {
    const int o = around.Neighbour(node, e);
    if (o < 0 || (mGrid.mFlags[o] & VoxelFlags::kSurfaceBit) || !(std::fabs(mLevelSet[o]) > 1.0)) continue;
    if (mVoxelState[o] == kOutsideState) ++outside;
    if (mVoxelState[o] == kInsideState) ++inside;
  }
  if (outside > inside) return 1;
  if (inside > outside) return 2;
  return 0;
}

// ---------------------------------------------------------------------------
// Queries

int WrapPointClouds::FindClosestTriangle(const MPoint* point) {
  if (!point) throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapPointClouds::FindClosestTriangle");
  if (mListHeads.size() != static_cast<std::size_t>(mGrid.mCount)) return -1;
  const int v = mGrid.IndexOfPoint(point->x, point->y, point->z);
  if (v < 0) return -1;
  // Distances are in voxels, and a point must be closer than 100 of them. The result is an index
  // into the cloud, which here takes the place of a triangle index.
  double best = 100.0;
  int found = -1;
  auto search = [&](int voxel) {
    for (int p = ListHead(voxel); p >= 0; p = mCloud[p].next) {
      const double d = (CloudPosition(p) - *point).Length() * mInvVoxelSize;
      if (d < best) {
        best = d;
        found = p;
      }
    }
  };
  search(v);
  // The neighbours are searched only when the point's own voxel yields nothing. A listed point 0.9
  // voxels away in the same voxel is therefore returned even if one across the face is 0.1 away.
  if (found >= 0) return found;
  const VoxelNeighbourhood around(mGrid);
  for (int e = MeshGrid::kFaceBegin; e < MeshGrid::kSelf; ++e) search(around.Neighbour(v, e));
  return found;
}

// Reports local crowding: out[i] is the longest list among the voxel holding point i and its 26
// neighbours, 0 for a point outside the grid. The return value is the longest list of the whole
// grid, wherever the query points are. Own length 4 with a neighbour of 9 gives 9.
int WrapPointClouds::CountSurfaceSamples(int count, const double* points, int* out) {
  if (count > 0 && (!points || !out)) {
    throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapPointClouds::CountSurfaceSamples");
  }
  const int voxels = mGrid.mCount;
  if (voxels <= 0 || mListHeads.size() != static_cast<std::size_t>(voxels)) {
    for (int i = 0; i < count; ++i) out[i] = 0;
    return 0;
  }
  // Lengths are counted once per voxel, so queries do not walk the same lists again.
  LargeArray<std::int32_t> lengths(static_cast<std::size_t>(voxels));
  int largest = 0;
#pragma omp parallel for schedule(static) reduction(max : largest)
  for (int v = 0; v < voxels; ++v) {
    lengths[v] = (mGrid.mFlags[v] & VoxelFlags::kSurfaceBit) ? ListLength(v) : 0;
    largest = std::max(largest, static_cast<int>(lengths[v]));
  }
  const VoxelNeighbourhood around(mGrid);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < count; ++i) {
    const double* p = points + 3 * static_cast<long>(i);
    const int v = mGrid.IndexOfPoint(p[0], p[1], p[2]);
    int most = 0;
    if (v >= 0) {
      int a, b, c;
      around.Coords(v, a, b, c);
      // The bound includes kSelf, so the point's own voxel is counted too.
      for (int e = MeshGrid::kFaceBegin; e <= MeshGrid::kSelf; ++e) {
        const int o = around.Neighbour(a, b, c, e);
        if (o >= 0) most = std::max(most, static_cast<int>(lengths[o]));
      }
    }
    out[i] = most;
  }
  return largest;
}

// The result points into mSamples, so it holds only until the next call clears and refills it. It
// is null when there are no samples, and count may be null.
const double* WrapPointClouds::GetSurfaceSamples(int* count) {
  mSamples.clear();
  const int voxels = mGrid.mCount;
  if (voxels > 0 && mListHeads.size() == static_cast<std::size_t>(voxels)) {
    const std::uint8_t* flags = mGrid.mFlags;
    const double h = mCloudVoxelSize;
    if (!mNormals.empty() && mNormals.size() == 3 * mCloud.size()) {
      // Each point steps half its spacing in its voxel (at most half a voxel) along
      // its normal, as given.
      for (int i = 0; i < static_cast<int>(mCloud.size()); ++i) {
        const int v = mGrid.IndexOfPoint(mCloud[i].x, mCloud[i].y, mCloud[i].z);
        if (v < 0 || !(flags[v] & VoxelFlags::kSurfaceBit)) continue;
        const MPoint p = CloudPosition(i);
        // Starting at the voxel size caps the step: a lone point moves h / 2, while one whose
        // nearest listed companion is 0.4 away moves 0.2 along a unit normal.
        double a = h;
        for (int o = mListHeads[v]; o >= 0; o = mCloud[o].next) {
          if (o == i) continue;
          const MPoint q = CloudPosition(o);
          a = std::min(a, p.Distance(&q));
        }
        const MPoint n(mNormals[3 * i], mNormals[3 * i + 1], mNormals[3 * i + 2]);
        const MPoint sample = p + n * (a / 2.0);
        mSamples.insert(mSamples.end(), {sample.x, sample.y, sample.z});
      }
    } else {
      const int slab = mGrid.mNxy;
      for (int v = slab; v < voxels - slab; ++v) {
        if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
        const int length = ListLength(v);
        // Sub-cells per axis follow the number of points: 10 points give 2 and 27 give 3, so on
        // average a sub-cell has at least one point.
        if (length > 9) SampleCrowdedVoxel(v, IntegerCubeRoot(length));
      }
    }
  }
  if (count) *count = static_cast<int>(mSamples.size() / 3);
  return mSamples.empty() ? nullptr : mSamples.data();
}

// Looks for gaps inside one crowded voxel by splitting it into n cubed sub-cells and sampling
// empty space just off its points. Needs the level set of the last Build, and adds nothing if a
// corner falls outside the grid.
void WrapPointClouds::SampleCrowdedVoxel(int voxel, int n) {
  const int count = mGrid.mCount;
  if (n <= 0 || voxel < 0 || mLevelSet.size() != static_cast<std::size_t>(count)) return;
  const int* corner = mGrid.mOffsets + MeshGrid::kCellCornerBegin;
  double most = 0.0, least = 0.0;
  int k = -1;
  for (int a = 0; a < 8; ++a) {
    const int c = voxel + corner[a];
    if (c < 0 || c >= count) return;
    const double x = mLevelSet[c];
    if (x > most) {
      most = x;
      k = a;
    }
    least = std::min(least, x);
  }
  // The voxel must have a corner at least 0.75 from the points, and then either a sign change or a
  // corner at 1 or more. Values of 0.8 and -0.3 pass, 0.8 with no negative corner does not, and
  // 1.2 passes alone.
  if (!(most >= 0.75 && (least * most < 0.0 || most >= 1.0))) return;
  if (n * most < 1.5) {
    if (k >= 0) {
      const MPoint p = NodePosition(voxel + corner[k]);
      mSamples.insert(mSamples.end(), {p.x, p.y, p.z});
    }
    return;
  }
  const double s = mCloudVoxelSize / n;
  const MPoint x0 = NodePosition(voxel);
  const int nodes = n + 1;
  // Sub-cell counters and, per sub-cell node, the distance to the nearest point of
  // the voxel, in sub-cell units.
  std::vector<int> counted(static_cast<std::size_t>(n) * n * n, 0);
  // The starting value 2n exceeds the voxel's diagonal of about 1.73n, so the first point in the
  // voxel replaces it at every node.
  std::vector<double> distance(static_cast<std::size_t>(nodes) * nodes * nodes, 2.0 * n);
  // A point on the voxel's upper face has a local coordinate of n, which must fall into the last
  // sub-cell, n - 1.
  auto clampCell = [n](double c) { return std::min(n - 1, std::max(0, static_cast<int>(c))); };
  for (int p = mListHeads[voxel]; p >= 0; p = mCloud[p].next) {
    const MPoint local = (CloudPosition(p) - x0) * (1.0 / s);
    ++counted[clampCell(local.x) + n * (clampCell(local.y) + n * clampCell(local.z))];
    for (int c = 0; c < nodes; ++c) {
      for (int b = 0; b < nodes; ++b) {
        for (int a = 0; a < nodes; ++a) {
          double& d = distance[a + nodes * (b + nodes * c)];
          d = std::min(d, (local - MPoint(a, b, c)).Length());
        }
      }
    }
  }
  // Marks rather than direct output, so a sub-cell crossed by several walks yields one sample.
  std::vector<std::uint8_t> marked(counted.size(), 0);
  if (most > 1.0) {
    // Walk from every occupied sub-cell towards the corner of the largest value and
    // mark the sub-cells passed between 1 and 1.5 sub-cells away from the points.
    const MPoint target(n * (k % 2), n * ((k / 2) % 2), n * (k / 4));
    auto clampNode = [n](double c) { return std::min(n, std::max(0, static_cast<int>(c))); };
    for (int cz = 0; cz < n; ++cz) {
      for (int cy = 0; cy < n; ++cy) {
        for (int cx = 0; cx < n; ++cx) {
          if (counted[cx + n * (cy + n * cz)] == 0) continue;
          const MPoint y(cx + 0.5, cy + 0.5, cz + 0.5);
          MPoint direction = target - y;
          const double length = direction.Normalize();
          // Steps are one sub-cell long and stop short of the target. From (0.5, 0.5, 0.5) to (3,
          // 3, 3) the length is 4.33, so steps 1 to 4 are taken.
          for (int step = 1; step < length; ++step) {
            const MPoint at = y + direction * step;
            const int a = clampNode(at.x), b = clampNode(at.y), c = clampNode(at.z);
            const double d = distance[a + nodes * (b + nodes * c)];
            if (d > 1.0 && d < 1.5) marked[clampCell(at.x) + n * (clampCell(at.y) + n * clampCell(at.z))] = 1;
          }
        }
      }
    }
  }
  for (int cz = 0; cz < n; ++cz) {
    for (int cy = 0; cy < n; ++cy) {
      for (int cx = 0; cx < n; ++cx) {
        if (!marked[cx + n * (cy + n * cz)]) continue;
        const MPoint sample = x0 + MPoint(cx, cy, cz) * s;
        mSamples.insert(mSamples.end(), {sample.x, sample.y, sample.z});
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Refinement

void WrapPointClouds::RefineSurfaceMesh() {
  TriMesh& mesh = mSurfaceMesh;
  const double h = mCloudVoxelSize;
  mesh.UpdateFromLocator();
  {
    CoarseTriMeshGarLandEdge decimator(&mesh);
    decimator.SetParameters(200, h, 0.25 * h, 30.0);
    decimator.Run();
  }
  mesh.SmoothFeaturePreserving(30.0, 0.25 * h);
  mesh.ImproveQuality(true, false);
  mesh.Compact(false);
  // Links and normals are built on the compacted mesh, because the loop below looks up both by
  // point index.
  mesh.BuildLinks(0);
  mesh.ComputePointNormals();

  // Every point moves onto the cloud point nearest to the short segment along its
  // normal, searched in the voxel lists of the cloud points its triangles came
  // from. A point without triangles stays where it is.
  const int cells = mesh.GetCellCount();
  const int cloud = static_cast<int>(mCloud.size());
  for (int i = 0; i < mesh.mPointCount; ++i) {
    const MPoint p = *mesh.Point(i);
    const MPoint q = p + mesh.mPointNormals[i] * (0.5 * h);
    double best = 1e7;
    int found = -1;
    mesh.ForEachLink(mesh.mCellLinks, i, [&](int t) {
      // Deleted triangles and those without a source id are passed over; the id is the cloud point
      // the triangle came from.
      if (t < 0 || t >= cells || mesh.IsCellDeleted(t) || t >= static_cast<int>(mesh.mCellIds.size())) return;
      for (int c = mesh.mCellIds[t]; c >= 0 && c < cloud; c = mCloud[c].next) {
        const MPoint x = CloudPosition(c);
        int code = 0;
        const double d = x.DistanceToLine(&p, &q, &code);
        if (d < best) {
          best = d;
          found = c;
        }
      }
    });
    // The normals were computed before the loop, so moving one point does not change the segment
    // of a later one. Two mesh points may land on the same cloud point.
    if (found >= 0) *mesh.Point(i) = CloudPosition(found);
  }
  // The points have moved, so geometry derived from their old positions no longer holds.
  mesh.InvalidateGeometry();

  mesh.Compact(false);
  // The looser settings apply to the two passes below only. The aspect limit gets its old value
  // back, while the feature cosine is set to that of 30 degrees, about 0.866, whatever it was
  // before.
  const double aspectLimit = mesh.mAspectLimit;
  mesh.mAspectLimit = 10.0;
  mesh.mFeatureCosine = -0.99;
  for (int pass = 0; pass < 2; ++pass) {
    mesh.ImproveQuality(true, true);
    mesh.Compact(false);
  }
  mesh.mAspectLimit = aspectLimit;
  mesh.mFeatureCosine = std::cos(0.5235987666666666);
  mesh.BuildLinks(3);
}

// ---------------------------------------------------------------------------
// Resolution estimate

int WrapPointClouds::PrepareSurfacePoints(double fraction) {
  // Estimates a grid resolution from point spacing: it counts the points whose nearest neighbour
  // is closer than each of twelve shrinking levels, then takes the finest level that more than n *
  // fraction points reach.
  const int n = static_cast<int>(mCloud.size());
  if (n == 0) return kUnknownResolution;
  double extent[3];
  double largest = 0.0;
  for (int a = 0; a < 3; ++a) {
    extent[a] = std::max(0.0, mCloudBounds[3 + a] - mCloudBounds[a]);
    largest = std::max(largest, extent[a]);
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return kUnknownResolution;
  // Buckets for about max(n / 10, 10000) cells over the box; a flat cloud spreads
  // them over the axes that have extent.
  const double wanted = std::max(n / 10, 10000);
  double product = 1.0;
  int axes = 0;
  for (double e : extent) {
    if (e > 0.0) {
      product *= e;
      ++axes;
    }
  }
  // Buckets per unit length, equal on the axes with extent. A flat box of 10 by 10 with 10000
  // buckets wanted gives the square root of 10000 / 100, which is 10, and so 101 by 101 by 1
  // buckets. At least one axis has extent here, so the exponent is finite.
  const double g = std::pow(wanted / product, 1.0 / axes);
  int counts[3];
  for (int a = 0; a < 3; ++a) counts[a] = extent[a] > 0.0 ? static_cast<int>(extent[a] * g) + 1 : 1;
  // The locator takes minimum and maximum axis by axis, while mCloudBounds holds the three minima
  // first.
  const double box[6] = {mCloudBounds[0], mCloudBounds[3], mCloudBounds[1],
                         mCloudBounds[4], mCloudBounds[2], mCloudBounds[5]};
  PointLocator locator;
  locator.Init(counts, box, n);
  locator.SetTolerance(1e-6);
  locator.SetSearchHalfWidth(2e-6);
  for (const CloudPoint& p : mCloud) {
    const double xyz[3] = {p.x, p.y, p.z};
    locator.AddPointToBuckets(xyz, 1e-6);
  }

  double level[kSpacingLevels + 1];
  // Levels are fractions of the largest extent, so the answer does not depend on the cloud's
  // units. Level k leads to about 84 * 1.5^k: 84 for the coarsest, 126 for the next and 7265 for
  // the finest.
  level[0] = largest / 48.0;
  for (int k = 1; k < kSpacingLevels; ++k) level[k] = level[k - 1] / 1.5;
  level[kSpacingLevels] = 0.0;
  long long reached[kSpacingLevels] = {0};
#pragma omp parallel
  {
    long long mine[kSpacingLevels] = {0};
#pragma omp for schedule(static)
    for (int i = 0; i < n; ++i) {
      const double u = locator.NearestPointDistance(i, level[0]);
      if (!(u < level[0])) continue;
      ++mine[0];
      // The levels shrink, so the first one that fails ends the loop, and a finer level never
      // counts more points than a coarser one.
      for (int k = 1; k < kSpacingLevels && u < level[k]; ++k) ++mine[k];
    }
#pragma omp critical
    // Each thread counts in its own array and adds it here under the lock, so the totals do not
    // depend on the schedule.
    for (int k = 0; k < kSpacingLevels; ++k) reached[k] += mine[k];
  }
  const long long t = static_cast<long long>(n * fraction);
  // A negative fraction, if large enough not to truncate to 0, skips the counts and gives about
  // 10379, beyond what any level yields.
  if (t < 0) return static_cast<int>(2.5 * largest / level[kSpacingLevels - 1]);
  // Searched from the finest level up. With 1000 points and a fraction of 0.5, the first level
  // that at least 501 points reach decides; a fraction of 1 can never be exceeded and falls
  // through.
  for (int k = kSpacingLevels - 1; k >= 0; --k) {
    if (reached[k] > t) return static_cast<int>(1.75 * largest / level[k]);
  }
  return kUnknownResolution;
}

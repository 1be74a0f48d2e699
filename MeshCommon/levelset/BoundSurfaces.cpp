/*
 * Builds a signed distance field on a voxel grid around a borrowed triangle surface and keeps the
 * settings that shape it. InitGrid followed by SetPolyhedron fills a grid the caller fixed, while
 * StorePolyhedron followed by Voxelize lets the mesher choose the grid. Both paths rasterise the
 * triangles, add the voxels the samples missed, adopt the mesher's grid and flag bytes, and then
 * propagate distances. The field, source ids and flag bytes share one node index. Later steps read
 * them to look up a node's triangle, to pull output points onto its plane and to turn corner
 * values into fill bytes.
 */
#include "MeshCommon/levelset/BoundSurfaces.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "MeshCommon/voxel/InsideVoxelIdentifier.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "grid/VoxelFlags.h"
#include "platform/Error.h"

namespace {

// Smallest cosine between a triangle's normal before and after a point move that
// the strict move check accepts (75 degrees), and the smallest share of its
// doubled area the triangle may keep.
constexpr double kStrictMoveCosine = 0.25881904510252074;
constexpr double kStrictMoveAreaRatio = 0.001;

// The voxels whose lists hold each triangle, inverted from the per-voxel lists:
// triangle t's voxels are voxels[first[t]] to voxels[first[t + 1] - 1], in
// ascending order. Payloads outside [0, triangleCount) are left out.
void ListedVoxelsOfTriangles(const VoxelListStore& lists, int voxelCount, int triangleCount, std::vector<long>& first,
                             std::vector<int>& voxels) {
  // Counts go one slot too high so that the running sum below turns them into start offsets. With
  // triangle 0 in two voxels and triangle 1 in three, first becomes 0, 2, 5.
  first.assign(static_cast<std::size_t>(triangleCount) + 1, 0);
  for (int v = 0; v < voxelCount; ++v) {
    for (int node = lists.Head(v); node != 0; node = lists.Next(node)) {
      const int t = lists.Payload(node);
      if (t >= 0 && t < triangleCount) ++first[static_cast<std::size_t>(t) + 1];
    }
  }
  for (int t = 0; t < triangleCount; ++t) first[t + 1] += first[t];
  voxels.resize(static_cast<std::size_t>(first[triangleCount]));
  // Write cursors, copied so that first keeps the starts. The second pass visits voxels in
  // ascending order, which leaves each triangle's section sorted; the merge in
  // CompleteSurfaceVoxels depends on that.
  std::vector<long> next(first.begin(), first.end() - 1);
  for (int v = 0; v < voxelCount; ++v) {
    for (int node = lists.Head(v); node != 0; node = lists.Next(node)) {
      const int t = lists.Payload(node);
      if (t >= 0 && t < triangleCount) voxels[next[t]++] = v;
    }
  }
}

// Whether the triangle (v0, v1, v2) meets the cube of half-size half around c:
// separating axes of the cube's faces, the triangle's plane and the nine cross
// products of their edges.
bool TriangleMeetsCube(const MPoint& c, double half, const MPoint& a, const MPoint& b, const MPoint& d) {
  // With the cube's centre at the origin, the cube covers -r to r on an axis, so one radius per
  // axis is enough.
  const MPoint v[3] = {a - c, b - c, d - c};
  const MPoint e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
  const MPoint unit[3] = {MPoint(1, 0, 0), MPoint(0, 1, 0), MPoint(0, 0, 1)};
  for (const MPoint& edge : e) {
    for (const MPoint& u : unit) {
      const MPoint axis = u.Cross(edge);
      const double p0 = axis.Dot(v[0]), p1 = axis.Dot(v[1]), p2 = axis.Dot(v[2]);
      const double r = half * (std::fabs(axis.x) + std::fabs(axis.y) + std::fabs(axis.z));
      // Strict comparisons make mere contact count as meeting. A zero axis, from an edge parallel
      // to the unit vector or of no length, gives 0 on both sides and so separates nothing.
      if (std::min(p0, std::min(p1, p2)) > r || std::max(p0, std::max(p1, p2)) < -r) return false;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double p0 = k == 0 ? v[0].x : (k == 1 ? v[0].y : v[0].z);
    const double p1 = k == 0 ? v[1].x : (k == 1 ? v[1].y : v[1].z);
    const double p2 = k == 0 ? v[2].x : (k == 1 ? v[2].y : v[2].z);
    if (std::min(p0, std::min(p1, p2)) > half || std::max(p0, std::max(p1, p2)) < -half) return false;
  }
  const MPoint n = e[0].Cross(e[1]);
  const double r = half * (std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z));
  // A triangle without area has a zero normal and passes here, so the earlier axes alone decide
  // for it.
  return std::fabs(n.Dot(v[0])) <= r;
}

}  // namespace

BoundSurfaces::BoundSurfaces() = default;

// The mesher pointer was obtained from the voxeliser and dangles once that is reset, so it is
// cleared with it.
BoundSurfaces::~BoundSurfaces() {
  mSurfaceMesh.Clear();
  mVoxelizer.reset();
  mMesher = nullptr;
}

// Only ever raises the band, so repeated calls are harmless. With the initial members (band 2,
// offset 0, second value -1.5) it gives 3.5; a second value of -5 takes the wider margin and gives
// 8.
void BoundSurfaces::WidenBand() {
  mBand = std::max(mBand, std::fabs(mIsoOffset) + 2.0);
  if (mSecondIsoValue < -4.0) {
    mBand = std::max(mBand, std::fabs(mSecondIsoValue) + 3.0);
  } else {
    mBand = std::max(mBand, std::fabs(mSecondIsoValue) + 2.0);
  }
}

void BoundSurfaces::CopyCachedCounts() {
  mCachedCount = mGrid.mCount;
  mCachedNx = mGrid.mNx;
  mCachedNxy = mGrid.mNxy;
}

void BoundSurfaces::InitGrid(int nx, int ny, int nz, double h, const double origin[3]) {
  // Written as a negated comparison so that a NaN size is rejected too.
  if (!(h > 0.0) || !std::isfinite(h)) throw tovrane::InvalidArgumentError("level-set grid needs a positive voxel size");
  if (nx < 0 || ny < 0 || nz < 0) throw tovrane::InvalidArgumentError("level-set grid needs non-negative counts");
  if (static_cast<long long>(nx) * ny * nz > INT_MAX) throw tovrane::LengthError("level-set grid too large");
  // The band has to be final before the field is filled with its negative below.
  WidenBand();
  mGrid.Init(nullptr, nx, ny, nz, h, origin);
  mInvVoxelSize = 1.0 / h;
  mLevelSet.clear();
  mSourceIds.clear();
  mVoxelState.clear();
  CopyCachedCounts();
  FillLargeArray(mLevelSet, static_cast<std::size_t>(mGrid.mCount), -mBand);
  FillLargeArray(mSourceIds, static_cast<std::size_t>(mGrid.mCount), kNoSource);
}

void BoundSurfaces::AdoptGrid(const MeshGrid& grid) {
  WidenBand();
  mGrid.AssignGeometry(grid);
  // A grid without a positive voxel size gets an inverse of 0 instead of a division by zero.
  mInvVoxelSize = grid.mH > 0.0 ? 1.0 / grid.mH : 0.0;
  mLevelSet.clear();
  mSourceIds.clear();
  mVoxelState.clear();
  CopyCachedCounts();
  FillLargeArray(mSourceIds, static_cast<std::size_t>(mGrid.mCount), kNoSource);
}

// A null array is accepted only with a count of zero or less, and negative counts are stored as 0.
// The pointers are kept as they are, so the caller's arrays must stay alive and unchanged in size.
void BoundSurfaces::StorePolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points) {
  if (triangleCount > 0 && !triangles) throw MMeshNULLArgumentException(__FILE__, __LINE__, "BoundSurfaces::StorePolyhedron");
  if (pointCount > 0 && !points) throw MMeshNULLArgumentException(__FILE__, __LINE__, "BoundSurfaces::StorePolyhedron");
  mTriangleCount = std::max(0, triangleCount);
  mInputTriangleCount = mTriangleCount;
  mTriangles = triangles;
  mPointCount = std::max(0, pointCount);
  mPoints = points;
}

// Needs the grid geometry to be set beforehand, since the mesher's grid is allocated from it and
// then adopted back.
bool BoundSurfaces::SetPolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points,
                                  bool fractions) {
  StorePolyhedron(triangleCount, triangles, pointCount, points);
  WidenBand();
  mInitFromTriangles = 0;

  mVoxelizer.reset();
  mMesher = nullptr;
  mVoxelizer = std::make_unique<PolyhedronVoxelizer>(5);
  mVoxelizer->CreateMesher();
  mMesher = static_cast<VoxelMesherTriEId*>(mVoxelizer->GetMesher());
  mMesher->SetPolyhedron(mTriangleCount, mTriangles, mPointCount, mPoints);

  // The voxeliser works on exactly this surface's grid.
  const double origin[3] = {mGrid.mOrigin[0], mGrid.mOrigin[1], mGrid.mOrigin[2]};
  mMesher->AllocateGrid(mGrid.mNx, mGrid.mNy, mGrid.mNz, mGrid.mH, origin);
  mMesher->AllocateLists();
  mMesher->RasterizeSurface(1.75);
  // Has to come before the fill, so that the fill already finds the added surface voxels.
  CompleteSurfaceVoxels();
  // Inside fill: the region reached from the first z-slab becomes 1, the enclosed
  // regions 0x88 (cavities 1 again).
  InsideVoxelIdentifier inside(mMesher->GetGrid(), VoxelFlags::kMarker);
  inside.Run();
  // Has to be set before PropagateDistances, because the inside and outside tests interpret the
  // flag bytes through it.
  mInsideMarked = true;

  AdoptGrid(mMesher->GetGrid());
  FillLargeArray(mLevelSet, static_cast<std::size_t>(mGrid.mCount), -mBand);
  FillLargeArray(mVoxelState, static_cast<std::size_t>(mGrid.mCount), kUndecided);
  PropagateDistances();
  if (fractions) mGrid.mFractionsFlag = 1;
  // Only the mesher pointer is dropped. The voxeliser stays alive because it owns the flag bytes
  // the adopted grid points to.
  mMesher = nullptr;
  return true;
}

bool BoundSurfaces::Voxelize(int refinement, int maxVoxels) {
  WidenBand();
  mVoxelizer.reset();
  mMesher = nullptr;
  mVoxelizer = std::make_unique<PolyhedronVoxelizer>(5);
  mVoxelizer->CreateMesher();
  mMesher = static_cast<VoxelMesherTriEId*>(mVoxelizer->GetMesher());
  // The field starts afresh: source ids index this surface's own input again.
  mTriangleCount = mInputTriangleCount;
  mMesher->SetPolyhedron(mTriangleCount, mTriangles, mPointCount, mPoints);
  mMesher->mMaxVoxels = maxVoxels;
  mMesher->mMinVoxels = maxVoxels / 8;
  // WidenBand has made the band at least 2, so the padding is at least 3.
  if (mBand + 1.0 >= 2.0) mMesher->mPadding = mBand + 1.0;
  mMesher->SetupGrid(refinement);
  // Outside fill: the outside becomes 0x88, the inside 1.
  mMesher->VoxelizeSolid();
  CompleteSurfaceVoxels();
  mInsideMarked = false;
  if (mOptions & (kSecondIsoOption | kWorldIsoOption)) {
    // The world offset is divided by the voxel size to bring it into voxel units, so this has to
    // wait until SetupGrid has chosen the grid.
    mSecondIsoValue = std::fabs(mIsoOffset) * mIsoOffset - mWorldIsoOffset / mMesher->mVoxelSize;
  }
  // Widens the band once more, now with the second iso value just computed, so the fill below must
  // follow it.
  AdoptGrid(mMesher->GetGrid());
  FillLargeArray(mLevelSet, static_cast<std::size_t>(mGrid.mCount), -mBand);
  FillLargeArray(mVoxelState, static_cast<std::size_t>(mGrid.mCount), kUndecided);
  PropagateDistances();
  return true;
}

void BoundSurfaces::CompleteSurfaceVoxels() {
  const MeshGrid& g = mMesher->GetGrid();
  if (!g.mFlags || g.mCount <= 0 || !mTriangles || !mPoints) return;
  const VoxelListStore& lists = mMesher->TriangleLists();
  const double h = g.mH;
  // A hair less than half a voxel: a triangle that only lies on a voxel's face
  // does not pass through it (the samples put it in one of the two voxels), so
  // a face-aligned surface stays one voxel thick.
  const double half = 0.5 * h * (1.0 - 1e-9);
  const int n[3] = {g.mNx, g.mNy, g.mNz};
  // The voxels each triangle meets but does not list yet, found in parallel over
  // fixed chunks of triangles and added in triangle order afterwards.
  const int q = mInputTriangleCount / kChunkCount;
  // A dense voxel lists thousands of triangles: the triangles' own voxel lists
  // make the "listed already" test a merge in voxel order instead of a search.
  std::vector<long> firstListed;
  std::vector<int> listedVoxels;
  ListedVoxelsOfTriangles(lists, g.mCount, mInputTriangleCount, firstListed, listedVoxels);
  // One result list per chunk, so the parallel loop needs no locking and only reads the mesher's
  // lists.
  std::vector<std::vector<std::pair<int, int>>> missed(kChunkCount);
#pragma omp parallel for schedule(static)
  for (int chunk = 0; chunk < kChunkCount; ++chunk) {
    const int first = chunk * q;
    const int last = chunk == kChunkCount - 1 ? mInputTriangleCount : (chunk + 1) * q;
    for (int t = first; t < last; ++t) {
      const int* v = mTriangles + 3 * static_cast<long>(t);
      if (v[0] < 0 || v[0] >= mPointCount || v[1] < 0 || v[1] >= mPointCount || v[2] < 0 || v[2] >= mPointCount) {
        continue;
      }
      const MPoint& a = *MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
      const MPoint& b = *MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
      const MPoint& c = *MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
      int lo[3], hi[3];
      bool empty = false;
      for (int axis = 0; axis < 3; ++axis) {
        const double p[3] = {axis == 0 ? a.x : (axis == 1 ? a.y : a.z), axis == 0 ? b.x : (axis == 1 ? b.y : b.z),
                             axis == 0 ? c.x : (axis == 1 ? c.y : c.z)};
        const double low = (std::min(p[0], std::min(p[1], p[2])) - g.mOrigin[axis]) / h;
        const double high = (std::max(p[0], std::max(p[1], p[2])) - g.mOrigin[axis]) / h;
        // Skips triangles entirely beyond the grid on this axis; the negated form also skips
        // bounds that are NaN.
        if (!(high >= 0.0) || !(low < n[axis])) {
          empty = true;
          break;
        }
        // The slack guards against rounding at voxel borders. A triangle in the plane at 3.0 gets
        // the range 2 to 3, and the slightly shrunken cube then rejects it in both voxels if it
        // only touches their shared face.
        lo[axis] = std::max(0, static_cast<int>(std::floor(low - 1e-9)));
        hi[axis] = std::min(n[axis] - 1, static_cast<int>(std::floor(high + 1e-9)));
      }
      if (empty) continue;
      // The box's voxels come in ascending order, as the triangle's listed ones.
      const int* listed = listedVoxels.data() + firstListed[t];
      const int* listedEnd = listedVoxels.data() + firstListed[t + 1];
      // The nesting z, y, x makes the voxel index rise steadily. The listed cursor only moves
      // forward, so another order would skip entries and list a triangle twice.
      for (int k = lo[2]; k <= hi[2]; ++k) {
        for (int j = lo[1]; j <= hi[1]; ++j) {
          for (int i = lo[0]; i <= hi[0]; ++i) {
            const int voxel = i + g.mNx * (j + g.mNy * k);
            while (listed != listedEnd && *listed < voxel) ++listed;
            if (listed != listedEnd && *listed == voxel) continue;
            const MPoint centre(g.mOrigin[0] + h * (i + 0.5), g.mOrigin[1] + h * (j + 0.5),
                                g.mOrigin[2] + h * (k + 0.5));
            if (TriangleMeetsCube(centre, half, a, b, c)) missed[chunk].emplace_back(voxel, t);
          }
        }
      }
    }
  }
  // Runs serially because it changes the shared lists. Chunk order is triangle order, so the lists
  // come out the same for any number of threads.
  for (const auto& chunk : missed) {
    for (const auto& m : chunk) mMesher->AddTriangle(m.first, m.second);
  }
}

int BoundSurfaces::GetVoxelSourceId(int index) const {
  if (index < 0 || index >= static_cast<int>(mSourceIds.size())) return -1;
  std::int32_t s = mSourceIds[index];
  // Undoes the complement used for edge and vertex hits: a stored -6 is triangle 5. kNoSource
  // decodes to 2147483646, which the count test then turns into -1.
  if (s < 0) s = ~s;
  return s < mTriangleCount ? s : -1;
}

bool BoundSurfaces::StrictMoveAccepted(int point, const MPoint& target) {
  TriMesh& mesh = mSurfaceMesh;
  // Takes the locator's current point array when there is one, so the corners read below come from
  // it.
  if (mesh.GetLocator()) mesh.mPoints = mesh.GetLocator()->GetPoints();
  if (point < 0 || point >= mesh.mPointCount || !mesh.mPoints) return false;
  if (mesh.mLinksStale || mesh.mLinkOffsets.empty()) mesh.BuildLinks(0);
  bool accepted = true;
  const int cells = mesh.GetCellCount();
  mesh.ForEachLink(mesh.mCellLinks, point, [&](int cell) {
    // The walk over the links is not cut short here; once one triangle refuses the move, the
    // remaining calls return at once.
    if (!accepted || cell < 0 || cell >= cells) return;
    const int* v = mesh.GetCell(cell);
    if (v[0] == v[1]) return;
    int at = -1;
    for (int c = 0; c < 3; ++c) {
      if (v[c] == point) at = c;
    }
    if (at < 0) return;
    // The next two corners in cyclic order keep the triangle's orientation whichever corner moves.
    // For corner 1 they are corners 2 and 0.
    const MPoint& s = *mesh.Point(v[(at + 1) % 3]);
    const MPoint& r = *mesh.Point(v[(at + 2) % 3]);
    // Normal and doubled area as stored, or from the present corners.
    const MPoint before = (s - *mesh.Point(point)).Cross(r - *mesh.Point(point));
    // A stored normal is used as it is; one computed from the corners still has to be normalised.
    MPoint normal = cell < static_cast<int>(mesh.mCellNormals.size()) ? mesh.mCellNormals[cell] : before;
    if (cell >= static_cast<int>(mesh.mCellNormals.size())) normal.Normalize();
    const double area =
        cell < static_cast<int>(mesh.mCellDoubleAreas.size()) ? mesh.mCellDoubleAreas[cell] : before.Length();
    MPoint moved = (s - target).Cross(r - target);
    const double length = moved.Normalize();
    // A turn of 80 degrees has a cosine of about 0.17 and is refused; a doubled area of 2 may
    // shrink to 0.002 but no further.
    if (moved.Dot(normal) < kStrictMoveCosine || length < kStrictMoveAreaRatio * area) accepted = false;
  });
  return accepted;
}

int BoundSurfaces::ProjectToSurface(int pointIndex, MPoint* point) {
  if (!point) throw MMeshNULLArgumentException(__FILE__, __LINE__, "BoundSurfaces::ProjectToSurface");
  const int node = mGrid.IndexOfPoint(point->x, point->y, point->z);
  if (node < 0 || node >= static_cast<int>(mSourceIds.size())) return -1;
  std::int32_t s = mSourceIds[node];
  if (s < 0) s = ~s;
  // Only the triangles of this surface's own input can be projected onto.
  if (s >= mInputTriangleCount || !mTriangles || !mPoints) return -1;
  const int* v = mTriangles + 3 * static_cast<long>(s);
  for (int c = 0; c < 3; ++c) {
    if (v[c] < 0 || v[c] >= mPointCount) return -1;
  }
  const MPoint* p0 = MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
  const MPoint* p1 = MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
  const MPoint* p2 = MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
  MPoint foot;
  point->PerpendProjToPlane(p0, p1, p2, &foot);
  // The foot lies on the triangle's plane but possibly outside the triangle. The id is returned
  // even when the move is refused, so it does not tell the caller whether the point moved.
  if (StrictMoveAccepted(pointIndex, foot)) *point = foot;
  return s;
}

void BoundSurfaces::ComputeVoxelFractions() {
  if (!mGrid.mFractionsFlag || !mGrid.mFlags || mLevelSet.size() != static_cast<std::size_t>(mGrid.mCount)) return;
  std::uint8_t* flags = mGrid.mFlags;
  const int count = mGrid.mCount, nx = mGrid.mNx, ny = mGrid.mNy, nxy = mGrid.mNxy;
  const int first = std::min(nxy, count);
  // Keeps the farthest corner, v + nxy + nx + 1, inside the field. For 10 x 10 x 10 nodes last is
  // 889, and voxel 888 reads node 999. The maximum keeps the range empty, not reversed, on thin
  // grids.
  const int last = std::max(first, count - (nxy + nx + 1));
  std::fill(flags, flags + first, 0);
  std::fill(flags + last, flags + count, 0);
  const double* value = mLevelSet.data();
  const int corner[8] = {0, 1, nx, nx + 1, nxy, nxy + 1, nxy + nx, nxy + nx + 1};
#pragma omp parallel for schedule(static)
  for (int v = first; v < last; ++v) {
    const int i = v % nx, j = (v / nx) % ny;
    // A voxel of the last x row or y column has no full cell of nodes.
    if (i == nx - 1 || j == ny - 1) {
      flags[v] = 0;
      continue;
    }
    int inside = 0;
    double w = 0.0, s = 0.0;
    for (int c = 0; c < 8; ++c) {
      const double x = value[v + corner[c]];
      // A value of exactly 0 counts as inside but adds nothing to either sum.
      if (x <= 0.0) ++inside;
      if (x < 0.0) {
        w -= x;
      } else {
        s += x;
      }
    }
    double f;
    // w sums the depths of the inside corners and s the distances of the outside ones. One inside
    // corner at -0.4 gives 0.08; four corners at -0.5 and four at 0.5 give 2 / (2 + 2) = 0.5.
    switch (inside) {
      case 8: f = 1.0; break;
      case 0: f = 0.0; break;
      case 1: f = 0.5 * w * w; break;
      case 2: f = 0.25 * w * w; break;
      case 6: f = 1.0 - 0.25 * s * s; break;
      case 7: f = 1.0 - 0.5 * s * s; break;
      default: f = w + s > 0.0 ? w / (w + s) : 0.5; break;
    }
    if (inside == 8) {
      flags[v] = 255;
    } else if (inside == 0 || f < 0.01) {
      flags[v] = 0;
    } else {
      // Maps 0.01 to 1 onto 129 to 255, so a partial fill always has the top bit set: 0.5 gives
      // 191. Fractions above 1, possible in cases 1 and 2, are capped at 255.
      flags[v] = static_cast<std::uint8_t>(std::min(255.0, std::trunc(f * 127.0 + 128.0)));
    }
  }
}

// Passing false changes nothing; it does not switch the option off. Switching it on clears the
// world offset option, as the two exclude each other here.
void BoundSurfaces::EnableSecondIsoValue(bool on, double value) {
  if (!on) return;
  mOptions = (mOptions | kSecondIsoOption) & ~kWorldIsoOption;
  mSecondIsoValue = value;
}

void BoundSurfaces::EnableIsoOffset(bool on, double value) {
  if (!on) return;
  mOptions = (mOptions | kWorldIsoOption) & ~kSecondIsoOption;
  mWorldIsoOffset = value;
  // Voxelize works out the real value once the voxel size is known.
  mSecondIsoValue = 0.0;
}

// Bit 8 suppresses bit 1, and the iso options already set survive. With option 2 active, flags 9
// become 8 and the result is 10.
int BoundSurfaces::SetSurfaceFlags(int flags) {
  if (flags & 8) flags &= ~1;
  mOptions = (mOptions & (kSecondIsoOption | kWorldIsoOption)) | flags;
  return mOptions;
}

// Replaces the band, so it can also narrow it. A width of 6 gives 7; a width of 1 or less keeps
// the previous setting but still recomputes the band from it.
void BoundSurfaces::SetBandWidth(double x) {
  if (x > 1.0) mBandSetting = x;
  mBand = 0.5 * mBandSetting + 4.0;
}

// Only widens the band, while the mode is stored in either case. A later SetBandWidth overwrites
// the band set here.
void BoundSurfaces::SetBandAndDistanceMode(double band, int mode) {
  if (band > mBand) mBand = band;
  mDistanceMode = mode;
}

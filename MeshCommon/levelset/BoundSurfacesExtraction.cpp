// Iso-surface extraction of the level-set surfaces: marching cubes over the grid's
// cells in 32 fixed chunks, merged in chunk order through the output mesh's point
// locator, so that the mesh does not depend on the number of threads.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "MeshCommon/levelset/BoundSurfaces.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/MarchingCubesTables.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/voxel/VoxelizerBase.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

namespace {

// Turns the grid's level-set values into a triangle mesh and can measure wall thickness at the
// result. The Build methods run a fixed order: the cut planes lower the values and the mesh is
// emptied, the surface is extracted in voxel units, and the points are then scaled to world units.
// Extraction first edits mLevelSet in place, closing narrow gaps and pushing values off the iso
// level, so it must not run beside another reader of that array. Threads fill separate buffers,
// and a serial step then feeds the locator, which owns the merged points until UpdateFromLocator
// refreshes the mesh.
constexpr double kMergeTolerance = 0.00001;
constexpr double kSeparation = 0.01;
constexpr double kVertexEpsilon = 0.0000001;

// Per-chunk output: 9 coordinates, 3 normal components and one source id per
// triangle.
struct ChunkBuffers {
  std::vector<double> vertices;
  std::vector<double> normals;
  // The size of ids is the chunk's triangle count, so vertices must hold nine and normals three
  // times as many entries, in the same triangle order.
  std::vector<int> ids;
};

// Appends the triangles of one cell; returns how many.
int PolygoniseCell(double iso, const double v[8], int i, int j, int k, ChunkBuffers& out) {
  int cube = 0;
  // Bit b is set for a corner strictly below iso; a corner equal to iso counts as above. With 0 or
  // 255 all corners lie on one side and no surface crosses the cell.
  for (int b = 0; b < 8; ++b)
    if (iso > v[b]) cube |= 1 << b;
  if (cube == 0 || cube == 255) return 0;
  const std::uint16_t mask = MarchingCubes::EdgeMask(cube);
  // Only the entries of edges in the mask are filled; the triangle table may refer to no others.
  double point[12][3];
  for (int e = 0; e < 12; ++e) {
    if (!(mask & (1u << e))) continue;
    const int c1 = MarchingCubes::kEdgeCorners[e][0], c2 = MarchingCubes::kEdgeCorners[e][1];
    const int* p1 = MarchingCubes::kCornerOffset[c1];
    const int* p2 = MarchingCubes::kCornerOffset[c2];
    const double a = v[c1], c = v[c2];
    double u;
    if (std::fabs(c - a) < kVertexEpsilon) {
      // With nearly equal ends the division below would blow up, so the midpoint is taken.
      u = 0.5;
    } else if (std::fabs(a - iso) < kVertexEpsilon) {
      u = 0.0;
    } else if (std::fabs(c - iso) < kVertexEpsilon) {
      u = 1.0;
    } else {
      // Linear interpolation from corner c1 to c2: with iso 0, a = -0.25 and c = 0.75, u is 0.25,
      // a quarter of the way along the edge.
      u = (iso - a) / (c - a);
    }
    // Adding the cell's indices gives positions in voxel units from the grid's first node;
    // ToWorldCoordinates scales them later.
    point[e][0] = (1.0 - u) * p1[0] + u * p2[0] + i;
    point[e][1] = (1.0 - u) * p1[1] + u * p2[1] + j;
    point[e][2] = (1.0 - u) * p1[2] + u * p2[2] + k;
  }
  int count = 0;
  for (const int* t = MarchingCubes::Triangles(cube); *t >= 0; t += 3, ++count) {
    const double* q0 = point[t[0]];
    const double* q1 = point[t[1]];
    const double* q2 = point[t[2]];
    const double d1[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
    const double d2[3] = {q2[0] - q1[0], q2[1] - q1[1], q2[2] - q1[2]};
    double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area keeps a zero normal instead of being divided by zero.
    if (len > 0.0)
      for (double& x : n) x /= len;
    // A negative iso value turns the triangles over, so that their normals point
    // towards higher values.
    if (iso < 0.0) {
      // Swapping the last two corners reverses the winding, and the normal is negated with it so
      // that the two stay in agreement.
      out.vertices.insert(out.vertices.end(), {q0[0], q0[1], q0[2], q2[0], q2[1], q2[2], q1[0], q1[1], q1[2]});
      out.normals.insert(out.normals.end(), {-n[0], -n[1], -n[2]});
    } else {
      out.vertices.insert(out.vertices.end(), {q0[0], q0[1], q0[2], q1[0], q1[1], q1[2], q2[0], q2[1], q2[2]});
      out.normals.insert(out.normals.end(), {n[0], n[1], n[2]});
    }
  }
  return count;
}

// Polygonises the cells of the nodes [from, to) of the surface's grid at iso
// into out, with the source id of each cell's node or of the first of its
// neighbours that has one, and sets the nodes' flag bytes: the nodes within two
// of the grid's sides are cleared (0 with fractions, else 1), the others get
// their fraction byte or their surface, inside or outside mark.
void PolygoniseNodes(const BoundSurfaces& surface, const MeshGrid& grid, const double* value, double iso, int from,
                     int to, ChunkBuffers& out) {
  const int nx = grid.mNx, ny = grid.mNy, nz = grid.mNz, nxy = grid.mNxy;
  std::uint8_t* flags = grid.mFlags;
  const bool fractions = grid.mFractionsFlag != 0;
  // Index steps from a node to its cell's eight corners, in the corner order of the marching cubes
  // tables. The first step is 0, so v[0] below is the node's own value.
  const int corner[8] = {0, 1, nx + 1, nx, nxy, nxy + 1, nxy + nx + 1, nxy + nx};
  for (int p = from; p < to; ++p) {
    const auto [i, j, k] = CellOfIndex(p, nx, nxy);
    // Besides marking the border, this skip keeps the corner and neighbour reads that follow
    // inside the arrays.
    if (i < 2 || i > nx - 3 || j < 2 || j > ny - 3 || k < 2 || k > nz - 3) {
      if (flags) flags[p] = fractions ? 0 : 1;
      continue;
    }
    double v[8];
    for (int b = 0; b < 8; ++b) v[b] = value[p + corner[b]];
    const int made = PolygoniseCell(iso, v, i, j, k, out);
    if (made > 0) {
      int id = surface.GetVoxelSourceId(p);
      // Cells of nodes 2 .. n - 3 have all 26 neighbours inside the grid.
      for (int o = 0; id < 0 && o < MeshGrid::kSelf; ++o) id = surface.GetVoxelSourceId(p + grid.mOffsets[o]);
      // One id per triangle, -1 where neither the node nor a neighbour has a source, keeps ids in
      // step with the vertices.
      out.ids.insert(out.ids.end(), static_cast<std::size_t>(made), id < 0 ? -1 : id);
    }
    if (!flags) continue;
    if (fractions) {
      // A cell without triangles is wholly on one side of iso, so the node's own value decides
      // between full (255) and empty (0).
      flags[p] = made > 0 ? BoundSurfaces::FractionByte(v, iso) : (v[0] < iso ? 255 : 0);
    } else if (made > 0) {
      flags[p] = VoxelFlags::kSurface;
    } else if (!(flags[p] & VoxelFlags::kSurfaceBit)) {
      // A node that already has the surface bit but whose cell gave no triangle never gets here
      // and keeps its byte.
      flags[p] = v[0] < iso ? VoxelFlags::kMarker : VoxelFlags::kOpposite;
    }
  }
}

// The chunks' triangles into the mesh in chunk order, their corners merged
// through the locator; a chunk with a coordinate that is not a normal number is
// left out whole.
void AddChunkTriangles(const std::vector<ChunkBuffers>& buffers, PointLocator& locator, TriMesh& mesh) {
  for (const ChunkBuffers& b : buffers) {
    if (b.ids.empty()) continue;
    bool normal = true;
    // isnormal also rejects zero, besides NaN, infinities and subnormals. Zero cannot come from a
    // valid cell, because polygonised cells start at index 2 on each axis.
    for (double c : b.vertices)
      if (!std::isnormal(c)) {
        normal = false;
        break;
      }
    if (!normal) continue;
    const std::size_t triangles = b.ids.size();
    for (std::size_t t = 0; t < triangles; ++t) {
      const double* p = &b.vertices[9 * t];
      // Corners go in last first. The insertion order decides the point numbering, so changing it
      // renumbers the output mesh.
      const int i2 = locator.InsertUniquePoint(p[6], p[7], p[8]);
      const int i1 = locator.InsertUniquePoint(p[3], p[4], p[5]);
      const int i0 = locator.InsertUniquePoint(p[0], p[1], p[2]);
      // Ids and normals are stored only for accepted triangles; otherwise they would drift out of
      // step with the mesh's cells.
      if (mesh.AddTriangle(i0, i1, i2) >= 0) {
        mesh.mCellIds.push_back(b.ids[t]);
        mesh.mCellNormals.emplace_back(b.normals[3 * t], b.normals[3 * t + 1], b.normals[3 * t + 2]);
      }
    }
  }
}

}  // namespace

// Estimates how much of a cell lies below iso from the number n of corners below it, their summed
// depth w and the summed height s of the others. Results are 0 or start at 129. For example, n = 4
// with w = 1 and s = 3 gives f = 0.25, and 0.25 * 127 + 128 = 159.75 is cut to 159.
std::uint8_t BoundSurfaces::FractionByte(const double values[8], double iso) {
  int n = 0;
  double w = 0.0, s = 0.0;
  for (int b = 0; b < 8; ++b) {
    const double d = values[b] - iso;
    if (d < 0.0) {
      ++n;
      w -= d;
    } else {
      s += d;
    }
  }
  double f;
  switch (n) {
    case 1: f = 0.5 * w * w; break;
    case 2: f = 0.25 * w * w; break;
    case 3:
    case 4:
    case 5: f = w / (w + s); break;
    // With few corners above iso, the empty part is estimated from s and taken from 1: n = 6 and s
    // = 0.4 give 0.96, stored as 249.
    case 6: f = 1.0 - 0.25 * s * s; break;
    case 7: f = 1.0 - 0.5 * s * s; break;
    default: f = 1.0; break;
  }
  if (f < 0.01) return 0;
  return static_cast<std::uint8_t>(static_cast<int>(f * 127.0 + 128.0));
}

bool BoundSurfaces::Build(int refinement, int maxVoxels) {
  if (!Voxelize(refinement, maxVoxels)) return false;
  ApplyCutPlanes();
  // The iso value is the offset squared with its sign kept, so an offset of -0.5 extracts at
  // -0.25.
  BuildISOSurface(std::fabs(mIsoOffset) * mIsoOffset);
  ToWorldCoordinates();
  // The working arrays are released once the mesh exists, so a further extraction needs Voxelize
  // to fill them again.
  mVoxelState.clear();
  mVoxelState.shrink_to_fit();
  mLevelSet.clear();
  mLevelSet.shrink_to_fit();
  return true;
}

// Takes mLevelSet as already filled and extracts at the offset itself, not at its signed square.
// The level set is kept, but with the changes made by the cut planes and the extraction.
bool LevelSetSurface::Build(int /*refinement*/, int /*maxVoxels*/) {
  ApplyCutPlanes();
  BuildISOSurface(mIsoOffset);
  ToWorldCoordinates();
  mSurfaceMesh.mMissingNeighbourCount = 0;
  return true;
}

void BoundSurfaces::ApplyCutPlanes() {
  // The old mesh is dropped even when there is no level set to cut.
  mSurfaceMesh.Clear();
  const int count = mGrid.mCount;
  if (mLevelSet.size() == static_cast<std::size_t>(count) && count > 0) {
    const int nx = mGrid.mNx, ny = mGrid.mNy;
    double* value = mLevelSet.data();
    const MPoint origin(mGrid.mOrigin[0], mGrid.mOrigin[1], mGrid.mOrigin[2]);
    for (std::size_t p = 0; p + 3 < mCutPlanes.size(); p += 4) {
      const double a = mCutPlanes[p], b = mCutPlanes[p + 1], c = mCutPlanes[p + 2], d = mCutPlanes[p + 3];
      const double plane[4] = {a, b, c, d};
      // Value of the plane's function at node (0, 0, 0): its distance in voxels, raised by the
      // signed square of the offset so that the plane itself falls on that level. The sum below
      // counts in voxels only if (a, b, c) has unit length.
      const double e = std::fabs(mIsoOffset) * mIsoOffset + origin.DistanceToPlane(plane) * mInvVoxelSize;
#pragma omp parallel for schedule(static)
      for (int n = 0; n < count; ++n) {
        const auto [i, j, k] = CellOfIndex(n, nx, nx * ny);
        // The minimum can only lower a value, so several planes combine in any order. With a = 1,
        // b = c = 0 and e = -3, a node at i = 1 is held to at most -2.
        value[n] = std::min(value[n], a * i + b * j + c * k + e);
      }
    }
  }
  InitSurfaceMesh();
}

namespace {

// Counts, over the 32 blocks [t q, (t + 1) q), the indices that satisfy the test.
template <class Test>
int CountInBlocks(int count, Test test) {
  // The division drops a remainder: of 100 indices, q = 3 covers 96 and the last four are not
  // tested. That is enough here because the count only sizes the locator. The test runs on several
  // threads at once and must not write shared data.
  const int q = count / BoundSurfaces::kChunkCount;
  int n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n)
  for (int t = 0; t < BoundSurfaces::kChunkCount; ++t)
    for (int v = t * q; v < (t + 1) * q; ++v)
      if (test(v)) ++n;
  return n;
}

}  // namespace

void BoundSurfaces::InitSurfaceMesh() {
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const std::uint8_t* flags = mGrid.mFlags;
  int n = 0;
  if (flags) {
    n = CountInBlocks(mGrid.mCount, [&](int v) {
      if (!(flags[v] & VoxelFlags::kSurfaceBit)) return false;
      const auto [i, j, k] = CellOfIndex(v, nx, nx * ny);
      return i >= 2 && i <= nx - 3 && j >= 2 && j <= ny - 3 && k >= 2 && k <= nz - 3;
    });
  }
  const double box[6] = {0.0, 0.0, 0.0, double(nx), double(ny), double(nz)};
  // The size hint is about 1.25 points per counted voxel: n = 1001 gives 2502 / 2 = 1251. The box
  // is in voxel units, like the points that will be inserted.
  mSurfaceMesh.ResetLocator(box, static_cast<int>(2.5 * n) / 2);
}

void LevelSetSurface::InitSurfaceMesh() {
  int n = 0;
  if (mLevelSet.size() == static_cast<std::size_t>(mGrid.mCount)) {
    const double* value = mLevelSet.data();
    const double iso = mIsoOffset;
    // Without surface flags to count, nodes less than one unit above iso stand in for the surface
    // voxels.
    n = CountInBlocks(mGrid.mCount, [&](int v) { return iso < value[v] && value[v] < iso + 1.0; });
  }
  const double box[6] = {0.0, 0.0, 0.0, double(mGrid.mNx), double(mGrid.mNy), double(mGrid.mNz)};
  mSurfaceMesh.ResetLocator(box, static_cast<int>(2.5 * n) / 2);
}

// Lowers nodes at or just above iso whose six face neighbours are all below iso + 1.1 and average
// below iso + 0.1, and returns how many. Decisions read only the old values, and the writes follow
// in a second loop, so the result does not depend on thread timing; reverse changes only the
// visiting order.
int BoundSurfaces::RemoveNarrowGaps(double iso, bool reverse) {
  const int count = mGrid.mCount, nx = mGrid.mNx, nxy = mGrid.mNxy;
  if (mLevelSet.size() != static_cast<std::size_t>(count) || count <= 2 * nxy) return 0;
  if (mGapCandidates.capacity() < 10000) mGapCandidates.reserve(10000);
  mGapCandidates.clear();
  std::mutex guard;
  const double upper = iso + 1.1, lower = iso - 0.001, meanLimit = iso + 0.1;
  const double* value = mLevelSet.data();
  // Leaving out the first and last z slices makes the reads at n - nxy and n + nxy valid.
  const int first = nxy, last = count - nxy;
  const int span = last - first;
  int found = 0;
#pragma omp parallel for schedule(static) reduction(+ : found)
  for (int s = 0; s < span; ++s) {
    const int n = reverse ? last - 1 - s : first + s;
    const double v = value[n];
    if (!(lower < v && v < upper)) continue;
    // Face neighbours; a node on an x or y face of the grid has none beyond it.
    const int i = n % nx, j = (n / nx) % mGrid.mNy;
    if (i == 0 || i == nx - 1 || j == 0 || j == mGrid.mNy - 1) continue;
    const double nb[6] = {value[n - 1], value[n + 1], value[n - nx], value[n + nx], value[n - nxy], value[n + nxy]};
    double sum = 0.0;
    bool near = true;
    for (double x : nb) {
      // Written as a negated comparison so that a NaN neighbour also disqualifies the node.
      if (!(x < upper)) near = false;
      sum += x;
    }
    if (!near) continue;
    const double m = sum / 6.0;
    if (!(m < meanLimit)) continue;
    ++found;
    // Either target lies below the lower bound, so a changed node can't qualify again. With iso 0,
    // a mean of -0.2 is taken as it is, while a mean of 0.05 gives -0.002.
    const double target = m < lower ? m : iso - 0.002;
    // The candidate list is shared by the threads. Its order may vary, but each node is listed at
    // most once, so the writes below do not collide.
    std::lock_guard<std::mutex> lock(guard);
    mGapCandidates.emplace_back(n, target);
  }
  double* write = mLevelSet.data();
  const int listed = static_cast<int>(mGapCandidates.size());
#pragma omp parallel for schedule(static)
  for (int c = 0; c < listed; ++c) write[mGapCandidates[c].first] = mGapCandidates[c].second;
  return found;
}

void BoundSurfaces::SeparateIsoValues(double iso) {
  const int count = mGrid.mCount, nxy = mGrid.mNxy;
  if (mLevelSet.size() != static_cast<std::size_t>(count)) return;
  double* value = mLevelSet.data();
#pragma omp parallel for schedule(static)
  for (int n = nxy; n < count - nxy; ++n) {
    const double v = value[n];
    // Keeps values at least 0.01 from iso, so that vertices do not fall onto grid nodes and form
    // sliver triangles. With iso 0, 0.004 becomes 0.01; a value equal to iso goes down to -0.01.
    if (std::fabs(v - iso) < kSeparation) value[n] = v > iso ? iso + kSeparation : iso - kSeparation;
  }
}

void BoundSurfaces::BuildISOSurface(double iso) {
  if (iso >= 0.0) {
    // Closing a gap lowers neighbour values and may qualify further nodes, so passes repeat until
    // one finds nothing. The loop ends because a changed node never qualifies twice.
    for (;;) {
      if (RemoveNarrowGaps(iso, false) == 0) break;
      if (RemoveNarrowGaps(iso, true) <= 0) break;
    }
  }
  // Must follow the gap passes, which leave values only 0.002 below iso.
  SeparateIsoValues(iso);

  const int count = mGrid.mCount, nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  std::vector<ChunkBuffers> buffers(kChunkCount);
  TriMesh& mesh = mSurfaceMesh;
  mesh.mTolerance = kMergeTolerance;
  // The tolerance is in voxels, as the points are not yet scaled.
  if (mesh.GetLocator()) mesh.GetLocator()->SetTolerance(kMergeTolerance);
  if (mLevelSet.size() != static_cast<std::size_t>(count) || count <= 2 * nxy) {
    mesh.UpdateFromLocator();
    return;
  }

  const double* value = mLevelSet.data();
  std::uint8_t* flags = mGrid.mFlags;
  const bool fractions = mGrid.mFractionsFlag != 0;
  const int end = count - nxy;
  // Dividing one slice more than the range holds makes up for the division's remainder when a
  // slice has at least 31 nodes. With count 1000 and nxy 100, q is 28 and end is 900: chunk 28
  // covers 884 to 899, and the later chunks start past end and stay empty.
  const int q = (count - nxy) / kChunkCount;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < kChunkCount; ++t) {
    PolygoniseNodes(*this, mGrid, value, iso, nxy + t * q, std::min(end, nxy + (t + 1) * q), buffers[t]);
  }
  if (flags && fractions) {
    // The chunks do not visit the first and last slices, so their fraction bytes are cleared here.
    std::fill(flags, flags + nxy, 0);
    std::fill(flags + count - nxy, flags + count, 0);
  }

  PointLocator* locator = mesh.GetLocator();
  if (!locator) {
    const double box[6] = {0.0, 0.0, 0.0, double(nx), double(ny), double(nz)};
    mesh.ResetLocator(box, 0);
    locator = mesh.GetLocator();
  }
  AddChunkTriangles(buffers, *locator, mesh);
  mesh.UpdateFromLocator();
}

void BoundSurfaces::ToWorldCoordinates() {
  TriMesh& mesh = mSurfaceMesh;
  // Scales the locator's points in place, so it must run exactly once per extraction; the mesh
  // arrays and bounds are refreshed afterwards.
  if (PointLocator* locator = mesh.GetLocator()) locator->ScaleAndShift(mGrid.mOrigin, mGrid.mH);
  mesh.UpdateFromLocator();
  mesh.UpdateBounds(mesh.mPointCount, mesh.mPoints);
}

// Returns the smallest positive thickness of the voxel and its neighbours when neighbourhood is
// set; otherwise the voxel's own value or, if that is 0, the mean of the positive neighbours. With
// own 0 and positive neighbours 2 and 4 the results are 2 and 3. Without a positive value to use,
// 0 is returned. The field must cover the whole grid, since neighbour indices are checked only
// against the grid.
double BoundSurfaces::SampleThickness(const std::vector<float>& thickness, int index, bool neighbourhood) const {
  if (index < 0 || index >= static_cast<int>(thickness.size()) || index >= mGrid.mCount) return 0.0;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  // Plain locals, not a structured binding: the lambda below captures them.
  const GridCell cell = CellOfIndex(index, nx, nxy);
  const int i = cell.i, j = cell.j, k = cell.k;
  // Visits the voxel's neighbours that lie inside the grid.
  auto forNeighbours = [&](auto fn) {
    for (int dk = -1; dk <= 1; ++dk)
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          if (di == 0 && dj == 0 && dk == 0) continue;
          const int a = i + di, b = j + dj, c = k + dk;
          if (a < 0 || a >= nx || b < 0 || b >= ny || c < 0 || c >= nz) continue;
          fn(static_cast<double>(thickness[static_cast<std::size_t>(a + nx * b + nxy * c)]));
        }
  };
  const double own = thickness[static_cast<std::size_t>(index)];
  if (neighbourhood) {
    double best = own > 0.0 ? own : 0.0;
    forNeighbours([&](double x) {
      if (x > 0.0 && (best == 0.0 || x < best)) best = x;
    });
    return best;
  }
  if (own != 0.0) return own;
  double sum = 0.0;
  int n = 0;
  forNeighbours([&](double x) {
    if (x > 0.0) {
      sum += x;
      ++n;
    }
  });
  return n > 0 ? sum / n : 0.0;
}

// Bit 1 of flags asks for one value per point, bit 2 for one per triangle, and bit 1 wins if both
// are set; bit 4 selects the neighbourhood minimum. The caller's array must have room for that
// many values. With nothing to measure it returns true and leaves values untouched.
bool BoundSurfaces::ComputeThickness(double* values, int flags) {
  TriMesh& mesh = mSurfaceMesh;
  if (!values || mesh.mCellCount <= 0 || mGrid.mCount <= 0) return true;
  mesh.UpdateFromLocator();
  // A failure to set up or run the voxeliser propagates: the values are not
  // measured, and the caller must not take them for a measurement.
  auto voxelizer = std::make_unique<PolyhedronVoxelizer>(2);
  voxelizer->CreateMesher();
  VoxelizerBase* mesher = voxelizer->GetMesher();
  if (!mesher) return false;
  mesher->SetPolyhedron(mesh.mCellCount, mesh.mCells.data(), mesh.mPointCount, mesh.mPoints);
  // The same dimensions, spacing and origin as mGrid let an index from mGrid.IndexOfPoint address
  // the thickness field directly.
  mesher->AllocateGrid(mGrid.mNx, mGrid.mNy, mGrid.mNz, mGrid.mH, mGrid.mOrigin);
  mesher->FillSolid();
  const MeshGrid& g = mesher->GetGrid();
  int filled = 0;
  for (int v = 0; v < g.mCount; ++v)
    if (g.mFlags && (g.mFlags[v] & VoxelFlags::kSolidBit)) ++filled;
  voxelizer->SetFilledCount(filled);
  std::vector<float> thickness(static_cast<std::size_t>(mGrid.mCount), 0.0f);
  if (!voxelizer->ComputeThickness(thickness.data(), nullptr, nullptr, nullptr)) return false;
  const bool neighbourhood = (flags & 4) != 0;
  if (flags & 1) {
    for (int p = 0; p < mesh.mPointCount; ++p) {
      const MPoint* q = mesh.Point(p);
      const int index = mGrid.IndexOfPoint(q->x, q->y, q->z);
      // Points outside the grid get 0, the same value as points where no thickness was found.
      values[p] = index < 0 ? 0.0 : SampleThickness(thickness, index, neighbourhood);
    }
  } else if (flags & 2) {
    for (int c = 0; c < mesh.mCellCount; ++c) {
      const int* v = mesh.GetCell(c);
      // A triangle is sampled once, at its centroid.
      const MPoint m = (*mesh.Point(v[0]) + *mesh.Point(v[1]) + *mesh.Point(v[2])) * (1.0 / 3.0);
      const int index = mGrid.IndexOfPoint(m.x, m.y, m.z);
      values[c] = index < 0 ? 0.0 : SampleThickness(thickness, index, neighbourhood);
    }
  }
  return true;
}

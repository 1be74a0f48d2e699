// Signed-distance propagation of the level-set surfaces: the sign of every node
// from the voxel classes the voxeliser left, then exact point-to-triangle
// distances grown outwards from the surface voxels through a band of nodes.

#include <algorithm>
#include <cmath>
#include <vector>

#include "MeshCommon/levelset/BoundSurfaces.h"
#include "MeshCommon/levelset/DistanceTriangle.h"
#include "MeshCommon/levelset/FrontDistanceKernels.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

namespace {

inline std::int32_t DecodeSource(std::int32_t s) { return s < 0 ? ~s : s; }

// States of a node in the work array of the distance front.
constexpr std::uint8_t kFrontUnvisited = 10, kFrontQueued = 3, kFrontDone = 1, kFrontNever = 0;

// The nodes of the chunks' (key, node) lists in the order of their keys, each
// marked queued; the lists are released on the way.
std::vector<int> QueueByFirstUpdate(std::vector<std::vector<std::pair<std::uint64_t, int>>>& firsts,
                                    LargeArray<std::uint8_t>& work) {
  std::size_t total = 0;
  for (const auto& f : firsts) total += f.size();
  std::vector<std::pair<std::uint64_t, int>> all;
  all.reserve(total);
  for (auto& f : firsts) {
    all.insert(all.end(), f.begin(), f.end());
    std::vector<std::pair<std::uint64_t, int>>().swap(f);
  }
  std::sort(all.begin(), all.end());
  std::vector<int> queue;
  queue.reserve(4 * total);
  for (const auto& f : all) {
    work[f.second] = kFrontQueued;
    queue.push_back(f.second);
  }
  return queue;
}

}  // namespace

double BoundSurfaces::PointToTriangleDistance(const MPoint& x, const double plane[5], const MPoint& p0,
                                              const MPoint& p1, const MPoint& p2, bool* inside) {
  DistanceTriangle r;
  r.Set(p0, p1, p2);
  // The caller's plane record decides the side and the degenerate case.
  for (int c = 0; c < 5; ++c) r.plane[c] = plane[c];
  return r.Distance(x, inside);
}

void BoundSurfaces::BuildTriangleRecords(TriangleRecords& records) const {
  records.clear();
  records.resize(static_cast<std::size_t>(std::max(0, mInputTriangleCount)));
  if (!mTriangles || !mPoints) {
    for (DistanceTriangle& r : records) r.Clear();
    return;
  }
#pragma omp parallel for schedule(static)
  for (int t = 0; t < mInputTriangleCount; ++t) {
    const int* v = mTriangles + 3 * static_cast<long>(t);
    if (v[0] < 0 || v[0] >= mPointCount || v[1] < 0 || v[1] >= mPointCount || v[2] < 0 || v[2] >= mPointCount) {
      records[t].Clear();
      continue;
    }
    records[t].Set(*MPoint::At(mPoints + 3 * static_cast<long>(v[0])), *MPoint::At(mPoints + 3 * static_cast<long>(v[1])),
                   *MPoint::At(mPoints + 3 * static_cast<long>(v[2])));
  }
}

double BoundSurfaces::NodeDistance(const TriangleRecords& records, int node, int triangle,
                                   bool* inside) const {
  const int i = node % mGrid.mNx, j = (node / mGrid.mNx) % mGrid.mNy, k = node / mGrid.mNxy;
  const MPoint x(mGrid.mOrigin[0] + mGrid.mH * i, mGrid.mOrigin[1] + mGrid.mH * j, mGrid.mOrigin[2] + mGrid.mH * k);
  const DistanceTriangle& r = records[triangle];
  return r.Distance(x, inside) * mInvVoxelSize;
}

bool BoundSurfaces::UpdateNode(int node, double t, int triangle, bool inside) {
  double& value = mLevelSet[node];
  const double magnitude = std::fabs(t);
  if (!(std::fabs(value) > magnitude)) return false;
  const std::uint8_t state = mVoxelState[node];
  if (state & kOutsideState) {
    value = magnitude;
  } else if (state & kInsideState) {
    value = -magnitude;
  } else {
    value = t;
  }
  mSourceIds[node] = inside ? triangle : ~triangle;
  return true;
}

void BoundSurfaces::PropagateDistances() {
  const int count = mGrid.mCount;
  if (!mMesher || !mGrid.mFlags || count <= 0 || mLevelSet.size() != static_cast<std::size_t>(count)) return;
  if (mVoxelState.size() != static_cast<std::size_t>(count)) FillLargeArray(mVoxelState, static_cast<std::size_t>(count), kUndecided);
  TriangleRecords records;
  BuildTriangleRecords(records);
  InitDistances(records);
  // Modes 2 and 4 order the front, every other mode runs it first-in first-out.
  RunFront(records);
}

void BoundSurfaces::InitDistances() {
  if (!mGrid.mFlags || mGrid.mCount <= 0) return;
  if (mLevelSet.size() != static_cast<std::size_t>(mGrid.mCount)) return;
  if (mVoxelState.size() != static_cast<std::size_t>(mGrid.mCount)) FillLargeArray(mVoxelState, static_cast<std::size_t>(mGrid.mCount), kUndecided);
  TriangleRecords records;
  BuildTriangleRecords(records);
  InitDistances(records);
}

void BoundSurfaces::InitDistances(const TriangleRecords& records) {
  const int count = mGrid.mCount;
  if (mInitFromTriangles) {
    InitDistancesFromTriangles(records);
    return;
  }
  const int q = count / kChunkCount;
  std::vector<std::vector<int>> lists(kChunkCount);
#pragma omp parallel for schedule(static)
  for (int t = 0; t < kChunkCount; ++t) {
    const int start = t * q;
    const int end = t == kChunkCount - 1 ? count : (t + 1) * q;
    lists[t].reserve(static_cast<std::size_t>(q / 2));
    ClassifyGridPoints(start, end, lists[t]);
  }
  for (int t = 0; t < kChunkCount; ++t) ResolveNearNodes(lists[t], records);
}

void BoundSurfaces::ClassifyGridPoints(int start, int end, std::vector<int>& list) {
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  const std::uint8_t* flags = mGrid.mFlags;
  const int* around = mGrid.mOffsets + MeshGrid::kCellCornerBegin;
  const double band = mBand;
  auto [i, j, k] = CellOfIndex(start, nx, nxy);
  for (int n = start; n < end; ++n, ++i) {
    if (i == nx) {
      i = 0;
      if (++j == ny) {
        j = 0;
        ++k;
      }
    }
    if (i < 2 || i > nx - 3 || j < 2 || j > ny - 3 || k < 2 || k > nz - 3) {
      mLevelSet[n] = band;
      mVoxelState[n] = kOutsideState;
      continue;
    }
    bool anyInside = false, anyOutside = false;
    for (int c = 0; c < 8; ++c) {
      const std::uint8_t b = flags[n - around[c]];
      anyInside = anyInside || IsInsideVoxel(b);
      anyOutside = anyOutside || IsOutsideVoxel(b);
    }
    const std::uint8_t own = flags[n];
    std::uint8_t state;
    if (IsOutsideVoxel(own)) {
      mLevelSet[n] = band;
      state = anyInside ? kUndecided : kOutsideState;
    } else if (IsInsideVoxel(own)) {
      mLevelSet[n] = -band;
      state = anyOutside ? kUndecided : kInsideState;
    } else if (anyOutside) {
      mLevelSet[n] = band;
      state = anyInside ? kUndecided : kOutsideState;
    } else if (anyInside) {
      mLevelSet[n] = -band;
      state = kInsideState;
    } else {
      mLevelSet[n] = band;
      state = kUndecided;
    }
    mVoxelState[n] = state;
    if (state == kUndecided) list.push_back(n);
  }
}

void BoundSurfaces::ComputeNearDistances(std::vector<int>& nodes) {
  if (!mMesher || !mGrid.mFlags) return;
  TriangleRecords records;
  BuildTriangleRecords(records);
  ResolveNearNodes(nodes, records);
}

void BoundSurfaces::ResolveNearNodes(std::vector<int>& nodes, const TriangleRecords& records) {
  if (nodes.empty() || !mMesher) return;
  const VoxelListStore& lists = mMesher->TriangleLists();
  const VoxelNeighbourhood nb(mGrid);
  const int* corner = mGrid.mOffsets + MeshGrid::kCellCornerBegin;
  const std::uint8_t* flags = mGrid.mFlags;
  const int triangles = static_cast<int>(records.size());
  while (true) {
    bool resolvedAny = false;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < nodes.size(); ++pos) {
      const int p = nodes[pos];
      int i, j, k;
      nb.Coords(p, i, j, k);
      int best = -1;
      // Every voxel around p and every corner of those must lie in the grid.
      if (i >= 1 && j >= 1 && k >= 1 && i <= mGrid.mNx - 2 && j <= mGrid.mNy - 2 && k <= mGrid.mNz - 2) {
        int known[6];
        for (int f = 0; f < 6; ++f) {
          const int o = nb.Neighbour(i, j, k, f);
          known[f] = (o >= 0 && mVoxelState[o] != kUndecided) ? o : -1;
        }
        for (int a = 0; a < 8 && best < 3; ++a) {
          const int c = p - corner[a];
          const std::uint8_t b = flags[c];
          if (IsInsideVoxel(b) || IsOutsideVoxel(b)) continue;
          for (int node = lists.Head(c); node != 0; node = lists.Next(node)) {
            const int e = lists.Payload(node);
            if (e < 0 || e >= triangles) continue;
            for (int m = 0; m < 8 && best < 3; ++m) {
              const int o = c + corner[m];
              if (std::find(known, known + 6, o) == known + 6) continue;
              bool f1 = false, f2 = false;
              const double q = NodeDistance(records, o, e, &f1);
              UpdateNode(o, q, e, f1);
              const double w = NodeDistance(records, p, e, &f2);
              const int score = (f1 ? 1 : 0) + (f2 ? 2 : 0);
              if (score > best) {
                best = score;
                const std::uint8_t other = mVoxelState[o];
                if (w * q >= 0.0) {
                  mVoxelState[p] = other;
                } else {
                  mVoxelState[p] = other == kOutsideState ? kInsideState : kOutsideState;
                }
                UpdateNode(p, w, e, f2);
              }
            }
            // p becomes a surface voxel that lists the triangle.
            mMesher->AddTriangle(p, e);
          }
        }
      }
      if (best == -1) {
        nodes[kept++] = p;
      } else {
        resolvedAny = true;
      }
    }
    nodes.resize(kept);
    if (kept == 0 || !resolvedAny) break;
  }
}

void BoundSurfaces::InitDistancesFromTriangles(const TriangleRecords& records) {
  const int count = mGrid.mCount;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  const std::uint8_t* flags = mGrid.mFlags;
  const int* around = mGrid.mOffsets + MeshGrid::kCellCornerBegin;
  const double band = mBand;
  const int triangles = static_cast<int>(records.size());
  const VoxelListStore* lists = mMesher ? &mMesher->TriangleLists() : nullptr;
  // The raw distance is positive on the side the triangle normals point to; an
  // inward-oriented polyhedron has its inside there.
  const double outward = (mMesher && !mMesher->mOrientation) ? -1.0 : 1.0;
#pragma omp parallel for schedule(static)
  for (int n = 0; n < count; ++n) {
    const auto [i, j, k] = CellOfIndex(n, nx, nxy);
    if (i < 2 || i > nx - 3 || j < 2 || j > ny - 3 || k < 2 || k > nz - 3) {
      mLevelSet[n] = band;
      mVoxelState[n] = kOutsideState;
      continue;
    }
    int surface = 0, outside = 0, inside = 0;
    for (int c = 0; c < 8; ++c) {
      const std::uint8_t b = flags[n - around[c]];
      if (b & VoxelFlags::kSurfaceBit) ++surface;
      if (IsOutsideVoxel(b)) ++outside;
      if (IsInsideVoxel(b)) ++inside;
    }
    bool isOutside;
    if (surface == 0) {
      if (IsOutsideVoxel(flags[n])) {
        isOutside = true;
      } else if (IsInsideVoxel(flags[n])) {
        isOutside = false;
      } else {
        continue;
      }
    } else if (outside > 4) {
      isOutside = true;
    } else if (inside >= 5) {
      isOutside = false;
    } else {
      // The nearest triangle listed around the node decides.
      double best = 100.0, sign = 1.0;
      for (int c = 0; c < 8 && lists; ++c) {
        const int v = n - around[c];
        if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
        for (int node = lists->Head(v); node != 0; node = lists->Next(node)) {
          const int e = lists->Payload(node);
          if (e < 0 || e >= triangles) continue;
          const double d = NodeDistance(records, n, e, nullptr);
          if (std::fabs(d) < best) {
            best = std::fabs(d);
            sign = d * outward;
          }
        }
      }
      isOutside = sign > 0.0;
    }
    mLevelSet[n] = isOutside ? band : -band;
    mVoxelState[n] = isOutside ? kOutsideState : kInsideState;
  }
}

void BoundSurfaces::RunFront(const TriangleRecords& records) {
  LargeArray<std::uint8_t> work;
  FillLargeArray(work, static_cast<std::size_t>(mGrid.mCount), kFrontUnvisited);
  std::vector<int> queue = SeedFront(records, work);
  AdvanceFront(records, work, queue);
}

std::vector<int> BoundSurfaces::SeedFront(const TriangleRecords& records, LargeArray<std::uint8_t>& work) {
  const int count = mGrid.mCount;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nxy = mGrid.mNxy;
  const std::uint8_t* flags = mGrid.mFlags;
  const VoxelListStore& lists = mMesher->TriangleLists();
  const int triangles = std::min(mTriangleCount, static_cast<int>(records.size()));
  const double h = mGrid.mH;
  const double* origin = mGrid.mOrigin;

  // Seeds: the corner nodes of every surface voxel v (nx ny <= v < count - nx ny)
  // are updated from each triangle it lists, voxel by voxel, triangle by
  // triangle, corner by corner, and queued at their first update. A node's
  // updates depend only on its own candidates, so every node runs through its
  // candidates in that order on its own (in parallel over the fixed chunks), and
  // the queue is the nodes in the order of their first update.
  const int q = count / kChunkCount;
  const int* around = mGrid.mOffsets + MeshGrid::kCellCornerBegin;
  std::vector<std::vector<std::pair<std::uint64_t, int>>> firsts(kChunkCount);
#pragma omp parallel for schedule(static)
  for (int chunk = 0; chunk < kChunkCount; ++chunk) {
    const int start = chunk * q;
    const int end = chunk == kChunkCount - 1 ? count : (chunk + 1) * q;
    std::vector<std::pair<std::uint64_t, int>>& first = firsts[chunk];
    auto [i, j, k] = CellOfIndex(start, nx, nxy);
    for (int o = start; o < end; ++o, ++i) {
      if (i == nx) {
        i = 0;
        if (++j == ny) {
          j = 0;
          ++k;
        }
      }
      // Only a node with a surface voxel among the 8 around it has candidates.
      bool any = false;
      for (int c = 0; c < 8 && !any; ++c) {
        const int v = o - around[c];
        any = v >= 0 && (flags[v] & VoxelFlags::kSurfaceBit);
      }
      if (!any) continue;
      std::uint64_t key = ~std::uint64_t(0);
      MPoint x;
      bool placed = false;
      // The voxels whose corner c the node is, in increasing voxel order.
      for (int c = 7; c >= 0; --c) {
        const int di = c & 1, dj = (c >> 1) & 1, dk = c >> 2;
        if (i < di || j < dj || k < dk) continue;
        const int v = o - di - dj * nx - dk * nxy;
        if (v < nxy || v >= count - nxy || !(flags[v] & VoxelFlags::kSurfaceBit)) continue;
        std::uint64_t position = 0;
        for (int node = lists.Head(v); node != 0; node = lists.Next(node), ++position) {
          const int a = lists.Payload(node);
          if (a < 0 || a >= triangles || DecodeSource(mSourceIds[o]) == a) continue;
          if (!placed) {
            x = MPoint(origin[0] + h * i, origin[1] + h * j, origin[2] + h * k);
            placed = true;
          }
          const DistanceTriangle& r = records[a];
          // No update when the plane alone is farther than the value.
          const double plane = std::fabs(r.plane[0] * x.x + r.plane[1] * x.y + r.plane[2] * x.z + r.plane[3]);
          if (plane * mInvVoxelSize > std::fabs(mLevelSet[o]) * (1.0 + 1e-12)) continue;
          bool inside = false;
          const double t = r.Distance(x, &inside) * mInvVoxelSize;
          if (UpdateNode(o, t, a, inside) && key == ~std::uint64_t(0)) {
            key = (std::uint64_t(v) << 32) | (position << 3) | std::uint64_t(c);
          }
        }
      }
      if (key != ~std::uint64_t(0)) first.emplace_back(key, o);
    }
  }
  return QueueByFirstUpdate(firsts, work);
}

void BoundSurfaces::AdvanceFront(const TriangleRecords& records, LargeArray<std::uint8_t>& work,
                                 std::vector<int>& queue) {
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy, count = mGrid.mCount;
  const int triangles = std::min(mTriangleCount, static_cast<int>(records.size()));
  const bool ordered = mDistanceMode == 2 || mDistanceMode == 4;
  const double h = mGrid.mH;
  const double* origin = mGrid.mOrigin;
  const double inv = mInvVoxelSize;
  const frontkernels::Isa isa = mDistanceIsa;

  // Node coordinates along each axis, origin + h i, for i from -1 to n (the
  // neighbours of a border node index one step beyond the grid; they are
  // skipped, but their plane terms are formed with the others).
  std::vector<double> axes[3];
  const int extent[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    axes[a].resize(static_cast<std::size_t>(extent[a]) + 2);
    for (int i = -1; i <= extent[a]; ++i) axes[a][static_cast<std::size_t>(i + 1)] = origin[a] + h * i;
  }
  const double* xs = axes[0].data() + 1;
  const double* ys = axes[1].data() + 1;
  const double* zs = axes[2].data() + 1;

  double* value = mLevelSet.data();
  std::int32_t* source = mSourceIds.data();
  std::uint8_t* state = work.data();

  // Every queued node passes its triangle on to its neighbours; a neighbour
  // within reach joins the queue. In the ordered modes the rest of the queue
  // is sorted by distance whenever the front passes the last sorted distance.
  //
  // A neighbour's tests and its update read and write that neighbour only, so
  // the neighbours that need a distance to the node's triangle are gathered
  // first (same tests, same order), their distances computed together in
  // vector lanes, and the updates and pushes then applied in neighbour order:
  // the field, the source ids and the queue are those of one neighbour at a
  // time.
  const int* delta = &VoxelNeighbourhood::kDelta[0][0];
  const int* offsets = mGrid.mOffsets;
  const double reach = mBand - 0.5;
  auto byMagnitude = [this](int a, int b) { return std::fabs(mLevelSet[a]) < std::fabs(mLevelSet[b]); };
  double threshold = 0.0;

  // The node's neighbours that pass the tests: index, entry, work state and,
  // for one holding this triangle's distance already, its magnitude; those
  // that need a distance have their point in a lane (lane[] >= 0).
  int pending[MeshGrid::kSelf], entry[MeshGrid::kSelf], lane[MeshGrid::kSelf];
  std::uint8_t pendingState[MeshGrid::kSelf];
  double known[MeshGrid::kSelf];
  alignas(64) double lx[frontkernels::kMaxPoints] = {}, ly[frontkernels::kMaxPoints] = {},
                     lz[frontkernels::kMaxPoints] = {}, lt[frontkernels::kMaxPoints] = {};
  // The neighbourhood of a node a few places ahead in the queue is fetched
  // while this one is worked on: the front's arrays are larger than the cache,
  // and the queue knows which lines come next.
  constexpr std::size_t kAhead = 6;
  constexpr std::size_t kRecordAhead = 3;
  const int margin = nxy + nx + 1;
  for (std::size_t pos = 0; pos < queue.size(); ++pos) {
    if (ordered) {
      const double first = std::fabs(value[queue[pos]]);
      if (first > 2.0 && threshold < first) {
        std::sort(queue.begin() + static_cast<long>(pos), queue.end(), byMagnitude);
        threshold = std::fabs(value[queue.back()]);
      }
    }
    if (pos + kAhead < queue.size()) {
      const int ahead = queue[pos + kAhead];
      if (ahead >= margin && ahead < count - margin) {
        for (int dk = -1; dk <= 1; ++dk) {
          for (int dj = -1; dj <= 1; ++dj) {
            const int row = ahead + dj * nx + dk * nxy;
            __builtin_prefetch(value + row - 1);
            __builtin_prefetch(value + row + 1);
            __builtin_prefetch(source + row);
            __builtin_prefetch(state + row);
          }
        }
      }
    }
    // The triangle record of a node a little ahead: records are spread over
    // the whole array, and the node's source (in its row fetched above) names
    // it; the source may still change before the node comes, which costs only
    // the fetch.
    if (pos + kRecordAhead < queue.size()) {
      const std::int32_t ahead = DecodeSource(source[queue[pos + kRecordAhead]]);
      if (ahead < triangles) {
        const char* line = reinterpret_cast<const char*>(records.data() + ahead);
        for (std::size_t b = 0; b < sizeof(DistanceTriangle); b += 64) __builtin_prefetch(line + b);
        __builtin_prefetch(line + sizeof(DistanceTriangle) - 1);
      }
    }
    const int f = queue[pos];
    state[f] = kFrontDone;
    const std::int32_t a = DecodeSource(source[f]);
    if (a >= triangles) continue;
    const unsigned uf = static_cast<unsigned>(f);
    const int k = static_cast<int>(uf / static_cast<unsigned>(nxy));
    const unsigned rest = uf - static_cast<unsigned>(k) * static_cast<unsigned>(nxy);
    const int j = static_cast<int>(rest / static_cast<unsigned>(nx));
    const int i = static_cast<int>(rest - static_cast<unsigned>(j) * static_cast<unsigned>(nx));
    const bool interior = i > 0 && j > 0 && k > 0 && i < nx - 1 && j < ny - 1 && k < nz - 1;
    const DistanceTriangle& r = records[a];
    // The plane terms of the three coordinates along each axis; a neighbour's
    // plane value sums them in the order of the plane distance of its point.
    double px[3], py[3], pz[3];
    for (int d = 0; d < 3; ++d) {
      px[d] = r.plane[0] * xs[i - 1 + d];
      py[d] = r.plane[1] * ys[j - 1 + d];
      pz[d] = r.plane[2] * zs[k - 1 + d];
    }
    int n = 0, lanes = 0;
    for (int e = 0; e < MeshGrid::kSelf; ++e) {
      const int di = delta[3 * e], dj = delta[3 * e + 1], dk = delta[3 * e + 2];
      const int gi = i + di, gj = j + dj, gk = k + dk;
      if (!interior && (gi < 0 || gj < 0 || gk < 0 || gi >= nx || gj >= ny || gk >= nz)) continue;
      const int g = f + offsets[e];
      const std::uint8_t wg = state[g];
      if (wg <= kFrontDone) continue;
      if (DecodeSource(source[g]) == a) {
        // The node holds its distance to this very triangle already.
        known[n] = std::fabs(value[g]);
        lane[n] = -1;
      } else {
        // The distance to the triangle's plane bounds the distance to the
        // triangle from below: when it cannot improve the node, and the node
        // cannot join the front through it, the triangle is not needed.
        const double plane = std::fabs(((px[di + 1] + py[dj + 1]) + pz[dk + 1]) + r.plane[3]) * inv;
        const bool mayJoin = e < 6 && wg > kFrontQueued && reach > plane;
        if (!mayJoin && plane > std::fabs(value[g]) * (1.0 + 1e-12)) continue;
        lx[lanes] = xs[gi];
        ly[lanes] = ys[gj];
        lz[lanes] = zs[gk];
        lane[n] = lanes++;
      }
      pending[n] = g;
      entry[n] = e;
      pendingState[n] = wg;
      ++n;
    }
    const std::uint32_t insideBits = lanes > 0 ? frontkernels::Distances(isa, r, lanes, lx, ly, lz, inv, lt) : 0u;
    for (int q = 0; q < n; ++q) {
      const int g = pending[q];
      double u = known[q];
      if (lane[q] >= 0) {
        const double t = lt[lane[q]];
        UpdateNode(g, t, a, (insideBits >> lane[q]) & 1u);
        u = std::fabs(t);
      }
      const int e = entry[q];
      if (e < 6 && reach > u && pendingState[q] > kFrontQueued) {
        const int gi = i + delta[3 * e], gj = j + delta[3 * e + 1], gk = k + delta[3 * e + 2];
        if (gi < 1 || gj < 1 || gk < 1 || gi > nx - 2 || gj > ny - 2 || gk > nz - 2) {
          state[g] = kFrontNever;
        } else {
          state[g] = kFrontQueued;
          queue.push_back(g);
          threshold = std::min(threshold, u);
        }
      }
    }
  }
}

void BoundSurfaces::RefineNearDistances(std::vector<int>& nodes) {
  if (!mMesher || !mGrid.mFlags || nodes.empty()) return;
  if (mVoxelState.size() != static_cast<std::size_t>(mGrid.mCount)) return;
  TriangleRecords records;
  BuildTriangleRecords(records);
  const int triangles = static_cast<int>(records.size());
  const VoxelListStore& lists = mMesher->TriangleLists();
  const VoxelNeighbourhood nb(mGrid);
  const std::uint8_t* flags = mGrid.mFlags;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < nodes.size(); ++pos) {
    const int p = nodes[pos];
    if (p < 0 || p >= mGrid.mCount) continue;
    int i, j, k;
    nb.Coords(p, i, j, k);
    int face[6];
    for (int f = 0; f < 6; ++f) face[f] = nb.Neighbour(i, j, k, f);
    const bool own = (flags[p] & VoxelFlags::kSurfaceBit) != 0;
    int list = 0;
    if (own) {
      list = lists.Head(p);
    } else {
      for (int f = 0; f < 6; ++f) {
        if (face[f] >= 0 && (flags[face[f]] & VoxelFlags::kSurfaceBit)) {
          list = lists.Head(face[f]);
          break;
        }
      }
    }
    bool refined = false;
    for (int f = 0; f < 6; ++f) {
      const int o = face[f];
      if (o < 0 || !(mVoxelState[o] & (kOutsideState | kInsideState))) continue;
      int shared = list;
      if (!own && (flags[o] & VoxelFlags::kSurfaceBit)) shared = lists.Head(o);
      for (int node = shared; node != 0; node = lists.Next(node)) {
        const int e = lists.Payload(node);
        if (e < 0 || e >= triangles) continue;
        bool f1 = false, f2 = false;
        const double q = NodeDistance(records, o, e, &f1);
        const double w = NodeDistance(records, p, e, &f2);
        if (!(f1 && f2 && w * q >= 0.0 && std::fabs(w) < 1.5)) continue;
        mVoxelState[p] = mVoxelState[o] | kRefinedBit;
        const double v = mLevelSet[p];
        if (v != 0.0) {
          UpdateNode(p, 0.9999 * v, e, true);
          refined = true;
          break;
        }
      }
    }
    if (!refined) nodes[kept++] = p;
  }
  nodes.resize(kept);
}

void BoundSurfaces::FloodOutside() {
  if (mBandSetting < 2.0) return;
  const int count = mGrid.mCount;
  if (count <= 0 || mLevelSet.size() != static_cast<std::size_t>(count)) return;
  FillLargeArray(mVoxelState, static_cast<std::size_t>(count), kUndecided);
  const double f = std::min(mBand - 1.0, 0.5 * mBandSetting + 1.0);
  std::vector<int> list;
  SeedOutsideFlood(f, list);
  SpreadOutsideFlood(f, list);
  if (MarkUnreachedInside(f) == 0) return;
  SettleUndecidedLayers(f - 1.0);
}

void BoundSurfaces::SeedOutsideFlood(double f, std::vector<int>& list) {
  // The nodes above f in the first and last two z-slabs are outside; those of
  // the second slab start the flood.
  const int count = mGrid.mCount, nxy = mGrid.mNxy;
  const double* value = mLevelSet.data();
  std::uint8_t* state = mVoxelState.data();
  state[0] = kOutsideState;
  for (int j = 1; j < nxy && j < count; ++j) {
    if (value[j] > f) state[j] = kOutsideState;
    if (value[count - j] > f) state[count - j] = kOutsideState;
  }
  for (int i = nxy; i < 2 * nxy && i < count; ++i) {
    if (value[i] > f) {
      state[i] = kOutsideState;
      list.push_back(i);
    }
    if (count - i >= 0 && value[count - i] > f) state[count - i] = kOutsideState;
  }
}

void BoundSurfaces::SpreadOutsideFlood(double f, std::vector<int>& list) {
  // Breadth first over the 26 neighbours through the undecided nodes above f.
  const int count = mGrid.mCount;
  const double* value = mLevelSet.data();
  std::uint8_t* state = mVoxelState.data();
  const VoxelNeighbourhood nb(mGrid);
  const int margin = mGrid.mNxy + mGrid.mNx + 1;
  for (std::size_t pos = 0; pos < list.size(); ++pos) {
    const int m = list[pos];
    if (m < margin || m >= count - margin) continue;
    int i, j, k;
    nb.Coords(m, i, j, k);
    for (int e = 0; e < MeshGrid::kSelf; ++e) {
      const int g = nb.Neighbour(i, j, k, e);
      if (g < 0 || state[g] != kUndecided || !(value[g] > f)) continue;
      state[g] = kOutsideState;
      list.push_back(g);
    }
  }
}

int BoundSurfaces::MarkUnreachedInside(double f) {
  // Regions the flood did not reach are inside.
  const int nxy = mGrid.mNxy;
  const int end = mGrid.mCount - 2 * nxy;
  double* value = mLevelSet.data();
  std::uint8_t* state = mVoxelState.data();
  int negated = 0;
  for (int n = 2 * nxy; n < end; ++n) {
    if (state[n] != kUndecided) continue;
    if (value[n] > f) {
      state[n] = kInsideState;
      value[n] = -value[n];
      ++negated;
    } else if (value[n] < 0.0) {
      state[n] = kInsideState;
    }
  }
  return negated;
}

void BoundSurfaces::SettleUndecidedLayers(double f) {
  // Settle the nodes left undecided layer by layer from their decided neighbours.
  const int nxy = mGrid.mNxy;
  const int end = mGrid.mCount - 2 * nxy;
  const double* value = mLevelSet.data();
  const std::uint8_t* state = mVoxelState.data();
  const VoxelNeighbourhood nb(mGrid);
  int start = 2 * nxy;
  while (f > 0.01) {
    while (start < end && !(state[start] == kUndecided && value[start] > f)) ++start;
    for (int n = start; n < end; ++n) {
      if (state[n] != kUndecided || !(value[n] > f)) continue;
      SettleUndecidedNode(nb, n);
    }
    if (f > 1.1) {
      f -= 1.0;
      if (f <= 0.01) break;
    } else if (f > 0.1) {
      f = 0.015;
    } else {
      break;
    }
  }
}

void BoundSurfaces::SettleUndecidedNode(const VoxelNeighbourhood& nb, int n) {
  // Inside or outside as all decided neighbours away from the surface are; on a
  // tie the wrap classification of the voxel decides.
  const std::uint8_t* flags = mGrid.mFlags;
  double* value = mLevelSet.data();
  std::uint8_t* state = mVoxelState.data();
  int i, j, k;
  nb.Coords(n, i, j, k);
  int in = 0, out = 0;
  for (int e = 0; e < MeshGrid::kSelf; ++e) {
    const int g = nb.Neighbour(i, j, k, e);
    if (g < 0) continue;
    if (flags && (flags[g] & VoxelFlags::kSurfaceBit)) continue;
    if (!(std::fabs(value[g]) > 1.0)) continue;
    if (state[g] == kInsideState) ++in;
    if (state[g] == kOutsideState) ++out;
  }
  if (out == 0 && in >= 1) {
    state[n] = kInsideState;
    if (value[n] > 0.0) value[n] = -value[n];
  } else if (out >= 1 && in == 0) {
    state[n] = kOutsideState;
    if (value[n] < 0.0) value[n] = -value[n];
  } else {
    const int c = ClassifyWrapVoxel(n);
    if (c == 1) {
      state[n] = kOutsideState;
      value[n] = std::fabs(value[n]);
    } else if (c == 2) {
      state[n] = kInsideState;
      value[n] = -std::fabs(value[n]);
    }
  }
}

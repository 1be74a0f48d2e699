// Work of the extracted surface against the input polyhedron: snapping onto the
// input's sharp and open edges, orienting the input like the extracted surface,
// and copying the input into the output mesh.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/BoundSurfaces.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "grid/VoxelFlags.h"

namespace {

// cos 75 degrees and cos 15 degrees with the library's pi: the band of dihedral
// angles (75 to 105 degrees) that makes an input edge a feature edge, and the
// fold (beyond 165 degrees) that the clean-up removes.
constexpr double kFeatureCosine = 0.25881906667;
constexpr double kFoldCosine = 0.96592582745;
// Quality limits of the two quality passes.
constexpr double kFirstPassAspectLimit = 200.0;
constexpr double kSecondPassAspectLimit = 50.0;

// The voxel of a point strictly inside the grid; -1 otherwise.
int VoxelOf(const MeshGrid& grid, const MPoint& p) { return grid.IndexOfPoint(p.x, p.y, p.z); }

}  // namespace

// Per-run state of the snapping: the output point values (-1 or the feature edge
// a point was snapped to) and the grid lookups.
struct BoundSurfaces::SnapContext {
  std::vector<double> values;
  VoxelNeighbourhood neighbourhood;
  explicit SnapContext(const MeshGrid& grid) : neighbourhood(grid) {}
};

int BoundSurfaces::DecodedEdge(int voxel) const {
  if (voxel < 0 || voxel >= static_cast<int>(mEdgeVoxelMap.size())) return -1;
  std::int64_t entry = mEdgeVoxelMap[voxel];
  if (entry == 0) return -1;
  if (entry > mGrid.mCount) entry -= mGrid.mCount;
  if (entry < 0) entry = -entry;
  return static_cast<int>(entry - 1);
}

bool BoundSurfaces::EdgesShareVertex(int e, int f) const {
  const std::pair<int, int>& a = mFeatureEdges[e];
  const std::pair<int, int>& b = mFeatureEdges[f];
  return a.first == b.first || a.first == b.second || a.second == b.first || a.second == b.second;
}

double BoundSurfaces::EdgeTurnCosine(int e, int f) const {
  const std::pair<int, int>& a = mFeatureEdges[e];
  const std::pair<int, int>& b = mFeatureEdges[f];
  const int shared = (a.first == b.first || a.first == b.second) ? a.first : a.second;
  const int eOther = shared == a.first ? a.second : a.first;
  const int fOther = shared == b.first ? b.second : b.first;
  MPoint in = *mInputMesh->Point(shared) - *mInputMesh->Point(eOther);
  MPoint out = *mInputMesh->Point(fOther) - *mInputMesh->Point(shared);
  in.Normalize();
  out.Normalize();
  return in.Dot(out);
}

double BoundSurfaces::DistanceToInputPlane(int triangle, const MPoint& p) const {
  const int* v = mTriangles + 3 * static_cast<long>(triangle);
  const MPoint* p0 = MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
  const MPoint* p1 = MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
  const MPoint* p2 = MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
  return std::fabs(p.PerpendProjToPlane(p0, p1, p2));
}

bool BoundSurfaces::IsInputTriangle(int triangle) const {
  if (triangle < 0 || triangle >= mInputTriangleCount || !mTriangles || !mPoints) return false;
  const int* v = mTriangles + 3 * static_cast<long>(triangle);
  for (int c = 0; c < 3; ++c) {
    if (v[c] < 0 || v[c] >= mPointCount) return false;
  }
  return true;
}

void BoundSurfaces::SelectFeatureEdges() {
  mInputMesh = std::make_unique<TriMesh>();
  if (mTriangles && mPoints && mInputTriangleCount > 0) {
    mInputMesh->BuildFromArrays(mInputTriangleCount, mTriangles, mPointCount, mPoints, nullptr);
  }
  mInputMesh->GetEdges(mFeatureEdges);
  mInputMesh->UpdateFacetNormals();
  std::vector<int> onEdge;
  std::size_t kept = 0;
  for (const std::pair<int, int>& edge : mFeatureEdges) {
    const double d = mInputMesh->EdgeDihedralCosine(edge.first, edge.second, onEdge);
    const std::size_t n = onEdge.size();
    if (n == 1 || (n < 3 && d > -kFeatureCosine && d < kFeatureCosine)) mFeatureEdges[kept++] = edge;
  }
  mFeatureEdges.resize(kept);
}

void BoundSurfaces::MarkFeatureEdges() {
  if (!mInputMesh) SelectFeatureEdges();
  const MeshGrid& grid = mGrid;
  const int count = grid.mCount;
  TriMesh& input = *mInputMesh;
  mEdgeUseCounts.assign(static_cast<std::size_t>(input.mPointCount), 0);
  mEdgeVoxelMap.assign(static_cast<std::size_t>(count), 0);
  const double h = grid.mH;
  for (int e = 0; e < static_cast<int>(mFeatureEdges.size()); ++e) {
    const MPoint a = *input.Point(mFeatureEdges[e].first);
    const MPoint b = *input.Point(mFeatureEdges[e].second);
    ++mEdgeUseCounts[mFeatureEdges[e].first];
    ++mEdgeUseCounts[mFeatureEdges[e].second];
    const int n = static_cast<int>(std::trunc(a.Distance(&b) / h + 0.5));
    // End voxels take the end mark unless they hold one already; only points
    // strictly inside the grid are looked up.
    auto markEnd = [&](const MPoint& p) {
      const int v = VoxelOf(grid, p);
      if (v >= 0 && mEdgeVoxelMap[v] >= 0) mEdgeVoxelMap[v] = -e - 1;
    };
    markEnd(a);
    if (n > 1) {
      const MPoint step = (b - a) * (1.0 / n);
      for (int k = 1; k < n; ++k) {
        const int v = VoxelOf(grid, a + step * k);
        if (v >= 0 && mEdgeVoxelMap[v] == 0) mEdgeVoxelMap[v] = e + 1;
      }
    }
    markEnd(b);
  }
  // One growth layer onto the crossed voxels next to a marked voxel. Neighbours
  // beyond the grid's faces are not read.
  if (!grid.mFlags) return;
  const VoxelNeighbourhood around(grid);
  for (int k = 1; k < count; ++k) {
    const std::int32_t entry = mEdgeVoxelMap[k];
    if (entry == 0 || entry >= count) continue;
    for (int f = MeshGrid::kFaceBegin; f < MeshGrid::kEdgeBegin; ++f) {
      const int m = around.Neighbour(k, f);
      if (m < 0 || !(grid.mFlags[m] & VoxelFlags::kSurfaceBit) || mEdgeVoxelMap[m] != 0) continue;
      for (int g = MeshGrid::kFaceBegin; g < MeshGrid::kEdgeBegin; ++g) {
        const int o = around.Neighbour(m, g);
        if (o < 0) continue;
        const std::int32_t other = mEdgeVoxelMap[o];
        if (other < 0) {
          mEdgeVoxelMap[m] = count - other;
          break;
        }
        if (other > 0 && other < count) {
          mEdgeVoxelMap[m] = count + other;
          break;
        }
      }
    }
  }
}

bool BoundSurfaces::IsEdgeCompatible(SnapContext& context, int e, const MPoint& p) const {
  const std::pair<int, int>& edge = mFeatureEdges[e];
  if (mEdgeUseCounts[edge.first] <= 2 && mEdgeUseCounts[edge.second] <= 2) return true;
  const int v = VoxelOf(mGrid, p);
  if (v < 0) return true;
  for (int n = MeshGrid::kFaceBegin; n < MeshGrid::kSelf; ++n) {
    const int w = context.neighbourhood.Neighbour(v, n);
    const int f = DecodedEdge(w);
    if (f < 0 || f == e) continue;
    if (!EdgesShareVertex(e, f) || EdgeTurnCosine(e, f) < -0.5) return false;
  }
  return true;
}

bool BoundSurfaces::IsNearFeatureEdge(SnapContext& context, int k, int e) {
  TriMesh& mesh = mSurfaceMesh;
  MPoint p = *mesh.Point(k);
  const int s = ProjectToSurface(k, &p);
  if (!IsInputTriangle(s) || !IsEdgeCompatible(context, e, p)) return false;
  MPoint foot;
  p.ProjectToLine(mInputMesh->Point(mFeatureEdges[e].first), mInputMesh->Point(mFeatureEdges[e].second), &foot);
  if (DistanceToInputPlane(s, foot) > 0.25 * mMatchDistance) return false;
  return mesh.MoveVertexIfValid(k, &foot, mMatchDistance);
}

void BoundSurfaces::MarkEdgeVertices(SnapContext& context, int first, int second, int e, const MPoint& target,
                                     std::vector<int>& candidates) {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<double>& values = context.values;
  values[first] = e;
  // A collapse keeps the lower of its two points: the survivor goes on as first.
  auto collapseInto = [&](int other) {
    if (other == first || values[other] >= 0.0) return other == first;
    if (!mesh.CollapseEdge(first, other, &target, false)) return false;
    values[other] = e;
    first = std::min(first, other);
    values[first] = e;
    return true;
  };
  auto tryCandidates = [&]() {
    std::size_t kept = 0;
    for (int c : candidates) {
      if (c == first || !collapseInto(c)) candidates[kept++] = c;
    }
    candidates.resize(kept);
  };
  if (second != first) collapseInto(second);
  tryCandidates();
  if (values[second] < 0.0) collapseInto(second);
  tryCandidates();
}

void BoundSurfaces::SnapVertexToEdge(SnapContext& context, int k) {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<double>& values = context.values;
  MPoint p = *mesh.Point(k);
  const int s = ProjectToSurface(k, &p);
  const int v = VoxelOf(mGrid, p);
  if (v <= 0 || mEdgeVoxelMap[v] == 0) return;
  // Without a thickness field the wrap distance counts as 0: nothing snaps.
  const double wrap = v < static_cast<int>(mThicknessField.size()) ? mThicknessField[v] : 0.0;
  if (!(mMatchDistance < wrap)) return;
  const int e = DecodedEdge(v);
  if (!IsInputTriangle(s)) return;
  const MPoint* a = mInputMesh->Point(mFeatureEdges[e].first);
  const MPoint* b = mInputMesh->Point(mFeatureEdges[e].second);
  if (DistanceToInputPlane(s, *a) > 0.2 * mMatchDistance || DistanceToInputPlane(s, *b) > 0.2 * mMatchDistance) {
    return;
  }
  int closest = k;
  double best = std::sqrt(p.DistanceToLine(a, b));
  std::vector<int> candidates;
  bool blocked = false;
  mesh.ForEachLinkWhile(mesh.mNeighbourLinks, k, [&](int q) {
    if (q < 0 || q >= mesh.mPointCount || values[q] >= 0.0) return true;
    const MPoint* pq = mesh.Point(q);
    const int w = VoxelOf(mGrid, *pq);
    if (w <= 0) return true;
    const int f = DecodedEdge(w);
    if (f < 0 || f == e) {
      const double d = std::sqrt(pq->DistanceToLine(a, b));
      if (d < best) {
        best = d;
        closest = q;
      }
      if (d < mMatchDistance) candidates.push_back(q);
      return true;
    }
    // A neighbour on another feature edge: go on only where the two edges meet at
    // a corner and turn by at most 60 degrees.
    if (!EdgesShareVertex(e, f) || EdgeTurnCosine(e, f) < 0.5) {
      blocked = true;
      return false;
    }
    return true;
  });
  if (blocked) return;
  MPoint target;
  p.ProjectToLine(a, b, &target);
  if (IsNearFeatureEdge(context, closest, e)) {
    MarkEdgeVertices(context, closest, k, e, target, candidates);
  } else if (closest != k && IsNearFeatureEdge(context, k, e)) {
    MarkEdgeVertices(context, k, closest, e, target, candidates);
  } else {
    for (int c : candidates) {
      if (values[c] < 0.0 && IsNearFeatureEdge(context, c, e)) {
        MarkEdgeVertices(context, c, k, e, target, candidates);
        break;
      }
    }
  }
}

bool BoundSurfaces::PostProcessSurface(double edgeLengthThreshold, double /*a*/, double /*b*/) {
  ComputeThicknessField();
  TriMesh& mesh = mSurfaceMesh;
  mesh.UpdateFromLocator();

  SelectFeatureEdges();
  MarkFeatureEdges();

  mesh.BuildLinks(2);
  mesh.UpdateFacetNormals();
  mesh.mEdgeLengthThreshold = edgeLengthThreshold;
  mMatchDistance = 1.25 * mGrid.mH;
  SnapContext context(mGrid);
  context.values.assign(static_cast<std::size_t>(mesh.mPointCount), -1.0);
  if (!mFeatureEdges.empty() && !mEdgeVoxelMap.empty()) SnapPointsToFeatureEdges(context);

  // Clean-up with the snapped points fixed (the quality pass does not flip their
  // edges), then repair the triangles along the snapped chains.
  mesh.SetPointValues(context.values.data());
  mesh.Compact(false);
  const double aspectLimit = mesh.mAspectLimit;
  mesh.mAspectLimit = kFirstPassAspectLimit;
  mesh.ImproveQuality(true, false);
  mesh.mAspectLimit = aspectLimit;
  mesh.Compact(false);
  mesh.BuildLinks(2);
  RepairSnappedChains();
  mesh.Compact(false);
  mesh.mAspectLimit = kSecondPassAspectLimit;
  mesh.ImproveQuality(true, false);
  mesh.mAspectLimit = aspectLimit;
  mesh.Compact(false);

  mInputMesh.reset();
  std::vector<std::int32_t>().swap(mEdgeVoxelMap);
  std::vector<std::pair<int, int>>().swap(mFeatureEdges);
  std::vector<int>().swap(mEdgeUseCounts);
  CollapseFolds();
  std::vector<std::pair<int, int>>().swap(mFeatureEdges);
  return true;
}

void BoundSurfaces::SnapPointsToFeatureEdges(SnapContext& context) {
  // Snap every point once; points in marked voxels that did not snap are tried
  // again while the previous pass snapped something.
  TriMesh& mesh = mSurfaceMesh;
  auto snapped = [&]() {
    int n = 0;
    for (double v : context.values) n += v >= 0.0 ? 1 : 0;
    return n;
  };
  std::vector<int> pending;
  const int before = snapped();
  for (int k = 0; k < mesh.mPointCount; ++k) {
    if (context.values[k] >= 0.0 || mesh.IsPointDeleted(k)) continue;
    SnapVertexToEdge(context, k);
    if (context.values[k] >= 0.0 || mesh.IsPointDeleted(k)) continue;
    const int v = VoxelOf(mGrid, *mesh.Point(k));
    if (v > 0 && mEdgeVoxelMap[v] != 0) pending.push_back(k);
  }
  int last = snapped() - before;
  while (!pending.empty() && last > 0) {
    const int start = snapped();
    std::size_t kept = 0;
    for (int k : pending) {
      if (context.values[k] >= 0.0 || mesh.IsPointDeleted(k)) continue;
      SnapVertexToEdge(context, k);
      if (context.values[k] < 0.0 && !mesh.IsPointDeleted(k)) pending[kept++] = k;
    }
    pending.resize(kept);
    last = snapped() - start;
  }
}

void BoundSurfaces::RepairSnappedChains() {
  // Around every snapped point, the triangle pairs across its edges to points
  // snapped to the same feature edge or to one that shares an end with it.
  TriMesh& mesh = mSurfaceMesh;
  std::vector<int> triples;
  for (int m = 0; m < mesh.mPointCount; ++m) {
    const double em = m < static_cast<int>(mesh.mPointValues.size()) ? mesh.mPointValues[m] : -1.0;
    if (em < 0.0 || mesh.IsPointDeleted(m)) continue;
    mesh.CollectNeighbourTriangles(m, triples);
    for (std::size_t i = 0; i + 2 < triples.size(); i += 3) {
      const int n = triples[i], t1 = triples[i + 1], t2 = triples[i + 2];
      if (mesh.IsCellDeleted(t1) || mesh.IsCellDeleted(t2)) continue;
      const double en = n < static_cast<int>(mesh.mPointValues.size()) ? mesh.mPointValues[n] : -1.0;
      const int fm = static_cast<int>(em), fn = static_cast<int>(en);
      const bool related = en == em || (en >= 0.0 && fn < static_cast<int>(mFeatureEdges.size()) &&
                                        fm < static_cast<int>(mFeatureEdges.size()) && EdgesShareVertex(fm, fn));
      if (related) mesh.TryFlipOrCollapse(t1, t2);
    }
  }
}

void BoundSurfaces::CollapseFolds() {
  // Folds left by the snapping (neighbouring triangles turned by more than 165
  // degrees against each other) are collapsed onto their midpoints.
  TriMesh& mesh = mSurfaceMesh;
  auto collapseFolds = [&]() {
    int done = 0;
    for (const std::pair<int, int>& edge : mFeatureEdges) {
      if (mesh.IsPointDeleted(edge.first) || mesh.IsPointDeleted(edge.second)) continue;
      const MPoint mid = (*mesh.Point(edge.first) + *mesh.Point(edge.second)) * 0.5;
      if (mesh.CollapseEdge(edge.first, edge.second, &mid, true)) ++done;
    }
    return done;
  };
  {
    std::vector<int> incidence;
    mesh.BuildEdgeList(mFeatureEdges, incidence);
    mesh.UpdateFacetNormals();
    std::vector<int> onEdge;
    std::size_t kept = 0;
    for (const std::pair<int, int>& edge : mFeatureEdges) {
      const double d = mesh.EdgeDihedralCosine(edge.first, edge.second, onEdge);
      if (onEdge.size() == 2 && d < -kFoldCosine) mFeatureEdges[kept++] = edge;
    }
    mFeatureEdges.resize(kept);
  }
  if (collapseFolds() > 0) {
    mesh.Compact(false);
    mesh.FilterFeatureEdges(mFeatureEdges, 15.0, 4);
    // The deleted cells of these collapses are removed too, so the output holds
    // live triangles only.
    if (collapseFolds() > 0) mesh.Compact(false);
  }
}

void BoundSurfaces::OrientInputTriangles() {
  if (!mTriangles || !mPoints || mInputTriangleCount <= 0) return;
  TriMesh& mesh = mSurfaceMesh;
  mesh.UpdateFromLocator();
  mesh.UpdateFacetNormals();
  // Summed unit normals of the output triangles per input triangle they came from.
  std::vector<MPoint> sums(static_cast<std::size_t>(mInputTriangleCount));
  const int cells = mesh.GetCellCount();
  const int ids = static_cast<int>(mesh.mCellIds.size());
  for (int t = 0; t < cells && t < ids; ++t) {
    const int id = mesh.mCellIds[t];
    if (id < 0 || id >= mInputTriangleCount || mesh.IsCellDeleted(t)) continue;
    sums[id] += mesh.mCellNormals[t];
  }
  // The caller's triangle array is turned in place.
  int* triangles = const_cast<int*>(mTriangles);
  for (int i = 0; i < mInputTriangleCount; ++i) {
    if (!(sums[i].LengthSquared() > 0.0)) continue;
    int* v = triangles + 3 * static_cast<long>(i);
    if (v[0] < 0 || v[0] >= mPointCount || v[1] < 0 || v[1] >= mPointCount || v[2] < 0 || v[2] >= mPointCount) continue;
    const MPoint* p0 = MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
    const MPoint* p1 = MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
    const MPoint* p2 = MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
    MPoint normal = (*p1 - *p0).Cross(*p2 - *p0);
    normal.Normalize();
    if (normal.Dot(sums[i]) < 0.0) std::swap(v[0], v[1]);
  }
}

void BoundSurfaces::CopyInputToMesh() {
  if (!mTriangles || !mPoints || mInputTriangleCount <= 0) return;
  // Each triangle's corners go through the output mesh's locator third corner
  // first; the triangle keeps its input position as source id and its unit normal.
  mSurfaceMesh.AppendTriangles(mInputTriangleCount, mTriangles, mPoints, nullptr);
}

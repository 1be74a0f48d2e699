#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {
constexpr std::uint8_t kOtherEdge = 4;
constexpr std::uint8_t kBoundaryEdge = 5;
}  // namespace

namespace {

// The per-vertex arrays of the last decimator deleted on this thread, empty but
// with their capacity, for the same reason as the edge-collapse work arrays:
// first touches of fresh pages cost more than the work on them.
struct ParkedQuadricWork {
  std::vector<Quadric> quadrics;
  std::vector<std::uint8_t> vertexClasses;
  std::vector<double> areas;
};

ParkedQuadricWork& ParkedQuadrics() {
  thread_local ParkedQuadricWork work;
  return work;
}

}  // namespace

CoarseTriMeshGarLandEdge::CoarseTriMeshGarLandEdge(TriMesh* mesh) : CoarseTriMeshEC(mesh) {
  ParkedQuadricWork& parked = ParkedQuadrics();
  TakeParked(mQuadrics, parked.quadrics);
  TakeParked(mVertexClasses, parked.vertexClasses);
  TakeParked(mAreas, parked.areas);
}

CoarseTriMeshGarLandEdge::~CoarseTriMeshGarLandEdge() {
  ParkedQuadricWork& parked = ParkedQuadrics();
  ParkLarger(mQuadrics, parked.quadrics);
  ParkLarger(mVertexClasses, parked.vertexClasses);
  ParkLarger(mAreas, parked.areas);
}

void CoarseTriMeshGarLandEdge::ReleaseWork() {
  CoarseTriMeshEC::ReleaseWork();
  mAreas.clear();
}

void CoarseTriMeshGarLandEdge::InitQuadrics() {
  const TriMesh& mesh = *mMesh;
  mQuadrics.clear();
  mVertexClasses.clear();
  mQuadrics.resize(static_cast<std::size_t>(mesh.mPointCount));
  mVertexClasses.resize(static_cast<std::size_t>(mesh.mPointCount), 0);
  const int cells = mesh.GetCellCount();
  std::vector<double>& areas = mAreas;
  areas.resize(static_cast<std::size_t>(cells));
#pragma omp parallel for schedule(static)
  for (int t = 0; t < cells; ++t) {
    const int* v = mesh.GetCell(t);
    const MPoint& p0 = *mesh.Point(v[0]);
    areas[t] = 0.5 * (*mesh.Point(v[1]) - p0).Cross(*mesh.Point(v[2]) - p0).Length();
  }
  auto planeOf = [&](int t) { return Quadric(mesh.mCellNormals[t], *mesh.Point(mesh.GetCell(t)[0]), areas[t]); };
  if (!mFreshLinks) {
    for (int t = 0; t < cells; ++t) {
      if (!(areas[t] > 0.0)) continue;
      const Quadric plane = planeOf(t);
      for (int k = 0; k < 3; ++k) mQuadrics[mesh.GetCell(t)[k]].Add(plane);
    }
    return;
  }
  // Links built just now list every vertex's triangles in increasing order: each
  // vertex sums its planes in the order of the triangle loop above, on its own.
  const int points = mesh.mPointCount;
#pragma omp parallel for schedule(static)
  for (int p = 0; p < points; ++p) {
    mesh.ForEachLink(mesh.mCellLinks, p, [&](int t) {
      if (t < cells && areas[t] > 0.0) mQuadrics[p].Add(planeOf(t));
    });
  }
}

void CoarseTriMeshGarLandEdge::AddConstraintPlanes(const std::vector<std::pair<int, int>>& edges) {
  TriMesh& mesh = *mMesh;
  const double ridge = -std::cos(mFeatureAngle * kLibraryPi / 180.0);
  std::vector<int> triangles;
  for (const std::pair<int, int>& e : edges) {
    const int a = e.first, b = e.second;
    const double g = mesh.EdgeDihedralCosine(a, b, triangles);
    const MPoint& pa = *mesh.Point(a);
    const MPoint edge = *mesh.Point(b) - pa;
    if (triangles.size() == 1) {
      // Boundary edge: a plane through the edge, perpendicular to its triangle.
      mVertexClasses[a] = mVertexClasses[b] = kBoundaryEdge;
      const int* v = mesh.GetCell(triangles[0]);
      const MPoint& q0 = *mesh.Point(v[0]);
      MPoint n = (*mesh.Point(v[1]) - q0).Cross(*mesh.Point(v[2]) - q0);
      const double length = n.Normalize();
      const double area = 0.5 * length;
      if (!(area > 0.0)) continue;
      MPoint m = n.Cross(edge);
      m.Normalize();
      const Quadric plane(m, pa, area);
      mQuadrics[a].Add(plane);
      mQuadrics[b].Add(plane);
      continue;
    }
    if (mVertexClasses[a] < kOtherEdge) mVertexClasses[a] = kOtherEdge;
    if (mVertexClasses[b] < kOtherEdge) mVertexClasses[b] = kOtherEdge;
    // A sharp ridge between two well-shaped triangles: a plane through the edge
    // halfway between the two faces.
    if (ridge > g && mesh.AspectRatio(triangles[0]) < 10.0 && mesh.AspectRatio(triangles[1]) < 10.0) {
      MPoint n0, n1;
      const int* v0 = mesh.GetCell(triangles[0]);
      const int* v1 = mesh.GetCell(triangles[1]);
      const double l0 = mesh.Point(v0[0])->FacetNormal(mesh.Point(v0[1]), mesh.Point(v0[2]), &n0);
      const double l1 = mesh.Point(v1[0])->FacetNormal(mesh.Point(v1[1]), mesh.Point(v1[2]), &n1);
      MPoint m = (n0 - n1).Cross(edge);
      m.Normalize();
      const Quadric plane(m, pa, (l0 + l1) * 0.25);
      mQuadrics[a].Add(plane);
      mQuadrics[b].Add(plane);
    }
  }
}

double CoarseTriMeshGarLandEdge::CollapseCost(const DecimationEdge& edge, double length) const {
  const double len = edge.Length(*mMesh);
  const double m = mMinEdgeLength, M = mMaxEdgeLength, W = mLengthWeight;
  if (length > M) {
    if (len < 2.0 * m && length < 2.0 * M) return W * (0.9 * len + 0.1 * length);
    return mRejectCost;
  }
  // Short edges cost nothing or less: they go first.
  if (len < 2.0 * m) return (len * 0.5 / m - 1.0) * edge.error;
  return W * (0.5 * length + 0.5 * len);
}

void CoarseTriMeshGarLandEdge::EvaluateEdge(int id) {
  const TriMesh& mesh = *mMesh;
  DecimationEdge& edge = mEdges[id];
  const MPoint& p0 = *mesh.Point(edge.v0);
  const MPoint& p1 = *mesh.Point(edge.v1);
  const double len = edge.Length(mesh);
  Quadric sum = mQuadrics[edge.v0];
  sum.Add(mQuadrics[edge.v1]);
  // The longest edge at each end now, and at the merged vertex for each choice.
  double l0, l1, v0ToP1, v1ToP0;
  MaxNeighbourDistances(edge.v0, p0, p1, &l0, &v0ToP1);
  MaxNeighbourDistances(edge.v1, p1, p0, &l1, &v1ToP0);
  const double longest = std::max(l0, l1);
  double x0 = std::max(l0, v1ToP0);
  if (longest >= x0) x0 = len;
  double x1 = std::max(v0ToP1, l1);
  if (longest >= x1) x1 = len;
  const double e0 = sum.Error(p0);
  const double e1 = sum.Error(p1);
  // Both costs see the error of the previous evaluation.
  const double cost0 = CollapseCost(edge, x0) + e0;
  const double cost1 = CollapseCost(edge, x1) + e1;
  if (cost1 > cost0) {
    edge.t = 0.0;
    edge.error = e0;
    edge.cost = cost0;
  } else {
    edge.t = 1.0;
    edge.error = e1;
    edge.cost = cost1;
  }
}

void CoarseTriMeshGarLandEdge::ComputeEdgeCosts() {
  const int count = static_cast<int>(mEdges.size());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < count; ++i) EvaluateEdge(i);
  for (int i = 0; i < count; ++i) mQueue.Insert(mEdges[i].cost, i);
}

void CoarseTriMeshGarLandEdge::MaxNeighbourDistances(int vertex, const MPoint& a, const MPoint& b, double* toA,
                                                     double* toB) const {
  if (vertex != mGatheredVertex) {
    mMesh->MaxNeighbourDistances(vertex, a, b, toA, toB);
    return;
  }
  double largestA = 0.0, largestB = 0.0;
  for (const MPoint& p : mGatheredNeighbours) {
    largestA = std::max(largestA, (a - p).LengthSquared());
    largestB = std::max(largestB, (b - p).LengthSquared());
  }
  *toA = std::sqrt(largestA);
  *toB = std::sqrt(largestB);
}

void CoarseTriMeshGarLandEdge::MergeVertexQuadrics(const DecimationEdge& edge) {
  mQuadrics[edge.v0].Add(mQuadrics[edge.v1]);
  mQuadrics[edge.v1].Clear();
  // Every edge re-evaluated here has v0 as one end: its neighbours' positions are
  // gathered once (nothing moves until the next collapse).
  const TriMesh& mesh = *mMesh;
  mGatheredNeighbours.clear();
  mesh.ForEachLink(mesh.mNeighbourLinks, edge.v0, [&](int n) {
    if (n < mesh.mPointCount) mGatheredNeighbours.push_back(*mesh.Point(n));
  });
  mGatheredVertex = edge.v0;
  // The evaluations below are bound by the latency of reading records, lists and
  // points scattered over memory: the reads are announced ahead, level by level
  // (records, then the other ends' lists and points, then their neighbours'
  // points), so that they overlap. The updates then run in list order as before.
  std::vector<int>& ids = mIncidentIds;
  ids.clear();
  ForEachIncidentEdge(edge.v0, [&](int id) {
    ids.push_back(id);
    __builtin_prefetch(&mEdges[id]);
  });
  const bool linked = mesh.mLinkOffsets.size() > static_cast<std::size_t>(mesh.mPointCount) &&
                      !mesh.mNeighbourLinks.empty();
  const int* offsets = mesh.mLinkOffsets.data();
  const int* links = mesh.mNeighbourLinks.data();
  for (const int id : ids) {
    if (!linked) break;
    const DecimationEdge& r = mEdges[id];
    const int other = r.v0 == edge.v0 ? r.v1 : r.v0;
    if (other < 0 || other >= mesh.mPointCount) continue;
    __builtin_prefetch(links + offsets[other]);
    __builtin_prefetch(mesh.Point(other));
    __builtin_prefetch(&mQuadrics[other]);
  }
  for (const int id : ids) {
    if (!linked) break;
    const DecimationEdge& r = mEdges[id];
    const int other = r.v0 == edge.v0 ? r.v1 : r.v0;
    if (other < 0 || other >= mesh.mPointCount) continue;
    for (int s = offsets[other]; s < offsets[other + 1]; ++s) {
      const int n = links[s];
      if (n < 0 || n >= mesh.mPointCount) break;
      __builtin_prefetch(mesh.Point(n));
    }
  }
  for (const int id : ids) UpdateEdge(id);
  mGatheredVertex = -1;
}

void CoarseTriMeshGarLandEdge::UpdateEdge(int id) {
  if (mEdges[id].IsRemoved()) return;
  EvaluateEdge(id);
  if (mEdges[id].cost < mRejectCost) {
    mQueue.Update(mEdges[id].cost, id);
  } else {
    mQueue.Remove(id);
  }
}

void CoarseTriMeshGarLandEdge::RemoveEdge(int edge) { CoarseTriMeshEC::RemoveEdge(edge); }

void CoarseTriMeshGarLandEdge::RenumberVertices(const std::vector<int>& map) {
  const int old = std::min<int>(static_cast<int>(map.size()), static_cast<int>(mQuadrics.size()));
  for (int i = 0; i < old; ++i) {
    const int to = map[i];
    if (to < 0) continue;
    mQuadrics[to] = mQuadrics[i];
    if (i < static_cast<int>(mVertexClasses.size())) mVertexClasses[to] = mVertexClasses[i];
  }
  mQuadrics.resize(static_cast<std::size_t>(mMesh->mPointCount));
  mVertexClasses.resize(static_cast<std::size_t>(mMesh->mPointCount), 0);
}

bool CoarseTriMeshGarLandEdge::IsBoundaryEdge(const DecimationEdge& edge) const {
  const int n = static_cast<int>(mVertexClasses.size());
  return edge.v0 < n && edge.v1 < n && mVertexClasses[edge.v0] == kBoundaryEdge &&
         mVertexClasses[edge.v1] == kBoundaryEdge;
}

void CoarseTriMeshGarLandEdge::PrefetchVertex(int vertex) const {
  if (vertex < 0 || vertex >= static_cast<int>(mQuadrics.size())) return;
  // A quadric spans two cache lines.
  const char* q = reinterpret_cast<const char*>(&mQuadrics[vertex]);
  __builtin_prefetch(q);
  __builtin_prefetch(q + sizeof(Quadric) - 1);
  if (vertex < static_cast<int>(mVertexClasses.size())) __builtin_prefetch(&mVertexClasses[vertex]);
}

#include "MeshCommon/topology/CoarseTriMeshEC.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {

// The work arrays of the last decimator deleted on this thread, empty but with
// their capacity. The optimisation decimates a surface of about the same size at
// every iteration; fresh arrays of that size cost a page fault per page touched
// first, which took a good part of each run's set-up, so a new decimator takes
// these over and hands them back when it is deleted. They hold a few tens of
// megabytes between runs.
struct ParkedEdgeCollapseWork {
  IndexedHeap<AscendingHeapIterm> queue;
  std::vector<int> incidenceHeads;
  std::vector<int> incidence;
  std::vector<DecimationEdge> edges;
  std::vector<std::pair<int, int>> edgeList;
  std::vector<int> edgeIncidence;
};

ParkedEdgeCollapseWork& ParkedWork() {
  thread_local ParkedEdgeCollapseWork work;
  return work;
}

}  // namespace

CoarseTriMeshEC::CoarseTriMeshEC(TriMesh* mesh) : CoarseTriMesh(mesh), mQueue(100) {
  ParkedEdgeCollapseWork& parked = ParkedWork();
  std::swap(mQueue, parked.queue);
  mQueue.Reset(0);
  TakeParked(mIncidenceHeads, parked.incidenceHeads);
  TakeParked(mIncidence, parked.incidence);
  TakeParked(mEdges, parked.edges);
  TakeParked(mEdgeList, parked.edgeList);
  TakeParked(mEdgeIncidence, parked.edgeIncidence);
}

CoarseTriMeshEC::~CoarseTriMeshEC() {
  ParkedEdgeCollapseWork& parked = ParkedWork();
  mQueue.Reset(0);
  std::swap(mQueue, parked.queue);
  // The larger of two sets is kept (another decimator may have parked its own).
  ParkLarger(mIncidenceHeads, parked.incidenceHeads);
  ParkLarger(mIncidence, parked.incidence);
  ParkLarger(mEdges, parked.edges);
  ParkLarger(mEdgeList, parked.edgeList);
  ParkLarger(mEdgeIncidence, parked.edgeIncidence);
}

void CoarseTriMeshEC::ReleaseWork() {
  // The arrays keep their capacity: they are parked for the next decimator when
  // this one is deleted. The records and lists stay readable until then.
  mEdgeList.clear();
  mEdgeIncidence.clear();
  mEdgeListCurrent = false;
}

void CoarseTriMeshEC::Run() {
  if (!mMesh) return;
  TriMesh& mesh = *mMesh;
  // One free slot per link block lets a boundary collapse add its missing link.
  mesh.mLinkSpare = 1;
  const double half = mFeatureAngle * 0.5;
  mesh.mFeatureCosine = (half > 0.0 && half < 45.0) ? std::cos(half * kLibraryPi / 180.0) : kCos45;
  mesh.mEdgeLengthThreshold = mMinEdgeLength;
  mesh.UpdateFacetNormals();
  mRebuild = 1;
  mRejectCost = mMinEdgeLength * mMinEdgeLength * 1000.0;
  // The edge list first: its fresh links let the quadrics be summed per vertex.
  mesh.BuildEdgeList(mEdgeList, mEdgeIncidence);
  mFreshLinks = true;
  InitQuadrics();
  mFreshLinks = false;
  AddConstraintPlanes(mEdgeList);
  mEdgeListCurrent = true;
  // Collapses only raise the deleted cell count, so the passes follow the live
  // count of triangles.
  const int cells = mesh.GetLiveCellCount();
  CollapseToTarget(cells > 3 * mTargetTriangleCount ? cells / 2 : mTargetTriangleCount);
  // The per-vertex data of the derived decimators follow the final compaction.
  std::vector<int> map;
  mesh.CompactMapped(false, map);
  if (!map.empty()) RenumberVertices(map);
  mesh.ImproveQuality(false, false);
  ReleaseWork();
}

void CoarseTriMeshEC::RebuildEdges() {
  // The list built by Run is reused while the mesh has not changed since.
  if (!mEdgeListCurrent) mMesh->BuildEdgeList(mEdgeList, mEdgeIncidence);
  mEdgeListCurrent = false;
  if (!BuildEdgeRecordsFromIncidence()) BuildEdgeRecords(mEdgeList);
}

bool CoarseTriMeshEC::BuildEdgeRecordsFromIncidence() {
  // The edge list's incidence holds every vertex's edge ids in increasing order,
  // which is the order BuildEdgeRecords writes them in; it serves as long as no
  // block of it ran full. One serial sweep: the work per element is a copy, and
  // a parallel region here (woken between two serial steps, at every pass) cost
  // more than it saved, most of all on a loaded machine.
  const TriMesh& mesh = *mMesh;
  const int vertices = mesh.mPointCount;
  const std::vector<int>& offsets = mesh.mLinkOffsets;
  if (static_cast<int>(offsets.size()) != vertices + 1 ||
      mEdgeIncidence.size() < static_cast<std::size_t>(offsets[vertices])) {
    return false;
  }
  // Each block keeps at most its own slots and gains one end mark.
  mIncidenceHeads.resize(static_cast<std::size_t>(vertices) + 1);
  mIncidence.resize(static_cast<std::size_t>(offsets[vertices]) + static_cast<std::size_t>(vertices));
  const int* source = mEdgeIncidence.data();
  int* target = mIncidence.data();
  int head = 0;
  mIncidenceHeads[0] = 0;
  for (int v = 0; v < vertices; ++v) {
    int n = 0;
    for (int s = offsets[v]; s < offsets[v + 1] && source[s] != kListEnd; ++s) target[head + n++] = source[s];
    target[head + n] = kListEnd;
    head += n + 1;
    mIncidenceHeads[v + 1] = head;
  }
  const long total = static_cast<long>(head) - vertices;
  if (total != 2 * static_cast<long>(mEdgeList.size())) return false;
  mIncidence.resize(static_cast<std::size_t>(head));
  const int count = static_cast<int>(mEdgeList.size());
  mEdges.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    DecimationEdge record;
    record.v0 = std::min(mEdgeList[i].first, mEdgeList[i].second);
    record.v1 = std::max(mEdgeList[i].first, mEdgeList[i].second);
    mEdges[i] = record;
  }
  mQueue.Reset(count);
  return true;
}

void CoarseTriMeshEC::BuildEdgeRecords(const std::vector<std::pair<int, int>>& edges) {
  const int vertices = mMesh->mPointCount;
  mIncidenceHeads.assign(static_cast<std::size_t>(vertices) + 1, 0);
  for (const std::pair<int, int>& e : edges) {
    ++mIncidenceHeads[e.first + 1];
    ++mIncidenceHeads[e.second + 1];
  }
  // Every block has room for its edges and the end mark.
  for (int v = 0; v < vertices; ++v) mIncidenceHeads[v + 1] += mIncidenceHeads[v] + 1;
  mIncidence.assign(static_cast<std::size_t>(mIncidenceHeads[vertices]), 0);
  mEdges.clear();
  mEdges.reserve(edges.size());
  std::vector<int> cursor(mIncidenceHeads.begin(), mIncidenceHeads.end() - 1);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    DecimationEdge record;
    record.v0 = std::min(edges[i].first, edges[i].second);
    record.v1 = std::max(edges[i].first, edges[i].second);
    mEdges.push_back(record);
    mIncidence[cursor[edges[i].first]++] = static_cast<int>(i);
    mIncidence[cursor[edges[i].second]++] = static_cast<int>(i);
  }
  for (int v = 0; v < vertices; ++v) mIncidence[cursor[v]] = kListEnd;
  mQueue.Reset(static_cast<int>(edges.size()));
}

template <class Keep>
int CoarseTriMeshEC::FilterIncidence(int v, Keep keep) {
  const int vertices = static_cast<int>(mIncidenceHeads.size()) - 1;
  int read = mIncidenceHeads[v], readEnd = mIncidenceHeads[v + 1];
  int write = read;
  int jumps = 0;
  while (read < readEnd) {
    const int id = mIncidence[read];
    if (id >= kListEnd - 1) break;
    if (id < 0) {
      mIncidence[write] = id;
      const int u = -id;
      if (u >= vertices || ++jumps > vertices) break;
      read = write = mIncidenceHeads[u];
      readEnd = mIncidenceHeads[u + 1];
      continue;
    }
    if (keep(id)) mIncidence[write++] = id;
    ++read;
  }
  return write;
}

void CoarseTriMeshEC::RemoveEdge(int edge) {
  DecimationEdge& collapsed = mEdges[edge];
  collapsed.error = -1.0;
  const int v0 = collapsed.v0, v1 = collapsed.v1;
  // The records of both lists are read below and again by the re-evaluation that
  // follows: their reads are announced together.
  ForEachIncidentEdge(v0, [&](int f) { __builtin_prefetch(&mEdges[f]); });
  ForEachIncidentEdge(v1, [&](int f) { __builtin_prefetch(&mEdges[f]); });
  // Removed records are dropped on the way, so that no later comparison sees them.
  // v0's remaining edges, by their two ends, for the duplicate test below.
  std::vector<std::pair<int, int>>& kept = mKeptEnds;
  kept.clear();
  const int end0 = FilterIncidence(v0, [&](int f) {
    if (f == edge || mEdges[f].IsRemoved()) return false;
    kept.emplace_back(mEdges[f].v0, mEdges[f].v1);
    return true;
  });
  mIncidence[end0] = kListEnd;
  const int end1 = FilterIncidence(v1, [&](int f) {
    if (f == edge || mEdges[f].IsRemoved()) return false;
    DecimationEdge& r = mEdges[f];
    if (r.v0 == v1) r.v0 = v0;
    if (r.v1 == v1) r.v1 = v0;
    if (r.v0 > r.v1) std::swap(r.v0, r.v1);
    bool duplicate = r.v0 == r.v1;
    for (std::size_t k = 0; k < kept.size() && !duplicate; ++k) {
      duplicate = kept[k].first == r.v0 && kept[k].second == r.v1;
    }
    if (duplicate) {
      r.error = -1.0;
      mQueue.Remove(f);
      return false;
    }
    return true;
  });
  // v0's walk goes on into v1's list.
  mIncidence[end1] = kListEnd;
  mIncidence[end0] = -v1;
}

void CoarseTriMeshEC::PrefetchCollapse(const DecimationEdge& edge) const {
  // A collapse walks a chain of dependent reads scattered over memory (points,
  // link blocks, incidence lists, edge records); the first level of that chain,
  // which the two vertex numbers alone locate, is announced together here so
  // that those reads overlap instead of waiting on one another.
  const TriMesh& mesh = *mMesh;
  const int vertices = static_cast<int>(mIncidenceHeads.size()) - 1;
  const bool linked = mesh.mLinkOffsets.size() > static_cast<std::size_t>(mesh.mPointCount);
  for (const int v : {edge.v0, edge.v1}) {
    if (v < 0 || v >= mesh.mPointCount) continue;
    __builtin_prefetch(mesh.Point(v));
    if (linked) __builtin_prefetch(&mesh.mLinkOffsets[v]);
    if (v < vertices) __builtin_prefetch(&mIncidenceHeads[v]);
    PrefetchVertex(v);
  }
}

bool CoarseTriMeshEC::CollapseRecord(const DecimationEdge& edge) {
  TriMesh& mesh = *mMesh;
  const MPoint p = *mesh.Point(edge.v0) * (1.0 - edge.t) + *mesh.Point(edge.v1) * edge.t;
  if (mesh.CollapseEdge(edge.v0, edge.v1, &p, false)) return true;
  if (!IsBoundaryEdge(edge)) return false;
  // Across a boundary edge only one of the two neighbour lists holds the other
  // point; the link is added and the collapse tried once more.
  if (!mesh.HasEdge(edge.v0, edge.v1)) mesh.AddNeighbour(edge.v0, edge.v1);
  return mesh.CollapseEdge(edge.v0, edge.v1, &p, false);
}

void CoarseTriMeshEC::CollapseToTarget(int passTarget) {
  TriMesh& mesh = *mMesh;
  const double m2 = mMinEdgeLength * mMinEdgeLength;
  for (;;) {
    if (mRebuild == 1) {
      RebuildEdges();
      ComputeEdgeCosts();
    }
    int collapses = 0;
    double key;
    int id;
    while (mesh.GetLiveCellCount() > passTarget && mQueue.Pop(&key, &id)) {
      const DecimationEdge& record = mEdges[id];
      if (record.IsRemoved()) continue;
      if (key > 10.0 * m2) {
        if (collapses == 0) return;
        break;
      }
      if (record.error >= m2) continue;
      const DecimationEdge edge = record;
      PrefetchCollapse(edge);
      if (!CollapseRecord(edge)) continue;
      RemoveEdge(id);
      MergeVertexQuadrics(edge);
      ++collapses;
    }
    // A pass without a collapse would only repeat itself.
    if (collapses == 0) return;
    if (collapses < mesh.GetLiveCellCount() / 5000) return;
    if (mRebuild == 1) {
      std::vector<int> map;
      mesh.CompactCells(map);
      if (!map.empty()) RenumberVertices(map);
    }
    const int cells = mesh.GetLiveCellCount();
    if (cells > 3 * mTargetTriangleCount) {
      passTarget = cells / 2;
    } else {
      if (cells <= 1.1 * mTargetTriangleCount) return;
      passTarget = mTargetTriangleCount;
    }
  }
}

#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "MeshCommon/topology/CoarseTriMesh.h"
#include "MeshCommon/core/HeapIterm.h"
#include "MeshCommon/core/IndexedHeap.h"

// Edge record of the decimator. The collapsed vertex goes to
// (1 - t) P(v0) + t P(v1); an error below -0.5 marks a removed edge.
struct DecimationEdge {
  int v0 = 0;
  int v1 = 0;
  double t = 0.5;
  double error = 0.0;
  double cost = 0.0;

  bool IsRemoved() const { return error < -0.5; }
  // Distance between the two vertices in the mesh's points.
  double Length(const TriMesh& mesh) const;
};

#include "MeshCommon/topology/TriMesh.h"

inline double DecimationEdge::Length(const TriMesh& mesh) const {
  return std::sqrt((*mesh.Point(v0) - *mesh.Point(v1)).LengthSquared());
}

// The generic edge-collapse machinery: edge records with per-vertex incidence
// lists, the priority queue of collapse costs and the pass loop. The error
// measure and the cost come from the derived class.
//
// Incidence lists: vertex v owns the slots from head v to head v + 1 - 1, holding
// edge ids; 2147483647 ends a list and -u continues it in the block of vertex u
// (written when u's edges move to v by a collapse).
class CoarseTriMeshEC : public CoarseTriMesh {
 public:
  static constexpr int kListEnd = 2147483647;

  // The work arrays are taken over from the last decimator deleted on this
  // thread (empty, with their capacity) and handed back by the destructor.
  explicit CoarseTriMeshEC(TriMesh* mesh);
  ~CoarseTriMeshEC() override;

  void Run() override;
  void ReleaseWork() override;

  virtual void InitQuadrics() = 0;
  virtual void ComputeEdgeCosts() = 0;
  virtual void MergeVertexQuadrics(const DecimationEdge& edge) = 0;
  virtual void UpdateEdge(int edge) = 0;
  // Marks the collapsed edge removed and hands its v1's edges to v0, dropping
  // those that duplicate one of v0's.
  virtual void RemoveEdge(int edge);
  virtual void RenumberVertices(const std::vector<int>&) {}
  virtual void AddConstraintPlanes(const std::vector<std::pair<int, int>>& edges) = 0;
  virtual bool IsBoundaryEdge(const DecimationEdge&) const { return false; }
  // Announces the reads of the derived class's per-vertex data ahead of a
  // collapse that merges this vertex.
  virtual void PrefetchVertex(int) const {}

  // Edge records from the mesh's present edges.
  void RebuildEdges();
  void BuildEdgeRecords(const std::vector<std::pair<int, int>>& edges);
  // Collapses edges in cost order, pass by pass, towards the pass target.
  void CollapseToTarget(int passTarget);

  const std::vector<DecimationEdge>& GetEdgeRecords() const { return mEdges; }
  const IndexedHeap<AscendingHeapIterm>& GetQueue() const { return mQueue; }
  double GetRejectCost() const { return mRejectCost; }
  // Calls fn(edge id) for every entry of v's incidence list.
  template <class Fn>
  void ForEachIncidentEdge(int v, Fn fn) const;

 protected:
  // Work arrays kept between decimators on one thread: a new decimator takes the
  // parked array over, emptied but with its capacity; a deleted one parks its own,
  // emptied, when it holds more than the one parked.
  template <class T>
  static void TakeParked(T& held, T& parked) {
    held.swap(parked);
    held.clear();
  }
  template <class T>
  static void ParkLarger(T& held, T& parked) {
    held.clear();
    if (held.capacity() > parked.capacity()) held.swap(parked);
  }

  IndexedHeap<AscendingHeapIterm> mQueue;
  std::vector<int> mIncidenceHeads;
  std::vector<int> mIncidence;
  std::vector<DecimationEdge> mEdges;
  double mRejectCost = 0.0;
  int mRebuild = 0;
  // Set while the mesh's links are freshly built and unedited.
  bool mFreshLinks = false;

 private:
  // The mesh's edge list and its incidence output (kept between passes); the list
  // stays current from Run's first build until the first pass takes it.
  std::vector<std::pair<int, int>> mEdgeList;
  std::vector<int> mEdgeIncidence;
  bool mEdgeListCurrent = false;
  std::vector<std::pair<int, int>> mKeptEnds;
  // BuildEdgeRecords from the edge list's own incidence, in parallel; false when
  // that incidence cannot serve.
  bool BuildEdgeRecordsFromIncidence();
  // Compacts v's list in place keeping the ids for which keep(id) holds; returns
  // the slot after the last kept id (in the list's last block).
  template <class Keep>
  int FilterIncidence(int v, Keep keep);
  bool CollapseRecord(const DecimationEdge& edge);
  // Announces the first reads of a collapse of the edge.
  void PrefetchCollapse(const DecimationEdge& edge) const;
};

template <class Fn>
void CoarseTriMeshEC::ForEachIncidentEdge(int v, Fn fn) const {
  const int vertices = static_cast<int>(mIncidenceHeads.size()) - 1;
  if (v < 0 || v >= vertices) return;
  int slot = mIncidenceHeads[v], end = mIncidenceHeads[v + 1];
  int jumps = 0;
  while (slot < end) {
    const int id = mIncidence[slot];
    if (id >= kListEnd - 1) return;
    if (id < 0) {
      const int u = -id;
      if (u >= vertices || ++jumps > vertices) return;
      slot = mIncidenceHeads[u];
      end = mIncidenceHeads[u + 1];
      continue;
    }
    fn(id);
    ++slot;
  }
}

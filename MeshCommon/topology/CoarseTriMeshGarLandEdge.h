#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "MeshCommon/topology/CoarseTriMeshEC.h"
#include "MeshCommon/core/Quadric.h"

// Quadric-error edge-collapse decimator. Every vertex carries the quadric of the
// planes of its triangles (area-weighted); open boundaries and sharp ridges add
// constraint planes through their edges. An edge collapses onto the end with the
// smaller cost: its quadric error plus a length term that keeps the produced edges
// below the maximum edge length and prefers edges shorter than twice the minimum.
//
// Vertex classes (the decimator's own): 0 no edge seen, 4 on an edge without
// exactly one triangle, 5 on a boundary edge.
class CoarseTriMeshGarLandEdge : public CoarseTriMeshEC {
 public:
  // The per-vertex arrays are taken over from the last decimator deleted on this
  // thread (empty, with their capacity) and handed back by the destructor.
  explicit CoarseTriMeshGarLandEdge(TriMesh* mesh);
  ~CoarseTriMeshGarLandEdge() override;

  void ReleaseWork() override;
  void InitQuadrics() override;
  void ComputeEdgeCosts() override;
  void MergeVertexQuadrics(const DecimationEdge& edge) override;
  void UpdateEdge(int edge) override;
  void RemoveEdge(int edge) override;
  void RenumberVertices(const std::vector<int>& map) override;
  void AddConstraintPlanes(const std::vector<std::pair<int, int>>& edges) override;
  // Both ends on a boundary edge.
  bool IsBoundaryEdge(const DecimationEdge& edge) const override;
  void PrefetchVertex(int vertex) const override;
  // Length term of a collapse whose longest produced edge is `length`.
  virtual double CollapseCost(const DecimationEdge& edge, double length) const;

  // Fills t, error and cost of the record.
  void EvaluateEdge(int edge);

  const std::vector<Quadric>& GetQuadrics() const { return mQuadrics; }
  const std::vector<std::uint8_t>& GetVertexClasses() const { return mVertexClasses; }

 protected:
  std::vector<Quadric> mQuadrics;
  std::vector<std::uint8_t> mVertexClasses;
  // Triangle areas while the quadrics are summed.
  std::vector<double> mAreas;

 private:
  // Largest distances from a and b to the vertex's neighbours; from the gathered
  // positions while a collapse re-evaluates the edges around its kept vertex.
  void MaxNeighbourDistances(int vertex, const MPoint& a, const MPoint& b, double* toA, double* toB) const;
  int mGatheredVertex = -1;
  std::vector<MPoint> mGatheredNeighbours;
  // The kept vertex's edge ids while a collapse re-evaluates them.
  std::vector<int> mIncidentIds;
};

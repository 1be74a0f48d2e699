#pragma once

#include <vector>

#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"

// Quadric edge-collapse decimator with a size field: every mesh vertex carries a
// value, the longest edge allowed at it, and a collapse is judged against the
// smaller value of the edge's two ends where the plain decimator uses its one
// maximum edge length. The values come from the caller (SetVertexValues,
// LowerVertexValues) or from the mesh's curvature (ComputeSizeField); a collapse
// leaves the smaller value of its two ends on the kept vertex, and the values
// follow the mesh's renumbering, so GetVertexValues reads one value per
// remaining vertex after a run.
class CoarseTriMeshVD : public CoarseTriMeshGarLandEdge {
 public:
  explicit CoarseTriMeshVD(TriMesh* mesh);
  ~CoarseTriMeshVD() override;

  // One value per mesh point, copied from the array.
  void SetVertexValues(const double* values) override;
  // One value per mesh point into the array.
  void GetVertexValues(double* values) override;
  // Curvature sizes, then a grading that keeps the values of neighbouring
  // vertices within the ratio (at least 1.5) of each other.
  void ComputeSizeField(double ratio) override;
  // Lowers every value whose given value lies above the minimum edge length and
  // below the present one.
  void LowerVertexValues(const double* values) override;
  // As the base, and every value becomes the maximum edge length.
  void SetParameters(int targetTriangles, double maxEdgeLength, double minEdgeLength, double featureAngle) override;
  void ReleaseWork() override;
  void RemoveEdge(int edge) override;
  void RenumberVertices(const std::vector<int>& map) override;
  // The base rule with the maximum edge length replaced by the smaller value of
  // the edge's two ends.
  double CollapseCost(const DecimationEdge& edge, double length) const override;

  const std::vector<double>& GetValues() const { return mValues; }

 private:
  // Size proposals of the curved edges (0 for none) and the edges' lengths.
  void ComputeCurvatureSizes(std::vector<double>& sizes, std::vector<double>& lengths) const;
  // New keys for the queued edges of v after its value dropped.
  void RequeueVertexEdges(int v, IndexedHeap<AscendingHeapIterm>& queue) const;
  double ValueOf(int v) const {
    return v >= 0 && v < static_cast<int>(mValues.size()) ? mValues[v] : mMaxEdgeLength;
  }

  std::vector<double> mValues;
};

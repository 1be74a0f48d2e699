#include <stdexcept>

#include "MeshCommon/core/TriMesh.h"

int TriMesh::SegmentMeshPatches(double, std::vector<std::pair<int, int>>&, std::vector<int>&) {
  throw std::logic_error("TriMesh::SegmentMeshPatches is not built yet");
}

void TriMesh::FilterFeatureEdges(std::vector<std::pair<int, int>>&, double, int) {
  throw std::logic_error("TriMesh::FilterFeatureEdges is not built yet");
}

void TriMesh::SplitCellAtCentroid(int, int[3], int) {
  throw std::logic_error("TriMesh::SplitCellAtCentroid is not built yet");
}

bool TriMesh::MoveVertexIfValid(int, const MPoint*, double) {
  throw std::logic_error("TriMesh::MoveVertexIfValid is not built yet");
}

void TriMesh::CollectNeighbourTriangles(int, std::vector<int>&) {
  throw std::logic_error("TriMesh::CollectNeighbourTriangles is not built yet");
}

int* TriMesh::GetPatchCells(int) { throw std::logic_error("TriMesh::GetPatchCells is not built yet"); }

int TriMesh::GetPatchCellCount(int) const { throw std::logic_error("TriMesh::GetPatchCellCount is not built yet"); }

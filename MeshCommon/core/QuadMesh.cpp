#include "MeshCommon/core/QuadMesh.h"

#include <stdexcept>

#include "MeshCommon/core/PointLocator.h"

QuadMesh::QuadMesh() { mNodesPerCell = 4; }

QuadMesh::~QuadMesh() { QuadMesh::Clear(); }

void QuadMesh::Clear() {
  MMesh::Clear();
  mCellNormals.clear();
  mCellValues.clear();
}

void QuadMesh::ComputeAreaVolume() { SumCellAreaVolume(); }

void QuadMesh::BuildLinks(int spare) { FillLinkBlocks(spare, spare > 0 ? spare + 5 : 3, true, false); }

void QuadMesh::DeleteCell(int cell) {
  int* v = GetCell(cell);
  for (int k = 0; k < 4; ++k) RemoveLinkEntry(mCellLinks, v[k], cell);
  v[0] = v[1] = v[2] = v[3];
  InvalidateGeometry();
}

void QuadMesh::ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) {
  SumSurfaceComponentVolumes(pointComponents, sums);
}

void QuadMesh::CompactCells(std::vector<int>& pointMap) { CompactFourCornerMesh(pointMap, &mCellNormals); }

void QuadMesh::RemoveValence2Vertices(const std::uint8_t*) {
  throw std::logic_error("QuadMesh::RemoveValence2Vertices is not built yet");
}

void QuadMesh::RemoveValence3Vertices(const std::uint8_t*) {
  throw std::logic_error("QuadMesh::RemoveValence3Vertices is not built yet");
}

void QuadMesh::SmoothVertex(int) { throw std::logic_error("QuadMesh::SmoothVertex is not built yet"); }

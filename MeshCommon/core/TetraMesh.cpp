/*
 * Sets up four-corner cells and hands area, link and compaction work to the base class; deletion
 * only overwrites the cell's corners.
 */
#include "MeshCommon/core/TetraMesh.h"

#include <algorithm>

#include "MeshCommon/core/PointLocator.h"

TetraMesh::TetraMesh() { mNodesPerCell = 4; }

TetraMesh::~TetraMesh() { MMesh::Clear(); }

void TetraMesh::ComputeAreaVolume() { SumCellAreaVolume(); }

void TetraMesh::BuildLinks(int spare) { FillLinkBlocks(spare, spare > 0 ? spare + 5 : 3, false, false); }

void TetraMesh::DeleteCell(int cell) {
  int* v = GetCell(cell);
  // Unlike the quad mesh, no link entries are removed here.
  v[0] = v[1] = v[2] = v[3];
  InvalidateGeometry();
}

void TetraMesh::CompactCells(std::vector<int>& pointMap) { CompactFourCornerMesh(pointMap, nullptr); }

#pragma once

#include <cstdint>
#include <vector>

#include "MeshCommon/core/MMesh.h"

// Tetrahedral mesh of the Delaunay context: cells are 4 point indices; a deleted
// tetrahedron has all four indices equal to its fourth.
class TetraMesh : public MMesh {
 public:
  TetraMesh();
  ~TetraMesh() override;

  // Area and volume of the cells taken as the triangles (v0, v1, v2), (v0, v2, v3).
  void ComputeAreaVolume() override;
  int* GetCell(int cell) override { return mCells.data() + 4 * static_cast<long>(cell); }
  const int* GetCell(int cell) const { return mCells.data() + 4 * static_cast<long>(cell); }
  // Cell links only: every cell at each of its four corners.
  void BuildLinks(int spare) override;
  void CompactCells(std::vector<int>& pointMap) override;
  void DeleteCell(int cell) override;
  int GetLiveCellCount() const override { return mCellCount; }
};

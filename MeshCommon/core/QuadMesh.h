#pragma once

#include <cstdint>
#include <vector>

#include "MeshCommon/core/MMesh.h"

// Quadrilateral mesh of the quad remesher: cells are 4 point indices in cyclic
// order; a deleted quadrilateral has all four indices equal to its fourth.
class QuadMesh : public MMesh {
 public:
  QuadMesh();
  ~QuadMesh() override;

  // Area and volume of the cells taken as the triangles (v0, v1, v2), (v0, v2, v3).
  void ComputeAreaVolume() override;
  void Clear() override;
  int* GetCell(int cell) override { return mCells.data() + 4 * static_cast<long>(cell); }
  const int* GetCell(int cell) const { return mCells.data() + 4 * static_cast<long>(cell); }
  void BuildLinks(int spare) override;
  void CompactCells(std::vector<int>& pointMap) override;
  // Marks the cell deleted and removes it from its corners' cell lists.
  void DeleteCell(int cell) override;
  void ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) override;
  int GetLiveCellCount() const override { return mCellCount; }

  // Clean-up of the quad remesher; both touch only points whose class is at most 2
  // and leave removed points in the point array, unreferenced.
  // Merges every point that lies in exactly two quads into one of them.
  void RemoveValence2Vertices(const std::uint8_t* classes);
  // Collapses a point in exactly three quads with the opposite corner of one of
  // them that also lies in exactly three.
  void RemoveValence3Vertices(const std::uint8_t* classes);
  // Moves the point to the mean of itself and its neighbour points.
  void SmoothVertex(int point);

  std::vector<MPoint> mCellNormals;
  // Per-cell values and a tolerance kept for the quad remesher.
  std::vector<double> mCellValues;
  double mQuadTolerance = 0.001;

 protected:
  std::vector<MPoint>* CellNormalArray() override { return &mCellNormals; }

 private:
  // The live quads in the point's cell list (the first `capacity` of them go to
  // cells); their count.
  int LiveCellsAround(int point, int* cells, int capacity) const;
};

#pragma once

#include <cstdint>
#include <vector>

#include "MeshCommon/MMesh.h"

// Triangle mesh: the library's working surface. Cells are 3 point indices; a
// deleted triangle has its first index equal to its second.
class TriMesh : public MMesh {
 public:
  TriMesh();
  // Builds from arrays (see BuildFromArrays).
  TriMesh(int triangleCount, const int* triangles, int pointCount, const double* points, const int* ids = nullptr);
  ~TriMesh() override;

  void ComputeAreaVolume() override;
  void Clear() override;
  int* GetCell(int cell) override { return mCells.data() + 3 * static_cast<long>(cell); }
  const int* GetCell(int cell) const { return mCells.data() + 3 * static_cast<long>(cell); }
  void BuildLinks(int spare) override;
  void CompactCells(std::vector<int>& pointMap) override;
  void ReserveCells(int count) override;
  bool CollapseEdge(int a, int b, const MPoint* target, bool strict) override;
  void DeleteCell(int cell) override;
  void MarkCellPoints(int cell, std::uint8_t* marks) const override;
  void ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) override;
  int GetLiveCellCount() const override { return mCellCount - mDeletedCellCount; }

  // Builds the mesh from triangles over a point array: the corners of each triangle
  // are merged through a new locator, third corner first. Triangles that lose a
  // corner by merging or that name a point outside the input are dropped; the cell
  // ids (ids[i], or the input position i) stay aligned with the kept cells.
  bool BuildFromArrays(int triangleCount, const int* triangles, int pointCount, const double* points,
                       const int* ids);
  // Replaces the connectivity by the given triangles over the locator's points.
  // With ids they become the cell ids; without, the ids are resized to the count.
  void SetCells(int triangleCount, const int* triangles, const int* ids);

  std::vector<MPoint> mCellNormals;
  std::vector<double> mCellDoubleAreas;
  std::vector<int> mWorkQueue;
  std::vector<bool> mCellMarks;
  std::vector<std::uint8_t> mPointClasses;
  int mPatchCount = 0;
  std::vector<int> mPatchTables[4];
  std::vector<int> mCellComponents;
  int mDeletedCellCount = 0;
  double mFeatureCosine = 0.8660254037844386;
  double mEdgeLengthThreshold = 0.001;
  double mAspectLimit = 20.0;

 protected:
  std::vector<MPoint>* CellNormalArray() override { return &mCellNormals; }
};

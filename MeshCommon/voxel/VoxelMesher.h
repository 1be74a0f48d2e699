#pragma once

#include <vector>

#include "MeshCommon/voxel/VoxelListStore.h"
#include "MeshCommon/voxel/VoxelizerBase.h"

// The rasterising voxeliser: samples every triangle at a fixed density (1.75
// samples per voxel length) and marks the voxels the samples fall in, then fills
// or resolves the solid. The variants that record planes or triangles per surface
// voxel override the plane and mark hooks and use the plane array and the list
// store kept here.
class VoxelMesher : public VoxelizerBase {
 public:
  VoxelMesher();
  VoxelMesher(int triangleCount, const int* triangles, int pointCount, const double* points);
  ~VoxelMesher() override;

  [[nodiscard]] bool Voxelize(int refinement, int counts[3], double origin[3], double* h, std::uint8_t** bytes) override;
  // The solid with the outside as marker region: surface voxels next to the
  // outside become 0xC4, the others are resolved to the inside (1).
  [[nodiscard]] bool VoxelizeSolid() override;
  void ReleaseWork() override;
  void ClearGrid() override;
  [[nodiscard]] bool RasterizeSurface(double radius) override;
  double SetGrid(const int counts[3], const double origin[3], double h) override;
  void RasterizeTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2) override;

  virtual void BuildVoxelPlanes() {}
  virtual void AddTrianglePlane(const MPoint*, const MPoint*, const MPoint*) {}
  // Marks the voxel holding the point as surface; its index, or -1 outside.
  virtual int MarkVoxel(const MPoint* p);

  double GetSamplingDensity() const { return mDensity; }
  int GetCurrentTriangle() const { return mCurrentTriangle; }

 protected:
  // Sets edge i from its full vector: length, step count, step length, step vector.
  void SetEdge(int i, const MPoint& edge);
  // Marks the samples strictly between the ends of edge i.
  void WalkEdge(int i);
  // Sweeps a front across the triangle from the vertex a.
  void FillTriangleInterior(int a, int total);
  // Resolution sweeps over the 0xC0 voxels, at most maxSweeps.
  void ResolveSurface(int maxSweeps);

  // Rasteriser state for up to four polygon edges.
  int mStepCount[4] = {0, 0, 0, 0};
  double mLength[4] = {0, 0, 0, 0};
  double mStepLength[4] = {0, 0, 0, 0};
  MPoint mVertex[4];
  MPoint mStep[4];
  double mDensity = 1.75;
  int mCurrentTriangle = -1;
  // Plane records (4 doubles each) and per-voxel lists of the variants.
  std::vector<double> mPlanes;
  VoxelListStore mLists;
};

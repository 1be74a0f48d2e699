#pragma once

#include "MeshCommon/voxel/VoxelMesher.h"

// Rasterising voxeliser that records the distinct triangle planes through each
// surface voxel (payload of the per-voxel lists: plane index). Consecutive
// triangles on one plane share a plane record; slivers record no plane.
class VoxelMesherPl : public VoxelMesher {
 public:
  VoxelMesherPl();
  VoxelMesherPl(int triangleCount, const int* triangles, int pointCount, const double* points);
  ~VoxelMesherPl() override;

  void SetupGrid(int refinement) override;
  double SetGrid(const int counts[3], const double origin[3], double h) override;
  int GetMaxPlanesPerVoxel() const override { return mMaxListLength; }
  void AddTrianglePlane(const MPoint* p0, const MPoint* p1, const MPoint* p2) override;
  int MarkVoxel(const MPoint* p) override;
  VoxelPlaneView GetPlaneView() const override;

  const double* Plane(int index) const { return mPlanes.data() + 4 * static_cast<long>(index); }
  const VoxelListStore& PlaneLists() const { return mLists; }

  int mCurrentPlane = 0;
  bool mPlaneFlag = false;
  int mMaxListLength = 3;

 private:
  void AllocateStores(long nodes);
};

#pragma once

#include "MeshCommon/voxel/VoxelMesher.h"

// Rasterising voxeliser that records the triangles through each surface voxel
// (payload of the per-voxel lists: triangle index), for exact distances to them.
// Before a thickness measurement it derives per-voxel plane lists from them.
class VoxelMesherTriEId : public VoxelMesher {
 public:
  VoxelMesherTriEId();
  VoxelMesherTriEId(int triangleCount, const int* triangles, int pointCount, const double* points);
  ~VoxelMesherTriEId() override;

  void SetupGrid(int refinement) override;
  double SetGrid(const int counts[3], const double origin[3], double h) override;
  void ClearGrid() override;
  // Surface, outside fill from the first z-slab (outside 0x88, inside 1), then up
  // to 10 resolution sweeps.
  [[nodiscard]] bool VoxelizeSolid() override;
  void BuildVoxelPlanes() override;
  int MarkVoxel(const MPoint* p) override;
  VoxelPlaneView GetPlaneView() const override;

  // Empty triangle lists for the current grid.
  void AllocateLists();
  // Marks the voxel as surface and lists the triangle there once.
  void AddTriangle(int voxel, int triangle);
  // Plane record of the triangle (unit normal, negated for an outward polyhedron,
  // and offset in grid coordinates); returns -1 for that orientation, else the
  // normal's length.
  double ComputeTrianglePlane(int triangle, double plane[4]) const;

  const VoxelListStore& TriangleLists() const { return mLists; }
  const VoxelListStore& PlaneLists() const { return mPlaneLists; }
  const double* Plane(int index) const { return mPlanes.data() + 4 * static_cast<long>(index); }

 protected:
  VoxelListStore mPlaneLists;
};

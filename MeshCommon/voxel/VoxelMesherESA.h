#pragma once

#include "MeshCommon/voxel/VoxelMesherTriEId.h"

// Turns the voxelisation of a polyhedron into one density byte per voxel (0 empty,
// 128 to 255 solid with the filled fraction of a surface voxel) and classifies
// surface voxels by the face through which their triangles of a key meet empty
// space.
class VoxelMesherESA : public VoxelMesherTriEId {
 public:
  VoxelMesherESA(int triangleCount, const int* triangles, int pointCount, const double* points);
  ~VoxelMesherESA() override;

  // Automatic grid with limit voxels along the longest side, the solid fill, then
  // the density bytes.
  bool Run(int refinement, int limit);
  // Filled fraction of a surface voxel estimated from its triangles' planes at the
  // voxel's cell corners; 1 for a voxel without triangles.
  double ComputeVoxelFraction(int voxel) const;
  // 64/128/192 when the first triangle of the key meets empty space at the +x/+y/+z
  // face, 32/96/160 at the -x/-y/-z face; 0 when none does or no keys are set.
  int GetFaceClass(int voxel, int key) const;
  // Borrowed: one key per triangle.
  void SetTriangleKeys(const int* keys) { mKeys = keys; }

  const int* mKeys = nullptr;
  int mVoxelCount = 0;
};

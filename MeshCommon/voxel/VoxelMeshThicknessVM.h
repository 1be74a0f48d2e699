#pragma once

#include "MeshCommon/voxel/VoxelMeshThickness.h"
#include "MeshCommon/voxel/VoxelizerBase.h"

// Wall thickness over a mesher's plane lists, borrowed for the measurement: the
// plane array, one list head per voxel and the (plane index, next) node store.
class VoxelMeshThicknessVM : public VoxelMeshThickness {
 public:
  VoxelMeshThicknessVM(const VoxelizerBase& mesher, float* thickness);
  ~VoxelMeshThicknessVM() override;

  // The mesher's plane data; valid until its grid is cleared.
  void SetPlaneData(const VoxelPlaneView& view) { mView = view; }

  int GetVoxelPlanes(int voxel, std::vector<double>& list) override;
  double DistanceAcross(const double* plane, const int cell[3], const int ti[3], bool* flag) override;
  double EdgeDistance(int voxel, const double* plane, bool* flag) override;
  double SideStep(int exitVoxel, int cell[3], int ti[3], const double* plane, int j, int* path, double t[3],
                  const double step[3], bool* flag) override;

 private:
  // The face neighbour of the cell (in the order +x, -x, +y, -y, -z, +z) that is
  // a surface voxel; -1 when none is.
  int SurfaceNeighbour(const int cell[3]) const;

  VoxelPlaneView mView;
};

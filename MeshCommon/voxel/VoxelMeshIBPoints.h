#pragma once

#include <vector>

#include "MeshCommon/voxel/VoxelSurfaceView.h"
#include "grid/MeshGrid.h"

// Inner-boundary points of a voxelised surface: one oriented plane per surface
// voxel (averaged from the voxel's triangle planes), the surface pushed one voxel
// inwards where it touches the outside, and surface voxels that no longer separate
// solid from empty space peeled. Works on the mesher's flag bytes and borrows its
// plane lists, both read through the mesher's surface view.
class VoxelMeshIBPoints {
 public:
  struct Record {
    int voxel;
    double plane[4];
  };

  explicit VoxelMeshIBPoints(const VoxelSurfaceView& mesher);
  virtual ~VoxelMeshIBPoints();

  void Compute();
  // Copies the voxel's planes into the buffer (4 doubles each, at most the plane
  // capacity); returns their count.
  int CopyPlanes(int voxel, double* buffer) const;
  // The record plane of a voxel from its count planes in the buffer, oriented
  // towards the marker region.
  void AveragePlane(int voxel, double plane[4], const double* buffer, int count) const;
  // The face neighbour along the plane's dominant axis that the surface moves to
  // when the voxel centre lies behind the plane; the voxel itself otherwise.
  int StepOutward(int voxel, const double* plane) const;
  // The solid face neighbour against the plane normal (the plane is first turned
  // to face the voxel centre, in place); the voxel itself otherwise.
  int StepInward(int voxel, double* plane) const;
  void AddRecord(int voxel, const double plane[4]);

  const std::vector<Record>& GetRecords() const { return mRecords; }
  int GetRecordCount() const { return mRecordCount; }
  // Index of the voxel's record, -1 without one (or after it was peeled).
  int GetRecordIndex(int voxel) const { return mRecordIndex[voxel]; }
  int GetSurfaceCount() const { return mSurfaceCount; }

 private:
  // Axis of the component with the largest magnitude above 0.5 (first on ties),
  // or -1 when none exceeds 0.5.
  static int DominantAxis(const double* normal);
  // Face neighbour along the axis (+ or - side), or -1 beyond the grid.
  int AxisNeighbour(int voxel, int axis, bool positive) const;

  MeshGrid mGrid;
  int mVoxelCount;
  int mSurfaceCount = 0;
  std::vector<Record> mRecords;
  int mRecordCount = 0;
  std::vector<int> mRecordIndex;
  VoxelPlaneView mPlanes;
  int mPlaneCapacity;
  std::vector<double> mPlaneBuffer;
  std::vector<double> mOtherBuffer;
};

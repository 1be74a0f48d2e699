#pragma once

#include <cstdint>
#include <vector>

#include "grid/MeshGrid.h"

class VoxelizerBase;

// Wall thickness of a voxelised closed surface: every solid voxel gets the
// thickness of the wall it belongs to. Rays leave each surface voxel along the
// inward normals of the planes through it, cross the solid and stop at the
// opposite surface; the passes around them re-measure outliers and smooth the
// values from their neighbours.
//
// Works on a mesher after its solid fill (0xC0 surface, 0x88 interior, 1 outside)
// and the mesher's per-voxel plane lists. The values are written into the caller's
// array, one float per voxel: in voxels while measuring, in world length at the
// end (0 for every voxel that is not solid or was never measured). The
// measurement may change flag bytes: a surface voxel found to be a thin sheet
// becomes 0x60.
class VoxelMeshThickness {
 public:
  // Sentinel of an unmeasured voxel (1e38 as float); values from kUnmeasured on
  // count as unmeasured at the end.
  static constexpr float kSentinel = 1e38f;
  static constexpr double kUnmeasured = 9.999999680285693e36;
  // Longest ray in voxels.
  static constexpr int kMaxSteps = 200;

  VoxelMeshThickness(const VoxelizerBase& mesher, float* thickness);
  VoxelMeshThickness(const VoxelMeshThickness&) = delete;
  VoxelMeshThickness& operator=(const VoxelMeshThickness&) = delete;
  virtual ~VoxelMeshThickness();

  // The plane records (4 doubles: normal into the solid, offset in grid
  // coordinates) of the voxel's list, copied into the list; returns their number.
  virtual int GetVoxelPlanes(int voxel, std::vector<double>& list) = 0;
  // Thickness across from plane P to the planes of the hit cell; flag set when an
  // opposite plane at least half a voxel away was found.
  virtual double DistanceAcross(const double* plane, const int cell[3], const int ti[3], bool* flag) = 0;
  // Distance across a voxel of several planes to an opposite one, or the plane's
  // distance to the voxel's far side.
  virtual double EdgeDistance(int voxel, const double* plane, bool* flag) = 0;
  // A ray that left the solid into voxel exitVoxel: looks for the surface beside
  // it and measures across from there.
  virtual double SideStep(int exitVoxel, int cell[3], int ti[3], const double* plane, int j, int* path,
                          double t[3], const double step[3], bool* flag) = 0;

  // All passes; then largest, smallest and mean (world length) are set.
  void Compute();
  // One surface voxel's thickness from its rays; reliable tells whether a ray
  // reached an opposite plane.
  float MeasureVoxel(int x, int y, int z, bool* reliable, bool useExisting);
  // Re-measures a voxel whose value lies outside [low, high] and settles it from
  // the measurement and its neighbours.
  void Remeasure(int x, int y, int z, int voxel, double high, double low);
  // Mean of the values within [lower, upper] of the 3 x 3 x 3 block.
  float NeighbourAverage(int x, int y, int z, double upper, double lower, int tries);
  // Lowers the interior voxels of the first count path entries to value.
  void AssignAlongRay(double value, int count, const int* path);
  // Whether a single-plane voxel lies on a sheet thinner than its extent.
  bool ThinCheck(int x, int y, int z, const double* plane, double thickness);
  // Voxel index of (x, y, z), or -1 outside the grid.
  int IndexOf(int x, int y, int z) const;

  float GetLargest() const { return mLargest; }
  float GetSmallest() const { return mSmallest; }
  float GetMean() const { return mMean; }
  int GetSurfaceCount() const { return mSurfaceCount; }
  void SetThinCheck(bool on) { mThinCheck = on; }
  void SetNeighbourRefine(bool on) { mNeighbourRefine = on; }

 protected:
  MeshGrid mGrid;
  int mNx = 0;
  int mNy = 0;
  int mCount = 0;
  int mSurfaceCount = 0;
  double mRatio = 0.0;
  float* mThickness = nullptr;
  float mLargest = 0.0f;
  float mSmallest = 0.0f;
  float mMean = 0.0f;
  bool mThinCheck = false;
  bool mNeighbourRefine = false;
  double mVoxelSize = 0.0;
  int mPlaneCapacity = 4;
  // The planes of the voxel being measured and of a voxel hit by a ray.
  std::vector<double> mVoxelPlanes;
  std::vector<double> mHitPlanes;

 private:
  // One ray from the surface voxel (x, y, z) of np planes into the solid along
  // the plane's normal: the thickness it measures (negative across the outside),
  // flag set when it is reliable.
  double CastRay(int x, int y, int z, int np, const double* plane, bool useExisting, bool* flag);
  // A ray that reached the wall end the existing values predict (step j of the
  // path, cell offset ti): the thickness B from them, stretched to the plane's
  // reach, written along the path and, with the neighbour refinement, replaced
  // by the mean of the thinner surface neighbours.
  double SettleAtWallEnd(int x, int y, int z, int np, const double* plane, const int ti[3], int j, int first,
                         int bestAt, int limit, double B, const int* path);
  // Mean of the values in (0, cap) of the surface voxels around (x, y, z), or
  // kSentinel when there is none.
  double SurfaceNeighbourMean(int x, int y, int z, double cap) const;
  // The passes of Compute.
  void MeasureSurfaceRows(std::vector<int>& surface);
  void RemeasureSurface(const std::vector<int>& surface);
  std::vector<int> RefineRows();
  void RemeasureOutliers(const std::vector<int>& outliers);
  void ConvertToWorldLengths();
};

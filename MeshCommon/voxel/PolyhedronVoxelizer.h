#pragma once

#include <memory>

class VoxelizerBase;
class VoxelMeshThicknessVM;

// Facade of the voxelisers: owns one mesher, chosen by mode (2, 3 planes per
// voxel; 4, 5 triangles per voxel; 6 density bytes; anything else plain
// rasterisation), the filled-voxel count of its last run and the wall-thickness
// measurement of its last ComputeThickness.
class PolyhedronVoxelizer {
 public:
  explicit PolyhedronVoxelizer(int mode);
  PolyhedronVoxelizer(const PolyhedronVoxelizer&) = delete;
  PolyhedronVoxelizer& operator=(const PolyhedronVoxelizer&) = delete;
  virtual ~PolyhedronVoxelizer();

  // Replaces the mesher by a new one for the mode.
  void CreateMesher();
  VoxelizerBase* GetMesher() const { return mMesher.get(); }
  int GetMode() const { return mMode; }
  int GetFilledCount() const { return mFilledCount; }
  void SetFilledCount(int count) { mFilledCount = count; }

  // Wall thickness of the mesher's filled solid: one float per voxel of its grid
  // into the caller's array (world length, 0 outside the solid), and the largest,
  // smallest and mean value. False without a mesher.
  [[nodiscard]] bool ComputeThickness(float* thickness, float* largest, float* smallest, float* mean);
  const VoxelMeshThicknessVM* GetThickness() const { return mThickness.get(); }

 private:
  std::unique_ptr<VoxelizerBase> mMesher;
  std::unique_ptr<VoxelMeshThicknessVM> mThickness;
  int mFilledCount = 0;
  int mMode;
};

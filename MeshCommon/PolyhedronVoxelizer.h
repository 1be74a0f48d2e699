#pragma once

class VoxelizerBase;

// Facade of the voxelisers: owns one mesher, chosen by mode (2, 3 planes per
// voxel; 4, 5 triangles per voxel; 6 density bytes; anything else plain
// rasterisation), and the filled-voxel count of its last run.
class PolyhedronVoxelizer {
 public:
  explicit PolyhedronVoxelizer(int mode);
  PolyhedronVoxelizer(const PolyhedronVoxelizer&) = delete;
  PolyhedronVoxelizer& operator=(const PolyhedronVoxelizer&) = delete;
  virtual ~PolyhedronVoxelizer();

  // Replaces the mesher by a new one for the mode.
  void CreateMesher();
  VoxelizerBase* GetMesher() const { return mMesher; }
  int GetMode() const { return mMode; }
  int GetFilledCount() const { return mFilledCount; }
  void SetFilledCount(int count) { mFilledCount = count; }

 private:
  VoxelizerBase* mMesher = nullptr;
  int mFilledCount = 0;
  int mMode;
};

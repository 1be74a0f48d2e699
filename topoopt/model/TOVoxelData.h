#pragma once
// The per-iteration voxel result record handed to the optional result
// callback of an analysis run. All pointers are valid only during the
// callback.
#include <map>

class MeshGrid;

struct TOVoxelData {
  MeshGrid* mGrid = nullptr;           // the model's solution grid
  double* mVonMises = nullptr;         // one value per voxel
  double* mEnergy = nullptr;           // strain-energy density per voxel
  double* mAdvectSpeed = nullptr;      // advection speed per voxel
  double* mStress = nullptr;           // six stress components per voxel
  double* mDeflection = nullptr;       // three displacement components per voxel
  std::map<int, int> mVoxelTypes;      // voxel index -> 100 + load code or 200 + fixture code
  int mIteration = 0;
};

/*
 * Picks a mesher by mode and measures wall thickness on its grid; CreateMesher has to come first,
 * as the constructor only stores the mode, and both calls drop the previous measurement.
 */
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"

#include <utility>

#include "MeshCommon/voxel/VoxelMeshThicknessVM.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/voxel/VoxelMesherPl.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"

PolyhedronVoxelizer::PolyhedronVoxelizer(int mode) : mMode(mode) {}

PolyhedronVoxelizer::~PolyhedronVoxelizer() {
  // The measurement borrows the mesher's grid: it goes first.
  mThickness.reset();
  mMesher.reset();
}

void PolyhedronVoxelizer::CreateMesher() {
  mThickness.reset();
  mMesher.reset();
  switch (mMode) {
    case 2:
    case 3: {
      auto mesher = std::make_unique<VoxelMesherPl>();
      mesher->mPlaneFlag = false;
      mesher->mMaxListLength = 3;
      mMesher = std::move(mesher);
      break;
    }
    case 4:
    case 5:
      mMesher = std::make_unique<VoxelMesherTriEId>();
      break;
    case 6:
      mMesher = std::make_unique<VoxelMesherESA>(0, nullptr, 0, nullptr);
      break;
    default:
      mMesher = std::make_unique<VoxelMesher>();
      break;
  }
}

bool PolyhedronVoxelizer::ComputeThickness(float* thickness, float* largest, float* smallest, float* mean) {
  mThickness.reset();
  if (!mMesher) return false;
  mThickness = std::make_unique<VoxelMeshThicknessVM>(*mMesher, thickness);
  // Planes are built only for meshers derived from VoxelMesher, and before the view is taken, so
  // that SetPlaneData gets the view of the finished planes.
  if (VoxelMesher* mesher = dynamic_cast<VoxelMesher*>(mMesher.get())) mesher->BuildVoxelPlanes();
  mThickness->SetPlaneData(mMesher->GetPlaneView());
  mThickness->Compute();
  // Each of the three result pointers may be null when the caller does not need that value.
  if (largest) *largest = mThickness->GetLargest();
  if (smallest) *smallest = mThickness->GetSmallest();
  if (mean) *mean = mThickness->GetMean();
  return true;
}

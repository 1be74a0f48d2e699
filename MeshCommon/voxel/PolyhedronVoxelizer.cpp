#include "MeshCommon/voxel/PolyhedronVoxelizer.h"

#include "MeshCommon/levelset/VoxelMeshThicknessVM.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/voxel/VoxelMesherPl.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"

PolyhedronVoxelizer::PolyhedronVoxelizer(int mode) : mMode(mode) {}

PolyhedronVoxelizer::~PolyhedronVoxelizer() {
  delete mThickness;
  delete mMesher;
}

void PolyhedronVoxelizer::CreateMesher() {
  delete mThickness;
  mThickness = nullptr;
  delete mMesher;
  mMesher = nullptr;
  switch (mMode) {
    case 2:
    case 3: {
      VoxelMesherPl* mesher = new VoxelMesherPl();
      mesher->mPlaneFlag = false;
      mesher->mMaxListLength = 3;
      mMesher = mesher;
      break;
    }
    case 4:
    case 5:
      mMesher = new VoxelMesherTriEId();
      break;
    case 6:
      mMesher = new VoxelMesherESA(0, nullptr, 0, nullptr);
      break;
    default:
      mMesher = new VoxelMesher();
      break;
  }
}

bool PolyhedronVoxelizer::ComputeThickness(float* thickness, float* largest, float* smallest, float* mean) {
  delete mThickness;
  mThickness = nullptr;
  if (!mMesher) return false;
  mThickness = new VoxelMeshThicknessVM(*mMesher, thickness);
  if (VoxelMesher* mesher = dynamic_cast<VoxelMesher*>(mMesher)) mesher->BuildVoxelPlanes();
  mThickness->SetPlaneData(mMesher->GetPlaneView());
  mThickness->Compute();
  if (largest) *largest = mThickness->GetLargest();
  if (smallest) *smallest = mThickness->GetSmallest();
  if (mean) *mean = mThickness->GetMean();
  return true;
}

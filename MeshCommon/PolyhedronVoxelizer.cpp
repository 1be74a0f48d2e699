/*
 * Turns the mode given at construction into one concrete mesher and owns it; the constructor makes
 * none, so GetMesher returns null until CreateMesher has run.
 */
#include "MeshCommon/PolyhedronVoxelizer.h"

#include "MeshCommon/VoxelMesherESA.h"
#include "MeshCommon/VoxelMesherPl.h"
#include "MeshCommon/VoxelMesherTriEId.h"

PolyhedronVoxelizer::PolyhedronVoxelizer(int mode) : mMode(mode) {}

PolyhedronVoxelizer::~PolyhedronVoxelizer() { delete mMesher; }

void PolyhedronVoxelizer::CreateMesher() {
  delete mMesher;
  // Nulled before the allocation: if new throws, the destructor must not delete the old mesher
  // again.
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

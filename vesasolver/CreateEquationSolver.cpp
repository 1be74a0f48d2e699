// Choice of the equation solver of the 3D voxel solver by its flags.
//
// Not built yet: the device solvers (bit 7). Until they are, a request for one of them
// runs the processor solver of the same iteration and levels.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/CudaDevice.h"
#include "vesasolver/EsaSolverApi.h"
#include "vesasolver/VoxelESASolver3D.h"
#include "vesasolver/VoxelEqSolver8x3.h"
#include "vesasolver/VoxelEqSolver8x3MG.h"
#include "vesasolver/VoxelEqSolverBiCGStab.h"
#include "vesasolver/VoxelEqSolverPCG.h"

namespace {

constexpr int kMethodMask = 7;
constexpr int kBiCGStab = 2;
constexpr int kSmootherMask = 24;

// A device index beyond the devices present is refused rather than run on another
// device; a negative index lets the fastest device be chosen.
void CheckGpuDevice(int id, int count) {
  if (id < count) return;
  throw std::runtime_error("ERROR: CUDA device " + std::to_string(id) + " is not a valid GPU device; " +
                           std::to_string(count) + " CUDA capable GPU device(s) detected.");
}

}  // namespace

VoxelEqSolver* VoxelESASolver3D::CreateEquationSolver() {
  const int layers = mGrid.mMaxDim;
  std::unique_ptr<VoxelEqSolver> solver;
  int limit = kSingleLevelIterationsPerLayer * layers;

  if ((mFlags & kMethodMask) == kBiCGStab) {
    // BiCGStab never runs on the device; the GPU flag is not consulted.
    if (mFlags & kSolverFlagMultigrid) {
      solver.reset(new VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>(0));
      limit = kMultigridIterationsPerLayer * layers;
    } else {
      solver.reset(new VoxelEqSolverBiCGStab<VoxelEqSolver8x3>());
    }
  } else {
    // Conjugate gradients. The device count is asked only when the GPU is wanted.
    const int devices = (mFlags & kSolverFlagGpu) ? platform::CudaDeviceCount() : 0;
    const bool gpu = devices > 0;
    const bool multigrid = (mFlags & kSolverFlagMultigrid) != 0;
    const bool jacobi = (mFlags & kSmootherMask) == VoxelEqSolver8x3::kSmootherJacobi;
    // The multigrid and the Jacobi solvers would run on the device: its index must
    // name one. Any other smoother without multigrid stays on the processor.
    if (gpu && (multigrid || jacobi)) CheckGpuDevice(mDeviceId, devices);
    if (multigrid) {
      // Level 0 of the hierarchy; the levels below are built with every system.
      solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3MG>(0));
      limit = kMultigridIterationsPerLayer * layers;
    } else {
      solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3>());
    }
  }

  solver->SetSmootherType(mFlags & kSmootherMask);
  solver->SetDofCount(mDofCount + 1, mElementCount);
  solver->InitGrid(mGrid, mVoxelToNode.data(), mNodeToVoxel.data());
  solver->SetPrintFlags(0);
  solver->SetIterationLimit(limit);
  return solver.release();
}

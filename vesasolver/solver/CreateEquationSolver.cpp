// Choice of the equation solver of the 3D voxel solver by its flags.
#include <memory>
#include <stdexcept>
#include <string>

#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/solver/VoxelESASolver3D.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/gpu/VoxelEqSolver8x3CU.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/gpu/VoxelEqSolver8x3MGCU.h"
#include "vesasolver/equation/VoxelEqSolverBiCGStab.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/gpu/helper_cuda.h"
#include "platform/FileSystem.h"
#include "platform/Error.h"

namespace {

// The smoother bits of the flags are the equation solver's smoother type.
static_assert(kSolverSmootherJacobi == VoxelEqSolver8x3::kSmootherJacobi &&
                  kSolverSmootherSymmetricGS == VoxelEqSolver8x3::kSmootherSymmetricGS &&
                  kSolverSmootherGS == VoxelEqSolver8x3::kSmootherGS,
              "solver flags and smoother types agree");

// SelectCudaDevice returns a negative value for an index past the devices (after
// its ">>" lines) and for a device that no thread may use: the solver then refuses
// to run rather than run on whatever device is current.
void SelectDevice(int id) {
  if (SelectCudaDevice(id) >= 0) return;
  const int count = vesacuda::GetCudaDeviceCount();
  throw tovrane::RunError("ERROR: CUDA device " + std::to_string(id) + " is not a valid GPU device; " +
                           std::to_string(count) + " CUDA capable GPU device(s) detected.");
}

}  // namespace

// The flag bit, or TOVRANE_MULTIGRID_CYCLE=geometric in the environment, selects the
// geometric cycle alone.
MultigridCycle MultigridCycleOf(int flags) {
  if ((flags & kSolverFlagGeometricCycle) || platform::GetEnvironment(kMultigridCycleVariable) == "geometric")
    return MultigridCycle::Geometric();
  return MultigridCycle();
}

const char* const kMultigridCycleVariable = "TOVRANE_MULTIGRID_CYCLE";

VoxelEqSolver* VoxelESASolver3D::CreateEquationSolver() {
  const int layers = mGrid.mMaxDim;
  std::unique_ptr<VoxelEqSolver> solver;
  int limit = kSingleLevelIterationsPerLayer * layers;

  if ((mFlags & kSolverMethodMask) == kSolverMethodBiCGStab) {
    // BiCGStab never runs on the device; the GPU flag is not consulted.
    if (mFlags & kSolverFlagMultigrid) {
      solver.reset(new VoxelEqSolverBiCGStab<VoxelEqSolver8x3MG>(0));
      limit = kMultigridIterationsPerLayer * layers;
    } else {
      solver.reset(new VoxelEqSolverBiCGStab<VoxelEqSolver8x3>());
    }
  } else {
    // Conjugate gradients. The device count is asked only when the GPU is wanted.
    const bool gpu = (mFlags & kSolverFlagGpu) && vesacuda::GetCudaDeviceCount() > 0;
    const bool jacobi = (mFlags & kSolverSmootherMask) == kSolverSmootherJacobi;
    if (mFlags & kSolverFlagMultigrid) {
      // Level 0 of the hierarchy; the levels below are built with every system.
      if (gpu) {
        SelectDevice(mDeviceId);
        solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3MGCU>(0));
      } else {
        solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3MG>(0));
      }
      limit = kMultigridIterationsPerLayer * layers;
    } else if (gpu && jacobi) {
      SelectDevice(mDeviceId);
      solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3CU>());
    } else {
      // Another smoother without multigrid stays on the processor.
      solver.reset(new VoxelEqSolverPCG<VoxelEqSolver8x3>());
    }
  }

  if (auto* mg = dynamic_cast<VoxelEqSolver8x3MG*>(solver.get())) mg->SetCycle(MultigridCycleOf(mFlags));
  solver->SetSmootherType(mFlags & kSolverSmootherMask);
  solver->SetDofCount(mDofCount + 1, mElementCount);
  solver->InitGrid(mGrid, mVoxelToNode.data(), mNodeToVoxel.data());
  solver->SetPrintFlags(0);
  solver->SetIterationLimit(limit);
  return solver.release();
}

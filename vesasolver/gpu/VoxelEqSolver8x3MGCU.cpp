/*
 * Runs the level transfers of a multigrid cycle on the CUDA device and hands the coarsest solve to
 * the processor. Both transfers are called on the coarse object and reach into the finer one:
 * restriction fills the coarse right-hand side from the finer residual, and prolongation adds the
 * coarse solution back. Launches get their device arrays through Dev from the level's vectors, so
 * those must be registered first.
 */
#include "vesasolver/gpu/VoxelEqSolver8x3MGCU.h"

VoxelEqSolver8x3MGCU::VoxelEqSolver8x3MGCU(int level) : GpuEqSolver<VoxelEqSolver8x3MG>(level) {}

VoxelEqSolver8x3MGCU::~VoxelEqSolver8x3MGCU() {
  mCoarse.reset();
  ReleaseQuietly();
}

VoxelEqSolver8x3MG* VoxelEqSolver8x3MGCU::CreateCoarseLevel() {
  // Destroying the old level first keeps two coarse hierarchies from existing at once.
  mCoarse.reset();
  mCoarse.reset(new VoxelEqSolver8x3MGCU(mLevel + 1));
  return mCoarse.get();
}

void VoxelEqSolver8x3MGCU::ReleaseDeviceMemory() {
  if (mCoarse) mCoarse->ReleaseDeviceMemory();
  GpuEqSolver<VoxelEqSolver8x3MG>::ReleaseDeviceMemory();
}

void VoxelEqSolver8x3MGCU::UploadLevelTables() {
  mDevNeighbours = vesacuda::DeviceUpload(static_cast<int>(mNeighbours.size()), mNeighbours.data());
  mDevNodeColours = vesacuda::DeviceUpload(static_cast<int>(mNodeColours.size()), mNodeColours.data());
}

// A coarse level's right-hand side and residual get cleared device copies; its
// solution is the level's solution vector, registered already.
void VoxelEqSolver8x3MGCU::RegisterLevelVectors() {
  if (mLevel == 0) return;
  RegisterVector(mPrecondInput, mDofCount, false);
  RegisterVector(mPrecondScratch, mDofCount, false);
}

void VoxelEqSolver8x3MGCU::Restriction(VoxelEqSolver8x3MG& fineLevel) {
  auto& fine = static_cast<VoxelEqSolver8x3MGCU&>(fineLevel);
  // Leaves the residual in the finer level's mPrecondScratch, which the launch below reads.
  fine.CoarseResidual();
  Fill(*mPrecondInput, mDofCount, 0.0);
  vesacuda::LaunchRestriction(mDofCount, mDevNeighbours, Dev(*mPrecondInput),
                              fine.Dev(*fine.mPrecondScratch));
}

void VoxelEqSolver8x3MGCU::Prolongation(VoxelEqSolver8x3MG& fineLevel) {
  auto& fine = static_cast<VoxelEqSolver8x3MGCU&>(fineLevel);
  vesacuda::LaunchProlongation(mDevNodeColours, mNodeColourStart, mDevNeighbours, Dev(*mPrecondOutput),
                               fine.Dev(*fine.mPrecondOutput));
  fine.ZeroFixedDofs(*fine.mPrecondOutput);
}

void VoxelEqSolver8x3MGCU::SolveCoarsest() {
  Vector* input = mPrecondInput;
  Vector* output = mPrecondOutput;
  Vector& b = mLevel == 0 ? mHostRhs : *input;
  Vector& x = mLevel == 0 ? mHostSolution : *output;
  const auto n = static_cast<std::size_t>(mDofCount);
  if (b.size() < n) b.resize(n, 0.0);
  if (x.size() < n) x.resize(n, 0.0);
  vesacuda::CopyDeviceToHost(mDofCount, Dev(*input), b.data());
  {
    HostPass pass(*this);
    // The base solve works through these two members, so they point at the host vectors until it
    // ends; both exits restore them to the level's own vectors.
    mPrecondInput = &b;
    mPrecondOutput = &x;
    try {
      VoxelEqSolver8x3MG::SolveCoarsest();
    } catch (...) {
      mPrecondInput = input;
      mPrecondOutput = output;
      throw;
    }
    mPrecondInput = input;
    mPrecondOutput = output;
  }
  vesacuda::CopyHostToDevice(mDofCount, x.data(), Dev(*output));
}

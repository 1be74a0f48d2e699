#pragma once

#include <vector>

#include "vesasolver/gpu/GpuEqSolver.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

// Geometric multigrid on a CUDA device: the hierarchy is built on the processor as
// VoxelEqSolver8x3MG builds it, with a VoxelEqSolver8x3MGCU on every level; the
// V-cycle smooths with weighted Jacobi and transfers between levels on the device,
// and only the coarsest level is solved on the processor: its right-hand side comes
// to the host and its solution goes back once per cycle.
class VoxelEqSolver8x3MGCU : public GpuEqSolver<VoxelEqSolver8x3MG> {
 public:
  explicit VoxelEqSolver8x3MGCU(int level = 0);
  // The coarser levels first, then this level's device arrays.
  ~VoxelEqSolver8x3MGCU() override;

  // Called on the coarse level: the finer residual K x - b on the device, restricted
  // into this level's right-hand side at every DOF (the zero inverse diagonal keeps
  // the fixed ones out of the smoothing).
  void Restriction(VoxelEqSolver8x3MG& fine) override;
  // Called on the coarse level: the finer solution += the interpolated coarse
  // solution, colour group by colour group, then 0 at the finer fixed DOFs.
  void Prolongation(VoxelEqSolver8x3MG& fine) override;
  // The processor's Gauss-Seidel passes on host copies of the right-hand side and
  // solution.
  void SolveCoarsest() override;
  VoxelEqSolver8x3MG* CreateCoarseLevel() override;
  // The coarser levels too: they outlive a new system, which rebuilds them in place.
  void ReleaseDeviceMemory() override;

 protected:
  void UploadLevelTables() override;
  void RegisterLevelVectors() override;
  std::vector<void*> LevelArrays() override { return {mDevNeighbours, mDevNodeColours}; }
  void ForgetLevelArrays() override { mDevNeighbours = mDevNodeColours = nullptr; }

 private:
  int* mDevNeighbours = nullptr;
  int* mDevNodeColours = nullptr;
  // Host right-hand side and solution of the coarsest solve when level 0 is the
  // coarsest (coarse levels use their own vectors).
  Vector mHostRhs;
  Vector mHostSolution;
};

#pragma once

#include "vesasolver/gpu/GpuEqSolver.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"

// The matrix-free 3D equation solver on a CUDA device, with the weighted-Jacobi
// preconditioner: the set-up is VoxelEqSolver8x3's, on the processor; the operator,
// the smoother and the vector algebra of each iteration run on the device.
class VoxelEqSolver8x3CU : public GpuEqSolver<VoxelEqSolver8x3> {
 public:
  VoxelEqSolver8x3CU();
  ~VoxelEqSolver8x3CU() override;
};

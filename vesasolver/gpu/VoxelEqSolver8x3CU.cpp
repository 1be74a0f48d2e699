/*
 * Defaulted constructor and destructor of the weighted-Jacobi device solver.
 */
#include "vesasolver/gpu/VoxelEqSolver8x3CU.h"

VoxelEqSolver8x3CU::VoxelEqSolver8x3CU() = default;

VoxelEqSolver8x3CU::~VoxelEqSolver8x3CU() = default;

#pragma once
// The integer codes of the voxel solvers' entry table: equation-solver flags,
// boundary codes and result codes. The values are those the callers store and pass.

// Equation-solver flags (SetSolverFlags). Bits 0-2: the iteration; bits 3-4: the
// smoother, passed to the equation solver as its smoother type (weighted Jacobi,
// symmetric Gauss-Seidel, otherwise forward and backward Gauss-Seidel); then
// the multigrid's cycle, multigrid and the GPU.
constexpr int kSolverMethodMask = 7;
constexpr int kSolverMethodPCG = 1;
constexpr int kSolverMethodBiCGStab = 2;
constexpr int kSolverSmootherMask = 24;
constexpr int kSolverSmootherJacobi = 8;
constexpr int kSolverSmootherSymmetricGS = 16;
constexpr int kSolverSmootherGS = 24;
// With multigrid: the geometric cycle alone (coarsening to a largest grid dimension
// of 14, Gauss-Seidel passes there) in place of the exact coarsest solve.
constexpr int kSolverFlagGeometricCycle = 32;
constexpr int kSolverFlagMultigrid = 64;
constexpr int kSolverFlagGpu = 128;
// A new solver: conjugate gradients, Gauss-Seidel, multigrid, on the processor (89).
constexpr int kSolverFlagsDefault = kSolverMethodPCG + kSolverSmootherGS + kSolverFlagMultigrid;

// Boundary codes (AddBoundaryValues, AddBoundaryValuesPerNode and the boundary
// records). Bits 0-2: the kind; bits 3-4: the axis (1 x, 2 y, 3 z); bits 5-8: the
// extent, which callers give as sub-codes (extent x 32) or leave to the 8 corners.
namespace BoundaryCode {
constexpr int kKindMask = 7;
constexpr int kConstraint = 1;
constexpr int kLoad = 2;
constexpr int kAxisShift = 3;
constexpr int kAxisMask = 3;
constexpr int kExtentShift = 5;
constexpr int kExtentMask = 15;
// Extents 1 to 6 are the voxel's faces x-, x+, y-, y+, z-, z+.
constexpr int kExtentFirstFace = 1;
constexpr int kExtentLastFace = 6;
constexpr int kExtentNode = 7;
constexpr int kExtentCorners = 8;

constexpr int Kind(int code) { return code & kKindMask; }
// 0 when the code names no axis.
constexpr int Axis(int code) { return (code >> kAxisShift) & kAxisMask; }
constexpr int Extent(int code) { return (code >> kExtentShift) & kExtentMask; }
// kind and axis (1 x, 2 y, 3 z), as callers give them.
constexpr int Make(int kind, int axis) { return kind + (axis << kAxisShift); }
// The extent's part of a code: a sub-code.
constexpr int ExtentBits(int extent) { return extent << kExtentShift; }
// The bits callers may give: kind and axis.
constexpr int kCallerBits = kKindMask | (kAxisMask << kAxisShift);
}  // namespace BoundaryCode

// Result codes of the voxel solvers' result entries: one character each, as
// the callers pass them through the solver's entry table.
namespace ResultCode {
constexpr int kDisplacementX = '1';
constexpr int kDisplacementY = '2';
constexpr int kDisplacementZ = '3';
constexpr int kDisplacement = '4';  // displacement vectors, three values per node
constexpr int kVonMises = 'G';
constexpr int kMeanStress = 'H';
constexpr int kStress = 'O';  // stress tensor, six values per node
constexpr int kEquivalentStrain = 'W';
constexpr int kStrain = '_';  // strain tensor, six values per node
constexpr int kEnergyDensity = 'a';
}  // namespace ResultCode

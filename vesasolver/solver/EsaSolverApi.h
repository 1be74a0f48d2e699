#pragma once

#include <cstdint>
#include <string>

#include "vesasolver/solver/ResultCodes.h"

// The solver handle: opaque outside the solver library.
class VoxelESASolver;

// The entry table of the voxel elastic solvers: the one boundary between them and the
// rest of the program. Callers index it by position, so the order of the members is
// fixed. Every entry except the creation entries, GetCudaDeviceCount and GetGpuMemory
// takes a solver handle first; the entries marked null-safe accept a null handle and
// do nothing.
//
// Order of use: create; flags, device, material and tolerance; Initialize; the
// gravity vector; then per load case ClearBoundaryConditions, the boundary,
// slip-node and body-force entries, Solve and the result entries; DestroySolver.
struct EsaSolverApi {
  // 0: 2D solver over one layer of the grid: the voxels at index layer along the
  // axis (0 x, 1 y, 2 z). The layer is clamped to at least 2 and to at most n - 3 of
  // the axis. Null flag bytes, or an axis and layer that select no layer of the grid,
  // give a null handle; the flag bytes must outlive the solver.
  VoxelESASolver* (*CreateSolver2D)(std::uint8_t* flags, double h, int nx, int ny, int nz, int axis, int layer,
                                    const double* origin);
  // 1: a 3D solver over the caller's flag bytes, which must outlive it.
  VoxelESASolver* (*CreateSolver3D)(std::uint8_t* flags, double h, int nx, int ny, int nz, const double* origin);
  // 2: start displacements of n nodes (voxel, triple), assembly and solve; false
  // before Initialize or when the solve produced values that are not finite.
  bool (*Solve)(VoxelESASolver* solver, int n, const int* voxels, const double* displacements);
  // 3: relative tolerance (default 1e-4). Null-safe.
  void (*SetTolerance)(VoxelESASolver* solver, double tolerance);
  // 4: gravity acceleration; on when |x| + |y| + |z| > 0.001. Null-safe.
  void (*SetGravityVector)(VoxelESASolver* solver, const double* acceleration);
  // 5: material from the preset table. Null-safe.
  void (*SetMaterialPreset)(VoxelESASolver* solver, int code);
  // 6: density, Young's modulus, Poisson's ratio, strength; material code 1000.
  // Null-safe.
  void (*SetMaterial)(VoxelESASolver* solver, double density, double youngsModulus, double poissonRatio,
                      double strength);
  // 7, 8: the stop byte (low byte of the value); the only entries meant for another
  // thread while a solve runs.
  void (*SetStopRequest)(VoxelESASolver* solver, int value);
  int (*GetStopRequest)(VoxelESASolver* solver);
  // 9: Null-safe.
  void (*DestroySolver)(VoxelESASolver* solver);
  // 10: Null-safe. 11: length characters.
  void (*SetName)(VoxelESASolver* solver, const std::string& name);
  void (*SetNameChars)(VoxelESASolver* solver, const char* chars, int length);
  // 12: numbering and equation solver, then the gravity axis (0 to 2, any other value
  // switches gravity off); stores the mode and marks the solver ready. Returns the
  // axis taken, or 0. The third int is not used.
  int (*Initialize)(VoxelESASolver* solver, int gravityAxis, int mode, int unused);
  // 13 to 18: result codes '1' to '4', 'G', 'H', 'O', 'W', '_', 'a' and 241.
  int (*GetResultSize)(VoxelESASolver* solver, int code);
  void (*GetResult)(VoxelESASolver* solver, int code, double* out);
  double (*GetResultMax)(VoxelESASolver* solver, int code);
  void (*GetResultFloat)(VoxelESASolver* solver, int code, float* out);
  // points: count world points (x, y, z); out: the values of each point in turn.
  void (*SampleResult)(VoxelESASolver* solver, int code, double* out, int count, const double* points);
  void (*SampleResultFloat)(VoxelESASolver* solver, int code, float* out, int count, const double* points);
  // 19: out[voxel of node n] = n - 1, other entries untouched.
  void (*GetNodeMap)(VoxelESASolver* solver, int* out);
  // 20, 21
  int (*GetElementCount)(VoxelESASolver* solver);
  void (*GetElementVoxels)(VoxelESASolver* solver, int* out);
  // 22: grid indexes of a voxel; outputs untouched for an index outside the grid.
  void (*VoxelToGrid)(VoxelESASolver* solver, int index, int* i, int* j, int* k);
  // 23, 24: the result and the voxel of every node.
  void (*GetNodalResult)(VoxelESASolver* solver, int code, int* voxels, double* values);
  void (*GetNodalResultFloat)(VoxelESASolver* solver, int code, int* voxels, float* values);
  // 25: iterations of the last solve and the residual relative to the reference norm.
  void (*GetSolverStats)(VoxelESASolver* solver, int* iterations, double* relativeResidual);
  // 26: equation-solver flags (default 89), read at Initialize.
  void (*SetSolverFlags)(VoxelESASolver* solver, int flags);
  // 27, 28
  int (*GetCudaDeviceCount)();
  int (*GetGpuMemory)(std::uint64_t* freeBytes, std::uint64_t* totalBytes);
  // 29: -1 (the default) lets the fastest device be chosen.
  void (*SetGpuDevice)(VoxelESASolver* solver, int id);
  // 30 to 34: boundary conditions of the load case.
  void (*AddBoundaryValuesPerNode)(VoxelESASolver* solver, int code, int count, const int* voxels,
                                   const int* subCodes, double value);
  void (*AddBodyForce)(VoxelESASolver* solver, const double* acceleration);
  void (*ClearBoundaryConditions)(VoxelESASolver* solver);
  void (*AddBoundaryValues)(VoxelESASolver* solver, int code, int count, const int* voxels, double value);
  void (*AddSlipNodes)(VoxelESASolver* solver, int count, const int* voxels, const double* normals);
  // 35: carries the last solve on from the solution it reached, with the same
  // system and a fresh search direction (a solve that stopped above its
  // tolerance); false before a solve or when the values are not finite.
  bool (*ContinueSolve)(VoxelESASolver* solver);
  // 36: the von Mises stress (as GetNodalResult gives it, with the voxel of
  // every node) and the energy density (as GetResult) in one pass over the
  // elements; each output holds GetResultSize of its code.
  void (*GetNodalStressAndEnergy)(VoxelESASolver* solver, int* voxels, double* vonMises, double* energy);
};

// Fills the table (always with the same entries) and returns it.
EsaSolverApi* GetEsaSolverTable();

/*
 * Puts a flat table of plain functions in front of the 2D and 3D voxel solvers, so that a caller
 * needs only a handle and the table. Both creation entries return the common base type, and nearly
 * all later entries forward to a method of that handle. The work done here is small: clamping the
 * layer, choosing preset materials, reordering arguments, ordering the steps of Initialize and
 * forming the relative residual. The functions are reachable only through gTable, whose
 * initialiser must list them in the member order of EsaSolverApi.
 */
#include "vesasolver/solver/EsaSolverApi.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "grid/GridIndex.h"
#include "platform/CudaDevice.h"
#include "vesasolver/solver/VoxelESASolver2D.h"
#include "vesasolver/solver/VoxelESASolver3D.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"

namespace {

// Passed along with caller-given material values; it lies outside the preset codes, so the two
// kinds stay distinguishable.
constexpr int kCustomMaterialCode = 1000;

// Material presets: density (kg/m^3), Young's modulus and strength (Pa).
SolverMaterial PresetMaterial(int code) {
  // The values stand in the order density, Young's modulus, Poisson's ratio, strength. Code 3 has
  // no case of its own and takes the default row, as does any unknown code.
  switch (code) {
    case 1:
      return {7850.0, 2e11, 0.29, 5.85e8};
    case 2:
      return {7150.0, 1e11, 0.29, 1.4e8};
    case 4:
      return {2712.0, 7.3e10, 0.29, 4.5e8};
    case 5:
      return {8550.0, 2e11, 0.29, 4.5e8};
    case 6:
      return {8940.0, 2e11, 0.29, 4.5e8};
    case 7:
      return {7135.0, 2e11, 0.29, 4.5e8};
    default:
      return {1700.0, 2.8e10, 0.15, 4.5e8};
  }
}

// The layer is clamped to at least 2 and, for the axes 0 to 2, to at most n - 3 of
// that axis. No flag bytes, or an axis and layer that select no layer of the grid,
// give no solver (a null handle); an allocation failure throws.
VoxelESASolver* CreateSolver2D(std::uint8_t* flags, double h, int nx, int ny, int nz, int axis, int layer,
                               const double* origin) {
  if (!flags) return nullptr;
  layer = std::max(layer, 2);
  // The upper bound is applied second, so it wins where the two conflict. With 20 voxels along the
  // axis, layer 0 becomes 2 and layer 19 becomes 17. An axis outside 0 to 2 has no length to clamp
  // against and is left for the constructor to judge.
  if (axis >= 0 && axis <= 2) layer = std::min(layer, (axis == 0 ? nx : axis == 1 ? ny : nz) - 3);
  try {
    return new VoxelESASolver2D(flags, nx, ny, nz, h, origin, axis, layer);
  } catch (const std::invalid_argument&) {
    // Only a rejected argument becomes a null handle; other exceptions pass through to the caller.
    return nullptr;
  }
}

// Nothing is checked or caught here, so an exception from the constructor reaches the caller
// instead of becoming a null handle.
VoxelESASolver* CreateSolver3D(std::uint8_t* flags, double h, int nx, int ny, int nz, const double* origin) {
  return new VoxelESASolver3D(flags, nx, ny, nz, h, origin);
}

bool Solve(VoxelESASolver* s, int n, const int* voxels, const double* displacements) {
  return s->Solve(n, voxels, displacements);
}

void SetTolerance(VoxelESASolver* s, double tolerance) {
  if (s) s->SetTolerance(tolerance);
}

void SetGravityVector(VoxelESASolver* s, const double* g) {
  if (s && g) s->SetGravityVector(g);
}

void SetMaterialPreset(VoxelESASolver* s, int code) {
  // The code is handed on unchanged even when PresetMaterial fell back to its default row.
  if (s) s->SetMaterial(PresetMaterial(code), code);
}

void SetMaterial(VoxelESASolver* s, double density, double youngsModulus, double poissonRatio, double strength) {
  if (s) s->SetMaterial({density, youngsModulus, poissonRatio, strength}, kCustomMaterialCode);
}

void SetStopRequest(VoxelESASolver* s, int value) { s->SetStopRequest(value); }

int GetStopRequest(VoxelESASolver* s) { return s->StopRequest(); }

// The handle may point to a 2D or a 3D solver, so this relies on a virtual destructor in
// VoxelESASolver.
void DestroySolver(VoxelESASolver* s) { delete s; }

void SetName(VoxelESASolver* s, const std::string& name) {
  // Compares addresses, not text: handing the solver its own name string back does nothing, while
  // an equal text held elsewhere is still set.
  if (s && &name != &s->Name()) s->SetName(name);
}

void SetNameChars(VoxelESASolver* s, const char* chars, int length) {
  // The length decides where the name ends, so the characters need no terminating zero. Null
  // characters or a length of 0 or less give an empty name.
  s->SetName(chars && length > 0 ? std::string(chars, static_cast<std::size_t>(length)) : std::string());
}

int Initialize(VoxelESASolver* s, int gravityAxis, int mode, int unused) {
  s->Initialize(gravityAxis, mode, unused);
  const int axis = s->SetGravityAxis(gravityAxis);
  s->SetMode(mode);
  // Marked ready last, so an exception in an earlier step leaves this call without effect on the
  // ready mark.
  s->SetReady(true);
  return axis;
}

int GetResultSize(VoxelESASolver* s, int code) { return s->GetResultSize(code); }

// No buffer length is passed, so the caller sizes the output beforehand with GetResultSize for the
// same code.
void GetResult(VoxelESASolver* s, int code, double* out) { s->GetResult(code, out); }

double GetResultMax(VoxelESASolver* s, int code) { return s->GetResultMax(code); }

void GetResultFloat(VoxelESASolver* s, int code, float* out) { s->GetResultFloat(code, out); }

void SampleResult(VoxelESASolver* s, int code, double* out, int count, const double* points) {
  // The table takes the output before the count and points, the method takes it last.
  s->SampleResult(code, count, points, out);
}

void SampleResultFloat(VoxelESASolver* s, int code, float* out, int count, const double* points) {
  s->SampleResultFloat(code, count, points, out);
}

void GetNodeMap(VoxelESASolver* s, int* out) { s->GetNodeMap(out); }

int GetElementCount(VoxelESASolver* s) { return s->GetElementCount(); }

void GetElementVoxels(VoxelESASolver* s, int* out) { s->GetElementVoxels(out); }

void VoxelToGrid(VoxelESASolver* s, int index, int* i, int* j, int* k) {
  const MeshGrid& g = s->Grid();
  if (index < 0 || index >= g.mCount) return;
  const GridCell c = CellOfIndex(index, g.mNx, g.mNxy);
  *i = c.i;
  *j = c.j;
  *k = c.k;
}

void GetNodalResult(VoxelESASolver* s, int code, int* voxels, double* values) {
  s->GetNodalResult(code, voxels, values);
}

void GetNodalResultFloat(VoxelESASolver* s, int code, int* voxels, float* values) {
  s->GetNodalResultFloat(code, voxels, values);
}

void GetSolverStats(VoxelESASolver* s, int* iterations, double* relativeResidual) {
  // Borrowed from the solver, which keeps ownership. It is null while no equation solver exists,
  // and both statistics are then reported as zero.
  const VoxelEqSolver* eq = s->EquationSolver().get();
  if (!eq) {
    *iterations = 0;
    *relativeResidual = 0.0;
    return;
  }
  *iterations = static_cast<int>(eq->Iterations());
  double norm = eq->RhsNorm();
  if (norm == 0.0) {
    // No reference norm from the equation solver: that of the loads on the free DOFs.
    const std::vector<double>& rhs = s->RightHandSide();
    // Maps a position in the solve order to a DOF; the first FreeCount positions are the free
    // ones, so constrained DOFs stay out of the sum.
    const std::vector<int>& order = s->DofOrder();
    double sum = 0.0;
    for (int p = 0; p < s->FreeCount(); ++p) sum += rhs[order[p]] * rhs[order[p]];
    // Loads of 3 and 4 on two free DOFs give a norm of 5, and a residual of 0.001 is then reported
    // as 0.0002. With no load at all the norm stays 0 and the ratio is set to 0 instead of
    // dividing by it.
    norm = std::sqrt(sum);
  }
  *relativeResidual = norm > 0.0 ? eq->Residual() / norm : 0.0;
}

// For the 3D solver, CreateEquationSolver decodes these bits. The GPU bit counts only with
// conjugate gradients and at least one device, and without multigrid only with the Jacobi
// smoother; otherwise the processor is used.
void SetSolverFlags(VoxelESASolver* s, int flags) { s->SetFlags(flags); }

int GetCudaDeviceCount() { return platform::CudaDeviceCount(); }

// Free and total memory of the current device; fails as the runtime does when there
// is no device.
int GetGpuMemory(std::uint64_t* freeBytes, std::uint64_t* totalBytes) {
  // Held in locals because size_t and uint64_t may be distinct types, whose pointers do not
  // convert.
  std::size_t free = 0, total = 0;
  vesacuda::GetGpuMemoryInfo(&free, &total);
  *freeBytes = free;
  *totalBytes = total;
  return 0;
}

void SetGpuDevice(VoxelESASolver* s, int id) { s->SetDeviceId(id); }

void AddBoundaryValuesPerNode(VoxelESASolver* s, int code, int count, const int* voxels, const int* subCodes,
                              double value) {
  s->AddBoundaryValuesPerNode(code, count, voxels, subCodes, value);
}

void AddBodyForce(VoxelESASolver* s, const double* acceleration) { s->AddBodyForce(acceleration); }

void ClearBoundaryConditions(VoxelESASolver* s) { s->ClearBoundaryConditions(); }

void AddBoundaryValues(VoxelESASolver* s, int code, int count, const int* voxels, double value) {
  s->AddBoundaryValues(code, count, voxels, value);
}

void AddSlipNodes(VoxelESASolver* s, int count, const int* voxels, const double* normals) {
  s->AddSlipNodes(count, voxels, normals);
}

bool ContinueSolve(VoxelESASolver* s) { return s->ContinueSolve(); }

void GetNodalStressAndEnergy(VoxelESASolver* s, int* voxels, double* vonMises, double* energy) {
  s->GetNodalStressAndEnergy(voxels, vonMises, energy);
}

// Constant-initialised, so concurrent callers of the getter never write it.
EsaSolverApi gTable = {
    CreateSolver2D,
    CreateSolver3D,
    Solve,
    SetTolerance,
    SetGravityVector,
    SetMaterialPreset,
    SetMaterial,
    SetStopRequest,
    GetStopRequest,
    DestroySolver,
    SetName,
    SetNameChars,
    Initialize,
    GetResultSize,
    GetResult,
    GetResultMax,
    GetResultFloat,
    SampleResult,
    SampleResultFloat,
    GetNodeMap,
    GetElementCount,
    GetElementVoxels,
    VoxelToGrid,
    GetNodalResult,
    GetNodalResultFloat,
    GetSolverStats,
    SetSolverFlags,
    GetCudaDeviceCount,
    GetGpuMemory,
    SetGpuDevice,
    AddBoundaryValuesPerNode,
    AddBodyForce,
    ClearBoundaryConditions,
    AddBoundaryValues,
    AddSlipNodes,
    ContinueSolve,
    GetNodalStressAndEnergy,
};

}  // namespace

// Each call returns the same static table, which the caller must not free.
EsaSolverApi* GetEsaSolverTable() { return &gTable; }

#pragma once

// A voxel grid with its solver, driven through the solver entry table the way the
// optimisation model drives it.

#include <cstdint>
#include <vector>

#include "vesasolver/solver/EsaSolverApi.h"

namespace solvertest {

struct Model {
  int nx, ny, nz;
  double h;
  double origin[3];
  std::vector<std::uint8_t> flags;
  EsaSolverApi* api = GetEsaSolverTable();
  VoxelESASolver* solver = nullptr;

  Model(int x, int y, int z, double size = 1.0, double ox = 0.0, double oy = 0.0, double oz = 0.0)
      : nx(x), ny(y), nz(z), h(size), origin{ox, oy, oz}, flags(static_cast<std::size_t>(x) * y * z, 0) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model() { api->DestroySolver(solver); }

  int At(int i, int j, int k) const { return i + nx * (j + ny * k); }

  // Sets the flag of every voxel of the box [i0, i1) x [j0, j1) x [k0, k1).
  void Fill(int i0, int i1, int j0, int j1, int k0, int k1, std::uint8_t flag) {
    for (int k = k0; k < k1; ++k)
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) flags[At(i, j, k)] = flag;
  }

  // Creates and initialises the solver: flags word, material, no gravity preset.
  void Create(int solverFlags = 1, double youngsModulus = 2e11, double poissonRatio = 0.3, double density = 7850.0,
              double tolerance = 1e-8) {
    solver = api->CreateSolver3D(flags.data(), h, nx, ny, nz, origin);
    api->SetSolverFlags(solver, solverFlags);
    api->SetGpuDevice(solver, 0);
    api->SetMaterial(solver, density, youngsModulus, poissonRatio, 4.5e8);
    api->Initialize(solver, -1, 1, 0);
    api->SetTolerance(solver, tolerance);
  }

  int NodeCount() { return api->GetResultSize(solver, 'G'); }

  std::vector<double> Result(int code) {
    std::vector<double> out(static_cast<std::size_t>(api->GetResultSize(solver, code)), 0.0);
    api->GetResult(solver, code, out.data());
    return out;
  }

  std::vector<float> ResultFloat(int code) {
    std::vector<float> out(static_cast<std::size_t>(api->GetResultSize(solver, code)), 0.0f);
    api->GetResultFloat(solver, code, out.data());
    return out;
  }

  // Position of each grid point's node in the per-node arrays, -1 where there is none.
  std::vector<int> NodeMap() {
    std::vector<int> map(flags.size(), -1);
    api->GetNodeMap(solver, map.data());
    return map;
  }

  // Face (extent 1 to 6) or node (7) records on the listed voxels.
  void AddPerNode(int code, const std::vector<int>& voxels, int extent, double value) {
    std::vector<int> sub(voxels.size(), extent * 32);
    api->AddBoundaryValuesPerNode(solver, code, static_cast<int>(voxels.size()), voxels.data(), sub.data(), value);
  }

  void AddSlip(const std::vector<int>& voxels, double nxv, double nyv, double nzv) {
    std::vector<double> normals;
    for (std::size_t i = 0; i < voxels.size(); ++i) normals.insert(normals.end(), {nxv, nyv, nzv});
    api->AddSlipNodes(solver, static_cast<int>(voxels.size()), voxels.data(), normals.data());
  }

  bool Solve() { return api->Solve(solver, 0, nullptr, nullptr); }

  // Voxels of the box [i0, i1) x [j0, j1) x [k0, k1).
  std::vector<int> Box(int i0, int i1, int j0, int j1, int k0, int k1) const {
    std::vector<int> out;
    for (int k = k0; k < k1; ++k)
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) out.push_back(At(i, j, k));
    return out;
  }
};

// Boundary codes: kind 1 constraint, 2 load; axis 1 x, 2 y, 3 z.
constexpr int Constraint(int axis) { return 1 | (axis << 3); }
constexpr int Load(int axis) { return 2 | (axis << 3); }

}  // namespace solvertest

#pragma once

// A small voxel system built the way the voxel solver builds one (elements are the
// solid voxels, nodes their corners numbered from 1 in voxel order, DOF count
// 3 x (nodes + 1) + 1 for the equation solver), with a dense reference operator
// assembled element by element for checking the matrix-free solvers.

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "grid/MeshGrid.h"
#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"

namespace testsystem {

struct VoxelSystem {
  int nx = 0, ny = 0, nz = 0;
  std::vector<std::uint8_t> flags;
  MeshGrid grid;
  std::vector<int> voxelToNode;
  std::vector<int> nodeToVoxel;
  std::vector<int> elements;
  int nodeCount = 0;
  int n = 0;  // DOF count handed to the equation solver
  std::vector<int> order;
  int freeCount = 0;
  std::vector<double> rhs;
  std::vector<double> solution;
  std::vector<SlipNode> slips;
  double ke[576] = {};
  double ninj[384] = {};
  HexElement element;

  VoxelSystem(int x, int y, int z, double h = 0.5) : nx(x), ny(y), nz(z), flags(x * y * z, 0) {
    grid = MeshGrid(flags.data(), nx, ny, nz, h, 0.0, 0.0, 0.0);
  }

  int At(int i, int j, int k) const { return i + nx * (j + ny * k); }
  void Coordinates(int v, int c[3]) const {
    c[0] = v % nx;
    c[1] = (v / nx) % ny;
    c[2] = v / (nx * ny);
  }

  // Elements are the solid voxels; their corners become nodes numbered in voxel order.
  void Number() {
    const int count = nx * ny * nz;
    voxelToNode.assign(count, 0);
    elements.clear();
    int corner[8];
    MeshGrid::CornerOffsets(grid, corner);
    for (int v = 0; v < count; ++v) {
      if (!(flags[v] & 0x80)) continue;
      elements.push_back(v);
      for (int c : corner) voxelToNode[v + c] = 1;
    }
    nodeCount = 0;
    nodeToVoxel.assign(1, 0);
    for (int v = 0; v < count; ++v) {
      if (voxelToNode[v]) {
        voxelToNode[v] = ++nodeCount;
        nodeToVoxel.push_back(v);
      }
    }
    nodeToVoxel.push_back(0);
    n = 3 * (nodeCount + 1) + 1;
    order.assign(n, 0);
    rhs.assign(n, 0.0);
    solution.assign(n, 0.0);
  }

  // Fills a random solid block inside the margin: voxel (i, j, k) is solid with the
  // given probability and a random flag 129..255 (weight in (0, 1]).
  void RandomSolid(std::mt19937& rng, double probability, bool randomWeights = true) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> flag(129, 255);
    for (int k = 0; k + 1 < nz; ++k)
      for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i)
          if (u(rng) < probability)
            flags[At(i, j, k)] = static_cast<std::uint8_t>(randomWeights ? flag(rng) : 255);
    Number();
  }

  // Makes every voxel inside the margin solid: flag 255, or with rng a random flag
  // 129..255 drawn in voxel order.
  void SolidBlock(std::mt19937* rng = nullptr) {
    std::uniform_int_distribution<int> flag(129, 255);
    for (int k = 0; k + 1 < nz; ++k)
      for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i)
          flags[At(i, j, k)] = static_cast<std::uint8_t>(rng ? flag(*rng) : 255);
    Number();
  }

  // Clamped at x = 0; a downward load of the given total spread evenly over the nodes
  // of the far face x = nx - 1.
  void ClampAndLoadFarFace(double total) {
    int farNodes = 0;
    for (int node = 1; node <= nodeCount; ++node)
      if (nodeToVoxel[node] % nx == nx - 1) ++farNodes;
    for (int node = 1; node <= nodeCount; ++node)
      if (nodeToVoxel[node] % nx == nx - 1) rhs[3 * node + 2] = -total / farNodes;
    SetFree([this](int voxel, int) { return voxel % nx == 0; });
  }

  // Free DOFs: every DOF of a node except where fixed(node voxel, component) says so.
  void SetFree(const std::function<bool(int voxel, int component)>& fixed) {
    freeCount = 0;
    for (int node = 1; node <= nodeCount; ++node)
      for (int c = 0; c < 3; ++c)
        if (!fixed(nodeToVoxel[node], c)) order[freeCount++] = 3 * node + c;
  }

  double Weight(int v) const { return (flags[v] - 128) / 127.0; }

  void ComputeMatrices(double e = 2e11, double nu = 0.29) {
    element.ComputeKe(e, nu, grid.mH, ke);
    element.ComputeNiNj(ninj, grid.mH);
    element.ComputeStressMatrices();
  }

  // The creation and assembly calls of the voxel solver, in its order.
  void Attach(VoxelEqSolver8x3& solver, int smoother = VoxelEqSolver8x3::kSmootherGS,
              double tolerance = 1e-4) {
    Create(solver, smoother);
    Assemble(solver, smoother);
    solver.SetTolerance(tolerance);
  }

  // The creation calls: smoother, DOF and element counts, grid and node maps.
  void Create(VoxelEqSolver8x3& solver, int smoother = VoxelEqSolver8x3::kSmootherGS) {
    solver.SetSmootherType(smoother);
    solver.SetDofCount(n, static_cast<int>(elements.size()));
    solver.InitGrid(grid, voxelToNode.data(), nodeToVoxel.data());
  }

  // The assembly calls, up to the tolerance: slips, system arrays, element matrices,
  // slip penalty and relaxation factor.
  void Assemble(VoxelEqSolver8x3& solver, int smoother = VoxelEqSolver8x3::kSmootherGS) {
    solver.SetSlipNodes(slips.empty() ? nullptr : &slips);
    solver.SetSystem(freeCount, order.data(), static_cast<int>(elements.size()), elements.data(), &rhs,
                     &solution);
    solver.SetElementStiffness(ke);
    solver.SetElementShapeMatrix(ninj);
    solver.SetupSlipPenalty(ke[0]);
    solver.SetRelaxationFactor(smoother == VoxelEqSolver8x3::kSmootherJacobi ? HexElement::JacobiWeight(ke)
                                                                             : 1.0);
    solver.SetElementStressMatrix(element);
  }

  // Dense K of all n DOFs: the weighted element matrices plus the slip penalty
  // (normal scaled by sqrt(Ke[0][0])).
  std::vector<double> DenseK(bool withSlip = true) const {
    std::vector<double> k(static_cast<std::size_t>(n) * n, 0.0);
    int corner[8];
    MeshGrid::CornerOffsets(grid, corner);
    for (int v : elements) {
      int dof[24];
      for (int a = 0; a < 8; ++a)
        for (int c = 0; c < 3; ++c) dof[3 * a + c] = 3 * voxelToNode[v + corner[a]] + c;
      const double w = Weight(v);
      for (int r = 0; r < 24; ++r)
        for (int j = 0; j < 24; ++j) k[static_cast<std::size_t>(dof[r]) * n + dof[j]] += w * ke[24 * r + j];
    }
    if (withSlip) {
      for (const SlipNode& s : slips) {
        if (s.dof <= 0) continue;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b)
            k[static_cast<std::size_t>(s.dof + a) * n + s.dof + b] += ke[0] * s.normal[a] * s.normal[b];
      }
    }
    return k;
  }

  std::vector<double> DenseProduct(const std::vector<double>& k, const std::vector<double>& x) const {
    std::vector<double> y(n, 0.0);
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += k[static_cast<std::size_t>(i) * n + j] * x[j];
      y[i] = sum;
    }
    return y;
  }

  // The free DOFs of the solution of K u = b with the fixed entries of u prescribed,
  // by Gaussian elimination with partial pivoting on the reduced system.
  std::vector<double> DenseSolve(const std::vector<double>& k) const {
    const int f = freeCount;
    std::vector<double> a(static_cast<std::size_t>(f) * f), b(f);
    std::vector<char> isFree(n, 0);
    for (int p = 0; p < f; ++p) isFree[order[p]] = 1;
    for (int p = 0; p < f; ++p) {
      const int i = order[p];
      double rhsValue = rhs[i];
      for (int j = 0; j < n; ++j)
        if (!isFree[j]) rhsValue -= k[static_cast<std::size_t>(i) * n + j] * solution[j];
      b[p] = rhsValue;
      for (int q = 0; q < f; ++q)
        a[static_cast<std::size_t>(p) * f + q] = k[static_cast<std::size_t>(i) * n + order[q]];
    }
    for (int c = 0; c < f; ++c) {
      int pivot = c;
      for (int r = c + 1; r < f; ++r)
        if (std::abs(a[static_cast<std::size_t>(r) * f + c]) >
            std::abs(a[static_cast<std::size_t>(pivot) * f + c]))
          pivot = r;
      if (pivot != c) {
        for (int q = 0; q < f; ++q)
          std::swap(a[static_cast<std::size_t>(c) * f + q], a[static_cast<std::size_t>(pivot) * f + q]);
        std::swap(b[c], b[pivot]);
      }
      const double diag = a[static_cast<std::size_t>(c) * f + c];
      if (diag == 0.0) throw std::runtime_error("singular reference system");
      for (int r = c + 1; r < f; ++r) {
        const double factor = a[static_cast<std::size_t>(r) * f + c] / diag;
        if (factor == 0.0) continue;
        for (int q = c; q < f; ++q)
          a[static_cast<std::size_t>(r) * f + q] -= factor * a[static_cast<std::size_t>(c) * f + q];
        b[r] -= factor * b[c];
      }
    }
    std::vector<double> u(n);
    for (int i = 0; i < n; ++i) u[i] = solution[i];
    std::vector<double> xf(f);
    for (int c = f - 1; c >= 0; --c) {
      double sum = b[c];
      for (int q = c + 1; q < f; ++q) sum -= a[static_cast<std::size_t>(c) * f + q] * xf[q];
      xf[c] = sum / a[static_cast<std::size_t>(c) * f + c];
    }
    for (int p = 0; p < f; ++p) u[order[p]] = xf[p];
    return u;
  }
};

}  // namespace testsystem

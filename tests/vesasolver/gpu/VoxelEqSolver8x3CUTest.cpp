// The GPU equation solvers on the host back end against the processor solvers: the
// same iterations, the same solutions, and the device traffic the design allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "tests/vesasolver/gpu/GpuTestSupport.h"
#include "vesasolver/gpu/HostDeviceBackend.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/gpu/VoxelEqSolver8x3CU.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/gpu/VoxelEqSolver8x3MGCU.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"

namespace {

using gputest::Read;
using gputest::RelativeDifference;
using platform::CudaCopyKind;
using testsystem::VoxelSystem;

constexpr int kJacobi = VoxelEqSolver8x3::kSmootherJacobi;

enum class Load { Cantilever, Rollers, Gravity };

// A solid block (random weights for gravity) with its supports and loads.
std::unique_ptr<VoxelSystem> MakeSystem(Load kind, int nx, int ny, int nz) {
  auto s = std::make_unique<VoxelSystem>(nx, ny, nz, 0.01);
  std::mt19937 rng(17);
  s->SolidBlock(kind == Load::Gravity ? &rng : nullptr);
  s->ComputeMatrices();
  switch (kind) {
    case Load::Cantilever:
      s->ClampAndLoadFarFace(1000.0);
      break;
    case Load::Rollers: {
      // x fixed on the x = 0 face, rollers under the y = 0 and z = 0 faces, pulled in x.
      for (int node = 1; node <= s->nodeCount; ++node) {
        int c[3];
        s->Coordinates(s->nodeToVoxel[node], c);
        for (int a = 1; a < 3; ++a) {
          if (c[a] != 0) continue;
          SlipNode slip;
          slip.dof = 3 * node;
          slip.normal[a] = 1.0;
          s->slips.push_back(slip);
        }
        if (c[0] == nx - 1) s->rhs[3 * node] = 10.0;
      }
      s->SetFree([&](int voxel, int component) { return component == 0 && voxel % nx == 0; });
      break;
    }
    case Load::Gravity:
      for (int node = 1; node <= s->nodeCount; ++node) s->rhs[3 * node + 2] = -0.5;
      s->SetFree([&](int voxel, int) { return voxel % nx == 0; });
      break;
  }
  return s;
}

struct Outcome {
  std::vector<double> u;
  unsigned iterations = 0;
};

template <class Solver>
Outcome Solve(Solver& solver, VoxelSystem& s, double tolerance = 1e-8) {
  s.Attach(solver, kJacobi, tolerance);
  solver.Solve(false);
  return {s.solution, solver.Iterations()};
}

TEST(GpuEquationSolver, JacobiPcgMatchesTheProcessor) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  for (Load kind : {Load::Cantilever, Load::Rollers, Load::Gravity}) {
    auto a = MakeSystem(kind, 14, 6, 6);
    auto b = MakeSystem(kind, 14, 6, 6);
    VoxelEqSolverPCG<VoxelEqSolver8x3> cpu;
    VoxelEqSolverPCG<VoxelEqSolver8x3CU> gpu;
    const Outcome ref = Solve(cpu, *a);
    const Outcome got = Solve(gpu, *b);
    const int k = static_cast<int>(kind);
    EXPECT_GT(ref.iterations, 5u) << k;
    EXPECT_NEAR(static_cast<double>(got.iterations), static_cast<double>(ref.iterations), 1.0) << k;
    EXPECT_LT(RelativeDifference(got.u, ref.u), 1e-6) << k;
    EXPECT_EQ(device.Launches("AVectorSlipKernel") > 0, kind == Load::Rollers) << k;
    device.ClearCounters();
  }
}

// Pre-smoothing that continues from the current x is one weighted Jacobi step with
// K x, as the processor's Jacobi smoother takes it.
TEST(GpuEquationSolver, PreSmoothingFromANonZeroStartMatchesTheProcessor) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  auto a = MakeSystem(Load::Rollers, 10, 6, 6);
  auto b = MakeSystem(Load::Rollers, 10, 6, 6);
  VoxelEqSolverPCG<VoxelEqSolver8x3> cpu;
  VoxelEqSolverPCG<VoxelEqSolver8x3CU> gpu;
  Solve(cpu, *a);
  Solve(gpu, *b);
  // The device arrays of the solve are still there: smooth its registered work
  // vector (as b) against its solution (as x), and the same values on the processor.
  const auto registered = gpu.RegisteredVectors();
  ASSERT_EQ(registered.size(), 5u);  // z, p, q, the work vector, the solution
  VoxelEqSolver::Vector& rhs = *registered[3];
  VoxelEqSolver::Vector& x = *registered[4];
  const int n = gpu.DofCount();
  std::vector<double> hostB = Read(gpu.DevicePointer(rhs.data()), n);
  std::vector<double> hostX = Read(gpu.DevicePointer(x.data()), n);
  for (int i = 0; i < n; ++i) hostB[i] += 1e-3 * std::sin(i);  // a b that x does not solve
  vesacuda::CopyHostToDevice(n, hostB.data(), gpu.DevicePointer(rhs.data()));
  const std::vector<double> before = hostX;

  gpu.Smoother(rhs, x, true, false);
  cpu.Smoother(hostB, hostX, true, false);
  const std::vector<double> got = Read(gpu.DevicePointer(x.data()), n);
  EXPECT_GT(RelativeDifference(hostX, before), 1e-6);  // the step moved x
  EXPECT_LT(RelativeDifference(got, hostX), 1e-12);
  for (int p = gpu.FreeCount(); p < n; ++p) EXPECT_EQ(got[gpu.DofOrder()[p]], before[gpu.DofOrder()[p]]);
}

TEST(GpuEquationSolver, MultigridMatchesTheProcessorWithFewIterations) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  auto a = MakeSystem(Load::Cantilever, 32, 32, 32);
  auto b = MakeSystem(Load::Cantilever, 32, 32, 32);
  auto c = MakeSystem(Load::Cantilever, 32, 32, 32);
  const double tolerance = 1e-7;
  VoxelEqSolverPCG<VoxelEqSolver8x3MG> cpu(0);
  VoxelEqSolverPCG<VoxelEqSolver8x3MGCU> gpu(0);
  VoxelEqSolverPCG<VoxelEqSolver8x3> single;
  const Outcome ref = Solve(cpu, *a, tolerance);
  const Outcome got = Solve(gpu, *b, tolerance);
  const Outcome one = Solve(single, *c, tolerance);
  ASSERT_NE(gpu.Coarser(), nullptr);
  // Both meet the tolerance; their solutions then differ by about the tolerance.
  EXPECT_LT(gpu.Residual(), gpu.AbsTolerance());
  EXPECT_LT(RelativeDifference(got.u, ref.u), 100 * tolerance);
  EXPECT_LE(got.iterations, ref.iterations + ref.iterations / 4 + 2);
  EXPECT_LT(5 * got.iterations, one.iterations) << got.iterations << " vs " << one.iterations;
}

TEST(GpuEquationSolver, OneCopyEachWayPerCycleAndNoneOtherWhileIterating) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  auto s = MakeSystem(Load::Cantilever, 20, 17, 16);
  VoxelEqSolverPCG<VoxelEqSolver8x3MGCU> gpu(0);
  Solve(gpu, *s, 1e-8);
  ASSERT_NE(gpu.Coarser(), nullptr);
  // From the first smoothing step on: the V-cycles are the level-0 Jacobi steps
  // from zero; each copies the coarsest right-hand side down and its solution up;
  // the end of the solve copies the residual and the solution.
  const auto& log = device.LaunchLog();
  std::size_t first = 0;
  while (first < log.size() && log[first].kernel != "JacobiRelaxationKernel") ++first;
  ASSERT_LT(first, log.size());
  int cycles = 0, down = 0, up = 0, other = 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    const auto& r = log[i];
    if (r.kernel == "JacobiRelaxationKernel" && r.n == gpu.DofCount()) ++cycles;
    if (r.kernel == "cudaMemcpyDeviceToHost") ++down;
    if (r.kernel == "cudaMemcpyHostToDevice") ++up;
    if (r.kernel == "cudaMemcpyDeviceToDevice") ++other;
  }
  EXPECT_GE(cycles, static_cast<int>(gpu.Iterations()));
  EXPECT_EQ(up, cycles);
  EXPECT_EQ(down, cycles + 2);
  EXPECT_EQ(other, 0);
  // One more cycle: exactly one copy each way.
  device.ClearCounters();
  gpu.ApplyPreconditioner();
  EXPECT_EQ(device.Copies(CudaCopyKind::DeviceToHost), 1);
  EXPECT_EQ(device.Copies(CudaCopyKind::HostToDevice), 1);
  EXPECT_EQ(device.Launches("AVectorSlipKernel"), 0);  // no slip nodes, no slip term
  EXPECT_EQ(gpu.SlipCount(), 0);
}

TEST(GpuEquationSolver, RegistrationLookupReleaseAndRepeatedSolve) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  auto s = MakeSystem(Load::Rollers, 18, 16, 16);
  VoxelEqSolverPCG<VoxelEqSolver8x3MGCU> gpu(0);
  std::vector<double> stranger(4, 1.0);
  EXPECT_EQ(gpu.DevicePointer(stranger.data()), stranger.data());

  const Outcome first = Solve(gpu, *s);
  const auto order = gpu.RegisteredVectors();
  ASSERT_EQ(order.size(), 5u);  // z, p, q, then the work vector and the solution
  EXPECT_NE(gpu.DevicePointer(order[0]->data()), order[0]->data());
  EXPECT_EQ(gpu.DevicePointer(stranger.data()), stranger.data());
  // Fixed DOFs are exactly 0 in the solution and in the device's inverse diagonal.
  const std::vector<double> invD = Read(gpu.DeviceInverseDiagonal(), gpu.DofCount());
  for (int p = gpu.FreeCount(); p < gpu.DofCount(); ++p) {
    EXPECT_EQ(first.u[gpu.DofOrder()[p]], 0.0);
    EXPECT_EQ(invD[gpu.DofOrder()[p]], 0.0);
  }
  EXPECT_GT(gpu.SlipCount(), 0);

  // A second solve from zero: the same registrations in the same order, the same result.
  std::fill(s->solution.begin(), s->solution.end(), 0.0);
  gpu.SetTolerance(1e-8);
  gpu.Solve(false);
  EXPECT_EQ(gpu.RegisteredVectors(), order);
  EXPECT_EQ(s->solution, first.u);
  EXPECT_EQ(gpu.Iterations(), first.iterations);

  // After release nothing is found and every device array is gone, on every level.
  double* z = order[0]->data();
  gpu.ReleaseDeviceMemory();
  EXPECT_EQ(gpu.DevicePointer(z), z);
  EXPECT_EQ(gpu.DeviceCopyCount(), 0);
  EXPECT_EQ(device.AllocationCount(), 0u);
}

// A continued solve keeps the device arrays and refreshes the system in them: with
// the loads doubled, the solution doubles.
template <class Solver>
void ExpectContinuedSolveFollowsTheNewLoads(HostDeviceBackend& device, Solver& gpu, int nx, int ny, int nz) {
  auto s = MakeSystem(Load::Gravity, nx, ny, nz);
  const Outcome first = Solve(gpu, *s);
  const std::size_t arrays = device.AllocationCount();
  for (double& b : s->rhs) b *= 2.0;
  gpu.SetTolerance(1e-8);
  device.ClearCounters();
  gpu.Solve(true);
  EXPECT_EQ(device.AllocationCount(), arrays);
  std::vector<double> doubled = first.u;
  for (double& v : doubled) v *= 2.0;
  EXPECT_LT(RelativeDifference(s->solution, doubled), 1e-6);
}

TEST(GpuEquationSolver, ContinuedSolveRefreshesTheSystemOnTheDevice) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  VoxelEqSolverPCG<VoxelEqSolver8x3CU> jacobi;
  ExpectContinuedSolveFollowsTheNewLoads(device, jacobi, 12, 6, 6);
  VoxelEqSolverPCG<VoxelEqSolver8x3MGCU> multigrid(0);
  ExpectContinuedSolveFollowsTheNewLoads(device, multigrid, 18, 16, 16);
}

TEST(GpuEquationSolver, FailedAllocationResetsOnceAndTheSolverDiesQuietly) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  auto s = MakeSystem(Load::Cantilever, 10, 6, 6);
  auto gpu = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3CU>>();
  s->Attach(*gpu, kJacobi, 1e-8);
  gpu->Solve(false);  // device arrays of a first solve exist
  device.FailNext(HostDeviceBackend::Call::Malloc, platform::kCudaErrorMemoryAllocation);
  try {
    gpu->Solve(false);
    ADD_FAILURE() << "the failed allocation went unnoticed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR: CUDA 2 (cudaErrorMemoryAllocation) \"cudaMalloc((void **)&d_Vector, mem_size)\" \n");
  }
  EXPECT_EQ(device.Resets(), 1);
  EXPECT_NO_THROW(gpu.reset());
  EXPECT_EQ(device.Resets(), 1);

  // A fresh solver after the reset works again and releases what it made.
  auto again = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3CU>>();
  auto t = MakeSystem(Load::Cantilever, 10, 6, 6);
  t->Attach(*again, kJacobi, 1e-8);
  again->Solve(false);
  EXPECT_LT(again->Residual(), again->AbsTolerance());
  again.reset();
  EXPECT_EQ(device.AllocationCount(), 0u);
}

}  // namespace

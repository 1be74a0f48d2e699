// The voxel solver against closed-form elasticity, driven through its entry table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "SolverTestModel.h"
#include "tests/support/ThreadCount.h"
#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/gpu/HostDeviceBackend.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/SolverTeam.h"
#include "vesasolver/solver/VoxelESASolver3D.h"

namespace {

using solvertest::Constraint;
using solvertest::Load;
using solvertest::Model;

constexpr double kE = 2e11;
constexpr double kNu = 0.3;

// A bar of L x W x W voxels (voxels 1..L, 1..W, 1..W of a grid with an empty layer
// around it) on rollers at x-, y- and z- (slip normals on the empty voxels next to
// those faces) with a traction p on its x+ face.
void BarInTension(Model& m, int length, int width, double p) {
  std::vector<int> xs = m.Box(0, 1, 1, width + 1, 1, width + 1);
  std::vector<int> ys = m.Box(1, length + 1, 0, 1, 1, width + 1);
  std::vector<int> zs = m.Box(1, length + 1, 1, width + 1, 0, 1);
  m.api->ClearBoundaryConditions(m.solver);
  m.AddSlip(xs, 1.0, 0.0, 0.0);
  m.AddSlip(ys, 0.0, 1.0, 0.0);
  m.AddSlip(zs, 0.0, 0.0, 1.0);
  m.AddPerNode(Load(1), m.Box(length, length + 1, 1, width + 1, 1, width + 1), 2, p);
}

TEST(VoxelElasticity, PatchTestBarInTension) {
  const int length = 8, width = 3;
  const double h = 0.01, p = 1e6;
  Model m(length + 2, width + 2, width + 2, h);
  m.Fill(1, length + 1, 1, width + 1, 1, width + 1, 255);
  m.Create(1, kE, kNu);
  BarInTension(m, length, width, p);
  ASSERT_TRUE(m.Solve());

  const std::vector<double> stress = m.Result('O');
  const std::vector<double> strain = m.Result('_');
  const std::vector<double> ux = m.Result('1');
  const std::vector<int> map = m.NodeMap();
  const int nodes = m.NodeCount();
  ASSERT_EQ(nodes, (length + 1) * (width + 1) * (width + 1));
  const double eps = p / kE;
  for (int n = 0; n < nodes; ++n) {
    const double* s = &stress[6 * n];
    const double* e = &strain[6 * n];
    EXPECT_NEAR(s[0] / p, 1.0, 1e-3) << "node " << n;
    for (int q = 1; q < 6; ++q) EXPECT_LT(std::abs(s[q]) / p, 1e-3) << "node " << n << " component " << q;
    EXPECT_NEAR(e[0] / eps, 1.0, 1e-3);
    EXPECT_NEAR(e[1] / eps, -kNu, 1e-3);
    EXPECT_NEAR(e[2] / eps, -kNu, 1e-3);
    for (int q = 3; q < 6; ++q) EXPECT_LT(std::abs(e[q]) / eps, 1e-3);
  }
  // Displacement grows linearly from the roller at grid plane x = 1.
  for (int i = 1; i <= length + 1; ++i) {
    const int n = map[m.At(i, 2, 2)];
    ASSERT_GE(n, 0);
    EXPECT_NEAR(ux[n], eps * (i - 1) * h, 1e-3 * eps * h);
  }
}

// The same bar with every voxel two thirds full: elements next to a fixed, loaded or
// slip node give their stress at their weight, the others at full stiffness.
TEST(VoxelElasticity, PartlyFilledBarStressesAtWeightOrFullStiffness) {
  const int length = 8, width = 3;
  const double p = 1e6;
  Model m(length + 2, width + 2, width + 2, 0.01);
  m.Fill(1, length + 1, 1, width + 1, 1, width + 1, 192);
  const double w = 64.0 / 127.0;
  m.Create(1, kE, kNu);
  BarInTension(m, length, width, p);
  ASSERT_TRUE(m.Solve());
  const std::vector<int> map = m.NodeMap();
  const std::vector<double> stress = m.Result('O');
  const std::vector<double> mises = m.Result('G');
  const std::vector<double> mean = m.Result('H');
  const std::vector<float> meanFloat = m.ResultFloat('H');
  const std::vector<double> energy = m.Result('a');

  // All eight elements around grid point (5, 3, 3) are away from the boundary nodes:
  // sigma = D eps with eps = p / (w E), weighted sum w sigma / sum w^2 for 'O'.
  const int inner = map[m.At(5, 3, 3)];
  EXPECT_NEAR(stress[6 * inner] / (p / (w * w)), 1.0, 1e-3);
  EXPECT_NEAR(mises[inner] / (p / w), 1.0, 1e-3);
  EXPECT_NEAR(mean[inner] / (p / (3 * w)), 1.0, 1e-3);
  // The float accessor evaluates the mean stress with the weight everywhere.
  EXPECT_NEAR(meanFloat[inner] / (p / 3), 1.0, 1e-3);
  // Energy density of the weighted material: w 1/2 sigma eps per unit volume.
  EXPECT_NEAR(energy[inner] / (p * p / (2 * w * kE)), 1.0, 1e-3);

  // Grid point (5, 1, 1) touches two elements, both next to roller nodes.
  const int edge = map[m.At(5, 1, 1)];
  EXPECT_NEAR(stress[6 * edge] / (p / w), 1.0, 1e-3);
  EXPECT_NEAR(mises[edge] / p, 1.0, 1e-3);
}

struct Cantilever {
  double tipDeflection = 0.0;
  double timoshenko = 0.0;
};

// Clamped at x = 0 (the empty voxels before the x- face), a downward tip load P
// spread over the x+ face.
Cantilever SolveCantilever(int length, int depth, double h, int solverFlags) {
  Model m(length + 2, depth + 2, depth + 2, h);
  m.Fill(1, length + 1, 1, depth + 1, 1, depth + 1, 255);
  m.Create(solverFlags, kE, kNu, 7850.0, 1e-7);
  const std::vector<int> clamp = m.Box(0, 1, 1, depth + 1, 1, depth + 1);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  const double load = 1000.0;
  const double side = depth * h;
  m.AddPerNode(Load(3), m.Box(length, length + 1, 1, depth + 1, 1, depth + 1), 2, -load / (side * side));
  EXPECT_TRUE(m.Solve());

  // Mean vertical displacement of the tip face, sampled at its nodes.
  std::vector<double> points;
  for (int k = 1; k <= depth + 1; ++k)
    for (int j = 1; j <= depth + 1; ++j) points.insert(points.end(), {(length + 1) * h, j * h, k * h});
  std::vector<double> uz(points.size() / 3);
  m.api->SampleResult(m.solver, '3', uz.data(), static_cast<int>(uz.size()), points.data());
  Cantilever c;
  for (double v : uz) c.tipDeflection -= v / uz.size();

  const double span = length * h, area = side * side, inertia = side * side * side * side / 12.0;
  const double shear = kE / (2.0 * (1.0 + kNu)), kappa = 10.0 * (1.0 + kNu) / (12.0 + 11.0 * kNu);
  c.timoshenko = load * span * span * span / (3.0 * kE * inertia) + load * span / (kappa * shear * area);
  return c;
}

TEST(VoxelElasticity, CantileverTipDeflectionApproachesTimoshenko) {
  const Cantilever coarse = SolveCantilever(40, 6, 0.0025, 1);
  const double coarseError = std::abs(coarse.tipDeflection / coarse.timoshenko - 1.0);
  EXPECT_LT(coarseError, 0.10);
  const Cantilever fine = SolveCantilever(80, 12, 0.00125, 1);
  const double fineError = std::abs(fine.tipDeflection / fine.timoshenko - 1.0);
  EXPECT_LT(fineError, coarseError);
}

// The device solvers (multigrid 201, Jacobi 137) through the entry table, with the
// host back end as the device; without a device the same flags solve on the processor.
TEST(VoxelElasticity, DeviceSolversGivePatchStressAndCantileverDeflection) {
  const int length = 8, width = 3;
  const double h = 0.01, p = 1e6;
  HostDeviceBackend one;
  HostDeviceBackend none(std::vector<platform::CudaDeviceProperties>{});
  struct Case {
    int flags;
    HostDeviceBackend* device;
  };
  for (const Case& c : {Case{201, &one}, Case{137, &one}, Case{201, &none}}) {
    ScopedDeviceBackend use(*c.device);
    testing::internal::CaptureStdout();  // the device choice names the device
    Model m(length + 2, width + 2, width + 2, h);
    m.Fill(1, length + 1, 1, width + 1, 1, width + 1, 255);
    m.Create(c.flags, kE, kNu);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.solver->EquationSolver()->IsGpu(), c.device == &one) << c.flags;
    BarInTension(m, length, width, p);
    ASSERT_TRUE(m.Solve());
    const std::vector<double> stress = m.Result('O');
    for (int n = 0; n < m.NodeCount(); ++n) {
      ASSERT_NEAR(stress[6 * n] / p, 1.0, 1e-3) << c.flags << " node " << n;
      for (int q = 1; q < 6; ++q) ASSERT_LT(std::abs(stress[6 * n + q]) / p, 1e-3) << c.flags;
    }
    testing::internal::CaptureStdout();
    const Cantilever beam = SolveCantilever(40, 6, 0.0025, c.flags);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(std::abs(beam.tipDeflection / beam.timoshenko - 1.0), 0.10) << c.flags;
  }
}

TEST(VoxelElasticity, BiCGStabAndConjugateGradientsAgree) {
  const Cantilever cg = SolveCantilever(20, 4, 0.005, 1);
  const Cantilever bicg = SolveCantilever(20, 4, 0.005, 2);
  EXPECT_NEAR(bicg.tipDeflection / cg.tipDeflection, 1.0, 1e-5);
}

// Each iteration stops at the tolerance it is given: the absolute tolerance is
// the asked one times the norm of the initial residual, every final relative
// residual lies below the asked tolerance, and over a sweep of tolerances the
// final residuals reach into the decade just below it (a solve that stopped
// ten times tighter than asked would leave them all below a tenth of it).
TEST(VoxelElasticity, SolveStopsAtTheAskedTolerance) {
  for (int flags : {kSolverMethodPCG, kSolverMethodBiCGStab, kSolverFlagsDefault}) {
    double closest = 0.0;
    for (double tolerance = 1e-3; tolerance > 1e-8; tolerance /= 3.0) {
      Model m(22, 6, 6, 0.005);
      m.Fill(1, 21, 1, 5, 1, 5, 255);
      m.Create(flags, kE, kNu, 7850.0, tolerance);
      const std::vector<int> clamp = m.Box(0, 1, 1, 5, 1, 5);
      for (int axis = 1; axis <= 3; ++axis)
        m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
      m.AddPerNode(Load(3), m.Box(20, 21, 1, 5, 1, 5), 2, -1e6);
      ASSERT_TRUE(m.Solve()) << flags;
      const VoxelEqSolver& eq = *m.solver->EquationSolver();
      ASSERT_GT(eq.RhsNorm(), 0.0);
      EXPECT_DOUBLE_EQ(eq.AbsTolerance(), tolerance * eq.RhsNorm()) << flags << " " << tolerance;
      int iterations = 0;
      double residual = 0.0;
      m.api->GetSolverStats(m.solver, &iterations, &residual);
      EXPECT_GT(iterations, 1) << flags << " " << tolerance;
      EXPECT_LT(residual, tolerance) << flags << " " << tolerance;
      closest = std::max(closest, residual / tolerance);
    }
    EXPECT_GT(closest, 0.1) << flags;
  }
}

TEST(VoxelElasticity, GravityLoadsSumToTheWeight) {
  // Mixed fill, no constraints: the z entries of the right-hand side hold the
  // weight of the material, rho g h^3 times the sum of the element weights.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> flag(129, 255);
  const int nx = 7, ny = 6, nz = 5;
  std::vector<std::uint8_t> flags(nx * ny * nz, 0);
  double weights = 0.0;
  for (int k = 1; k < nz - 1; ++k)
    for (int j = 1; j < ny - 1; ++j)
      for (int i = 1; i < nx - 1; ++i) {
        const int f = flag(rng);
        flags[i + nx * (j + ny * k)] = static_cast<std::uint8_t>(f);
        weights += (f - 128) / 127.0;
      }
  const double h = 0.002, rho = 7850.0, g[3] = {0.0, 0.0, -9.81};
  VoxelESASolver3D solver(flags.data(), nx, ny, nz, h, nullptr);
  solver.SetMaterial({rho, kE, kNu, 0.0}, 1000);
  solver.Initialize(0, 0, 0);
  solver.SetGravityVector(g);
  solver.SetInitialSolution(0, nullptr, nullptr);
  solver.AssembleSystem();
  double sum[3] = {0.0, 0.0, 0.0};
  const std::vector<double>& rhs = solver.RightHandSide();
  for (int n = 1; n < solver.NodeBound(); ++n)
    for (int a = 0; a < 3; ++a) sum[a] += rhs[3 * n + a];
  const double weight = rho * g[2] * weights * h * h * h;
  EXPECT_NEAR(sum[2] / weight, 1.0, 1e-12);
  EXPECT_EQ(sum[0], 0.0);
  EXPECT_EQ(sum[1], 0.0);
}

TEST(VoxelElasticity, ColumnUnderOwnWeight) {
  // A column standing on rollers; top displacement rho g L^2 / 2E.
  const int height = 20, width = 3;
  const double h = 0.01, rho = 7850.0;
  Model m(width + 2, width + 2, height + 2, h);
  m.Fill(1, width + 1, 1, width + 1, 1, height + 1, 255);
  m.solver = m.api->CreateSolver3D(m.flags.data(), h, m.nx, m.ny, m.nz, m.origin);
  m.api->SetSolverFlags(m.solver, 1);
  m.api->SetMaterial(m.solver, rho, kE, kNu, 4.5e8);
  EXPECT_EQ(m.api->Initialize(m.solver, 2, 1, 0), 2);  // standard gravity along -z
  m.api->SetTolerance(m.solver, 1e-8);
  m.AddSlip(m.Box(1, width + 1, 1, width + 1, 0, 1), 0.0, 0.0, 1.0);
  m.AddSlip(m.Box(0, 1, 1, width + 1, 1, height + 1), 1.0, 0.0, 0.0);
  m.AddSlip(m.Box(1, width + 1, 0, 1, 1, height + 1), 0.0, 1.0, 0.0);
  ASSERT_TRUE(m.Solve());
  const std::vector<double> uz = m.Result('3');
  const std::vector<int> map = m.NodeMap();
  const double span = height * h;
  const double expected = -rho * 9.81 * span * span / (2.0 * kE);
  EXPECT_NEAR(uz[map[m.At(2, 2, height + 1)]] / expected, 1.0, 0.02);
}

TEST(VoxelElasticity, ClapeyronWorkEqualsStrainEnergy) {
  // A clamped beam with random fill under a tip traction on full voxels: half the
  // work of the loads on the displacements equals the strain energy of the elements.
  const int length = 10, depth = 3;
  const double h = 0.01, traction = -2e6;
  Model m(length + 2, depth + 2, depth + 2, h);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> flag(140, 255);
  for (int k = 1; k <= depth; ++k)
    for (int j = 1; j <= depth; ++j)
      for (int i = 1; i <= length; ++i) m.flags[m.At(i, j, k)] = static_cast<std::uint8_t>(i == length ? 255 : flag(rng));
  m.Create(1, kE, kNu);
  const std::vector<int> clamp = m.Box(0, 1, 1, depth + 1, 1, depth + 1);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  const std::vector<int> tip = m.Box(length, length + 1, 1, depth + 1, 1, depth + 1);
  m.AddPerNode(Load(3), tip, 2, traction);
  ASSERT_TRUE(m.Solve());

  const std::vector<double> u = m.Result('4');
  const std::vector<int> map = m.NodeMap();
  // Work: each tip face carries traction h^2 / 4 at each of its four x+ corners.
  double work = 0.0;
  for (int v : tip)
    for (int c : {1, 3, 5, 7}) {
      const int node = map[v + (c & 1) + m.nx * ((c >> 1) & 1) + m.nx * m.ny * (c >> 2)];
      work += traction * h * h * 0.25 * u[3 * node + 2];
    }
  HexElement element;
  double ke[576];
  element.ComputeKe(kE, kNu, h, ke);
  double energy = 0.0;
  for (int k = 1; k <= depth; ++k)
    for (int j = 1; j <= depth; ++j)
      for (int i = 1; i <= length; ++i) {
        const int v = m.At(i, j, k);
        double ue[24];
        for (int c = 0; c < 8; ++c) {
          const int node = map[v + (c & 1) + m.nx * ((c >> 1) & 1) + m.nx * m.ny * (c >> 2)];
          for (int a = 0; a < 3; ++a) ue[3 * c + a] = u[3 * node + a];
        }
        energy += element.StrainEnergy(ue, (m.flags[v] - 128) / 127.0);
      }
  EXPECT_GT(energy, 0.0);
  EXPECT_NEAR(0.5 * work / energy, 1.0, 1e-6);
}

TEST(VoxelElasticity, ResultsDoNotDependOnTheThreadCount) {
  auto run = [] {
    Model m(14, 6, 6, 0.01);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> flag(129, 255);
    for (int k = 1; k < 5; ++k)
      for (int j = 1; j < 5; ++j)
        for (int i = 1; i < 13; ++i) m.flags[m.At(i, j, k)] = static_cast<std::uint8_t>(flag(rng));
    m.Create(89, kE, kNu, 7850.0, 1e-6);
    m.api->AddBoundaryValues(m.solver, Constraint(1), 16, m.Box(0, 1, 1, 5, 1, 5).data(), 0.0);
    m.api->AddBoundaryValues(m.solver, Constraint(2), 16, m.Box(0, 1, 1, 5, 1, 5).data(), 0.0);
    m.api->AddBoundaryValues(m.solver, Constraint(3), 16, m.Box(0, 1, 1, 5, 1, 5).data(), 0.0);
    m.AddPerNode(Load(3), m.Box(12, 13, 1, 5, 1, 5), 2, -1e6);
    const double g[3] = {0.0, -9.81, 0.0};
    m.api->AddBodyForce(m.solver, g);
    m.Solve();
    std::vector<double> out = m.Result('4');
    for (int code : {'G', 'O', 'a', 'W'}) {
      const std::vector<double> r = m.Result(code);
      out.insert(out.end(), r.begin(), r.end());
    }
    out.push_back(m.api->GetResultMax(m.solver, 'G'));
    return out;
  };
  // The solve must use every thread asked for, not fewer because the machine
  // is busy.
  const bool adaptive = solverteam::SetAdaptiveTeam(false);
  const std::vector<double> one = testthreads::RunWithThreads(1, run);
  const std::vector<double> all = testthreads::RunWithThreads(testthreads::AllCores(), run);
  EXPECT_EQ(solverteam::LastTeamSize(), testthreads::AllCores());
  solverteam::SetAdaptiveTeam(adaptive);
  ASSERT_EQ(one.size(), all.size());
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], all[i]) << "entry " << i;
}

TEST(VoxelElasticity, SolverStatsAndUnloadedCase) {
  Model m(12, 5, 5, 0.01);
  m.Fill(1, 11, 1, 4, 1, 4, 255);
  m.Create(1, kE, kNu, 7850.0, 1e-6);
  int iterations = -1;
  double residual = -1.0;
  m.api->GetSolverStats(m.solver, &iterations, &residual);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(residual, 0.0);

  const std::vector<int> clamp = m.Box(0, 1, 1, 4, 1, 4);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  m.AddPerNode(Load(2), m.Box(10, 11, 1, 4, 1, 4), 2, 1e6);
  ASSERT_TRUE(m.Solve());
  m.api->GetSolverStats(m.solver, &iterations, &residual);
  EXPECT_GT(iterations, 0);
  EXPECT_GT(residual, 0.0);
  EXPECT_LE(residual, 1e-6);
  EXPECT_GT(m.api->GetResultMax(m.solver, '2'), 0.0);

  // Next load case: the same supports, no load.
  m.api->ClearBoundaryConditions(m.solver);
  for (int axis = 1; axis <= 3; ++axis)
    m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
  ASSERT_TRUE(m.Solve());
  for (double v : m.Result('4')) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(m.api->GetResultMax(m.solver, '4'), 0.0);
  m.api->GetSolverStats(m.solver, &iterations, &residual);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(residual, 0.0);
}

TEST(VoxelElasticity, SlipNodesHoldAcrossRepeatedSolves) {
  // A clamped beam whose lower face nodes lean on a plane inclined to the axes (a
  // penalty along its normal): the slip records keep their voxels, so solving the
  // same load case again gives the same answer.
  auto run = [](bool slip, int solves) {
    Model m(12, 5, 5, 0.01);
    m.Fill(1, 11, 1, 4, 1, 4, 255);
    m.Create(1, kE, kNu, 7850.0, 1e-8);
    const std::vector<int> clamp = m.Box(0, 1, 1, 4, 1, 4);
    for (int axis = 1; axis <= 3; ++axis)
      m.api->AddBoundaryValues(m.solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
    if (slip) m.AddSlip(m.Box(5, 12, 1, 5, 1, 2), 0.0, 0.6, 0.8);
    m.AddPerNode(Load(3), m.Box(10, 11, 1, 4, 1, 4), 2, -1e6);
    std::vector<std::vector<double>> results;
    for (int s = 0; s < solves; ++s) {
      EXPECT_TRUE(m.Solve());
      results.push_back(m.Result('4'));
    }
    return results;
  };
  const auto sliding = run(true, 2);
  EXPECT_EQ(sliding[0], sliding[1]);
  const auto free = run(false, 1);
  const double tip = std::abs(free[0][free[0].size() - 1]);
  EXPECT_LT(std::abs(sliding[0][sliding[0].size() - 1]), 0.9 * tip);
}

TEST(VoxelElasticity, SolveBeforeInitializeAndFailedSolveReportFalse) {
  EsaSolverApi* api = GetEsaSolverTable();
  std::vector<std::uint8_t> flags(27, 0);
  flags[0] = 255;
  VoxelESASolver* s = api->CreateSolver3D(flags.data(), 1.0, 3, 3, 3, nullptr);
  EXPECT_FALSE(api->Solve(s, 0, nullptr, nullptr));
  api->DestroySolver(s);

  // An element of weight 0 carries a free node: no stiffness, no finite solution.
  Model m(4, 4, 4, 0.01);
  m.Fill(1, 3, 1, 2, 1, 2, 255);
  m.flags[m.At(2, 1, 1)] = 128;
  m.Create(1, kE, kNu);
  m.api->AddBoundaryValues(m.solver, Constraint(1), 1, m.Box(0, 1, 1, 2, 1, 2).data(), 0.0);
  m.api->AddBoundaryValues(m.solver, Constraint(2), 1, m.Box(0, 1, 1, 2, 1, 2).data(), 0.0);
  m.api->AddBoundaryValues(m.solver, Constraint(3), 1, m.Box(0, 1, 1, 2, 1, 2).data(), 0.0);
  m.AddPerNode(Load(3), {m.At(3, 1, 1)}, 7, 1e6);
  EXPECT_FALSE(m.Solve());
  int iterations = 0;
  double residual = 0.0;
  m.api->GetSolverStats(m.solver, &iterations, &residual);
  EXPECT_TRUE(std::isnan(residual));
}

}  // namespace

TEST(VoxelElasticity, ContinuedSolveReachesATighterTolerance) {
  // A solve stopped at a loose tolerance and carried on at a tight one gives
  // the tight solve's answer; there is nothing to carry on before a solve.
  auto clamped = [](double tolerance) {
    auto m = std::make_unique<Model>(12, 5, 5, 0.01);
    m->Fill(1, 11, 1, 4, 1, 4, 255);
    m->Create(1, kE, kNu, 7850.0, tolerance);
    const std::vector<int> clamp = m->Box(0, 1, 1, 4, 1, 4);
    for (int axis = 1; axis <= 3; ++axis)
      m->api->AddBoundaryValues(m->solver, Constraint(axis), static_cast<int>(clamp.size()), clamp.data(), 0.0);
    m->AddPerNode(Load(3), m->Box(10, 11, 1, 4, 1, 4), 2, -1e6);
    return m;
  };
  const auto tight = clamped(1e-9);
  ASSERT_TRUE(tight->Solve());
  const double reference = tight->api->GetResultMax(tight->solver, '4');

  const auto loose = clamped(1e-2);
  EXPECT_FALSE(loose->api->ContinueSolve(loose->solver));
  ASSERT_TRUE(loose->Solve());
  int iterations = 0;
  double first = 0.0, continued = 0.0;
  loose->api->GetSolverStats(loose->solver, &iterations, &first);
  EXPECT_GT(first, 1e-9);
  loose->api->SetTolerance(loose->solver, 1e-9);
  ASSERT_TRUE(loose->api->ContinueSolve(loose->solver));
  loose->api->GetSolverStats(loose->solver, &iterations, &continued);
  EXPECT_GT(iterations, 0);
  EXPECT_LE(continued, 1e-9);
  EXPECT_NEAR(loose->api->GetResultMax(loose->solver, '4'), reference, 1e-6 * reference);
}

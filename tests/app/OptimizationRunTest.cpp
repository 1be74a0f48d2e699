// Whole optimisation runs through the run loop with the real facade: a
// cantilever study fed by a study-import double, outcomes recorded by export
// doubles.
#include <gtest/gtest.h>
#include <vtkMassProperties.h>
#include <vtkPolyData.h>
#include <vtkPoints.h>
#include <vtkCellArray.h>
#include <vtkFeatureEdges.h>
#include <vtkImplicitPolyDataDistance.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/RunLoop.h"
#include "app/Tovrane.h"
#include "appbase/ITovrane.h"
#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "tests/app/StudyRun.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testshapes::Box;
using testsupport::TempDir;
using studyrun::Recorded;
using studyrun::RunStudy;

// The cantilever: length L along x, a square section S, clamped in a block
// at x = 0 and loaded downwards in a block at x = L, each block T long.
struct Cantilever {
  double length = 0.325;
  double section = 0.08;
  double block = 0.02;
  double voxel = 0.005;  // 64 voxels along the ports' extent: the smallest grid allowed
  double force = 30000.0;
  double safetyFactor = 2.0;
  double modulus = 2e11;
  double poisson = 0.29;
  double strength = 5.85e8;
  double density = 7850.0;

  vtkSmartPointer<vtkPolyData> Fixed() const { return Box(0, 0, 0, block, section, section); }
  vtkSmartPointer<vtkPolyData> Loaded() const { return Box(length - block, 0, 0, length, section, section); }

  // The study import of this study.
  bool Feed(ITovrane& facade) const {
    facade.AddSeedGeometry("design", Box(0, 0, 0, length, section, section));
    facade.AddKeepInGeometry("fixed", Fixed(), true);
    facade.AddKeepInGeometry("loaded", Loaded(), true);
    facade.SetMaterial("Steel", density, modulus, poisson, strength);
    facade.SetMaxVoxelCount(16000000);
    return facade.AddVolumeConstraint(0, "fixed", {0, 0, 0}) &&
           facade.AddVolumeLoad(0, "loaded", {0, 0, -force});
  }

  // Tip deflection of a Timoshenko beam clamped at the face of the fixed
  // block and loaded at the centre of the loaded one.
  double Timoshenko() const {
    const double l = length - block - 0.5 * block;
    const double inertia = std::pow(section, 4) / 12.0;
    const double shear = modulus / (2.0 * (1.0 + poisson));
    const double kappa = 10.0 * (1.0 + poisson) / (12.0 + 11.0 * poisson);
    return force * l * l * l / (3.0 * modulus * inertia) + force * l / (kappa * shear * section * section);
  }
};

// (iteration, convergence) of every "Iteration [i] OK, convergence [c]" line.
std::vector<std::pair<int, double>> ConvergenceLines(const std::string& out) {
  std::vector<std::pair<int, double>> lines;
  const std::regex line(R"(Iteration \[(\d+)\] OK, convergence \[([0-9.]+)\])");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    lines.emplace_back(std::stoi((*it)[1]), std::stod((*it)[2]));
  return lines;
}

double SignedVolume(vtkPolyData* shape) {
  auto mass = vtkSmartPointer<vtkMassProperties>::New();
  mass->SetInputData(shape);
  mass->Update();
  return mass->GetKx() * mass->GetVolumeX() + mass->GetKy() * mass->GetVolumeY() + mass->GetKz() * mass->GetVolumeZ();
}

int OpenEdges(vtkPolyData* shape) {
  auto edges = vtkSmartPointer<vtkFeatureEdges>::New();
  edges->SetInputData(shape);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOn();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  return static_cast<int>(edges->GetOutput()->GetNumberOfCells());
}

}  // namespace

namespace {

// Points of a keep-in block that the shape must hold: the centre of every
// face and, on every face, the points half-way from its centre to its corners
// (the extracted surface rounds the block's edges and corners).
std::vector<std::array<double, 3>> HeldPoints(vtkPolyData* block) {
  double b[6];
  block->GetBounds(b);
  const double c[3] = {0.5 * (b[0] + b[1]), 0.5 * (b[2] + b[3]), 0.5 * (b[4] + b[5])};
  std::vector<std::array<double, 3>> points;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (double su : {0.0, -0.5, 0.5})
        for (double sv : {0.0, -0.5, 0.5}) {
          if ((su == 0.0) != (sv == 0.0)) continue;
          std::array<double, 3> p{};
          p[axis] = b[2 * axis + side];
          p[u] = c[u] + su * (b[2 * u + 1] - b[2 * u]);
          p[v] = c[v] + sv * (b[2 * v + 1] - b[2 * v]);
          points.push_back(p);
        }
    }
  }
  return points;
}

TEST(OptimizationRunTest, MinimumMassCantileverReachesItsObjective) {
  const Cantilever beam;
  const double tolerance = 0.2;
  Recorded rec;
  const std::string error = RunStudy(
      [beam](ITovrane& f) { return beam.Feed(f) && f.SetMinimizeMassObjective(beam.safetyFactor, beam.voxel); },
      tolerance, 0, rec);

  // The run ends with the objective reached.
  EXPECT_EQ(error, "");
  EXPECT_NE(rec.out.find("SUCCESS: objective reached"), std::string::npos);
  const auto lines = ConvergenceLines(rec.out);
  ASSERT_GT(lines.size(), 20u);
  for (const auto& [iteration, convergence] : lines) {
    // Fewer than 20 energies keep the energy term at 0.5.
    if (iteration <= 18) {
      EXPECT_GE(convergence, 0.5) << iteration;
    }
  }
  EXPECT_LT(lines.back().second, tolerance);
  ASSERT_EQ(rec.saved.size(), lines.size());
  const IterationState& last = rec.saved.back();
  EXPECT_TRUE(last.objective);
  EXPECT_GE(last.minimumFactorOfSafety, beam.safetyFactor);
  EXPECT_NEAR(last.mass, last.volume * beam.density, 1e-12);
  EXPECT_LT(last.volume, rec.saved.front().volume);

  // Every saved shape is closed, outward and holds the keep-in blocks within
  // a voxel and a half: the extracted surface is decimated to edges of up to
  // 2.5 voxels, and where a hole opens against a block face the flattened
  // triangles pass up to about one voxel from it (1.03 voxels seen on an early
  // outcome).
  const double h = 1.5 * beam.voxel;
  const vtkSmartPointer<vtkPolyData> blocks[] = {beam.Fixed(), beam.Loaded()};
  for (std::size_t n = 0; n < rec.saved.size(); ++n) {
    vtkPolyData* shape = rec.saved[n].outputGeometry.Get();
    ASSERT_NE(shape, nullptr) << n;
    EXPECT_EQ(OpenEdges(shape), 0) << n;
    EXPECT_GT(SignedVolume(shape), 0.0) << n;
    auto distance = vtkSmartPointer<vtkImplicitPolyDataDistance>::New();
    distance->SetInput(shape);
    for (const auto& block : blocks) {
      for (const auto& p : HeldPoints(block)) {
        EXPECT_LE(distance->EvaluateFunction(p[0], p[1], p[2]), h) << n << " at " << p[0] << " " << p[1] << " " << p[2];
      }
    }
  }

  // The first analysis against beam theory: the tip deflection of a
  // Timoshenko beam, and the strain energy as the work of the load.
  const std::regex deflection(R"(Max Deflection: ([0-9.eE+-]+) mm)");
  const std::regex energy(R"(Effective Energy: ([0-9.eE+-]+) \(N\*m\))");
  std::smatch d, e;
  ASSERT_TRUE(std::regex_search(rec.runLog, d, deflection));
  ASSERT_TRUE(std::regex_search(rec.runLog, e, energy));
  const double delta = std::stod(d[1]) * 1e-3;
  EXPECT_NEAR(delta, beam.Timoshenko(), 0.10 * beam.Timoshenko());
  const double work = beam.force * delta / 2.0;
  EXPECT_NEAR(std::stod(e[1]), work, 0.15 * work);
}

TEST(OptimizationRunTest, IterationLimitEndsTheRunAsAnObjectiveFailure) {
  const Cantilever beam;
  Recorded rec;
  const std::string error = RunStudy(
      [&beam](ITovrane& f) { return beam.Feed(f) && f.SetMinimizeMassObjective(beam.safetyFactor, beam.voxel); },
      0.2, 3, rec);
  EXPECT_EQ(error, "ERROR(1059): iteration limit reached, objective failed");
  EXPECT_EQ(ConvergenceLines(rec.out).size(), 3u);
  EXPECT_EQ(rec.out.find("SUCCESS"), std::string::npos);
}

TEST(OptimizationRunTest, MassTargetStudyEndsAtItsVolume) {
  const Cantilever beam;
  Recorded rec;
  const double percent = 30.0;
  const std::string error = RunStudy(
      [&beam, percent](ITovrane& f) {
        return beam.Feed(f) && f.SetMassTargetObjective(percent, beam.safetyFactor, beam.voxel);
      },
      0.2, 0, rec);
  EXPECT_EQ(error, "");
  EXPECT_NE(rec.out.find("SUCCESS: objective reached"), std::string::npos);
  ASSERT_FALSE(rec.saved.empty());
  const double v0 = rec.saved.back().initialVolume;
  EXPECT_NEAR(rec.saved.back().volume, (1.0 - percent / 100.0) * v0, 0.02 * v0);
}

}  // namespace

namespace {

TEST(OptimizationRunTest, FirstCallWithAnInitialShapeCallbackOnlyBuildsTheModel) {
  const Cantilever beam;
  Tovrane facade;
  ASSERT_TRUE(beam.Feed(facade));
  ASSERT_TRUE(facade.SetMinimizeMassObjective(beam.safetyFactor, beam.voxel));
  auto token = std::make_shared<int>(0);
  vtkSmartPointer<vtkPolyData> received;
  int runState = 0;
  IterationState state;
  testing::internal::CaptureStdout();
  const bool ok = facade.RunIteration(
      0, false, &runState, &state, [token](TOVoxelData*) {}, "",
      [token, &received](vtkPolyData* shape) { received = shape; }, -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ(runState, 0);
  EXPECT_EQ(token.use_count(), 1);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received.Get(), facade.Model().mOptimizedShape.Get());
  EXPECT_GT(SignedVolume(received), 0.9 * beam.length * beam.section * beam.section);
  // No analysis ran and no iteration was reported.
  EXPECT_TRUE(facade.Model().mConvergenceHistory.empty());
  EXPECT_TRUE(facade.Model().mVonMisesStress.empty() ||
              *std::max_element(facade.Model().mVonMisesStress.begin(), facade.Model().mVonMisesStress.end()) == 0.0);
  EXPECT_EQ(out.find("Iteration ["), std::string::npos);
  EXPECT_EQ(state.outputGeometry, nullptr);
}

// With a debug archive path the first call writes the archive before it hands
// the starting shape over: the starting shape, the ports and the model dump.
TEST(OptimizationRunTest, FirstCallWritesTheDebugArchive) {
  const Cantilever beam;
  Tovrane facade;
  ASSERT_TRUE(beam.Feed(facade));
  ASSERT_TRUE(facade.SetMinimizeMassObjective(beam.safetyFactor, beam.voxel));
  TempDir dir("archive");
  const std::string path = dir.File("study.velmoth");
  auto token = std::make_shared<int>(0);
  bool received = false;
  int runState = 0;
  IterationState state;
  testing::internal::CaptureStdout();
  const bool ok = facade.RunIteration(
      0, false, &runState, &state, [token](TOVoxelData*) {}, path,
      [token, &received, &path](vtkPolyData*) { received = std::filesystem::exists(path); }, -1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(received);  // the archive existed when the starting shape was handed over
  EXPECT_EQ(runState, 0);
  EXPECT_EQ(token.use_count(), 1);
  // The entries, read with the zip tool's own listing.
  const std::string listing = dir.File("listing.txt");
  ASSERT_EQ(std::system(("unzip -Z1 '" + path + "' > '" + listing + "'").c_str()), 0);
  std::ifstream in(listing);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OptGeometry.vtp", "OptPort.vtp", "OptSeed.vtp", "TopOptModel.json.data"}));
}

}  // namespace

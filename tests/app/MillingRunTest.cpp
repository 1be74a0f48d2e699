// Milling and cutting studies run end to end through the real facade: a small
// cantilever beam fed by a study-import double, stepped iteration by
// iteration, with the shape checked for what the process can make.
#include <gtest/gtest.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkPolyData.h>
#include <vtkTriangle.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "app/Main.h"
#include "app/RunLoop.h"
#include "app/Tovrane.h"
#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/step/ShapeUpdate.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

using testshapes::Box;

// A cantilever along x with a square section, clamped in a block at x = 0
// and loaded downwards (-z) in a block at the free end. The voxel size is the
// largest the set-up allows (at least 64 voxels along the beam).
struct Beam {
  double length = 0.165;
  double section = 0.04;
  double block = 0.01;
  double voxel = 0.0025;
  double force = 4000.0;

  void Feed(ITovrane& f, bool keepIn = true) const {
    f.AddSeedGeometry("design", Box(0, 0, 0, length, section, section));
    f.AddKeepInGeometry("fixed", Box(0, 0, 0, block, section, section), keepIn);
    f.AddKeepInGeometry("loaded", Box(length - block, 0, 0, length, section, section), keepIn);
    f.SetMaterial("Steel", 7850.0, 2e11, 0.29, 5.85e8);
    f.SetMaxVoxelCount(16000000);
    f.AddVolumeConstraint(0, "fixed", {0, 0, 0});
    f.AddVolumeLoad(0, "loaded", {0, 0, -force});
    f.SetMinimizeMassObjective(2.0, voxel);
  }
  // Inside a keep-in block, widened by the margin.
  bool InKeepIn(const double p[3], double margin) const {
    const bool across = p[1] > -margin && p[1] < section + margin && p[2] > -margin && p[2] < section + margin;
    return across && (p[0] < block + margin || p[0] > length - block - margin);
  }
};

// The facade with the beam fed in, stepped by RunIteration.
struct BeamRun {
  Tovrane facade;
  int state = kRunStateNotBuilt;
  IterationState result;
  TopoOptModel& Model() { return facade.Model(); }
  void Iterate(int iteration) {
    ASSERT_TRUE(facade.RunIteration(iteration, false, &state, &result, nullptr, "", nullptr, 0));
  }
};

// The step of an iteration, as TopologyOptimize and UpdateShape run it, up to
// and including the regularisation of the advected level set.
void StepUntilRegularized(TopoOptModel& m, int iteration) {
  m.RunAnalyses(iteration, nullptr);
  m.mIteration = iteration;
  MeasureAnalysedShape(m);
  m.mPreviousShape = m.mOptimizedShape;
  m.WriteIterationShapes();
  m.FilterSensitivities();
  m.ComputeSurfaceVelocity();
  m.mNearTarget = m.mStepVolume * m.mParams.maxReductionRatioPerIter > m.mStepVolume - m.mParams.targetVolume;
  m.AddVoidsTwoAxis();
  const double s = m.ControlVolume();
  for (double& v : m.mAdvectSpeedOnSurf) v = SignedAdvectionSpeed(v, s);
  m.RegularizeLevelSet();
}

double* DesignValues(TopoOptModel& m) {
  return GetMeshLibApi()->GetLevelSetValues(static_cast<BoundSurfaces*>(m.mDesignLevelSet));
}

// Area, centroid and unit normal of each triangle of a surface.
struct Facet {
  double area;
  double c[3];
  double n[3];
};
std::vector<Facet> Facets(vtkPolyData* shape) {
  std::vector<Facet> facets;
  for (vtkIdType t = 0; t < shape->GetNumberOfCells(); ++t) {
    vtkCell* cell = shape->GetCell(t);
    if (cell->GetNumberOfPoints() != 3) continue;
    double p[3][3];
    for (int k = 0; k < 3; ++k) shape->GetPoint(cell->GetPointId(k), p[k]);
    Facet f{};
    f.area = vtkTriangle::TriangleArea(p[0], p[1], p[2]);
    vtkTriangle::ComputeNormal(p[0], p[1], p[2], f.n);
    for (int a = 0; a < 3; ++a) f.c[a] = (p[0][a] + p[1][a] + p[2][a]) / 3.0;
    if (f.area > 0.0) facets.push_back(f);
  }
  return facets;
}

// The share of the surface outside the keep-in blocks that is wall along z
// (|n . d| <= 0.1) or terrace (|n . d| >= 0.95) within a voxel of a level.
double TerraceShare(vtkPolyData* shape, const Beam& beam, const std::vector<double>& levels, double h) {
  auto nearLevel = [&](double z) {
    for (double level : levels)
      if (std::fabs(z - level) <= h * (1.0 + 1e-9)) return true;
    return false;
  };
  double total = 0.0, machinable = 0.0;
  for (const Facet& f : Facets(shape)) {
    if (beam.InKeepIn(f.c, h)) continue;
    total += f.area;
    const double c = std::fabs(f.n[2]);
    if (c <= 0.1 || (c >= 0.95 && nearLevel(f.c[2]))) machinable += f.area;
  }
  return total > 0.0 ? machinable / total : 0.0;
}

// The share of the surface off the end caps of the slab [lo, hi] along y
// that is wall along y (|n . d| <= 0.1).
double WallShare(vtkPolyData* shape, double lo, double hi, double h) {
  double total = 0.0, walls = 0.0;
  for (const Facet& f : Facets(shape)) {
    if (f.c[1] < lo + h || f.c[1] > hi - h) continue;
    total += f.area;
    if (std::fabs(f.n[1]) <= 0.1) walls += f.area;
  }
  return total > 0.0 ? walls / total : 0.0;
}

// ---------------------------------------------------------------- 2.5-axis

TEST(MillingRunTest, TwoAndAHalfAxisShapesAreStacksOfPrismsBetweenTheLevels) {
  // A deep section: the extraction rounds every edge over about a voxel, and
  // the rounded share of the surface shrinks with the section in voxels.
  Beam beam;
  beam.section = 0.08;
  BeamRun run;
  beam.Feed(run.facade);
  run.facade.SetMillingConstraints(true, 0, false, 0, 0, 0, {{0, 0, 1}});
  testing::internal::CaptureStdout();
  std::string error;
  try {
    run.Iterate(0);
  } catch (const std::exception& e) {
    error = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(error, "");
  EXPECT_NE(out.find("Loaded 2.5-milling settings: \n  Milling direction 0 0 1\n  Height levels 0 "),
            std::string::npos)
      << out;
  run.Iterate(1);
  // One entry: the direction with its levels.
  EXPECT_EQ(run.result.millingDirectionCount, 1u);
  EXPECT_EQ(run.result.biDirectional, std::vector<bool>{false});

  TopoOptModel& m = run.Model();
  StepUntilRegularized(m, 2);
  const std::vector<double> levels = m.mParams.millingHeightLevels.at(0);
  ASSERT_EQ(levels.size(), 4u);
  const double top = levels.back();
  const MeshGrid& g = m.mGrid;
  const double h = g.mH;
  const double* phi = DesignValues(m);
  auto nearLevel = [&](double z) {
    for (double level : levels)
      if (std::fabs(z - level) <= h * (1.0 + 1e-9)) return true;
    return false;
  };
  int lines = 0, filled = 0;
  for (int j = 0; j < g.mNy; ++j) {
    for (int i = 0; i < g.mNx; ++i) {
      bool keep = false;
      std::vector<int> material;
      for (int k = 0; k < g.mNz; ++k) {
        const int v = i + g.mNx * (j + g.mNy * k);
        keep = keep || m.mVoxelMask[static_cast<std::size_t>(v)] == 0;
        if (phi[v] < 0.0) material.push_back(k);
      }
      if (keep) continue;
      ++lines;
      if (material.empty()) continue;
      ++filled;
      // One interval, from within a voxel of a level to within a voxel of the top.
      EXPECT_EQ(material.back() - material.front() + 1, static_cast<int>(material.size())) << i << " " << j;
      const double start = g.mOrigin[2] + h * material.front(), end = g.mOrigin[2] + h * material.back();
      EXPECT_TRUE(nearLevel(start)) << i << " " << j << " starts at " << start;
      EXPECT_NEAR(end, top, h * (1.0 + 1e-9)) << i << " " << j;
    }
  }
  EXPECT_GT(filled, lines / 10);

  // The surface of the step: walls along the direction or terraces at the levels.
  m.ExtractOptimizedShape(true);
  const double share = TerraceShare(m.mOptimizedShape, beam, levels, h);
  RecordProperty("MachinableShare", std::to_string(share));
  EXPECT_GE(share, 0.95);
}

// ---------------------------------------------------------------- cutting

TEST(MillingRunTest, TwoAxisCuttingIsAnExtrusionAlongTheCut) {
  const Beam beam;
  BeamRun run;
  beam.Feed(run.facade);
  run.facade.SetMillingConstraints(true, 4, false, 0, 0, 0, {{0, 1, 0}});
  run.Iterate(0);
  TopoOptModel& m = run.Model();
  EXPECT_NEAR(m.mSlabMin, 0.0, 1e-6);
  EXPECT_NEAR(m.mSlabMax, beam.section, 1e-6);
  const std::size_t before = m.mRunLog.size();
  run.Iterate(1);
  // The voids of iteration 1, at the tenth percentile of the stress.
  const std::string log1 = m.mRunLog.substr(before);
  const std::size_t voids = log1.find("\n void gen for lowStressLevel: ");
  ASSERT_NE(voids, std::string::npos) << log1;
  EXPECT_NE(log1.find(" percentile:0.100000\n", voids), std::string::npos);
  // One milling entry per iteration: the direction and the slab.
  EXPECT_EQ(run.result.millingDirectionCount, 1u);
  EXPECT_EQ(run.result.millingDirections, (std::vector<std::vector<double>>{{0, 1, 0}}));
  EXPECT_EQ(run.result.levels, (std::vector<std::vector<double>>{{m.mSlabMin, m.mSlabMax}}));

  const std::size_t before2 = m.mRunLog.size();
  StepUntilRegularized(m, 2);
  EXPECT_EQ(m.mRunLog.substr(before2).find("void gen"), std::string::npos);
  const MeshGrid& g = m.mGrid;
  const double h = g.mH;
  const double* phi = DesignValues(m);
  int changes = 0, lines = 0;
  for (int k = 0; k < g.mNz; ++k) {
    for (int i = 0; i < g.mNx; ++i) {
      int sign = 0;
      ++lines;
      for (int j = 0; j < g.mNy; ++j) {
        const double y = g.mOrigin[1] + h * j;
        if (y < m.mSlabMin + 2.0 * h || y > m.mSlabMax - 2.0 * h) continue;
        const int s = phi[i + g.mNx * (j + g.mNy * k)] < 0.0 ? -1 : 1;
        if (sign != 0 && s != sign) ++changes;
        sign = s;
      }
    }
  }
  EXPECT_GT(lines, 0);
  EXPECT_EQ(changes, 0);

  m.ExtractOptimizedShape(true);
  const double share = WallShare(m.mOptimizedShape, m.mSlabMin, m.mSlabMax, h);
  RecordProperty("WallShare", std::to_string(share));
  EXPECT_GE(share, 0.95);
}

// The same measures on the beams without milling, after as many steps: the
// figures that the milled shapes are compared with.
TEST(MillingRunTest, DISABLED_SharesWithoutMilling) {
  for (const double section : {0.08, 0.04}) {
    Beam beam;
    beam.section = section;
    BeamRun run;
    beam.Feed(run.facade);
    for (int i = 0; i < 3; ++i) run.Iterate(i);
    const double h = run.Model().mGrid.mH;
    std::vector<double> levels;
    for (int k = 0; k <= 3; ++k) levels.push_back(section * k / 3.0);
    const double terraces = TerraceShare(run.Model().mOptimizedShape, beam, levels, h);
    const double walls = WallShare(run.Model().mOptimizedShape, 0.0, section, h);
    RecordProperty("TerraceShare" + std::to_string(section), std::to_string(terraces));
    RecordProperty("WallShare" + std::to_string(section), std::to_string(walls));
    EXPECT_LT(std::min(terraces, walls), 0.95);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- tool access

// Tool directions for the five-axis ray test: points of a Fibonacci sphere.
std::vector<std::array<double, 3>> SphereDirections(int count) {
  std::vector<std::array<double, 3>> d;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / count, r = std::sqrt(1.0 - z * z);
    d.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
  }
  return d;
}

struct AccessShare {
  double machined = 0.0;  // area of the machined surface
  double reached = 0.0;   // of it, the area that passes the ray test
  double Share() const { return machined > 0.0 ? reached / machined : 1.0; }
};

// The ray test of the machined surface of a shape: facets whose centroid lies
// over two voxels from the starting box and the keep-in blocks. A facet
// passes when, for one allowed tool direction D, the tip centre p + r n moved
// back along -D to the grid boundary keeps at least r - h from the surface.
AccessShare RayTest(vtkPolyData* shape, const Beam& beam, const MeshGrid& g, double tipRadius,
                    const std::vector<std::array<double, 3>>& listed, bool fiveAxis) {
  vtkNew<vtkImplicitPolyDataDistance> distance;
  distance->SetInput(shape);
  const double h = g.mH;
  const std::vector<std::array<double, 3>> sphere = SphereDirections(200);
  auto startDistance = [&](const double p[3]) {
    double d = 1e30;
    for (int a = 0; a < 3; ++a) {
      const double hi = a == 0 ? beam.length : beam.section;
      d = std::min({d, std::fabs(p[a]), std::fabs(p[a] - hi)});
    }
    return d;
  };
  auto free = [&](const double c[3], const std::array<double, 3>& d) {
    for (double t = 0.5 * h;; t += 0.5 * h) {
      double q[3];
      for (int a = 0; a < 3; ++a) q[a] = c[a] - t * d[a];
      for (int a = 0; a < 3; ++a)
        if (q[a] < g.mOrigin[a] || q[a] > g.mFarCorner[a]) return true;
      if (distance->EvaluateFunction(q) < tipRadius - h) return false;
    }
  };
  AccessShare share;
  for (const Facet& f : Facets(shape)) {
    if (beam.InKeepIn(f.c, 2.0 * h) || startDistance(f.c) <= 2.0 * h) continue;
    share.machined += f.area;
    double c[3];
    for (int a = 0; a < 3; ++a) c[a] = f.c[a] + tipRadius * f.n[a];
    bool ok = false;
    if (fiveAxis) {
      // The directions nearest to -n first: most facets pass with the first.
      std::vector<std::pair<double, std::array<double, 3>>> order;
      for (const auto& d : sphere) {
        const double cosine = -(d[0] * f.n[0] + d[1] * f.n[1] + d[2] * f.n[2]);
        if (cosine >= std::cos(80.0 * M_PI / 180.0)) order.emplace_back(-cosine, d);
      }
      std::sort(order.begin(), order.end());
      for (const auto& [key, d] : order) {
        if ((ok = free(c, d))) break;
      }
    } else {
      for (const auto& d : listed) {
        if ((ok = free(c, d))) break;
      }
    }
    if (ok) share.reached += f.area;
  }
  return share;
}

struct AccessCase {
  const char* name;
  bool milling;
  int type;
};

// Runs the beam for a number of iterations and returns the ray-test share of
// the last result shape; checks the domain growth under milling.
AccessShare RunAccessStudy(const AccessCase& c, int iterations, double tipRadius, double headRadius) {
  const Beam beam;
  BeamRun run;
  beam.Feed(run.facade);
  const std::vector<std::array<double, 3>> listed = {{0, 0, -1}};
  if (c.milling) run.facade.SetMillingConstraints(true, c.type, false, tipRadius, headRadius, 4.0 * beam.voxel, {{0, 0, -1}});
  run.facade.SetMaxReductionPerIteration(0.05);
  for (int i = 0; i < iterations; ++i) {
    run.Iterate(i);
    if (testing::Test::HasFatalFailure()) return {};
  }
  TopoOptModel& m = run.Model();
  // Under milling the domain grows by room for the tool on every side.
  BeamRun plain;
  beam.Feed(plain.facade);
  EXPECT_TRUE(plain.facade.RunIteration(0, false, &plain.state, &plain.result, nullptr, "", [](vtkPolyData*) {}, 0));
  const double room = c.milling ? 5.0 * m.mGrid.mH + headRadius : 0.0;
  for (int a = 0; a < 6; ++a) {
    const double grown = a % 2 == 0 ? -room : room;
    EXPECT_NEAR(m.mDomainBounds[a], plain.Model().mDomainBounds[a] + grown, 1e-12) << c.name << " " << a;
  }
  vtkPolyData* shape = run.result.outputGeometry;
  if (!shape) {
    ADD_FAILURE() << c.name << ": no result shape";
    return {};
  }
  return RayTest(shape, beam, m.mGrid, tipRadius, listed, c.type == 3);
}

TEST(MillingRunTest, ThreeAndFiveAxisMillingMoveOnlyReachableSurface) {
  const double tip = 0.005, head = 0.0075;
  for (const AccessCase& c : {AccessCase{"three-axis", true, 1}, AccessCase{"five-axis", true, 3}}) {
    const AccessShare share = RunAccessStudy(c, 4, tip, head);
    RecordProperty(std::string(c.name) + "Share", std::to_string(share.Share()));
    EXPECT_GT(share.machined, 0.0) << c.name;
    EXPECT_GE(share.Share(), 0.98) << c.name << " machined area " << share.machined;
  }
}

// The same study run long enough for the unconstrained beam to open holes
// across the tool (about a minute on two cores): the filters keep the
// machined surface reachable, where without milling a clearly larger share
// fails. Run with --gtest_also_run_disabled_tests for the figures.
TEST(MillingRunTest, DISABLED_LongRunsKeepTheMachinedSurfaceReachable) {
  const double tip = 0.005, head = 0.0075;
  constexpr int kIterations = 40;
  double milled = 1.0;
  for (const AccessCase& c : {AccessCase{"three-axis", true, 1}, AccessCase{"five-axis", true, 3}}) {
    const AccessShare share = RunAccessStudy(c, kIterations, tip, head);
    RecordProperty(std::string(c.name) + "Share", std::to_string(share.Share()));
    RecordProperty(std::string(c.name) + "Machined", std::to_string(share.machined));
    EXPECT_GE(share.Share(), 0.98) << c.name;
    milled = std::min(milled, share.Share());
  }
  // Without milling the tool from +z misses a clearly larger share. (The
  // five-axis ray test of the same shape is recorded for the figures: the
  // holes of this square beam are short enough to be reached at a tilt.)
  const AccessShare three = RunAccessStudy({"without milling", false, 1}, kIterations, tip, head);
  RecordProperty("unmilledThreeAxisShare", std::to_string(three.Share()));
  EXPECT_LT(three.Share(), milled - 0.05);
  const AccessShare five = RunAccessStudy({"without milling", false, 3}, kIterations, tip, head);
  RecordProperty("unmilledFiveAxisShare", std::to_string(five.Share()));
  EXPECT_GT(five.machined, 0.0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- refused studies

// The study that the injected run function feeds, and the outcomes it saw.
std::function<void(ITovrane&)> gFeed;
int gSavedOutcomes = 0;

void RunWithImportDouble(std::string& root, std::string& studyId, int numberOfRuns, bool, bool, bool, bool, double,
                         double, bool, bool, bool, int, std::string&, bool, std::string&, std::string, double, int,
                         bool, double, bool, int, int* iterationCounter, int* outcomeCounter, RunTimer&,
                         std::uint64_t, const ConvergenceRules&) {
  RunServices services;
  services.createTovrane = []() { return CreateTovrane(); };
  services.initializeTopoOptModel = [](RunContext&, ITovrane& f) {
    gFeed(f);
    return true;
  };
  services.saveDataModel = [](RunContext&) {};
  services.saveOutcome = [](const OutcomeBinding&, const IterationState&, double) { ++gSavedOutcomes; };
  services.reportOutcomeStatistics = [](const IterationState&) {};
  services.writeVoxelFields = [](RunContext&, TOVoxelData*, bool) {};
  services.writeShapeFile = [](RunContext&, vtkPolyData*, const std::string&) {};
  services.elapsedSeconds = []() { return 0.0; };
  RunSettings settings;
  settings.root = root;
  settings.studyId = studyId;
  settings.numberOfRuns = numberOfRuns;
  settings.deviceMode = 1;
  RunOptimizationWith(services, settings, iterationCounter, outcomeCounter);
}

TEST(MillingRunTest, RefusedStudiesEndWithTheirErrorAndExitCode) {
  const Beam beam;
  struct Case {
    const char* name;
    std::function<void(ITovrane&)> feed;
    const char* error;
    int code;
  };
  const Case cases[] = {
      {"four-axis",
       [beam](ITovrane& f) {
         beam.Feed(f);
         f.SetMillingConstraints(true, 2, false, 0.005, 0.0075, 0.01, {{0, 0, -1}});
       },
       "ERROR(2018): Four axis milling is not supported", 2},
      {"cutting without keep-in regions",
       [beam](ITovrane& f) {
         beam.Feed(f, false);
         f.SetMillingConstraints(true, 4, false, 0, 0, 0, {{0, 1, 0}});
       },
       "ERROR(2012): null or empty optimized geometry", 2},
      {"2.5-axis milling along two directions at a right angle",
       [beam](ITovrane& f) {
         beam.Feed(f);
         f.SetMillingConstraints(true, 0, false, 0, 0, 0, {{0, 0, 1}, {0, 1, 0}});
       },
       "ERROR(2019): 2.5 axis milling does not support non-colinear attack directions yet", 1},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir("milling-refused");
    const std::string log = dir.File("events.jsonl");
    const std::string root = dir.Str();
    const char* argv[] = {"tovrane", "-r", root.c_str(), "-s", "S", "-l", log.c_str()};
    gFeed = c.feed;
    gSavedOutcomes = 0;
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      code = TovraneMain(7, argv, &RunWithImportDouble);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ApplicationLog.reset();
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(out.find(std::string(c.error) + "\n"), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(gSavedOutcomes, 0) << c.name;
    bool last = false;
    for (const std::string& line : testsupport::ReadLines(log)) {
      if (line.find(R"(\"Type\":\"last\")") == std::string::npos) continue;
      last = true;
      EXPECT_NE(line.find(R"(\"Status\":\"FAILED\")"), std::string::npos) << line;
      EXPECT_NE(line.find(c.error), std::string::npos) << line;
    }
    EXPECT_TRUE(last) << c.name;
  }
}

}  // namespace

// Analysis runs of the model: checks of the load cases with their error
// texts, physics against closed forms, merging of several load cases, jobs
// and threads, failures inside jobs, and the result callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "AnalysisTestSupport.h"

using namespace analysistest;

namespace {

constexpr double kE = 2e5;
constexpr double kNu = 0.3;

// A beam of length x depth x depth solid voxels (h = 1) from voxel (2, 2, 2),
// in a grid with room for a second body beside it along y.
struct Beam : VoxelModel {
  int length, depth;
  Beam(int l, int d, int extraY = 0) : VoxelModel(l + 4, d + 4 + extraY, d + 4), length(l), depth(d) {
    Fill(2, 2 + l, 2, 2 + d, 2, 2 + d);
    model.mParams.material.matEModulus = kE;
    model.mParams.material.matPoissonRatio = kNu;
  }
  // Faces fixture on the x- layer (i = 2), every axis fixed.
  FixedBoundary Clamp() const {
    return Fixture(BoxRegion({2.5, 2.01, 2.01}, {3.5, depth + 1.99, depth + 1.99}), kFixtureCodeFaces, {0, 1});
  }
  // Faces load on the x+ layer (i = length + 1).
  Load Tip(std::vector<double> force) const {
    return MakeLoad(BoxRegion({length + 0.5, 2.01, 2.01}, {length + 1.5, depth + 1.99, depth + 1.99}),
                    kLoadCodeFaces, std::move(force), {2, 3});
  }
  LoadCase& AddCase() {
    model.mLoadCases.emplace_back();
    return model.mLoadCases.back();
  }
  LoadCase& AddTipCase(std::vector<double> force) {
    LoadCase& c = AddCase();
    c.fixedPorts.push_back(Clamp());
    c.loadPorts.push_back(Tip(std::move(force)));
    return c;
  }
  void Run(int iteration = 0, std::function<void(TOVoxelData*)> callback = {}) {
    model.RunAnalyses(iteration, std::move(callback));
  }
};

// Runs the analysis expecting an out-of-range error with exactly this text,
// and the result fields untouched.
void ExpectRunError(Beam& beam, int iteration, const std::string& text) {
  beam.model.mVonMisesStress = {1.0, 2.0};
  beam.model.mEnergyDensity = {3.0};
  beam.model.mMaxDisplacement = 5.0;
  try {
    beam.Run(iteration);
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
  EXPECT_EQ(beam.model.mVonMisesStress, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(beam.model.mEnergyDensity, (std::vector<double>{3.0}));
  EXPECT_EQ(beam.model.mMaxDisplacement, 0.0);
}

// A table over the solver library's, with chosen entries replaced.
struct ReplacedTable {
  EsaSolverApi table = *GetEsaSolverTable();
  EsaSolverApi* previous = nullptr;
  void Install() { previous = SetAnalysisSolverTable(&table); }
  ~ReplacedTable() { SetAnalysisSolverTable(previous); }
};

std::atomic<int> gCalls{0};
std::atomic<int> gFailAt{0};

}  // namespace

// ------------------------------------------------------------------ checks

TEST(AnalysisChecks, TooFewConstraintsOrNoLoadVoxels) {
  const std::string oneVoxel = "ERROR(2010): invalid load case 1invalid loads [16]or constraints [ X:1, Y:1, Z:1 ]";
  {
    Beam beam(12, 4);
    LoadCase& c = beam.AddCase();
    c.fixedPorts.push_back(Fixture(BoxRegion({6.3, 3.3, 3.3}, {6.7, 3.7, 3.7}), kFixtureCodeFaces));
    c.loadPorts.push_back(beam.Tip({0.0, 0.0, -10.0}));
    ExpectRunError(beam, 0, oneVoxel);
  }
  {
    // Two fully fixed voxels pass.
    Beam beam(12, 4);
    LoadCase& c = beam.AddCase();
    c.fixedPorts.push_back(Fixture(BoxRegion({5.4, 3.3, 3.3}, {6.6, 3.7, 3.7}), kFixtureCodeFaces));
    c.loadPorts.push_back(beam.Tip({0.0, 0.0, -10.0}));
    EXPECT_NO_THROW(beam.Run());
    EXPECT_GT(beam.model.mMaxDisplacement, 0.0);
  }
  {
    // A load of a kind that maps to nothing: no load voxel.
    Beam beam(12, 4);
    LoadCase& c = beam.AddCase();
    c.fixedPorts.push_back(beam.Clamp());
    c.loadPorts.push_back(MakeLoad(BoxRegion({5, 3, 3}, {6, 4, 4}), kLoadCodeLinearAcceleration, {0.0, 0.0, 1.0}));
    ExpectRunError(beam, 0, "ERROR(2010): invalid load case 1invalid loads [0]or constraints [ X:16, Y:16, Z:16 ]");
  }
  {
    // The second load case fails: its number and its counts.
    Beam beam(12, 4);
    beam.AddTipCase({0.0, 0.0, -10.0});
    LoadCase& c = beam.AddCase();
    c.fixedPorts.push_back(Fixture(BoxRegion({6.3, 3.3, 3.3}, {6.7, 3.7, 3.7}), kFixtureCodeFaces, {}, {},
                                   {1.0, 0.0, 0.0}));
    c.loadPorts.push_back(beam.Tip({0.0, 0.0, -10.0}));
    ExpectRunError(beam, 0, "ERROR(2010): invalid load case 2invalid loads [16]or constraints [ X:0, Y:1, Z:1 ]");
  }
}

TEST(AnalysisChecks, ZeroLoadsAndZeroVoxelLoads) {
  {
    Beam beam(12, 4);
    beam.AddTipCase({0.0, 0.0, 0.0});
    ExpectRunError(beam, 2, "ERROR(2015): Not loaded properly (Sum of loads == 0), objective failed");
  }
  const std::string hull =
      "ERROR(2016): disconnected starting shape from convex hull of preserving geometries; obstacle geometry might "
      "cut the generated starting shape";
  const std::string seed = "ERROR(2017): disconnected starting shape; check the definition of starting shape";
  const std::string later = "ERROR(2011): Structure is ill defined: a boundary condition applies to zero voxels";
  for (int iteration : {0, 4}) {
    for (bool seeds : {false, true}) {
      Beam beam(12, 4);
      LoadCase& c = beam.AddTipCase({0.0, 0.0, -10.0});
      // A point load whose point lies outside the grid.
      c.loadPorts.push_back(MakeLoad(BoxRegion({5, 3, 3}, {6, 4, 4}), kLoadCodePoint, {0.0, 1.0, 0.0}, {},
                                     {-50.0, 3.0, 3.0}));
      if (seeds) beam.model.mSeedRegions["seed"] = BoxRegion({1, 1, 1}, {2, 2, 2});
      ExpectRunError(beam, iteration, iteration != 0 ? later : seeds ? seed : hull);
    }
  }
}

// A moment load without an axis stops the mapping; its error reaches the
// caller as it was raised.
TEST(AnalysisChecks, MomentWithoutAxisStopsTheRun) {
  Beam beam(12, 4);
  LoadCase& c = beam.AddTipCase({0.0, 0.0, -10.0});
  c.loadPorts.push_back(MakeLoad(BoxRegion({5, 3, 3}, {6, 4, 4}), kLoadCodeTorque, {3.0, 1.0}, {10, 11}));
  ExpectRunError(beam, 1, "ERROR(2013): invalid Moment load setting [ moment axis not defined ]");
}

// A second body that no fixture holds is clamped; when it carries a quarter
// of a load's voxels the structure is ill defined.
TEST(AnalysisChecks, FloatingRegions) {
  {
    Beam beam(12, 4, 6);
    beam.Fill(4, 10, 8, 11, 2, 6);
    beam.AddTipCase({0.0, 0.0, -10.0});
    beam.Run(1);
    EXPECT_GT(beam.model.mMaxDisplacement, 0.0);
    EXPECT_TRUE(std::isfinite(beam.model.mMaxDisplacement));
    // Nothing loads the second body and it is held: no stress there.
    EXPECT_EQ(beam.model.mVonMisesStress[static_cast<std::size_t>(beam.At(7, 9, 4))], 0.0);
  }
  for (int iteration : {0, 1}) {
    Beam beam(12, 4, 6);
    beam.Fill(4, 10, 8, 11, 2, 6);
    LoadCase& c = beam.AddTipCase({0.0, 0.0, -10.0});
    // A load on a region of the part whose voxels lie half on the second body.
    c.loadPorts.push_back(MakeLoad(BoxRegion({5.2, 4.2, 3.2}, {8.8, 9.8, 4.8}, false), kLoadCodeVolume,
                                   {0.0, 0.0, -1.0}));
    ExpectRunError(beam, iteration,
                   iteration == 0 ? "ERROR(2016): disconnected starting shape from convex hull of preserving "
                                    "geometries; obstacle geometry might cut the generated starting shape"
                                  : "ERROR(2011): Structure is ill defined: a floating region has too many voxels");
  }
}

TEST(AnalysisChecks, TwoHundredSeparateCubesAreTwoHundredRegions) {
  VoxelModel m(42, 22, 5);
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 20; ++i) m.Fill(1 + 2 * i, 2 + 2 * i, 1 + 2 * j, 2 + 2 * j, 2, 3);
  m.model.mGrid.AssignGeometry(*m.grid);
  TOVoxelData data;
  data.mGrid = &m.model.mGrid;
  std::vector<LoadCase> cases;
  std::vector<std::int32_t> elementVoxels;
  AnalysisContext context(cases, elementVoxels, data, nullptr, m.model.mSymmetryPlanes, false, 1);
  LoadCaseJob job(m.model.mParams, {0.0, 0.0, 0.0, 0.0}, context);
  job.LabelRegions();
  EXPECT_EQ(context.mRegionCount, 200);
  std::set<std::int32_t> labels;
  for (int v = 0; v < m.grid->mCount; ++v) {
    if (m.Flag(v) & 0x80) {
      EXPECT_GT(context.mRegionLabels[static_cast<std::size_t>(v)], 0);
      labels.insert(context.mRegionLabels[static_cast<std::size_t>(v)]);
    } else {
      EXPECT_EQ(context.mRegionLabels[static_cast<std::size_t>(v)], 0);
    }
  }
  EXPECT_EQ(labels.size(), 200u);
}

// ------------------------------------------------------------------ physics

TEST(AnalysisPhysics, CantileverTipDeflectionAndRunLog) {
  const int length = 48, depth = 8;
  const double load = 1000.0;
  Beam beam(length, depth);
  beam.AddTipCase({0.0, 0.0, -load});
  beam.Run(0);
  // The clamp holds the nodes of its layer up to x = 3; the load acts on the
  // centre of the last layer.
  const double span = length - 1.5, side = depth;
  const double inertia = side * side * side * side / 12.0, area = side * side;
  const double shear = kE / (2.0 * (1.0 + kNu)), kappa = 10.0 * (1.0 + kNu) / (12.0 + 11.0 * kNu);
  const double expected = load * span * span * span / (3.0 * kE * inertia) + load * span / (kappa * shear * area);
  EXPECT_NEAR(beam.model.mMaxDisplacement / expected, 1.0, 0.10);

  const std::string& log = beam.model.mRunLog;
  EXPECT_EQ(log.rfind("\n============ Run 0 @ Safety factor: 2.000000 ============", 0), 0u) << log;
  const std::regex block(
      "\n\tLoad case:         \t1\n\t\tNo DOFs:         \t([0-9]+)\n\t\tNo Iterations:   \t([0-9]+)"
      "\n\t\tResidual norm:   \t([-+0-9.e]+)\n\t\tSolution time:   \t([-+0-9.e]+)$");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, block)) << log;
  EXPECT_EQ(std::stoul(match[1]), static_cast<unsigned long>((length + 1) * (depth + 1) * (depth + 1)));
  EXPECT_GT(std::stoi(match[2]), 0);
  EXPECT_LE(std::stod(match[3]), 1e-4);
  EXPECT_EQ(beam.model.mVonMisesStress.size(), static_cast<std::size_t>(beam.grid->mCount));
  EXPECT_EQ(beam.model.mElementVoxels.size(), static_cast<std::size_t>((length + 1) * (depth + 1) * (depth + 1)));
}

TEST(AnalysisPhysics, BarInTensionCarriesForceOverArea) {
  const int length = 30, depth = 6;
  const double force = 720.0;
  Beam beam(length, depth);
  beam.AddTipCase({force, 0.0, 0.0});
  beam.Run(0);
  const double nominal = force / (depth * depth);
  for (int i = 12; i <= 20; ++i)
    for (int k = 3; k <= depth; ++k)
      for (int j = 3; j <= depth; ++j)
        EXPECT_NEAR(beam.model.mVonMisesStress[static_cast<std::size_t>(beam.At(i, j, k))] / nominal, 1.0, 0.05)
            << i << " " << j << " " << k;
}

// Voxels that a load region adds to the solid are elements of the same run's
// solvers, so the load on them acts at once.
TEST(AnalysisPhysics, VoxelsAddedByTheMappingAreSolvedAtOnce) {
  Beam beam(12, 4);
  LoadCase& c = beam.AddCase();
  c.fixedPorts.push_back(beam.Clamp());
  // The x+ face of a region that reaches into the empty layer beyond the tip.
  c.loadPorts.push_back(MakeLoad(BoxRegion({13.5, 2.01, 2.01}, {14.5, 5.99, 5.99}, false), kLoadCodeFaces,
                                 {0.0, 0.0, -10.0}, {2, 3}));
  beam.Run(0);
  for (int k = 2; k < 6; ++k)
    for (int j = 2; j < 6; ++j) EXPECT_EQ(beam.Flag(beam.At(14, j, k)), 153);
  EXPECT_EQ(beam.model.mElementVoxels.size(), static_cast<std::size_t>(14 * 5 * 5));
  EXPECT_EQ(c.loadPorts[0].voxels.size(), 16u);
}

// ------------------------------------------------------------------ merging

TEST(AnalysisMerge, SeveralLoadCasesMergeByMaximum) {
  const std::vector<std::vector<double>> forces = {{0.0, 0.0, -500.0}, {0.0, 800.0, 0.0}, {300.0, 0.0, 100.0}};
  Beam all(16, 4);
  for (const auto& f : forces) all.AddTipCase(f);
  all.Run(0);
  double largest = 0.0;
  for (const auto& f : forces) {
    Beam single(16, 4);
    single.AddTipCase(f);
    single.Run(0);
    largest = std::max(largest, single.model.mMaxDisplacement);
    for (std::size_t v = 0; v < single.model.mVonMisesStress.size(); ++v) {
      EXPECT_GE(all.model.mVonMisesStress[v], single.model.mVonMisesStress[v] * (1.0 - 1e-12));
      EXPECT_GE(all.model.mEnergyDensity[v], single.model.mEnergyDensity[v] * (1.0 - 1e-12));
    }
  }
  EXPECT_EQ(all.model.mMaxDisplacement, largest);
}

// The stress and the energy density taken in one pass, or, from a table
// without that entry, by the two results alone: the same fields to the bit.
TEST(AnalysisMerge, OnePassResultsEqualTheSeparateResults) {
  Beam onePass(16, 4), separate(16, 4);
  for (Beam* b : {&onePass, &separate}) {
    b->AddTipCase({0.0, 0.0, -500.0});
    b->AddTipCase({0.0, 800.0, 0.0});
  }
  onePass.Run(0);
  {
    ReplacedTable replaced;
    replaced.table.GetNodalStressAndEnergy = nullptr;
    replaced.Install();
    separate.Run(0);
  }
  ASSERT_FALSE(onePass.model.mVonMisesStress.empty());
  EXPECT_GT(*std::max_element(onePass.model.mEnergyDensity.begin(), onePass.model.mEnergyDensity.end()), 0.0);
  EXPECT_EQ(onePass.model.mVonMisesStress, separate.model.mVonMisesStress);
  EXPECT_EQ(onePass.model.mEnergyDensity, separate.model.mEnergyDensity);
  EXPECT_EQ(onePass.model.mElementVoxels, separate.model.mElementVoxels);
  EXPECT_EQ(onePass.model.mMaxDisplacement, separate.model.mMaxDisplacement);
}

TEST(AnalysisMerge, SymmetrizeRaisesToTheMirrorValue) {
  std::vector<std::uint8_t> flags(8 * 4 * 4, 255);
  MeshGrid grid(flags.data(), 8, 4, 4, 1.0, 0.0, 0.0, 0.0);
  std::vector<double> values(flags.size(), 1.0);
  const int low = 1 + 8 * (2 + 4 * 1), high = 7 + 8 * (2 + 4 * 1);
  values[static_cast<std::size_t>(high)] = 10.0;
  const std::vector<SymmetryPlane> planes = {{1.0, 0.0, 0.0, -4.0}};
  const std::vector<int> indices = {low, high, 3};
  EXPECT_TRUE(SymmetrizeField(values, grid, indices, planes));
  EXPECT_EQ(values[static_cast<std::size_t>(low)], 10.0 * 0.99999999);
  EXPECT_EQ(values[static_cast<std::size_t>(high)], 10.0);
  EXPECT_EQ(values[3], 1.0);
  EXPECT_FALSE(SymmetrizeField(values, grid, indices, planes));
}

TEST(AnalysisMerge, SymmetryPlaneRaisesMergedFields) {
  Beam plain(16, 4), mirrored(16, 4);
  for (Beam* b : {&plain, &mirrored}) {
    LoadCase& c = b->AddCase();
    c.fixedPorts.push_back(b->Clamp());
    // A load on one half of the tip only.
    c.loadPorts.push_back(MakeLoad(BoxRegion({16.5, 2.01, 2.01}, {17.5, 3.99, 5.99}), kLoadCodeFaces,
                                   {0.0, 0.0, -100.0}, {2, 3}));
  }
  mirrored.model.mSymmetryPlanes.push_back({0.0, 1.0, 0.0, -4.0});
  plain.Run(0);
  mirrored.Run(0);
  int risen = 0;
  for (std::size_t v = 0; v < plain.model.mVonMisesStress.size(); ++v) {
    EXPECT_GE(mirrored.model.mVonMisesStress[v], plain.model.mVonMisesStress[v] * (1.0 - 1e-12));
    if (mirrored.model.mVonMisesStress[v] > plain.model.mVonMisesStress[v] * 1.01) ++risen;
  }
  EXPECT_GT(risen, 10);
}

// ------------------------------------------------------------------ threads

TEST(AnalysisThreads, JobCountRule) {
  struct Case {
    bool gpu;
    std::uint64_t maxThreads;
    double share;
    int loadCases;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {false, 0, 1.0, 3, 1}, {false, 1, 0.1, 3, 1}, {false, 8, 0.1, 3, 1}, {true, 8, 1.0, 5, 1},
      {true, 8, 0.3, 5, 3},  {true, 2, 0.3, 5, 2},  {true, 8, 0.3, 2, 2},  {true, 8, 0.0, 5, 5},
      {true, 8, 0.3, 0, 1},  {true, 8, 2.0, 5, 1},
  };
  for (const Case& c : cases) {
    TopoOptModel model;
    model.mParams.useGPUSolver = c.gpu;
    model.mMaxSolverThreads = c.maxThreads;
    model.mGpuMemoryShare = c.share;
    model.mLoadCases.resize(static_cast<std::size_t>(c.loadCases));
    EXPECT_EQ(model.GetAnalysisThreadCount(), c.expected)
        << c.gpu << " " << c.maxThreads << " " << c.share << " " << c.loadCases;
  }
  TopoOptModel model;
  model.mParams.useGPUSolver = true;
  model.mMaxSolverThreads = 0;
  try {
    model.GetAnalysisThreadCount();
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "ERROR(2019): Number of VESA threads cannot equal 0");
  }
  Beam beam(8, 4);
  beam.AddTipCase({0.0, 0.0, -1.0});
  beam.model.mParams.useGPUSolver = true;
  beam.model.mMaxSolverThreads = 0;
  EXPECT_THROW(beam.Run(0), std::out_of_range);
  EXPECT_NE(beam.model.mRunLog.find("============ Run 0"), std::string::npos);
}

namespace {

int GpuMemory(std::uint64_t* freeBytes, std::uint64_t* totalBytes) {
  *freeBytes = 600;
  *totalBytes = 1000;
  return 0;
}

std::atomic<int> gFlagsSeen{0};
void RecordFlags(VoxelESASolver* s, int flags) {
  gFlagsSeen = flags;
  GetEsaSolverTable()->SetSolverFlags(s, flags);
}

void AddThreeCases(Beam& beam) {
  beam.AddTipCase({0.0, 0.0, -500.0});
  beam.AddTipCase({0.0, 800.0, 0.0});
  beam.AddTipCase({300.0, 0.0, 100.0});
}

}  // namespace

// Three jobs side by side give the fields of one job, bit for bit; the GPU
// path measures the device and keeps the share of one solver.
TEST(AnalysisThreads, ThreeJobsGiveTheFieldsOfOne) {
  ReplacedTable replaced;
  replaced.table.GetGpuMemory = GpuMemory;
  replaced.table.SetSolverFlags = RecordFlags;
  replaced.Install();
  Beam one(16, 4), three(16, 4);
  for (Beam* b : {&one, &three}) {
    AddThreeCases(*b);
    b->model.mParams.useGPUSolver = true;
    b->model.mGpuMemoryShare = 0.3;
  }
  one.model.mMaxSolverThreads = 1;
  three.model.mMaxSolverThreads = 3;
  ASSERT_EQ(three.model.GetAnalysisThreadCount(), 3u);
  one.Run(0, [](TOVoxelData*) {});
  three.Run(0, [](TOVoxelData*) {});
  EXPECT_EQ(gFlagsSeen.load(), 201);
  EXPECT_EQ(three.model.mVonMisesStress, one.model.mVonMisesStress);
  EXPECT_EQ(three.model.mEnergyDensity, one.model.mEnergyDensity);
  EXPECT_EQ(three.model.mStressTensor, one.model.mStressTensor);
  EXPECT_EQ(three.model.mDeflectionField, one.model.mDeflectionField);
  EXPECT_EQ(three.model.mMaxDisplacement, one.model.mMaxDisplacement);
  EXPECT_EQ(three.model.mElementVoxels, one.model.mElementVoxels);
  EXPECT_DOUBLE_EQ(three.model.mGpuMemoryShare, 0.4 / 3.0);
  EXPECT_DOUBLE_EQ(one.model.mGpuMemoryShare, 0.4);
  for (const char* lc : {"Load case:         \t1", "Load case:         \t2", "Load case:         \t3"})
    EXPECT_NE(three.model.mRunLog.find(lc), std::string::npos);
}

namespace {

VoxelESASolver* CreateFailing(std::uint8_t* flags, double h, int nx, int ny, int nz, const double* origin) {
  if (++gCalls == gFailAt) throw std::runtime_error("no solver for this job");
  return GetEsaSolverTable()->CreateSolver3D(flags, h, nx, ny, nz, origin);
}

bool SolveFailing(VoxelESASolver* s, int n, const int* voxels, const double* values) {
  if (++gCalls == gFailAt) throw std::runtime_error("the solve broke down");
  return GetEsaSolverTable()->Solve(s, n, voxels, values);
}

bool SolveOutOfMemory(VoxelESASolver* s, int n, const int* voxels, const double* values) {
  if (++gCalls == gFailAt) throw std::bad_alloc();
  return GetEsaSolverTable()->Solve(s, n, voxels, values);
}

bool SolveNotFinite(VoxelESASolver*, int, const int*, const double*) { return false; }

void StatsAboveTolerance(VoxelESASolver* s, int* iterations, double* residual) {
  GetEsaSolverTable()->GetSolverStats(s, iterations, residual);
  *residual = 7e-4;
}

// The first solve of each load case stops above the tolerance; carried on,
// it reports the solver's own residual.
std::atomic<int> gContinued{0};
thread_local bool tContinued = false;

bool SolveFirstAbove(VoxelESASolver* s, int n, const int* voxels, const double* values) {
  tContinued = false;
  return GetEsaSolverTable()->Solve(s, n, voxels, values);
}

bool ContinueCounted(VoxelESASolver* s) {
  ++gContinued;
  tContinued = true;
  return GetEsaSolverTable()->ContinueSolve(s);
}

void StatsAboveUntilContinued(VoxelESASolver* s, int* iterations, double* residual) {
  GetEsaSolverTable()->GetSolverStats(s, iterations, residual);
  if (!tContinued) *residual = 7e-4;
}

}  // namespace

// Whatever a job throws, in any thread, reaches the caller unchanged after
// every thread has ended; the model's results stay as they were.
TEST(AnalysisThreads, ExceptionsInJobsReachTheCaller) {
  struct Case {
    const char* name;
    bool replaceCreate;
    bool outOfMemory;
    int failAt;
    const char* text;
  };
  const Case cases[] = {
      {"creation in a worker", true, false, 2, "no solver for this job"},
      {"creation in the calling thread", true, false, 1, "no solver for this job"},
      {"solve in a worker", false, false, 2, "the solve broke down"},
      {"allocation in a solve", false, true, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacedTable replaced;
    replaced.table.GetGpuMemory = GpuMemory;
    if (c.replaceCreate) replaced.table.CreateSolver3D = CreateFailing;
    else replaced.table.Solve = c.outOfMemory ? SolveOutOfMemory : SolveFailing;
    replaced.Install();
    gCalls = 0;
    gFailAt = c.failAt;
    Beam beam(12, 4);
    AddThreeCases(beam);
    beam.model.mParams.useGPUSolver = true;
    beam.model.mGpuMemoryShare = 0.3;
    beam.model.mMaxSolverThreads = 3;
    beam.model.mVonMisesStress = {7.0};
    if (c.outOfMemory) {
      EXPECT_THROW(beam.Run(0), std::bad_alloc);
    } else {
      try {
        beam.Run(0);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
    EXPECT_EQ(beam.model.mVonMisesStress, std::vector<double>{7.0});
  }
}

TEST(AnalysisThreads, NoFiniteSolutionIsAnError) {
  ReplacedTable replaced;
  replaced.table.Solve = SolveNotFinite;
  replaced.Install();
  Beam beam(8, 4);
  beam.AddTipCase({0.0, 0.0, -1.0});
  ExpectRunError(beam, 0, "ERROR(2011): Structure is ill defined: the solver found no finite solution");
}

TEST(AnalysisThreads, SolveAboveToleranceIsCarriedOnToIt) {
  // Carried on from where it stopped, the solve reaches its tolerance: no
  // warning, and the run log counts the continuation.
  ReplacedTable replaced;
  replaced.table.Solve = SolveFirstAbove;
  replaced.table.ContinueSolve = ContinueCounted;
  replaced.table.GetSolverStats = StatsAboveUntilContinued;
  replaced.Install();
  gContinued = 0;
  Beam beam(8, 4);
  beam.AddTipCase({0.0, 0.0, -1.0});
  beam.AddTipCase({0.0, 1.0, 0.0});
  testing::internal::CaptureStdout();
  beam.Run(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gContinued, 2);
  EXPECT_NE(beam.model.mRunLog.find("Continued:       \t1"), std::string::npos);
  EXPECT_EQ(beam.model.mRunLog.find("Residual norm:   \t0.0007"), std::string::npos);
  EXPECT_GT(beam.model.mMaxDisplacement, 0.0);
}

TEST(AnalysisThreads, SolveAboveToleranceIsReported) {
  // A continuation that does not lower the residual ends the attempts.
  ReplacedTable replaced;
  replaced.table.GetSolverStats = StatsAboveTolerance;
  replaced.table.ContinueSolve = ContinueCounted;
  replaced.Install();
  gContinued = 0;
  Beam beam(8, 4);
  beam.AddTipCase({0.0, 0.0, -1.0});
  beam.AddTipCase({0.0, 1.0, 0.0});
  testing::internal::CaptureStdout();
  beam.Run(0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "WARNING: load case 1 stopped at a relative residual of 0.0007 above its tolerance 0.0001\n"
            "WARNING: load case 2 stopped at a relative residual of 0.0007 above its tolerance 0.0001\n");
  EXPECT_NE(beam.model.mRunLog.find("Residual norm:   \t0.0007"), std::string::npos);
  EXPECT_EQ(gContinued, 2);
  EXPECT_GT(beam.model.mMaxDisplacement, 0.0);
}

// ------------------------------------------------------------------ callback

TEST(AnalysisCallback, VoxelDataWithTagsAndFields) {
  Beam beam(12, 4);
  LoadCase& c = beam.AddTipCase({0.0, 0.0, -10.0});
  // A point load beside the clamp: voxels of both carry the load's tag.
  c.loadPorts.push_back(MakeLoad(BoxRegion({5, 3, 3}, {6, 4, 4}), kLoadCodePoint, {0.0, 1.0, 0.0}, {}, {3.1, 3.2, 3.3}));
  int calls = 0;
  std::map<int, int> tags;
  const double* stress = nullptr;
  beam.Run(3, [&](TOVoxelData* data) {
    ++calls;
    tags = data->mVoxelTypes;
    stress = data->mStress;
    EXPECT_EQ(data->mIteration, 3);
    EXPECT_EQ(data->mGrid, &beam.model.mGrid);
    EXPECT_EQ(data->mVonMises, beam.model.mVonMisesStress.data());
    EXPECT_EQ(data->mDeflection, beam.model.mDeflectionField.data());
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stress, beam.model.mStressTensor.data());
  const std::size_t count = static_cast<std::size_t>(beam.grid->mCount);
  EXPECT_EQ(beam.model.mStressTensor.size(), 6 * count);
  EXPECT_EQ(beam.model.mDeflectionField.size(), 3 * count);
  double largestZ = 0.0;
  for (std::size_t v = 0; v < count; ++v) largestZ = std::max(largestZ, -beam.model.mDeflectionField[3 * v + 2]);
  EXPECT_GT(largestZ, 0.0);
  const LoadCase& mapped = beam.model.mLoadCases[0];
  for (int v : mapped.loadPorts[0].voxels) EXPECT_EQ(tags[v], 102);
  for (int v : mapped.loadPorts[1].voxels) EXPECT_EQ(tags[v], 101);
  int fixtureTags = 0, shared = 0;
  for (int v : mapped.fixedPorts[0].voxels) {
    const bool loaded = std::count(mapped.loadPorts[1].voxels.begin(), mapped.loadPorts[1].voxels.end(), v) > 0;
    EXPECT_EQ(tags[v], loaded ? 101 : 202);
    (loaded ? shared : fixtureTags) += 1;
  }
  EXPECT_GT(shared, 0);
  EXPECT_GT(fixtureTags, 0);
  std::set<int> tagged;
  for (const Load& l : mapped.loadPorts) tagged.insert(l.voxels.begin(), l.voxels.end());
  for (const FixedBoundary& f : mapped.fixedPorts) tagged.insert(f.voxels.begin(), f.voxels.end());
  EXPECT_EQ(tags.size(), tagged.size());

  // Without a callback the stress and deflection fields keep their contents.
  beam.model.mStressTensor = {4.0, 5.0};
  beam.model.mDeflectionField = {6.0};
  beam.Run(4);
  EXPECT_EQ(beam.model.mStressTensor, (std::vector<double>{4.0, 5.0}));
  EXPECT_EQ(beam.model.mDeflectionField, (std::vector<double>{6.0}));
}

// ------------------------------------------------------------------ refinement

// A due refinement rebuilds the grids at a finer voxel size before the load
// cases are mapped and solved, and advances the next refinement mark; a step
// of 1 % or less ends the refinements instead.
TEST(AnalysisRefinement, DueRefinementRebuildsTheGridFiner) {
  constexpr double kMm = 0.001;
  TopoOptModel m;
  m.mKeepIterationShapes = false;
  m.mParams.levelSetVoxelSize = kMm;
  m.mParams.material.matEModulus = 2e11;
  // A 64 mm port sets the domain; a 20 mm seed cube is the starting shape.
  m.mPortRegions["domain"] = BoxRegion({0, 0, 0}, {64 * kMm, 64 * kMm, 64 * kMm});
  m.mSeedRegions["seed"] = BoxRegion({20 * kMm, 20 * kMm, 20 * kMm}, {40 * kMm, 40 * kMm, 40 * kMm}, false);
  m.mAutoRefineMesh = true;
  m.PrepareInputGeometries();
  m.buildTopoInitialShape(false);
  m.mLoadCases.resize(1);
  m.mLoadCases[0].fixedPorts.push_back(Fixture(
      BoxRegion({21.5 * kMm, 20.5 * kMm, 20.5 * kMm}, {22 * kMm, 39.5 * kMm, 39.5 * kMm}), kFixtureCodeFaces, {0, 1}));
  m.mLoadCases[0].loadPorts.push_back(MakeLoad(BoxRegion({37 * kMm, 20.5 * kMm, 20.5 * kMm},
                                                         {38.5 * kMm, 39.5 * kMm, 39.5 * kMm}),
                                               kLoadCodeFaces, {0.0, 0.0, -100.0}, {2, 3}));

  m.RunAnalyses(0, {});
  const double h = m.mGrid.mH;
  EXPECT_EQ(m.mNextRefineReduction, 0.5);
  EXPECT_GT(m.mMaxDisplacement, 0.0);

  // Progress 0.55 passes the mark 0.5: the mark moves by (1 - 0.5) x 0.5.
  m.mCurrentVolume = 0.45 * m.mInitialVolume;
  m.RunAnalyses(1, {});
  EXPECT_EQ(m.mNextRefineReduction, 0.75);
  EXPECT_NEAR(m.mGrid.mH, h * std::sqrt(0.45), 1e-12);
  EXPECT_EQ(m.mVonMisesStress.size(), static_cast<std::size_t>(m.mGrid.mCount));
  EXPECT_GT(m.mMaxDisplacement, 0.0);
  const std::vector<std::int32_t>& clamp = m.mLoadCases[0].fixedPorts[0].voxels;
  ASSERT_FALSE(clamp.empty());
  const GridPoint corner = m.mGrid.CornerOfIndex(clamp.front());
  EXPECT_NEAR(corner.x, 21.5 * kMm, m.mGrid.mH);

  // A last step of at most 1 %: no rebuild, and no refinement ever again.
  const double refined = m.mGrid.mH;
  m.mNextRefineReduction = 0.99;
  m.mCurrentVolume = 0.001 * m.mInitialVolume;
  m.RunAnalyses(2, {});
  EXPECT_EQ(m.mNextRefineReduction, 1.0);
  EXPECT_EQ(m.mGrid.mH, refined);
}

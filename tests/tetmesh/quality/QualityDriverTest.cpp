// The two quality drivers on a meshed cube: valid mesh, volume kept, no
// marks left, progress in order; the report of bad tetrahedra; the rebuild
// failing for want of memory; the thickness layering in the first driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/quality/QualityControl.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/insertion/NodeStarRebuild.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The callbacks are plain functions and ignore their context pointer, so what they record has to
// live in globals.
std::vector<std::string> gMessages;
std::vector<double> gProgress;
void Record(const char* text, void*) { gMessages.push_back(text); }
void RecordProgress(double percent, void*) { gProgress.push_back(percent); }

// Installs the two callbacks for one scope. The destructor sets the slots to null instead of
// restoring earlier values, so two captures must not overlap. The records are cleared on
// construction only and stay readable after the scope ends.
struct Capture {
  Capture() {
    gMessages.clear();
    gProgress.clear();
    TetMesherGlobalSlots().message = Record;
    TetMesherGlobalSlots().progress = RecordProgress;
  }
  ~Capture() {
    TetMesherGlobalSlots().message = nullptr;
    TetMesherGlobalSlots().progress = nullptr;
  }
};

// Lists the ids of tetrahedra still in a working state, so a failed comparison with the empty
// string names them.
std::string Marks(const TetMesherModel* model) {
  std::string out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (t->state == kTetraGrowable || t->state == kTetraInCavity) out += std::to_string(t->id) + " ";
  return out;
}

void PrepareCube(EditModel& m, unsigned seed) {
  m.params.thicknessRefinement = 0;
  m.params.finalAspectPass = 1;
  m.params.layerCount = 6;
  m.params.targetAspectRatio = 15.0;
  m.params.edgeRatioLimit = 2.0;
  m.CubeMesh(60, 5, seed);
  // The tests read worstAspectRatio as their starting value, so it has to be computed once the
  // mesh exists.
  UpdateAspectStatistics(m.model);
}

TEST(QualityDrivers, BothDriversKeepAValidMeshAndDoNotWorsenIt) {
  for (unsigned seed : {3u, 21u}) {
    Capture capture;
    EditModel m;
    PrepareCube(m, seed);
    const double volume = m.Volume();
    const double before = m.model->worstAspectRatio;
    ASSERT_EQ(ControlAspectRatio(m.model), 1);
    EXPECT_EQ(m.Violations(), "") << seed;
    EXPECT_EQ(Marks(m.model), "");
    EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
    ASSERT_EQ(ControlAspectRatioWithRebuild(m.model), 1);
    // A completed rebuild leaves stage 24, while the run that fails for want of memory below stops
    // at 42.
    EXPECT_EQ(m.model->stage, 24);
    EXPECT_EQ(m.Violations(), "") << seed;
    EXPECT_EQ(Marks(m.model), "");
    EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
    // worstAspectRatio is a stored value, so it is brought up to date before the comparison.
    UpdateAspectStatistics(m.model);
    EXPECT_LE(m.model->worstAspectRatio, before) << seed;
    // The five values cover both drivers together. Each seed starts with an empty record because
    // the capture is constructed inside the loop.
    EXPECT_EQ(gProgress, (std::vector<double>{30.0, 60.0, 70.0, 80.0, 90.0}));
    for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) EXPECT_GT(t->aspectRatio, 0.0);
  }
}

// The whole mesh after both drivers, every coordinate in full.
std::string DriversOutput(unsigned seed) {
  EditModel m;
  PrepareCube(m, seed);
  ControlAspectRatio(m.model);
  ControlAspectRatioWithRebuild(m.model);
  return ModelDigest(m.model);
}

TEST(QualityDrivers, RunsAreByteIdenticalInAndAcrossProcesses) {
  const std::string first = DriversOutput(21);
  // Guards against two empty or very short digests that would compare equal without proving
  // anything.
  ASSERT_GT(first.size(), 1000u);
  EXPECT_EQ(DriversOutput(21), first);
  EXPECT_EQ(InChildProcess([] { return DriversOutput(21); }), first);
}

TEST(QualityDrivers, HighAspectReportPutsTwoEntriesOnALine) {
  Capture capture;
  EditModel m;
  m.params.verbose = 1;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  TetMesherNode* c = m.Node(0, 1, 0);
  m.Tetra(a, b, c, m.Node(0.3, 0.3, 1));  // good: not listed
  TetMesherTetra* flat[3];
  // The three apexes lie 0.0001, 0.0002 and 0.0003 below the common base, flat enough for all
  // three to exceed the limit of 100 set below.
  for (int k = 0; k < 3; ++k) flat[k] = m.Tetra(a, b, c, m.Node(0.3, 0.3, -0.0001 * (k + 1)));
  m.model->aspectLimit = 100.0;
  ReportHighAspectTetras(m.model);
  // Builds the expected text from the tetrahedron's own ids and ratio, so the test fixes the
  // format without hard-coding a ratio.
  auto entry = [](const TetMesherTetra* t) {
    char text[128];
    std::snprintf(text, sizeof text, "[%d %d %d %d]: %.1f  ", t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id,
                  t->nodes[3]->id, t->aspectRatio);
    return std::string(text);
  };
  // The tetra list runs newest first.
  const std::vector<std::string> expected = {
      "The following tetras indicated by node labels have high aspect ratio:\n",
      entry(flat[2]), entry(flat[1]), "\n", entry(flat[0]), "\n"};
  // Each message call is one element, so this also checks how the text is split into calls. Three
  // entries need two line ends: one after the full pair, one after the single entry left over.
  EXPECT_EQ(gMessages, expected);
  gMessages.clear();
  m.params.verbose = 0;
  ReportHighAspectTetras(m.model);
  EXPECT_TRUE(gMessages.empty());
}

TEST(QualityDrivers, RebuildWithoutMemoryGivesUpAndLeaksNothing) {
  // Counted outside the inner block, so that the model and its pool blocks are gone before the
  // second count.
  const long before = TetMesherPool::LiveBlocks();
  {
    Capture capture;
    EditModel m;
    PrepareCube(m, 5);
    ASSERT_EQ(ControlAspectRatio(m.model), 1);
    // Let the surface rebuild and the compact copy through, then fail
    // among the new tetrahedra.
    const long tetras = m.model->tetraCount;
    // Both counts are read after the first driver, which may change them. With 300 triangles and
    // 401 tetrahedra the argument would be 300 + 200 = 500.
    m.model->pool->FailAllocation(m.model->surface->triangleCount + tetras / 2);
    EXPECT_EQ(ControlAspectRatioWithRebuild(m.model), 0);
    EXPECT_EQ(m.model->stage, 42);
  }
  EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
}

TEST(QualityDrivers, ThicknessLayeringRunsInTheFirstDriver) {
  const long before = TetMesherPool::LiveBlocks();
  {
    EditModel m;
    PrepareCube(m, 7);
    // Switched on after PrepareCube, which turns it off, so the cube itself is meshed with the
    // same settings as in the other tests.
    m.params.thicknessRefinement = 1;
    const double volume = m.Volume();
    EXPECT_EQ(ControlAspectRatio(m.model), 1);
    EXPECT_EQ(m.Violations(), "");
    EXPECT_EQ(Marks(m.model), "");
    EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
  }
  EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
}

}  // namespace

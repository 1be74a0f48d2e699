/*
 * Tests the optimization model as the owner of its level sets and as the source of a JSON dump,
 * and the tick conversion of the stopwatch. The fixture puts RecordDelete into the mesh library's
 * function table, so each surface the model deletes through it is logged and then really deleted.
 * ReleaseGrids deletes the level sets and clears their pointers, which keeps the destructor from
 * deleting them again. The dump tests write a model, parse the text and check member order and
 * values. The table is shared, so the original entry must be put back after each test.
 */
#include "topoopt/model/TopoOptModel.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <climits>

#include "MeshCommon/MeshLibApi.h"
#include "RecordTestSupport.h"
#include "topoopt/model/Stopwatch.h"
#include "topoopt/model/SurfaceArrays.h"

namespace {

using recordtest::Double;
using recordtest::MemberNames;
using Names = std::vector<std::string>;

// Records the surfaces the model hands to the library's delete entry, then
// deletes them through the library.
std::vector<LevelSetHandle> gDeleted;
// The library's own delete entry while the hook is in place. The table takes a plain function
// pointer that carries no context, so this pointer and the log have to be globals.
void (*gLibraryDelete)(BoundSurfaces*) = nullptr;
// The logged pointers dangle once the library has deleted the surfaces; the tests may compare them
// but must not follow them.
void RecordDelete(BoundSurfaces* surface) {
  gDeleted.push_back(surface);
  gLibraryDelete(surface);
}

// The surface belongs to the caller until it is stored in a model, which then deletes it on
// release or destruction.
LevelSetHandle NewLevelSet() {
  const double box[6] = {0, 0, 0, 1, 1, 1};
  return GetMeshLibApi()->CreateLevelSetSurfaceFromBounds(box, 0.25);
}

class TopoOptModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDeleted.clear();
    // The entry must be saved before it is overwritten; the other way round RecordDelete would be
    // saved as the library's entry and call itself without end.
    gLibraryDelete = GetMeshLibApi()->DeleteSurface;
    GetMeshLibApi()->DeleteSurface = &RecordDelete;
  }
  // Models local to a test body are gone by now, so their deletes still went through the hook.
  // Were the hook left in place, the next SetUp would save it as the library's entry.
  void TearDown() override { GetMeshLibApi()->DeleteSurface = gLibraryDelete; }
};

vtkSmartPointer<vtkPolyData> Triangle() {
  return SurfaceArrays::ToPolyData(1, {0, 1, 2}, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
}

TEST_F(TopoOptModelTest, FreshModelDefaults) {
  const TopoOptModel m;
  EXPECT_EQ(m.mVelocityBase, 1);
  EXPECT_EQ(m.mVolumeStep, 0.025);
  EXPECT_EQ(m.mReductionPerRefine, 0.5);
  EXPECT_EQ(m.mRefinePowerScale, 0.5);
  EXPECT_EQ(m.mNextRefineReduction, 0.5);
  EXPECT_EQ(m.mGpuMemoryShare, 1.0);
  EXPECT_EQ(m.mMaxSolverThreads, 1u);
  EXPECT_EQ(m.mMaxVoxelCount, 0u);
  EXPECT_EQ(m.mFilterInterval, 0.85);
  EXPECT_EQ(m.mFilterIntervalMax, 0.85);
  EXPECT_EQ(m.mShapeFactor, 9.0);
  EXPECT_TRUE(m.mKeepIterationShapes);
  EXPECT_FALSE(m.mAutoRefineMesh);
  EXPECT_FALSE(m.mDomainBoundsGiven);
  EXPECT_EQ(m.mGravityOn, 0);
  EXPECT_TRUE(m.mVoidRegions.empty() && m.mSeedRegions.empty() && m.mPortRegions.empty() &&
              m.mUnusedRegions.empty() && m.mLoadCases.empty() && m.mSymmetryPlanes.empty() &&
              m.mResultShapes.empty() && m.mStrainEnergyHistory.empty() && m.mRunLog.empty() &&
              m.mProbDefineFileName.empty());
  EXPECT_FALSE(m.mOptimizedShape);
  EXPECT_EQ(m.mDesignLevelSet, nullptr);
  EXPECT_EQ(m.mGrid.mCount, 0);
  EXPECT_EQ(m.mParams.material.materialName, "Steel 1045");
}

TEST_F(TopoOptModelTest, ReleaseGridsKeepsOrDropsTheResults) {
  for (bool keepResults : {true, false}) {
    gDeleted.clear();
    // The model lives on the heap so that its destructor can be run at a chosen point, with the
    // log checked afterwards.
    auto model = std::make_unique<TopoOptModel>();
    TopoOptModel& m = *model;
    const LevelSetHandle voids = NewLevelSet(), design = NewLevelSet();
    m.mVoidLevelSet = voids;
    m.mDesignLevelSet = design;  // the keep-in level set was never made
    m.mVoxelMask.assign(64, 1);
    m.mVonMisesStress.assign(64, 2.0);
    m.mDeflectionField.assign(192, 3.0);
    m.mStrainEnergyHistory = {1.0};
    m.mOptimizedShape = Triangle();
    m.mResultShapes["OptimumShape"] = Triangle();

    m.ReleaseGrids(keepResults);
    // The void level set goes first, then the design one. The missing keep-in set leaves no null
    // entry, so an empty handle is not passed to the library.
    EXPECT_EQ(gDeleted, (std::vector<LevelSetHandle>{voids, design}));
    EXPECT_EQ(m.mVoidLevelSet, nullptr);
    EXPECT_EQ(m.mDesignLevelSet, nullptr);
    EXPECT_TRUE(m.mVoxelMask.empty() && m.mVonMisesStress.empty() && m.mDeflectionField.empty());
    // The field is emptied but keeps its memory, so filling it again to 64 values needs no new
    // allocation.
    EXPECT_GE(m.mVonMisesStress.capacity(), 64u);
    // The energy history stays with either flag; keepResults decides only about the two kinds of
    // shapes checked next.
    EXPECT_EQ(m.mStrainEnergyHistory.size(), 1u);
    EXPECT_EQ(static_cast<bool>(m.mOptimizedShape), keepResults);
    EXPECT_EQ(m.mResultShapes.size(), keepResults ? 1u : 0u);

    // Released level sets are not deleted a second time by the destructor.
    gDeleted.clear();
    model.reset();
    EXPECT_TRUE(gDeleted.empty());
  }
}

TEST_F(TopoOptModelTest, DestructionDeletesOnlyTheLevelSetsItHolds) {
  { TopoOptModel neverSetUp; }
  // A model that was never set up holds null handles, and its destructor must not call the delete
  // entry for them.
  EXPECT_TRUE(gDeleted.empty());
  const LevelSetHandle keep = NewLevelSet();
  {
    // The inner scope ends the model's life before the log is checked.
    TopoOptModel m;
    m.mKeepLevelSet = keep;
  }
  EXPECT_EQ(gDeleted, (std::vector<LevelSetHandle>{keep}));
}

TEST_F(TopoOptModelTest, DomainGravityAndRunLog) {
  TopoOptModel m;
  // The bounds are a low and a high value for each axis in turn, and are stored unchanged.
  m.SetSolutionDomain({-1, 1, -2, 2, -3, 3});
  EXPECT_TRUE(m.mDomainBoundsGiven);
  EXPECT_EQ(m.mDomainBounds, (std::array<double, 6>{-1, 1, -2, 2, -3, 3}));

  m.SetGravity(true, {0, 0, -9.81});
  EXPECT_EQ(m.mGravityOn, 1);
  // The vector is also copied into the parameters, whose gravityFactor list decides whether the
  // parameter record has that key. Switching gravity off must therefore empty the list, or the
  // record would still carry gravity.
  EXPECT_EQ(m.mParams.gravityFactor, (std::vector<double>{0, 0, -9.81}));
  // Off still stores the vector but empties the list.
  m.SetGravity(false, {1, 2, 3});
  EXPECT_EQ(m.mGravityOn, 0);
  EXPECT_EQ(m.mGravityVector, (std::array<double, 3>{1, 2, 3}));
  EXPECT_TRUE(m.mParams.gravityFactor.empty());

  // The text is appended as it stands, so the caller supplies the line break and the tab.
  m.AppendRunLog("\n\tfirst");
  m.AppendRunLog("\n\tsecond");
  EXPECT_EQ(m.mRunLog, "\n\tfirst\n\tsecond");
}

TEST_F(TopoOptModelTest, DumpOfAFreshModel) {
  TopoOptModel m;
  JsonNodeRef root(JsonType::Object);
  m.WriteJson(root.Get());
  JsonNodeRef dump = JsonParseText(root->WriteFormatted());
  // The two file names and the two symmetry members are absent as long as they are unset.
  // OptGeometry is written even without a shape, as an empty object.
  EXPECT_EQ(MemberNames(dump.Get()),
            (Names{"OptVoidMap", "OptPortMap", "OptGeometry", "OptSeedMap", "OptLoadCases", "OptAlgoParams",
                   "InitialVolume", "CurrentVolume", "OptStrainEnergy", "OptConvergence", "OptVolume",
                   "OptVelocityBase", "CurrentFoS", "AutoRefineMesh", "ReductionPerRefine", "RefinePowerScale",
                   "NextRefineReduction", "mDomainExpensionScaleOnMeshRefine", "OptLogText"}));
  EXPECT_EQ(dump->Find("OptGeometry")->Type(), JsonType::Object);
  EXPECT_EQ(dump->Find("OptGeometry")->Size(), 0u);
  EXPECT_EQ(dump->Find("OptVelocityBase")->Text(), "1");
  // This value is base64 text, while OptVelocityBase just above is a plain number.
  EXPECT_EQ(Double(dump->Find("NextRefineReduction")), 0.5);
}

TEST_F(TopoOptModelTest, DumpCarriesRegionsLoadCasesPlanesAndState) {
  TopoOptModel m;
  // One file name is enough for both name members to appear; the unset one is then written as an
  // empty string.
  m.mProbDefineFileName = "problem.json";
  auto port = std::make_shared<GeoMesh>();
  port->GeoMesh_id = "bolt";
  port->mesh = Triangle();
  m.mPortRegions["bolt"] = port;
  m.mVoidRegions["a"] = std::make_shared<GeoMesh>();
  m.mSeedRegions["initial"] = std::make_shared<GeoMesh>();
  m.mLoadCases.resize(2);
  // Only the second load case gets a port, so the first one shows how an empty case is written.
  // The port is the same object that the region map holds.
  m.mLoadCases[1].loadPorts.emplace_back(port, std::vector<double>{0, 0, -100}, kLoadCodeFaces,
                                         std::vector<std::int32_t>{0}, std::vector<double>{}, 0.0);
  m.mSymmetryPlanes.push_back({1, 0, 0, -0.5});
  m.mSymmetryAxes = {0, 2};
  m.mOptimizedShape = Triangle();
  m.mStrainEnergyHistory = {4.0, 3.0};
  // Line break, tab and quotes all need escapes in JSON; the log must come back unchanged.
  m.mRunLog = "\n\tline \"quoted\"";

  JsonNodeRef root(JsonType::Object);
  m.WriteJson(root.Get());
  JsonNodeRef dump = JsonParseText(root->WriteFormatted());
  const Names names = MemberNames(dump.Get());
  // The first ten members are compared because the optional ones fall among them: the file names
  // lead, and the symmetry members stand between the load cases and the parameters.
  EXPECT_EQ(Names(names.begin(), names.begin() + 10),
            (Names{"ProbDefineFileName", "AlgoDefineFileName", "OptVoidMap", "OptPortMap", "OptGeometry",
                   "OptSeedMap", "OptLoadCases", "SymmetryPlanes", "SymmetryPlanesUCS", "OptAlgoParams"}));
  // The fallback "?" would show up if the member were missing, which tells a missing name from an
  // empty one.
  EXPECT_EQ(dump->GetMemberString("AlgoDefineFileName", "?"), "");

  JsonNode* bolt = dump->Find("OptPortMap")->Find("bolt");
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->GetMemberString("GeoMesh_id"), "bolt");
  // The dump writes regions together with their surfaces, which GeoMesh does only when its flag is
  // set.
  EXPECT_NE(bolt->Find("GeoMesh_mesh"), nullptr);
  EXPECT_NE(dump->Find("OptSeedMap")->Find("initial"), nullptr);
  EXPECT_NE(dump->Find("OptGeometry")->Find("GeoMesh_mesh"), nullptr);

  JsonNode* loadCases = dump->Find("OptLoadCases");
  ASSERT_EQ(loadCases->Size(), 2u);
  // The three lists of a load case are written even when they are empty.
  EXPECT_EQ(loadCases->At(0)->WriteCompact(), R"({"loadPorts":[],"fixedPorts":[],"bodyLoads":[]})");
  LoadCase back;
  // Reading the case with the model's own reader checks that writer and reader agree on the
  // format.
  ReadLoadCaseJson(loadCases->At(1), back);
  ASSERT_EQ(back.loadPorts.size(), 1u);
  EXPECT_EQ(back.loadPorts[0].pressureVec, (std::vector<double>{0, 0, -100}));

  // Each plane is an inner array of four plain numbers, so several planes stay apart.
  EXPECT_EQ(dump->Find("SymmetryPlanes")->WriteCompact(), "[[1,0,0,-0.5]]");
  EXPECT_EQ(dump->Find("SymmetryPlanesUCS")->WriteCompact(), "[0,2]");
  EXPECT_EQ(recordtest::Doubles(dump->Find("OptStrainEnergy")), m.mStrainEnergyHistory);
  EXPECT_EQ(dump->GetMemberString("OptLogText"), m.mRunLog);
  EXPECT_NE(dump->Find("OptAlgoParams")->Find("class_MaterialProperties"), nullptr);
}

// In the first case 1e15 ticks at 1e7 per second are 1e8 seconds, or 1e17 ns, which fits in 64
// bits. The product of ticks and 1e9 would be 1e24, far beyond the signed limit of about 9.2e18.
TEST(Stopwatch, CounterTicksBecomeNanosecondsWithoutOverflow) {
  // A 10 MHz counter after about three years: ticks x 1e9 would not fit.
  EXPECT_EQ(Stopwatch::TicksToNanoseconds(1000000000000000LL, 10000000), 100000000000000000LL);
  // Ten ticks at 3 per second are 3333333333.33 ns; the fraction is cut off.
  EXPECT_EQ(Stopwatch::TicksToNanoseconds(10, 3), 3333333333LL);
  // At 1e9 ticks per second a tick is one nanosecond, so the count comes back unchanged.
  EXPECT_EQ(Stopwatch::TicksToNanoseconds(123456789, 1000000000), 123456789LL);

  Stopwatch watch;
  const double first = watch.ElapsedMilliseconds();
  const double second = watch.ElapsedMilliseconds();
  EXPECT_GE(first, 0.0);
  // Two readings in a row may be equal if the counter has not moved on, so the test asks only that
  // time does not run backwards.
  EXPECT_GE(second, first);
}

}  // namespace

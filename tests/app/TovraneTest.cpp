/*
 * Checks the facade that turns a study's regions, loads, constraints and settings into a
 * TopoOptModel and turns the results of a step back into an IterationState. Tests write through
 * the interface or the concrete class and then read the model's own fields, so they pin exact
 * codes, list layouts and starting values. A keep-in region has to be added before a load or
 * constraint can name it. For the later tests StepResults fills a model by hand, so that
 * CompleteIteration can be checked without running a solver. Refused input is checked by comparing
 * model dumps taken before and after the call.
 */
#include "app/Tovrane.h"

#include <gtest/gtest.h>
#include <vtkCollection.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "json/JsonNode.h"
#include "tests/app/TestSupport.h"
#include "appbase/TranslatedStudy.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"
#include "tests/topoopt/step/SettledRun.h"

#include <minizip/unzip.h>

#include <filesystem>
#include <map>

namespace {

// Ordered comparisons with NaN are false, so a range check lets it through unless it is written to
// accept good values rather than to reject bad ones.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Ints = std::vector<std::int32_t>;
using Reals = std::vector<double>;

// A facade with one keep-in region "port", one keep-out region "void" and
// one seed region "seed".
class TovraneTest : public ::testing::Test {
 protected:
  // All three regions share one empty surface. That is enough for tests that only look at records,
  // but a real set-up of the model fails on it, which the callback test relies on.
  void SetUp() override {
    mFacade.AddKeepInGeometry("port", mSurface, true);
    mFacade.AddKeepOutGeometry("void", mSurface);
    mFacade.AddSeedGeometry("seed", mSurface);
  }

  // The tests compare stored fields directly through these two, since a setter's return value
  // alone does not show what reached the model.
  TopoOptModel& Model() { return mFacade.Model(); }
  TopoAlgrithomParams& Params() { return mFacade.Model().mParams; }

  vtkSmartPointer<vtkPolyData> mSurface = vtkSmartPointer<vtkPolyData>::New();
  Tovrane mFacade;
  // The same object as mFacade, seen through the interface. A change made through one is visible
  // through the other.
  ITovrane& mApi = mFacade;
};

TEST_F(TovraneTest, CreationGivesAFacadeThatKeepsOnlyTheCurrentShape) {
  std::unique_ptr<ITovrane> created = CreateTovrane();
  auto* facade = dynamic_cast<Tovrane*>(created.get());
  ASSERT_NE(facade, nullptr);
  EXPECT_FALSE(facade->Model().mKeepIterationShapes);
  EXPECT_EQ(created->GetIterationLimit(), 150);
  EXPECT_EQ(facade->GetConvergenceTolerance(), 0.01);
  EXPECT_TRUE(created->GetRunLog().empty());
  // The run log is handed out by reference, not copied.
  facade->Model().AppendRunLog("\n\tstep");
  // Comparing addresses proves more than comparing text: a caller that keeps the reference also
  // sees what is appended later.
  EXPECT_EQ(&created->GetRunLog(), &facade->Model().mRunLog);
}

TEST_F(TovraneTest, RegionsGoIntoTheirMaps) {
  ASSERT_EQ(Model().mPortRegions.count("port"), 1u);
  const GeoMesh& port = *Model().mPortRegions.at("port");
  EXPECT_EQ(port.GeoMesh_id, "port");
  EXPECT_TRUE(port.GeoMesh_Name.empty());
  EXPECT_EQ(port.mesh.Get(), mSurface.Get());
  EXPECT_FALSE(port.externalRigid);
  EXPECT_EQ(Model().mVoidRegions.at("void")->mesh.Get(), mSurface.Get());
  EXPECT_EQ(Model().mSeedRegions.at("seed")->mesh.Get(), mSurface.Get());
  // Three regions and the fixture each hold one reference.
  EXPECT_EQ(mSurface->GetReferenceCount(), 4);

  // A region that only carries loads is rigid; a null surface stays null.
  mApi.AddKeepInGeometry("carrier", nullptr, false);
  // The last argument and the stored flag are opposites: true for "port" left externalRigid false,
  // false for "carrier" sets it.
  EXPECT_TRUE(Model().mPortRegions.at("carrier")->externalRigid);
  EXPECT_FALSE(Model().mPortRegions.at("carrier")->mesh);
}

// Adding a name again puts a new GeoMesh into the map instead of changing the old one, and the
// load holds its own shared pointer to the first. A load added earlier therefore keeps the old
// surface; one that should use the new surface has to be added after the region is replaced.
TEST_F(TovraneTest, ReplacedRegionStaysWithTheRecordsThatUseIt) {
  ASSERT_TRUE(mApi.AddVolumeLoad(0, "port", {1, 2, 3}));
  const std::shared_ptr<GeoMesh> first = Model().mPortRegions.at("port");
  auto second = vtkSmartPointer<vtkPolyData>::New();
  mApi.AddKeepInGeometry("port", second, true);
  EXPECT_EQ(Model().mPortRegions.at("port")->mesh.Get(), second.Get());
  EXPECT_EQ(Model().mLoadCases[0].loadPorts[0].geometry, first);
  EXPECT_EQ(first->mesh.Get(), mSurface.Get());
}

// Every constraint adder: the code and lists that reach the load case.
TEST_F(TovraneTest, ConstraintsBecomeFixtureRecords) {
  // One row per call: the adder to run and the FixedBoundary fields it must leave behind. An empty
  // list or a zero radius means the adder has to leave that field empty or zero.
  struct Case {
    const char* name;
    std::function<bool(ITovrane&)> add;
    std::int32_t code;
    Reals mask;
    // Coordinates lie in one flat list. The pin's two triples are joined in call order, so {0, 0,
    // 0} and {0, 0, 1} become six numbers.
    Reals points;
    Ints faces;
    double radius;
  };
  // The code depends on the mask as well as on the adder. Faces normally get code 2, but the mask
  // {1, 1, 1} turns it into 7. The row with {1, 1, 2} still expects 2, so a test for nonzero
  // entries would be wrong: the entries have to equal 1.
  const std::vector<Case> cases = {
      {"volume", [](ITovrane& t) { return t.AddVolumeConstraint(0, "port", {0, 1, 0}); }, 0, {0, 1, 0}, {}, {}, 0},
      {"faces", [](ITovrane& t) { return t.AddFacesConstraint(0, "port", {1, 1, 0}, {4, 5}); }, 2, {1, 1, 0}, {},
       {4, 5}, 0},
      {"sliding faces", [](ITovrane& t) { return t.AddFacesConstraint(0, "port", {1, 1, 1}, {6}); }, 7, {1, 1, 1},
       {}, {6}, 0},
      {"faces, mask 2", [](ITovrane& t) { return t.AddFacesConstraint(0, "port", {1, 1, 2}, {}); }, 2, {1, 1, 2},
       {}, {}, 0},
      {"point", [](ITovrane& t) { return t.AddPointConstraint(0, "port", {0, 0, 0}, {0.1, 0.2, 0.3}); }, 1,
       {0, 0, 0}, {0.1, 0.2, 0.3}, {}, 0},
      {"pin", [](ITovrane& t) { return t.AddPinConstraint(0, "port", {1, 0, 1}, {0, 0, 0}, {0, 0, 1}, 0.02); }, 4,
       {1, 0, 1}, {0, 0, 0, 0, 0, 1}, {}, 0.02},
      {"line",
       [](ITovrane& t) { return t.AddLineConstraint(0, "port", {0, 0, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0}); },
       6, {0, 0, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    // A fresh facade for each row keeps the counts below at one; on a shared one the records of
    // earlier rows would pile up in load case 0.
    Tovrane facade;
    facade.AddKeepInGeometry("port", mSurface, true);
    ASSERT_TRUE(c.add(facade)) << c.name;
    // This has to be an ASSERT, because the next line indexes the list and would read past its end
    // if it were empty.
    ASSERT_EQ(facade.Model().mLoadCases.size(), 1u) << c.name;
    const LoadCase& lc = facade.Model().mLoadCases[0];
    ASSERT_EQ(lc.fixedPorts.size(), 1u) << c.name;
    EXPECT_TRUE(lc.loadPorts.empty() && lc.bodyLoads.empty()) << c.name;
    const FixedBoundary& f = lc.fixedPorts[0];
    EXPECT_EQ(f.fixedType, c.code) << c.name;
    EXPECT_EQ(f.fixedVector, c.mask) << c.name;
    EXPECT_EQ(f.fixedPoint, c.points) << c.name;
    EXPECT_EQ(f.fixedFaces, c.faces) << c.name;
    EXPECT_EQ(f.fixPinRadius, c.radius) << c.name;
    // Pointer equality: the record shares the region's GeoMesh and does not hold a copy with equal
    // contents.
    EXPECT_EQ(f.geometry, facade.Model().mPortRegions.at("port")) << c.name;
    EXPECT_TRUE(f.voxels.empty() && f.slidingNormals.empty()) << c.name;
  }
}

// Two layouts share code 7. A moment on faces stores its size followed by the direction, {12.5, 0,
// 0, 1}. A moment about an axis stores only the length of its vector, so {3, 0, -4} becomes {5} by
// sqrt(9 + 16), and the two axis points go into loadPoint. Code that reads a record with code 7
// has to tell the two apart by the length of pressureVec.
TEST_F(TovraneTest, LoadsBecomeLoadRecords) {
  struct Case {
    const char* name;
    std::function<bool(ITovrane&)> add;
    std::int32_t code;
    Reals values;
    Reals points;
    Ints faces;
    double radius;
    // Filled only where the load has a single size, that is for the two moments and the pressure.
    // Loads given as a vector expect 0 here, although the vector has a length.
    double loadValue;
  };
  const std::vector<Case> cases = {
      {"faces moment", [](ITovrane& t) { return t.AddFacesMomentLoad(0, "port", {0, 0, 1}, 12.5, {1, 2}); }, 7,
       {12.5, 0, 0, 1}, {}, {1, 2}, 0, 12.5},
      {"axis moment",
       [](ITovrane& t) { return t.AddAxisMomentLoad(0, "port", {3, 0, -4}, {0, 0, 0}, {1, 0, 0}, 0.05); }, 7, {5},
       {0, 0, 0, 1, 0, 0}, {}, 0.05, 5},
      {"volume", [](ITovrane& t) { return t.AddVolumeLoad(0, "port", {1, 2, 3}); }, 0, {1, 2, 3}, {}, {}, 0, 0},
      {"faces", [](ITovrane& t) { return t.AddFacesLoad(0, "port", {0, -10, 0}, {7}); }, 2, {0, -10, 0}, {}, {7},
       0, 0},
      {"point", [](ITovrane& t) { return t.AddPointLoad(0, "port", {1, 0, 0}, {0.5, 0.5, 0.5}); }, 1, {1, 0, 0},
       {0.5, 0.5, 0.5}, {}, 0, 0},
      {"pin",
       [](ITovrane& t) { return t.AddPinLoad(0, "port", {0, 100, 0}, {0, 0, 0}, {0, 0, 2}, 0.01, {3, 4}); }, 5,
       {0, 100, 0}, {0, 0, 0, 0, 0, 2}, {3, 4}, 0.01, 0},
      {"pressure", [](ITovrane& t) { return t.AddPressureLoad(0, "port", 2e5, {0}); }, 4, {2e5}, {}, {0}, 0, 2e5},
      {"line", [](ITovrane& t) { return t.AddLineLoad(0, "port", {0, 0, -1}, {0, 0, 0, 0, 1, 0}); }, 6,
       {0, 0, -1}, {0, 0, 0, 0, 1, 0}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Tovrane facade;
    facade.AddKeepInGeometry("port", mSurface, true);
    ASSERT_TRUE(c.add(facade)) << c.name;
    ASSERT_EQ(facade.Model().mLoadCases.size(), 1u) << c.name;
    const LoadCase& lc = facade.Model().mLoadCases[0];
    ASSERT_EQ(lc.loadPorts.size(), 1u) << c.name;
    // A load must not leave a trace among the constraints or body loads of the same load case.
    EXPECT_TRUE(lc.fixedPorts.empty() && lc.bodyLoads.empty()) << c.name;
    const Load& l = lc.loadPorts[0];
    EXPECT_EQ(l.loadType, c.code) << c.name;
    EXPECT_EQ(l.pressureVec, c.values) << c.name;
    EXPECT_EQ(l.loadPoint, c.points) << c.name;
    EXPECT_EQ(l.loadFaces, c.faces) << c.name;
    EXPECT_EQ(l.loadActDist, c.radius) << c.name;
    EXPECT_EQ(l.loadValue, c.loadValue) << c.name;
    EXPECT_EQ(l.geometry, facade.Model().mPortRegions.at("port")) << c.name;
  }
}

// Loads and constraints may refer to keep-in regions only, so "void" and "seed" are refused even
// though they exist under those names. A body force names no region, which leaves the load case
// index as its only reason for refusal here.
TEST_F(TovraneTest, RecordsForUnknownRegionsOrNegativeLoadCasesAreRefused) {
  const std::string before = mFacade.WriteModelDump();
  const std::pair<const char*, std::function<bool()>> refused[] = {
      {"keep-out region", [&] { return mApi.AddVolumeConstraint(0, "void", {0, 0, 0}); }},
      {"seed region", [&] { return mApi.AddFacesLoad(0, "seed", {1, 0, 0}, {1}); }},
      {"unknown region", [&] { return mApi.AddPressureLoad(2, "nowhere", 1.0, {1}); }},
      {"negative load case", [&] { return mApi.AddPointLoad(-1, "port", {1, 0, 0}, {0, 0, 0}); }},
      {"negative load case, constraint", [&] { return mApi.AddPinConstraint(-3, "port", {1, 1, 1}, {}, {}, 1); }},
      {"negative load case, body force", [&] { return mApi.AddBodyForceLoad(-1, {0, 0, -9.81}); }},
  };
  for (const auto& [name, add] : refused) {
    EXPECT_FALSE(add()) << name;
    // The row for "nowhere" asks for load case 2. An adder that grew the list first and looked up
    // the region afterwards would leave three empty load cases and fail here.
    EXPECT_TRUE(Model().mLoadCases.empty()) << name;
  }
  // The dump covers the regions, load cases and parameters in one text, so a side effect of a
  // refused call shows up without a check for each field.
  EXPECT_EQ(mFacade.WriteModelDump(), before);
}

// Load cases are addressed by index and the list grows to fit: index 3 on an empty list gives four
// load cases, of which 0 to 2 stay empty.
TEST_F(TovraneTest, BodyForceGrowsTheLoadCases) {
  ASSERT_TRUE(mApi.AddBodyForceLoad(3, {0, 3, -4}));
  ASSERT_EQ(Model().mLoadCases.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const LoadCase& lc = Model().mLoadCases[i];
    EXPECT_TRUE(lc.loadPorts.empty() && lc.fixedPorts.empty() && lc.bodyLoads.empty()) << i;
  }
  const BodyForceLoad& body = Model().mLoadCases[3].bodyLoads.at(0);
  EXPECT_EQ(body.loadType, 8);
  EXPECT_EQ(body.pressureVec, (Reals{0, 3, -4}));
  // The length of the vector: sqrt(0 + 9 + 16) = 5. Unlike the vector loads on a region, a body
  // force stores it.
  EXPECT_EQ(body.loadValue, 5.0);
  // A lower index does not shrink the list.
  ASSERT_TRUE(mApi.AddVolumeConstraint(1, "port", {0, 0, 0}));
  EXPECT_EQ(Model().mLoadCases.size(), 4u);
  EXPECT_EQ(Model().mLoadCases[1].fixedPorts.size(), 1u);
}

// The rows fix these rules. Minimum mass needs a safety factor of at least 1 and stores 99
// percent. A mass target needs a percentage above 0 and up to 100, but takes a safety factor below
// 1. All three setters refuse a resolution of zero or next to it, and NaN in a checked value is
// refused like a value out of range.
TEST_F(TovraneTest, ObjectivesAcceptOrRefuseAsATable) {
  // Tells which setter a row calls. Minimum mass ignores the row's percent and mass, and the mass
  // target ignores its mass.
  enum Kind { kMinMass, kMassTarget, kStiffness };
  struct Case {
    Kind kind;
    // For stiffness these values select the mode. A positive percent is stored and the safety
    // factor is forced to 1, so 30 with 2.5 stores 30 and 1. Percent 0 keeps the given factor,
    // which must then be at least 1, and stores 99. A mass of 12 is stored with percent 100 and
    // lifts the lower bound on the factor. A mass as small as 1e-5 counts as none, so its row is
    // refused for the factor 0.5.
    double percent, safety, resolution, mass;
    bool accepted;
    double storedSafety, storedPercent, storedMass;
  };
  // Stored values are compared only when the call is accepted; the starting
  // values are safety 2, percent 100, resolution 0, mass 0.
  const Case cases[] = {
      {kMinMass, 0, 1.0, 0.004, 0, true, 1.0, 99, 0},
      {kMinMass, 0, 3.0, 0.004, 0, true, 3.0, 99, 0},
      {kMinMass, 0, 0.99, 0.004, 0, false, 0, 0, 0},
      {kMinMass, 0, 2.0, 1e-12, 0, false, 0, 0, 0},
      {kMinMass, 0, kNaN, 0.004, 0, false, 0, 0, 0},
      {kMinMass, 0, 2.0, kNaN, 0, false, 0, 0, 0},
      {kMassTarget, 100, 0.5, 0.004, 0, true, 0.5, 100, 0},
      {kMassTarget, 30, 2.5, 0.004, 0, true, 2.5, 30, 0},
      {kMassTarget, 0, 2.5, 0.004, 0, false, 0, 0, 0},
      {kMassTarget, 100.5, 2.5, 0.004, 0, false, 0, 0, 0},
      {kMassTarget, kNaN, 2.5, 0.004, 0, false, 0, 0, 0},
      {kMassTarget, 50, 2.5, 0, 0, false, 0, 0, 0},
      {kStiffness, 30, 2.5, 0.004, 0, true, 1.0, 30, 0},
      {kStiffness, 0, 2.5, 0.004, 0, true, 2.5, 99, 0},
      {kStiffness, 100, 1.0, 0.004, 0, true, 1.0, 100, 0},
      {kStiffness, 0, 0.5, 0.004, 0, false, 0, 0, 0},
      {kStiffness, -1, 2.5, 0.004, 0, false, 0, 0, 0},
      {kStiffness, 101, 2.5, 0.004, 0, false, 0, 0, 0},
      {kStiffness, 30, 2.5, 0, 0, false, 0, 0, 0},
      {kStiffness, 0, 0.5, 0.004, 12, true, 0.5, 100, 12},
      {kStiffness, 0, 0.5, 0.004, 1e-5, false, 0, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Tovrane facade;
    // Taken from the untouched facade, so that a refusal can be shown to leave the starting values
    // alone, not just to return false.
    const std::string before = facade.WriteModelDump();
    bool result = false;
    switch (c.kind) {
      case kMinMass: result = facade.SetMinimizeMassObjective(c.safety, c.resolution); break;
      case kMassTarget: result = facade.SetMassTargetObjective(c.percent, c.safety, c.resolution); break;
      case kStiffness: result = facade.SetMaximizeStiffnessObjective(c.percent, c.safety, c.resolution, c.mass); break;
    }
    const TopoAlgrithomParams& p = facade.Model().mParams;
    // An ASSERT, because the stored values of the row mean nothing once the result differs from
    // the expected one.
    ASSERT_EQ(result, c.accepted) << "case " << i;
    if (!c.accepted) {
      EXPECT_EQ(facade.WriteModelDump(), before) << "case " << i;
      EXPECT_EQ(p.targetMass, 0.0) << "case " << i;
      // The stored columns of a refused row are fillers and must not be compared.
      continue;
    }
    EXPECT_EQ(p.safetyFactor, c.storedSafety) << "case " << i;
    EXPECT_EQ(p.targetVolumeReductionInPercent, c.storedPercent) << "case " << i;
    EXPECT_EQ(p.targetMass, c.storedMass) << "case " << i;
    EXPECT_EQ(p.levelSetVoxelSize, c.resolution) << "case " << i;
  }
}

TEST_F(TovraneTest, MaterialResetsTheValuesTheStudyDoesNotGive) {
  // Planted values show that SetMaterial overwrites fields the caller cannot pass: 1.0 has to
  // become 1e9 and 2.0 has to become 287.05. Without that, values of an earlier material would
  // leak into the next one.
  Params().material.matViscosity = 1.0;
  Params().material.matAuxValue = 2.0;
  mApi.SetMaterial("", 2700.0, 7e10, 0.33, 2.5e8);
  const MaterialProperties& m = Params().material;
  // An empty name is stored as it is and does not bring back the name of the starting material.
  EXPECT_EQ(m.materialName, "");
  EXPECT_EQ(m.matDensity, 2700.0);
  EXPECT_EQ(m.matEModulus, 7e10);
  EXPECT_EQ(m.matPoissonRatio, 0.33);
  EXPECT_EQ(m.matStrength, 2.5e8);
  EXPECT_EQ(m.matViscosity, 1e9);
  EXPECT_EQ(m.matThermalConductivity, 51.9);
  EXPECT_EQ(m.matSpecificHeat, 0.486);
  EXPECT_EQ(m.matAuxValue, 287.05);
}

TEST_F(TovraneTest, ManufacturingSettings) {
  EXPECT_TRUE(mApi.SetAdditiveConstraints({0, 0, 2}, 45.0, 0.003));
  // Stored as given, with length 2. The die casting direction below keeps its length 3 too; only
  // the milling directions are scaled to unit length.
  EXPECT_EQ(Params().makeDirection, (Reals{0, 0, 2}));
  EXPECT_EQ(Params().maxOverhangAngleDeg, 45.0);
  EXPECT_EQ(Params().minThickness, 0.003);
  EXPECT_TRUE(mApi.HasAdditiveConstraints());

  EXPECT_TRUE(mApi.SetDieCastingConstraints(0.05, {0, 3, 0}, 0.02, 0.004, 2, 3));
  EXPECT_EQ(Params().draftAngle, 0.05);
  EXPECT_EQ(Params().openDirection, (Reals{0, 3, 0}));
  EXPECT_EQ(Params().thicknessControlMax, 0.02);
  EXPECT_EQ(Params().thicknessControlMin, 0.004);
  EXPECT_EQ(Params().ejectScheme, 2);
  EXPECT_EQ(Params().thcknessControlScheme, 3);

  // An old entry that must be gone afterwards: the call replaces the list. Appending would give
  // four directions instead of three.
  Params().millingDirections = {MPoint(9, 9, 9)};
  EXPECT_TRUE(mApi.SetMillingConstraints(true, 3, true, 0.001, 0.01, 0.05, {{0, 0, -2}, {3, 4, 0}, {0, 0, 0}}));
  EXPECT_TRUE(Params().millingEnabled);
  EXPECT_EQ(Params().millingType, 3);
  EXPECT_TRUE(Params().millingUseSmoothedDirections);
  EXPECT_EQ(Params().millingToolTipRadius, 0.001);
  EXPECT_EQ(Params().millingToolHeadRadius, 0.01);
  EXPECT_EQ(Params().millingToolLength, 0.05);
  const std::vector<MPoint>& d = Params().millingDirections;
  ASSERT_EQ(d.size(), 3u);
  // Each direction is divided by its length: {0, 0, -2} becomes {0, 0, -1}, and {3, 4, 0} with
  // length 5 becomes {0.6, 0.8, 0}. The zero vector has no direction and stays zero instead of
  // turning into NaN.
  EXPECT_EQ((Reals{d[0].x, d[0].y, d[0].z}), (Reals{0, 0, -1}));
  EXPECT_DOUBLE_EQ(d[1].x, 0.6);
  EXPECT_DOUBLE_EQ(d[1].y, 0.8);
  EXPECT_EQ((Reals{d[2].x, d[2].y, d[2].z}), (Reals{0, 0, 0}));

  mApi.AddSymmetryPlane({0, 2, 0}, -0.5);
  ASSERT_EQ(Model().mSymmetryPlanes.size(), 1u);
  // The vector and the scalar are stored side by side as four numbers, without scaling the vector
  // to unit length.
  EXPECT_EQ(Model().mSymmetryPlanes[0], (SymmetryPlane{0, 2, 0, -0.5}));

  mApi.SetGravity(true, {0, 0, -9.81});
  EXPECT_EQ(Model().mGravityOn, 1);
  EXPECT_EQ(Params().gravityFactor, (Reals{0, 0, -9.81}));
}

TEST_F(TovraneTest, CuttingModeIsEnabledTwoAxisMilling) {
  // Only type 4 counts, and only while milling is enabled. The second row keeps type 4 but
  // disables milling, so a check of the type alone would fail on it.
  const std::tuple<bool, int, bool> cases[] = {{true, 4, true}, {false, 4, false}, {true, 0, false}, {true, 3, false}};
  for (const auto& [enabled, type, cutting] : cases) {
    mApi.SetMillingConstraints(enabled, type, false, 0, 0, 0, {});
    EXPECT_EQ(mApi.IsCuttingMode(), cutting) << enabled << " " << type;
  }
}

TEST_F(TovraneTest, AdditiveSmoothingNeedsAdditiveConstraints) {
  // Without additive constraints the call returns false before it writes anything: the target
  // volume stays 0 and the overhang angle keeps its starting value of 30.
  EXPECT_FALSE(mApi.StartAdditiveSmoothing(5.0));
  EXPECT_EQ(Params().targetVolume, 0.0);
  EXPECT_EQ(Params().maxOverhangAngleDeg, 30.0);

  mApi.SetAdditiveConstraints({0, 0, 1}, 40.0, 0.004);
  EXPECT_TRUE(mApi.StartAdditiveSmoothing(5.0));
  EXPECT_EQ(Params().targetVolume, 5.0);
  EXPECT_EQ(Params().maxOverhangAngleDeg, 90.0);
  // The thickness grows by a quarter: 0.004 * 1.25 = 0.005.
  EXPECT_DOUBLE_EQ(Params().minThickness, 0.005);
  EXPECT_TRUE(mApi.StartAdditiveSmoothing(4.0));
  // The second call starts from the value the first one stored, so the growth compounds: 0.005 *
  // 1.25 = 0.00625. Calling it once more than intended therefore changes the result.
  EXPECT_DOUBLE_EQ(Params().minThickness, 0.00625);
}

TEST_F(TovraneTest, IterationLimitIsCappedAndAtLeastOne) {
  EXPECT_EQ(mApi.GetIterationLimit(), 150);
  // The limit is held between 1 and 10000, so zero and negative values still allow one iteration.
  const std::pair<int, int> cases[] = {{20000, 10000}, {10000, 10000}, {40, 40}, {1, 1}, {0, 1}, {-5, 1}};
  for (const auto& [set, stored] : cases) {
    mApi.SetIterationLimit(set);
    EXPECT_EQ(mApi.GetIterationLimit(), stored) << set;
  }
  // 2.5-axis milling adds 100 on every call, also to a value passed back.
  mApi.SetMillingConstraints(true, 0, false, 0, 0, 0, {});
  for (const auto& [set, stored] : cases) {
    mApi.SetIterationLimit(set);
    // The bonus comes after the cap, so 20000 ends at 10100, above the cap itself.
    EXPECT_EQ(mApi.GetIterationLimit(), stored + 100) << set;
  }
  // The last row left 101 behind. Passed back in, it is taken as a fresh limit and gets the bonus
  // again, which gives 201. A caller must not use the getter and the setter as a round trip in
  // this mode.
  mApi.SetIterationLimit(mApi.GetIterationLimit());
  EXPECT_EQ(mApi.GetIterationLimit(), 1 + 200);
}

TEST_F(TovraneTest, ConvergenceToleranceIsClamped) {
  // The range is 1e-5 to 1, both ends included. NaN ends at the upper bound, so the stored
  // tolerance is a usable number in every row.
  const std::pair<double, double> cases[] = {{5, 1},      {1, 1},     {0.2, 0.2}, {1e-5, 1e-5},
                                             {1e-9, 1e-5}, {-1, 1e-5}, {kNaN, 1}};
  for (const auto& [set, stored] : cases) {
    mApi.SetConvergenceTolerance(set);
    EXPECT_EQ(mFacade.GetConvergenceTolerance(), stored) << set;
  }
}

// These setters check nothing: a safety factor of 0.7 and a reduction of -3 are kept, although the
// minimum mass and mass target setters refuse such values in turn. A caller that wants the range
// checks has to go through the objective setters.
TEST_F(TovraneTest, RunParametersAreStoredUnchanged) {
  mApi.SetMaxReductionPerIteration(0.05);
  mApi.SetMaxSolverThreads(6);
  mApi.SetMaxVoxelCount(16000000);
  mApi.SetFeatureResolution(0.002);
  mApi.SetSafetyFactor(0.7);
  mApi.SetTargetReductionPercent(-3);
  mApi.SetModelSetting(17);
  EXPECT_EQ(Params().maxReductionRatioPerIter, 0.05);
  EXPECT_EQ(Model().mMaxSolverThreads, 6u);
  EXPECT_EQ(Model().mMaxVoxelCount, 16000000u);
  EXPECT_EQ(Params().levelSetVoxelSize, 0.002);
  EXPECT_EQ(Params().safetyFactor, 0.7);
  EXPECT_EQ(Params().targetVolumeReductionInPercent, -3);
  EXPECT_EQ(Params().noTopoOptRuns, 17);

  Model().mNextRefineReduction = 0.7;
  mApi.EnableAutomaticRefinement();
  EXPECT_TRUE(Model().mAutoRefineMesh);
  EXPECT_EQ(Model().mReductionPerRefine, 0.5);
  EXPECT_EQ(Model().mRefinePowerScale, 0.33);
  // Enabling refinement sets the step and the power scale but leaves this threshold alone. A value
  // brought back by RestoreFromOutcome therefore survives when refinement is enabled afterwards.
  EXPECT_EQ(Model().mNextRefineReduction, 0.7);
}

TEST_F(TovraneTest, RestoreFromOutcomeContinuesTheStoredRun) {
  TranslatedRestart restart;
  restart.valid = true;
  restart.iteration = 40;
  restart.strainEnergyHistory = {9.0, 8.0, 7.5};
  restart.boundingBox = {-1, 1, -2, 2, 0, 3};
  restart.initialVolume = 0.125;
  restart.nextRefineReduction = 0.75;
  restart.voxelSize = 0.0025;
  // A limit that must not survive: the restored run is measured against the budget of 150, not
  // against this 500.
  mApi.SetIterationLimit(500);
  mApi.RestoreFromOutcome(restart);
  EXPECT_EQ(Model().mStrainEnergyHistory, restart.strainEnergyHistory);
  EXPECT_EQ(Model().mNextRefineReduction, 0.75);
  EXPECT_EQ(Model().mInitialVolume, 0.125);
  EXPECT_TRUE(Model().mDomainBoundsGiven);
  EXPECT_EQ(Model().mDomainBounds, restart.boundingBox);
  EXPECT_EQ(Params().levelSetVoxelSize, 0.0025);
  // 150 - 40 = 110 iterations are left.
  EXPECT_EQ(mApi.GetIterationLimit(), 110);

  mApi.SetMillingConstraints(true, 0, false, 0, 0, 0, {});
  mApi.RestoreFromOutcome(restart);
  // The milling bonus applies here as well: 150 - 40 + 100 = 210. The second restore starts from
  // the budget again and not from the 110 stored before.
  EXPECT_EQ(mApi.GetIterationLimit(), 210);

  // A stored run beyond the budget still gets one iteration (plus the
  // milling bonus).
  for (std::uint64_t done : {150ull, 151ull, 1000ull, ~0ull}) {
    restart.iteration = done;
    mApi.RestoreFromOutcome(restart);
    EXPECT_EQ(mApi.GetIterationLimit(), 101) << done;
  }
}

// A model left as a step leaves it: a result shape with a stress array, the
// histories of iterations 0 to 7 and the step's safety figures.
void StepResults(TopoOptModel& m, double convergence) {
  auto shape = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto stress = vtkSmartPointer<vtkFloatArray>::New();
  // The surface stress is looked up by this name; a test below removes the array to reach the
  // fallback.
  stress->SetName("VMStress");
  for (int i = 0; i < 3; ++i) {
    points->InsertNextPoint(i, 0, 0);
    // Stresses of 1e8, 2e8 and 3e8. The largest is the expected surface stress, and it fits a
    // float exactly.
    stress->InsertNextValue(1e8 * (i + 1));
  }
  shape->SetPoints(points);
  shape->GetPointData()->AddArray(stress);
  m.mResultShapes["OptimumShape"] = shape;
  m.mConvergenceHistory = {0.9, convergence};
  // Distinct values, with one more after entry 7. Code that took the last entry instead of the one
  // for the iteration would report 0.2 where 0.3 is expected.
  m.mVolumeHistory = {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
  m.mActualFoS = 2.5;
  m.mMaxDisplacement = 1e-3;
  m.mInitialVolume = 1.0;
  m.mParams.targetVolume = 0.01;
  m.mDomainBounds = {0, 1, 0, 2, 0, 3};
  m.mStrainEnergyHistory.clear();
  // Fifty entries whose values equal their index, so a cut-out part of the history shows where it
  // was taken from.
  for (int i = 0; i < 50; ++i) m.mStrainEnergyHistory.push_back(i);
}

TEST_F(TovraneTest, TargetMassBecomesAReductionPercent) {
  // The full part weighs 7850 * 0.1 = 785, and 1 - 600 / 785 = 0.2357, or 23.57 percent.
  EXPECT_NEAR(TargetMassReduction(600, 7850, 0.1), 23.57, 0.005);
  // A target at or above the full mass of 785 would give a reduction of zero or less; the result
  // is held at 1 percent instead.
  EXPECT_EQ(TargetMassReduction(1000, 7850, 0.1), 1.0);
  EXPECT_EQ(TargetMassReduction(785, 7850, 0.1), 1.0);
}

TEST_F(TovraneTest, CompletedIterationFillsTheStateAndReports) {
  testsupport::TempDir dir("iteration");
  // The log outlives the test, so it is pointed at the scratch folder only for this call and reset
  // before the file is read. Left in place, it would still refer to a folder that TempDir has
  // removed.
  ApplicationLog = std::make_shared<w4Log>(dir.File("events.jsonl"));
  StepResults(Model(), 0.0123);
  Params().safetyFactor = 2.0;
  // Passed by pointer because the call both reads the state and may raise it.
  int runState = 1;
  IterationState state;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mFacade.CompleteIteration(7, &runState, &state, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  ApplicationLog.reset();
  EXPECT_EQ(out, "Iteration [7] OK, convergence [0.012300]\n");
  const std::vector<std::string> events = testsupport::ReadLines(dir.File("events.jsonl"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"where\":\"0.012300\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"what\":\"convergence\""), std::string::npos) << events[0];

  EXPECT_EQ(runState, 1);  // 0.0123 is not below 0.01
  EXPECT_EQ(state.outputGeometry.Get(), Model().mResultShapes.at("OptimumShape").Get());
  EXPECT_DOUBLE_EQ(state.volume, 0.3);  // entry 7 of the volume history
  // No material was set, so the starting one applies: 0.3 * 7850 = 2355.
  EXPECT_DOUBLE_EQ(state.mass, 0.3 * 7850);
  EXPECT_DOUBLE_EQ(state.minimumFactorOfSafety, 2.5);
  // The largest stress is not measured but worked out from the safety factor: 5.85e8 / 2.5 =
  // 2.34e8. Multiplying back must give the strength.
  EXPECT_NEAR(state.minimumFactorOfSafety * state.maximumVonMisesStress, 5.85e8, 1e-6);
  EXPECT_DOUBLE_EQ(state.maximumDisplacement, 1e-3);
  EXPECT_EQ(state.material, "Steel 1045");
  EXPECT_FALSE(state.objective);
  EXPECT_DOUBLE_EQ(state.convergence, 0.0123);
  EXPECT_EQ(state.iteration, 7);
  // Larger than the 2.34e8 above, so the test can tell whether this figure comes from the array on
  // the shape or from the safety factor.
  EXPECT_DOUBLE_EQ(state.surfaceVMS, 3e8);
  EXPECT_DOUBLE_EQ(state.initialVolume, 1.0);
  EXPECT_DOUBLE_EQ(state.targetVolume, 0.01);
  EXPECT_EQ(state.solverThreads, 1);
  EXPECT_EQ(state.gpuMemUsage, 0.0);
  // Only the newest 19 of the 50 entries are handed on, which are those from 31 to 49.
  ASSERT_EQ(state.strainEnergyHistory.size(), 19u);
  EXPECT_EQ(state.strainEnergyHistory.front(), 31.0);
  EXPECT_EQ(state.strainEnergyHistory.back(), 49.0);
  EXPECT_EQ(state.boundingBox, (std::array<double, 6>{0, 1, 0, 2, 0, 3}));
  EXPECT_EQ(state.millingDirectionCount, 0u);

  // A short history is copied whole; without the stress array the surface
  // stress is the largest stress.
  Model().mStrainEnergyHistory = {1, 2, 3, 4, 5};
  Model().mResultShapes["OptimumShape"]->GetPointData()->RemoveArray("VMStress");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mFacade.CompleteIteration(7, &runState, &state, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state.strainEnergyHistory, Reals({1, 2, 3, 4, 5}));
  EXPECT_DOUBLE_EQ(state.surfaceVMS, state.maximumVonMisesStress);
}

// The run state is 1 while running, 2 when converged with the objective missed, 3 when the
// objective is reached and 4 when the limit stops the run. Iterations count from 0, so 149 is the
// last one under the limit of 150. Convergence wins over the limit where the step is final: a
// converged step at 149 gives 2 or 3 and not 4.
TEST_F(TovraneTest, RunStateFromConvergenceSafetyAndLimit) {
  struct Case {
    bool classic;  // the first converged step is final even below the target
    double convergence;
    double actualFoS;
    int iteration;
    int before;
    int after;
  };
  // Tolerance 0.01, safety factor 2, limit 150.
  const Case cases[] = {
      {true, 0.01, 2.5, 5, 1, 1},         // equal to the tolerance: not converged
      {true, 0.0099, 1.5, 5, 1, 2},       // converged, objective missed
      {true, 0.0099, 2.0, 5, 1, 3},       // converged at the safety factor
      {true, 0.5, 2.5, 149, 1, 4},        // the limit without convergence
      {true, 0.0099, 1.5, 149, 1, 2},     // converged in the last call
      {true, 0.0099, 2.5, 149, 1, 3},
      {true, 0.5, 2.5, 20, 3, 3},         // never lowered again
      {true, 0.5, 1.5, 149, 2, 2},
      {false, 0.0099, 1.5, 5, 1, 1},      // converged below the target: goes on
      {false, 0.0099, 1.5, 149, 1, 4},    // ... up to the limit
      {false, 0.0099, 2.0, 5, 1, 3},      // converged at the safety factor
      {false, 0.01, 2.5, 5, 1, 1},
      {false, 0.5, 1.5, 149, 2, 2},       // never lowered again
  };
  for (const Case& c : cases) {
    Tovrane facade;
    // The second argument is the opposite of the classic column; the other three stay the same for
    // all rows.
    facade.SetConvergenceRules(true, !c.classic, false, true);
    StepResults(facade.Model(), c.convergence);
    facade.Model().mActualFoS = c.actualFoS;
    // The iteration number is an index into this history, and StepResults gives it nine entries,
    // too few for iteration 149.
    facade.Model().mVolumeHistory.resize(200, 0.5);
    int runState = c.before;
    IterationState state;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(facade.CompleteIteration(c.iteration, &runState, &state, 1));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runState, c.after) << c.classic << " " << c.convergence << " " << c.actualFoS << " " << c.iteration;
    // The flag follows the run state and not the convergence of this step: the row that enters
    // with state 3 has a convergence of 0.5 and still expects true.
    EXPECT_EQ(state.objective, c.after == 3);
  }
}

TEST_F(TovraneTest, ObjectiveIsReachedAtTheTargetVolumeOrTheFactorLimitOnly) {
  // A settled run whose threshold rests on its working factor, its norm
  // taken from the model: target factor 2, target volume 0.6 of 1.
  const struct {
    double volume, actualFoS;
    int after;
  } cases[] = {
      {1.6, 35.0, 1},    // grown back far above both: goes on
      {0.6, 9.5, 3},     // at the target volume with factor to spare
      {0.9, 2.0005, 3},  // at the factor limit above the target volume
  };
  for (const auto& c : cases) {
    Tovrane facade;
    TopoOptModel& m = facade.Model();
    // This sets a safety factor of 2.5 and a target volume of 0.01, so it has to come before
    // SettleRun, which is given the figures of the row. The norm is computed last, from the
    // finished model.
    StepResults(m, 0.9);
    steptest::SettleRun(m, c.volume, c.actualFoS);
    m.ComputeConvergenceNorm();
    int runState = kRunStateRunning;
    IterationState state;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(facade.CompleteIteration(8, &runState, &state, 1));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(runState, c.after) << c.volume << " " << c.actualFoS;
    EXPECT_EQ(state.objective, c.after == kRunStateObjectiveReached);
  }
}

TEST_F(TovraneTest, NonFiniteValuesAreStoredAsZero) {
  StepResults(Model(), 0.5);
  // Dividing the strength by zero gives infinity, which must reach the state as 0.
  Model().mActualFoS = 0.0;  // strength / 0
  Model().mStrainEnergyHistory = {1.0, kNaN, std::numeric_limits<double>::infinity()};
  Model().mMaxDisplacement = kNaN;
  Params().useGPUSolver = true;
  Model().mGpuMemoryShare = 0.25;
  int runState = 1;
  IterationState state;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mFacade.CompleteIteration(3, &runState, &state, 2));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state.maximumVonMisesStress, 0.0);
  EXPECT_EQ(state.maximumDisplacement, 0.0);
  // Bad entries are replaced in place and not dropped, so the history keeps its length and order.
  EXPECT_EQ(state.strainEnergyHistory, Reals({1.0, 0.0, 0.0}));
  // A share of 0.25 with 2 as the last argument gives 0.5. The earlier test, which leaves the GPU
  // solver off, expects 0.
  EXPECT_DOUBLE_EQ(state.gpuMemUsage, 0.5);
  EXPECT_EQ(state.solverThreads, 2);

  // No result shape: false, and nothing changes.
  Model().mResultShapes.clear();
  IterationState untouched;
  // A marker value: if the call filled the state before it noticed the missing shape, 42 would be
  // gone.
  untouched.volume = 42.0;
  runState = 1;
  EXPECT_FALSE(mFacade.CompleteIteration(3, &runState, &untouched, 1));
  EXPECT_EQ(untouched.volume, 42.0);
  EXPECT_EQ(runState, 1);
}

TEST_F(TovraneTest, CallbacksAreReleasedWhenTheFirstCallFails) {
  // The fixture's empty surfaces cannot be set up: whatever the set-up
  // raises passes out unchanged and both callbacks are gone.
  auto token = std::make_shared<int>(0);
  int runState = 0;
  IterationState state;
  EXPECT_ANY_THROW(mApi.RunIteration(0, false, &runState, &state, [token](TOVoxelData*) {}, "",
                                     [token](vtkPolyData*) {}, -1));
  EXPECT_EQ(token.use_count(), 1);
  // The failed set-up must not touch the run state either.
  EXPECT_EQ(runState, 0);
}

TEST_F(TovraneTest, OutputCollection) {
  auto a = vtkSmartPointer<vtkPolyData>::New();
  auto b = vtkSmartPointer<vtkPolyData>::New();
  Model().mResultShapes["OptimumShape"] = a;
  Model().mResultShapes["OptShape0000"] = b;
  // Starts as null so that the call has to create the collection. The caller then owns it, hence
  // the Delete at the end.
  vtkCollection* collection = nullptr;
  mApi.CollectOutputPolyData(&collection);
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->GetNumberOfItems(), 2);
  // In the map's order, by name.
  EXPECT_EQ(collection->GetItemAsObject(0), b.Get());
  EXPECT_EQ(collection->GetItemAsObject(1), a.Get());
  mApi.CollectOutputPolyData(&collection);
  // A collection that already exists is added to and not cleared: 2 + 2 = 4, with each shape in it
  // twice.
  EXPECT_EQ(collection->GetNumberOfItems(), 4);
  collection->Delete();
  // With no place to put the result the call does nothing; reaching the end of the test is the
  // check.
  mApi.CollectOutputPolyData(nullptr);
}

// Without a voxel model the deck cannot be mapped: one warning line, no file,
// and nothing reaches the caller.
TEST_F(TovraneTest, NastranDeckWithoutAVoxelModelWarnsAndWritesNothing) {
  testsupport::TempDir dir("deck");
  // The folder itself exists, so a missing deck can only come from the missing voxel model and not
  // from a bad path.
  const std::string path = dir.File("deck.nas");
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(mApi.WriteNastranDeck(mSurface, path));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING(1062): "), std::string::npos) << out;
  EXPECT_NE(out.find(", NASTRAN file not written [" + path + "]\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The debug archive holds the input regions that exist and the model dump.
TEST_F(TovraneTest, DebugArchiveHoldsRegionsAndTheModelDump) {
  testsupport::TempDir dir("archive");
  const std::string path = dir.File("study.velmoth");
  mFacade.WriteDebugArchive("");  // no path, no archive
  Model().mPortGeometry = testshapes::UnitCube();
  Model().mOptimizedShape = vtkSmartPointer<vtkPolyData>::New();  // no points: left out
  mFacade.WriteDebugArchive(path);
  unzFile zip = unzOpen64(path.c_str());
  ASSERT_NE(zip, nullptr);
  std::map<std::string, std::string> entries;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    char name[256];
    unz_file_info64 info;
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    // The size comes from the entry's header, so one read is enough to take the whole entry.
    std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
    ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    // The read returns the number of bytes it delivered; a short count or a negative error code
    // fails the comparison.
    EXPECT_EQ(unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    unzCloseCurrentFile(zip);
    entries[name] = bytes;
  }
  unzClose(zip);
  // Two entries, the port region and the dump. The shape without points and the regions that were
  // not set must not appear.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries["OptPort.vtp"].find("<VTKFile"), std::string::npos);
  // In the archive the dump's entry carries a further .data suffix that kModelDumpEntryName does
  // not have.
  EXPECT_EQ(JsonParseText(entries["TopOptModel.json.data"])->Type(), JsonType::Object);
}

TEST_F(TovraneTest, ModelDumpIsOneFormattedObject) {
  EXPECT_STREQ(kModelDumpEntryName, "TopOptModel.json");
  // Load case 1 is used on purpose: load case 0 is created empty along with it, and the dump has
  // to list both.
  ASSERT_TRUE(mApi.AddFacesLoad(1, "port", {0, 0, -50}, {0}));
  mApi.AddSymmetryPlane({1, 0, 0}, 0);
  mApi.SetMaterial("Al 6061", 2700, 6.9e10, 0.33, 2.76e8);
  const std::string text = mFacade.WriteModelDump();
  EXPECT_EQ(text.front(), '{');
  // A line break followed by a tab shows the indented form; the compact form is used only for the
  // plane below.
  EXPECT_NE(text.find("\n\t\""), std::string::npos);
  JsonNodeRef dump = JsonParseText(text);
  ASSERT_EQ(dump->Type(), JsonType::Object);
  EXPECT_NE(dump->Find("OptPortMap")->Find("port"), nullptr);
  EXPECT_NE(dump->Find("OptVoidMap")->Find("void"), nullptr);
  EXPECT_NE(dump->Find("OptSeedMap")->Find("seed"), nullptr);
  EXPECT_EQ(dump->Find("OptLoadCases")->Size(), 2u);
  // A plane is written as one flat array of four numbers, the vector first and the scalar last.
  EXPECT_EQ(dump->Find("SymmetryPlanes")->WriteCompact(), "[[1,0,0,0]]");
  EXPECT_NE(dump->Find("OptAlgoParams")->Find("class_MaterialProperties"), nullptr);
}

}  // namespace

/*
 * Drives LoadTovraneDataModel over small studies written to a temporary root and checks what
 * reaches the facade, what is printed and which region files are opened. A test writes its study
 * as JSON or binary protobuf, a fake region reader hands back in-memory surfaces by file name, and
 * a recording facade keeps the calls as text lines. The records live in the fixture and grow from
 * load to load, so a test that loads again clears them unless they must have stayed empty.
 * Refusals are matched by their printed text. The last test enters through InitializeTopoOptModel
 * instead, without the study format switched on.
 */
#include "import/TovraneStudyLoader.h"

#include <gtest/gtest.h>
#include <vtkUnstructuredGrid.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "TovraneDataModel/Tovrane.pb.h"
#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "import/StudyImport.h"
#include "tests/app/TestSupport.h"
#include "tests/import/RecordingTovrane.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

// Region files of the tests: any file that exists, read as the surface the
// test put under its name.
struct FakeRegionReader {
  // Keyed by the last path component only, so files of the same name in two folders share one
  // surface. A null entry and a missing entry both make the reader return null, which stands for a
  // file without usable geometry.
  std::map<std::string, vtkSmartPointer<vtkDataSet>> byName;
  // Names the reader refuses, with its reason.
  std::map<std::string, std::string> refusals;
  // Full paths in the order asked for. A path is noted before the lookup, so refused and
  // unreadable files are listed too.
  std::vector<std::string> reads;

  // The returned function holds a pointer to this object, not a copy: entries added later are
  // still seen, and this object must outlive the function.
  RegionFileReader Reader() {
    return [this](const std::string& path, std::string& failure) -> vtkSmartPointer<vtkDataSet> {
      reads.push_back(path);
      // For a path without a slash, find_last_of gives npos and adding 1 wraps to 0, so the whole
      // path is taken as the name.
      const std::string name = path.substr(path.find_last_of('/') + 1);
      const auto refused = refusals.find(name);
      // A refusal only fills in the reason; what is returned still comes from byName. A test that
      // wants a refusal therefore puts a null surface under the same name as well. Without a
      // refusal the reason is left as the caller passed it.
      if (refused != refusals.end()) failure = refused->second;
      const auto it = byName.find(name);
      return it == byName.end() ? nullptr : it->second;
    };
  }
};

// What one load returned, with the text it wrote to standard output and standard error kept apart,
// since refusals of a study and the parse failure appear on different streams.
struct LoadResult {
  bool ok = false;
  std::string out;
  std::string err;
};

// Gives a test its own root folder with five region files ready to be named in a study, and the
// context, facade and reader that a load needs. A test that wants the binary form sets mProtobuf
// itself; otherwise Study.json is read.
class StudyLoaderTest : public ::testing::Test {
 protected:
  StudyLoaderTest() : mRoot("studyloader") {
    mContext.SetRoot(mRoot.Str());
    mContext.mTovraneDm = true;
    for (const char* name : {"a.obrentis", "b.obrentis", "c.obrentis", "seed.obrentis", "void.obrentis"}) {
      Put(name, testshapes::UnitCube());
    }
  }

  // The file on disk holds only a placeholder word, because the loader checks that it exists and
  // is a regular file while the geometry comes from the map. Passing null gives a file that exists
  // but yields no surface. A second call with the same name replaces the surface.
  void Put(const std::string& name, vtkSmartPointer<vtkDataSet> data) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // load looks at the file.
    std::ofstream(mRoot.File(name)) << "region";
    mRegions.byName[name] = data;
  }

  // Binary mode keeps serialized studies byte for byte. An existing file of that name is
  // overwritten, which lets a loop reuse one study name.
  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream(mRoot.File(name), std::ios::binary) << text;
  }

  // Both captures are ended before returning, because GoogleTest allows one capture per stream at
  // a time and the next load starts new ones. Facade calls and region reads are not reset here.
  LoadResult Load() {
    LoadResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ok = LoadTovraneDataModel(mContext, &mFacade, mRegions.Reader());
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }

  // Takes effect only while mProtobuf is false, since the binary form is read from
  // dataModel.tovrane.
  LoadResult LoadJson(const std::string& json) {
    WriteText("Study.json", json);
    return Load();
  }

  // Declared first, so the folder is created before the other members and removed after they are
  // gone.
  TempDir mRoot;
  RunContext mContext;
  RecordingTovrane mFacade;
  FakeRegionReader mRegions;
};

// A bare JSON member without the outer braces, to be spliced into a larger object. Its
// featureResolution is positive because a study without a positive voxel size is refused, which
// would hide the fault a test is after.
const char* const kObjective = R"("optimizationObjective": {"minimizeMass": {"safetyFactor": 2, "featureResolution": 0.5}})";

// Wraps the body into a study that already has an objective and one boundary-condition region "a"
// with 12 faces. A comma is placed before the body, so it must hold one or more complete members,
// such as "seedRegions": [...], and must not name either of those two again.
std::string StudyWith(const std::string& body) {
  return std::string("{") + kObjective + R"(, "boundaryConditionRegions": [{"id": "a", "regionFilename": "a.obrentis"}],)" +
         body + "}";
}

// One study with each kind of load and constraint, written to differ from the expected output
// where the loader rearranges or converts: regions are listed b before a, one file name uses the
// schema spelling, and one face id is a string.
TEST_F(StudyLoaderTest, FeedsTheFacadeInOrderWithTheArgumentsOfEachKind) {
  const LoadResult r = LoadJson(R"({
    "optimizationObjective": {"massTarget": {"targetMassReductionPercentage": 40, "safetyFactor": 1.5,
                                             "featureResolution": 0.25}},
    "exclusionRegions": [{"id": "v", "regionFilename": "void.obrentis"}],
    "seedRegions": [{"id": "s", "regionFilename": "seed.obrentis"}],
    "boundaryConditionRegions": [{"id": "b", "regionFilename": "b.obrentis"},
                                 {"id": "a", "region_filename": "a.obrentis"}],
    "materialProperties": {"name": "Steel", "density": 7.8, "elasticModulus": 200, "poissonRatio": 0.3,
                           "strength": 350},
    "loadcases": [
      {"constraints": [{"type": "FACES", "boundaryConditionRegionId": "b", "constrainX": true, "faces": ["11", 0]},
                       {"type": "VOLUME", "boundaryConditionRegionId": "a", "constrainX": true, "constrainY": true,
                        "constrainZ": true}],
       "loads": [{"type": "PIN", "boundaryConditionRegionId": "a", "loadVector": [1, 2, 3], "faces": [1, 2],
                  "points": [0, 0, 0, 0, 0, 1], "actionDistance": 0.5},
                 {"type": "PRESSURE", "boundaryConditionRegionId": "b", "pressure": 7, "faces": [3]}]},
      {"constraints": [{"type": "PINNED", "boundaryConditionRegionId": "a", "points": [1, 1, 1, 2, 2, 2],
                        "pinRadius": 0.25},
                       {"type": "POINT", "boundaryConditionRegionId": "b", "constrainZ": true, "points": [1, 2, 3]},
                       {"type": "LINE", "boundaryConditionRegionId": "b", "points": [0, 0, 0, 1, 0, 0]}],
       "loads": [{"type": "VOLUME", "boundaryConditionRegionId": "b", "loadVector": [0, 0, -9]},
                 {"type": "FACES", "boundaryConditionRegionId": "a", "loadVector": [1, 0, 0], "faces": [5]},
                 {"type": "POINT", "boundaryConditionRegionId": "a", "loadVector": [0, 1, 0], "points": [4, 5, 6]},
                 {"type": "LINE", "boundaryConditionRegionId": "a", "loadVector": [0, 0, 1],
                  "points": [0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2]}]}],
    "symmetryPlanes": [{"normalToPlane": [1, 0, 0], "d": 0.5}, {"normalToPlane": [0, 1, 0]}],
    "additiveConstraints": {"makeDirection": [0, 0, 1], "maximumOverhangAngle": 45, "minimumThickness": 2}
  })");
  ASSERT_TRUE(r.ok) << r.out;
  // Regions come first, sorted by id within their kind, then each load case with constraints
  // before loads, then objective, material, symmetry planes and additive settings. In the dof
  // digits 0 means held and 1 free, in x, y, z order: constrainX alone gives 011, constrainZ alone
  // 110, and no flag 111. The pin load names faces [1, 2] yet is passed on with none, its radius
  // coming from actionDistance. A plane without d gets 0.
  const std::vector<std::string> expected = {
      "KeepIn a true",
      "KeepIn b true",
      "KeepOut v",
      "Seed s",
      "FacesConstraint 0 b dof 011 faces [11,0]",
      "VolumeConstraint 0 a dof 000",
      "PinLoad 0 a (1,2,3) axis (0,0,0) (0,0,1) r 0.5 faces []",
      "PressureLoad 0 b 7 faces [3]",
      "PinConstraint 1 a dof 111 axis (1,1,1) (2,2,2) r 0.25",
      "PointConstraint 1 b dof 110 at (1,2,3)",
      "LineConstraint 1 b dof 111 points [0,0,0,1,0,0]",
      "VolumeLoad 1 b (0,0,-9)",
      "FacesLoad 1 a (1,0,0) faces [5]",
      "PointLoad 1 a (0,1,0) at (4,5,6)",
      "LineLoad 1 a (0,0,1) points [0,0,0,1,1,1,1,1,1,2,2,2]",
      "MassTarget 40 1.5 0.25",
      "Material Steel 7.8 200 0.3 350",
      "Symmetry (1,0,0) 0.5",
      "Symmetry (0,1,0) 0",
      "Additive (0,0,1) 45 2",
  };
  // Comparing whole lists also catches a call that is repeated, extra or out of order, which a
  // search for single lines would miss.
  EXPECT_EQ(mFacade.calls, expected);
  EXPECT_NE(r.out.find("Loaded data model OK\n"), std::string::npos);
}

// With no boundary-condition regions, loads may name a seed region instead, as the load on s1
// does. The seeds are still passed on as seeds afterwards, so each one appears twice, and the ids
// come out sorted although the file lists s2 first.
TEST_F(StudyLoaderTest, SeedsStandAsKeepInRegionsWithTheFlagFalseWhenThereAreNoBoundaryRegions) {
  const LoadResult r = LoadJson(std::string("{") + kObjective + R"(,
    "seedRegions": [{"id": "s2", "regionFilename": "b.obrentis"}, {"id": "s1", "regionFilename": "seed.obrentis"}],
    "loadcases": [{"loads": [{"type": "VOLUME", "boundaryConditionRegionId": "s1", "loadVector": [0, 0, 1]}]}]})");
  ASSERT_TRUE(r.ok) << r.out;
  const std::vector<std::string> expected = {"KeepIn s1 false", "KeepIn s2 false", "Seed s1", "Seed s2",
                                             "VolumeLoad 0 s1 (0,0,1)", "MinimizeMass 2 0.5"};
  EXPECT_EQ(mFacade.calls, expected);
}

// Region r is listed twice with different files, and three regions of two kinds share
// small.obrentis. The file of the losing entry is still read, which is why two reads are expected
// and not one.
TEST_F(StudyLoaderTest, FirstOfEqualIdsWinsAndASharedFileIsReadOnce) {
  Put("small.obrentis", testshapes::Box(0, 0, 0, 0.5, 0.5, 0.5));
  const LoadResult r = LoadJson(std::string("{") + kObjective + R"(,
    "boundaryConditionRegions": [{"id": "r", "regionFilename": "small.obrentis"},
                                 {"id": "r", "regionFilename": "a.obrentis"},
                                 {"id": "q", "regionFilename": "small.obrentis"}],
    "exclusionRegions": [{"id": "x", "regionFilename": "small.obrentis"}]})");
  ASSERT_TRUE(r.ok) << r.out;
  ASSERT_EQ(mFacade.calls.size(), 4u);  // q, r, x and the objective
  // Surfaces are compared by identity, not by shape: q, r and x must hold the very object the
  // reader returned. The match with small.obrentis also proves that the first entry for r won over
  // a.obrentis.
  EXPECT_EQ(mFacade.surfaces[0], mFacade.surfaces[1]);
  EXPECT_EQ(mFacade.surfaces[1], mFacade.surfaces[2]);
  EXPECT_EQ(mFacade.surfaces[1], mRegions.byName["small.obrentis"].Get());
  // small.obrentis once, a.obrentis once.
  EXPECT_EQ(mRegions.reads.size(), 2u);
}

// The misspelt key differs from the JSON name by one capital letter. It has to fail the load, with
// the key named in the message, because ignoring it would leave a region without a file.
TEST_F(StudyLoaderTest, StudyFileKeysMayBeJsonOrSchemaNamesButNoOther) {
  for (const char* key : {"regionFilename", "region_filename"}) {
    mFacade.calls.clear();
    const LoadResult r = LoadJson(std::string("{") + kObjective + R"(, "boundaryConditionRegions": [{"id": "a", ")" +
                                  key + R"(": "a.obrentis"}]})");
    EXPECT_TRUE(r.ok) << key << r.out;
    // The region line is in front because regions are fed before the objective.
    EXPECT_EQ(mFacade.calls.front(), "KeepIn a true");
  }
  mFacade.calls.clear();
  const LoadResult r = LoadJson(std::string("{") + kObjective +
                                R"(, "boundaryConditionRegions": [{"id": "a", "regionFileName": "a.obrentis"}]})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(mFacade.calls.empty());
  EXPECT_NE(r.out.find("Study: study file cannot be read: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("regionFileName"), std::string::npos) << r.out;
}

// Every fault is refused with one line naming it, before any facade call.
TEST_F(StudyLoaderTest, RefusesBadStudiesBeforeAnyFacadeCall) {
  // A single tetrahedron in an unstructured grid: readable geometry, but not a triangle surface,
  // so it takes a different refusal from the null entries below.
  auto volumeMesh = vtkSmartPointer<vtkUnstructuredGrid>::New();
  volumeMesh->SetPoints(testshapes::UnitCube()->GetPoints());
  const vtkIdType tet[4] = {0, 1, 2, 4};
  volumeMesh->InsertNextCell(VTK_TETRA, 4, tet);
  Put("volume.obrentis", volumeMesh);
  // Null without a reason leads to the general line about unreadable geometry; big.obrentis is
  // null with a reason, and that reason must appear in the printed line.
  Put("empty.obrentis", nullptr);
  Put("big.obrentis", nullptr);
  mRegions.refusals["big.obrentis"] = "geometry file declares 60000000 nodes, more than the limit of 50000000";
  // Each line is searched for as a substring, so entries that end in an open bracket leave out the
  // path, which changes with the temporary folder. Face ids run from 0 to 11 for the 12 faces of
  // region a. The id 4294967301 is 2^32 + 5: cut to 32 bits it would become the valid face 5, so
  // the check must be made on the full value. A constraint without a type reads as type 0, and an
  // absent featureResolution as 0; both are refused.
  const struct {
    std::string study;
    std::string line;
  } cases[] = {
      {StudyWith(R"("loadcases": [{"loads": [{"type": "VOLUME", "boundaryConditionRegionId": "a",
                                              "loadVector": [1, 2]}]}])"),
       "Study: load case [0] load [0]: loadVector needs 3 values, has 2"},
      {StudyWith(R"("loadcases": [{}, {"loads": [{"type": 9, "boundaryConditionRegionId": "a",
                                                  "loadVector": [1, 2, 3]}]}])"),
       "Study: load case [1] load [0]: unknown load type [9]"},
      {StudyWith(R"("loadcases": [{"constraints": [{"boundaryConditionRegionId": "a"}]}])"),
       "Study: load case [0] constraint [0]: unknown constraint type [0]"},
      {StudyWith(R"("loadcases": [{"loads": [{"type": "VOLUME", "boundaryConditionRegionId": "zz",
                                              "loadVector": [1, 2, 3]}]}])"),
       "Study: load case [0] load [0]: region [zz] is not a boundary-condition region"},
      {StudyWith(R"("loadcases": [{"constraints": [{"type": "FACES", "boundaryConditionRegionId": "a",
                                                    "faces": ["4294967301"]}]}])"),
       "Study: load case [0] constraint [0]: face id [4294967301] is not a face of region [a] (12 faces)"},
      {StudyWith(R"("loadcases": [{"loads": [{"type": "PRESSURE", "boundaryConditionRegionId": "a",
                                              "faces": [-1]}]}])"),
       "Study: load case [0] load [0]: face id [-1] is not a face of region [a] (12 faces)"},
      {StudyWith(R"("loadcases": [{"loads": [{"type": "POINT", "boundaryConditionRegionId": "a",
                                              "loadVector": [1, 2, 3], "points": [1, 2]}]}])"),
       "Study: load case [0] load [0]: points needs 3 values, has 2"},
      {StudyWith(R"("loadcases": [{"constraints": [{"type": "PINNED", "boundaryConditionRegionId": "a",
                                                    "points": [1, 2, 3]}]}])"),
       "Study: load case [0] constraint [0]: points needs 6 values, has 3"},
      {StudyWith(R"("loadcases": [{"loads": [{"type": "LINE", "boundaryConditionRegionId": "a",
                                              "loadVector": [1, 2, 3], "points": [0, 0, 0, 1, 1, 1, 2]}]}])"),
       "Study: load case [0] load [0]: points of a line need a positive multiple of 6 values, has 7"},
      {StudyWith(R"("symmetryPlanes": [{"normalToPlane": [1, 0]}])"),
       "Study: symmetry plane [0]: normalToPlane needs 3 values, has 2"},
      {StudyWith(R"("additiveConstraints": {"makeDirection": [1]})"),
       "Study: additiveConstraints: makeDirection needs 3 values, has 1"},
      {StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": "missing.obrentis"}])"),
       "Study: region [s]: region file not found ["},
      {StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": "empty.obrentis"}])"),
       "Study: region [s]: region file holds no readable geometry (a geometry file \".obrentis\" is expected) ["},
      {StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": "big.obrentis"}])"),
       "Study: region [s]: region file refused: geometry file declares 60000000 nodes, more than the limit of "
       "50000000 ["},
      {StudyWith(R"("exclusionRegions": [{"id": "x", "regionFilename": "volume.obrentis"}])"),
       "Study: region [x]: region file is not a triangle surface ["},
      {R"({"boundaryConditionRegions": [{"id": "a", "regionFilename": "a.obrentis"}]})",
       "Study: the study has no optimization objective (optimizationObjective)"},
      {R"({"optimizationObjective": {}})", "Study: the study has no optimization objective"},
      {R"({"optimizationObjective": {"maximizeStiffness": {"safetyFactor": 2, "targetMass": 3}}})",
       "Study: the optimization objective needs a positive featureResolution (the voxel size), has [0]"},
  };
  for (const auto& c : cases) {
    // Cleared so that the empty list checked below speaks for this study alone.
    mFacade.calls.clear();
    const LoadResult r = LoadJson(c.study);
    EXPECT_FALSE(r.ok) << c.line;
    EXPECT_TRUE(mFacade.calls.empty()) << c.line;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << "expected: " << c.line << "\nout: " << r.out;
    EXPECT_EQ(r.out.find("Loaded data model OK"), std::string::npos);
  }
}

// Load cases of one load each, or one load case with that many loads or constraints.
std::string Repeated(const std::string& item, int count) {
  // Joins the copies with commas and adds none at either end, so the result fits straight between
  // JSON brackets: three copies of x give x,x,x, and a count of 0 gives an empty list.
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + item;
  return list;
}
// Valid on its own against region a of StudyWith, so that repeating it can break nothing but the
// count.
const char* const kLoad = R"({"type": "VOLUME", "boundaryConditionRegionId": "a", "loadVector": [0, 0, -1]})";
const char* const kConstraint = R"({"type": "VOLUME", "boundaryConditionRegionId": "a", "constrainX": true})";

// Load cases, loads per case and text length are tried both at the limit and one above it, so a
// comparison that is off by one fails in one direction or the other. The 1001 seed regions share a
// single id, which shows that entries are counted as written, before equal ids are merged.
TEST_F(StudyLoaderTest, CountsAndTextsBeyondTheirLimitsAreRefusedBeforeAnyRegionIsRead) {
  using namespace studylimits;
  const std::string oneLoad = std::string(R"({"loads": [)") + kLoad + "]}";
  // One byte over: 4097 against a limit of 4096. It serves as a region id and as a file name, and
  // the refusal names the path of the field and not the text.
  const std::string longId(kMaxTextBytes + 1, 'x');
  const struct {
    std::string study;
    std::string line;  // empty: within the limits, the study loads
  } cases[] = {
      {StudyWith(R"("loadcases": [)" + Repeated(oneLoad, kMaxLoadCases) + "]"), ""},
      {StudyWith(R"("loadcases": [)" + Repeated(oneLoad, kMaxLoadCases + 1) + "]"),
       "Study: the study has load cases [1001], more than the limit of [1000]"},
      {StudyWith(R"("loadcases": [{"loads": [)" + Repeated(kLoad, kMaxItemsPerLoadCase) + "]}]"), ""},
      {StudyWith(R"("loadcases": [{}, {"loads": [)" + Repeated(kLoad, kMaxItemsPerLoadCase + 1) + "]}]"),
       "Study: load case [1] has loads [1001], more than the limit of [1000]"},
      {StudyWith(R"("loadcases": [{"constraints": [)" + Repeated(kConstraint, kMaxItemsPerLoadCase + 1) + "]}]"),
       "Study: load case [0] has constraints [1001], more than the limit of [1000]"},
      {StudyWith(R"("seedRegions": [)" + Repeated(R"({"id": "s", "regionFilename": "seed.obrentis"})",
                                                   kMaxRegionsPerKind + 1) + "]"),
       "Study: the study has seed regions [1001], more than the limit of [1000]"},
      {StudyWith(R"("materialProperties": {"name": ")" + std::string(kMaxTextBytes, 'm') +
                 R"(", "density": 7.8, "elasticModulus": 200, "poissonRatio": 0.3, "strength": 350})"),
       ""},
      {StudyWith(R"("loadcases": [{"loads": [{"type": "VOLUME", "boundaryConditionRegionId": ")" + longId +
                 R"(", "loadVector": [0, 0, -1]}]}])"),
       "Study: loadcases[0].loads[0].boundaryConditionRegionId has [4097] bytes, more than the limit of [4096]"},
      {StudyWith(R"("exclusionRegions": [{"id": "x", "regionFilename": ")" + longId + R"("}])"),
       "Study: exclusionRegions[0].regionFilename has [4097] bytes, more than the limit of [4096]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.empty() ? "within the limits" : c.line);
    mFacade.calls.clear();
    mRegions.reads.clear();
    const LoadResult r = LoadJson(c.study);
    EXPECT_EQ(r.ok, c.line.empty()) << r.out;
    // Studies within the limits do read regions and call the facade, so the checks below hold for
    // refused ones only.
    if (c.line.empty()) continue;
    // The printed output is cut to 2000 characters because these studies can carry thousands of
    // bytes of text into a message.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << "out: " << r.out.substr(0, 2000);
    EXPECT_TRUE(mFacade.calls.empty());
    // Stricter than for the faults above, where region a may already have been read: limits are
    // checked before a region file is opened.
    EXPECT_TRUE(mRegions.reads.empty());
  }
}

// A material the solver could form no elastic constants from is refused as
// input, before the solver runs.
TEST_F(StudyLoaderTest, MaterialsTheSolverCannotUseAreRefused) {
  // The modulus 1e308 still fits in a double, so it gets past the JSON parser and only the range
  // check, with its upper bound of 1e15, can stop it.
  const LoadResult r = LoadJson(StudyWith(
      R"("materialProperties": {"name": "Steel", "density": 7.8, "elasticModulus": 1e308, "poissonRatio": 0.3,
                                "strength": 350})"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("Study: material [Steel]: Young's modulus [1e+308] is not a positive number up to 1e+15"),
            std::string::npos)
      << r.out;
}

TEST_F(StudyLoaderTest, RegionAndStudyFilesMustBeRegularFilesOfBoundedSize) {
  namespace fs = std::filesystem;
  // Opening a pipe that has no writer blocks, and reading /dev/zero never ends, so a loader that
  // opened these before checking their type would hang the test and not merely fail it.
  ASSERT_EQ(::mkfifo(mRoot.File("pipe.obrentis").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", mRoot.File("zero.obrentis"));
  fs::create_directory(mRoot.File("folder.obrentis"));
  // The device itself, reached from the root by going up to "/".
  std::string up;
  // One step up for each slash in the root path: a root /tmp/x has two, giving ../../ and so
  // ../../dev/zero, which is the device itself.
  for (const char c : mRoot.Str()) up += c == '/' ? "../" : "";
  for (const std::string& name : std::vector<std::string>{"pipe.obrentis", up + "dev/zero", "zero.obrentis", "folder.obrentis"}) {
    SCOPED_TRACE(name);
    mRegions.reads.clear();
    const LoadResult r = LoadJson(StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": ")" + name + R"("}])"));
    EXPECT_FALSE(r.ok);
    // The device lies outside the root, yet the line expected is the one about the file type, so
    // that check has to come before the one on location.
    const std::string line = "Study: region [s]: region file is not a regular file [";
    const std::size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts out the path printed between the opening bracket and the bracket that ends the line.
    const std::string named = r.out.substr(at + line.size(), r.out.find("]\n", at) - at - line.size());
    const std::string expected = name.rfind("../", 0) == 0 ? "/dev/zero" : mRoot.File(name);
    // Both sides are resolved first, so the printed path may keep its ../ steps or its link name.
    // For zero.obrentis both resolve to /dev/zero.
    EXPECT_EQ(fs::weakly_canonical(named), fs::weakly_canonical(expected));
    // Only the boundary-condition region reached the reader.
    EXPECT_EQ(mRegions.reads, std::vector<std::string>{mRoot.File("a.obrentis")});
    EXPECT_TRUE(mFacade.calls.empty());
  }

  // A study file one byte over the limit is refused unread (a sparse file:
  // its size costs no disk), in either form; so is a pipe.
  for (const bool binary : {false, true}) {
    // mProtobuf decides which of the two names the loader looks for, so flag and file name have to
    // change together.
    const std::string name = binary ? "dataModel.tovrane" : "Study.json";
    SCOPED_TRACE(name);
    mContext.mProtobuf = binary;
    std::ofstream(mRoot.File(name)) << "{";
    // The limit is 67108864 bytes, 64 times 1024 times 1024, and the file is made one byte longer.
    // Resizing sets the length without writing the data.
    fs::resize_file(mRoot.File(name), studylimits::kMaxStudyFileBytes + 1);
    LoadResult r = Load();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("Study: study file has [67108865] bytes, more than the limit of [67108864] [" +
                         mRoot.File(name) + "]"),
              std::string::npos)
        << r.out;
    // The name must be free before the pipe is made, since mkfifo fails on an existing path.
    fs::remove(mRoot.File(name));
    ASSERT_EQ(::mkfifo(mRoot.File(name).c_str(), 0600), 0);
    r = Load();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("Study: study file is not a regular file [" + mRoot.File(name) + "]"), std::string::npos)
        << r.out;
    fs::remove(mRoot.File(name));
  }
}

// The study format reads the study file and the region files it names, and
// nothing else of the root: a pipe, a link to a device, a folder and a file
// over the document limit beside them, named like documents or regions, are
// never opened (opening the pipe would wait for ever).
TEST_F(StudyLoaderTest, StrayEntriesOfTheRootAreNeverOpened) {
  namespace fs = std::filesystem;
  ASSERT_EQ(::mkfifo(mRoot.File("zzz.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(mRoot.File("zzz.obrentis").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", mRoot.File("dev.json"));
  fs::create_directory(mRoot.File("aaa.json"));
  std::ofstream(mRoot.File("big.json")) << "[";
  fs::resize_file(mRoot.File("big.json"), studylimits::kMaxStudyFileBytes + 1);
  // On the second pass Study.json from the first is still in the root, one more entry that the
  // binary load has no use for.
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    mContext.mProtobuf = binary;
    mRegions.reads.clear();
    if (binary) {
      TovraneDataModel::Study study;
      // The binary study is built from the same JSON text as the other pass, so both forms
      // describe the same regions and must lead to the same reads.
      ASSERT_TRUE(StudyFromJson(StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": "seed.obrentis"}])"), study));
      std::string bytes;
      ASSERT_TRUE(study.SerializeToString(&bytes));
      WriteText("dataModel.tovrane", bytes);
    } else {
      WriteText("Study.json", StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": "seed.obrentis"}])"));
    }
    const LoadResult r = Load();
    EXPECT_TRUE(r.ok) << r.out << r.err;
    // An exact list in order: the boundary-condition region, then the seed. A further read of a
    // stray entry would make it longer.
    EXPECT_EQ(mRegions.reads, (std::vector<std::string>{mRoot.File("a.obrentis"), mRoot.File("seed.obrentis")}));
  }
}

// Region files are read from within the root only, as output is written
// there: a name that goes up out of it, or a link that leads out, is refused
// with its own line before the file is read.
TEST_F(StudyLoaderTest, RegionFilesOutsideTheRootAreRefused) {
  namespace fs = std::filesystem;
  TempDir outside("studyloader-elsewhere");
  std::ofstream(outside.File("x.obrentis")) << "region";
  // The reader is given a good surface for both names, so the refusal can only come from where the
  // file lies and not from its content.
  mRegions.byName["x.obrentis"] = testshapes::UnitCube();
  fs::create_symlink(outside.File("x.obrentis"), mRoot.File("link.obrentis"));
  mRegions.byName["link.obrentis"] = testshapes::UnitCube();
  // Climbs one level and enters the other folder by name, which reaches the file because both
  // temporary folders share a parent.
  const std::string up = "../" + fs::path(outside.Str()).filename().string() + "/x.obrentis";
  for (const std::string& name : {up, std::string("link.obrentis")}) {
    SCOPED_TRACE(name);
    mRegions.reads.clear();
    const LoadResult r = LoadJson(StudyWith(R"("seedRegions": [{"id": "s", "regionFilename": ")" + name + R"("}])"));
    EXPECT_FALSE(r.ok);
    // The message prints the root with its links resolved, so the expected text needs the
    // canonical form as well.
    EXPECT_NE(r.out.find("Study: region [s]: region file lies outside the project root [" +
                         fs::canonical(mRoot.Str()).string() + "] ["),
              std::string::npos)
        << r.out;
    EXPECT_EQ(mRegions.reads, std::vector<std::string>{mRoot.File("a.obrentis")});
  }
}

// Here the loader's own checks pass, since the resolution 2 is positive, and it is the facade that
// turns the objective down. One call is therefore recorded, unlike in the refusals above, and the
// load must still fail without reporting success.
TEST_F(StudyLoaderTest, AnObjectiveTheFacadeRefusesFailsTheLoad) {
  const LoadResult r =
      LoadJson(R"({"optimizationObjective": {"minimizeMass": {"safetyFactor": 0.5, "featureResolution": 2}}})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("Study: the optimization objective was refused: safetyFactor [0.5], featureResolution [2]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(mFacade.calls, std::vector<std::string>{"MinimizeMass 0.5 2"});
  EXPECT_EQ(r.out.find("Loaded data model OK"), std::string::npos);
}

TEST_F(StudyLoaderTest, MissingStudyFilesAreNamed) {
  LoadResult r = Load();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("Study: study file not found [" + mRoot.File("Study.json") + "]"), std::string::npos);

  mContext.mProtobuf = true;
  r = Load();
  EXPECT_FALSE(r.ok);
  // The whole of standard error is compared, so a further line there would fail the test. A binary
  // study that exists but cannot be parsed gives the same text.
  EXPECT_EQ(r.err, "Failed to parse Tovrane data model.\n");
  EXPECT_TRUE(mFacade.calls.empty());
}

// Relies on the protobuf parser keeping what it took in before the error: the first region is
// complete, so it is there to be dumped although the load fails.
TEST_F(StudyLoaderTest, TheStudyDumpIsWrittenEvenWhenTheBinaryStudyFailsToParse) {
  mContext.mProtobuf = true;
  mContext.mStudyDump = true;
  // A valid region entry, then a truncated one.
  TovraneDataModel::Study study;
  auto* region = study.add_boundary_condition_regions();
  region->set_id("a");
  region->set_region_filename("a.obrentis");
  // The tail announces an entry of 5 bytes but supplies only one, so parsing stops in the middle
  // of it.
  WriteText("dataModel.tovrane", study.SerializeAsString() + std::string("\x22\x05\x0a", 3));
  const LoadResult r = Load();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "Failed to parse Tovrane data model.\n");
  std::ifstream dump(mRoot.File("studyDump.json"));
  ASSERT_TRUE(dump.good());
  std::stringstream text;
  text << dump.rdbuf();
  // The dump uses the JSON spelling of the key, although the field was set through its schema
  // name.
  EXPECT_NE(text.str().find("\"regionFilename\": \"a.obrentis\""), std::string::npos) << text.str();
}

// The tag byte that opens a protobuf field: the number shifted left by 3, with the wire type in
// the low bits. Field(8, 2) gives 66 and Field(1, 1) gives 9. A single byte is enough for field
// numbers up to 15 only.
std::string Field(int number, int wireType) { return std::string(1, static_cast<char>(number << 3 | wireType)); }

// Copies the eight bytes in the machine's own order, which matches the little-endian wire format
// on a little-endian machine.
std::string Double(double v) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &v, 8);
  return bytes;
}

// Two serialized studies placed end to end parse as one merged message. The objectives are
// alternatives, so the later maximizeStiffness replaces minimizeMass completely and none of its
// values 3 and 1 may show up in the call.
TEST_F(StudyLoaderTest, BinaryStudyReadsPackedAndUnpackedValuesAndTheLastObjectiveWins) {
  mContext.mProtobuf = true;
  TovraneDataModel::Study first;
  first.mutable_optimization_objective()->mutable_minimize_mass()->set_safety_factor(3);
  first.mutable_optimization_objective()->mutable_minimize_mass()->set_feature_resolution(1);
  TovraneDataModel::Study second;
  auto* stiffness = second.mutable_optimization_objective()->mutable_maximize_stiffness();
  stiffness->set_safety_factor(2);
  stiffness->set_feature_resolution(0.5);
  stiffness->set_target_mass_reduction_percentage(30);
  // make_direction: two packed values followed by one unpacked value.
  TovraneDataModel::AdditiveConstraints packed;
  packed.add_make_direction(0);
  packed.add_make_direction(0);
  packed.set_maximum_overhang_angle(40);
  // The unpacked value comes after another field, so the parser has to append it to the two values
  // read earlier, which gives the direction (0,0,1).
  const std::string additive = packed.SerializeAsString() + Field(1, 1) + Double(1.0);
  // The length is written as one byte, which is valid up to 127; this message takes a few dozen
  // bytes. A longer one would need a multi-byte length.
  const std::string bytes = first.SerializeAsString() + second.SerializeAsString() + Field(8, 2) +
                            std::string(1, static_cast<char>(additive.size())) + additive;
  WriteText("dataModel.tovrane", bytes);
  const LoadResult r = Load();
  ASSERT_TRUE(r.ok) << r.out << r.err;
  EXPECT_EQ(mFacade.calls, (std::vector<std::string>{"MaximizeStiffness 30 2 0.5 0", "Additive (0,0,1) 40 0"}));
}

// Uses no fixture, because the context must be left without the study format switched on.
TEST(StudyImportTest, WithoutTheStudyFormatOptionTheProjectsDocumentsAreRead) {
  // A root that holds this study only in the study format: the data-model
  // road finds no document and fails before the facade is fed.
  TempDir root("studyimport");
  std::filesystem::create_directories(root.File("study-1"));
  std::ofstream(root.File("study-1/dataModel.json")) << "{}";
  RunContext context;
  context.SetRoot(root.Str());
  context.SetStudyId("study-1");
  RecordingTovrane facade;
  std::string error;
  try {
    // Passes only if the call throws: a return of true fails here, and a return of false leaves
    // the error text empty, so the prefix check below fails.
    EXPECT_FALSE(InitializeTopoOptModel(context, facade)) << "no error";
  } catch (const tovrane::RunError& failure) {
    error = failure.what();
  }
  // Searching backwards from position 0 tests for a prefix, so text after the root path may vary.
  EXPECT_EQ(error.rfind("ERROR(1043): ODM general load failure - [" + root.Str() + "]", 0), 0u) << error;
  EXPECT_TRUE(facade.calls.empty());
  // The failed load must leave no study behind in the context.
  EXPECT_EQ(context.mStudy, nullptr);
}

}  // namespace

/*
 * Runs the import of a saved study from disk and checks what reaches the solver facade, the event
 * log and the debug folder. The tests load the bundled project, in some cases change it in memory,
 * save it to a folder of their own and point the import at that folder. RecordingTovrane stands in
 * for the solver and keeps its calls as text, so a whole import is compared as a list of strings.
 * The bundled folder is read but not written, since changes go to copies.
 */
#include "import/StudyImport.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/LoadCasesAndLimits.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/import/StudyRecords.h"
#include "tests/app/EventLogFixture.h"
#include "tests/import/RecordingTovrane.h"

namespace {

namespace odm = ObrentisDataModel;

// Both the id the project is loaded and imported by and the name of the folder that debug files
// land in.
const char* const kPadsStudy = "cantilever-pads";

class DataModelImportTest : public testsupport::EventLogFixture {
 protected:
  DataModelImportTest() : EventLogFixture("study-import") {}

  // The bundled project loaded as the program loads it.
  static std::shared_ptr<odm::SolverStudy> LoadPads() {
    auto study = std::make_shared<odm::SolverStudy>();
    const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and doesn't compile in a
    // function that returns one. After a failed load the test is marked failed but still gets the
    // study object.
    EXPECT_EQ(obrentis::LoadFromFolderById(*study, TOVRANE_PADS_DIR, kPadsStudy, board), 0);
    return study;
  }

  // Saves the study into a folder of this test: format 0 separated
  // documents, 1 one "project.json".
  std::string SaveCopy(odm::SolverStudy& study, const std::string& name, std::int32_t format) {
    // The name becomes a folder inside the test's directory, so two copies in one test need
    // different names.
    const std::string folder = mDir.File(name);
    EXPECT_EQ(obrentis::SaveToFolder(study, folder.c_str(), nullptr, format), 0);
    return folder;
  }

  // Runs the data-model import on the root; the facade's calls, or the error.
  std::string Import(const std::string& root, RecordingTovrane& facade, RunContext& context) {
    // Root, study id and division are overwritten here; any other option, such as a restart or
    // debug, has to be set on the context before the call.
    context.mRoot = root;
    context.mStudyId = kPadsStudy;
    // A fixed division makes the voxel size predictable: a bar 0.2 long gives 0.002, the value in
    // the expected MinimizeMass call.
    context.mVoxelDivision = 100;
    try {
      EXPECT_TRUE(InitializeTopoOptModel(context, facade));
    } catch (const std::exception& error) {
      // Errors come back as text so that a test can compare them; an empty string means the import
      // finished. A plain false result is recorded as a failure by the EXPECT above.
      return error.what();
    }
    return "";
  }

  // Looks for the text within single lines, so a text that spans two records is not found.
  bool LogHolds(const std::string& text) const {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(DataModelImportTest, TheBundledProjectFeedsTheFacadeInBothLayouts) {
  // Compared as a whole, so a missing, extra or reordered call fails.
  const std::vector<std::string> expected = {
      "KeepIn " + std::string("pads true"),
      "MaxVoxelCount 16000000",
      "MinimizeMass 2 0.002",
      "Material Steel 7850 2e+11 0.3 2.5e+08",
      "FacesLoad 0 pads (0,0,-12000) faces [2,3]",
      "FacesConstraint 0 pads dof 000 faces [0,1]",
      "Gravity off (0,0,0)",
  };
  std::shared_ptr<odm::SolverStudy> loaded = LoadPads();
  // The second root is the same study saved as a single document; both layouts must lead to
  // identical calls.
  const std::string projectFile = SaveCopy(*loaded, "one-file", 1);
  for (const std::string& root : {std::string(TOVRANE_PADS_DIR), projectFile}) {
    SCOPED_TRACE(root);
    RecordingTovrane facade;
    RunContext context;
    EXPECT_EQ(Import(root, facade, context), "");
    EXPECT_EQ(facade.calls, expected);
    // The context keeps the study for the saves of the run.
    EXPECT_NE(context.mStudy, nullptr);
    // The raw string keeps the backslashes on purpose: the log line holds the record as text with
    // its quotes escaped.
    EXPECT_TRUE(LogHolds(R"(\"Type\":\"first\")"));
  }
}

std::string ReadBytes(const std::string& path) {
  // Binary mode keeps line ends as they are on disk. A file that can't be opened reads as empty
  // text, so callers make sure first that it exists.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json::Value ReadJson(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Json::Value value;
  in >> value;
  return value;
}

TEST_F(DataModelImportTest, TheBundledProjectSavedElsewhereKeepsEveryDocument) {
  std::shared_ptr<odm::SolverStudy> loaded = LoadPads();
  const std::string copy = SaveCopy(*loaded, "elsewhere", 0);
  std::set<std::string> committed, saved;
  for (const auto& entry : std::filesystem::directory_iterator(TOVRANE_PADS_DIR)) {
    committed.insert(entry.path().filename().string());
  }
  for (const auto& entry : std::filesystem::directory_iterator(copy)) saved.insert(entry.path().filename().string());
  // An ASSERT, since the loop below opens each committed name in the copy as well and needs both
  // folders to hold the same names.
  ASSERT_EQ(saved, committed);
  for (const std::string& name : committed) {
    const std::string original = std::string(TOVRANE_PADS_DIR) + "/" + name;
    // The length check comes first because size() - 5 would wrap around for a shorter name and
    // make compare throw.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
      // Compared as parsed values, so spacing and the order of keys may differ between the two
      // documents.
      EXPECT_EQ(ReadJson(copy + "/" + name), ReadJson(original)) << name;
    } else {
      // The payload is carried over byte for byte.
      EXPECT_EQ(ReadBytes(copy + "/" + name), ReadBytes(original)) << name;
    }
  }
}

TEST_F(DataModelImportTest, AStudyWithoutSolverSettingsFailsAfterItsFirstRecord) {
  std::shared_ptr<odm::SolverStudy> loaded = LoadPads();
  // Without the solver's settings no material is named for the solver.
  while (!loaded->GetSolutionParameters().empty()) loaded->GetSolutionParameters().Remove(0);
  const std::string root = SaveCopy(*loaded, "no-solver", 0);
  RecordingTovrane facade;
  RunContext context;
  EXPECT_EQ(Import(root, facade, context), "ERROR(1005): Material not supplied");
  // The first record must be in the log even though the import failed, which fixes the order: the
  // record is written before the material is looked up.
  EXPECT_TRUE(LogHolds(R"(\"Type\":\"first\")"));
}

TEST_F(DataModelImportTest, ARestartStartsFromTheStoredShapeAndDebugDrawsTheDatums) {
  // A copy of the project holding one stored outcome of iteration 40.
  const std::string root = mDir.File("restart-root");
  // The outcome is added to a copy, because the save further down writes into this root.
  std::filesystem::copy(TOVRANE_PADS_DIR, root, std::filesystem::copy_options::recursive);
  std::shared_ptr<odm::SolverStudy> study = LoadPads();
  auto outcome = std::make_shared<odm::DesignOutcome>();
  // Must match the restart id set on the context below, or the import has no outcome to start
  // from.
  outcome->GetId() = obrentis::ObrentisUniqueId("outcome-40");
  auto geometry = std::make_shared<odm::Geometry>();
  const vtkSmartPointer<vtkPolyData> shape = studyrecords::DoubleBox(0, 0, 0, 0.2, 0.04, 0.04);
  // The surface is captured by value, so the writer keeps it alive for as long as the component
  // holds the writer. An empty result from the file function becomes 1, anything else 0.
  geometry->GetComponent().SetWriter(
      [shape](const char* path) { return WriteObrentisGeometryFile(path, shape).empty() ? 1 : 0; });
  outcome->GetGeometry().Add(geometry);
  auto state = std::make_shared<odm::SolutionStateVariablesTovrane>();
  Json::Value data(Json::objectValue);
  data["iteration"] = 40;
  data["size"] = 0.002;
  data["boundingBox"] = Json::Value(Json::arrayValue);
  // Minimum and maximum alternate axis by axis here, whereas DoubleBox above takes the minimum
  // corner first; both describe the same 0.2 x 0.04 x 0.04 bar.
  for (double bound : {0.0, 0.2, 0.0, 0.04, 0.0, 0.04}) data["boundingBox"].append(bound);
  state->SetData(data);
  outcome->GetSolutionStateVariables().Set(state);
  study->GetDesignOutcomes().Add(outcome);
  ASSERT_EQ(obrentis::SaveToFolder(*study, root.c_str(), nullptr, 0), 0);

  RecordingTovrane facade;
  RunContext context;
  context.mRestartOutcomeId = "outcome-40";
  context.mDebug = true;
  ASSERT_EQ(Import(root, facade, context), "");
  // The stored shape replaces the study's seeds as the one starting shape,
  // and the optimiser continues from the stored values.
  EXPECT_NE(std::find(facade.calls.begin(), facade.calls.end(), "Seed initial"), facade.calls.end());
  EXPECT_NE(std::find(facade.calls.begin(), facade.calls.end(), "RestoreFromOutcome 40 0.002"), facade.calls.end());
  EXPECT_EQ(context.mRestartShapeFile.empty(), false);
  // Both datums are faces of the pads: the clamp's first, then the load's.
  const std::string debug = root + "/" + kPadsStudy + "/debug/";
  EXPECT_TRUE(std::filesystem::is_regular_file(debug + "Datum-0.vtp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(debug + "Datum-1.vtp"));
  // Together with the two checks above this pins the number of drawn datums at two.
  EXPECT_FALSE(std::filesystem::exists(debug + "Datum-2.vtp"));
}

}  // namespace

namespace {

// The study format's limits on counts and texts hold on this road too, with
// the same lines: load cases, and the material name that every outcome
// copies. The run ends with ERROR(1016) before the facade is fed.
TEST_F(DataModelImportTest, CountsAndTextsOverTheStudyLimitsAreRefused) {
  // Both rows go one past their limit, 1001 against 1000 and 4097 against 4096, so a check that is
  // off by one shows up.
  const struct {
    const char* name;
    std::function<void(odm::SolverStudy&)> change;
    std::string line;
  } cases[] = {
      {"1001 load cases",
       [](odm::SolverStudy& s) {
         while (s.GetLoadCases().size() < 1001) s.GetLoadCases().Add(std::make_shared<odm::LoadCase>());
       },
       "Study: the study has load cases [1001], more than the limit of [1000]"},
      {"a material name of 4097 bytes",
       [](odm::SolverStudy& s) {
         // All materials are renamed, so the test doesn't depend on which one the solver settings
         // name.
         for (std::size_t i = 0; i < s.GetMaterials().size(); ++i) s.GetMaterials()[i]->SetName(std::string(4097, 'm'));
       },
       "name has [4097] bytes, more than the limit of [4096]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<odm::SolverStudy> loaded = LoadPads();
    c.change(*loaded);
    // The index comes from the address of the row, which works because the loop takes it by
    // reference; a copy would not lie in the array.
    const std::string root = SaveCopy(*loaded, std::string("limits-") + std::to_string(&c - cases), 0);
    RecordingTovrane facade;
    RunContext context;
    // The thrown error carries just the general text, while the line naming the exceeded limit
    // goes to standard output and has to be captured there.
    testing::internal::CaptureStdout();
    const std::string error = Import(root, facade, context);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "ERROR(1016): InitializeTopoOptModel failed");
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_TRUE(facade.calls.empty());
  }
}

}  // namespace

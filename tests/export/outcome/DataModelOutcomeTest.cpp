// Outcomes saved into the project's data model, checked through the documents
// that the save writes and through a reload of the project.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <vtkDataSet.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/IterationState.h"
#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/outcome/OutcomeExport.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

namespace odm = ObrentisDataModel;
namespace fs = std::filesystem;
using testsupport::TempDir;

// Binary mode keeps the byte count exact, which the payload size checks rely on. A file that
// cannot be opened gives an empty string, so a missing payload shows up as size 0 and not as an
// exception.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file reads as empty text, which fails to parse, so the expectation names its path. The
// failure is not fatal because the function returns a value; the caller goes on with whatever was
// parsed.
Json::Value ReadJsonFile(const std::string& path) {
  Json::Value value;
  std::string errors;
  std::istringstream in(ReadBytes(path));
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << path << ": " << errors;
  return value;
}

// The identifiers of every object and payload of a tree.
class IdCollector : public obrentis::ObrentisObjectVisitor {
 public:
  // Left empty on purpose of the collection: only unique objects, external serializers and
  // external files add an identifier.
  void VisitObject(obrentis::ObrentisObject&, obrentis::ObjectPath&) override {}
  void VisitUniqueObject(obrentis::ObrentisUniqueObject& object, obrentis::ObjectPath&) override {
    ids.insert(object.GetId());
  }
  void VisitExternalSerializer(obrentis::ExternalSerializer& member, obrentis::ObjectPath&) override {
    ids.insert(member.GetId());
  }
  void VisitBinary(obrentis::BinarySerializer&, obrentis::ObjectPath&) override {}
  void VisitExternalFile(obrentis::ExternalFile& member, obrentis::ObjectPath&) override {
    ids.insert(member.GetId());
  }
  // Never asks the traversal to stop, since a partial set would make files of later objects look
  // like leftovers.
  bool IsDone() const override { return false; }
  // A set, so an identifier met twice counts once and count() answers 0 or 1.
  std::set<std::string> ids;
};

// Holds one study, one run context and one iteration state, plus the counter, flag and failure
// text that Save() hands to SaveOutcome by pointer. They live as long as the test, so a second
// Save() continues the numbering of the first.
class DataModelOutcome : public ::testing::Test {
 protected:
  // The context gets the same study object that the tests keep, so outcomes added by a save can be
  // read through mStudy without a reload. The values differ from one another, so a value stored
  // under the wrong name shows up.
  DataModelOutcome() : mRoot("dmoutcome"), mStudy(std::make_shared<odm::SolverStudy>()) {
    mStudy->SetDescription("Bracket study");
    mContext.SetRoot(mRoot.Str());
    mContext.mStudyId = mStudy->GetId();
    mContext.mStudy = mStudy;
    mContext.mInitialVolume = 0.75;
    mState.outputGeometry = testshapes::UnitCube();
    mState.mass = 7.85;
    mState.volume = 0.5;
    mState.minimumFactorOfSafety = 2.25;
    mState.maximumVonMisesStress = 1.5e8;
    mState.maximumDisplacement = 0.0125;
    mState.material = "Steel";
    mState.objective = true;
    mState.convergence = 0.03125;
    mState.iteration = 42;
    mState.size = 0.002;
    mState.voxels = 71656;
    mState.surfaceVMS = 1.25e8;
    mState.targetVolume = 0.375;
    mState.nextRefineReduction = 0.5;
    // 1e-9 is the telling value: printed with six decimals it would become 0.000000 and the
    // comparison of the history read back would fail.
    mState.strainEnergyHistory = {3.0, 1e-9, 0.1};
    mState.boundingBox = {-0.5, 0.25, -1.0, 2.0, 3.0, 4.5};
    // The project as a run finds it: the study saved in the root.
    EXPECT_EQ(obrentis::SaveToFolder(*mStudy, mRoot.Str().c_str(), nullptr, 0), 0);
  }

  // Returns what the save printed. The default runtime is the 12.5 that the first test looks for
  // under "runtime". Each capture must be ended before the next one starts, which holds as long as
  // saves go through this method.
  std::string Save(double runtime = 12.5) {
    const OutcomeBinding binding{&mContext, &mCounter, &mProduced, &mFailure};
    testing::internal::CaptureStdout();
    SaveOutcome(binding, mState, runtime);
    return testing::internal::GetCapturedStdout();
  }

  // Changes the study in memory only; the next Save() works from it. Null is allowed and stands
  // for a study without process conditions.
  void SetProcessConditions(std::shared_ptr<odm::ProcessConditionsBase> conditions) {
    mStudy->GetProcessConditions().Set(std::move(conditions));
  }

  // Every object has its own document in the root, named by its identifier. It is read again at
  // each call, so the result shows the disk and not the study in memory.
  Json::Value Document(const std::string& id) const { return ReadJsonFile(mRoot.File(id + ".json")); }
  Json::Value Attributes(const std::string& id) const { return Document(id)["data"][0]["attributes"]; }
  // The identifiers that the object's relationships list under the name.
  std::vector<std::string> Related(const std::string& id, const std::string& name) const {
    // A relationship's data is an array for a list and a single object for one member; both become
    // a list here. Null or absent data matches neither branch and gives an empty list.
    const Json::Value data = ReadJsonFile(mRoot.File(id + ".relationships.json"))["relationships"][name]["data"];
    std::vector<std::string> ids;
    if (data.isArray()) {
      for (const Json::Value& item : data) ids.push_back(item["id"].asString());
    } else if (data.isObject()) {
      ids.push_back(data["id"].asString());
    }
    return ids;
  }
  // For links that must have exactly one target. A wrong count is recorded without ending the
  // test, and an empty string is returned when there is no target, so later lookups fail on a file
  // name without an identifier.
  std::string OnlyRelated(const std::string& id, const std::string& name) const {
    const std::vector<std::string> ids = Related(id, name);
    EXPECT_EQ(ids.size(), 1u) << id << " " << name;
    return ids.empty() ? std::string() : ids[0];
  }
  // Takes the identifier from the study in memory. at() throws when the save stored fewer
  // outcomes, so the tests assert the counter or the list size before they call this.
  std::string OutcomeId(std::size_t index) const { return mStudy->GetDesignOutcomes().at(index)->GetId(); }

  // Declared first, so the folder exists before the constructor body saves the study into it.
  TempDir mRoot;
  std::shared_ptr<odm::SolverStudy> mStudy;
  RunContext mContext;
  IterationState mState;
  // The number the next outcome gets. It moves on only when a save succeeds: 0 before the first, 2
  // after two good ones.
  int mCounter = 0;
  bool mProduced = false;
  // Explains the last failed save; a successful save leaves it empty.
  std::string mFailure;
};

// Saves twice, then follows the identifiers on disk from the study to each outcome, its geometry
// and its payload, and from the first outcome to its state variables. The reload at the end checks
// that the same files also make a study again.
TEST_F(DataModelOutcome, WritesTheOutcomeItsGeometryAndItsStateVariablesAsDocuments) {
  auto conditions = std::make_shared<odm::ProcessConditions>();
  conditions->SetMaximumOverhangAngle(45.0);
  // This wall thickness comes back below as MinimumMemberThickness.
  conditions->SetMinimumWallThickness(0.003);
  // Only Z is set, so the direction text "0.000000,0.000000,1.000000" also shows that X and Y stay
  // zero.
  conditions->GetMakeDirection().SetZ(1.0);
  SetProcessConditions(conditions);

  const std::string out0 = Save();
  // The next save writes the new outcome's files and the study's list; the
  // first outcome's documents and payload stay as they were.
  std::map<std::string, fs::file_time_type> written;
  // Taken between the two saves, so it holds the first outcome's files and the study's two
  // documents. The keys must be spelled as mRoot.File() spells paths, because the study's list is
  // looked up by such a path below.
  for (const auto& entry : fs::directory_iterator(mRoot.Str())) written[entry.path().string()] = entry.last_write_time();
  // Gives a rewritten file a later time even where file times advance in coarse steps; without the
  // pause a rewrite could pass for an untouched file.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only the second outcome has iteration 43. The 42 expected of the first one below shows that
  // the second save did not change it.
  mState.iteration = 43;
  const std::string out1 = Save();
  const std::string studyList = mRoot.File(mStudy->GetId() + ".relationships.json");
  // Only the relationships document is excepted, so the study's own document must keep its time as
  // well. Files new with the second save are not in the map and are not compared.
  for (const auto& [path, time] : written) {
    if (path != studyList) {
      EXPECT_EQ(fs::last_write_time(path), time) << path;
    }
  }
  EXPECT_NE(fs::last_write_time(studyList), written[studyList]);
  EXPECT_EQ(mCounter, 2);
  EXPECT_TRUE(mProduced);
  EXPECT_TRUE(mFailure.empty());
  ASSERT_EQ(mStudy->GetDesignOutcomes().size(), 2u);

  // The study lists its outcomes in order.
  const std::vector<std::string> outcomes = Related(mStudy->GetId(), "designoutcomes");
  // Fatal, because the loop below indexes this list with 0 and 1.
  ASSERT_EQ(outcomes, (std::vector<std::string>{OutcomeId(0), OutcomeId(1)}));

  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const std::string number = std::to_string(n);
    const Json::Value outcome = Attributes(outcomes[n]);
    EXPECT_EQ(Document(outcomes[n])["data"][0]["type"], "DesignOutcome");
    EXPECT_EQ(outcome["Type"], "GenerativeDesign");
    EXPECT_EQ(outcome["Name"], "DesignOutcome-" + number);
    EXPECT_EQ(outcome["Version"], "14.12.0");
    EXPECT_EQ(outcome["Description"], "Bracket study - " + number);
    EXPECT_EQ(outcome["SolverVersion"], "1.3.94");
    EXPECT_EQ(outcome["IsVisible"], true);

    const std::string geometryId = OnlyRelated(outcomes[n], "geometry");
    const Json::Value geometry = Attributes(geometryId);
    EXPECT_EQ(geometry["Name"], "Geometry-" + number);
    EXPECT_EQ(geometry["Description"], "Bracket study - " + number);
    EXPECT_EQ(geometry["Filename"], "Component.stl");
    const std::string payloadId = OnlyRelated(geometryId, "files");
    EXPECT_EQ(Attributes(payloadId)["extension"], "stl");
    const std::string payload = mRoot.File(payloadId + ".file.stl");
    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes for each triangle: 84 + 50 *
    // 12 = 684 bytes for the cube's 12 triangles.
    EXPECT_EQ(ReadBytes(payload).size(), 84u + 50u * 12u);
    // The context records the payload file, in the order of the outcomes, and not the outcome's
    // document.
    EXPECT_EQ(mContext.mOutcomePaths[n], payload);
    const std::string expected =
        "Output: Saving outcome [" + number + "]\nOutput Path: [" + payload + "]\n";
    EXPECT_EQ(n == 0 ? out0 : out1, expected);
  }

  const std::string variablesId = OnlyRelated(outcomes[0], "solutionstatevariables");
  EXPECT_EQ(Document(variablesId)["data"][0]["type"], "SolutionStateVariablesTovrane");
  const Json::Value variables = Attributes(variablesId);
  EXPECT_EQ(variables["Type"], "Structural");
  // Compared exactly, here and below: 7.85 has no exact binary form, so this holds only if the
  // document keeps enough digits to give the same double back.
  EXPECT_EQ(variables["Mass"], 7.85);
  EXPECT_EQ(variables["MinimumFactorOfSafety"], 2.25);
  EXPECT_EQ(variables["Material"], "Steel");
  EXPECT_EQ(variables["Volume"], 0.5);
  EXPECT_EQ(variables["MaximumVonMisesStress"], 1.5e8);
  EXPECT_EQ(variables["MaximumDisplacement"], 0.0125);
  EXPECT_EQ(variables["MaximumOverhangAngle"], 45.0);
  EXPECT_EQ(variables["MinimumMemberThickness"], 0.003);
  EXPECT_EQ(Document(OnlyRelated(variablesId, "productioncost"))["data"][0]["type"], "ProductionCost");

  const Json::Value data = variables["Data"];
  ASSERT_TRUE(data.isObject());
  // getMemberNames() returns the names sorted, so a new key must go in at its alphabetical place.
  // The list is complete: "millingDirections" is absent because the state has no milling
  // directions in this test.
  const std::vector<std::string> keys{"boundingBox", "convergence",  "direction",          "initialVolume",
                                      "iteration",   "nextRefineReduction", "objective", "runtime",
                                      "size",        "strainEnergyHistory", "surfaceVMS", "targetVolume",
                                      "voxels"};
  EXPECT_EQ(data.getMemberNames(), keys);
  EXPECT_TRUE(data["iteration"].isInt());
  EXPECT_EQ(data["iteration"].asInt(), 42);
  EXPECT_TRUE(data["voxels"].isInt());
  EXPECT_EQ(data["voxels"].asInt(), 71656);
  EXPECT_TRUE(data["objective"].isBool());
  EXPECT_TRUE(data["objective"].asBool());
  EXPECT_EQ(data["direction"], "0.000000,0.000000,1.000000");
  const struct {
    const char* key;
    double value;
  } reals[] = {{"convergence", 0.03125}, {"size", 0.002},           {"surfaceVMS", 1.25e8},
               {"targetVolume", 0.375},  {"runtime", 12.5},         {"initialVolume", 0.75},
               {"nextRefineReduction", 0.5}};
  for (const auto& real : reals) {
    // The type is checked besides the value because a whole number written without a point or
    // exponent is read as an integer. 1.25e8 must therefore not appear as 125000000, nor 2.0 in
    // the bounding box as 2.
    EXPECT_EQ(data[real.key].type(), Json::realValue) << real.key;
    EXPECT_EQ(data[real.key].asDouble(), real.value) << real.key;
  }
  ASSERT_TRUE(data["boundingBox"].isArray());
  ASSERT_EQ(data["boundingBox"].size(), 6u);
  for (Json::ArrayIndex i = 0; i < 6; ++i) {
    EXPECT_EQ(data["boundingBox"][i].type(), Json::realValue) << i;
    EXPECT_EQ(data["boundingBox"][i].asDouble(), mState.boundingBox[i]) << i;
  }
  // The history keeps every digit: read back, each value is the one stored.
  ASSERT_TRUE(data["strainEnergyHistory"].isString());
  std::stringstream history(data["strainEnergyHistory"].asString());
  std::vector<double> values;
  // Splits at the commas and parses each piece; comparing the vectors then checks count, order and
  // exact values together.
  for (std::string item; std::getline(history, item, ',');) values.push_back(std::strtod(item.c_str(), nullptr));
  EXPECT_EQ(values, mState.strainEnergyHistory);

  // The project reloads whole, payloads found.
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  odm::SolverStudy loaded;
  // Loads by identifier into a fresh study, so nothing can come from the objects that the save had
  // in memory.
  ASSERT_EQ(obrentis::LoadFromFolderById(loaded, mRoot.Str().c_str(), mStudy->GetId(), board), 0);
  ASSERT_EQ(loaded.GetDesignOutcomes().size(), 2u);
  const auto first = std::dynamic_pointer_cast<odm::DesignOutcome>(loaded.GetDesignOutcomes()[0]);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->GetGeometry().size(), 1u);
  // The path found on reload must be the one the save reported, which ties the payload's document
  // to its file.
  EXPECT_EQ(first->GetGeometry()[0]->GetComponent().GetPayloadPath(), mContext.mOutcomePaths[0]);
  const auto restored =
      std::dynamic_pointer_cast<odm::SolutionStateVariablesTovrane>(first->GetSolutionStateVariables().Get());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetData(), data);
}

// What the geometry options choose: the file name the geometry records, the
// payload's extension and its form.
struct GeometryCase {
  // Becomes the end of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  bool obrentis;
  bool ascii;
  bool binary;
  // The name the geometry records. It can disagree with the payload's extension: the raw form
  // under the geometry file option records "Component.obrentis" but writes ".stl".
  const char* filename;
  const char* extension;
};

// Each case runs in a fixture of its own, with a new folder and the counter at 0, so exactly one
// payload is expected.
class DataModelOutcomeGeometry : public DataModelOutcome, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(DataModelOutcomeGeometry, PayloadFollowsTheGeometryOptions) {
  const GeometryCase& c = GetParam();
  mContext.mOutcomeGeometryObrentis = c.obrentis;
  mContext.mOutcomeGeometryAscii = c.ascii;
  mContext.mOutcomeGeometryBinary = c.binary;
  Save();
  ASSERT_EQ(mCounter, 1);
  const std::string geometryId = OnlyRelated(OutcomeId(0), "geometry");
  EXPECT_EQ(Attributes(geometryId)["Filename"], c.filename);
  const std::string payloadId = OnlyRelated(geometryId, "files");
  EXPECT_EQ(Attributes(payloadId)["extension"], c.extension);
  const std::string payload = mRoot.File(payloadId + ".file." + c.extension);
  EXPECT_EQ(mContext.mOutcomePaths[0], payload);
  const std::string bytes = ReadBytes(payload);
  // The order of the branches follows the precedence of the options: raw first, then the geometry
  // file, then ASCII. The cases that set two options would otherwise be checked against the wrong
  // form.
  if (c.binary) {
    // 4 + 36 * 12 = 436 bytes, against 684 for a binary STL of the same cube, so the size tells
    // the two forms apart although both use ".stl".
    EXPECT_EQ(bytes.size(), 4u + 36u * 12u);
  } else if (c.obrentis) {
    const vtkSmartPointer<vtkDataSet> back = ReadObrentisGeometryFile(payload);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetNumberOfCells(), 12);
  } else if (c.ascii) {
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(bytes.rfind("solid", 0), 0u);
    std::size_t facets = 0;
    // Counts the closing keyword, which appears once for each triangle; plain "facet" would also
    // match the opening lines.
    for (std::size_t at = bytes.find("endfacet"); at != std::string::npos; at = bytes.find("endfacet", at + 1)) {
      ++facets;
    }
    EXPECT_EQ(facets, 12u);
  } else {
    EXPECT_EQ(bytes.size(), 84u + 50u * 12u);
  }
  // No payload under any other name.
  for (const auto& entry : fs::directory_iterator(mRoot.Str())) {
    // Looks at all payloads in the folder, so a second form written beside the chosen one would be
    // found.
    const std::string name = entry.path().filename().string();
    if (name.find(".file.") != std::string::npos) {
      EXPECT_EQ(name, payloadId + ".file." + c.extension);
    }
  }
}

// The first three cases are STL or raw forms without the geometry file option, the fourth sets
// that option alone, and the last two combine it with another to show which one wins.
INSTANTIATE_TEST_SUITE_P(
    Options, DataModelOutcomeGeometry,
    ::testing::Values(GeometryCase{"BinaryStl", false, false, false, "Component.stl", "stl"},
                      GeometryCase{"AsciiStl", false, true, false, "Component.stl", "stl"},
                      GeometryCase{"Raw", false, false, true, "Component.stl", "stl"},
                      GeometryCase{"GeometryFile", true, false, false, "Component.obrentis", "obrentis"},
                      GeometryCase{"GeometryFileAsciiIgnored", true, true, false, "Component.obrentis", "obrentis"},
                      GeometryCase{"RawWinsOverGeometryFile", true, false, true, "Component.obrentis", "stl"}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// Two saves from one state: the first with milling directions and a kind of process conditions
// that gives no angle, thickness or direction, the second with neither levels nor conditions.
TEST_F(DataModelOutcome, OtherProcessConditionsGiveZerosAndMillingDirectionsAreListed) {
  SetProcessConditions(std::make_shared<odm::ProcessConditionsDieCasting>());
  mState.strainEnergyHistory.clear();
  // The count and the three lists below belong together by index: direction 0 has levels 0.5 and
  // 1.5 and is bidirectional, direction 1 has no levels and is not.
  mState.millingDirectionCount = 2;
  mState.millingDirections = {{0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}};
  mState.levels = {{0.5, 1.5}, {}};
  mState.biDirectional = {true, false};
  Save();
  ASSERT_EQ(mCounter, 1);
  const Json::Value variables = Attributes(OnlyRelated(OutcomeId(0), "solutionstatevariables"));
  EXPECT_EQ(variables["MaximumOverhangAngle"], 0.0);
  EXPECT_EQ(variables["MinimumMemberThickness"], 0.0);
  const Json::Value data = variables["Data"];
  EXPECT_EQ(data["direction"], "0.000000,0.000000,0.000000");
  // An empty history is still written, as an empty text and not as a missing key.
  EXPECT_EQ(data["strainEnergyHistory"], "");
  const Json::Value milling = data["millingDirections"];
  ASSERT_TRUE(milling.isArray());
  ASSERT_EQ(milling.size(), 2u);
  const double firstVector[] = {0.0, 0.0, 1.0};
  for (Json::ArrayIndex k = 0; k < 3; ++k) EXPECT_EQ(milling[0]["vector"][k].asDouble(), firstVector[k]);
  EXPECT_EQ(milling[1]["vector"][0].asDouble(), 1.0);
  ASSERT_EQ(milling[0]["levels"].size(), 2u);
  EXPECT_EQ(milling[0]["levels"][1].asDouble(), 1.5);
  // empty() is also true for null, so the type is checked first: a direction without levels must
  // give an empty array.
  EXPECT_TRUE(milling[1]["levels"].isArray());
  EXPECT_TRUE(milling[1]["levels"].empty());
  EXPECT_EQ(milling[0]["biDirectional"], true);
  EXPECT_EQ(milling[1]["biDirectional"], false);

  // No levels, no list; no process conditions at all, zeros again.
  SetProcessConditions(nullptr);
  // The count and the directions stay set, so it is the empty list of levels alone that makes the
  // whole "millingDirections" key disappear.
  mState.levels.clear();
  Save();
  ASSERT_EQ(mCounter, 2);
  const Json::Value second = Attributes(OnlyRelated(OutcomeId(1), "solutionstatevariables"))["Data"];
  EXPECT_FALSE(second.isMember("millingDirections"));
  EXPECT_EQ(second["direction"], "0.000000,0.000000,0.000000");
}

TEST_F(DataModelOutcome, DebugShapesGoUnderTheStudyFolder) {
  // The arrays the optimisation gives its surfaces; the top face lies above
  // the clip value, the bottom one below.
  vtkNew<vtkFloatArray> distance;
  distance->SetName("SignedDistance");
  vtkNew<vtkFloatArray> sources;
  sources->SetName("SourceIds");
  for (vtkIdType i = 0; i < mState.outputGeometry->GetNumberOfPoints(); ++i) {
    // A point array needs one value for each point of the surface, hence the loop over the points
    // and not the triangles.
    distance->InsertNextValue(static_cast<float>(4.0 * mState.outputGeometry->GetPoint(i)[2]));
    sources->InsertNextValue(1.0f);
  }
  mState.outputGeometry->GetPointData()->AddArray(distance);
  mState.outputGeometry->GetPointData()->AddArray(sources);
  mContext.mDebug = true;
  Save();
  ASSERT_EQ(mCounter, 1);
  // The debug files go into a subfolder named by the study's identifier, apart from the documents
  // in the root. The 0 in their names is the outcome's number.
  const fs::path debug = fs::path(mRoot.Str()) / std::string(mStudy->GetId()) / "debug";
  for (const char* name : {"OptimizedShape-0.vtp", "Preserve-0.vtp", "Organic-0.vtp"}) {
    EXPECT_TRUE(fs::exists(debug / name)) << name;
  }
}

// Three saves fail at different stages, then one succeeds. The counter must stay at 0 throughout,
// so every failure line names outcome [0] and the good save takes that number.
TEST_F(DataModelOutcome, AnOutcomeThatTheSaveDidNotStoreIsReportedNotCountedAndLeavesNothing) {
  const std::string line = "Output: outcome [0] not saved: ";
  const std::vector<std::string> before = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mRoot.Str())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }();

  // No surface: nothing is written.
  const vtkSmartPointer<vtkPolyData> surface = mState.outputGeometry;
  mState.outputGeometry = nullptr;
  std::string out = Save();
  EXPECT_EQ(out, line + "the iteration produced no surface [" + mRoot.Str() + "]\n");

  // A payload writer that writes nothing (an empty surface).
  mState.outputGeometry = vtkSmartPointer<vtkPolyData>::New();
  out = Save();
  EXPECT_EQ(out, line + "the project save failed with status [1] [" + mRoot.Str() + "]\n");
  EXPECT_NE(mFailure.find("ERROR(1076)"), std::string::npos) << mFailure;
  // A failed save must also take its outcome out of the study in memory, or the next save would
  // list it.
  EXPECT_TRUE(mStudy->GetDesignOutcomes().empty());
  EXPECT_TRUE(mContext.mOutcomePaths.empty());

  // A folder in place of the study's relationships document, which lists the
  // outcomes.
  mState.outputGeometry = surface;
  const std::string studyDocument = mRoot.File(mStudy->GetId() + ".relationships.json");
  // The real document is moved aside and not deleted, because the last save needs it back. The
  // folder under its name cannot be opened as a file.
  fs::rename(studyDocument, studyDocument + ".aside");
  fs::create_directory(studyDocument);
  out = Save();
  EXPECT_EQ(out, line + "the project save failed with status [" + std::to_string(obrentis::status::kCannotLoad) +
                     "] [" + mRoot.Str() + "]\n");
  EXPECT_EQ(mCounter, 0);
  EXPECT_FALSE(mProduced);
  EXPECT_TRUE(mStudy->GetDesignOutcomes().empty());
  EXPECT_TRUE(mContext.mOutcomePaths.empty());

  // The next save stores its outcome under the same number and deletes what
  // the failed ones left: every file belongs to an object of the study.
  fs::remove(studyDocument);
  fs::rename(studyDocument + ".aside", studyDocument);
  out = Save();
  EXPECT_EQ(out.rfind("Output: Saving outcome [0]\n", 0), 0u) << out;
  EXPECT_EQ(mCounter, 1);
  EXPECT_TRUE(mFailure.empty());
  IdCollector collector;
  // Run after the good save, so the set holds the identifiers of the study as it now stands,
  // without those of the failed outcomes.
  mStudy->Traverse(collector);
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(mRoot.Str())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(entry.is_regular_file()) << name;
    // The part before the first dot is the identifier for every kind of file: "<id>.json",
    // "<id>.relationships.json" and "<id>.file.stl" all give the same one.
    EXPECT_EQ(collector.ids.count(name.substr(0, name.find('.'))), 1u) << name;
    ++count;
  }
  // The study's two documents, and the new outcome's: its own two, the
  // geometry's two, the payload's document and file, the state variables' two
  // and their production cost.
  EXPECT_EQ(count, before.size() + 9u);

  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  odm::SolverStudy loaded;
  ASSERT_EQ(obrentis::LoadFromFolderById(loaded, mRoot.Str().c_str(), mStudy->GetId(), board), 0);
  ASSERT_EQ(loaded.GetDesignOutcomes().size(), 1u);
  EXPECT_EQ(loaded.GetDesignOutcomes()[0]->GetName(), "DesignOutcome-0");
}

}  // namespace

/*
 * Checks how a stored design outcome is read back into the restart part of a study record.
 * FullRecord gives a complete record, With and Without alter one key of a copy, and Outcome wraps
 * the result in the objects a run would store. Store then saves the outcomes and points the
 * context at the folder, which has to happen before RestoreOutcomeState is called. Records start
 * from Sentinel, so a success has to replace old values, and a refusal is followed by
 * ExpectUntouched to show that nothing was half written.
 */
#include "import/RestoreOutcomeState.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "tests/app/TestSupport.h"
#include "tests/import/SchemaStudyBuilders.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::WithId;

// Compared as a whole text, except for a document with too many values, where a tail naming the
// document follows.
constexpr char kUnreadable[] = "ERROR(1066): Could not read a specified outcome";
constexpr char kIncomplete[] = "ERROR(1067): Specified outcome found but its contents are incomplete";
constexpr char kBadId[] = "ERROR(1068): ODM outcome ID is incorrect, cannot restore TopoOpt state";
// Not a real shape. Restoring is expected to succeed with it, so the content of the shape file is
// not judged at that step.
constexpr char kShapeBytes[] = "stored shape";

enum class Variables { Tovrane, Structural, None };

Json::Value Numbers(const std::vector<double>& values) {
  Json::Value array(Json::arrayValue);
  // Values are appended as doubles, so even {1, 2, 3} is stored as JSON reals. The bounds rows
  // with whole numbers rely on the reader taking these.
  for (double value : values) array.append(value);
  return array;
}

// A restart record as the outcome export writes it, the keys the reader
// ignores included.
Json::Value FullRecord() {
  Json::Value data(Json::objectValue);
  data["iteration"] = 12;
  data["voxels"] = 71656;
  data["objective"] = false;
  data["convergence"] = 0.01;
  data["direction"] = "0.000000,0.000000,1.000000";
  data["size"] = 0.002;
  data["initialVolume"] = 1.25e-4;
  data["nextRefineReduction"] = 0.025;
  // The history is one comma-separated string, not a JSON array; a plain number under this key is
  // refused.
  data["strainEnergyHistory"] = "1.5,2.5,3.5";
  // The domain as x, y and z ranges: the values go on in the order stored.
  data["boundingBox"] = Numbers({-0.1, 0.2, -0.03, 0.04, -0.006, 0.005});
  return data;
}

// The record is taken by value, so the caller's object stays as it was. That lets rows share one
// base and nest calls to change two keys.
Json::Value With(Json::Value data, const char* key, const Json::Value& value) {
  data[key] = value;
  return data;
}

Json::Value Without(Json::Value data, const char* key) {
  // Removing a key is not the same as storing null under it; this gives the case where the key is
  // absent.
  data.removeMember(key);
  return data;
}

// An outcome as a run stores it: a geometry whose payload the writer puts in
// place, and solution-state variables (this solver's, another solver's or
// none) holding `data`.
std::shared_ptr<odm::DesignOutcome> Outcome(const std::string& id, const Json::Value& data,
                                            Variables variables = Variables::Tovrane, bool withGeometry = true) {
  auto outcome = WithId<odm::DesignOutcome>(id);
  if (withGeometry) {
    auto geometry = WithId<odm::Geometry>(id + "-geometry");
    // The writer captures nothing, so it can run after this function has returned. It reports 0
    // when the stream is still good after the write and 1 otherwise.
    geometry->GetComponent().SetWriter([](const char* path) {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << kShapeBytes;
      return file.good() ? 0 : 1;
    });
    outcome->GetGeometry().Add(geometry);
  }
  // Both kinds of state get the same data, so only their type tells them apart; with None the slot
  // stays unset. The id ending in "-state" also names the file the state is saved in, which the
  // last test relies on.
  if (variables == Variables::Tovrane) {
    auto state = WithId<odm::SolutionStateVariablesTovrane>(id + "-state");
    state->SetData(data);
    outcome->GetSolutionStateVariables().Set(state);
  } else if (variables == Variables::Structural) {
    auto state = WithId<odm::SolutionStateVariablesStructural>(id + "-state");
    state->SetData(data);
    outcome->GetSolutionStateVariables().Set(state);
  }
  return outcome;
}

// Catches RunError only, so any other exception escapes and fails the test. The exit status is
// checked here once for all callers, and a call that does not throw returns "no error", which then
// fails the comparison with a readable text.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const tovrane::RunError& error) {
    EXPECT_EQ(error.ExitStatus(), tovrane::kExitFailed);
    return error.what();
  }
  return "no error";
}

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a wrong path shows as a mismatch
  // with the expected bytes.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class RestoreOutcomeStateTest : public testing::Test {
 protected:
  // Saves the outcomes as the design outcomes of a study of the project.
  void Store(const std::vector<std::shared_ptr<odm::DesignOutcome>>& outcomes) {
    odm::SolverStudy study;
    study.GetId() = obrentis::ObrentisUniqueId("study");
    for (const auto& outcome : outcomes) study.GetDesignOutcomes().Add(outcome);
    // ASSERT_EQ leaves only this method. After a failed save SetRoot is skipped and the calling
    // test goes on, so its later failures are consequences of this one. The last argument, 0,
    // selects the layout with one "<id>.json" per object, which the tests on broken and oversized
    // documents need.
    ASSERT_EQ(obrentis::SaveToFolder(study, mProject.Str().c_str(), nullptr, 0), 0);
    mContext.SetRoot(mProject.Str());
  }

  // A record whose restart part holds values that no stored outcome has.
  static TranslatedStudy Sentinel() {
    // valid is left at its default, and ExpectUntouched requires it to be false after a refusal.
    TranslatedStudy record;
    record.restart.iteration = 77;
    record.restart.shapeFile = "earlier.stl";
    record.restart.strainEnergyHistory = {9.0};
    record.restart.voxelSize = 7.0;
    return record;
  }

  static void ExpectUntouched(const TranslatedRestart& restart) {
    EXPECT_FALSE(restart.valid);
    EXPECT_EQ(restart.iteration, 77u);
    EXPECT_EQ(restart.shapeFile, "earlier.stl");
    EXPECT_EQ(restart.strainEnergyHistory, std::vector<double>{9.0});
    EXPECT_EQ(restart.voxelSize, 7.0);
  }

  testsupport::TempDir mProject{"restore"};
  RunContext mContext;
};

TEST_F(RestoreOutcomeStateTest, AStoredOutcomeFillsTheRestartValues) {
  const auto outcome = Outcome("outcome-full", FullRecord());
  Store({outcome});
  const std::string payloadId = outcome->GetGeometry()[0]->GetComponent().GetId();
  // The payload lies in the project root under the id of the geometry's component, not under that
  // of the outcome or the geometry.
  const std::string payload = mContext.mRoot + "/" + payloadId + ".file.obrentis";

  TranslatedStudy record = Sentinel();
  RestoreOutcomeState(record, mContext, "outcome-full");
  const TranslatedRestart& restart = record.restart;
  EXPECT_TRUE(restart.valid);
  EXPECT_EQ(restart.shapeFile, payload);
  // Reading the bytes back shows that the path leads to the stored file and is not merely well
  // formed.
  EXPECT_EQ(ReadAll(restart.shapeFile), kShapeBytes);
  EXPECT_EQ(restart.voxelSize, 0.002);
  EXPECT_EQ(restart.boundingBox, (std::array<double, 6>{-0.1, 0.2, -0.03, 0.04, -0.006, 0.005}));
  EXPECT_EQ(restart.initialVolume, 1.25e-4);
  EXPECT_EQ(restart.nextRefineReduction, 0.025);
  // The stored history replaces what the list held.
  EXPECT_EQ(restart.strainEnergyHistory, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(restart.iteration, 12u);
}

TEST_F(RestoreOutcomeStateTest, ValuesReadFromTheRecord) {
  struct Row {
    // Also the id of the stored outcome, hence the hyphens: an underscore, as in "bad_id", would
    // be refused as an incorrect identifier.
    const char* id;
    Json::Value data;
    double size;
    double initialVolume;
    double nextRefineReduction;
    std::vector<double> history;
    std::uint64_t iteration;
  };
  const Json::Value bounds = Numbers({1, 2, 3, 4, 5, 6});
  // The bounding box is the one key of the record that must be present; a record with nothing else
  // is accepted and gives zeros and an empty history.
  const Json::Value onlyBounds = With(Json::Value(Json::objectValue), "boundingBox", bounds);
  const Row rows[] = {
      // Reading stops at the first piece that is no number.
      {"history-stops", With(FullRecord(), "strainEnergyHistory", "1.5,abc,2"), 0.002, 1.25e-4, 0.025, {1.5}, 12},
      // Energies far below a millionth come back as they were written.
      {"history-tiny", With(FullRecord(), "strainEnergyHistory", "1e-9,2.5e-12, 3"), 0.002, 1.25e-4, 0.025,
       {1e-9, 2.5e-12, 3.0}, 12},
      {"history-empty", With(FullRecord(), "strainEnergyHistory", ""), 0.002, 1.25e-4, 0.025, {}, 12},
      // Missing keys read as 0 and as the empty history.
      {"keys-missing", onlyBounds, 0.0, 0.0, 0.0, {}, 0},
      // Whole numbers in any JSON form; the largest 32-bit count.
      {"whole-numbers", With(With(onlyBounds, "size", 2), "iteration", 4294967295.0), 2.0, 0.0, 0.0, {}, 4294967295u},
      {"iteration-zero", With(onlyBounds, "iteration", 0), 0.0, 0.0, 0.0, {}, 0},
  };
  std::vector<std::shared_ptr<odm::DesignOutcome>> outcomes;
  for (const Row& row : rows) outcomes.push_back(Outcome(row.id, row.data));
  Store(outcomes);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Starting from the sentinel makes the empty cases count: the old history {9.0} must be gone
    // where {} is expected, and the old voxel size 7.0 must become 0 where the key is missing.
    TranslatedStudy record = Sentinel();
    RestoreOutcomeState(record, mContext, row.id);
    EXPECT_TRUE(record.restart.valid);
    EXPECT_FALSE(record.restart.shapeFile.empty());
    EXPECT_EQ(record.restart.voxelSize, row.size);
    EXPECT_EQ(record.restart.initialVolume, row.initialVolume);
    EXPECT_EQ(record.restart.nextRefineReduction, row.nextRefineReduction);
    EXPECT_EQ(record.restart.strainEnergyHistory, row.history);
    // 4294967295 is 2^32 - 1 and is stored as a double, so the value must come through without
    // rounding or wrapping. The next number up is among the refused rows below.
    EXPECT_EQ(record.restart.iteration, row.iteration);
  }
}

TEST_F(RestoreOutcomeStateTest, OutcomesWithoutACompleteRestartRecordAreRefused) {
  struct Row {
    const char* id;
    Json::Value data;
    Variables variables;
    bool withGeometry;
  };
  Json::Value boundsObject(Json::objectValue);
  // Six members, as many as a valid box has, so a check of the size alone would accept this
  // object.
  for (const char* key : {"a", "b", "c", "d", "e", "f"}) boundsObject[key] = 1.0;
  Json::Value boundsWithText = Numbers({1, 2, 3, 4, 5});
  // Six entries again, but the last is the text "6", which must not be converted.
  boundsWithText.append("6");
  // Apart from the rows on variables, geometry and whole data, each row spoils one key of a valid
  // record, so the refusal can only come from that key. In "bounds-huge" each bound is finite, but
  // 1e308 - (-1e308) exceeds the range of a double and becomes infinite. In "iteration-too-large"
  // 4294967296 is 2^32, one more than 32 bits hold.
  const Row rows[] = {
      // Another solver's variables carry no restart record of this solver.
      {"structural", FullRecord(), Variables::Structural, true},
      {"no-variables", FullRecord(), Variables::None, true},
      {"no-geometry", FullRecord(), Variables::Tovrane, false},
      {"five-bounds", With(FullRecord(), "boundingBox", Numbers({1, 2, 3, 4, 5})), Variables::Tovrane, true},
      {"seven-bounds", With(FullRecord(), "boundingBox", Numbers({1, 2, 3, 4, 5, 6, 7})), Variables::Tovrane, true},
      {"no-bounds", Without(FullRecord(), "boundingBox"), Variables::Tovrane, true},
      {"bounds-object", With(FullRecord(), "boundingBox", boundsObject), Variables::Tovrane, true},
      {"bounds-text", With(FullRecord(), "boundingBox", boundsWithText), Variables::Tovrane, true},
      // A domain without extent, turned inside out or out of reach, and values
      // no run can start from.
      {"bounds-zero", With(FullRecord(), "boundingBox", Numbers({0, 0, 0, 0, 0, 0})), Variables::Tovrane, true},
      {"bounds-inverted", With(FullRecord(), "boundingBox", Numbers({0.2, -0.1, -0.03, 0.04, -0.006, 0.005})),
       Variables::Tovrane, true},
      {"bounds-huge", With(FullRecord(), "boundingBox", Numbers({-1e308, 1e308, 0, 1, 0, 1})), Variables::Tovrane,
       true},
      {"size-negative", With(FullRecord(), "size", -0.002), Variables::Tovrane, true},
      {"volume-negative", With(FullRecord(), "initialVolume", -1.0), Variables::Tovrane, true},
      {"iteration-negative", With(FullRecord(), "iteration", -1), Variables::Tovrane, true},
      {"iteration-too-large", With(FullRecord(), "iteration", Json::Int64(4294967296)), Variables::Tovrane, true},
      {"iteration-fraction", With(FullRecord(), "iteration", 1.5), Variables::Tovrane, true},
      {"iteration-text", With(FullRecord(), "iteration", "12"), Variables::Tovrane, true},
      {"size-text", With(FullRecord(), "size", "0.002"), Variables::Tovrane, true},
      {"volume-bool", With(FullRecord(), "initialVolume", true), Variables::Tovrane, true},
      {"reduction-array", With(FullRecord(), "nextRefineReduction", Numbers({0.025})), Variables::Tovrane, true},
      {"history-number", With(FullRecord(), "strainEnergyHistory", 1.5), Variables::Tovrane, true},
      {"data-text", Json::Value("boundingBox"), Variables::Tovrane, true},
      {"data-null", Json::Value(), Variables::Tovrane, true},
  };
  std::vector<std::shared_ptr<odm::DesignOutcome>> outcomes;
  for (const Row& row : rows) outcomes.push_back(Outcome(row.id, row.data, row.variables, row.withGeometry));
  Store(outcomes);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    TranslatedStudy record = Sentinel();
    EXPECT_EQ(ErrorOf([&] { RestoreOutcomeState(record, mContext, row.id); }), kIncomplete);
    // Many rows hold valid values beside the bad one: "history-number" has a good box and size.
    // None of these may reach the record, so the reader has to check everything before it stores
    // anything.
    ExpectUntouched(record.restart);
  }
}

TEST_F(RestoreOutcomeStateTest, IdentifiersThatNameNoReadableOutcome) {
  Store({Outcome("outcome-kept", FullRecord()), Outcome("outcome-broken", FullRecord())});
  // Runs after Store, which would otherwise write the good document over it. The text breaks off
  // after a key, so the file exists but is not valid JSON.
  std::ofstream(mProject.File("outcome-broken.json"), std::ios::trunc) << "{ \"attributes\": ";

  // The empty identifier and the one with a path in it are turned down for their form, whatever
  // the folder holds. A well-formed identifier fails later, with the same text whether its
  // document is absent or cannot be parsed.
  const struct {
    std::string id;
    const char* error;
  } rows[] = {
      {"bad_id", kBadId},
      {"../outcome-kept", kBadId},
      {std::string(37, 'a'), kBadId},
      {"", kBadId},
      {"outcome-missing", kUnreadable},
      {"outcome-broken", kUnreadable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    TranslatedStudy record = Sentinel();
    EXPECT_EQ(ErrorOf([&] { RestoreOutcomeState(record, mContext, row.id); }), row.error);
    ExpectUntouched(record.restart);
  }
}

// A restart record whose milling list holds a million levels is a document of
// more values than one may hold: refused before it is parsed (it cost seconds
// and half a gigabyte), with a line that names the document.
TEST_F(RestoreOutcomeStateTest, ARecordOfMoreValuesThanADocumentHoldsIsRefusedByName) {
  Json::Value data = FullRecord();
  Json::Value direction(Json::objectValue);
  direction["vector"] = Json::Value(Json::arrayValue);
  Json::Value levels(Json::arrayValue);
  // These entries alone make a million values; the rest of the record takes the document over the
  // limit.
  for (int i = 0; i < 1000000; ++i) levels.append(i);
  direction["levels"] = levels;
  // The key does not exist yet: indexing creates a null value, and append turns that into an
  // array.
  data["millingDirections"].append(direction);
  Store({Outcome("outcome-milled", data)});
  TranslatedStudy record = Sentinel();
  // The document named is the state's own file, not that of the outcome, because the restart data
  // is stored with the state.
  EXPECT_EQ(ErrorOf([&] { RestoreOutcomeState(record, mContext, "outcome-milled"); }),
            std::string(kUnreadable) + " - document [" + mProject.File("outcome-milled-state.json") +
                "] holds more than [1000000] values");
  ExpectUntouched(record.restart);
}

}  // namespace

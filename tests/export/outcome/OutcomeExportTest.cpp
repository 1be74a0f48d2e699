/*
 * Checks the saving of an outcome in the study format, from the small helpers for identifiers,
 * number lists, statistics and JSON up to whole saves in a temporary folder. A save writes the
 * geometry into a folder of its own, then a message beside it that names the geometry and carries
 * the results, as JSON or in binary form. The counter supplies the number used in all these names
 * and moves on only when both files are written. The failure tests block one file at a time and
 * check the printed reason, the unchanged counter and that no half-written outcome stays behind.
 */
#include "export/outcome/OutcomeExport.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TovraneDataModel/Tovrane.pb.h"
#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "export/outcome/ProtobufJson.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

// FNV-1a takes each byte in turn, combines it by exclusive or and multiplies modulo 2^64. The
// identifier is the unsigned result in decimal: all the values here lie above 9223372036854775807,
// the largest signed 64-bit number, so signed printing would turn them negative.
TEST(OutcomeExportTest, ShapeIdIsTheFnv1a64HashOfTheFileName) {
  EXPECT_EQ(OutcomeShapeId("DesignOutcome-0.obrentis"), "11952390675388410140");
  EXPECT_EQ(OutcomeShapeId(""), "14695981039346656037");
  EXPECT_EQ(OutcomeShapeId("a"), "12638187200555641996");
}

TEST(OutcomeExportTest, DoubleListsAreFixedPointWithoutTrailingSeparator) {
  EXPECT_EQ(FormatDoubleList({}), "");
  EXPECT_EQ(FormatDoubleList({0, 0, 1}), "0.000000,0.000000,1.000000");
  // Six decimals round -2.5e-7 to zero but keep its sign. Such lists therefore suit directions,
  // not values that must be read back exactly.
  EXPECT_EQ(FormatDoubleList({-2.5e-7, 1234.5}), "-0.000000,1234.500000");
}

// Area 6 and volume 1 are those of the cube itself; the state's own volume is not set here. The
// mass of 1e-7 shows the fixed-point form: it prints as 0.000000 and not as 1e-07.
TEST(OutcomeExportTest, StatisticsReportAreaVolumeMassAndSafetyInFixedPoint) {
  TempDir dir("stats");
  // The log is shared by the whole program, so it must be set before the report and released after
  // it. The release comes before the file is read and keeps later tests from writing into this
  // folder.
  ApplicationLog = std::make_shared<w4Log>(dir.File("events.log"));
  IterationState state;
  state.outputGeometry = testshapes::UnitCube();
  state.mass = 1e-7;
  state.minimumFactorOfSafety = 2;
  testing::internal::CaptureStdout();
  ReportOutcomeStatistics(nullptr, state);
  const std::string out = testing::internal::GetCapturedStdout();
  ApplicationLog.reset();
  EXPECT_EQ(out, "Surface area [6.000000]\nVolume [1.000000]\nMass [0.000000]\nFoS [2.000000]\n");
  const auto lines = testsupport::ReadLines(dir.File("events.log"));
  ASSERT_EQ(lines.size(), 4u);
  const char* what[] = {"area", "volume", "mass", "safety"};
  const char* where[] = {"6.000000", "1.000000", "0.000000", "2.000000"};
  for (int i = 0; i < 4; ++i) {
    // The quotes are part of the searched text, so the whole value must match. The entries must
    // come in the same order as the printed lines.
    EXPECT_NE(lines[i].find(std::string("\"what\":\"") + what[i] + "\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(std::string("\"where\":\"") + where[i] + "\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\"why\":\"info\""), std::string::npos) << lines[i];
  }
}

// Only the identifier, the file name and the mass are set. The other keys hold defaults, which
// protobuf's JSON printing leaves out unless told otherwise, so finding them shows that the option
// is on.
TEST(OutcomeExportTest, JsonOfAnOutcomeHasLowerCamelKeysAndPrintsDefaults) {
  TovraneDataModel::DesignOutcome outcome;
  outcome.set_id("0");
  outcome.mutable_optimized_shape()->set_filename("DesignOutcome-0.obrentis");
  outcome.set_optimized_shape_mass(2.5);
  std::string text;
  ASSERT_TRUE(WriteProtobufJson(outcome, text));
  for (const char* key : {"\"id\": \"0\"", "\"optimizedShape\": {", "\"filename\": \"DesignOutcome-0.obrentis\"",
                          "\"optimizedShapeMass\": 2.5", "\"optimizedShapeVolume\": 0", "\"safetyFactor\": 0",
                          "\"vonMisesStressMaximum\": 0", "\"displacementMaximum\": 0",
                          "\"isObjectiveReached\": false", "\"materialName\": \"\""}) {
    EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
  }
  // Read back through the same resolver.
  TovraneDataModel::DesignOutcome back;
  std::string reason;
  ASSERT_TRUE(ReadProtobufJson(text, back, reason)) << reason;
  // Protobuf messages have no equality operator, so their serialized bytes are compared.
  EXPECT_EQ(back.SerializeAsString(), outcome.SerializeAsString());
}

TEST(OutcomeExportTest, AnOutcomeWithoutSurfaceIsReportedAsNotSavedAndNotCounted) {
  TempDir root("outcome");
  RunContext context;
  context.SetRoot(root.Str());
  context.mTovraneDm = true;
  // Starts at 3 and not 0, so the test sees both that the message takes its number from the
  // counter and that the failure leaves it unchanged.
  int counter = 3;
  bool produced = false;
  const OutcomeBinding binding{&context, &counter, &produced};
  IterationState state;
  testing::internal::CaptureStdout();
  SaveOutcome(binding, state, 1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(counter, 3);
  EXPECT_FALSE(produced);
  EXPECT_NE(out.find("Output: outcome [3] not saved: the iteration produced no surface ["), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Saving outcome"), std::string::npos);
  const std::filesystem::path outcomes = std::filesystem::path(root.Str()) / "DesignOutcomes";
  // The outcomes folder is made even when the save fails, but nothing may be put into it.
  ASSERT_TRUE(std::filesystem::is_directory(outcomes));
  EXPECT_TRUE(std::filesystem::is_empty(outcomes));
  EXPECT_TRUE(context.mOutcomePaths.empty());
}

// A context set to the study format and a state with a surface and results. The counter and flag
// outlast a single Save(), so a second save in one test writes outcome 1.
class StudyFormatOutcome : public ::testing::Test {
 protected:
  StudyFormatOutcome() : mRoot("outcome") {
    mContext.SetRoot(mRoot.Str());
    mContext.mTovraneDm = true;
    mState.outputGeometry = testshapes::UnitCube();
    mState.mass = 7.85;
    mState.volume = 1.0;
    mState.minimumFactorOfSafety = 2.5;
    mState.maximumVonMisesStress = 140;
    mState.maximumDisplacement = 0.01;
    mState.objective = true;
    mState.material = "Steel";
  }

  std::string Save() {
    const OutcomeBinding binding{&mContext, &mCounter, &mProduced};
    testing::internal::CaptureStdout();
    SaveOutcome(binding, mState, 2.0);
    return testing::internal::GetCapturedStdout();
  }

  std::string Outcomes() const { return mRoot.File("DesignOutcomes"); }

  TempDir mRoot;
  RunContext mContext;
  IterationState mState;
  int mCounter = 0;
  bool mProduced = false;
};

TEST_F(StudyFormatOutcome, WritesGeometryAndJsonMessageAndReportsTheGeometryPath) {
  const std::string out = Save();
  // The geometry sits in a folder named after the outcome, while the message file lies beside that
  // folder. The reported path is the geometry's.
  const std::string geometry = Outcomes() + "/DesignOutcome-0/DesignOutcome-0.obrentis";
  EXPECT_EQ(out, "Output: Saving outcome [0]\nOutput Path: [" + geometry + "]\n");
  EXPECT_EQ(mCounter, 1);
  EXPECT_TRUE(mProduced);
  EXPECT_TRUE(std::filesystem::exists(geometry));
  std::ifstream in(Outcomes() + "/DesignOutcome-0.json");
  std::stringstream text;
  text << in.rdbuf();
  TovraneDataModel::DesignOutcome outcome;
  std::string reason;
  ASSERT_TRUE(ReadProtobufJson(text.str(), outcome, reason)) << reason;
  EXPECT_EQ(outcome.id(), "0");
  // The hash of the bare file name, the same value as in the ShapeId test; the folders of the path
  // do not enter into it.
  EXPECT_EQ(outcome.optimized_shape().id(), "11952390675388410140");
  EXPECT_EQ(outcome.optimized_shape().filename(), "DesignOutcome-0.obrentis");
  EXPECT_EQ(outcome.optimized_shape_mass(), 7.85);
  EXPECT_EQ(outcome.safety_factor(), 2.5);
  EXPECT_EQ(outcome.von_mises_stress_maximum(), 140);
  EXPECT_TRUE(outcome.is_objective_reached());
  EXPECT_EQ(outcome.material_name(), "Steel");
  EXPECT_NE(text.str().find("\"isObjectiveReached\": true"), std::string::npos);

  // The next outcome gets the next number; the binary mode writes ".tovrane".
  mContext.mProtobuf = true;
  Save();
  EXPECT_EQ(mCounter, 2);
  std::ifstream binary(Outcomes() + "/DesignOutcome-1.tovrane", std::ios::binary);
  TovraneDataModel::DesignOutcome second;
  ASSERT_TRUE(second.ParseFromIstream(&binary));
  EXPECT_EQ(second.id(), "1");
  EXPECT_EQ(second.optimized_shape().filename(), "DesignOutcome-1.obrentis");
  // The two message forms exclude each other: binary mode writes no JSON beside the ".tovrane"
  // file.
  EXPECT_FALSE(std::filesystem::exists(Outcomes() + "/DesignOutcome-1.json"));
}

TEST_F(StudyFormatOutcome, AnOutcomeNotWrittenWholeIsAnErrorAndNotCounted) {
  // The geometry's folder is taken by a file.
  std::filesystem::create_directories(Outcomes());
  // The unnamed stream closes at the end of the statement, so the file is in place before the
  // save. A folder of the same name can then not be made.
  std::ofstream(Outcomes() + "/DesignOutcome-0") << "in the way";
  std::string out = Save();
  EXPECT_NE(out.find("Output: outcome [0] not saved: geometry file not written (Not a directory) [" + Outcomes() +
                     "/DesignOutcome-0/DesignOutcome-0.obrentis]"),
            std::string::npos)
      << out;
  EXPECT_EQ(mCounter, 0);
  EXPECT_FALSE(mProduced);
  // The geometry is written first, and its failure must keep the message from being written, or
  // the message would name a missing file.
  EXPECT_FALSE(std::filesystem::exists(Outcomes() + "/DesignOutcome-0.json"));

  // The message file's name is taken by a folder: the geometry goes again.
  std::filesystem::remove(Outcomes() + "/DesignOutcome-0");
  // The blocking file had to go first, or the save would stop at the geometry again and never
  // reach the message.
  std::filesystem::create_directories(Outcomes() + "/DesignOutcome-0.json");
  out = Save();
  EXPECT_NE(out.find("Output: outcome [0] not saved: outcome file not written (Is a directory) [" +
                     Outcomes() + "/DesignOutcome-0.json]"),
            std::string::npos)
      << out;
  EXPECT_EQ(mCounter, 0);
  EXPECT_FALSE(std::filesystem::exists(Outcomes() + "/DesignOutcome-0/DesignOutcome-0.obrentis"));
  // No temporary file may remain either when the message cannot take its final name.
  EXPECT_FALSE(std::filesystem::exists(Outcomes() + "/DesignOutcome-0.json.partial"));
  EXPECT_TRUE(mContext.mOutcomePaths.empty());
}

}  // namespace

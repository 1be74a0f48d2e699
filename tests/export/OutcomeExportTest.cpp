/*
 * Checks how an outcome is described and saved: its shape id, its number lists, its statistics,
 * its JSON form, and the case where there is no surface to save. The tests of printed text capture
 * standard output around the one call they examine. The statistics go to standard output and also
 * to the global ApplicationLog, which that test sets before the call and resets before it reads
 * the log file.
 */
#include "export/OutcomeExport.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>

#include <filesystem>
#include <fstream>

#include "TovraneDataModel/Tovrane.pb.h"
#include "app/base/IterationState.h"
#include "app/base/Report.h"
#include "app/base/RunContext.h"
#include "export/ProtobufJson.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

using testsupport::TempDir;

TEST(OutcomeExportTest, ShapeIdIsTheFnv1a64HashOfTheFileName) {
  // The id is the unsigned 64-bit hash in decimal; this one is above the signed range. The empty
  // name gives the hash's starting value, and "a" one round of xor and multiplication.
  EXPECT_EQ(OutcomeShapeId("DesignOutcome-0.obrentis"), "11952390675388410140");
  EXPECT_EQ(OutcomeShapeId(""), "14695981039346656037");
  EXPECT_EQ(OutcomeShapeId("a"), "12638187200555641996");
}

TEST(OutcomeExportTest, DoubleListsAreFixedPointWithoutTrailingSeparator) {
  EXPECT_EQ(FormatDoubleList({}), "");
  EXPECT_EQ(FormatDoubleList({0, 0, 1}), "0.000000,0.000000,1.000000");
  // At six decimals -2.5e-7 rounds to zero but keeps its sign, so "-0.000000" is the expected
  // text.
  EXPECT_EQ(FormatDoubleList({-2.5e-7, 1234.5}), "-0.000000,1234.500000");
}

TEST(OutcomeExportTest, StatisticsReportAreaVolumeMassAndSafetyInFixedPoint) {
  TempDir dir("stats");
  ApplicationLog = std::make_shared<w4Log>(dir.File("events.log"));
  IterationState state;
  state.outputGeometry = testshapes::UnitCube();
  // Too small for six decimals, so the mass must print as 0.000000 and not in exponent form.
  state.mass = 1e-7;
  state.minimumFactorOfSafety = 2;
  testing::internal::CaptureStdout();
  ReportOutcomeStatistics(nullptr, state);
  const std::string out = testing::internal::GetCapturedStdout();
  ApplicationLog.reset();
  EXPECT_EQ(out, "Surface area [6.000000]\nVolume [1.000000]\nMass [0.000000]\nFoS [2.000000]\n");
  const auto lines = testsupport::ReadLines(dir.File("events.log"));
  // Fatal, because the loop below indexes four lines.
  ASSERT_EQ(lines.size(), 4u);
  const char* what[] = {"area", "volume", "mass", "safety"};
  const char* where[] = {"6.000000", "1.000000", "0.000000", "2.000000"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(lines[i].find(std::string("\"what\":\"") + what[i] + "\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(std::string("\"where\":\"") + where[i] + "\""), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\"why\":\"info\""), std::string::npos) << lines[i];
  }
}

TEST(OutcomeExportTest, JsonOfAnOutcomeHasLowerCamelKeysAndPrintsDefaults) {
  TovraneDataModel::DesignOutcome outcome;
  outcome.set_id("0");
  outcome.mutable_optimized_shape()->set_filename("DesignOutcome-0.obrentis");
  outcome.set_optimized_shape_mass(2.5);
  std::string text;
  // Fields never set must appear too, such as optimizedShapeVolume as 0 and materialName as an
  // empty string.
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
  // Comparing the serialized bytes covers every field at once, including those not named above.
  EXPECT_EQ(back.SerializeAsString(), outcome.SerializeAsString());
}

TEST(OutcomeExportTest, AnOutcomeWithoutSurfaceIsReportedAsNotSavedAndNotCounted) {
  TempDir root("outcome");
  RunContext context;
  context.SetRoot(root.Str());
  context.mTovraneDm = true;
  // Starting at 3 tells an untouched counter from one that was reset, and gives the number
  // expected in the message.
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
  // The folder is made even though nothing is saved, and it must stay empty.
  ASSERT_TRUE(std::filesystem::is_directory(outcomes));
  EXPECT_TRUE(std::filesystem::is_empty(outcomes));
  EXPECT_TRUE(context.mOutcomePaths.empty());
}

}  // namespace

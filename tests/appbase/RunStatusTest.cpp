/*
 * Checks the status records a run leaves in its event log: intermediate ones per iteration, a last
 * one with the result, and the matching lines of text for people. A record is a JSON object with
 * sorted keys, stored as text in the "what" field of a log line, so the expected strings show its
 * quotes escaped. Tests write records through the log opened by the fixture and then read the file
 * back with Lines().
 */
#include "appbase/RunStatus.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "tests/app/EventLogFixture.h"

namespace {

// Opens an event log for one test and closes it again.
class LogFixture : public testsupport::EventLogFixture {
 protected:
  LogFixture() : EventLogFixture("runstatus") {}
};

}  // namespace

TEST_F(LogFixture, LastRecordIsSortedCompactAndLogOnly) {
  testing::internal::CaptureStdout();
  // The numbers are runtime, iterations and outcomes, in that order: 1.5, 7 and 3 come back as
  // Runtime, NumberOfIterations and NumberOfOutcomes.
  WriteLastStatus(1.5, 7, 3, "FAILED", "ERROR(1013): GPU requested but not found");
  WriteLastStatus(2.0, 8, 4, "SUCCESS", "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("why":"zyr","what":"{\"Message\":\"ERROR(1013): GPU requested but not found\",)"
                          R"(\"NumberOfIterations\":7,\"NumberOfOutcomes\":3,\"Runtime\":1.5,)"
                          R"(\"Status\":\"FAILED\",\"Type\":\"last\"}\n","where":""})"),
            std::string::npos)
      << lines[0];
  // An empty message leaves "Message" out; no "data" for an empty message.
  EXPECT_NE(lines[1].find(R"("what":"{\"NumberOfIterations\":8,\"NumberOfOutcomes\":4,\"Runtime\":2.0,)"
                          R"(\"Status\":\"SUCCESS\",\"Type\":\"last\"}\n")"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("\"data\""), std::string::npos);
}

TEST_F(LogFixture, LastRecordOfAMissedObjectiveNamesTheLightestOutcome) {
  LightestOutcome found;
  found.found = true;
  found.number = 12;
  found.id = "5f0c9a2e-0000-4000-8000-00000000000c";
  found.mass = 1.25;
  found.safetyFactor = 2.5;
  found.targetSafetyFactor = 2.0;
  // Only the target is filled in, as when no stored outcome met it.
  LightestOutcome none;
  none.targetSafetyFactor = 1.5;
  WriteLastStatus(3.0, 40, 13, "FAILED", "ERROR(1061): converged but failed to reach objective", &found);
  WriteLastStatus(3.0, 40, 13, "FAILED", "ERROR(1059): iteration limit reached, objective failed", &none);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"(\"LightestOutcomeId\":\"5f0c9a2e-0000-4000-8000-00000000000c\",)"
                          R"(\"LightestOutcomeMass\":1.25,\"LightestOutcomeNumber\":12,)"
                          R"(\"LightestOutcomeSafetyFactor\":2.5,\"Message\":\"ERROR(1061): )"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(R"(\"TargetSafetyFactor\":2.0,\"Type\":\"last\"})"), std::string::npos) << lines[0];
  // The brace right before the number and "Message" right after it show that id, mass and safety
  // factor are all left out; -1 stands for no outcome.
  EXPECT_NE(lines[1].find(R"({\"LightestOutcomeNumber\":-1,\"Message\":\"ERROR(1059): )"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[1].find("LightestOutcomeId"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"(\"TargetSafetyFactor\":1.5,)"), std::string::npos) << lines[1];

  // The text line prints six decimals, 1.25 as 1.250000, where the record keeps the short form.
  EXPECT_EQ(LightestOutcomeLine(found),
            "Lightest stored outcome meeting the target safety factor [2.000000]: outcome [12], "
            "id [5f0c9a2e-0000-4000-8000-00000000000c], mass [1.250000], safety factor [2.500000]");
  EXPECT_EQ(LightestOutcomeLine(none), "No stored outcome meets the target safety factor [1.500000]");
}

TEST_F(LogFixture, RecordIsEmittedOnceAlsoWhenLeftByAnException) {
  {
    // Two calls to Emit and then the end of the scope still give one line, so a record remembers
    // that it has been written.
    RunStatusRecord record("intermediate");
    record.SetBool("OutcomeProduced", true);
    record.Emit();
    record.Emit();
  }
  try {
    // Emit is not called here: the record is written when it is destroyed as the exception leaves
    // the block, with the values set so far.
    RunStatusRecord record("first");
    record.SetText("MaterialName", "Steel");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"({\"OutcomeProduced\":true,\"Type\":\"intermediate\"})"), std::string::npos);
  EXPECT_NE(lines[1].find(R"({\"MaterialName\":\"Steel\",\"Type\":\"first\"})"), std::string::npos);
}

// Records go to the event log only: once the log is closed, a record neither
// reaches the file the log wrote nor standard output.
using RunStatus = LogFixture;

TEST_F(RunStatus, WithoutLogNothingIsWritten) {
  // Written while the log is open, this record shows that the file does receive records, so the
  // silence after the reset means something.
  WriteLastStatus(0.1, 0, 0, "FAILED", "x");
  ApplicationLog.reset();
  testing::internal::CaptureStdout();
  WriteLastStatus(0.2, 1, 0, "FAILED", "y");
  // Neither the call nor the end of the temporary object may write anything without a log.
  RunStatusRecord("intermediate").Emit();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const auto lines = Lines();
  // Just the record from before the reset is there; the two later ones are dropped, not kept for
  // another log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"(\"Message\":\"x\")"), std::string::npos) << lines[0];
}

namespace {

// Cuts the record out of a log line, from behind the "what" key up to the "where" key. Both must
// be present, as the positions found are used directly. Escapes stay as they are in the file, so
// expected texts need \" and a final \n.
std::string RecordText(const std::string& line) {
  const std::string key = R"("what":")";
  const auto start = line.find(key) + key.size();
  return line.substr(start, line.find(R"(","where")") - start);
}

}  // namespace

TEST_F(LogFixture, IntermediateRecordKeysAreSorted) {
  // Fractions such as 0.0625 and 2.125 are exact in binary, so their decimal text is short and can
  // be compared literally.
  IterationState state;
  state.solverThreads = 2;
  state.gpuMemUsage = 0.5;
  state.iteration = 4;
  state.voxels = 1000;
  state.volume = 0.25;
  state.mass = 1.5;
  state.minimumFactorOfSafety = 2.125;
  state.maximumDisplacement = 0.0625;
  // OutcomeProduced and Runtime come from the first two arguments, not from the state.
  WriteIntermediateStatus(true, 12.25, state);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole record is compared, so an added, renamed or reordered key fails here. Names differ
  // from the fields: iteration becomes IterationIndex and minimumFactorOfSafety becomes
  // SafetyFactor. The progress line below rounds elapsed time to one decimal, 12.34 to 12.3.
  EXPECT_EQ(RecordText(lines[0]),
            R"({\"GpuMemUsage\":0.5,\"IterationIndex\":4,\"Mass\":1.5,\"MaximumDisplacement\":0.0625,)"
            R"(\"NumberOfVesaThreads\":2,\"NumberOfVoxels\":1000,\"OutcomeProduced\":true,\"Runtime\":12.25,)"
            R"(\"SafetyFactor\":2.125,\"Type\":\"intermediate\",\"Volume\":0.25}\n)");
  // The progress line shows the same figures.
  EXPECT_EQ(ProgressLine(state, 12.34),
            "Progress: iteration [4], volume [0.25] m3, mass [1.5] kg, safety factor [2.125], deflection [0.0625] m, "
            "elapsed [12.3] s");
}

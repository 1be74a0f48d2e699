/*
 * Checks where solver log lines go: to standard output with a newline added, or to an installed
 * sink without one.
 */
#include "vesasolver/kernels/SolverLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;
void Collect(const std::string& line) { gLines.push_back(line); }

}  // namespace

TEST(SolverLog, DefaultWritesTheLineToStandardOutputAndASinkReceivesIt) {
  testing::internal::CaptureStdout();
  // The temporary ends with this statement, so its line is complete before the capture is read.
  SolverLine() << "#" << 12 << "\tResidual: " << 0.25;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "#12\tResidual: 0.25\n");

  gLines.clear();
  SetSolverLogSink(&Collect);
  testing::internal::CaptureStdout();
  SolverLine() << "No iters: " << 3u;
  SolverLog("***** mAlpha is not a Number");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gLines, (std::vector<std::string>{"No iters: 3", "***** mAlpha is not a Number"}));

  // Null restores the default.
  SetSolverLogSink(nullptr);
  testing::internal::CaptureStdout();
  SolverLog("back");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back\n");
  // Still two: the last line bypassed the sink.
  EXPECT_EQ(gLines.size(), 2u);
}

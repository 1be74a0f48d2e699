// The parameter block, the default printers and the message rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tetmesh/records/TetMesherParams.h"

using namespace tetmesher;

namespace {

// Destination of Record, set only while a test collects messages. Its own address, not its value,
// serves as the opaque data pointer that the tests hand over and compare.
std::vector<std::string>* gReceived = nullptr;
// Needs gReceived to point at a live vector, and callbackData to be &gReceived, or the check on
// data fails.
void Record(const char* text, void* data) {
  EXPECT_EQ(data, static_cast<void*>(&gReceived));
  gReceived->push_back(text);
}

}  // namespace

TEST(MesherParams, FilledBlockHoldsTheDefaults) {
  // Set before the fill, because the block is expected to pick this global up as sparePointer.
  TetMesherGlobalSlots().spare = &gReceived;
  TetMesherParams p;
  // Non-zero garbage first, so a field the fill skipped cannot pass the checks for 0 or nullptr
  // below by luck.
  std::memset(&p, 0x5a, sizeof(p));
  FillTetMesherParams(&p, 0.25);
  EXPECT_EQ(p.mode, 0);
  EXPECT_EQ(p.verbose, 0);
  EXPECT_EQ(p.messageCallback, &TetMesherPrint);
  EXPECT_EQ(p.linePrinter, &TetMesherPrintLine);
  EXPECT_EQ(p.recoveryReportCallback, &TetMesherPrint);
  EXPECT_EQ(p.sparePrinter, &TetMesherPrint);
  EXPECT_EQ(p.secondLinePrinter, &TetMesherPrintLineAlt);
  EXPECT_EQ(p.sparePointer, static_cast<void*>(&gReceived));
  EXPECT_NE(p.progressCallback, nullptr);
  EXPECT_EQ(p.newlinePrinter, &TetMesherPrintNewline);
  EXPECT_EQ(p.boxScale, 1.5);
  EXPECT_EQ(p.fixInternalNodes, 0);
  EXPECT_EQ(p.layerGrowthRatio, 1.0);
  EXPECT_EQ(p.layerFractions, nullptr);
  EXPECT_EQ(p.layerCount, 6);
  EXPECT_EQ(p.thicknessRefinement, 1);
  EXPECT_EQ(p.rebuildWithoutValues, 1);
  EXPECT_EQ(p.repairSurface, 1);
  EXPECT_EQ(p.noQualityPasses, 1);
  EXPECT_EQ(p.meshOnly, 1);
  EXPECT_EQ(p.finalAspectPass, 1);
  EXPECT_EQ(p.reportBoundary, 0);
  EXPECT_EQ(p.continueWithoutCentrePoints, 0);
  EXPECT_EQ(p.extraChecks, 0);
  EXPECT_EQ(p.inletsEnabled, 1);
  EXPECT_EQ(p.targetAspectRatio, 15.0);
  EXPECT_EQ(p.recoveryNodeLimit, 200.0);
  EXPECT_EQ(p.checkNodeId, 0);
  EXPECT_EQ(p.angleStatistics, 0);
  EXPECT_EQ(p.edgeRatioLimit, 2.0);
  EXPECT_EQ(p.insertionAspectLimit, 0.0);
  // 1 degree in radians; the maximum below is 178 degrees. Both are compared exactly, without a
  // tolerance.
  EXPECT_EQ(p.minDihedralAngle, 0.017453292519943295);
  EXPECT_EQ(p.maxDihedralAngle, 3.106686068549907);
  EXPECT_STREQ(p.diagnosticLayerName, "Diagnostic results");
  EXPECT_STREQ(p.oldDiagnosticLayerName, "Old diagnostic entities");
  EXPECT_EQ(p.inletSize, 0.25);
  EXPECT_EQ(p.callbackData, nullptr);
  EXPECT_EQ(p.inletCount, 0);
  EXPECT_EQ(p.inletMode, 0);
  EXPECT_EQ(p.noPerturbation, 0);
  EXPECT_EQ(p.skipPointAspectLimit, 0);
  // The slots are global and outlive this test.
  TetMesherGlobalSlots().spare = nullptr;
}

TEST(MesherParams, DefaultPrintersWriteExactlyTheirTexts) {
  testing::internal::CaptureStdout();
  // The text is not a format: %d must come out unchanged. Only the two line printers add a newline
  // of their own.
  TetMesherPrint("a %d\n", nullptr);
  TetMesherPrintLine("line", nullptr);
  TetMesherPrintLineAlt("alt", nullptr);
  TetMesherPrintNewline(nullptr);
  TetMesherPrint("end", nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a %d\nline\nalt\n\nend");
}

TEST(MesherParams, MessagesFollowVerbose) {
  std::vector<std::string> received;
  gReceived = &received;
  TetMesherParams p;
  FillTetMesherParams(&p, 1.0);
  p.callbackData = &gReceived;
  // Messages go through this global slot, not through p.messageCallback, which the fill set to
  // TetMesherPrint.
  TetMesherGlobalSlots().message = Record;

  TetMesherMessage(&p, "Count: %d\n", 3);
  TetMesherMessageText(&p, "Stage.\n");
  TetMesherMessageAlways(&p, "Error: %s\n", "always");
  // With verbose 0 from the fill, only the unconditional message arrives.
  EXPECT_EQ(received, (std::vector<std::string>{"Error: always\n"}));

  p.verbose = 1;
  received.clear();
  TetMesherMessage(&p, "Count: %d\n", 3);
  TetMesherMessageText(&p, "Stage.\n");
  EXPECT_EQ(received, (std::vector<std::string>{"Count: 3\n", "Stage.\n"}));
  // Still the formatted count, although "Stage.\n" was sent after it: plain text does not pass
  // through the buffer.
  EXPECT_STREQ(TetMesherMessageBuffer(), "Count: 3\n");

  // A null slot outputs nothing, whatever verbose says.
  TetMesherGlobalSlots().message = nullptr;
  // Capturing stdout shows that a null slot does not fall back to printing.
  testing::internal::CaptureStdout();
  TetMesherMessage(&p, "Count: %d\n", 4);
  TetMesherMessageAlways(&p, "Error\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The vector is local to this test, so the global must not keep its address.
  gReceived = nullptr;
}

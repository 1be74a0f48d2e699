/*
 * Supplies default parameters and routes the mesher's texts and progress to callbacks. Delivery
 * reads the function from the process-wide slots, not from the block, which contributes only its
 * verbose flag and callbackData. Setting a callback in the block therefore has no effect here
 * until it is copied into the slots.
 */
#include "tetmesh/records/TetMesherParams.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tetmesher {

namespace {

TetMesherSlots gSlots = {nullptr, nullptr, nullptr, nullptr, nullptr};
// Each formatted message overwrites the last, so a callback that needs the text later must copy
// it.
char gMessage[kTetMesherMessageSize];

// Accepts null because TetMesherMessageAlways and TetMesherReportProgress pass params on
// unchecked.
void* CallbackData(const TetMesherParams* params) { return params != nullptr ? params->callbackData : nullptr; }

void Send(const TetMesherParams* params, const char* text) {
  if (gSlots.message != nullptr) gSlots.message(text, CallbackData(params));
}

}  // namespace

void TetMesherPrint(const char* text, void*) { std::fputs(text, stdout); }

void TetMesherPrintLine(const char* text, void*) { std::printf("%s\n", text); }

void TetMesherPrintLineAlt(const char* text, void*) { std::printf("%s\n", text); }

void TetMesherPrintNewline(void*) { std::fputs("\n", stdout); }

void TetMesherIgnoreProgress(double, void*) {}

void FillTetMesherParams(TetMesherParams* params, double inletSize) {
  // Fields not assigned below, such as mode and inletCount, stay zero. Refilling a used block also
  // drops its layerFractions pointer without freeing the array.
  std::memset(params, 0, sizeof(*params));
  params->verbose = 0;
  params->messageCallback = TetMesherPrint;
  params->linePrinter = TetMesherPrintLine;
  params->recoveryReportCallback = TetMesherPrint;
  params->sparePrinter = TetMesherPrint;
  params->secondLinePrinter = TetMesherPrintLineAlt;
  params->sparePointer = gSlots.spare;
  params->progressCallback = TetMesherIgnoreProgress;
  params->newlinePrinter = TetMesherPrintNewline;
  params->boxScale = 1.5;
  params->layerGrowthRatio = 1.0;
  params->unusedA = 2;
  params->layerCount = 6;
  params->thicknessRefinement = 1;
  params->rebuildWithoutValues = 1;
  params->repairSurface = 1;
  params->noQualityPasses = 1;
  params->meshOnly = 1;
  params->finalAspectPass = 1;
  params->inletsEnabled = 1;
  params->targetAspectRatio = 15.0;
  params->unusedF = 100.0;
  params->recoveryNodeLimit = 200.0;
  std::snprintf(params->defaultFileName, sizeof(params->defaultFileName), "%s", "tetmesh.txt");
  params->edgeRatioLimit = 2.0;
  params->unusedH = 10.0;
  // Radians: pi / 180 is 1 degree, and the upper limit below is 178 degrees.
  params->minDihedralAngle = 0.017453292519943295;
  params->maxDihedralAngle = 3.106686068549907;
  std::snprintf(params->diagnosticLayerName, sizeof(params->diagnosticLayerName), "%s", "Diagnostic results");
  std::snprintf(params->oldDiagnosticLayerName, sizeof(params->oldDiagnosticLayerName), "%s",
                "Old diagnostic entities");
  const int furtherA[8] = {-1, -1, -1, 6, 0, 0, 0, 0};
  std::memcpy(params->furtherA, furtherA, sizeof(furtherA));
  params->inletSize = inletSize;
  const int furtherB[8] = {-1, 0, 0, 0, 0, 1, 1, 0};
  std::memcpy(params->furtherB, furtherB, sizeof(furtherB));
  // Callers set their own callbackData after this call, since filling resets it.
  params->callbackData = nullptr;
  params->unusedK = 50400;
  params->unusedL = 1;
}

TetMesherSlots& TetMesherGlobalSlots() { return gSlots; }

char* TetMesherMessageBuffer() { return gMessage; }

void TetMesherMessage(const TetMesherParams* params, const char* format, ...) {
  if (params == nullptr || params->verbose == 0) return;
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 1023 characters plus the terminator. No argument may point into
  // gMessage, which is being written.
  std::vsnprintf(gMessage, sizeof(gMessage), format, args);
  va_end(args);
  Send(params, gMessage);
}

void TetMesherMessageAlways(const TetMesherParams* params, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gMessage, sizeof(gMessage), format, args);
  va_end(args);
  Send(params, gMessage);
}

// The text bypasses formatting and the buffer, so percent signs stay literal and its length is not
// limited.
void TetMesherMessageText(const TetMesherParams* params, const char* text) {
  if (params == nullptr || params->verbose == 0) return;
  Send(params, text);
}

// Independent of verbose, so progress continues when messages are off.
void TetMesherReportProgress(const TetMesherParams* params, double percent) {
  if (gSlots.progress != nullptr) gSlots.progress(percent, CallbackData(params));
}

}  // namespace tetmesher

#pragma once
// The parameter block of the mesher core, its callbacks, the process-wide
// callback slots and the message buffer through which every text goes out.
//
// The block is allocated zero-filled by the caller and filled (usually by
// FillTetMesherParams); fields marked "not read" are set by the filler and
// have no effect. The slots and the buffer are process-wide, so only one
// meshing call may run at a time.

namespace tetmesher {

using TetMesherPrinter = void (*)(const char* text, void* data);
using TetMesherProgress = void (*)(double percent, void* data);
using TetMesherNewlinePrinter = void (*)(void* data);

struct TetMesherParams {
  int mode;
  int verbose;
  TetMesherPrinter messageCallback;
  TetMesherPrinter linePrinter;  // not read
  TetMesherPrinter recoveryReportCallback;
  TetMesherPrinter sparePrinter;       // not read
  TetMesherPrinter secondLinePrinter;  // not read
  void* sparePointer;                  // not read
  TetMesherProgress progressCallback;
  TetMesherNewlinePrinter newlinePrinter;  // not read
  double boxScale;
  int fixInternalNodes;
  double layerGrowthRatio;
  double* layerFractions;  // allocated by the driver, not released by it
  int unusedA;             // 2, not read
  int layerCount;
  int unusedB;  // not read
  int thicknessRefinement;
  int rebuildWithoutValues;
  int repairSurface;
  int noQualityPasses;
  int unusedC;  // not read
  int meshOnly;
  int finalAspectPass;
  int reportBoundary;
  int unusedD, unusedE;  // not read
  int continueWithoutCentrePoints;
  int extraChecks;
  int inletsEnabled;
  double targetAspectRatio;
  double unusedF;  // 100, not read
  double recoveryNodeLimit;
  char defaultFileName[100];  // not read
  int unusedG;                // not read
  int checkNodeId;            // not read
  int angleStatistics;
  double edgeRatioLimit;
  double unusedH;  // 10, not read
  int unusedI;     // not read
  double insertionAspectLimit;
  int unusedJ;  // not read
  double minDihedralAngle;
  double maxDihedralAngle;
  char diagnosticLayerName[100];     // not read
  char oldDiagnosticLayerName[100];  // not read
  int furtherA[8];                   // -1, -1, -1, 6, then zeros; not read
  double inletSize;
  int furtherB[8];  // -1, 0, 0, 0, 0, 1, 1, 0; not read
  void* callbackData;
  int furtherC[4];  // not read
  int inletCount;
  void* unusedPointer;  // not read
  int inletMode;
  int unusedK;  // 50400, not read
  int unusedL;  // 1, not read
  unsigned char unusedByte;
  int noPerturbation;
  int skipPointAspectLimit;
};

// The default printers; each ignores data.
// Writes text to standard output as it is.
void TetMesherPrint(const char* text, void* data);
// Writes text and a newline.
void TetMesherPrintLine(const char* text, void* data);
void TetMesherPrintLineAlt(const char* text, void* data);
// Writes a newline.
void TetMesherPrintNewline(void* data);
// The default progress callback: does nothing.
void TetMesherIgnoreProgress(double percent, void* data);

// Zero-fills the block and sets the defaults of the front end: verbose 0,
// box scale 1.5, one layer growth ratio, six layers, surface repair and
// thickness refinement on, quality passes off (noQualityPasses and meshOnly),
// the default printers, inletSize as given, and the current spare slot in the
// spare pointer.
void FillTetMesherParams(TetMesherParams* params, double inletSize);

// Process-wide callback slots: TetMesherBuildModel copies the block's
// callbacks in at the start of every attempt and clears the spare and newline
// slots. A null slot outputs nothing.
struct TetMesherSlots {
  TetMesherPrinter message;
  TetMesherPrinter recoveryReport;
  TetMesherProgress progress;
  TetMesherNewlinePrinter newline;
  void* spare;
};
TetMesherSlots& TetMesherGlobalSlots();

// The 1024-character message buffer.
constexpr int kTetMesherMessageSize = 1024;
char* TetMesherMessageBuffer();

// Formats into the message buffer and hands it, with params->callbackData, to
// the message slot, but only when params->verbose is set.
void TetMesherMessage(const TetMesherParams* params, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same whatever verbose says: for the few texts that always go out.
void TetMesherMessageAlways(const TetMesherParams* params, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Sends a constant text to the message slot when verbose is set.
void TetMesherMessageText(const TetMesherParams* params, const char* text);
// Reports progress through the progress slot when it is set.
void TetMesherReportProgress(const TetMesherParams* params, double percent);

}  // namespace tetmesher

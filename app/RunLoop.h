#pragma once
// The solver's run: device choice, study import, iterations, outcome saving,
// smoothing phase, stop file and the end state.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appbase/Error.h"
#include "appbase/RunStatus.h"

class ITovrane;
struct ConvergenceRules;
class RunContext;
class RunTimer;
class vtkPolyData;
struct IterationState;
struct OutcomeBinding;
struct TOVoxelData;

void RunOptimization(std::string& root, std::string& studyId, int numberOfRuns, bool debug, bool studyDump,
                     bool protobuf, bool tovraneDm, double maxReductionPerIter, double volumeChangeThreshold,
                     bool outcomeGeometryObrentis, bool outcomeGeometryAscii, bool outcomeGeometryBinary,
                     int deviceMode, std::string& initialPath, bool useRefinement, std::string& nastranPath,
                     std::string restart, double voxelSize, int voxelDivision, bool smoothing,
                     double convergence, bool voxelFields, int gpuDeviceId, int* iterationCounter,
                     int* outcomeCounter, RunTimer& timer, std::uint64_t maxSolverThreads,
                     const ConvergenceRules& convergenceRules);

using RunOptimizationFunction = decltype(&RunOptimization);

// The collaborators of the run loop in other subsystems. The program uses
// the real ones; tests substitute recording doubles.
struct RunServices {
  std::function<std::unique_ptr<ITovrane>()> createTovrane;
  std::function<bool(RunContext&, ITovrane&)> initializeTopoOptModel;
  std::function<void(RunContext&)> saveDataModel;
  std::function<void(const OutcomeBinding&, const IterationState&, double)> saveOutcome;
  std::function<void(const IterationState&)> reportOutcomeStatistics;
  std::function<void(RunContext&, TOVoxelData*, bool)> writeVoxelFields;
  std::function<void(RunContext&, vtkPolyData*, const std::string&)> writeShapeFile;
  // Elapsed wall time of the run in seconds.
  std::function<double()> elapsedSeconds;
};

// The end of a run that converged below the target or reached the iteration
// limit, with the lightest stored outcome that meets the target (if any), so
// that the "last" record can carry it.
class ObjectiveMissedError : public tovrane::ObjectiveError {
 public:
  ObjectiveMissedError(const std::string& message, const LightestOutcome& lightest)
      : tovrane::ObjectiveError(message), mLightest(lightest) {}
  const LightestOutcome& Lightest() const { return mLightest; }

 private:
  LightestOutcome mLightest;
};

// The services of the program, with the run timer's clock.
RunServices DefaultRunServices(RunTimer& timer);

// Arguments of one run, as the command line gives them.
struct RunSettings {
  std::string root;
  std::string studyId;
  int numberOfRuns = 0;
  bool debug = false;
  bool studyDump = false;
  bool protobuf = false;
  bool tovraneDm = false;
  double maxReductionPerIter = 0.025;
  double volumeChangeThreshold = 5;
  bool outcomeGeometryObrentis = false;
  bool outcomeGeometryAscii = false;
  bool outcomeGeometryBinary = false;
  int deviceMode = 0;
  std::string initialPath;
  bool useRefinement = false;
  std::string nastranPath;
  std::string restart;
  double voxelSize = 0;
  int voxelDivision = 0;
  bool smoothing = true;
  double convergence = 0.01;
  bool voxelFields = false;
  int gpuDeviceId = -1;
  std::uint64_t maxSolverThreads = 1;
  // Departures from the classic convergence rules (as ConvergenceRules{}).
  bool slowRelaxation = true;
  bool continueBelowTarget = true;
  bool holdStepAfterRegrowth = false;
  bool holdAboveFailure = true;
};

// The run loop itself. The counters are main's: the index of the current
// iteration and the number of outcomes saved.
void RunOptimizationWith(const RunServices& services, const RunSettings& settings, int* iterationCounter,
                         int* outcomeCounter);

// 1 (processor) or 2 (GPU) for the device mode (0 automatic, 1 processor
// forced, 2 GPU forced). A forced GPU without a device raises ERROR(1013).
int SelectComputeDevice(int deviceMode);

// True for the identifier of a stored outcome: a lower-case GUID, or exactly an
// identifier that the data model makes with constant identifiers (the front of the
// zero identifier, a registered class's type name and its counter, 36 characters).
// Any other text, an upper-case GUID among them, names a shape file.
bool IsOutcomeId(const std::string& text);

// The saving threshold in whole percent: clamped to [0, 100], rounded up.
int SavingThreshold(double volumeChangeThreshold);

// Beginnings of the errors that refuse a study identifier or a project root.
inline constexpr const char* kStudyIdentifierRefusedText = "ERROR(1070): study identifier ";
inline constexpr const char* kRootMissingText = "ERROR(1071): project root ";
inline constexpr const char* kRootNotFolderText = "ERROR(1072): project root ";
inline constexpr const char* kRootNotWritableText = "ERROR(1073): project root ";

// Raises ERROR(1070), naming the identifier, for a study identifier that is
// "." or "..", or holds '/', '\' or a control character: the study's files
// (stop file, study folder) must lie under the project root.
void CheckStudyIdentifier(const std::string& studyId);
// Raises ERROR(1071) for a root that does not exist, ERROR(1072) for one that
// is not a folder, ERROR(1073) for a folder in which no file can be created.
void CheckProjectRoot(const std::string& root);

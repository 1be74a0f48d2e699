#include "app/RunLoop.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/IterationTeam.h"
#include "app/StudyFiles.h"
#include "appbase/Error.h"
#include "appbase/ITovrane.h"
#include "appbase/IterationState.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/RunStatus.h"
#include "appbase/RunTimer.h"
#include "export/debug/DebugOutput.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "export/outcome/OutcomeExport.h"
#include "import/StudyImport.h"
#include "platform/CudaDevice.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/StopSignals.h"
#include "topoopt/model/ConvergenceRules.h"

void RunOptimization(std::string& root, std::string& studyId, int numberOfRuns, bool debug, bool studyDump,
                     bool protobuf, bool tovraneDm, double maxReductionPerIter, double volumeChangeThreshold,
                     bool outcomeGeometryObrentis, bool outcomeGeometryAscii, bool outcomeGeometryBinary,
                     int deviceMode, std::string& initialPath, bool useRefinement, std::string& nastranPath,
                     std::string restart, double voxelSize, int voxelDivision, bool smoothing,
                     double convergence, bool voxelFields, int gpuDeviceId, int* iterationCounter,
                     int* outcomeCounter, RunTimer& timer, std::uint64_t maxSolverThreads,
                     const ConvergenceRules& convergenceRules) {
  RunSettings s;
  s.root = root;
  s.studyId = studyId;
  s.numberOfRuns = numberOfRuns;
  s.debug = debug;
  s.studyDump = studyDump;
  s.protobuf = protobuf;
  s.tovraneDm = tovraneDm;
  s.maxReductionPerIter = maxReductionPerIter;
  s.volumeChangeThreshold = volumeChangeThreshold;
  s.outcomeGeometryObrentis = outcomeGeometryObrentis;
  s.outcomeGeometryAscii = outcomeGeometryAscii;
  s.outcomeGeometryBinary = outcomeGeometryBinary;
  s.deviceMode = deviceMode;
  s.initialPath = initialPath;
  s.useRefinement = useRefinement;
  s.nastranPath = nastranPath;
  s.restart = std::move(restart);
  s.voxelSize = voxelSize;
  s.voxelDivision = voxelDivision;
  s.smoothing = smoothing;
  s.convergence = convergence;
  s.voxelFields = voxelFields;
  s.gpuDeviceId = gpuDeviceId;
  s.maxSolverThreads = maxSolverThreads;
  s.slowRelaxation = convergenceRules.slowRelaxation;
  s.continueBelowTarget = convergenceRules.convergedBelowTargetContinues;
  s.holdStepAfterRegrowth = convergenceRules.holdStepAfterRegrowth;
  s.holdAboveFailure = convergenceRules.holdAboveFailure;
  RunOptimizationWith(DefaultRunServices(timer), s, iterationCounter, outcomeCounter);
}

RunServices DefaultRunServices(RunTimer& timer) {
  RunServices services;
  services.createTovrane = &CreateTovrane;
  services.initializeTopoOptModel = &InitializeTopoOptModel;
  services.saveDataModel = [](RunContext& context) { context.SaveDataModel(); };
  services.saveOutcome = &SaveOutcome;
  services.reportOutcomeStatistics = [](const IterationState& state) { ReportOutcomeStatistics(nullptr, state); };
  services.writeVoxelFields = &WriteVoxelFields;
  services.writeShapeFile = [](RunContext&, vtkPolyData* shape, const std::string& path) {
    WriteShapeFile(shape, path);
  };
  services.elapsedSeconds = [&timer] { return timer.ElapsedSeconds(); };
  return services;
}

int SelectComputeDevice(int deviceMode) {
  if (deviceMode != 1) {
    if (platform::CudaDeviceCount() >= 1) {
      Report("info", "initialization", "CUDA", "Using GPU");
      return 2;
    }
    if (deviceMode == 2) throw tovrane::RunError("ERROR(1013): GPU requested but not found");
  }
  Report("info", "initialization", "CPU", "Using CPU");
  return 1;
}

namespace {

// Whether the text is an identifier that the data model makes with constant
// identifiers switched on: the front of the zero identifier, the type name of a
// registered class and a value of its counter, 36 characters. The counter is the
// text's tail in its decimal form; every split of the tail is tried, so that a type
// name ending in digits is found as well.
bool IsConstantObjectId(const std::string& text) {
  if (text.size() != 36 || text.compare(0, 2, "00") != 0) return false;
  const std::vector<std::string> names = obrentis::RegisteredTypeSpellings();
  for (std::size_t start = text.size() - 1; start >= 2; --start) {
    const std::string tail = text.substr(start);
    long long value = 0;
    try {
      std::size_t used = 0;
      value = std::stoll(tail, &used);
      if (used != tail.size()) continue;
    } catch (const std::exception&) {
      continue;  // not a number: no counter starts here
    }
    if (value < INT32_MIN || value > INT32_MAX || std::to_string(value) != tail) continue;
    for (const std::string& name : names)
      if (obrentis::DeterministicIdText(name, static_cast<std::int32_t>(value)) == text) return true;
  }
  return false;
}

}  // namespace

bool IsOutcomeId(const std::string& text) {
  static const std::regex guid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return std::regex_match(text, guid) || IsConstantObjectId(text);
}

int SavingThreshold(double volumeChangeThreshold) {
  double t = volumeChangeThreshold;
  if (!(t > 0)) t = 0;  // also not a number
  if (t > 100) t = 100;
  return static_cast<int>(std::ceil(t));
}

namespace {

// The identifier as one printable line: control bytes become \xHH.
std::string PrintableIdentifier(const std::string& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      text += "\\x";
      text.push_back(kHex[u >> 4]);
      text.push_back(kHex[u & 0xF]);
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// Whether a file can be created in the folder: a probe file of our own is
// created and removed again. (Asking for permissions is not enough: an
// administrator passes every permission test and still cannot write to a
// read-only or virtual file system.)
bool CanCreateFileIn(const std::string& folder) {
  // The folder is an existing one, so never empty.
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string probe = prefix + ".tovrane-write-check-" + std::to_string(platform::ProcessId()) + "-" +
                              std::to_string(attempt);
    std::FILE* file = std::fopen(probe.c_str(), "wx");  // never opens a file that exists
    if (file) {
      std::fclose(file);
      // The probe showed the folder writable; one left behind is harmless.
      static_cast<void>(platform::RemoveFileOrEmptyFolder(probe));
      return true;
    }
    // Not a name clash: no writing here.
    if (platform::GetPathKind(probe) == platform::PathKind::Missing) return false;
  }
  return false;
}

}  // namespace

void CheckStudyIdentifier(const std::string& studyId) {
  // The study's files are the root joined with the identifier: the stop file,
  // the study folder and everything below it. A separator or a "." or ".."
  // would place them outside the root.
  const char* reason = nullptr;
  if (studyId == "." || studyId == "..") {
    reason = "it names a folder (\".\" or \"..\")";
  } else if (studyId.find_first_of("/\\") != std::string::npos) {
    reason = "it holds a path separator";
  } else {
    for (const char c : studyId) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) {
        reason = "it holds a control character";
        break;
      }
    }
  }
  if (reason) {
    throw tovrane::RunError(std::string(kStudyIdentifierRefusedText) + "[" + PrintableIdentifier(studyId) +
                            "] refused: " + reason);
  }
}

void CheckProjectRoot(const std::string& root) {
  const std::string quoted = "[" + PrintableIdentifier(root) + "]";
  const platform::PathKind kind = platform::GetPathKind(root);
  if (root.empty() || kind == platform::PathKind::Missing) {
    throw tovrane::RunError(std::string(kRootMissingText) + quoted + " does not exist");
  }
  if (kind != platform::PathKind::Folder) {
    throw tovrane::RunError(std::string(kRootNotFolderText) + quoted + " is not a folder");
  }
  if (!CanCreateFileIn(root)) {
    throw tovrane::RunError(std::string(kRootNotWritableText) + quoted + " is not writable");
  }
}

namespace {

// The state of one call of the run loop.
class RunLoop {
 public:
  RunLoop(const RunServices& services, const RunSettings& settings, int* iterationCounter, int* outcomeCounter)
      : mServices(services), mSettings(settings), mIteration(*iterationCounter), mOutcomes(*outcomeCounter) {
    mBinding.context = &mContext;
    mBinding.outcomeCounter = outcomeCounter;
    mBinding.produced = &mProduced;
    mBinding.failure = &mSaveFailure;
    mBinding.identifier = &mSavedId;
  }

  void Run() {
    SetUp();
    if (mStoppedBeforeIterating) return;
    if (!Iterate()) return;
    Finish();
  }

 private:
  void SetUp() {
    mDevice = SelectComputeDevice(mSettings.deviceMode);
    mFacade = mServices.createTovrane();
    tovrane::Require(mFacade, "ERROR(1015): Could not initialize ITovrane interface");

    mContext.SetRoot(mSettings.root);
    mContext.SetStudyId(mSettings.studyId);
    mContext.mStudyDump = mSettings.studyDump;
    mContext.mDebug = mSettings.debug;
    mContext.mProtobuf = mSettings.protobuf;
    mContext.mTovraneDm = mSettings.tovraneDm;
    mContext.mOutcomeGeometryObrentis = mSettings.outcomeGeometryObrentis;
    mContext.mOutcomeGeometryAscii = mSettings.outcomeGeometryAscii;
    mContext.mOutcomeGeometryBinary = mSettings.outcomeGeometryBinary;
    mContext.mUseRefinement = mSettings.useRefinement;
    mContext.mVoxelSize = mSettings.voxelSize;
    mContext.mVoxelDivision = mSettings.voxelDivision;

    mRestart = mSettings.restart;
    if (IsOutcomeId(mRestart)) {
      mContext.mRestartOutcomeId = mRestart;
    } else if (!mRestart.empty()) {
      mContext.mRestartShapeFile = mRestart;
    }

    // Nothing has touched a file yet: a study identifier that would leave
    // the root and a root that cannot hold the outcomes end the run here,
    // each with its own line.
    CheckStudyIdentifier(mSettings.studyId);
    CheckProjectRoot(mSettings.root);
    mContext.mRoot = PrepareStudyFiles(mStudyLock, mOutcomesLock, mSettings.root, mSettings.studyId,
                                       mSettings.tovraneDm && mSettings.initialPath.empty());

    // A stop signal during the load ends the run before anything is written
    // (the load's checkpoints end it early); one during the start-up save
    // ends it after that save.
    bool loaded = false;
    try {
      loaded = mServices.initializeTopoOptModel(mContext, *mFacade);
    } catch (...) {
      if (StopBeforeIterating()) return;
      throw;
    }
    if (StopBeforeIterating()) return;
    tovrane::Require(loaded, "ERROR(1016): InitializeTopoOptModel failed");
    // The start-up save removes the study's earlier outcomes and rewrites its
    // documents. A run that only writes the starting shape saves no outcome,
    // so it leaves the project as it found it.
    if (mSettings.initialPath.empty()) mServices.saveDataModel(mContext);
    if (StopBeforeIterating()) return;

    // Without a limit of its own the facade keeps (and may adjust) its limit.
    mFacade->SetIterationLimit(mSettings.numberOfRuns >= 1 ? mSettings.numberOfRuns
                                                           : mFacade->GetIterationLimit());
    mFacade->SetConvergenceTolerance(mSettings.convergence);
    mFacade->SetMaxReductionPerIteration(mSettings.maxReductionPerIter);
    mFacade->SetMaxSolverThreads(mSettings.maxSolverThreads);
    mFacade->SetConvergenceRules(mSettings.slowRelaxation, mSettings.continueBelowTarget,
                                 mSettings.holdStepAfterRegrowth, mSettings.holdAboveFailure);
    const std::string limit = std::to_string(mFacade->GetIterationLimit());
    Report("info", "limit", limit, "Maximum iterations [" + limit + "]");

    mThreshold = SavingThreshold(mSettings.volumeChangeThreshold);
    mStopFile = JoinPath(mContext.mRoot, mSettings.studyId + ".stop");
    if (FileExists(mStopFile)) DeleteFileAt(mStopFile);
    mIteration = 0;
    mRunState = kRunStateNotBuilt;
  }

  // True, after "Stopping solver...", when a stop signal has come before the
  // first iteration.
  bool StopBeforeIterating() {
    const int signal = platform::ReceivedStopSignal();
    if (signal == 0) return false;
    Report("info", "stop", platform::StopSignalName(signal), "Stopping solver...");
    mStoppedBeforeIterating = true;
    return true;
  }

  // One facade iteration with the failure translation of the run loop.
  bool RunOne(int index, int* runState, const VoxelDataCallback& voxelData, const std::string& debugPath,
              const InitialShapeCallback& initialShape) {
    bool ok = false;
    try {
      ok = mFacade->RunIteration(index, mDevice == 2, runState, &mState, voxelData, debugPath, initialShape,
                                 mSettings.gpuDeviceId);
    } catch (const tovrane::DisconnectedError& e) {
      // The objective cannot be reached from here: keep the last completed state.
      Save(mPrevious, mPreviousRuntime);
      throw tovrane::ObjectiveError(e.Message());
    } catch (const std::bad_alloc& e) {
      throw tovrane::RunError(std::string("ERROR(1065): Grid domain is too big to run :") + e.what());
    }
    mPrevious = mState;
    mRuntime = mServices.elapsedSeconds();
    mPreviousRuntime = mRuntime;
    return ok;
  }

  // The iteration's figures in one line, after the optimiser's own.
  void ReportProgress() { Report("info", "progress", std::to_string(mState.iteration), ProgressLine(mState, mRuntime)); }

  void Save(const IterationState& state, double runtime) {
    const int before = mOutcomes;
    mSavedId.clear();
    mServices.saveOutcome(mBinding, state, runtime);
    if (mOutcomes > before) mStored.push_back({before, mSavedId, state.mass, state.minimumFactorOfSafety});
  }

  // The lightest stored outcome whose safety factor meets the objective's
  // target; the earlier one of equal mass.
  LightestOutcome Lightest() const {
    LightestOutcome l;
    l.targetSafetyFactor = mFacade->GetTargetSafetyFactor();
    for (const StoredOutcome& o : mStored) {
      if (!(o.safetyFactor >= l.targetSafetyFactor) || (l.found && !(o.mass < l.mass))) continue;
      l.found = true;
      l.number = o.number;
      l.id = o.id;
      l.mass = o.mass;
      l.safetyFactor = o.safetyFactor;
    }
    return l;
  }

  // Ends a run without its objective: the lightest outcome that meets the
  // target is named in the last lines and in the "last" record.
  [[noreturn]] void MissObjective(const char* text) {
    const LightestOutcome lightest = Lightest();
    Report("info", "outcome", lightest.found ? lightest.id : "none", LightestOutcomeLine(lightest));
    throw ObjectiveMissedError(text, lightest);
  }

  void ReportStatistics() {
    mServices.reportOutcomeStatistics(mState);
    mStatisticsReported = true;
    mFinalShape = mState.outputGeometry;
  }

  // False when the run ended early (initial shape only, stop file).
  bool Iterate() {
    while (mRunState <= kRunStateRunning) {
      const int n = mIteration;
      mProduced = false;
      mTeam.Start();
      Report("info", "iteration", std::to_string(n), "Running internal iteration [" + std::to_string(n) + "]");

      VoxelDataCallback voxelData;
      std::string debugPath;
      if (mSettings.debug) {
        RunContext* context = &mContext;
        const RunServices* services = &mServices;
        const bool fields = mSettings.voxelFields;
        voxelData = [context, services, fields](TOVoxelData* data) {
          services->writeVoxelFields(*context, data, fields);
        };
        debugPath = mContext.GetDebugStudyPath();
      }
      InitialShapeCallback initialShape;
      if (!mSettings.initialPath.empty()) {
        RunContext* context = &mContext;
        const RunServices* services = &mServices;
        const std::string path = mSettings.initialPath;
        initialShape = [context, services, path](vtkPolyData* shape) {
          services->writeShapeFile(*context, shape, path);
        };
      }
      if (n == 0 && mSettings.useRefinement) mFacade->EnableAutomaticRefinement();

      const bool ok = RunOne(n, &mRunState, voxelData, debugPath, initialShape);
      if (initialShape) return false;  // the starting shape went to the callback
      tovrane::Require(ok, "ERROR(1017): Failed to run internal iteration [" + std::to_string(n) + "]");
      ReportProgress();

      const bool setUpPass = SaveByVolumeChange(n);
      if (!setUpPass && (mRunState == kRunStateConverged || mRunState == kRunStateObjectiveReached) &&
          mFacade->HasAdditiveConstraints() && mSettings.smoothing) {
        Smooth(voxelData, debugPath);
      }

      if (mSettings.debug) WriteRunLog(mContext, mFacade->GetRunLog());

      // SIGINT and SIGTERM stop the run as the stop file does. A signal that
      // comes once the run has reached its end stops nothing: the run ends
      // as it would have.
      const int received = platform::ReceivedStopSignal();
      const int signal = mRunState <= kRunStateRunning ? received : 0;
      if (signal != 0 || FileExists(mStopFile)) {
        if (!mProduced) Save(mState, mRuntime);
        Report("info", "stop", signal != 0 ? platform::StopSignalName(signal) : mStopFile, "Stopping solver...");
        // The shape the run stopped at is its result: its figures close the
        // run as a completed run's do.
        if (!mStatisticsReported) ReportStatistics();
        // The host that made the stop file reads no "last" record and gets no
        // deck; a run stopped by a signal ends with both.
        if (signal != 0) FinishStopped(signal);
        return false;
      }
      WriteIntermediateStatus(mProduced, mRuntime, mState);
      ++mIteration;
    }
    return true;
  }

  // The outcome-saving rules; true for the restart and the first pass.
  bool SaveByVolumeChange(int n) {
    if (!mRestart.empty()) {
      mV0 = mVs = mState.initialVolume;
      // Changes are measured against this volume: without one nothing would
      // ever be saved again.
      if (!(mV0 > 0)) throw tovrane::RunError("ERROR(1018): initial shape volume is zero");
      mContext.mInitialVolume = mV0;
      mRestart.clear();
      return true;
    }
    if (n == 0) {
      mV0 = mVs = mState.volume;
      if (!(mV0 > 0)) throw tovrane::RunError("ERROR(1018): initial shape volume is zero");
      mContext.mInitialVolume = mV0;
      Save(mState, mRuntime);
      return true;
    }
    if (mV0 > 0) {
      const double v = mState.volume;
      const double d = std::fabs(mVs - v);
      if (std::ceil(d / mV0 * 100.0) >= mThreshold || std::ceil(d / mVs * 100.0) >= mThreshold) {
        Save(mState, mRuntime);
        mVs = v;
      } else if (mRunState > kRunStateRunning) {
        Save(mState, mRuntime);
        if (!(mFacade->HasAdditiveConstraints() && mSettings.smoothing)) ReportStatistics();
      }
    }
    return false;
  }

  // Five smoothing iterations after convergence under additive constraints.
  void Smooth(const VoxelDataCallback& voxelData, const std::string& debugPath) {
    mFacade->StartAdditiveSmoothing(mState.volume);
    const int m = ++mIteration;
    Report("info", "smoothing", "initiated", "-------- SMOOTHING --------");
    for (int k = m; k <= m + 4; ++k) {
      Report("info", "smoothing", std::to_string(k), "Smoothing iteration [" + std::to_string(k) + "]");
      int stateCopy = mRunState;
      mTeam.Start();
      tovrane::Require(RunOne(k, &stateCopy, voxelData, debugPath, InitialShapeCallback()),
                       "ERROR(1017): Failed to run internal iteration [" + std::to_string(k) + "]");
      ReportProgress();
      Save(mState, mRuntime);
      if (k != m + 4) WriteIntermediateStatus(mProduced, mRuntime, mState);
    }
    ReportStatistics();
  }

  void WriteDeck() {
    if (mSettings.nastranPath.empty()) return;
    const std::string& path = mSettings.nastranPath;
    if (mFinalShape) {
      Report("info", "nastran", path, "Generating NASTRAN file [" + path + "]");
      mFacade->WriteNastranDeck(mFinalShape, path);
    } else {
      Report("info", "nastran", path, "WARNING(1062): no final shape, NASTRAN file not written [" + path + "]");
    }
  }

  // The end of a run stopped by a signal before its objective: the deck of
  // the stopped shape, the lightest stored outcome that meets the target, and
  // the "last" record, "FAILED" since the objective was not reached (the
  // process still ends with 0, as a stop does).
  void FinishStopped(int signal) {
    if (!mFinalShape) mFinalShape = mState.outputGeometry;
    WriteDeck();
    const LightestOutcome lightest = Lightest();
    Report("info", "outcome", lightest.found ? lightest.id : "none", LightestOutcomeLine(lightest));
    WriteLastStatus(mServices.elapsedSeconds(), mState.iteration, mOutcomes, "FAILED",
                    std::string("Stopped by ") + platform::StopSignalName(signal) + " at iteration [" +
                        std::to_string(mState.iteration) + "], objective not reached",
                    &lightest);
    RequireLastRecordSaved();
  }

  void Finish() {
    // The final shape is the last state's, whichever rule saved it.
    if (!mStatisticsReported) ReportStatistics();
    if (!mFinalShape) mFinalShape = mState.outputGeometry;
    WriteDeck();

    switch (mRunState) {
      case kRunStateObjectiveReached:
        RequireFinalOutcomeSaved(mSaveFailure);
        WriteLastStatus(mServices.elapsedSeconds(), mState.iteration, mOutcomes, "SUCCESS", "");
        RequireLastRecordSaved();
        Report("info", "objective", "success", "SUCCESS: objective reached");
        return;
      case kRunStateConverged:
        MissObjective("ERROR(1061): converged but failed to reach objective");
      case kRunStateIterationLimit:
        MissObjective("ERROR(1059): iteration limit reached, objective failed");
      default:
        return;  // states 5 and above end without a record
    }
  }

  const RunServices& mServices;
  const RunSettings& mSettings;
  int& mIteration;
  int& mOutcomes;

  RunContext mContext;
  std::unique_ptr<ITovrane> mFacade;
  int mDevice = 1;
  int mRunState = kRunStateNotBuilt;
  IterationState mState;
  IterationState mPrevious;
  double mRuntime = 0.0;
  double mPreviousRuntime = 0.0;
  double mV0 = -1.0;
  double mVs = -1.0;
  int mThreshold = 0;
  std::string mRestart;
  std::string mStopFile;
  bool mProduced = false;
  bool mStatisticsReported = false;
  bool mStoppedBeforeIterating = false;
  vtkSmartPointer<vtkPolyData> mFinalShape;
  OutcomeBinding mBinding;
  // The OpenMP team of each iteration; the user's limit comes back at the end.
  IterationTeam mTeam;
  // The study's lock, held for the whole run; the outcome export's error
  // line for the latest outcome that could not be saved.
  platform::FileLock mStudyLock;
  platform::FileLock mOutcomesLock;
  std::string mSaveFailure;
  // Every stored outcome of the run, in order, and the identifier the
  // outcome export gives the one it saves.
  struct StoredOutcome {
    int number;
    std::string id;
    double mass;
    double safetyFactor;
  };
  std::vector<StoredOutcome> mStored;
  std::string mSavedId;
};

}  // namespace

void RunOptimizationWith(const RunServices& services, const RunSettings& settings, int* iterationCounter,
                         int* outcomeCounter) {
  RunLoop(services, settings, iterationCounter, outcomeCounter).Run();
}

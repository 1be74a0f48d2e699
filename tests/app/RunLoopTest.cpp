/*
 * Exercises the run loop on its own: when outcomes are saved, how a run ends, what is written and
 * printed, and which errors come out. A scripted facade plays one step per iteration, and a
 * harness supplies the services for import, export and time, so a test fills in the steps, runs
 * the loop and then compares what both recorded. The facade belongs to the loop and is gone
 * afterwards, which is why its record is kept in the harness. Later tests send whole command lines
 * through the program's entry point. The event log, the stop signal handlers and the device count
 * override outlive a single call, so tests that set them also put them back.
 */
#include "app/RunLoop.h"

#include <gtest/gtest.h>
#include <vtkPolyData.h>
#include <vtkPoints.h>

#include <json/json.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/TestSupport.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "schema/ObrentisRegisteredClasses.h"
#include "appbase/Error.h"
#include "appbase/ITovrane.h"
#include "appbase/IterationState.h"
#include "app/Main.h"
#include "app/StudyFiles.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "export/outcome/OutcomeExport.h"
#include "import/LoadChecks.h"
#include "platform/CudaDevice.h"
#include "platform/StopSignals.h"

using testsupport::ReadLines;
using testsupport::SplitLines;
using testsupport::TempDir;

namespace {

// What one scripted iteration does.
struct Step {
  // Volumes are plain numbers chosen so that percentages can be read off directly: with a first
  // volume of 100, a step of 96 is a change of 4 %.
  double volume = 100;
  int state = 1;              // run state after the iteration
  bool ok = true;             // result of RunIteration
  double initialVolume = 0;   // reported initial volume (restarts)
  double mass = 0;
  double safety = 0;          // minimum factor of safety
  // A step that raises never reports a result: the facade throws before it looks at ok or writes
  // the state. The action and the voxel callback have already run by then.
  enum Throw { kNone, kDisconnected, kLibraryDomain, kBadAlloc, kRuntime } raise = kNone;
  std::function<void()> action;  // side effect, such as creating the stop file
};

// Makes a shape with points but no cells. The number of points serves as a tag: the facade gives
// iteration n a shape of n + 1 points, so a test can tell from a count alone which iteration's
// shape reached the deck writer.
vtkSmartPointer<vtkPolyData> ShapeWithPoints(int count) {
  auto shape = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  for (int i = 0; i < count; ++i) points->InsertNextPoint(i, 0, 0);
  shape->SetPoints(points);
  return shape;
}

// One call of RunIteration as the facade received it. The two callbacks are reduced to whether
// they were set, since the tests check only their presence.
struct Call {
  int index;
  bool gpu;
  bool voxelCallback;
  bool initialCallback;
  std::string debugPath;
};

// What the facade was asked; it outlives the facade, which the run loop owns.
struct FacadeLog {
  // Holds one entry for each call, including a call that asks only for the initial shape and a
  // call that then throws. Its size therefore tells how many iterations were started, not how many
  // were completed.
  std::vector<Call> mCalls;
  std::vector<int> mLimitsSet;
  // Stays at -1 unless smoothing was requested, so a real volume can be told from no request.
  double mSmoothingVolume = -1;
  // 0 means that no deck was requested, -1 that one was requested with a null shape, and a
  // positive count is the tag of the iteration whose shape was passed.
  int mNastranShapePoints = 0;
  std::string mNastranPath;
  bool mRefinement = false;
  double mTolerance = 0, mReduction = 0;
  std::uint64_t mThreads = 0;
};

// A facade that plays a script of iterations and records how it was driven.
class ScriptedTovrane : public ITovrane {
 public:
  // Takes its own copy of the script and consumes it, but keeps only a reference to the log. The
  // log must therefore outlive the facade, which holds because it is a member of the harness that
  // starts the run.
  ScriptedTovrane(std::deque<Step> steps, FacadeLog& log) : mSteps(std::move(steps)), mLog(log) {}

  // Plays the next step in a fixed order: record the call, run the side effect, call the voxel
  // callback, throw if asked to, report failure if asked to, and only then fill in the state.
  // Tests rely on the side effect coming first, because a stop file or signal has to appear while
  // the iteration is under way.
  bool RunIteration(int iteration, bool useGpu, int* runState, IterationState* state, VoxelDataCallback voxel,
                    const std::string& debugPath, InitialShapeCallback initial, int) override {
    mLog.mCalls.push_back({iteration, useGpu, static_cast<bool>(voxel), static_cast<bool>(initial), debugPath});
    // An initial-shape request hands over a one-point shape and returns without taking a step from
    // the script or touching the state and the run log.
    if (initial) {
      initial(ShapeWithPoints(1));
      return true;
    }
    // A loop that runs more iterations than the test scripted ends in this exception instead of
    // reading an empty queue, so one iteration too many shows up as a failure.
    if (mSteps.empty()) throw std::logic_error("script exhausted");
    // The step is copied because pop_front destroys the queued one, and its action is still to be
    // called.
    const Step step = mSteps.front();
    mSteps.pop_front();
    if (step.action) step.action();
    // There are no voxel data to offer, so the callback gets null. The harness's writeVoxelFields
    // ignores the pointer and only counts the calls.
    if (voxel) voxel(nullptr);
    switch (step.raise) {
      // The four exceptions differ in type as well as text, since the run loop is expected to
      // treat disconnected ports, a foreign std::domain_error, a failed allocation and a plain
      // runtime error differently. IterationFailures takes them one by one.
      case Step::kDisconnected: throw tovrane::DisconnectedError("ERROR(2011): Geometry ports are disconnected");
      case Step::kLibraryDomain: throw std::domain_error("a library's own domain error");
      case Step::kBadAlloc: throw std::bad_alloc();
      case Step::kRuntime: throw std::runtime_error("ERROR(2008): set-up failed");
      case Step::kNone: break;
    }
    // On failure neither the run state nor the iteration state is written, so the caller still
    // sees the values it passed in.
    if (!step.ok) return false;
    *runState = step.state;
    state->volume = step.volume;
    state->initialVolume = step.initialVolume;
    state->mass = step.mass;
    state->minimumFactorOfSafety = step.safety;
    state->iteration = iteration;
    state->outputGeometry = ShapeWithPoints(iteration + 1);  // identifies the iteration
    // The text names the iteration, so a log file on disk shows which iteration wrote it last.
    mRunLog = "log of iteration " + std::to_string(iteration);
    return true;
  }
  const std::string& GetRunLog() override { return mRunLog; }
  int GetIterationLimit() override { return mLimit; }
  void SetIterationLimit(int limit) override {
    mLimit = limit;
    // The calls are kept as a list, not just the last value, so a test can tell that the limit was
    // set exactly once even when the value equals the default.
    mLog.mLimitsSet.push_back(limit);
  }
  bool HasAdditiveConstraints() override { return mAdditive; }
  bool StartAdditiveSmoothing(double volume) override {
    mLog.mSmoothingVolume = volume;
    return mAdditive;
  }
  void WriteNastranDeck(vtkSmartPointer<vtkPolyData> shape, const std::string& path) override {
    // Only the number of points is kept, not the shape. With the tag of ShapeWithPoints, a count
    // of 3 means that the deck was made from iteration 2.
    mLog.mNastranShapePoints = shape ? static_cast<int>(shape->GetNumberOfPoints()) : -1;
    mLog.mNastranPath = path;
  }
  void EnableAutomaticRefinement() override { mLog.mRefinement = true; }
  void SetConvergenceTolerance(double t) override { mLog.mTolerance = t; }
  void SetMaxReductionPerIteration(double r) override { mLog.mReduction = r; }
  void SetMaxSolverThreads(std::uint64_t n) override { mLog.mThreads = n; }
  // The model-building calls from here on drop their arguments, and those with a result report
  // success. The harness's import service never feeds the facade, so nothing that the tests check
  // depends on them.
  void AddKeepOutGeometry(const std::string&, vtkPolyData*) override {}
  void AddSeedGeometry(const std::string&, vtkPolyData*) override {}
  void AddKeepInGeometry(const std::string&, vtkPolyData*, bool) override {}
  bool AddVolumeConstraint(int, const std::string&, const DofFlags&) override { return true; }
  bool AddFacesConstraint(int, const std::string&, const DofFlags&, const std::vector<int>&) override { return true; }
  bool AddPointConstraint(int, const std::string&, const DofFlags&, const Vec3&) override { return true; }
  bool AddPinConstraint(int, const std::string&, const DofFlags&, const Vec3&, const Vec3&, double) override { return true; }
  bool AddLineConstraint(int, const std::string&, const DofFlags&, const std::vector<double>&) override { return true; }
  bool SetAdditiveConstraints(const Vec3&, double, double) override { return true; }
  bool SetMillingConstraints(bool, int, bool, double, double, double, const std::vector<Vec3>&) override { return true; }
  bool SetDieCastingConstraints(double, const Vec3&, double, double, int, int) override { return true; }
  bool AddFacesMomentLoad(int, const std::string&, const Vec3&, double, const std::vector<int>&) override { return true; }
  bool AddAxisMomentLoad(int, const std::string&, const Vec3&, const Vec3&, const Vec3&, double) override { return true; }
  bool AddVolumeLoad(int, const std::string&, const Vec3&) override { return true; }
  bool AddFacesLoad(int, const std::string&, const Vec3&, const std::vector<int>&) override { return true; }
  bool AddPointLoad(int, const std::string&, const Vec3&, const Vec3&) override { return true; }
  bool AddPinLoad(int, const std::string&, const Vec3&, const Vec3&, const Vec3&, double, const std::vector<int>&) override { return true; }
  bool AddPressureLoad(int, const std::string&, double, const std::vector<int>&) override { return true; }
  bool AddLineLoad(int, const std::string&, const Vec3&, const std::vector<double>&) override { return true; }
  bool AddBodyForceLoad(int, const Vec3&) override { return true; }
  void AddSymmetryPlane(const Vec3&, double) override {}
  bool SetMinimizeMassObjective(double, double) override { return true; }
  bool SetMassTargetObjective(double, double, double) override { return true; }
  bool SetMaximizeStiffnessObjective(double, double, double, double) override { return true; }
  void SetMaterial(const std::string&, double, double, double, double) override {}
  void SetGravity(bool, const Vec3&) override {}
  bool IsCuttingMode() override { return true; }
  void SetMaxVoxelCount(std::uint64_t) override {}
  void RestoreFromOutcome(const TranslatedRestart&) override {}
  void SetFeatureResolution(double) override {}
  void SetSafetyFactor(double) override {}
  void SetTargetReductionPercent(double) override {}
  void SetModelSetting(int) override {}
  void CollectOutputPolyData(vtkCollection**) override {}
  // The expected lines about the lightest outcome print this value as [2.000000], and whether a
  // scripted safety factor counts as sufficient is measured against it. Changing it changes the
  // expectations of several tests.
  double GetTargetSafetyFactor() override { return 2.0; }
  std::deque<Step> mSteps;
  FacadeLog& mLog;
  std::string mRunLog;
  // The set-up test expects this number both in the printed line "Maximum iterations [150]" and as
  // the limit that is set again when the settings name none.
  int mLimit = 150;
  bool mAdditive = false;
};

struct Saved {
  int iteration;
  double volume;
  double runtime;
};

// Records what the run loop asks of the import and the export.
struct Harness {
  FacadeLog log;
  // Lets tests write h.facade->... although the real facade no longer exists after the run. It
  // points into this same object, so a copied harness would still refer to the log of the one it
  // was copied from.
  FacadeLog* facade = &log;
  // The script is copied into the facade when the run loop creates it, so it has to be complete
  // before the run starts. Steps added later are not seen.
  std::deque<Step> steps;
  bool additive = false;
  bool importResult = true;
  std::vector<Saved> saved;
  std::vector<int> statistics;
  std::vector<std::string> shapesWritten;
  int voxelFieldCalls = 0;
  bool saveDataModelCalled = false;
  RunContext seenContext;
  double clock = 0;
  int iterations = 0;
  int outcomes = 0;

  // Builds the services that the run loop is driven with. The lambdas capture this harness, so it
  // must stay alive and in place for as long as the returned services are used. Some tests replace
  // single members of the result before they start the loop.
  RunServices Services() {
    RunServices s;
    s.createTovrane = [this] {
      auto f = std::make_unique<ScriptedTovrane>(steps, log);
      // The flag is set on the concrete type, before the pointer is turned into one to the
      // interface, which offers no way to set it.
      f->mAdditive = additive;
      return std::unique_ptr<ITovrane>(std::move(f));
    };
    s.initializeTopoOptModel = [this](RunContext& c, ITovrane&) {
      // A copy is taken because the context belongs to the run loop and is looked at only after
      // the run.
      seenContext = c;
      return importResult;
    };
    s.saveDataModel = [this](RunContext&) { saveDataModelCalled = true; };
    s.saveOutcome = [this](const OutcomeBinding& b, const IterationState& st, double runtime) {
      // The iteration and volume come from the state that the loop passed in, so a test can tell
      // whether it saved the current state or an earlier one.
      saved.push_back({st.iteration, st.volume, runtime});
      // The identifier uses the counter before it is raised, so the first outcome is "outcome-0"
      // and the number in an identifier equals the outcome's number. The pointer may be null, when
      // the caller wants no identifier.
      if (b.identifier) *b.identifier = "outcome-" + std::to_string(*b.outcomeCounter);
      ++*b.outcomeCounter;
      *b.produced = true;
    };
    s.reportOutcomeStatistics = [this](const IterationState& st) { statistics.push_back(st.iteration); };
    s.writeVoxelFields = [this](RunContext&, TOVoxelData*, bool) { ++voxelFieldCalls; };
    s.writeShapeFile = [this](RunContext&, vtkPolyData*, const std::string& path) {
      shapesWritten.push_back(path);
    };
    // Time moves on by exactly one second with each query, so runtimes do not depend on the speed
    // of the machine.
    s.elapsedSeconds = [this] { return clock += 1.0; };
    return s;
  }

  // Runs the loop; returns stdout. Exceptions propagate.
  std::string Run(const RunSettings& settings) {
    testing::internal::CaptureStdout();
    try {
      RunOptimizationWith(Services(), settings, &iterations, &outcomes);
    } catch (...) {
      // GoogleTest allows one capture of stdout at a time, so the capture has to be ended before
      // the exception goes on. The text is dropped here, and a test that needs the output of a
      // failing run has to call RunOptimizationWith itself.
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  // Runs the loop with an event log in `dir`; returns stdout and the text of
  // an objective failure (empty when the run ended normally).
  std::pair<std::string, std::string> RunLogged(const RunSettings& settings, const TempDir& dir) {
    // The log is a global that the run loop writes to, so it is set for this run only and released
    // below, before the caller reads events.jsonl.
    ApplicationLog = std::make_shared<w4Log>(dir.File("events.jsonl"));
    testing::internal::CaptureStdout();
    std::string error;
    try {
      // Missed objectives arrive as std::out_of_range, so that is the type turned into text here.
      // Other exceptions are not taken for an objective failure.
      RunOptimizationWith(Services(), settings, &iterations, &outcomes);
    } catch (const std::out_of_range& e) {
      error = e.what();
    }
    ApplicationLog.reset();
    return {testing::internal::GetCapturedStdout(), error};
  }

  std::vector<int> SavedIterations() const {
    std::vector<int> result;
    for (const auto& s : saved) result.push_back(s.iteration);
    return result;
  }
};

// The study identifier "study" fixes the names that the tests look for under the root, such as
// study.stop and study/debug. The default threshold of 5 means that a change of 5 % or more is
// worth saving.
RunSettings Settings(const std::string& root, double threshold = 5) {
  RunSettings s;
  s.root = root;
  s.studyId = "study";
  s.volumeChangeThreshold = threshold;
  return s;
}

// State 1 lets the run go on. The tests end a run with 2 (converged without the objective), 3
// (objective reached), 4 (iteration limit) or 5.
Step At(double volume, int state = 1) {
  Step s;
  s.volume = volume;
  s.state = state;
  return s;
}

// Runs a script and expects it to end with the given exception text, or
// normally when `error` is empty.
void ExpectOutcome(Harness& h, const RunSettings& settings, const std::string& error) {
  // Compares the whole message, not a part of it, so a prefix added on the way out also fails the
  // test. The exception's type is not checked here; tests that care about it use EXPECT_THROW.
  if (error.empty()) {
    EXPECT_NO_THROW(h.Run(settings));
    return;
  }
  try {
    h.Run(settings);
    ADD_FAILURE() << "expected " << error;
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), error);
  }
}

}  // namespace

// The threshold is a whole percentage from 0 to 100. Fractions go up, so 0.01 becomes 1 and does
// not collapse to 0, which would save every iteration. NaN compares false with everything, so it
// needs an explicit expectation, which is 0.
TEST(RunLoop, SavingThresholdIsClampedAndRoundedUp) {
  const std::pair<double, int> cases[] = {{5, 5}, {2.5, 3}, {0, 0}, {-3, 0}, {150, 100}, {100, 100},
                                          {0.01, 1}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(SavingThreshold(c.first), c.second) << c.first;
}

// The first and the final state are saved whatever the volumes are. In between, the change since
// the last saved volume Vs is measured against the initial volume V0 and also against Vs, and
// either one reaching the threshold is enough. From 80 to 76 the change is 4/100 = 4 % of V0 but
// 4/80 = 5 % of Vs.
TEST(RunLoop, OutcomesAreSavedByVolumeChange) {
  const struct {
    double threshold;
    std::vector<double> volumes;  // the last one reaches the objective
    std::vector<int> saved;
  } cases[] = {
      // V0 = Vs = 100: 96 changes by 4 % (not saved), 95.5 by 4.5 % -> ceil 5 (saved).
      {5, {100, 96, 95.5}, {0, 2}},
      // Vs = 80 after iteration 1; 76 is 4 % of V0 but 5 % of Vs: saved by the second rule.
      {5, {100, 80, 76}, {0, 1, 2}},
      // 2.5 acts as 3: 98 (2 %) is not saved, 97 (3 %) is.
      {2.5, {100, 98, 97}, {0, 2}},
      // 0 saves every iteration.
      {0, {100, 100, 100}, {0, 1, 2}},
      // 150 acts as 100: only the final state is saved besides the first.
      {150, {100, 60, 50}, {0, 2}},
  };
  for (const auto& c : cases) {
    TempDir dir("runloop-save");
    Harness h;
    for (std::size_t i = 0; i < c.volumes.size(); ++i) {
      // Only the last step gets state 3, which ends the run there. Without it the loop would ask
      // for another step and exhaust the script.
      h.steps.push_back(At(c.volumes[i], i + 1 == c.volumes.size() ? 3 : 1));
    }
    h.Run(Settings(dir.Str(), c.threshold));
    EXPECT_EQ(h.SavedIterations(), c.saved) << "threshold " << c.threshold;
    EXPECT_EQ(h.outcomes, static_cast<int>(c.saved.size()));
  }
}

TEST(RunLoop, FirstPassRulesAndRestart) {
  {
    TempDir dir("runloop-first");
    Harness h;
    // A first volume of 0 cannot serve as the base of a percentage, so the run has to stop before
    // anything is saved.
    h.steps = {At(0)};
    ExpectOutcome(h, Settings(dir.Str()), "ERROR(1018): initial shape volume is zero");
    EXPECT_TRUE(h.saved.empty());
  }
  {
    // A restart measures against the stored initial volume and saves nothing first.
    TempDir dir("runloop-restart");
    Harness h;
    // The first pass of the restart computes 90 while the stored initial volume is 100. If the
    // loop measured from 90, the next volume of 94 would differ by about 4.4 % and round up to 5
    // as well, but iteration 0 must not appear among the saved ones, unlike in a fresh run.
    Step first = At(90);
    first.initialVolume = 100;
    h.steps = {first, At(94, 1), At(95, 3)};
    RunSettings s = Settings(dir.Str());
    s.restart = "shape.stl";
    h.Run(s);
    EXPECT_EQ(h.seenContext.mRestartShapeFile, "shape.stl");
    EXPECT_TRUE(h.seenContext.mRestartOutcomeId.empty());
    // 94 differs from Vs = 100 by 6 %: saved; 95 by 1 % from 94: saved as the final state.
    EXPECT_EQ(h.SavedIterations(), (std::vector<int>{1, 2}));
  }
  {
    TempDir dir("runloop-restart-zero");
    Harness h;
    h.steps = {At(90)};  // stored initial volume 0
    RunSettings s = Settings(dir.Str());
    // The form of the restart text decides where it goes: this one has the form of an outcome
    // identifier and lands in mRestartOutcomeId, while "shape.stl" above is taken as a file.
    s.restart = "0123abcd-0000-4000-8000-00000000abcd";
    ExpectOutcome(h, s, "ERROR(1018): initial shape volume is zero");
    EXPECT_EQ(h.seenContext.mRestartOutcomeId, s.restart);
    EXPECT_TRUE(h.saved.empty());
  }
}

// Checks both directions: identifiers that the data model makes must be recognised, and texts that
// merely resemble them must not be. Constant identifiers count only with the name of a registered
// class, which is why the schema classes are registered first.
TEST(RunLoop, OutcomeIdentifiers) {
  ASSERT_TRUE(ObrentisDataModel::RegisterSchemaClasses());
  // Identifiers as the data model makes them: random ones, and constant ones of three
  // types at several counter values (a long type name is cut to keep its counter).
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) made.push_back(obrentis::NewRandomId());
  // Three random identifiers come before these, and each type adds four, so index 3 is Geometry
  // with counter 0 and index 11 is the long type name with counter 0. The last counter is the
  // smallest 32-bit integer, written as a difference because 2147483648 does not fit in an int.
  for (const char* type : {"Geometry", "Material", "DesignationGenerativeDesignGeometry"})
    for (std::int32_t counter : {0, 7, 12345, -2147483647 - 1}) made.push_back(obrentis::DeterministicIdText(type, counter));
  // Constant identifiers are switched on for this one object and off again at once, so that
  // identifiers made later in the same process are random again.
  obrentis::SetDeterministicIds(true);
  made.push_back(obrentis::NewObjectIdForType("DesignOutcome"));
  obrentis::SetDeterministicIds(false);
  for (const std::string& id : made) EXPECT_TRUE(IsOutcomeId(id)) << id;
  EXPECT_EQ(made[3], "00000000-0000-0000-0000-000Geometry0");
  // An identifier has 36 characters. With the counter's one digit and two zeros in front, 33 are
  // left for the type name, so the last two letters of its 35 are cut and the counter stays whole.
  EXPECT_EQ(made[11], "00DesignationGenerativeDesignGeomet0");

  struct Case {
    const char* text;
    bool outcome;
  };
  // Several of the refused texts have the right length of 36, so length alone cannot decide.
  // Letter case, the zero front, the type name and the form of the counter each have a case in
  // which they alone are wrong.
  const Case cases[] = {
      {"0123abcd-0000-4000-8000-00000000abcd", true},
      {"0123ABCD-0000-4000-8000-00000000ABCD", false},  // upper case: a shape file
      {"00SHAPE-FILE-OF-THE-PART-NUMBER-123", false},   // the form of a constant id, no type name
      {"00000000-0000-0000-0000-000GEOMETRY0", false},  // a type name in another case
      {"00000000-0000-0000-0000-00Geometry00", false},  // a counter with a leading zero
      {"00000000-0000-0000-0000Geometry12345", true},
      {"00000000-0000-0000-ObrentisUniqueId0", false},  // no registered class
      {"0000000-0000-0000-0000-000Geometry0", false},   // 35 characters
      {"10000000-0000-0000-0000-000Geometry0", false},  // not the zero identifier's front
      {"shape.stl", false},
      {"", false},
      {"0123abcd-0000-4000-8000-00000000abcd0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOutcomeId(c.text), c.outcome) << c.text;
}

TEST(RunLoop, SetUpPassesRunParametersAndReportsTheLimit) {
  TempDir dir("runloop-setup");
  Harness h;
  // State 3 at the first pass keeps the run to a single iteration, since only the set-up matters
  // here.
  h.steps = {At(100, 3)};
  RunSettings s = Settings(dir.Str());
  s.convergence = 0.02;
  s.maxReductionPerIter = 0.05;
  s.maxSolverThreads = 3;
  s.useRefinement = true;
  const std::string out = h.Run(s);
  EXPECT_EQ(h.facade->mLimitsSet, (std::vector<int>{150}));  // the facade's own limit passed back
  EXPECT_DOUBLE_EQ(h.facade->mTolerance, 0.02);
  EXPECT_DOUBLE_EQ(h.facade->mReduction, 0.05);
  EXPECT_EQ(h.facade->mThreads, 3u);
  EXPECT_TRUE(h.facade->mRefinement);
  EXPECT_TRUE(h.saveDataModelCalled);
  EXPECT_EQ(h.seenContext.mRoot, dir.Str());
  EXPECT_NE(out.find("Using CPU\nMaximum iterations [150]\nRunning internal iteration [0]\n"), std::string::npos)
      << out;

  Harness limited;
  limited.steps = {At(100, 3)};
  // A number of runs given in the settings takes the place of the facade's own limit, so 7 is the
  // one value set, not 150 followed by 7.
  s.numberOfRuns = 7;
  limited.Run(s);
  EXPECT_EQ(limited.facade->mLimitsSet, (std::vector<int>{7}));

  Harness failing;
  failing.importResult = false;
  ExpectOutcome(failing, s, "ERROR(1016): InitializeTopoOptModel failed");
}

// Runs the same three iterations into each end state. States 2 and 4 end in an objective failure,
// 3 in success and 5 quietly, with neither an error nor a success record. Statistics and the deck
// are expected in all four, so a failed objective still leaves its final shape behind.
TEST(RunLoop, EndStates) {
  const struct {
    int state;
    const char* error;
    const char* report;
  } cases[] = {
      {3, "", "SUCCESS: objective reached"},
      {2, "ERROR(1061): converged but failed to reach objective", nullptr},
      {4, "ERROR(1059): iteration limit reached, objective failed", nullptr},
      {5, "", nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir("runloop-end");
    Harness h;
    h.steps = {At(100), At(90), At(89, c.state)};
    RunSettings s = Settings(dir.Str());
    s.nastranPath = dir.File("deck.nas");
    const auto [out, error] = h.RunLogged(s, dir);
    EXPECT_EQ(error, c.error) << c.state;
    // The final shape is the last state's; statistics once; the deck is written.
    EXPECT_EQ(h.statistics, (std::vector<int>{2})) << c.state;
    EXPECT_EQ(h.facade->mNastranPath, s.nastranPath);
    EXPECT_EQ(h.facade->mNastranShapePoints, 3);
    EXPECT_NE(out.find("Generating NASTRAN file [" + s.nastranPath + "]"), std::string::npos);
    const auto lines = ReadLines(dir.File("events.jsonl"));
    int success = 0;
    for (const auto& line : lines) {
      // The record is JSON text stored as a string inside the event's own JSON, so its quotes
      // appear in the file with a backslash before them. The raw string matches these backslashes
      // literally.
      if (line.find(R"(\"Status\":\"SUCCESS\",\"Type\":\"last\")") != std::string::npos) ++success;
    }
    EXPECT_EQ(success, c.state == 3 ? 1 : 0) << c.state;
    if (c.report) {
      EXPECT_NE(out.find(c.report), std::string::npos);
    }
  }
}

TEST(RunLoop, MissedObjectiveNamesTheLightestOutcomeThatMeetsTheTarget) {
  // Target safety factor 2; every iteration is saved (threshold 0). The
  // lightest stored outcome at or above the target is named, not the last.
  const auto step = [](double mass, double safety, int state = 1) {
    // The volume is set to ten times the mass only to give the step a nonzero volume. The choice
    // of the lightest outcome rests on mass and safety factor.
    Step s = At(mass * 10.0, state);
    s.mass = mass;
    s.safety = safety;
    return s;
  };
  const struct {
    // In the first script the masses 5 and 4 meet the target with factors 2.0 and 2.1, while the
    // lighter 3 and 2 miss it with 1.9 and 1.5, so outcome 2 with mass 4 is named. In the second
    // script 1.99 just misses, and no outcome is found.
    std::deque<Step> steps;
    const char* error;
    const char* line;
    int number;  // of the lightest outcome, -1 for none
  } cases[] = {
      {{step(9, 6.0), step(5, 2.0), step(4, 2.1), step(3, 1.9), step(2, 1.5, 2)},
       "ERROR(1061): converged but failed to reach objective",
       "Lightest stored outcome meeting the target safety factor [2.000000]: outcome [2], id [outcome-2], "
       "mass [4.000000], safety factor [2.100000]",
       2},
      {{step(9, 1.0), step(5, 1.99, 4)},
       "ERROR(1059): iteration limit reached, objective failed",
       "No stored outcome meets the target safety factor [2.000000]", -1},
  };
  for (const auto& c : cases) {
    TempDir dir("runloop-lightest");
    Harness h;
    h.steps = c.steps;
    std::string out;
    testing::internal::CaptureStdout();
    try {
      // The loop is called directly because Harness::Run throws the output away when an exception
      // passes, and here both the exception and the printed lines are needed.
      RunOptimizationWith(h.Services(), Settings(dir.Str(), 0), &h.iterations, &h.outcomes);
      testing::internal::GetCapturedStdout();
      ADD_FAILURE() << "expected " << c.error;
      continue;
    } catch (const ObjectiveMissedError& e) {
      out = testing::internal::GetCapturedStdout();
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_EQ(e.Lightest().found, c.number >= 0);
      EXPECT_EQ(e.Lightest().number, c.number);
      EXPECT_DOUBLE_EQ(e.Lightest().targetSafetyFactor, 2.0);
    }
    // The line is the last the run loop prints.
    const auto lines = SplitLines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line) << out;
  }
}

// When the very first iteration ends the run, the rule for the first state and the rule for the
// final state both apply to it. It must still be saved once only, and the deck must get its
// one-point shape.
TEST(RunLoop, FinalStateAtTheFirstPassStillHasAFinalShape) {
  TempDir dir("runloop-first-final");
  Harness h;
  h.steps = {At(100, 3)};
  RunSettings s = Settings(dir.Str());
  s.nastranPath = dir.File("deck.nas");
  h.Run(s);
  EXPECT_EQ(h.SavedIterations(), (std::vector<int>{0}));
  EXPECT_EQ(h.statistics, (std::vector<int>{0}));
  EXPECT_EQ(h.facade->mNastranShapePoints, 1);
}

// With additive constraints the end of the optimisation, whether successful or not, is followed by
// five smoothing iterations. The volumes change by only 1 % a step, below the threshold of 5, so
// the saves seen here cannot come from the volume rules.
TEST(RunLoop, AdditiveSmoothingRunsFiveSavedIterations) {
  for (int finalState : {3, 2}) {
    TempDir dir("runloop-smooth");
    Harness h;
    h.additive = true;
    h.steps = {At(100), At(99, finalState), At(98), At(97), At(96), At(95), At(94)};
    RunSettings s = Settings(dir.Str());
    s.nastranPath = dir.File("deck.nas");
    const auto [out, error] = h.RunLogged(s, dir);
    EXPECT_EQ(error, finalState == 2 ? "ERROR(1061): converged but failed to reach objective" : "");

    // Iteration 1 reaches the final state and is saved; the smoothing indices
    // continue from 2; each smoothing iteration is saved.
    EXPECT_EQ(h.SavedIterations(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // Smoothing starts from the volume of the state that ended the optimisation, which is the 99
    // of iteration 1, not the initial 100.
    EXPECT_DOUBLE_EQ(h.facade->mSmoothingVolume, 99);
    EXPECT_EQ(h.statistics, (std::vector<int>{6}));
    EXPECT_EQ(h.facade->mNastranShapePoints, 7);
    EXPECT_EQ(h.iterations, 3);  // the counter moves past the smoothing block once
    EXPECT_NE(out.find("-------- SMOOTHING --------\nSmoothing iteration [2]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Smoothing iteration [6]\n"), std::string::npos);

    // Records: intermediate after iteration 0, after smoothing 2..5, after the
    // iteration as a whole; then "last" on success.
    std::vector<std::string> kinds;
    for (const auto& line : ReadLines(dir.File("events.jsonl"))) {
      const std::string key = R"(\"Type\":\")";
      const auto type = line.find(key);
      if (type == std::string::npos) continue;
      const auto start = type + key.size();
      // The value ends at the backslash that escapes its closing quote, so the search for that
      // character cuts out just the word, such as "last".
      kinds.push_back(line.substr(start, line.find('\\', start) - start));
    }
    // The six are one record after iteration 0, four after smoothing iterations 2 to 5, and one
    // for the iteration as a whole. A run that missed its objective gets no "last" record from the
    // loop here.
    std::vector<std::string> expected(6, "intermediate");
    if (finalState == 3) expected.push_back("last");
    EXPECT_EQ(kinds, expected);
  }
}

TEST(RunLoop, FailedSmoothingIterationIsAnError) {
  TempDir dir("runloop-smooth-fail");
  Harness h;
  h.additive = true;
  Step bad = At(98);
  bad.ok = false;
  // Iterations 0 and 1 end the optimisation and 2 is the first smoothing step, so the failing step
  // is number 3, the index that the message has to name.
  h.steps = {At(100), At(99, 3), At(98), bad};
  ExpectOutcome(h, Settings(dir.Str()), "ERROR(1017): Failed to run internal iteration [3]");
}

TEST(RunLoop, StopFile) {
  TempDir dir("runloop-stop");
  const std::string stop = dir.File("study.stop");
  // Leaves a stop file from an earlier run in place. If the loop did not remove it at the start,
  // this run would stop before it had done its work.
  std::ofstream(stop) << "";
  Harness h;
  Step second = At(99);  // 1 %: not saved by the volume rules
  second.action = [&] {
    EXPECT_FALSE(std::filesystem::exists(stop));  // deleted at start
    std::ofstream(stop) << "";
  };
  h.steps = {At(100), second};
  ApplicationLog = std::make_shared<w4Log>(dir.File("events.jsonl"));
  const std::string out = h.Run(Settings(dir.Str()));
  ApplicationLog.reset();
  EXPECT_EQ(h.SavedIterations(), (std::vector<int>{0, 1}));  // saved because nothing was
  EXPECT_NE(out.find("Stopping solver...\n"), std::string::npos);
  // The stopped shape's figures close the run, once.
  EXPECT_EQ(h.statistics, (std::vector<int>{1}));
  // The file that stopped the run is left where it is; the loop removes such a file only when a
  // run starts.
  EXPECT_TRUE(std::filesystem::exists(stop));
  for (const auto& line : ReadLines(dir.File("events.jsonl"))) {
    EXPECT_EQ(line.find(R"(\"Type\":\"last\")"), std::string::npos);
  }

  // A stop after an iteration that saved: nothing more is saved.
  Harness saving;
  // Halving the volume passes the threshold, so this iteration is already saved when the stop is
  // noticed. A second entry for iteration 1 would mean that the stop had saved it again.
  Step big = At(50);
  big.action = [&] { std::ofstream(stop) << ""; };
  saving.steps = {At(100), big};
  // The first part left its stop file behind. It is removed here so that the file this run reacts
  // to is the one its own second step creates.
  std::filesystem::remove(stop);
  saving.Run(Settings(dir.Str()));
  EXPECT_EQ(saving.SavedIterations(), (std::vector<int>{0, 1}));
  EXPECT_EQ(saving.statistics, (std::vector<int>{1}));
}

namespace {

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

// The "last" records of the event log in `dir`.
std::vector<Json::Value> LastRecords(const TempDir& dir) {
  std::vector<Json::Value> records;
  for (const auto& line : ReadLines(dir.File("events.jsonl"))) {
    // Takes two passes of parsing: the line is an event, and the record is a JSON text held as a
    // string in the event's "what" member. Events with another "why" are skipped before the second
    // pass.
    const Json::Value event = ParseJson(line);
    if (event["why"].asString() != "zyr") continue;
    const Json::Value record = ParseJson(event["what"].asString());
    if (record["Type"].asString() == "last") records.push_back(record);
  }
  return records;
}

}  // namespace

TEST(RunLoop, StopFileWritesNoDeckAndNoLastRecord) {
  TempDir dir("runloop-stop-deck");
  Harness h;
  Step second = At(99);
  // The file is created during iteration 1, so it is found once that iteration is over. Unlike a
  // stop by signal, which the next test covers, this way of stopping closes the run without a deck
  // and without a "last" record.
  second.action = [&] { std::ofstream(dir.File("study.stop")) << ""; };
  h.steps = {At(100), second};
  RunSettings s = Settings(dir.Str());
  s.nastranPath = dir.File("deck.nas");
  const auto [out, error] = h.RunLogged(s, dir);
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("Stopping solver...\n"), std::string::npos) << out;
  EXPECT_TRUE(h.facade->mNastranPath.empty());
  EXPECT_EQ(out.find("Generating NASTRAN file"), std::string::npos) << out;
  EXPECT_TRUE(LastRecords(dir).empty());
}

// A signal stops the run after the iteration under way; the run then ends as
// one that missed its objective does, with the deck of the stopped shape and
// a "last" record, but normally (exit 0 in main). A signal during the
// iteration that reached the end stops nothing.
TEST(RunLoop, SignalStopEndsWithTheDeckAndTheLastRecord) {
  const auto step = [](double mass, double safety, int state = 1) {
    Step s = At(mass * 10.0, state);
    s.mass = mass;
    s.safety = safety;
    return s;
  };
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // The handlers must be in place before the step raises the signal, since the default action of
    // SIGINT and SIGTERM would end the whole test process.
    ASSERT_TRUE(platform::InstallStopSignalHandlers());
    TempDir dir("runloop-signal");
    Harness h;
    Step stopped = step(5, 2.5);  // saved by the volume rule (50 %)
    stopped.action = [signal] { raise(signal); };
    // The fourth step must never be played: three recorded calls show that the loop stopped after
    // the iteration that raised the signal. The step also meets the target with a smaller mass, so
    // playing it would change the outcome named at the end.
    h.steps = {step(10, 4), step(8, 3), stopped, step(4, 2.1)};
    RunSettings s = Settings(dir.Str());
    s.nastranPath = dir.File("deck.nas");
    const auto [out, error] = h.RunLogged(s, dir);
    platform::RemoveStopSignalHandlers();
    EXPECT_EQ(error, "");
    EXPECT_EQ(h.facade->mCalls.size(), 3u);
    EXPECT_EQ(h.SavedIterations(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(h.statistics, (std::vector<int>{2}));
    EXPECT_EQ(h.facade->mNastranPath, s.nastranPath);
    EXPECT_EQ(h.facade->mNastranShapePoints, 3);  // the shape of iteration 2
    EXPECT_EQ(out.find("SUCCESS"), std::string::npos) << out;
    // Fixes the order of the closing lines as well as their text: the stop notice, then the deck,
    // then the lightest outcome. Outcome 2 is named because its mass of 5 is the smallest of the
    // three and its factor of 2.5 is above the target.
    const std::string end = "Stopping solver...\nGenerating NASTRAN file [" + s.nastranPath +
                            "]\nLightest stored outcome meeting the target safety factor [2.000000]: outcome [2], "
                            "id [outcome-2], mass [5.000000], safety factor [2.500000]\n";
    EXPECT_NE(out.find(end), std::string::npos) << out;
    const std::vector<Json::Value> last = LastRecords(dir);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["Status"].asString(), "FAILED");
    EXPECT_EQ(last[0]["Message"].asString(), std::string("Stopped by ") + platform::StopSignalName(signal) +
                                                 " at iteration [2], objective not reached");
    EXPECT_EQ(last[0]["NumberOfIterations"].asInt(), 2);
    EXPECT_EQ(last[0]["NumberOfOutcomes"].asInt(), 3);
    EXPECT_EQ(last[0]["LightestOutcomeNumber"].asInt(), 2);
  }
  {
    ASSERT_TRUE(platform::InstallStopSignalHandlers());
    TempDir dir("runloop-signal-end");
    Harness h;
    // The signal arrives in the iteration that reaches state 3. The objective takes precedence, so
    // the run reports success and prints no stop notice.
    Step last = At(90, 3);
    last.action = [] { raise(SIGINT); };
    h.steps = {At(100), last};
    RunSettings s = Settings(dir.Str());
    s.nastranPath = dir.File("deck.nas");
    const auto [out, error] = h.RunLogged(s, dir);
    platform::RemoveStopSignalHandlers();
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.find("Stopping solver..."), std::string::npos) << out;
    EXPECT_NE(out.find("SUCCESS: objective reached"), std::string::npos) << out;
    EXPECT_EQ(h.facade->mNastranShapePoints, 2);
    const std::vector<Json::Value> records = LastRecords(dir);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["Status"].asString(), "SUCCESS");
  }
}

TEST(RunLoop, InitialShapeOnly) {
  TempDir dir("runloop-initial");
  Harness h;
  // The step is there but stays unused, because the facade answers the request for an initial
  // shape before it looks at the script.
  h.steps = {At(100)};
  RunSettings s = Settings(dir.Str());
  s.initialPath = dir.File("start.vtp");
  h.Run(s);
  ASSERT_EQ(h.facade->mCalls.size(), 1u);
  EXPECT_TRUE(h.facade->mCalls[0].initialCallback);
  EXPECT_EQ(h.shapesWritten, (std::vector<std::string>{s.initialPath}));
  EXPECT_TRUE(h.saved.empty());
}

TEST(RunLoop, IterationFailures) {
  {
    // Disconnected ports save the last completed state and become an objective failure.
    TempDir dir("runloop-domain");
    Harness h;
    Step bad;
    bad.raise = Step::kDisconnected;
    // The change from 100 to 98 is 2 % and is not saved by the volume rules. When the next
    // iteration finds the ports disconnected, that completed state is saved after all, so the last
    // good shape is not lost.
    h.steps = {At(100), At(98), bad};
    ExpectOutcome(h, Settings(dir.Str()), "ERROR(2011): Geometry ports are disconnected");
    ASSERT_EQ(h.SavedIterations(), (std::vector<int>{0, 1}));
    EXPECT_DOUBLE_EQ(h.saved.back().volume, 98);
    Harness again;
    again.steps = {At(100), bad};
    // The message is the same either way, so the type is checked separately: the facade throws a
    // DisconnectedError, and the loop must let it out as an ObjectiveError.
    EXPECT_THROW(again.Run(Settings(dir.Str())), tovrane::ObjectiveError);
  }
  {
    // A library's own std::domain_error is no objective failure: it passes
    // unchanged and the last completed state is not saved for it.
    TempDir dir("runloop-library-domain");
    Harness h;
    Step bad;
    bad.raise = Step::kLibraryDomain;
    h.steps = {At(100), At(98), bad};
    EXPECT_THROW(h.Run(Settings(dir.Str())), std::domain_error);
    // The same volumes as in the case above, but iteration 1 is missing from the saved ones, which
    // shows that the late save belongs to disconnected ports alone.
    EXPECT_EQ(h.SavedIterations(), (std::vector<int>{0}));
  }
  {
    TempDir dir("runloop-alloc");
    Harness h;
    Step bad;
    bad.raise = Step::kBadAlloc;
    h.steps = {bad};
    // The text after the colon is the exception's own what(), which reads "std::bad_alloc" with
    // the GNU and LLVM standard libraries.
    ExpectOutcome(h, Settings(dir.Str()), "ERROR(1065): Grid domain is too big to run :std::bad_alloc");
  }
  {
    TempDir dir("runloop-false");
    Harness h;
    Step bad;
    bad.ok = false;
    h.steps = {At(100), bad};
    ExpectOutcome(h, Settings(dir.Str()), "ERROR(1017): Failed to run internal iteration [1]");
  }
  {
    TempDir dir("runloop-runtime");
    Harness h;
    Step bad;
    bad.raise = Step::kRuntime;
    h.steps = {bad};
    ExpectOutcome(h, Settings(dir.Str()), "ERROR(2008): set-up failed");
  }
}

TEST(RunLoop, DebugModeWritesTheRunLogAfterEveryIteration) {
  TempDir dir("runloop-debug");
  Harness h;
  h.steps = {At(100), At(50, 3)};
  RunSettings s = Settings(dir.Str());
  s.debug = true;
  h.Run(s);
  const std::string debug = dir.Str() + "/study/debug";
  // One line after two iterations shows that the file is rewritten each time and holds the latest
  // run log, not a history.
  EXPECT_EQ(ReadLines(debug + "/TopoOptRun.log"), (std::vector<std::string>{"log of iteration 1"}));
  ASSERT_EQ(h.facade->mCalls.size(), 2u);
  EXPECT_TRUE(h.facade->mCalls[0].voxelCallback);
  EXPECT_EQ(h.facade->mCalls[0].debugPath, debug + "/study.velmoth");
  EXPECT_EQ(h.voxelFieldCalls, 2);

  // study_dump alone: a debug path but no voxel callback.
  Harness dump;
  dump.steps = {At(100, 3)};
  RunSettings d = Settings(dir.Str());
  d.studyDump = true;
  dump.Run(d);
  EXPECT_FALSE(dump.facade->mCalls[0].voxelCallback);
  EXPECT_TRUE(dump.facade->mCalls[0].debugPath.empty());
}

TEST(RunLoop, DeviceChoice) {
  // The override takes the place of the number of devices really present, so the choice can be
  // tested on any machine. It is set back to -1 when the test is done with it.
  platform::SetCudaDeviceCountOverride(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SelectComputeDevice(0), 1);
  EXPECT_EQ(SelectComputeDevice(1), 1);
  // A request of 0 takes a GPU if there is one, 1 forces the processor and 2 forces the GPU. The
  // forced GPU fails here before it prints anything, which is why six calls leave only five lines
  // in the captured output.
  EXPECT_THROW(SelectComputeDevice(2), std::runtime_error);
  platform::SetCudaDeviceCountOverride(1);
  EXPECT_EQ(SelectComputeDevice(0), 2);
  EXPECT_EQ(SelectComputeDevice(2), 2);
  EXPECT_EQ(SelectComputeDevice(1), 1);  // a forced processor never asks
  platform::SetCudaDeviceCountOverride(-1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Using CPU\nUsing CPU\nUsing GPU\nUsing GPU\nUsing CPU\n");

  TempDir dir("runloop-gpu");
  Harness h;
  h.steps = {At(100, 3)};
  platform::SetCudaDeviceCountOverride(1);
  h.Run(Settings(dir.Str()));
  platform::SetCudaDeviceCountOverride(-1);
  EXPECT_TRUE(h.facade->mCalls[0].gpu);
}

TEST(RunLoop, ForcedGpuWithoutDeviceThroughMain) {
  TempDir dir("runloop-main-gpu");
  const std::string log = dir.File("events.jsonl");
  const char* argv[] = {"tovrane", "-r", "R", "-s", "S", "-g", "-l", log.c_str()};
  platform::SetCudaDeviceCountOverride(0);
  testing::internal::CaptureStdout();
  const int code = TovraneMain(8, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  platform::SetCudaDeviceCountOverride(-1);
  ApplicationLog.reset();
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("ERROR(1013): GPU requested but not found\n"), std::string::npos);
  const auto lines = ReadLines(log);
  ASSERT_GE(lines.size(), 2u);
  // The log ends with two entries for the failure: the "last" record and, after it, an error event
  // with the code. The record is therefore the last line but one.
  const std::string& record = lines[lines.size() - 2];
  // The check is split around the runtime, which differs from run to run. What comes before and
  // after it is compared literally, including the order of the members.
  EXPECT_NE(record.find(R"("what":"{\"Message\":\"ERROR(1013): GPU requested but not found\",)"
                        R"(\"NumberOfIterations\":0,\"NumberOfOutcomes\":0,\"Runtime\":)"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find(R"(\"Status\":\"FAILED\",\"Type\":\"last\"})"), std::string::npos);
  EXPECT_NE(lines.back().find(R"("data":{"type":"ERROR","code":"1013")"), std::string::npos) << lines.back();
}

namespace {

struct MainResult {
  int code;
  std::string out;
};

// The whole program (the real run loop) on a command line.
MainResult RunProgram(const std::vector<std::string>& args) {
  // The vector holds pointers into the strings of args, which stay valid because args is not
  // changed and outlives the call.
  std::vector<const char*> argv{"tovrane"};
  for (const auto& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  const int code = TovraneMain(static_cast<int>(argv.size()), argv.data());
  // The program sets the global log when the command line names one. Releasing it here keeps the
  // next program run in this process from writing to it.
  ApplicationLog.reset();
  return {code, testing::internal::GetCapturedStdout()};
}

// The lines of the output that carry an error.
std::vector<std::string> ErrorLines(const std::string& out) {
  std::vector<std::string> errors;
  for (const auto& line : SplitLines(out)) {
    if (line.find("ERROR(") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

}  // namespace

TEST(RunLoop, AStudyTheProjectDoesNotHoldIsRefusedWithItsLoadFailure) {
  TempDir dir("runloop-datamodel");
  const MainResult r = RunProgram({"-r", dir.Str(), "-s", "S"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Using CPU\nERROR(1043): ODM general load failure - [" + dir.Str() +
                       "], error [-2013265913 / Can't get json file for object id: S\n]\n"),
            std::string::npos)
      << r.out;
  // The failure must be reported on one line only; a second one would mean that it was printed
  // both where it arose and where it was caught.
  EXPECT_EQ(ErrorLines(r.out).size(), 1u) << r.out;
}

TEST(RunLoop, StudyIdentifiersThatLeaveTheRootAreRefusedBeforeAnyFileIsTouched) {
  TempDir dir("runloop-studyid");
  const std::string root = dir.File("project");
  std::filesystem::create_directories(root);
  // The stop file an identifier "../x" would name; it must survive.
  const std::string outside = dir.File("x.stop");
  std::ofstream(outside) << "keep";

  // The literal with the control character is written in two pieces because a hexadecimal escape
  // takes all the hex digits that follow: "\x01b" would be the single character 0x1B, not 0x01
  // followed by the letter b.
  const struct {
    std::string id;
    std::string shown;   // the identifier as the ERROR line names it
    const char* reason;
  } cases[] = {
      {"../x", "../x", "it holds a path separator"},
      {"a/b", "a/b", "it holds a path separator"},
      {"a\\b", "a\\b", "it holds a path separator"},
      {"..", "..", "it names a folder"},
      {".", ".", "it names a folder"},
      {"a\x01" "b", "a\\x01b", "it holds a control character"},
      {"a\nb", "a\\x0Ab", "it holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const MainResult r = RunProgram({"-r", root, "-s", c.id, "-d"});
    EXPECT_EQ(r.code, 2);
    const auto errors = ErrorLines(r.out);
    ASSERT_EQ(errors.size(), 1u) << r.out;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The rest of the line after the reason is left open.
    EXPECT_EQ(errors[0].rfind("ERROR(1070): study identifier [" + c.shown + "] refused: " + c.reason, 0), 0u)
        << errors[0];
    EXPECT_TRUE(std::filesystem::exists(outside));
    // Nothing was created, inside the root or beside it.
    EXPECT_TRUE(std::filesystem::is_empty(root));
    // The scratch folder held exactly two entries before the run, the project folder and x.stop. A
    // third would be something created beside the root.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Str()), {}), 2);
  }

  // An ordinary identifier still deletes its own stop file, and only that.
  std::ofstream(root + "/x.stop") << "";
  Harness h;
  h.steps = {At(100, 3)};
  RunSettings s = Settings(root);
  s.studyId = "x";
  h.Run(s);
  EXPECT_FALSE(std::filesystem::exists(root + "/x.stop"));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(RunLoop, ProjectRootsThatCannotHoldTheStudyAreNamed) {
  TempDir dir("runloop-root");
  const std::string file = dir.File("plain.txt");
  std::ofstream(file) << "not a folder";
  const struct {
    std::string root;
    std::string error;
  } cases[] = {
      {dir.File("missing"), "ERROR(1071): project root [" + dir.File("missing") + "] does not exist"},
      {"", "ERROR(1071): project root [] does not exist"},
      {file, "ERROR(1072): project root [" + file + "] is not a folder"},
      // No file can be created here, not even by an administrator.
      {"/proc", "ERROR(1073): project root [/proc] is not writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const MainResult r = RunProgram({"-r", c.root, "-s", "S"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(ErrorLines(r.out), (std::vector<std::string>{c.error})) << r.out;
  }
  // The refusal must not create the folder it complains about.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

  // A folder the user may not write to, where permissions are enforced.
  if (::geteuid() != 0) {
    const std::string locked = dir.File("locked");
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const MainResult r = RunProgram({"-r", locked, "-s", "S"});
    // The permissions are put back right after the run, before the checks, so the folder does not
    // stay locked whatever they find.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(ErrorLines(r.out), (std::vector<std::string>{"ERROR(1073): project root [" + locked + "] is not writable"}));
  }
  // The probe leaves a writable root as it was.
  TempDir empty("runloop-root-ok");
  EXPECT_NO_THROW(CheckProjectRoot(empty.Str()));
  EXPECT_TRUE(std::filesystem::is_empty(empty.Str()));
}

// A run that reaches its objective reports success only when its final
// outcome and its "last" record are on disk: a final outcome that the export
// could not save ends the run with the export's line, and an event log that
// refuses the record (a full device) with ERROR(1077). An outcome that failed
// earlier but was followed by a saved one does not end the run.
TEST(RunLoop, SuccessNeedsTheFinalOutcomeAndTheLastRecordSaved) {
  // The wording comes from the save double below, not from the loop. Finding it unchanged in the
  // exception shows that the loop passes the export's own message on.
  const std::string notSaved = "ERROR(1076): the final outcome [2] could not be saved in [/r/DesignOutcomes]: full";
  const struct {
    const char* name;
    int failingSave;  // index of the save call that fails, -1 for none
    // On Linux /dev/full can be opened, but each write to it fails with "No space left on device",
    // so it stands for a full disk without filling one.
    const char* log;  // event log path, "" for one in the scratch folder
    std::string error;
  } cases[] = {
      {"all saved", -1, "", ""},
      {"an earlier outcome lost", 1, "", ""},
      {"final outcome lost", 2, "", notSaved},
      {"last record lost", -1, "/dev/full",
       std::string(kLastRecordNotSavedText) + "[/dev/full]: No space left on device"},
  };
  for (const auto& c : cases) {
    TempDir dir("runloop-final");
    Harness h;
    h.steps = {At(100), At(80), At(60, 3)};
    // With a threshold of 1 the volumes 100, 80 and 60 are each saved, so the index of a save call
    // is also the index of its iteration, and call 2 is the final outcome.
    RunSettings s = Settings(dir.Str(), 1);
    RunServices services = h.Services();
    int calls = 0;
    services.saveOutcome = [&](const OutcomeBinding& b, const IterationState&, double) {
      // The count goes up whether or not the save fails. The failure text is written each time,
      // and the empty text of a later success clears an earlier failure; that is what lets the run
      // with a lost middle outcome end in success.
      const bool fails = calls++ == c.failingSave;
      *b.failure = fails ? notSaved : std::string();
      if (!fails) ++*b.outcomeCounter;
    };
    ApplicationLog = std::make_shared<w4Log>(*c.log ? std::string(c.log) : dir.File("events.jsonl"));
    testing::internal::CaptureStdout();
    std::string error;
    try {
      RunOptimizationWith(services, s, &h.iterations, &h.outcomes);
    } catch (const std::exception& e) {
      error = e.what();
    }
    ApplicationLog.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 3) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(out.find("SUCCESS: objective reached") != std::string::npos, c.error.empty()) << c.name;
  }
}

// A stop signal during the study load ends the run at once: "Stopping
// solver...", no start-up save, no iteration, nothing saved, and the lock and
// the study folder it made are gone. One during the start-up save ends the
// run after that save.
TEST(RunLoop, AStopSignalBeforeTheFirstIterationEndsTheRunThere) {
  // Three moments for the signal: during the load, which then returns normally; during the load,
  // which then leaves through ThrowIfStopRequested; and during the start-up save. The first two
  // must end without that save being called.
  enum When { kLoadReturns, kLoadCheckpoint, kStartUpSave };
  for (const When when : {kLoadReturns, kLoadCheckpoint, kStartUpSave}) {
    SCOPED_TRACE(static_cast<int>(when));
    TempDir dir("runloop-signal");
    Harness h;
    h.steps = {At(100)};
    RunServices services = h.Services();
    services.initializeTopoOptModel = [when](RunContext&, ITovrane&) {
      // For the start-up case the load has to finish without a signal, since the loop would
      // otherwise end before it reached the save that raises one.
      if (when == kStartUpSave) return true;
      raise(SIGINT);
      if (when == kLoadCheckpoint) ThrowIfStopRequested();  // a load that goes on would check later
      return true;
    };
    bool saved = false;
    services.saveDataModel = [&saved](RunContext&) {
      // The flag is set before the signal is raised, so it records that the save was entered.
      // SIGTERM is used here and SIGINT in the load, so both signals are covered.
      saved = true;
      raise(SIGTERM);
    };
    ASSERT_TRUE(platform::InstallStopSignalHandlers());
    testing::internal::CaptureStdout();
    std::string error;
    try {
      RunOptimizationWith(services, Settings(dir.Str()), &h.iterations, &h.outcomes);
    } catch (const std::exception& e) {
      error = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    platform::RemoveStopSignalHandlers();
    // A stop before the first iteration is a normal end: even the exception thrown inside the load
    // must not leave the run loop.
    EXPECT_EQ(error, "");
    EXPECT_NE(out.find("Stopping solver...\n"), std::string::npos) << out;
    EXPECT_EQ(saved, when == kStartUpSave);
    EXPECT_TRUE(h.facade->mCalls.empty());
    EXPECT_TRUE(h.saved.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("study")));
  }
}

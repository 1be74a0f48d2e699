/*
 * Drives TovraneMain in process and checks what a command line turns into: exit code, printed
 * lines, event log and the arguments handed to the run. Most tests go through RunMain, which
 * passes RecordingRun in place of the real run; that function copies its arguments into gSeen,
 * sets the two counters and then calls gAction, through which a test makes the run throw or log.
 * The globals gSeen and gAction are shared by the tests: RunMain clears gSeen before each call,
 * while a test that sets gAction has to empty it again. Two tests call TovraneMain without a run
 * function, and the second of them lets real runs fail.
 */
#include "app/Main.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <vector>

#include "tests/app/TestSupport.h"
#include "topoopt/model/ConvergenceRules.h"
#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "appbase/Error.h"
#include "appbase/Report.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/support/TestShapes.h"
#include "topoopt/setup/SetupHelpers.h"
#include "vesasolver/kernels/SolverLog.h"

using testsupport::ReadLines;
using testsupport::SplitLines;
using testsupport::TempDir;

namespace {

// Tests compare the start of the output with this text and use its length as the offset of
// whatever follows, so a changed product line or blank line has to be matched here exactly.
const char* const kBanner =
    "\n"
    "Halvorin Generative Design - Tovrane 1.3.94\n"
    "   Level-Set Topology Optimization\n"
    "\n"
    "Obrentis-DM 14.12.0\n"
    "\n";

// What the last run function saw, and what it should do.
struct Recorded {
  // Stays false when the command line is refused or only help is asked for, which is how tests
  // prove that the run was not started.
  bool called = false;
  std::string root, study, initial, nastran, restart;
  // The starting values of deviceMode (-1) and gpuDeviceId (0) differ from what the program passes
  // by default (0 and -1), so a default seen in a test must have come through RecordingRun.
  int numberOfRuns = 0, deviceMode = -1, voxelDivision = 0, gpuDeviceId = 0;
  bool debug = false, fields = false, smoothing = false;
  double voxelSize = 0, convergence = 0, threshold = 0, reduction = 0;
  std::uint64_t threads = 0;
  ConvergenceRules rules;
  int* iterationCounter = nullptr;
} gSeen;

// Called at the end of RecordingRun; empty means that the run succeeds. It outlives the test that
// sets it, so a throwing action left here would fail the next test's run.
std::function<void()> gAction;

// The parameter list has to match the run function type TovraneMain takes, since the address is
// passed directly. Unnamed parameters are not recorded; to test one of them, name it here and give
// Recorded a field.
void RecordingRun(std::string& root, std::string& studyId, int numberOfRuns, bool debug, bool, bool, bool,
                  double maxReductionPerIter, double volumeChangeThreshold, bool, bool, bool, int deviceMode,
                  std::string& initialPath, bool, std::string& nastranPath, std::string restart, double voxelSize,
                  int voxelDivision, bool smoothing, double convergence, bool voxelFields, int gpuDeviceId,
                  int* iterationCounter, int* outcomeCounter, RunTimer&, std::uint64_t maxSolverThreads,
                  const ConvergenceRules& rules) {
  gSeen.rules = rules;
  gSeen.called = true;
  gSeen.root = root;
  gSeen.study = studyId;
  gSeen.numberOfRuns = numberOfRuns;
  gSeen.debug = debug;
  gSeen.reduction = maxReductionPerIter;
  gSeen.threshold = volumeChangeThreshold;
  gSeen.deviceMode = deviceMode;
  gSeen.initial = initialPath;
  gSeen.nastran = nastranPath;
  gSeen.restart = restart;
  gSeen.voxelSize = voxelSize;
  gSeen.voxelDivision = voxelDivision;
  gSeen.smoothing = smoothing;
  gSeen.convergence = convergence;
  gSeen.fields = voxelFields;
  gSeen.gpuDeviceId = gpuDeviceId;
  gSeen.threads = maxSolverThreads;
  *iterationCounter = 3;
  *outcomeCounter = 2;
  // Comes last because the action may throw: by then the arguments are recorded and the counters
  // hold 3 and 2, the numbers the failure test looks for in the log. The check is needed since
  // calling an empty std::function throws std::bad_function_call.
  if (gAction) gAction();
}

struct RunResult {
  int code;
  std::string out;
};

// Takes the arguments without the program name, by value, because it puts the name in front
// itself. The log reference is dropped after the call so that the next run does not start with
// this run's log.
RunResult RunMain(std::vector<std::string> args) {
  args.insert(args.begin(), "tovrane");
  std::vector<const char*> argv;
  // The pointers refer to the strings inside args, so args must not be changed after this loop; an
  // insertion could move the strings and leave argv dangling.
  for (const auto& a : args) argv.push_back(a.c_str());
  // Without this reset, a refused command line would still show called as true and the values of
  // the run before it.
  gSeen = Recorded();
  testing::internal::CaptureStdout();
  const int code = TovraneMain(static_cast<int>(argv.size()), argv.data(), &RecordingRun);
  ApplicationLog.reset();
  return {code, testing::internal::GetCapturedStdout()};
}

// Matches a whole line with its leading space, such as " 1.25s wall, 1.20s user + 0.03s system =
// 1.23s CPU (98.4%)". The times differ from run to run, so only the form is checked, with two
// decimals for each.
const std::regex kTimerLine(R"(^ \d+\.\d\ds wall, \d+\.\d\ds user \+ \d+\.\d\ds system = \d+\.\d\ds CPU \(.*%\)$)");

}  // namespace

// The program holds the data-model schema: a project's classes are created by
// name once the program has started.
TEST(Main, TheProgramCreatesTheDataModelClassesByName) {
  // No run function is passed, and none is reached, because -h comes without a root. The call is
  // made for its side effect of registering the classes, and its output is captured only to keep
  // it out of the test's own.
  const char* argv[] = {"tovrane", "-h"};
  testing::internal::CaptureStdout();
  TovraneMain(2, argv);
  testing::internal::GetCapturedStdout();
  // The lower-case "designoutcome" is in the list so that a name in that spelling must be found
  // too.
  for (const char* name : {"SolverStudy", "designoutcome", "ForceLoad", "Material"}) {
    const auto object = obrentis::CreateObjectOfType(name);
    ASSERT_NE(object, nullptr) << name;
  }
  // An unknown name has to give null; otherwise the non-null results above would prove nothing.
  EXPECT_EQ(obrentis::CreateObjectOfType("NoSuchClass"), nullptr);
}

// Asking for help does not lift the need for a root: the options are printed, but the run still
// ends with the error line and code 2.
TEST(Main, HelpWithoutRootPrintsOptionsAndFails) {
  const RunResult r = RunMain({"--help"});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(gSeen.called);
  // rfind with position 0 can match only at index 0, so this is a "starts with" test; the same
  // form is used for the other prefixes in these tests.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
  EXPECT_NE(r.out.find("Options:\n"), std::string::npos);
  EXPECT_NE(r.out.find("REQUIRED - Root of project"), std::string::npos);
  EXPECT_EQ(r.out.find("voxel_scalars"), std::string::npos);  // deprecated options stay hidden
  EXPECT_EQ(r.out.find("Deprecated"), std::string::npos);
  EXPECT_NE(r.out.find("\nERROR(1019): the option '--root' is required but missing\n"), std::string::npos);
  const auto lines = SplitLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), kTimerLine)) << lines.back();
}

// With root and study present, help ends with code 0 and the run is not started. The root is a
// real folder, so that the log path lies somewhere a file could have been made.
TEST(Main, HelpWithRootAndStudyPrintsOnlyTheBanner) {
  TempDir dir("main-help");
  const RunResult r = RunMain({"-h", "-r", dir.Str(), "-s", "S", "-l", dir.File("events.jsonl")});
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(gSeen.called);
  ASSERT_EQ(r.out.rfind(kBanner, 0), 0u);
  const std::string rest = r.out.substr(std::string(kBanner).size());
  const auto lines = SplitLines(rest);
  // Exactly one line may follow the banner, and it must be the timer's; this is what shows that no
  // option list was printed.
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], kTimerLine)) << lines[0];
  // The -l option was given, yet help must end before the log file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("events.jsonl")));
}

TEST(Main, BadCommandLinesEndWithError1019) {
  const std::vector<std::vector<std::string>> cases = {
      {"-r", "R"},                                    // study missing
      {"-r", "R", "-s", "S", "--no_such_option"},     // unknown
      {"-r", "R", "-s", "S", "--voxel_size", "big"},  // bad value
      {"-r", "R", "-s", "S", "--debug=1"},            // a switch takes no value
  };
  for (const auto& args : cases) {
    const RunResult r = RunMain(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(gSeen.called);
    // Only the error number is fixed for these cases, not the text after it. The line feed in
    // front makes sure that the number begins a line.
    EXPECT_NE(r.out.find("\nERROR(1019): "), std::string::npos) << r.out;
  }
}

TEST(Main, CommandLineValuesWithoutMeaningAreRefusedByName) {
  // Each value is refused with the options printed, an ERROR(1019) line that
  // names the option and the value, and exit code 2; the run never starts.
  const struct {
    // Appended to "-r R -s S", which is accepted by itself, so a refusal can come only from the
    // words added here. Several values sit just past a type's range: 18446744073709551616 is 2^64,
    // one too many for the 64-bit thread count, 2147483648 is 2^31, one too many for an int, and
    // 1e999 exceeds a double.
    std::vector<std::string> args;
    // The option appears under its long name even where the short one was typed: "-m -1" must be
    // reported as '--max_solver_threads'.
    const char* named;  // what the ERROR line must hold
  } refused[] = {
      {{"-m", "-1"}, "('-1') for option '--max_solver_threads'"},
      {{"--max_solver_threads", "18446744073709551616"}, "('18446744073709551616') for option '--max_solver_threads'"},
      {{"--voxel_size", "nan"}, "('nan') for option '--voxel_size'"},
      {{"--voxel_size", "inf"}, "('inf') for option '--voxel_size'"},
      {{"--convergence", "NaN"}, "('NaN') for option '--convergence'"},
      {{"--convergence", "-inf"}, "('-inf') for option '--convergence'"},
      {{"--max_reduction_per_iter", "nan"}, "('nan') for option '--max_reduction_per_iter'"},
      {{"--max_reduction_per_iter", "-0.1"}, "('-0.1') for option '--max_reduction_per_iter'"},
      {{"-v", "inf"}, "('inf') for option '--volume_change_threshold'"},
      {{"-v", "nan"}, "('nan') for option '--volume_change_threshold'"},
      {{"--voxel_size", "1e999"}, "('1e999') for option '--voxel_size'"},
      {{"-n", "1.5"}, "('1.5') for option '--number_of_runs'"},
      {{"-n", "-3"}, "('-3') for option '--number_of_runs' is invalid: it needs a whole number of 0 or more"},
      {{"-m", "0"}, "('0') for option '--max_solver_threads' is invalid: it needs a whole number of 1 or more"},
      {{"--voxel_size", "-0.001"}, "('-0.001') for option '--voxel_size' is invalid: it needs a finite number above 0"},
      {{"--voxel_size", "0"}, "('0') for option '--voxel_size'"},
      {{"--voxel_division", "0"}, "('0') for option '--voxel_division' is invalid: it needs a whole number of 1 or more"},
      {{"--voxel_division", "-5"}, "('-5') for option '--voxel_division'"},
      {{"--voxel_division", "2147483648"}, "('2147483648') for option '--voxel_division'"},
      {{"--convergence", "-1"}, "('-1') for option '--convergence' is invalid: it needs a finite number above 0"},
      {{"--convergence", "0"}, "('0') for option '--convergence'"},
      {{"-v", "-5"}, "('-5') for option '--volume_change_threshold' is invalid: it needs a finite number of 0 or more"},
      {{"extra"}, "the argument 'extra' belongs to no option"},
      {{"-d", "two", "words"}, "the argument 'two' belongs to no option"},
      {{"--optimizer_rules", "strict"}, "('strict') for option '--optimizer_rules'"},
      {{"--optimizer_rules", "slow-relaxation,bogus"}, "('slow-relaxation,bogus') for option '--optimizer_rules'"},
      {{"--optimizer_rules", ""}, "for option '--optimizer_rules'"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"-r", "R", "-s", "S"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.named);
    const RunResult r = RunMain(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(gSeen.called);
    EXPECT_NE(r.out.find("Options:\n"), std::string::npos);
    std::vector<std::string> errors;
    for (const auto& line : SplitLines(r.out)) {
      // Gathers lines with "ERROR(" anywhere in them, not only at the start, so a second error
      // hidden behind other text would raise the count above one.
      if (line.find("ERROR(") != std::string::npos) errors.push_back(line);
    }
    // Has to stop the test when the count is wrong, since errors[0] is read next and an empty
    // vector has no such element.
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_EQ(errors[0].rfind("ERROR(1019): ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.named), std::string::npos) << errors[0];
  }

  // The values whose meaning the help text states are taken: -n 0 leaves the
  // solver's own limit, -v 0 saves after every iteration (above 100 acts as
  // 100), a convergence tolerance above 1 is clamped by the optimiser, and a
  // division below 64 is raised to 64 by the voxel-size choice.
  gAction = nullptr;
  // Covers spellings as well as limits: an exponent (2e-3 arrives as 0.002 and is echoed with six
  // decimals as 0.002000) and a leading plus sign on whole numbers.
  const RunResult r = RunMain({"-r", "R", "-s", "S", "--voxel_size", "2e-3", "--voxel_division", "+1", "-v", "0",
                               "--convergence", "5", "-m", "+2", "--max_reduction_per_iter", "0", "-n", "0"});
  EXPECT_EQ(r.code, 0) << r.out;
  ASSERT_TRUE(gSeen.called);
  EXPECT_DOUBLE_EQ(gSeen.voxelSize, 0.002);
  EXPECT_EQ(gSeen.voxelDivision, 1);
  EXPECT_DOUBLE_EQ(gSeen.threshold, 0);
  EXPECT_DOUBLE_EQ(gSeen.convergence, 5);
  EXPECT_EQ(gSeen.threads, 2u);
  EXPECT_DOUBLE_EQ(gSeen.reduction, 0);
  EXPECT_EQ(gSeen.numberOfRuns, 0);
  EXPECT_NE(r.out.find("Using specified voxel size [0.002000]"), std::string::npos) << r.out;
}

// The extension is judged from the name alone; no such file is made here, and the refusal lists
// the endings that are accepted along with the path as typed.
TEST(Main, InitialShapeWithAnUnknownExtensionIsRefusedBeforeTheRun) {
  const RunResult r = RunMain({"-r", "R", "-s", "S", "--initial", "shape.obj"});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(gSeen.called);
  EXPECT_NE(r.out.find("\nERROR(1019): the option '--initial' needs a file ending in obrentis, stl, vtp [shape.obj]\n"),
            std::string::npos)
      << r.out;
  // The upper-case "STL" must pass, so the comparison ignores case, while the path itself has to
  // reach the run unchanged.
  for (const char* path : {"shape.STL", "shape.obrentis", "out/shape.vtp"}) {
    EXPECT_EQ(RunMain({"-r", "R", "-s", "S", "--initial", path}).code, 0) << path;
    EXPECT_EQ(gSeen.initial, path);
  }
}

TEST(Main, OptionsReachTheRunAndAreEchoed) {
  TempDir dir("main-echo");
  const std::string log = dir.File("events.jsonl");
  {
    // Puts a line into the log beforehand. No line containing "old" may be left afterwards, which
    // shows that a run replaces an existing log and does not append to it.
    std::ofstream(log) << "old\n";
  }
  gAction = nullptr;
  // Gives -c and -g together to see which one wins, and shortens --convergence to --conv. The root
  // "R" need not exist, as RecordingRun does not open it.
  const RunResult r = RunMain({"-r", "R", "-s", "S", "-l", log, "--voxel_size", "0.5", "--voxel_division", "12",
                               "--gpu_device_id", "0", "--voxel_scalars", "-d", "-u", "-c", "-g", "-n", "7",
                               "--restart", "shape.stl", "-m", "4", "--conv", "0.02"});
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(gSeen.called);
  EXPECT_EQ(gSeen.root, "R");
  EXPECT_EQ(gSeen.study, "S");
  EXPECT_EQ(gSeen.deviceMode, 2);  // use_gpu wins over use_cpu
  EXPECT_EQ(gSeen.numberOfRuns, 7);
  EXPECT_TRUE(gSeen.fields);       // voxel_scalars acts like voxel_fields
  EXPECT_TRUE(gSeen.smoothing);
  EXPECT_EQ(gSeen.threads, 4u);
  EXPECT_DOUBLE_EQ(gSeen.convergence, 0.02);  // unique prefix of a long name
  // Neither this threshold nor the reduction below is set on the command line, so 5.0 and 0.025
  // are the program's defaults.
  EXPECT_DOUBLE_EQ(gSeen.threshold, 5.0);
  EXPECT_DOUBLE_EQ(gSeen.reduction, 0.025);
  EXPECT_EQ(gSeen.restart, "shape.stl");

  // The order is the program's, not the command line's: --voxel_size is typed before --restart but
  // echoed after it. "Solve finished" follows at once because RecordingRun prints nothing.
  const std::string expectedEcho =
      "Debug mode active\n"
      "Dump study active\n"
      "Restarting from initial shape...\n"
      "Using specified voxel size [0.500000]\n"
      "Using specified voxel divisions [12]\n"
      "Use additive smoothing\n"
      "Forcing GPU device id 0\n"
      "Solve finished\n";
  // Compares just the stretch directly behind the banner, as long as the expected text; the timer
  // line after it varies and is left out.
  EXPECT_EQ(r.out.substr(std::string(kBanner).size(), expectedEcho.size()), expectedEcho) << r.out;

  const auto lines = ReadLines(log);
  // Guards the reads of the first three lines, whose order is fixed: application, then version,
  // then obrentis.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("what":"application","where":"Generative Design - Tovrane"})"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("what":"version","where":"1.3.94"})"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("what":"obrentis","where":"14.12.0"})"), std::string::npos);
  // The place of the voxel size record is not fixed, so the whole log is searched. Its value is
  // text with six decimals, the same as in the echo.
  bool sawVoxelSize = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("old"), std::string::npos);
    if (line.find(R"("what":"voxel_size","where":"0.500000"})") != std::string::npos) sawVoxelSize = true;
  }
  EXPECT_TRUE(sawVoxelSize);
}

TEST(Main, OptimizerRulesReachTheRun) {
  const struct {
    std::vector<std::string> args;
    // The expected rule flags, in the order slowRelaxation, convergedBelowTargetContinues,
    // holdStepAfterRegrowth, holdAboveFailure. A list starts from all four off and turns on what
    // it names, so "hold-above-failure" alone gives false, false, false, true.
    bool slow, keepGoing, hold, bounded;
    // Null where the rules equal the default and no line may appear, as with "revised". The echo
    // names the resulting set, not the typed words: the three rules that make up "revised" are
    // reported as [revised] in whatever order they come, and other lists are put in a fixed order
    // with slow-relaxation first.
    const char* echo;  // the line the setting adds, if any
  } cases[] = {
      {{}, true, true, false, true, nullptr},
      {{"--optimizer_rules", "revised"}, true, true, false, true, nullptr},
      {{"--optimizer_rules", "classic"}, false, false, false, false, "Using convergence rules [classic]\n"},
      {{"--optimizer_rules", "continue-below-target"}, false, true, false, false,
       "Using convergence rules [continue-below-target]\n"},
      {{"--optimizer_rules", "continue-below-target,hold-above-failure,slow-relaxation"}, true, true, false, true,
       "Using convergence rules [revised]\n"},
      {{"--optimizer_rules", "continue-below-target,slow-relaxation"}, true, true, false, false,
       "Using convergence rules [slow-relaxation,continue-below-target]\n"},
      {{"--optimizer_rules", "hold-step-after-regrowth,slow-relaxation"}, true, false, true, false,
       "Using convergence rules [slow-relaxation,hold-step-after-regrowth]\n"},
      {{"--optimizer_rules", "hold-above-failure"}, false, false, false, true,
       "Using convergence rules [hold-above-failure]\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-r", "R", "-s", "S"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    gAction = nullptr;
    const RunResult r = RunMain(args);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(gSeen.rules.slowRelaxation, c.slow);
    EXPECT_EQ(gSeen.rules.convergedBelowTargetContinues, c.keepGoing);
    EXPECT_EQ(gSeen.rules.holdStepAfterRegrowth, c.hold);
    EXPECT_EQ(gSeen.rules.holdAboveFailure, c.bounded);
    // Checks both directions: a line must appear when one is expected and must be absent when echo
    // is null.
    EXPECT_EQ(r.out.find("Using convergence rules") != std::string::npos, c.echo != nullptr) << r.out;
    if (c.echo) {
      EXPECT_NE(r.out.find(c.echo), std::string::npos) << r.out;
    }
  }
}

TEST(Main, DefaultsWhenOptionsAreAbsent) {
  gAction = nullptr;
  const RunResult r = RunMain({"-r", "R", "-s", "S"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(gSeen.deviceMode, 0);
  // Here -1 stands for "no device forced". Zero could not, because 0 is itself a device id that
  // can be forced, as the echo test does.
  EXPECT_EQ(gSeen.gpuDeviceId, -1);
  EXPECT_EQ(gSeen.threads, 1u);
  EXPECT_DOUBLE_EQ(gSeen.convergence, 0.01);
  EXPECT_FALSE(gSeen.fields);
  EXPECT_EQ(r.out.find("Forcing GPU device id"), std::string::npos);
}

TEST(Main, FailuresMapToExitCodes) {
  // Has no std::exception base, so handlers for standard exceptions pass it by and only a
  // catch-all can turn it into an exit code.
  struct NotAnException {};
  const struct {
    std::function<void()> action;
    // The type decides first: an ObjectiveError gives 1 even with "CUDA" in its text. Otherwise a
    // text containing "CUDA" in capitals gives 4, and the rest give 2, including the one that says
    // "cuda" and the std::out_of_range that carries the number 1059.
    int code;
    std::vector<std::string> messages;  // report lines in order
    // The text in the log's "last" record. It can differ from the report: an objective failure
    // reports a second line that is not in the record, and the unidentified error appears there
    // without its number.
    const char* lastMessage;
  } cases[] = {
      {[] { throw tovrane::ObjectiveError("ERROR(1059): iteration limit reached, objective failed"); }, 1,
       {"ERROR(1059): iteration limit reached, objective failed", "ERROR(1060): objective failed"},
       "ERROR(1059): iteration limit reached, objective failed"},
      {[] { throw tovrane::ObjectiveError("CUDA in an objective failure"); }, 1,
       {"CUDA in an objective failure", "ERROR(1060): objective failed"}, "CUDA in an objective failure"},
      // A library's own std::out_of_range is no failed objective.
      {[] { throw std::out_of_range("ERROR(1059): not from the run loop"); }, 2,
       {"ERROR(1059): not from the run loop"}, "ERROR(1059): not from the run loop"},
      {[] { (void)std::stoi("99999999999999999999"); }, 2, {"stoi"}, "stoi"},
      // Disconnected ports that reach main without the run loop.
      {[] { throw PortsDisconnectedError(); }, 2, {"ERROR(2011): Geometry ports are disconnected"},
       "ERROR(2011): Geometry ports are disconnected"},
      {[] { throw tovrane::RunError("ERROR(2008): invalid no load or constraint ports for solution."); }, 2,
       {"ERROR(2008): invalid no load or constraint ports for solution."},
       "ERROR(2008): invalid no load or constraint ports for solution."},
      {[] { throw tovrane::RunError("ERROR(5002): gpuDeviceInit() CUDA error"); }, 4,
       {"ERROR(5002): gpuDeviceInit() CUDA error"}, "ERROR(5002): gpuDeviceInit() CUDA error"},
      {[] { throw std::runtime_error("ERROR(5001): CUDA error 2"); }, 4, {"ERROR(5001): CUDA error 2"},
       "ERROR(5001): CUDA error 2"},
      {[] { throw std::runtime_error("ERROR(5001): cuda lower case"); }, 2, {"ERROR(5001): cuda lower case"},
       "ERROR(5001): cuda lower case"},
      {[] { throw std::bad_alloc(); }, 2, {"std::bad_alloc"}, "std::bad_alloc"},
      {[] { throw NotAnException(); }, 2, {"ERROR(1999):UNIDENTIFIED ERROR"}, "UNIDENTIFIED ERROR"},
  };
  for (const auto& c : cases) {
    TempDir dir("main-fail");
    const std::string log = dir.File("events.jsonl");
    gAction = c.action;
    const RunResult r = RunMain({"-r", "R", "-s", "S", "-l", log});
    // Emptied right after the run, before the checks, because a failed ASSERT leaves the test at
    // once and would otherwise hand the throwing action to the next one.
    gAction = nullptr;
    EXPECT_EQ(r.code, c.code) << c.lastMessage;
    std::string expected;
    for (const auto& m : c.messages) expected += m + "\n";
    // Joining the echo's last line to the messages proves that they follow it directly and in
    // order, with no other output in between.
    EXPECT_NE(r.out.find("Use additive smoothing\n" + expected), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Solve finished"), std::string::npos);

    // The "last" record comes before the failure's report lines.
    const auto lines = ReadLines(log);
    // The line count serves as "not found", since no index can reach it; the ASSERT after the loop
    // relies on that.
    std::size_t record = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The backslashes are part of the searched text: the record is JSON stored as a string
      // inside the event's own JSON, so its quotes are escaped.
      if (lines[i].find(R"(\"Type\":\"last\")") != std::string::npos) record = i;
    }
    ASSERT_LT(record, lines.size());
    // The counts 3 and 2 are those RecordingRun wrote before the action threw. The match stops at
    // "Runtime" because its value changes from run to run.
    EXPECT_NE(lines[record].find(std::string(R"({\"Message\":\")") + c.lastMessage +
                                 R"(\",\"NumberOfIterations\":3,\"NumberOfOutcomes\":2,\"Runtime\":)"),
              std::string::npos)
        << lines[record];
    EXPECT_NE(lines[record].find(R"(\"Status\":\"FAILED\",\"Type\":\"last\"})"), std::string::npos);
    // The log must end with the report lines. With the record at index 10 and two messages, for
    // instance, it has 10 + 2 + 1 = 13 lines.
    ASSERT_EQ(record + c.messages.size() + 1, lines.size());
    EXPECT_NE(lines[record + 1].find(R"("why":"error")"), std::string::npos);
  }
}

// The libraries' own failures, thrown by the libraries themselves: each ends
// the run with its text as the ERROR line and exit status 2, the mesh
// library's exception (no standard exception) included.
TEST(Main, LibraryFailuresReachTheErrorLineWithTheirText) {
  // Each action is a library call that has to throw because of the arguments it gets; the result
  // does not matter.
  const std::function<void()> actions[] = {
      [] {
        const MPoint p{0.0, 0.0, 0.0};
        (void)p.DistanceToPoint(nullptr);
      },
      [] {
        const double origin[3] = {0.0, 0.0, 0.0};
        LevelSetSurface surface(4, 4, 4, 0.0, origin, nullptr);
      },
  };
  for (const auto& action : actions) {
    // The action first runs outside the program to learn its text, which is then looked for in the
    // program's output, so the library's wording is not copied here. An empty text means that
    // nothing was thrown.
    std::string text;
    try {
      action();
    } catch (const tovrane::Error& e) {
      text = e.Message();
    }
    ASSERT_FALSE(text.empty()) << "the library did not fail with the run's error type";
    gAction = action;
    const RunResult r = RunMain({"-r", "R", "-s", "S"});
    gAction = nullptr;
    EXPECT_EQ(r.code, 2) << text;
    EXPECT_NE(r.out.find("Use additive smoothing\n" + text + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("UNIDENTIFIED ERROR"), std::string::npos) << r.out;
  }
}

namespace {

// A beam study in the study format (65 x 12 x 12 mm on 1 mm voxels, held by
// a pad at x = 0, pulled at the tip) written to `folder`, with the seed's
// length along x and the tip load as given.
void WriteBeamStudy(const std::string& folder, double seedLength, const std::string& load) {
  std::filesystem::create_directories(folder);
  // The boxes are given by two opposite corners. The pad covers x from 0 to 4 and the tip x from
  // 61 to 65, so a seedLength of 65 is needed for the tip to lie within the design space.
  WriteObrentisGeometryFile(folder + "/Space.obrentis", testshapes::Box(0, 0, 0, seedLength, 12, 12));
  WriteObrentisGeometryFile(folder + "/Pad.obrentis", testshapes::Box(0, 0, 0, 4, 12, 12));
  WriteObrentisGeometryFile(folder + "/Tip.obrentis", testshapes::Box(61, 0, 0, 65, 12, 12));
  // The load is pasted in as JSON text, so it has to be a complete array such as [0, 0, -300]. The
  // region ids in the load case must match those declared above it. The unnamed stream closes at
  // the end of the statement, so the file is complete when the function returns.
  std::ofstream(folder + "/Study.json") << R"({
    "optimizationObjective": {"massTarget": {"targetMassReductionPercentage": 25, "safetyFactor": 2.0,
                                             "featureResolution": 1.0}},
    "seedRegions": [{"id": "space", "regionFilename": "Space.obrentis"}],
    "boundaryConditionRegions": [{"id": "pad", "regionFilename": "Pad.obrentis"},
                                 {"id": "tip", "regionFilename": "Tip.obrentis"}],
    "materialProperties": {"name": "Steel", "density": 7.85e-6, "elasticModulus": 210000,
                           "poissonRatio": 0.3, "strength": 350},
    "loadcases": [{"constraints": [{"type": "VOLUME", "boundaryConditionRegionId": "pad",
                                    "constrainX": true, "constrainY": true, "constrainZ": true}],
                   "loads": [{"type": "VOLUME", "boundaryConditionRegionId": "tip",
                              "loadVector": )" + load + R"(}]}]
  })";
}

}  // namespace

TEST(Main, RunFailuresFromTheRealRunEndWithTheirLine) {
  // The program's own run function on inputs that fail: each ends with its
  // ERROR lines as the last reports and its exit status.
  TempDir dir("main-run");
  // This folder is deliberately not created; the first case needs a root that does not exist.
  const std::string missing = dir.File("missing");
  // A load so large that the solve overflows: the solver finds no finite
  // solution and says so through its failure return.
  const std::string overloaded = dir.File("overloaded");
  // 1e300 is still a finite double, as the limit is about 1.8e308, so the number itself can be
  // read; a product of two such values, 1e600, cannot be held.
  WriteBeamStudy(overloaded, 65, "[0, 0, -1e300]");
  // A sound beam whose design grid the mesh library refuses: any grid it
  // cannot hold is caught by the voxel budget first, so its entry is replaced
  // for this case by one that answers null, as the library does on a refusal.
  const std::string refused = dir.File("refused");
  WriteBeamStudy(refused, 65, "[0, 0, -300]");
  const struct {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // the last report lines, in order
    // Left out by the cases that use the real mesh library, which then get false.
    bool meshRefuses = false;
  } cases[] = {
      // Set-up: the project root does not exist.
      {{"-r", missing, "-s", "S", "-c"}, 2, {"ERROR(1071): project root [" + missing + "] does not exist"}},
      // Study import: a data-model study is refused, the import returns false.
      // A study the project's documents do not hold; the framework's message
      // ends in a line feed inside the brackets.
      {{"-r", dir.Str(), "-s", "S", "-c"}, 2,
       {"ERROR(1043): ODM general load failure - [" + dir.Str() +
            "], error [-2013265913 / Can't get json file for object id: S",
        "]"}},
      // A forced GPU without a device.
      {{"-r", dir.Str(), "-s", "S", "-g"}, 2, {"ERROR(1013): GPU requested but not found"}},
      // A restart of a study in the study format, refused before the run.
      {{"-r", dir.Str(), "-s", "S", "-e", "--restart", "5"}, 2,
       {"ERROR(1019): --restart needs a data-model study; the study format (-e) starts afresh"}},
      // The solver's failure at the first solve: the objective cannot be reached.
      {{"-r", overloaded, "-s", "S", "-e", "-c"}, 1,
       {"ERROR(2011): Structure is ill defined: the solver found no finite solution", "ERROR(1060): objective failed"}},
      // The mesh library refuses the design grid.
      {{"-r", refused, "-s", "S", "-e", "-c"}, 2,
       {"ERROR(2021): Voxel size too small for problem domain. Please use coarser grid!"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // The argument list is built here and not by RunMain, because RunMain passes RecordingRun and
    // these cases need the program's own run.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "tovrane");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    MeshLibApi* const api = GetMeshLibApi();
    // The table of mesh functions is shared by the whole process, so the original entry is kept to
    // be put back. The replacement captures nothing, which is what lets it convert to a plain
    // function pointer.
    const auto createFromBounds = api->CreateLevelSetSurfaceFromBounds;
    if (c.meshRefuses) api->CreateLevelSetSurfaceFromBounds = [](const double*, double) -> BoundSurfaces* { return nullptr; };
    testing::internal::CaptureStdout();
    const int code = TovraneMain(static_cast<int>(argv.size()), argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    // Restored before the first check, since the ASSERT below may leave the test and later tests
    // would then still get null for every grid.
    api->CreateLevelSetSurfaceFromBounds = createFromBounds;
    EXPECT_EQ(code, c.code);
    const auto lines = SplitLines(out);
    ASSERT_GE(lines.size(), c.lines.size() + 1) << out;
    // The run timer's line is last.
    const std::vector<std::string> ending(lines.end() - static_cast<std::ptrdiff_t>(c.lines.size()) - 1,
                                          lines.end() - 1);
    EXPECT_EQ(ending, c.lines) << out;
    // The line "ERROR(1060)" and exit code 1 must come together: set-up and import failures may
    // not be reported as a failed objective.
    EXPECT_EQ(out.find("ERROR(1060)") != std::string::npos, c.code == 1) << out;
  }
}

TEST(Main, SolverLinesGoThroughTheReport) {
  TempDir dir("main-solver");
  const std::string log = dir.File("events.jsonl");
  // Logs from inside the run, when the program has its report in place. The text ends in a space,
  // which must survive into the output.
  gAction = [] { SolverLog("#3  Reinitial the iteration "); };
  const RunResult r = RunMain({"-r", "R", "-s", "S", "-l", log});
  gAction = nullptr;
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\n#3  Reinitial the iteration \nSolve finished\n"), std::string::npos) << r.out;
  bool logged = false;
  for (const auto& line : ReadLines(log)) {
    // The same line must also reach the event log, as an "info" record from "solver"; the printed
    // text alone would not show that.
    if (line.find(R"("why":"info","what":"solver")") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
  // The sink is a process-wide setting that outlasts the run, so it is set to null to keep later
  // tests from inheriting the one used here.
  SetSolverLogSink(nullptr);
}

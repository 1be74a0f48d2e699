#include "schema/ObrentisRegisteredClasses.h"
#include "app/Main.h"

#include <boost/program_options.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Obrentis/base/ObrentisUniqueId.h"
#include "appbase/AppConfig.h"
#include "appbase/Error.h"
#include "appbase/Factory.h"
#include "appbase/Report.h"
#include "appbase/RunStatus.h"
#include "appbase/RunTimer.h"
#include "export/debug/DebugOutput.h"
#include "topoopt/model/ConvergenceRules.h"
#include "vesasolver/kernels/SolverLog.h"

namespace po = boost::program_options;

namespace {

constexpr const char* kRestartNeedsDataModelText =
    "ERROR(1019): --restart needs a data-model study; the study format (-e) starts afresh";

std::string FormatFixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  return buffer;
}

// Option values that the options library would take too readily: it reads
// "nan" and "inf" as reals, wraps "-1" around to the largest unsigned count
// and takes any integer for a count. Each type has its own check; a value
// that fails it is refused with a line that names the option, the value and
// what the option takes.
struct FiniteReal {
  double value;
};
// A finite real of 0 or more.
struct NonNegativeReal {
  double value;
};
// A finite real above 0.
struct PositiveReal {
  double value;
};
// A count of 1 or more, written as decimal digits (a leading '+' allowed).
struct Count {
  std::uint64_t value;
};
// A 32-bit whole number of 0 or more.
struct NonNegativeInt {
  int value;
};
// A 32-bit whole number of 1 or more.
struct PositiveInt {
  int value;
};

constexpr const char* kNeedsFiniteReal = "a finite number";
constexpr const char* kNeedsNonNegativeReal = "a finite number of 0 or more";
constexpr const char* kNeedsPositiveReal = "a finite number above 0";
constexpr const char* kNeedsNonNegativeWhole = "a whole number of 0 or more";
constexpr const char* kNeedsPositiveWhole = "a whole number of 1 or more";

// The options library puts the option's name in place of
// %canonical_option% when the error leaves the parser.
[[noreturn]] void RefuseValue(const std::string& text, const char* needs) {
  po::error_with_option_name error(std::string("the argument ('%value%') for option '%canonical_option%' is "
                                               "invalid: it needs ") +
                                   needs);
  error.set_substitute("value", text);
  throw error;
}

// The option's single value read as a whole by from_chars, after at most one
// leading '+'; a text it does not read to its end is refused.
template <typename T>
T ParseWhole(const std::string& text, const char* needs) {
  T value{};
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto r = std::from_chars(begin, end, value);
  if (begin == end || r.ec != std::errc() || r.ptr != end) RefuseValue(text, needs);
  return value;
}

double ParseFinite(const std::string& text, const char* needs) {
  const double value = ParseWhole<double>(text, needs);
  if (!std::isfinite(value)) RefuseValue(text, needs);
  return value;
}

void validate(boost::any& v, const std::vector<std::string>& values, FiniteReal*, int) {
  po::validators::check_first_occurrence(v);
  v = FiniteReal{ParseFinite(po::validators::get_single_string(values), kNeedsFiniteReal)};
}

void validate(boost::any& v, const std::vector<std::string>& values, NonNegativeReal*, int) {
  po::validators::check_first_occurrence(v);
  const std::string& text = po::validators::get_single_string(values);
  const double value = ParseFinite(text, kNeedsNonNegativeReal);
  if (value < 0) RefuseValue(text, kNeedsNonNegativeReal);
  v = NonNegativeReal{value};
}

void validate(boost::any& v, const std::vector<std::string>& values, PositiveReal*, int) {
  po::validators::check_first_occurrence(v);
  const std::string& text = po::validators::get_single_string(values);
  const double value = ParseFinite(text, kNeedsPositiveReal);
  if (!(value > 0)) RefuseValue(text, kNeedsPositiveReal);
  v = PositiveReal{value};
}

void validate(boost::any& v, const std::vector<std::string>& values, Count*, int) {
  po::validators::check_first_occurrence(v);
  // from_chars reads an unsigned count from digits only: no sign, no space.
  const std::string& text = po::validators::get_single_string(values);
  const std::uint64_t value = ParseWhole<std::uint64_t>(text, kNeedsPositiveWhole);
  if (value < 1) RefuseValue(text, kNeedsPositiveWhole);
  v = Count{value};
}

void validate(boost::any& v, const std::vector<std::string>& values, NonNegativeInt*, int) {
  po::validators::check_first_occurrence(v);
  const std::string& text = po::validators::get_single_string(values);
  const int value = ParseWhole<int>(text, kNeedsNonNegativeWhole);
  if (value < 0) RefuseValue(text, kNeedsNonNegativeWhole);
  v = NonNegativeInt{value};
}

void validate(boost::any& v, const std::vector<std::string>& values, PositiveInt*, int) {
  po::validators::check_first_occurrence(v);
  const std::string& text = po::validators::get_single_string(values);
  const int value = ParseWhole<int>(text, kNeedsPositiveWhole);
  if (value < 1) RefuseValue(text, kNeedsPositiveWhole);
  v = PositiveInt{value};
}

// Values of the command line; each option stores into its member, which
// keeps its initial value when the option is absent.
struct Options {
  bool help = false;
  std::string root;
  std::string study;
  std::string initial;
  std::string log;
  bool debug = false;
  bool studyDump = false;
  bool protobuf = false;
  bool tovraneDm = false;
  NonNegativeInt numberOfRuns{0};
  bool geometryObrentis = false;
  bool geometryAscii = false;
  bool geometryBinary = false;
  bool useCpu = false;
  bool useGpu = false;
  Count maxSolverThreads{1};
  bool useRefinement = false;
  NonNegativeReal maxReductionPerIter{0.025};
  NonNegativeReal volumeChangeThreshold{5};
  std::string nastran;
  std::string restart;
  PositiveReal voxelSize{0};
  PositiveInt voxelDivision{0};
  PositiveReal convergence{0.01};
  bool voxelFields = false;
  int gpuDeviceId = -1;
  bool useConstOdmGuids = false;
  bool voxelScalars = false;
  std::string convergenceRules = "revised";
};

// Declares the options, parses and notifies. Any error of the options
// library prints the visible group and becomes "ERROR(1019): ".
void ParseCommandLine(int argc, const char* const* argv, Options& o) {
  po::options_description visible("Options");
  const std::string threadsHelp =
      "Maximum number of solvers run in parallel (default " + std::to_string(o.maxSolverThreads.value) + ")";
  const std::string convergenceHelp = "Specify convergence threshold (default " + FormatFixed(o.convergence.value) + ")";
  visible.add_options()
      ("help,h", po::bool_switch(&o.help), "Detailed help")
      ("root,r", po::value<std::string>(&o.root)->required(), "REQUIRED - Root of project")
      ("study,s", po::value<std::string>(&o.study)->required(), "REQUIRED - Study ID")
      ("initial,i", po::value<std::string>(&o.initial), "Initial shape output only")
      ("log,l", po::value<std::string>(&o.log), "Log file")
      ("debug,d", po::bool_switch(&o.debug), "Output optimized shapes in VTK format to debug folder")
      ("study_dump,u", po::bool_switch(&o.studyDump), "Dump study to tovrane data model folder")
      ("protobuf,p", po::bool_switch(&o.protobuf), "Use Protobuf I/O instead of JSON")
      ("tovrane_dm,e", po::bool_switch(&o.tovraneDm), "Use Tovrane DM")
      ("number_of_runs,n", po::value<NonNegativeInt>(&o.numberOfRuns),
       "Force maximum number of runs (0: the solver's own limit of 150)")
      ("outcome_geometry_obrentis,t", po::bool_switch(&o.geometryObrentis),
       "Use obrentis format for outcome geometry")
      ("outcome_geometry_ascii,a", po::bool_switch(&o.geometryAscii), "Use ascii format for outcome geometry")
      ("outcome_geometry_binary,b", po::bool_switch(&o.geometryBinary), "Use binary format for outcome geometry")
      ("use_cpu,c", po::bool_switch(&o.useCpu), "Force CPU")
      ("use_gpu,g", po::bool_switch(&o.useGpu), "Force GPU")
      ("max_solver_threads,m", po::value<Count>(&o.maxSolverThreads), threadsHelp.c_str())
      ("use_refinement,f", po::bool_switch(&o.useRefinement), "Automatic refinement")
      ("max_reduction_per_iter", po::value<NonNegativeReal>(&o.maxReductionPerIter),
       "Max volume reduction ratio per iteration")
      ("volume_change_threshold,v", po::value<NonNegativeReal>(&o.volumeChangeThreshold),
       "Percent volume change threshold for saving outcome (0: every iteration; above 100 acts as 100)")
      ("nastran", po::value<std::string>(&o.nastran), "Nastran output file")
      ("restart", po::value<std::string>(&o.restart), "Input shape file or ID of an outcome to start from")
      ("voxel_size", po::value<PositiveReal>(&o.voxelSize), "Specify initial voxel size (above 0)")
      ("voxel_division", po::value<PositiveInt>(&o.voxelDivision),
       "Specify initial voxel divisions (1 or more; fewer than 64 count as 64)")
      ("convergence", po::value<PositiveReal>(&o.convergence), convergenceHelp.c_str())
      ("voxel_fields", po::bool_switch(&o.voxelFields), "Output all scalars and fields in debug mode")
      ("gpu_device_id", po::value<int>(&o.gpuDeviceId),
       "Index of GPU to use for GPU solve. If not set it will be automatically chosen based on performance.")
      ("use_const_odm_guids", po::bool_switch(&o.useConstOdmGuids), "Specify constant guids for ODM objects")
      ("optimizer_rules", po::value<std::string>(&o.convergenceRules),
       "revised (default), classic, or a comma list of slow-relaxation, continue-below-target, "
       "hold-step-after-regrowth, hold-above-failure");

  po::options_description hidden("Deprecated options");
  hidden.add_options()("voxel_scalars", po::bool_switch(&o.voxelScalars), "Output all scalars in debug mode");

  po::options_description all("All options");
  all.add(visible).add(hidden);

  try {
    const po::parsed_options parsed = po::parse_command_line(argc, argv, all);
    // Words that follow no option would be dropped without a word; no
    // option of this program takes its value that way.
    for (const po::option& option : parsed.options) {
      if (option.position_key >= 0 || option.string_key.empty()) {
        const std::string word = option.original_tokens.empty() ? std::string() : option.original_tokens.front();
        throw po::error("the argument '" + word + "' belongs to no option");
      }
    }
    po::variables_map vm;
    po::store(parsed, vm);
    po::notify(vm);
    ConvergenceRules rules;
    if (!ParseConvergenceRules(o.convergenceRules, rules)) {
      throw po::error("the argument ('" + o.convergenceRules + "') for option '--optimizer_rules' is invalid");
    }
  } catch (const po::error& e) {
    std::cout << visible << std::endl;
    throw tovrane::RunError(std::string("ERROR(1019): ") + e.what());
  }
}

// Reports the options that change the run.
void EchoOptions(const Options& o) {
  if (o.debug) Report("info", "debug", "1", "Debug mode active");
  if (o.studyDump) Report("info", "study_dump", "1", "Dump study active");
  if (o.protobuf) Report("info", "protobuf", "1", "Use protobuf active");
  if (o.tovraneDm) Report("info", "tovrane_dm", "1", "Use tovrane data model active");
  if (o.useRefinement) Report("info", "use_refinement", "1", "Use automatic refinement");
  if (!o.restart.empty()) Report("info", "restart", o.restart, "Restarting from initial shape...");
  if (o.voxelSize.value > 0) {
    const std::string size = FormatFixed(o.voxelSize.value);
    Report("info", "voxel_size", size, "Using specified voxel size [" + size + "]");
  }
  if (o.voxelDivision.value > 0) {
    const std::string count = std::to_string(o.voxelDivision.value);
    Report("info", "voxel_division", count, "Using specified voxel divisions [" + count + "]");
  }
  Report("info", "smooth", "1", "Use additive smoothing");
  if (o.gpuDeviceId >= 0) {
    const std::string index = std::to_string(o.gpuDeviceId);
    Report("info", "gpu_device_id", index, "Forcing GPU device id " + index);
  }
}

// The solver's lines reach the console and the event log like every other
// message of the program.
void ReportSolverLine(const std::string& line) { Report("info", "solver", "", line); }

}  // namespace

int TovraneMain(int argc, const char* const* argv, RunOptimizationFunction run) {
  RunTimer timer;
  // False only when the name is taken already: by this same factory in a
  // process that runs main twice (the tests).
  static_cast<void>(RegisterFactory(AppConfigTypeName(), &CreateAppConfig));
  {
    // The handle is released at once; the process-wide instance stays.
    CreateByName(AppConfigTypeName(), nullptr);
  }

  SetSolverLogSink(&ReportSolverLine);
  // The data-model classes a project may hold, created by name when it loads.
  // Registration of the built-in table, which cannot fail.
  static_cast<void>(ObrentisDataModel::RegisterSchemaClasses());

  int iterationCounter = 0;
  int outcomeCounter = 0;
  // The "last" record and the report lines of a run that ends with `text`.
  const auto fail = [&](const std::string& text, const LightestOutcome* lightest = nullptr) {
    WriteLastStatus(timer.ElapsedSeconds(), iterationCounter, outcomeCounter, "FAILED", text, lightest);
    Report("error", text, "", text);
  };
  try {
    PrintBanner();
    Options o;
    ParseCommandLine(argc, argv, o);
    if (o.help) return 0;
    // Starting-shape output: an extension that no shape writer knows is refused
    // before the study is loaded, instead of running and writing nothing.
    if (!o.initial.empty() && !IsShapeFilePath(o.initial)) {
      throw tovrane::RunError("ERROR(1019): the option '--initial' needs a file ending in " +
                              std::string(kShapeFileExtensions) + " [" + o.initial + "]");
    }

    // The study format keeps no stored outcomes and reads no starting shape:
    // a restart would silently start afresh and overwrite the outcomes.
    if (!o.restart.empty() && o.tovraneDm) throw tovrane::RunError(kRestartNeedsDataModelText);

    StartApplicationLog(o.log);
    EchoOptions(o);

    int deviceMode = 0;
    if (o.useCpu) deviceMode = 1;
    if (o.useGpu) deviceMode = 2;
    obrentis::SetDeterministicIds(o.useConstOdmGuids);

    const bool smoothing = true;
    ConvergenceRules rules;
    static_cast<void>(ParseConvergenceRules(o.convergenceRules, rules));  // checked with the options
    if (o.convergenceRules != ConvergenceRulesText(ConvergenceRules{})) {
      Report("info", "optimizer_rules", o.convergenceRules,
             "Using convergence rules [" + ConvergenceRulesText(rules) + "]");
    }
    run(o.root, o.study, o.numberOfRuns.value, o.debug, o.studyDump, o.protobuf, o.tovraneDm,
        o.maxReductionPerIter.value, o.volumeChangeThreshold.value, o.geometryObrentis, o.geometryAscii, o.geometryBinary, deviceMode, o.initial,
        o.useRefinement, o.nastran, o.restart, o.voxelSize.value, o.voxelDivision.value, smoothing, o.convergence.value,
        o.voxelFields || o.voxelScalars, o.gpuDeviceId, &iterationCounter, &outcomeCounter, timer,
        o.maxSolverThreads.value, rules);

    Report("info", "tovrane", "complete", "Solve finished");
    return tovrane::kExitSuccess;
  } catch (const tovrane::Error& e) {
    const auto* missed = dynamic_cast<const ObjectiveMissedError*>(&e);
    fail(e.Message(), missed ? &missed->Lightest() : nullptr);
    if (e.ExitStatus() == tovrane::kExitObjectiveFailed) {
      Report("error", "objective", "failed", "ERROR(1060): objective failed");
    }
    return e.ExitStatus();
  } catch (const std::exception& e) {
    // Any other exception, a library's own std::out_of_range included, is an
    // unexpected end of the run.
    const std::string text = e.what();
    fail(text);
    return text.find("CUDA") != std::string::npos ? tovrane::kExitDeviceFailed : tovrane::kExitFailed;
  } catch (...) {
    // The program's last boundary: every library fails with the run's error
    // type or a standard exception, both handled above; anything else carries
    // no text to report.
    WriteLastStatus(timer.ElapsedSeconds(), iterationCounter, outcomeCounter, "FAILED", "UNIDENTIFIED ERROR");
    Report("error", "UNIDENTIFIED ERROR", "", "ERROR(1999):UNIDENTIFIED ERROR");
    return tovrane::kExitFailed;
  }
}

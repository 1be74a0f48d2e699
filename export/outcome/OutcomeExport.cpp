#include "export/outcome/OutcomeExport.h"

#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "TovraneDataModel/Tovrane.pb.h"
#include "app/base/IterationState.h"
#include "app/base/NotBuilt.h"
#include "app/base/PathUtils.h"
#include "app/base/Report.h"
#include "app/base/RunContext.h"
#include "export/debug/DebugOutput.h"
#include "export/geometry/ObrentisGeometryFile.h"
#include "export/outcome/ProtobufJson.h"
#include "export/geometry/WholeFile.h"
#include "platform/FileSystem.h"

namespace {

const char* const kOutcomesFolder = "DesignOutcomes";
const char* const kOutcomePrefix = "DesignOutcome-";

std::string FormatFixed(double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The ERROR line for the latest outcome that could not be saved, should it
// be the final one.
thread_local std::string lastNotSaved;

void ReportNotSaved(std::int32_t n, const std::string& file, const std::string& why) {
  Report("error", "output", file,
         "Output: outcome [" + std::to_string(n) + "] not saved: " + why + " [" + file + "]");
  lastNotSaved = std::string(kFinalOutcomeNotSavedText) + "[" + std::to_string(n) + "] could not be saved in [" +
                 ParentFolder(file, false) + "]: " + why;
}

// The writer's reason, when the system gave one, after the failed step.
std::string WithReason(const std::string& what) {
  const std::string reason = platform::LastReplaceFileFailure();
  return reason.empty() ? what : what + " (" + reason + ")";
}

// "DesignOutcome-<digits>" followed by the suffix (empty for the bare name).
bool IsOutcomeName(const std::string& name, const std::string& suffix) {
  const std::string prefix = kOutcomePrefix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Removes the entries of the folder that the predicate picks; the paths that
// stayed are added to `kept`.
template <class Pick>
void RemoveEntries(const std::string& folder, Pick pick, std::vector<std::string>& kept) {
  for (const std::string& name : platform::FolderEntryNames(folder)) {
    if (!pick(name)) continue;
    const std::string path = JoinPath(folder, name);
    if (!platform::RemoveFileOrEmptyFolder(path)) kept.push_back(path);
  }
}

}  // namespace

std::string OutcomeShapeId(const std::string& fileName) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const unsigned char b : fileName) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  return std::to_string(h);
}

std::string FormatDoubleList(const std::vector<double>& values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ",";
    text += FormatFixed(values[i]);
  }
  return text;
}

void SaveOutcome(const OutcomeBinding& binding, const IterationState& state, double runtime) {
  RunContext& context = *binding.context;
  int& counter = *binding.outcomeCounter;
  lastNotSaved.clear();
  const std::string r = SaveOutcomeGeometry(context, counter, runtime, state);
  if (binding.failure) *binding.failure = r.empty() ? lastNotSaved : std::string();
  if (r.empty()) return;
  const std::string message = "Output: Saving outcome [" + std::to_string(counter) + "]\nOutput Path: [" +
                              context.mOutcomePaths[counter] + "]";
  Report("output", "iteration", r, message);
  ++counter;
  *binding.produced = true;
}

std::string SaveOutcomeGeometry(RunContext& context, std::int32_t n, double runtime, const IterationState& state) {
  if (context.mTovraneDm) return WriteDesignOutcomesTovrane(context, n, state);
  return WriteDesignOutcomeObrentis(context, n, runtime, state);
}

std::string WriteDesignOutcomesTovrane(RunContext& context, std::int32_t n, const IterationState& state) {
  const std::string d = JoinPath(context.mRoot, kOutcomesFolder);
  IsFolder(d);
  const std::string name = kOutcomePrefix + std::to_string(n);
  const std::string g = name + ".obrentis";
  if (!state.outputGeometry) {
    ReportNotSaved(n, JoinPath(JoinPath(d, name), g), "the iteration produced no surface");
    return "";
  }
  const std::string e = JoinPath(d, name);
  IsFolder(e);
  const std::string geometryPath = JoinPath(e, g);
  if (context.mDebug) WriteOptimizedShapePlain(d, n, state.outputGeometry);

  const std::string written = WriteObrentisGeometryFile(geometryPath, state.outputGeometry);
  if (written.empty()) {
    ReportNotSaved(n, geometryPath, WithReason("geometry file not written"));
    return "";
  }

  TovraneDataModel::DesignOutcome outcome;
  outcome.set_id(std::to_string(n));
  outcome.mutable_optimized_shape()->set_id(OutcomeShapeId(g));
  outcome.mutable_optimized_shape()->set_filename(g);
  outcome.set_optimized_shape_mass(state.mass);
  outcome.set_optimized_shape_volume(state.volume);
  outcome.set_safety_factor(state.minimumFactorOfSafety);
  outcome.set_von_mises_stress_maximum(state.maximumVonMisesStress);
  outcome.set_displacement_maximum(state.maximumDisplacement);
  outcome.set_is_objective_reached(state.objective);
  outcome.set_material_name(state.material);

  std::string m;
  std::string bytes;
  if (context.mProtobuf) {
    m = JoinPath(d, name + ".tovrane");
    outcome.SerializeToString(&bytes);
  } else {
    m = JoinPath(d, name + ".json");
    if (!WriteProtobufJson(outcome, bytes)) {
      // The outcome is saved whole or not at all.
      platform::RemoveFileOrEmptyFolder(geometryPath);
      ReportNotSaved(n, m, "the outcome could not be converted to JSON");
      return "";
    }
  }
  if (!WriteWholeFile(m, [&bytes](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      })) {
    platform::RemoveFileOrEmptyFolder(geometryPath);
    ReportNotSaved(n, m, WithReason("outcome file not written"));
    return "";
  }
  context.mOutcomePaths[n] = geometryPath;
  return ToBackslashes(m);
}

std::string WriteDesignOutcomeObrentis(RunContext&, std::int32_t, double, const IterationState&) {
  ThrowNotBuilt("WriteDesignOutcomeObrentis (data-model outcomes)");
}

std::vector<std::string> ExistingOutcomeFolders(const std::string& root) {
  std::vector<std::string> folders;
  const std::string d = JoinPath(root, kOutcomesFolder);
  if (platform::GetPathKind(d) == platform::PathKind::Missing && !platform::IsSymbolicLink(d)) return folders;
  folders.push_back(d);
  folders.push_back(JoinPath(d, kDebugFolderName));
  for (const std::string& name : platform::FolderEntryNames(d)) {
    if (IsOutcomeName(name, "")) folders.push_back(JoinPath(d, name));
  }
  return folders;
}

std::vector<std::string> RemoveEarlierOutcomes(const std::string& root) {
  std::vector<std::string> kept;
  const std::string d = JoinPath(root, kOutcomesFolder);
  if (!platform::FolderExists(d)) return kept;
  // Each outcome folder's geometry file and unfinished writes, then the folder
  // itself when nothing else is in it.
  for (const std::string& name : platform::FolderEntryNames(d)) {
    if (!IsOutcomeName(name, "") || platform::IsSymbolicLink(JoinPath(d, name))) continue;
    const std::string geometry = name + ".obrentis";
    RemoveEntries(
        JoinPath(d, name),
        [&geometry](const std::string& entry) {
          return entry == geometry ||
                 (entry.compare(0, geometry.size(), geometry) == 0 && platform::IsReplaceFileTemporary(entry));
        },
        kept);
  }
  RemoveEntries(
      d,
      [](const std::string& entry) {
        const bool temporary = platform::IsReplaceFileTemporary(entry);
        const std::string stem = temporary ? entry.substr(0, entry.rfind(".tmp")) : entry;
        return IsOutcomeName(stem, ".json") || IsOutcomeName(stem, ".tovrane") ||
               (!temporary && IsOutcomeName(stem, ""));
      },
      kept);
  // The outcome shapes of the debug mode and their parts.
  const std::string debug = JoinPath(d, kDebugFolderName);
  if (platform::FolderExists(debug) && !platform::IsSymbolicLink(debug)) {
    RemoveEntries(debug, &IsDebugShapeFileName, kept);
  }
  return kept;
}

void ReportOutcomeStatistics(const void*, const IterationState& state) {
  double area = 0.0;
  double volume = 0.0;
  if (state.outputGeometry) {
    vtkNew<vtkMassProperties> properties;
    properties->SetInputData(state.outputGeometry);
    properties->Update();
    area = properties->GetSurfaceArea();
    volume = properties->GetVolume();
  }
  const struct {
    const char* what;
    const char* label;
    double value;
  } lines[] = {
      {"area", "Surface area [", area},
      {"volume", "Volume [", volume},
      {"mass", "Mass [", state.mass},
      {"safety", "FoS [", state.minimumFactorOfSafety},
  };
  for (const auto& line : lines) {
    const std::string text = FormatFixed(line.value);
    Report("info", line.what, text, line.label + text + "]");
  }
}

#include "export/outcome/OutcomeExport.h"

#include <vtkMassProperties.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <json/value.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "TovraneDataModel/Tovrane.pb.h"
#include "appbase/IterationState.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "export/debug/DebugOutput.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/outcome/OutcomePayloadWriters.h"
#include "export/outcome/ProtobufJson.h"
#include "geometryio/WholeFile.h"
#include "platform/FileSystem.h"

namespace {

namespace odm = ObrentisDataModel;

const char* const kOutcomesFolder = kOutcomesFolderName;
const char* const kOutcomePrefix = "DesignOutcome-";
const char* const kGeometryPrefix = "Geometry-";
const char* const kSolverVersion = "1.3.94";
const char* const kComponentFile = "Component";
const char* const kNoSurface = "the iteration produced no surface";

std::string FormatFixed(double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The ERROR line for the latest outcome that could not be saved, should it
// be the final one.
thread_local std::string lastNotSaved;

// `where` is the file (or, for a project save, the folder) that could not be
// written; `folder` the folder the final-outcome error names.
void ReportNotSavedIn(std::int32_t n, const std::string& where, const std::string& folder, const std::string& why) {
  Report("error", "output", where,
         "Output: outcome [" + std::to_string(n) + "] not saved: " + why + " [" + where + "]");
  lastNotSaved = std::string(kFinalOutcomeNotSavedText) + "[" + std::to_string(n) + "] could not be saved in [" +
                 folder + "]: " + why;
}

void ReportNotSaved(std::int32_t n, const std::string& file, const std::string& why) {
  ReportNotSavedIn(n, file, ParentFolder(file, false), why);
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

// Every digit of each value ("%.17g"), so that a restart continues from the
// energies that were stored, however small.
std::string FormatExactList(const std::vector<double>& values) {
  std::string text;
  char number[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ",";
    std::snprintf(number, sizeof number, "%.17g", values[i]);
    text += number;
  }
  return text;
}

Json::Value RealArray(const std::vector<double>& values) {
  Json::Value array(Json::arrayValue);
  for (const double value : values) array.append(value);
  return array;
}

// The restart record of an outcome, which a later run reads back to continue
// from it; the other members are for the host application and for inspection.
Json::Value RestartData(const RunContext& context, const IterationState& state, double runtime,
                        const std::vector<double>& direction) {
  Json::Value data(Json::objectValue);
  data["objective"] = state.objective;
  data["convergence"] = state.convergence;
  // The optimisation's iteration: a restarted run counts on from the stored
  // outcome's, so that a later restart from this outcome knows what is done.
  data["iteration"] = Json::Int64(context.mRestartIteration + state.iteration);
  data["size"] = state.size;
  data["voxels"] = Json::Int(state.voxels);
  data["surfaceVMS"] = state.surfaceVMS;
  data["targetVolume"] = state.targetVolume;
  data["direction"] = FormatDoubleList(direction);
  data["runtime"] = runtime;
  data["boundingBox"] = RealArray({state.boundingBox.begin(), state.boundingBox.end()});
  data["initialVolume"] = context.mInitialVolume;
  data["nextRefineReduction"] = state.nextRefineReduction;
  data["strainEnergyHistory"] = FormatExactList(state.strainEnergyHistory);
  if (!state.levels.empty()) {
    // The model fills the milling lists together; a shorter one ends the list
    // rather than reading past it.
    const std::size_t count =
        std::min({static_cast<std::size_t>(state.millingDirectionCount), state.millingDirections.size(),
                  state.levels.size(), state.biDirectional.size()});
    Json::Value milling(Json::arrayValue);
    for (std::size_t i = 0; i < count; ++i) {
      Json::Value entry(Json::objectValue);
      entry["vector"] = RealArray(state.millingDirections[i]);
      entry["levels"] = RealArray(state.levels[i]);
      entry["biDirectional"] = static_cast<bool>(state.biDirectional[i]);
      milling.append(entry);
    }
    data["millingDirections"] = milling;
  }
  return data;
}

// Installs the payload writer that the run's geometry options choose, with
// the extension of the file it writes.
void InstallPayloadWriter(odm::Geometry& geometry, const RunContext& context, const PayloadWriterBinding& binding) {
  auto& component = geometry.GetComponent();
  if (context.mOutcomeGeometryBinary) {
    component.SetWriter(RawPayloadWriter{binding}, RawPayloadWriter::kExtension);
  } else if (context.mOutcomeGeometryObrentis) {
    component.SetWriter(ObrentisPayloadWriter{binding}, ObrentisPayloadWriter::kExtension);
  } else {
    component.SetWriter(StlPayloadWriter{binding}, StlPayloadWriter::kExtension);
  }
}

// Takes the outcome out of the study again, so that the next save deletes
// whatever of its files the failed save left.
void WithdrawOutcome(odm::SolverStudy& study, const std::string& id) {
  auto& outcomes = study.GetDesignOutcomes();
  for (std::size_t i = outcomes.size(); i-- > 0;) {
    if (std::string(outcomes[i]->GetId()) == id) {
      outcomes.Remove(i);
      return;
    }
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
  if (binding.identifier) *binding.identifier = context.mTovraneDm ? kOutcomePrefix + std::to_string(counter) : r;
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
    ReportNotSaved(n, JoinPath(JoinPath(d, name), g), kNoSurface);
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
      // The outcome is saved whole or not at all (a geometry file that cannot
      // be removed is reported with the outcome's failure).
      static_cast<void>(platform::RemoveFileOrEmptyFolder(geometryPath));
      ReportNotSaved(n, m, "the outcome could not be converted to JSON");
      return "";
    }
  }
  if (!WriteWholeFile(m, [&bytes](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      })) {
    static_cast<void>(platform::RemoveFileOrEmptyFolder(geometryPath));
    ReportNotSaved(n, m, WithReason("outcome file not written"));
    return "";
  }
  context.mOutcomePaths[n] = geometryPath;
  return ToBackslashes(m);
}

std::string WriteDesignOutcomeObrentis(RunContext& context, std::int32_t n, double runtime,
                                       const IterationState& state) {
  const auto study = std::dynamic_pointer_cast<odm::SolverStudy>(context.mStudy);
  if (!study) throw std::logic_error("WriteDesignOutcomeObrentis: the run holds no data-model study");
  const std::string root = context.mRoot;
  if (!state.outputGeometry) {
    ReportNotSavedIn(n, root, root, kNoSurface);
    return "";
  }
  const std::string number = std::to_string(n);
  const std::string description = study->GetDescription() + " - " + number;

  auto outcome = std::make_shared<odm::DesignOutcome>();
  outcome->SetSolverVersion(kSolverVersion);

  auto geometry = std::make_shared<odm::Geometry>();
  geometry->SetDescription(description);
  geometry->SetName(kGeometryPrefix + number);
  geometry->SetFilename(std::string(kComponentFile) + (context.mOutcomeGeometryObrentis ? ".obrentis" : ".stl"));
  InstallPayloadWriter(*geometry, context, PayloadWriterBinding{&context, state.outputGeometry, &state, n});

  auto variables = std::make_shared<odm::SolutionStateVariablesTovrane>();
  variables->SetMass(state.mass);
  variables->SetMinimumFactorOfSafety(state.minimumFactorOfSafety);
  variables->SetMaterial(state.material);
  variables->SetVolume(state.volume);
  variables->SetMaximumVonMisesStress(state.maximumVonMisesStress);
  variables->SetMaximumDisplacement(state.maximumDisplacement);
  // Only the generic process conditions carry an overhang angle, a wall
  // thickness and a make direction.
  std::vector<double> direction{0.0, 0.0, 0.0};
  const auto conditions = std::dynamic_pointer_cast<odm::ProcessConditions>(study->GetProcessConditions().Get());
  if (conditions) {
    variables->SetMaximumOverhangAngle(conditions->GetMaximumOverhangAngle());
    variables->SetMinimumMemberThickness(conditions->GetMinimumWallThickness());
    const odm::Vector3d& make = conditions->GetMakeDirection();
    direction = {make.GetX(), make.GetY(), make.GetZ()};
  } else {
    variables->SetMaximumOverhangAngle(0.0);
    variables->SetMinimumMemberThickness(0.0);
  }
  variables->SetData(RestartData(context, state, runtime, direction));

  outcome->SetDescription(description);
  outcome->SetName(kOutcomePrefix + number);
  outcome->GetGeometry().Add(geometry);
  outcome->GetSolutionStateVariables().Set(variables);
  const std::string id = outcome->GetId();
  study->GetDesignOutcomes().Add(outcome);

  // The save writes the documents of the new objects and the study's, and
  // calls the payload writer, which records the payload's path.
  // The new objects are journalled first: should the save be cut short, the
  // next run removes the documents it left that no document names.
  context.mOutcomePaths.erase(n);
  const std::set<std::string> written = obrentis::CollectObjectIds(*outcome);
  context.JournalObjects(written);
  const std::int32_t status = obrentis::SaveToFolder(*study, root.c_str(), nullptr, 0);
  if (status != 0 || context.mOutcomePaths.count(n) == 0) {
    context.mOutcomePaths.erase(n);
    WithdrawOutcome(*study, id);
    ReportNotSavedIn(n, root, root, "the project save failed with status [" + std::to_string(status) + "]");
    return "";
  }
  context.FinishJournal(written);
  if (context.mDebug) WriteOptimizedShapeDebug(JoinPath(root, context.mStudyId), n, state.outputGeometry);
  return id;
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

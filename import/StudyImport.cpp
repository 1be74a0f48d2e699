#include "import/StudyImport.h"

#include <memory>
#include <string>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ApplyTranslatedStudy.h"
#include "import/BuildTranslatedStudy.h"
#include "import/DebugDatums.h"
#include "import/FirstStatus.h"
#include "import/LoadChecks.h"
#include "import/ObrentisStudyLoad.h"
#include "import/RestoreOutcomeState.h"
#include "import/TovraneStudyLoader.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kInitializeFailed = "ERROR(1016): InitializeTopoOptModel failed";

// One line for a count over its limit; false when over.
bool WithinLimit(const std::string& what, std::size_t count, std::size_t limit) {
  if (count <= limit) return true;
  Report("error", "load", std::to_string(count),
         "Study: " + what + " [" + std::to_string(count) + "], more than the limit of [" + std::to_string(limit) +
             "]");
  return false;
}

// The study format's limits on counts and texts, held on the translated
// data-model study too: load cases, loads and constraints of a load case,
// regions of one kind, and the material name, which every outcome copies.
// Every fault has its line; then the run ends with ERROR(1016).
void CheckTranslatedLimits(const TranslatedStudy& record) {
  using namespace studylimits;
  bool ok = WithinLimit("the study has load cases", record.loadCases.size(), kMaxLoadCases);
  for (const auto& [id, loadCase] : record.loadCases) {
    const std::string item = "load case [" + id + "] has ";
    ok = WithinLimit(item + "loads", loadCase.loads.size(), kMaxItemsPerLoadCase) && ok;
    ok = WithinLimit(item + "constraints", loadCase.constraints.size(), kMaxItemsPerLoadCase) && ok;
  }
  const struct {
    std::int32_t kind;
    const char* name;
  } kinds[] = {{kRegionKeepIn, "keep-in"}, {kRegionSeed, "seed"}, {kRegionKeepOut, "keep-out"}};
  for (const auto& kind : kinds) {
    std::size_t count = 0;
    for (const auto& [id, geometry] : record.geometries) count += geometry.regionKind == kind.kind ? 1 : 0;
    ok = WithinLimit(std::string("the study has ") + kind.name + " regions", count, kMaxRegionsPerKind) && ok;
  }
  for (const auto& [id, material] : record.materials) {
    const std::size_t bytes = material.name.size();
    if (bytes <= kMaxTextBytes) continue;
    Report("error", "load", std::to_string(bytes),
           "Study: material [" + id + "] name has [" + std::to_string(bytes) + "] bytes, more than the limit of [" +
               std::to_string(kMaxTextBytes) + "]");
    ok = false;
  }
  if (!ok) throw tovrane::RunError(kInitializeFailed);
}

}  // namespace


bool InitializeTopoOptModel(RunContext& context, ITovrane& facade) {
  if (context.mTovraneDm) return LoadTovraneDataModel(context, &facade);
  return InitializeFromObrentis(context, facade);
}

bool InitializeFromObrentis(RunContext& context, ITovrane& facade) {
  // Documents and payloads are read from within the root only.
  const obrentis::ReadConfinement confinement(platform::RealPath(context.mRoot));
  std::shared_ptr<ObrentisDataModel::SolverStudy> study = LoadObrentisStudy(context.mRoot, context.mStudyId);
  ThrowIfStopRequested();
  TranslatedStudy record;
  // The context keeps the study for the outcome saves and the start-up save,
  // which write the same objects back into the project.
  context.mStudy = study;
  BuildTranslatedStudy(study, record);
  if (!context.mStudy) throw tovrane::RunError("ERROR(1010): Could not translate ODM model");
  CheckTranslatedLimits(record);
  if (!context.mRestartOutcomeId.empty()) {
    // The stored outcome's geometry becomes the single starting shape.
    RestoreOutcomeState(record, context, context.mRestartOutcomeId);
    context.mRestartShapeFile = record.restart.shapeFile;
    context.mRestartIteration = static_cast<std::int64_t>(record.restart.iteration);
    const std::string iteration = std::to_string(record.restart.iteration);
    Report("info", "restart", iteration,
           "Restarting from outcome [" + context.mRestartOutcomeId + "] at iteration [" + iteration + "]");
  }
  // The last checkpoint: below, files are written and the facade is fed.
  ThrowIfStopRequested();
  if (context.mDebug) WriteDebugDatums(context, record);
  // Nothing reaches the facade before this call, so a failure above leaves
  // it untouched.
  WriteFirstStatus(record);
  return ApplyTranslatedStudy(context, record, facade);
}

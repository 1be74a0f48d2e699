#include "import/StudyImport.h"

#include <memory>

#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ApplyTranslatedStudy.h"
#include "import/BuildTranslatedStudy.h"
#include "import/DebugDatums.h"
#include "import/FirstStatus.h"
#include "import/ObrentisStudyLoad.h"
#include "import/RestoreOutcomeState.h"
#include "import/TovraneStudyLoader.h"

bool InitializeTopoOptModel(RunContext& context, ITovrane& facade) {
  if (context.mTovraneDm) return LoadTovraneDataModel(context, &facade);
  return InitializeFromObrentis(context, facade);
}

bool InitializeFromObrentis(RunContext& context, ITovrane& facade) {
  std::shared_ptr<ObrentisDataModel::SolverStudy> study = LoadObrentisStudy(context.mRoot, context.mStudyId);
  TranslatedStudy record;
  // The context keeps the study for the outcome saves and the start-up save,
  // which write the same objects back into the project.
  context.mStudy = study;
  BuildTranslatedStudy(study, record);
  if (!context.mStudy) throw tovrane::RunError("ERROR(1010): Could not translate ODM model");
  if (!context.mRestartOutcomeId.empty()) {
    // The stored outcome's geometry becomes the single starting shape.
    RestoreOutcomeState(record, context, context.mRestartOutcomeId);
    context.mRestartShapeFile = record.restart.shapeFile;
    context.mRestartIteration = static_cast<std::int64_t>(record.restart.iteration);
    const std::string iteration = std::to_string(record.restart.iteration);
    Report("info", "restart", iteration,
           "Restarting from outcome [" + context.mRestartOutcomeId + "] at iteration [" + iteration + "]");
  }
  if (context.mDebug) WriteDebugDatums(context, record);
  // Nothing reaches the facade before this call, so a failure above leaves
  // it untouched.
  WriteFirstStatus(record);
  return ApplyTranslatedStudy(context, record, facade);
}

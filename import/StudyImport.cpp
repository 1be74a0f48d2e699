#include "import/StudyImport.h"

#include "app/base/Report.h"
#include "app/base/RunContext.h"
#include "import/TovraneStudyLoader.h"

bool InitializeTopoOptModel(RunContext& context, ITovrane& facade) {
  if (context.mTovraneDm) return LoadTovraneDataModel(context, &facade);
  // The project's data model cannot be read by this build: say so, and how
  // to run a study anyway.
  Report("error", "load", context.mStudyId,
         "Data-model studies cannot be read yet; use --tovrane_dm (-e) with a study in the study format");
  return false;
}

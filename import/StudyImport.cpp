#include "import/StudyImport.h"

#include <stdexcept>

#include "app/base/RunContext.h"

// The study loaders are not part of this build yet: no study can be read, so
// the import reports failure and the run loop ends the run with its error.
bool InitializeTopoOptModel(RunContext&, ITovrane&) { return false; }

void RunContext::SaveDataModel() {
  // Nothing to save until a data-model study has been loaded into the context.
  if (!mStudy || mRoot.empty()) return;
  throw std::logic_error("saving a data-model study is not part of this build");
}

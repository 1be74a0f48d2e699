#include "import/StudyImport.h"

#include "app/base/RunContext.h"

// The study loaders are not part of this build yet: no study can be read, so
// the import reports failure and the run loop ends the run with its error.
bool InitializeTopoOptModel(RunContext&, ITovrane&) { return false; }

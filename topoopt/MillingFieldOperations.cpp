/*
 * Calling the function passes its name to ThrowNotBuilt, leaving the field untouched.
 */
#include "topoopt/MillingFieldOperations.h"

#include "app/base/NotBuilt.h"
#include "grid/GridField.h"

void RemoveThinSheets(GridField&) { ThrowNotBuilt("RemoveThinSheets"); }

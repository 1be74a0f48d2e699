#include "topoopt/MillingFieldOperations.h"

#include <stdexcept>

#include "grid/GridField.h"

void RemoveThinSheets(GridField&) { throw std::logic_error("RemoveThinSheets is not built yet"); }

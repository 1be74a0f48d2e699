// Stand-in for the model set-up until it is built; remove this file when the
// set-up defines TopoOptModel::buildTopoInitialShape.
#include "app/base/NotBuilt.h"
#include "topoopt/TopoOptModel.h"

void TopoOptModel::buildTopoInitialShape(bool) { ThrowNotBuilt("TopoOptModel::buildTopoInitialShape"); }

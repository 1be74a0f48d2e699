// Stand-in for the model set-up until it is built; remove this file when the
// set-up defines TopoOptModel::buildTopoInitialShape.
#include <stdexcept>

#include "topoopt/TopoOptModel.h"

void TopoOptModel::buildTopoInitialShape(bool) {
  throw std::logic_error("TopoOptModel::buildTopoInitialShape is not built yet");
}

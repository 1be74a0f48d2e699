// 2.5-axis milling: the height levels of the run and the milling entries of
// the iteration results.
#include <stdexcept>

#include "topoopt/TopoOptModel.h"

namespace {

bool TwoAndAHalfAxisMilling(const TopoAlgrithomParams& p) { return p.millingEnabled && p.millingType == 0; }

}  // namespace

void TopoOptModel::SetupMillingLevels() {
  if (!TwoAndAHalfAxisMilling(mParams)) return;
  throw std::logic_error("TopoOptModel::SetupMillingLevels is not part of this build");
}

std::int32_t TopoOptModel::PrepareMillingDirections(std::vector<bool>&, std::vector<std::vector<double>>&,
                                                    std::vector<std::vector<double>>&) {
  if (!TwoAndAHalfAxisMilling(mParams)) return 0;
  throw std::logic_error("TopoOptModel::PrepareMillingDirections is not part of this build");
}

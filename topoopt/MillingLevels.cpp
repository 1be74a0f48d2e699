// 2.5-axis milling: the height levels of the run and the milling entries of
// the iteration results.
#include "app/base/NotBuilt.h"

#include "topoopt/TopoOptModel.h"

namespace {

bool TwoAndAHalfAxisMilling(const TopoAlgrithomParams& p) { return p.millingEnabled && p.millingType == 0; }

}  // namespace

void TopoOptModel::SetupMillingLevels() {
  if (!TwoAndAHalfAxisMilling(mParams)) return;
  ThrowNotBuilt("TopoOptModel::SetupMillingLevels");
}

std::int32_t TopoOptModel::PrepareMillingDirections(std::vector<bool>&, std::vector<std::vector<double>>&,
                                                    std::vector<std::vector<double>>&) {
  if (!TwoAndAHalfAxisMilling(mParams)) return 0;
  ThrowNotBuilt("TopoOptModel::PrepareMillingDirections");
}

#include "topoopt/ThicknessFilter.h"

#include <stdexcept>

AdditiveFilterOperator* ThicknessFilter(ManufacturingFilterSettings&, void*, GridField&,
                                        const std::vector<std::int32_t>&, TopoOptModel*) {
  throw std::logic_error("ThicknessFilter is not part of this build");
}

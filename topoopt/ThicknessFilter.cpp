/*
 * Calling the filter passes its name to ThrowNotBuilt; it reads no argument.
 */
#include "topoopt/ThicknessFilter.h"

#include "app/base/NotBuilt.h"

AdditiveFilterOperator* ThicknessFilter(ManufacturingFilterSettings&, void*, GridField&,
                                        const std::vector<std::int32_t>&, TopoOptModel*) {
  ThrowNotBuilt("ThicknessFilter");
}

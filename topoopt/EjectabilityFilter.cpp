/*
 * Calling the filter passes its name to ThrowNotBuilt; it reads none of its arguments.
 */
#include "topoopt/EjectabilityFilter.h"

#include "app/base/NotBuilt.h"

AdditiveFilterOperator* EjectabilityFilter(ManufacturingFilterSettings&, void*, GridField&,
                                           const std::vector<std::int32_t>&, TopoOptModel*) {
  ThrowNotBuilt("EjectabilityFilter");
}

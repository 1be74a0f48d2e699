#include "topoopt/EjectabilityFilter.h"

#include <stdexcept>

AdditiveFilterOperator* EjectabilityFilter(ManufacturingFilterSettings&, void*, GridField&,
                                           const std::vector<std::int32_t>&, TopoOptModel*) {
  throw std::logic_error("EjectabilityFilter is not part of this build");
}

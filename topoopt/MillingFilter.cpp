#include "topoopt/MillingFilter.h"

#include <stdexcept>

void ApplyMillingFilter(MillingFilterGrid&, GridField&, GridField&) {
  throw std::logic_error("ApplyMillingFilter is not part of this build");
}

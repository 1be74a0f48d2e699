/*
 * Calling the filter passes its name to ThrowNotBuilt, leaving its arguments untouched.
 */
#include "topoopt/MillingFilter.h"

#include "app/base/NotBuilt.h"

void ApplyMillingFilter(MillingFilterGrid&, GridField&, GridField&) {
  ThrowNotBuilt("ApplyMillingFilter");
}

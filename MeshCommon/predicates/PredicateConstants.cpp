#include "MeshCommon/predicates/PredicateConstants.h"

#include <mutex>

#ifdef __FAST_MATH__
#error "the exact predicates need IEEE arithmetic: build this file without -ffast-math"
#endif

namespace {

std::once_flag gConstantsOnce;
PredicateConstants gConstants;

PredicateConstants ComputeConstants() {
  // Halve epsilon until adding it to one no longer changes one (or stops
  // changing the sum, which guards against extended-precision registers);
  // the splitter doubles every second step, so it ends at 2^ceil(p/2).
  bool everyOther = true;
  double half = 0.5;
  double epsilon = 1.0;
  double splitter = 1.0;
  double check = 1.0;
  double lastcheck;
  do {
    lastcheck = check;
    epsilon *= half;
    if (everyOther) splitter *= 2.0;
    everyOther = !everyOther;
    check = 1.0 + epsilon;
  } while (check != 1.0 && check != lastcheck);
  splitter += 1.0;

  PredicateConstants c;
  c.epsilon = epsilon;
  c.splitter = splitter;
  c.resulterrbound = (3.0 + 8.0 * epsilon) * epsilon;
  c.isperrboundA = (16.0 + 224.0 * epsilon) * epsilon;
  c.isperrboundB = (5.0 + 72.0 * epsilon) * epsilon;
  c.isperrboundC = (71.0 + 1408.0 * epsilon) * epsilon * epsilon;
  c.o3derrboundA = (7.0 + 56.0 * epsilon) * epsilon;
  c.o3derrboundB = (3.0 + 28.0 * epsilon) * epsilon;
  c.o3derrboundC = (26.0 + 288.0 * epsilon) * epsilon * epsilon;
  return c;
}

}  // namespace

const PredicateConstants& InitPredicateConstants() {
  std::call_once(gConstantsOnce, [] { gConstants = ComputeConstants(); });
  return gConstants;
}

#include "app/RunLoop.h"

#include <stdexcept>

void RunOptimization(std::string&, std::string&, int, bool, bool, bool, bool, double, double, bool, bool, bool,
                     int, std::string&, bool, std::string&, std::string, double, int, bool, double, bool, int,
                     int*, int*, RunTimer&, std::uint64_t) {
  // The study import is not part of this build yet: no study can be loaded,
  // so the run ends as an import failure instead of pretending to optimise.
  throw std::runtime_error("ERROR(1016): InitializeTopoOptModel failed");
}

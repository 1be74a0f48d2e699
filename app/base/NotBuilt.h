#pragma once
// The one way an operation fails whose part of the program is not built yet:
// a std::logic_error whose text names the operation.
#include <stdexcept>
#include <string>

[[noreturn]] inline void ThrowNotBuilt(const std::string& operation) {
  throw std::logic_error(operation + " is not part of this build");
}

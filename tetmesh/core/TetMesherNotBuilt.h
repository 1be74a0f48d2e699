#pragma once
// How an operation of the mesher core fails whose part is not built yet: a
// std::logic_error whose text names the operation. (The application's helper
// of the same purpose sits in a layer above the mesh libraries.)
#include <stdexcept>
#include <string>

namespace tetmesher {

[[noreturn]] inline void ThrowNotBuilt(const std::string& operation) {
  throw std::logic_error(operation + " is not part of this build");
}

}  // namespace tetmesher

#pragma once
#include <string>

namespace platform {

// A new random UUID in its canonical 8-4-4-4-12 form, lower-case hexadecimal.
std::string NewUuid();

}  // namespace platform

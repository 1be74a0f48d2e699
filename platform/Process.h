#pragma once
// Facts about the running process.
#include <string>

namespace platform {

// Full path of the running executable; empty when it cannot be determined.
std::string ExecutablePath();

// The operating system's identifier of this process.
int ProcessId();

}  // namespace platform

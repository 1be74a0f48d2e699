#pragma once
// File-system calls the helpers need beyond the C++ library.
#include <string>

namespace platform {

// Deletes a file; true on success. A folder is not deleted.
bool DeleteFile(const std::string& path);

// Value of an environment variable; empty when unset.
std::string GetEnvironment(const char* name);

}  // namespace platform

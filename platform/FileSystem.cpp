#include "platform/FileSystem.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace platform

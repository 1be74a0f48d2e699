#include "platform/FileSystem.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write) {
  // The process id and a counter keep concurrent writers of one target, in
  // this process or another, off each other's temporary files.
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  bool written = false;
  try {
    written = write(temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace platform

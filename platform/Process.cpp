/*
 * Wraps the system calls for the process's path, identifier, environment and restart, turning
 * failures into an empty string or false.
 */
#include "platform/Process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

std::string ExecutablePath() {
  std::vector<char> buffer(2048, '\0');
  for (;;) {
    // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
    // counts as cut: 2048 bytes read into 2048 lead to a retry with 4096.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.assign(buffer.size() * 2, '\0');
  }
}

int ProcessId() { return static_cast<int>(getpid()); }

namespace {

bool IsVariableName(const char* name) { return name && *name && !std::strchr(name, '='); }

}  // namespace

bool SetEnvironment(const char* name, const std::string& value) {
  return IsVariableName(name) && setenv(name, value.c_str(), 1) == 0;
}

bool RemoveEnvironment(const char* name) { return IsVariableName(name) && unsetenv(name) == 0; }

bool ReExecute(const char* const* argv) {
  if (!argv || !argv[0]) return false;
  // A successful execv discards this program's memory, and unflushed stdio buffers would go with
  // it.
  std::fflush(nullptr);
  // execv takes the array without const; it changes neither the array nor the texts.
  execv("/proc/self/exe", const_cast<char* const*>(argv));
  return false;
}

}  // namespace platform

#pragma once
// Facts about the running process, its environment and its restart.
#include <string>

namespace platform {

// Full path of the running executable; empty when it cannot be determined.
std::string ExecutablePath();

// The operating system's identifier of this process.
int ProcessId();

// Sets an environment variable of this process, replacing any value; false
// when the system refuses (an empty name or one holding '=', no memory).
[[nodiscard]] bool SetEnvironment(const char* name, const std::string& value);

// Removes an environment variable of this process; false for an empty name or
// one holding '='. A variable that is not set is no failure.
[[nodiscard]] bool RemoveEnvironment(const char* name);

// Starts this process's own executable (/proc/self/exe) anew in place of the
// running program, with the given arguments (argv[0] first, null-terminated)
// and the current environment; the process keeps its identifier and open
// files. Buffered standard output is flushed first. Returns only when the
// start failed, with false; the running program then goes on as it was.
[[nodiscard]] bool ReExecute(const char* const* argv);

}  // namespace platform

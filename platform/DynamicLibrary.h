#pragma once
// Loading plug-in libraries and finding their exported entry points.
#include <string>

namespace platform {

// Loads the shared library at `path`; null when it cannot be loaded.
// Loaded libraries stay loaded for the life of the process.
void* LoadLibrary(const std::string& path);

// Address of the exported symbol `name` in `module`; null when absent.
void* FindSymbol(void* module, const char* name);

}  // namespace platform

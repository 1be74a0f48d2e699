#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibrary(const std::string& path) {
  // RTLD_GLOBAL so that a plug-in resolves the host's registry symbols.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

void* FindSymbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  dlerror();
  return dlsym(module, name);
}

}  // namespace platform

/*
 * Creates objects by name from one process-wide table of factory functions, which a plug-in
 * library can extend at run time. On a miss, CreateByName has LoadFactoryLibrary find the library
 * in the executable's folder and run its entry function, then looks the name up again. The library
 * search and the entry search share one error text, which each clears first.
 */
#include "appbase/Factory.h"

#include <cctype>
#include <cstdio>

#include "appbase/PathUtils.h"
#include "platform/DynamicLibrary.h"
#include "platform/Process.h"

namespace Factory {

Registry& Registry::Instance() {
  static Registry registry;  // made once, thread-safe; destroyed at exit
  return registry;
}

bool Registry::Register(const char* name, Function factory) {
  if (name == nullptr || factory == nullptr) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  // The first factory of a name stays; a second registration returns false and changes nothing.
  return mFactories.emplace(name, factory).second;
}

void* Registry::Create(const char* name, bool& found) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto it = mFactories.find(name);
  found = (it != mFactories.end());
  // The factory runs with mMutex held, so it must not call Register or Create itself. The flag
  // tells a missing name from a factory that returned null.
  return found ? it->second() : nullptr;
}

std::string& LastErrorText() {
  static std::string text;
  return text;
}

}  // namespace Factory

bool RegisterFactory(const char* name, Factory::Function factory) {
  return Factory::Registry::Instance().Register(name, factory);
}

void* CreateByName(const char* name, const char* library) {
  for (;;) {
    bool found = false;
    void* object = Factory::Registry::Instance().Create(name, found);
    if (found) return object;
    if (library == nullptr || !LoadFactoryLibrary(library)) return nullptr;
    library = nullptr;  // load at most once, retry the lookup once
  }
}

bool LoadFactoryLibrary(const char* library) {
  if (library == nullptr) return false;
  void* module = FindPluginLibrary(GetExecutableFolder(), library);
  if (module == nullptr) return false;
  void* entry = GetPluginEntry(module, "FactoryRegistry");
  if (entry == nullptr) entry = GetPluginEntry(module, std::string(library) + "FactoryRegistry");
  if (entry == nullptr) return false;
  // The symbol is untyped, so the entry must really take no arguments and return nothing. True
  // means that it ran, not that it registered the wanted name.
  reinterpret_cast<void (*)()>(entry)();
  return true;
}

void* FindPluginLibrary(const std::string& folder, const std::string& name) {
  Factory::LastErrorText().clear();
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string capitalised(lower);
  if (!capitalised.empty()) {
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  }
  // For meshIo the forms include meshio and Meshio. The prefix loop is outermost, so Meshio.so is
  // tried before libmeshIo.dll.
  const std::string forms[] = {name, lower, ToUpperCopy(name), capitalised};
  for (const char* prefix : {"", "lib"}) {
    for (const char* suffix : {".dll", ".so", ".dylib"}) {
      for (const std::string& form : forms) {
        const std::string candidate = JoinPath(folder, prefix + form + suffix);
        // Opening only tests that the file can be read. The first one that opens decides: if it
        // then fails to load, the remaining candidates are not tried.
        std::FILE* file = std::fopen(candidate.c_str(), "r");
        if (file == nullptr) continue;
        std::fclose(file);
        void* module = platform::LoadLibrary(candidate);
        if (module == nullptr) {
          Factory::LastErrorText() = "Failed to load dynamic link library - " + candidate;
        }
        return module;
      }
    }
  }
  Factory::LastErrorText() = "Can't locate dynamic link library - " + name;
  return nullptr;
}

void* GetPluginEntry(void* module, const std::string& entry) {
  Factory::LastErrorText().clear();
  if (module != nullptr && !entry.empty()) {
    if (void* address = platform::FindSymbol(module, entry.c_str())) return address;
  }
  Factory::LastErrorText() = "Invalid module or function - " + entry;
  return nullptr;
}

std::string GetExecutableFolder() {
  static std::string executablePath;
  static std::string executableFolder;
  // An empty folder does not count as cached, so the next call works it out again.
  if (executableFolder.empty()) {
    if (executablePath.empty()) executablePath = platform::ExecutablePath();
    executableFolder = ParentFolder(executablePath, true);
  }
  return executableFolder;
}

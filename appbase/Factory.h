#pragma once
// Process-wide registry that creates objects by the name of the interface
// they implement, with optional loading of a plug-in library that registers
// further factories.
#include <map>
#include <mutex>
#include <string>

namespace Factory {

// Empty base of every class made through the registry.
struct Interface {};

// A factory makes a new or shared object and returns it untyped; the caller
// converts it to the interface it asked for.
using Function = void* (*)();

class Registry {
 public:
  static Registry& Instance();

  [[nodiscard]] bool Register(const char* name, Function factory);
  // Looks the name up and, when found, calls the factory under the lock.
  // `found` tells whether the name was registered.
  void* Create(const char* name, bool& found);

 private:
  Registry() = default;
  std::mutex mMutex;
  std::map<std::string, Function> mFactories;
};

// Text of the last plug-in failure, for diagnosis.
std::string& LastErrorText();

}  // namespace Factory

[[nodiscard]] bool RegisterFactory(const char* name, Factory::Function factory);
// Creates the object registered under `name`. When the name is unknown and a
// library is given, the library is loaded (once) and the lookup retried.
void* CreateByName(const char* name, const char* library);
[[nodiscard]] bool LoadFactoryLibrary(const char* library);
// Searches `folder` for the plug-in under the usual name forms and loads it.
void* FindPluginLibrary(const std::string& folder, const std::string& name);
void* GetPluginEntry(void* module, const std::string& entry);
std::string GetExecutableFolder();

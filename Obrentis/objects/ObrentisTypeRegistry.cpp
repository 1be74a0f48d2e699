#include "Obrentis/objects/ObrentisTypeRegistry.h"

#include <map>

#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {
namespace {

// A class's row: its type name as registered, and its creator.
struct RegistryRow {
  std::string name;
  ObjectCreator creator = nullptr;
};

using RegistryMap = std::map<std::string, RegistryRow>;

// Made on first use, so that rows installed while other translation units are
// initialised find it ready.
RegistryMap& Registry() {
  static RegistryMap registry;
  return registry;
}

}  // namespace

std::shared_ptr<ObrentisUniqueObject> CreateObjectOfType(const std::string& typeName) {
  const RegistryMap& registry = Registry();
  const auto found = registry.find(ToLower(typeName));
  if (found == registry.end()) return nullptr;
  return found->second.creator();
}

std::vector<std::string> RegisteredTypeNames() {
  std::vector<std::string> names;
  for (const auto& row : Registry()) names.push_back(row.first);
  return names;
}

std::vector<std::string> RegisteredTypeSpellings() {
  std::vector<std::string> names;
  for (const auto& row : Registry()) names.push_back(row.second.name);
  return names;
}

void RegisterType(const std::string& typeName, ObjectCreator creator) {
  Registry()[ToLower(typeName)] = RegistryRow{typeName, creator};
}

namespace testing_only {

void RegisterTypeForTests(const std::string& typeName, ObjectCreator creator) {
  RegisterType(typeName, creator);
}

}  // namespace testing_only

}  // namespace obrentis

#include "Obrentis/objects/ObrentisTypeRegistry.h"

#include <map>

#include "Obrentis/objects/ObrentisRegisteredClasses.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {
namespace {

using RegistryMap = std::map<std::string, ObjectCreator>;

template <class Class>
std::shared_ptr<ObrentisUniqueObject> CreateOf() {
  return std::make_shared<Class>();
}

// Made and filled once, on first use; the rows are those of the class list.
RegistryMap& Registry() {
  static RegistryMap registry = [] {
    RegistryMap rows;
#define OBRENTIS_REGISTRY_ROW(Class) rows.emplace(ToLower(Class::kTypeName), &CreateOf<Class>);
    OBRENTIS_REGISTERED_CLASSES(OBRENTIS_REGISTRY_ROW)
#undef OBRENTIS_REGISTRY_ROW
    return rows;
  }();
  return registry;
}

}  // namespace

std::shared_ptr<ObrentisUniqueObject> CreateObjectOfType(const std::string& typeName) {
  const RegistryMap& registry = Registry();
  const auto found = registry.find(ToLower(typeName));
  if (found == registry.end()) return nullptr;
  return found->second();
}

std::vector<std::string> RegisteredTypeNames() {
  std::vector<std::string> names;
  for (const auto& row : Registry()) names.push_back(row.first);
  return names;
}

namespace testing_only {

void RegisterTypeForTests(const std::string& typeName, ObjectCreator creator) {
  Registry()[ToLower(typeName)] = creator;
}

}  // namespace testing_only

}  // namespace obrentis

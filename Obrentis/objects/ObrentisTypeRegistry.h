#pragma once
// The type registry: the one place where the data model creates objects by their
// stored type name ("type" of a relationship entry, "ObrentisDerivedTemplateName"
// of an inline element).
#include <memory>
#include <string>
#include <vector>

namespace obrentis {

class ObrentisUniqueObject;

using ObjectCreator = std::shared_ptr<ObrentisUniqueObject> (*)();

// A new object of the named class with its defaults, or an empty pointer when the
// name is not registered. The name is compared after lower-casing A-Z only;
// nothing is trimmed, so padded names and the framework's own classes give the
// empty pointer. Posts nothing and throws nothing for an unknown name.
std::shared_ptr<ObrentisUniqueObject> CreateObjectOfType(const std::string& typeName);

// The registered keys (lower-case type names) in ascending byte order.
std::vector<std::string> RegisteredTypeNames();
// The type names as their classes registered them (letter case kept), in the
// order of the keys.
std::vector<std::string> RegisteredTypeSpellings();

// Adds (or replaces) the row of a class under its lower-cased type name. The
// registry holds no classes of its own: the schema library, a layer above, installs
// its class list through this (ObrentisDataModel::RegisterSchemaClasses), before
// main in every program that uses a schema class.
void RegisterType(const std::string& typeName, ObjectCreator creator);

namespace testing_only {

// For tests only: RegisterType for the framework's test classes.
void RegisterTypeForTests(const std::string& typeName, ObjectCreator creator);

}  // namespace testing_only

}  // namespace obrentis

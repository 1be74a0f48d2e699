// Installs the schema's class list in the type registry.
#include "schema/ObrentisRegisteredClasses.h"

#include "Obrentis/objects/ObrentisTypeRegistry.h"

namespace ObrentisDataModel {

bool RegisterSchemaClasses() {
#define OBRENTIS_REGISTRY_ROW(Class) obrentis::RegisterType(Class::kTypeName, &Class::Create);
  OBRENTIS_REGISTERED_CLASSES(OBRENTIS_REGISTRY_ROW)
#undef OBRENTIS_REGISTRY_ROW
  return true;
}

}  // namespace ObrentisDataModel

#pragma once
// What every header of the schema needs: the framework's class description and
// containers, the framework names that the descriptions use, and the link to the
// registration of the schema's classes with the type registry.
//
// The type registry (Obrentis/objects) sits a layer below the schema and cannot
// name its classes; the schema installs them instead. Every translation unit that
// includes a schema header carries the initialiser below, which installs the class
// list once before main, and which also makes the linker take the registration and
// with it every class of the list from the schema library.
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"
#include "Obrentis/containers/BinarySerializer.h"
#include "Obrentis/containers/ExternalFile.h"
#include "Obrentis/containers/ExternalSerializer.h"
#include "Obrentis/containers/ObrentisArray.h"
#include "Obrentis/containers/ObrentisObjectsArray.h"
#include "Obrentis/containers/ObrentisPtr.h"
#include "Obrentis/objects/ObrentisSchemaClass.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace ObrentisDataModel {

using obrentis::BinarySerializer;
using obrentis::ExternalFile;
using obrentis::ExternalSerializer;
using obrentis::ObrentisArray;
using obrentis::ObrentisObjectsArray;
using obrentis::ObrentisPtr;
using obrentis::ObrentisUniqueId;
using obrentis::ObrentisUniqueObject;
using obrentis::ObrentisVersion;

// Installs the creators of the schema's classes (ObrentisRegisteredClasses.h) in
// the type registry; true. Calling it again installs the same rows again.
[[nodiscard]] bool RegisterSchemaClasses();

namespace detail {
inline const bool kSchemaClassesRegistered = RegisterSchemaClasses();
}  // namespace detail

}  // namespace ObrentisDataModel

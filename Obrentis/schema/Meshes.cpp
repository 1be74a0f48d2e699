// The mesh base: constructors, table and creator.
#include "Obrentis/schema/Meshes.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(MeshBase, OBRENTIS_MESH_BASE_MEMBERS)

}  // namespace ObrentisDataModel

#pragma once
// The base of the meshes that a design outcome holds, with its kind.
#include "Obrentis/schema/SchemaCommon.h"

namespace ObrentisDataModel {

#define OBRENTIS_MESH_TYPE_VALUES(V) \
  V(Unstructured, "Unstructured", 0) \
  V(Structured, "Structured", 1)
OBRENTIS_ENUM_CLASS(MeshType, OBRENTIS_MESH_TYPE_VALUES)

// "MeshType" is the family's discriminator.
#define OBRENTIS_MESH_BASE_MEMBERS(F)          \
  F(Enum, MeshType, MeshType, "MeshType", )    \
  F(String, std::string, Name, "Name", )       \
  F(String, std::string, Description, "Description", )

class MeshBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MeshBase, ObrentisUniqueObject, OBRENTIS_MESH_BASE_MEMBERS,
                                OBRENTIS_KIND(MeshType, MeshType::Unstructured))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MeshBase>;

#pragma once
// Designations and assignments: which components of a geometry play which role in
// a study, and which attributes act on them.
#include "schema/Geometry.h"

namespace ObrentisDataModel {

#define OBRENTIS_DESIGNATION_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)              \
  V(GenerativeDesignGeometry, "GenerativeDesignGeometry", 1)
OBRENTIS_ENUM_CLASS(DesignationType, OBRENTIS_DESIGNATION_TYPE_VALUES)

#define OBRENTIS_DESIGNATION_GENERATIVE_DESIGN_GEOMETRY_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)                                         \
  V(Seed, "Seed", 1)                                                   \
  V(KeepIn, "KeepIn", 2)                                               \
  V(KeepOut, "KeepOut", 3)                                             \
  V(DesignSpace, "DesignSpace", 4)
OBRENTIS_ENUM_CLASS(DesignationGenerativeDesignGeometryType,
                    OBRENTIS_DESIGNATION_GENERATIVE_DESIGN_GEOMETRY_TYPE_VALUES)

// "DesignationType" is the family's discriminator.
#define OBRENTIS_DESIGNATION_MEMBERS(F)                                 \
  F(Enum, DesignationType, DesignationType, "DesignationType", )        \
  F(ObjectsArray, ObrentisObjectsArray<GeometryReference>, GeometryReferences, \
    "GeometryReferences", )

class Designation : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Designation, ObrentisUniqueObject, OBRENTIS_DESIGNATION_MEMBERS,
                                OBRENTIS_KIND(DesignationType, DesignationType::Undefined))
};

#define OBRENTIS_DESIGNATION_GENERATIVE_DESIGN_GEOMETRY_MEMBERS(F) \
  F(Enum, DesignationGenerativeDesignGeometryType, Type, "Type", )

class DesignationGenerativeDesignGeometry : public Designation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(DesignationGenerativeDesignGeometry, Designation,
                                OBRENTIS_DESIGNATION_GENERATIVE_DESIGN_GEOMETRY_MEMBERS,
                                OBRENTIS_KIND(DesignationType,
                                              DesignationType::GenerativeDesignGeometry))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Designation>;

namespace ObrentisDataModel {

// One geometry and the designations made on it.
#define OBRENTIS_DESIGNATION_ASSIGNMENT_MEMBERS(F)                 \
  F(UniqueId, ObrentisUniqueId, GeometryId, "GeometryId", )        \
  F(ObjectsArray, ObrentisObjectsArray<Designation>, Designations, "Designations", )

class DesignationAssignment : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(DesignationAssignment, ObrentisUniqueObject,
                                OBRENTIS_DESIGNATION_ASSIGNMENT_MEMBERS, OBRENTIS_NO_KIND)
};

// One attribute, by identifier, and the components it acts on.
#define OBRENTIS_ATTRIBUTE_GEOMETRY_ASSIGNMENT_MEMBERS(F)          \
  F(UniqueId, ObrentisUniqueId, AttributeId, "AttributeId", )      \
  F(ObjectsArray, ObrentisObjectsArray<GeometryReference>, GeometryReferences, \
    "GeometryReferences", )

class AttributeGeometryAssignment : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(AttributeGeometryAssignment, ObrentisUniqueObject,
                                OBRENTIS_ATTRIBUTE_GEOMETRY_ASSIGNMENT_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::AttributeGeometryAssignment>;

namespace ObrentisDataModel {

// One geometry and, per attribute acting on it, an AttributeGeometryAssignment (the
// array named "Attributes" holds those, not attributes).
#define OBRENTIS_ATTRIBUTE_ASSIGNMENT_MEMBERS(F)                   \
  F(UniqueId, ObrentisUniqueId, GeometryId, "GeometryId", )        \
  F(ObjectsArray, ObrentisObjectsArray<AttributeGeometryAssignment>, Attributes, "Attributes", )

class AttributeAssignment : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(AttributeAssignment, ObrentisUniqueObject,
                                OBRENTIS_ATTRIBUTE_ASSIGNMENT_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::DesignationAssignment>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::AttributeAssignment>;

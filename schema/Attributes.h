/*
 * Describes each class by a list macro of member rows and a declaration that names the class, its
 * base, its list and its kind. A row gives a category, a C++ type, a member name, its text and a
 * last argument that may be empty. Type is listed once, in Attribute; LoadBase and ConstraintBase
 * add the naming and load-case members, and the classes below them list only what is their own. A
 * list macro must be defined before the class that passes it, and a new member is a new row in
 * that list.
 */
#pragma once
// Attributes that users attach to geometry: the attribute base with its kind, the
// loads and the constraints.
#include "schema/GeometricValues.h"

namespace ObrentisDataModel {

// Each row holds an enumerator, its text and its number, so the three are edited together.
// Backslashes join the rows into one line, so a // comment inside the list would swallow every row
// after it.
#define OBRENTIS_ATTRIBUTE_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)            \
  V(Material, "Material", 1)              \
  V(Load, "Load", 2)                      \
  V(Constraint, "Constraint", 3)          \
  V(Transformation, "Transformation", 4)  \
  V(OptimizationLimit, "OptimizationLimit", 5)
OBRENTIS_ENUM_CLASS(AttributeType, OBRENTIS_ATTRIBUTE_TYPE_VALUES)

#define OBRENTIS_CONSTRAINT_DOF_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)                 \
  V(Fixed, "Fixed", 1)                         \
  V(Release, "Release", 2)
OBRENTIS_ENUM_CLASS(ConstraintDOFType, OBRENTIS_CONSTRAINT_DOF_TYPE_VALUES)

#define OBRENTIS_COORDINATE_SYSTEM_TYPE_VALUES(V) \
  V(Global, "Global", 0)                          \
  V(Local, "Local", 1)                            \
  V(LocalCylindrical, "LocalCylindrical", 2)
OBRENTIS_ENUM_CLASS(CoordinateSystemType, OBRENTIS_COORDINATE_SYSTEM_TYPE_VALUES)

// "Type" is the attribute family's discriminator: each class sets its kind.
#define OBRENTIS_ATTRIBUTE_MEMBERS(F) F(Enum, AttributeType, Type, "Type", )

class Attribute : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Attribute, ObrentisUniqueObject, OBRENTIS_ATTRIBUTE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

// Type is not repeated here, since it comes from Attribute. IsVariant is the only row that spells
// out its last argument.
#define OBRENTIS_LOAD_BASE_MEMBERS(F)                             \
  F(String, std::string, Name, "Name", )                          \
  F(String, std::string, Description, "Description", )            \
  F(UniqueId, ObrentisUniqueId, LoadCaseId, "LoadCaseId", )       \
  F(Bool, bool, IsVariant, "IsVariant", false)

class LoadBase : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(LoadBase, Attribute, OBRENTIS_LOAD_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

// These rows match those of the load base, but the two lists are separate: a member added to one
// does not reach the other.
#define OBRENTIS_CONSTRAINT_BASE_MEMBERS(F)                       \
  F(String, std::string, Name, "Name", )                          \
  F(String, std::string, Description, "Description", )            \
  F(UniqueId, ObrentisUniqueId, LoadCaseId, "LoadCaseId", )       \
  F(Bool, bool, IsVariant, "IsVariant", false)

class ConstraintBase : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ConstraintBase, Attribute, OBRENTIS_CONSTRAINT_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Constraint))
};

// ForceLoad, MomentLoad and LinearAcceleration share one layout.
#define OBRENTIS_DIRECTED_LOAD_MEMBERS(F)         \
  F(Double, double, Magnitude, "Magnitude", 0.0) \
  F(Object, Vector3d, DirectionUnitVector, "DirectionUnitVector", )

// The kind passed is Load, the same as for LoadBase and the other loads here, so Type alone cannot
// tell a force from a moment or a pressure; that takes the class itself.
class ForceLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ForceLoad, LoadBase, OBRENTIS_DIRECTED_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

class MomentLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MomentLoad, LoadBase, OBRENTIS_DIRECTED_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

// Shares its member list with ForceLoad and MomentLoad, so a row added there for one of them
// changes all three.
class LinearAcceleration : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(LinearAcceleration, LoadBase, OBRENTIS_DIRECTED_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

#define OBRENTIS_BEARING_LOAD_MEMBERS(F)          \
  F(Double, double, Magnitude, "Magnitude", 0.0) \
  F(Double, double, Angle, "Angle", 0.0)         \
  F(Object, Vector3d, DirectionUnitVector, "DirectionUnitVector", )

// Has a list of its own because of Angle, which the shared directed-load list lacks; a change to
// that shared list does not reach this class.
class BearingLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(BearingLoad, LoadBase, OBRENTIS_BEARING_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

#define OBRENTIS_PRESSURE_LOAD_MEMBERS(F) F(Double, double, Magnitude, "Magnitude", 0.0)

// Unlike the other loads here, it carries no direction vector, only a Magnitude.
class PressureLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(PressureLoad, LoadBase, OBRENTIS_PRESSURE_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

// Also the gravity load that studies embed.
#define OBRENTIS_GRAVITY_LOAD_MEMBERS(F)               \
  F(Bool, bool, IsOn, "IsOn", false)                   \
  F(Double, double, Magnitude, "Magnitude", 9.809655) \
  F(Object, Vector3d, DirectionUnitVector, "DirectionUnitVector", )

// IsOn is listed with false while Magnitude is listed with a nonzero value, so code that reads
// Magnitude alone cannot tell that the load is switched off.
class GravityLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GravityLoad, LoadBase, OBRENTIS_GRAVITY_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

#define OBRENTIS_CONSTRAINT_MEMBERS(F)                  \
  F(Enum, ConstraintDOFType, UX, "UX", )                \
  F(Enum, ConstraintDOFType, UY, "UY", )                \
  F(Enum, ConstraintDOFType, UZ, "UZ", )                \
  F(Enum, ConstraintDOFType, RX, "RX", )                \
  F(Enum, ConstraintDOFType, RY, "RY", )                \
  F(Enum, ConstraintDOFType, RZ, "RZ", )                \
  F(Enum, CoordinateSystemType, CoordinateSystem, "CoordinateSystem", )

// Each of the six ConstraintDOFType members is set on its own, so one may be Fixed while another
// is Release, and Undefined stays distinct from both. The single CoordinateSystem applies to the
// object as a whole, so members that need different systems need separate constraints.
class Constraint : public ConstraintBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Constraint, ConstraintBase, OBRENTIS_CONSTRAINT_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Constraint))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Attribute>;
// These declarations stand after the closing brace because an explicit instantiation must appear
// in a namespace that encloses its template, and the template belongs to obrentis. Each needs a
// matching instantiation definition in the program, or uses of its non-inlined members fail to
// link.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadBase>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ConstraintBase>;

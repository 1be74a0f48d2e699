/*
 * Builds the material attribute out of nested parts. A Material embeds its mechanical and thermal
 * parts by value and points at its specific, appearance and fluid parts; the mechanical and
 * thermal parts in turn point at a behaviour through a base class. Reading a Young's modulus
 * therefore goes from Material to Mechanical, through Behavior, to the concrete behaviour class.
 * Declarations run from the leaves up, because a class embedded by value must be complete before
 * the class that holds it.
 */
#pragma once
// Materials: the material attribute with its embedded mechanical and thermal parts,
// the mechanical behaviours and the class-specific (metal, concrete) parts.
#include "schema/Attributes.h"
#include "schema/MaterialOptionalParts.h"

namespace ObrentisDataModel {

// The base of the mechanical behaviours; no attributes of its own.
#define OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_BASE_MEMBERS(F)

// Gives MaterialMechanical one pointer type for both the isotropic behaviour below and the
// orthotropic one in MaterialBehaviors.h. It offers no values, so a reader has to find the
// concrete class first.
class MaterialMechanicalBehaviorBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialMechanicalBehaviorBase, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_BASE_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_ISOTROPIC_MEMBERS(F) \
  F(Double, double, Density, "Density", 0.0)                       \
  F(Double, double, YoungModulus, "YoungModulus", 0.0)             \
  F(Double, double, PoissonRatio, "PoissonRatio", 0.0)             \
  F(Double, double, ShearModulus, "ShearModulus", 0.0)

// The shear modulus is stored in its own right and not worked out from the other two. In isotropic
// elasticity it equals E / (2 * (1 + nu)), so 200 and 0.25 would give 80, yet changing
// YoungModulus or PoissonRatio here leaves ShearModulus as it was.
class MaterialMechanicalBehaviorIsotropic : public MaterialMechanicalBehaviorBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialMechanicalBehaviorIsotropic,
                                MaterialMechanicalBehaviorBase,
                                OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_ISOTROPIC_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The base of the class-specific parts; no attributes of its own.
#define OBRENTIS_MATERIAL_SPECIFIC_BASE_MEMBERS(F)

class MaterialSpecificBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialSpecificBase, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_SPECIFIC_BASE_MEMBERS, OBRENTIS_NO_KIND)
};

// Lightweight starts true while the numbers start at zero, so concrete that is not lightweight
// needs the flag cleared explicitly.
#define OBRENTIS_MATERIAL_SPECIFIC_CONCRETE_MEMBERS(F)                     \
  F(Double, double, Compression, "Compression", 0.0)                       \
  F(Double, double, ShearStressModification, "ShearStressModification", 0.0) \
  F(Bool, bool, Lightweight, "Lightweight", true)                          \
  F(Double, double, YieldStrength, "YieldStrength", 0.0)                   \
  F(Double, double, TensileStrength, "TensileStrength", 0.0)

class MaterialSpecificConcrete : public MaterialSpecificBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialSpecificConcrete, MaterialSpecificBase,
                                OBRENTIS_MATERIAL_SPECIFIC_CONCRETE_MEMBERS, OBRENTIS_NO_KIND)
};

#define OBRENTIS_MATERIAL_SPECIFIC_METAL_MEMBERS(F)          \
  F(Double, double, YieldStrength, "YieldStrength", 0.0)     \
  F(Double, double, TensileStrength, "TensileStrength", 0.0) \
  F(Bool, bool, ThermallyTreated, "ThermallyTreated", true)

// YieldStrength and TensileStrength appear in both the metal and the concrete list, not in the
// base, so they cannot be read through a MaterialSpecificBase pointer. ThermallyTreated starts
// true.
class MaterialSpecificMetal : public MaterialSpecificBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialSpecificMetal, MaterialSpecificBase,
                                OBRENTIS_MATERIAL_SPECIFIC_METAL_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisPointers.cpp.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialMechanicalBehaviorBase>;
// An explicit instantiation declaration must stand in a namespace enclosing its template, which is
// why ObrentisDataModel is closed before these lines and reopened after them.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialSpecificBase>;

namespace ObrentisDataModel {

#define OBRENTIS_MATERIAL_MECHANICAL_MEMBERS(F) \
  F(Ptr, ObrentisPtr<MaterialMechanicalBehaviorBase>, Behavior, "Behavior", )

// The part itself is always present inside a Material, but its Behavior starts empty, as the
// pointee's name holds "Base". Check the pointer before reading through it.
class MaterialMechanical : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialMechanical, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_MECHANICAL_MEMBERS, OBRENTIS_NO_KIND)
};

// The stored name is "ExpansionCoeficient", with one f.
#define OBRENTIS_MATERIAL_THERMAL_MEMBERS(F)                                  \
  F(Double, double, ExpansionCoeficient, "ExpansionCoeficient", 0.0)          \
  F(Bool, bool, TransmitsLight, "TransmitsLight", true)                       \
  F(Ptr, ObrentisPtr<MaterialThermalBehaviorBase>, Behavior, "Behavior", )

// The expansion coefficient and the light flag, which starts true, sit beside the pointer, so they
// can be read whichever behaviour is set, or none.
class MaterialThermal : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialThermal, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_THERMAL_MEMBERS, OBRENTIS_NO_KIND)
};

// "Appearance" and "Fluid" are built empty (nullptr): their pointee class names
// hold no "Base", so the default pointer constructor would make a pointee.
#define OBRENTIS_MATERIAL_MEMBERS(F)                                          \
  F(String, std::string, Name, "Name", )                                      \
  F(String, std::string, Description, "Description", )                        \
  F(Object, MaterialMechanical, Mechanical, "Mechanical", )                   \
  F(Object, MaterialThermal, Thermal, "Thermal", )                            \
  F(Ptr, ObrentisPtr<MaterialSpecificBase>, Specific, "Specific", )           \
  F(Ptr, ObrentisPtr<MaterialAppearance>, Appearance, "Appearance", nullptr)  \
  F(Ptr, ObrentisPtr<MaterialFluid>, Fluid, "Fluid", nullptr)                 \
  F(String, std::string, EnglishName, "EnglishName", )

// A new material has its Mechanical and Thermal parts in place but three empty pointers: Specific
// through the "Base" naming rule, Appearance and Fluid through nullptr. Dropping either nullptr
// would give each new material a pointee nobody asked for.
class Material : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Material, Attribute, OBRENTIS_MATERIAL_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Material))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Material>;

#pragma once
// Classes of the schema's second part that a material points at: its appearance,
// its fluid part with the fluid behaviour base, and the thermal behaviour base.
// They name no first-part class, so Materials.h builds on them. (The orthotropic
// mechanical behaviour derives from a Materials.h class and goes above it.)
#include "schema/SchemaCommon.h"

namespace ObrentisDataModel {

// The base of the fluid behaviours; no attributes of its own.
#define OBRENTIS_MATERIAL_FLUID_BEHAVIOR_BASE_MEMBERS(F)

class MaterialFluidBehaviorBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialFluidBehaviorBase, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_FLUID_BEHAVIOR_BASE_MEMBERS, OBRENTIS_NO_KIND)
};

// The base of the thermal behaviours; no attributes of its own.
#define OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_BASE_MEMBERS(F)

class MaterialThermalBehaviorBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialThermalBehaviorBase, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_BASE_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisPointers.cpp.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialFluidBehaviorBase>;
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialThermalBehaviorBase>;

namespace ObrentisDataModel {

// The fluid part of a material; its behaviour starts empty ("Base" in its name).
#define OBRENTIS_MATERIAL_FLUID_MEMBERS(F) \
  F(Ptr, ObrentisPtr<MaterialFluidBehaviorBase>, Behavior, "Behavior", )

class MaterialFluid : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialFluid, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_FLUID_MEMBERS, OBRENTIS_NO_KIND)
};

// The appearance of a material: a library entry and an outside file describing it.
#define OBRENTIS_MATERIAL_APPEARANCE_MEMBERS(F)        \
  F(String, std::string, LibraryId, "LibraryId", )     \
  F(String, std::string, QuilletId, "QuilletId", )     \
  F(ExternalFile, ExternalFile, ExternalAppearance, "ExternalAppearance", )

class MaterialAppearance : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialAppearance, ObrentisUniqueObject,
                                OBRENTIS_MATERIAL_APPEARANCE_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisPointers.cpp.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialFluid>;
extern template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialAppearance>;

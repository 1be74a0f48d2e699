// The second-part classes that a material points at: constructors, tables and
// creators.
#include "schema/MaterialOptionalParts.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialFluidBehaviorBase,
                             OBRENTIS_MATERIAL_FLUID_BEHAVIOR_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialThermalBehaviorBase,
                             OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialFluid, OBRENTIS_MATERIAL_FLUID_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialAppearance, OBRENTIS_MATERIAL_APPEARANCE_MEMBERS)

}  // namespace ObrentisDataModel

// Fluid, thermal and orthotropic mechanical behaviours: constructors, tables and
// creators.
#include "schema/MaterialBehaviors.h"

namespace ObrentisDataModel {

// Expands the four behaviour lists into the out-of-class parts of their classes. Each list must be
// the one its class was declared with in MaterialBehaviors.h; a new behaviour needs a line here as
// well as its declaration there.
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialFluidBehaviorIsotropic,
                             OBRENTIS_MATERIAL_FLUID_BEHAVIOR_ISOTROPIC_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialThermalBehaviorIsotropic,
                             OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ISOTROPIC_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialThermalBehaviorOrthotropic,
                             OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ORTHOTROPIC_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(MaterialMechanicalBehaviorOrthotropic,
                             OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_ORTHOTROPIC_MEMBERS)

}  // namespace ObrentisDataModel

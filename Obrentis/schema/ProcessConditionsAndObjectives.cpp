// Process conditions, objectives and production cost: constructors, tables and
// creators.
#include "Obrentis/schema/ProcessConditionsAndObjectives.h"

namespace ObrentisDataModel {

// Expands the shared class macro once for each of nine data-model classes, pairing each class with
// the member list that it is built from. The mass-target and maximize-stiffness objectives are
// given the same list, OBRENTIS_MASS_OBJECTIVE_MEMBERS, so a member added there reaches both
// classes. The minimize-mass objective has its own list and is unaffected by such a change.
OBRENTIS_SCHEMA_CLASS_DEFINE(ProcessConditionsBase, OBRENTIS_PROCESS_CONDITIONS_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(ProcessConditions, OBRENTIS_PROCESS_CONDITIONS_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(ProcessConditionsDieCasting,
                             OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(ProcessConditionsMilling, OBRENTIS_PROCESS_CONDITIONS_MILLING_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationObjectiveBase,
                             OBRENTIS_OPTIMIZATION_OBJECTIVE_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationObjectiveMassTarget, OBRENTIS_MASS_OBJECTIVE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationObjectiveMaximizeStiffness,
                             OBRENTIS_MASS_OBJECTIVE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationObjectiveMinimizeMass,
                             OBRENTIS_OPTIMIZATION_OBJECTIVE_MINIMIZE_MASS_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(ProductionCost, OBRENTIS_PRODUCTION_COST_MEMBERS)

}  // namespace ObrentisDataModel

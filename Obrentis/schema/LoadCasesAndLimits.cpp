// Load cases and the optimisation-limit base: constructors, tables and creators.
#include "Obrentis/schema/LoadCasesAndLimits.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(LoadCase, OBRENTIS_LOAD_CASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationLimitBase, OBRENTIS_OPTIMIZATION_LIMIT_BASE_MEMBERS)

}  // namespace ObrentisDataModel

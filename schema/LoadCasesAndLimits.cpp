// Load cases and optimisation limits: constructors, tables and creators.
#include "schema/LoadCasesAndLimits.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(LoadCase, OBRENTIS_LOAD_CASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationLimitBase, OBRENTIS_OPTIMIZATION_LIMIT_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationModalFrequencyLimit,
                             OBRENTIS_OPTIMIZATION_MODAL_FREQUENCY_LIMIT_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(OptimizationDisplacementLimit,
                             OBRENTIS_OPTIMIZATION_DISPLACEMENT_LIMIT_MEMBERS)

}  // namespace ObrentisDataModel

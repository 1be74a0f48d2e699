// The other solver kinds and their solution-state variables: constructors, tables
// and creators.
#include "schema/SolverKinds.h"

namespace ObrentisDataModel {

// Each line pairs a class with the member list that its declaration in the header was given; the
// two must stay the same list, or the class and its table would disagree. Solvers come first, then
// the result values of each in the same order. A new kind needs a line here besides its
// declaration.
OBRENTIS_SCHEMA_CLASS_DEFINE(SolverCFD, OBRENTIS_SOLVER_CFD_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolverPirlow, OBRENTIS_SOLVER_PIRLOW_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolverTQ8, OBRENTIS_SOLVER_TQ8_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolverNastranTO, OBRENTIS_SOLVER_NASTRAN_TO_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolutionStateVariablesCFD,
                             OBRENTIS_SOLUTION_STATE_VARIABLES_CFD_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolutionStateVariablesPirlow,
                             OBRENTIS_SOLUTION_STATE_VARIABLES_PIRLOW_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolutionStateVariablesTQ8,
                             OBRENTIS_SOLUTION_STATE_VARIABLES_TQ8_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(SolutionStateVariablesNastranTO,
                             OBRENTIS_SOLUTION_STATE_VARIABLES_NASTRAN_TO_MEMBERS)

}  // namespace ObrentisDataModel

// The object-array instances that the classes of the schema's second part hold:
// each is the framework's template for its T, compiled here once.
#include "schema/Projects.h"
#include "schema/SolverKinds.h"

// Projects.h declares this instance extern, so files that include it do not generate its members
// themselves. Without this line, any member they call that was not inlined would be missing at
// link time.
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ApplicationDataItem>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MeshField>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::SolverStudyBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Temperature>;
// ProjectBase holds its problem definitions in this array. The element type is the family's base
// class, and Projects.h has the matching extern declaration.
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProblemDefinitionStudyBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ApplicationData>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProcessConditionsVariation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationVariation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MaterialVariation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ConstraintVariation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadVariation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::GeometryVariation>;
// The matching extern declaration is in ProcessConditionsAndObjectives.h; the ObrentisPtr for the
// same class is compiled in ObrentisContainerInstances.cpp.
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProcessConditionsBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationObjectiveBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Point3d>;

// The container instances that a study holds through SolverStudySimulation and
// SolverStudy: the nine arrays of the study's related objects and the pointers to
// its objective and process conditions, each the framework's template for its T,
// compiled here once.
#include "schema/Studies.h"

template class obrentis::ObrentisObjectsArray<ObrentisDataModel::DesignationAssignment>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::AttributeAssignment>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::SolverBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Material>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ConstraintBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadCase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::TransformationBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Attribute>;
template class obrentis::ObrentisPtr<ObrentisDataModel::ProcessConditionsBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::OptimizationObjectiveBase>;

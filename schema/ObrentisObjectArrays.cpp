// The object-array instances of the schema's first part that its holders name by
// element class: each is the framework's template for its T, compiled here once.
#include "schema/Studies.h"

template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Geometry>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MeshBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::DesignOutcomeBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::GeometryReference>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::AttributeGeometryAssignment>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Designation>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationLimitBase>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Vector3d>;
template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Plane3d>;

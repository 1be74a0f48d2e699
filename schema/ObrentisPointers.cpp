// The pointer instances of the schema's first part, with the fluid-behaviour
// pointer of the material's fluid part: each is the framework's template for its
// T, compiled here once. Every one names a pointee class with "Base" in its name or
// is built empty by its holder, so all start empty.
#include "schema/Studies.h"

template class obrentis::ObrentisPtr<ObrentisDataModel::SolutionStateVariablesBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::GeometryIdealizationBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialSpecificBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialAppearance>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialFluid>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialMechanicalBehaviorBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialThermalBehaviorBase>;
template class obrentis::ObrentisPtr<ObrentisDataModel::MaterialFluidBehaviorBase>;

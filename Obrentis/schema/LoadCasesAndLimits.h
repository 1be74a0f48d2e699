#pragma once
// Classes of the schema's second part that the first part holds in its arrays: the
// load case that loads and constraints name, and the base of the optimisation
// limits that objectives hold.
#include "Obrentis/schema/Attributes.h"

namespace ObrentisDataModel {

#define OBRENTIS_LOAD_CASE_MEMBERS(F)   \
  F(String, std::string, Name, "Name", ) \
  F(String, std::string, Description, "Description", )

class LoadCase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(LoadCase, ObrentisUniqueObject, OBRENTIS_LOAD_CASE_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_OPTIMIZATION_LIMIT_BASE_MEMBERS(F) \
  F(String, std::string, Name, "Name", )             \
  F(String, std::string, Description, "Description", )

class OptimizationLimitBase : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationLimitBase, Attribute,
                                OBRENTIS_OPTIMIZATION_LIMIT_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::OptimizationLimit))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp and ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadCase>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationLimitBase>;

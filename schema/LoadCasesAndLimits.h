/*
 * Declares the load case and a small family of optimisation limits from member lists, each of
 * which is used twice: by the class declaration here and by the definition in
 * LoadCasesAndLimits.cpp. The limits reach Attribute through OptimizationLimitBase. All three
 * limit classes carry the same attribute kind, so the kind marks an attribute as a limit but does
 * not say which limit it is.
 */
#pragma once
// The load case that loads and constraints name, and the optimisation limits that
// objectives hold: their base, the modal-frequency limit and the displacement limit.
#include "schema/Attributes.h"

namespace ObrentisDataModel {

// Each row gives the storage kind, the C++ type, the member, the stored name and the initial
// value; an empty last place gives no explicit initial value.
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

// Both concrete limits inherit the name and description from here, so their own lists hold only
// what sets them apart.
class OptimizationLimitBase : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationLimitBase, Attribute,
                                OBRENTIS_OPTIMIZATION_LIMIT_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::OptimizationLimit))
};

// Each row gives the enumerator, its text and its number. The text is a separate literal, so
// renaming an enumerator alone leaves the text as it was.
#define OBRENTIS_OPTIMIZATION_DISPLACEMENT_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)                            \
  V(Global, "Global", 1)                                  \
  V(Local, "Local", 2)
OBRENTIS_ENUM_CLASS(OptimizationDisplacementType, OBRENTIS_OPTIMIZATION_DISPLACEMENT_TYPE_VALUES)

#define OBRENTIS_OPTIMIZATION_MODAL_FREQUENCY_LIMIT_MEMBERS(F) \
  F(Double, double, MinimumFrequency, "MinimumFrequency", 0.0)

class OptimizationModalFrequencyLimit : public OptimizationLimitBase {
  // The kind repeats the base's value; code that needs MinimumFrequency has to go by the class.
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationModalFrequencyLimit, OptimizationLimitBase,
                                OBRENTIS_OPTIMIZATION_MODAL_FREQUENCY_LIMIT_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::OptimizationLimit))
};

// The three switches start on while the three maxima start at zero.
#define OBRENTIS_OPTIMIZATION_DISPLACEMENT_LIMIT_MEMBERS(F)                     \
  F(Bool, bool, HasMaximumX, "HasMaximumX", true)                               \
  F(Bool, bool, HasMaximumY, "HasMaximumY", true)                               \
  F(Bool, bool, HasMaximumZ, "HasMaximumZ", true)                               \
  F(Double, double, MaximumX, "MaximumX", 0.0)                                  \
  F(Double, double, MaximumY, "MaximumY", 0.0)                                  \
  F(Double, double, MaximumZ, "MaximumZ", 0.0)                                  \
  F(Enum, OptimizationDisplacementType, DisplacementType, "DisplacementType", )

// A newly built limit has every axis switched on with a maximum of 0.0. To limit X alone to 2.5,
// set MaximumX to 2.5 and also clear HasMaximumY and HasMaximumZ.
class OptimizationDisplacementLimit : public OptimizationLimitBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationDisplacementLimit, OptimizationLimitBase,
                                OBRENTIS_OPTIMIZATION_DISPLACEMENT_LIMIT_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::OptimizationLimit))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp and ObrentisObjectArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadCase>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationLimitBase>;

/*
 * Declares three independent groups of schema classes, each built from a member table that is
 * handed to OBRENTIS_SCHEMA_CLASS_DECLARE together with the class and its parent. Process
 * conditions form a family one level deep under ProcessConditionsBase, and each class there names
 * a value of the inherited Type member as its kind. The optimisation objectives form a second
 * family, which shares its limits through the base class and has no such discriminator.
 * ProductionCost stands alone. The extern declarations at the end keep including files from
 * compiling the containers of the two base classes again.
 */
#pragma once
// Manufacturing process conditions, optimisation objectives and the production-cost
// estimate of a structural result.
#include "schema/LoadCasesAndLimits.h"

namespace ObrentisDataModel {

// Each row gives an enumerator, its text and its number, and the classes below pick their kind
// from these. None is named by both ProcessConditionsBase and ProcessConditions, so the value 0
// does not tell those two apart, while each of the values 1 to 6 belongs to one class here.
#define OBRENTIS_PROCESS_CONDITIONS_TYPE_VALUES(V) \
  V(None, "None", 0)                               \
  V(Unrestricted, "Unrestricted", 1)               \
  V(Additive, "Additive", 2)                       \
  V(Milling, "Milling", 3)                         \
  V(Cutting, "Cutting", 4)                         \
  V(Frame, "Frame", 5)                             \
  V(DieCasting, "DieCasting", 6)
OBRENTIS_ENUM_CLASS(ProcessConditionsType, OBRENTIS_PROCESS_CONDITIONS_TYPE_VALUES)

#define OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_DRAFT_TYPE_VALUES(V) \
  V(Off, "Off", 0)                                                   \
  V(Automatic, "Automatic", 1)                                       \
  V(UndercutDepth, "UndercutDepth", 2)                               \
  V(UndercutLength, "UndercutLength", 3)
OBRENTIS_ENUM_CLASS(ProcessConditionsDieCastingDraftType,
                    OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_DRAFT_TYPE_VALUES)

#define OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_MAX_THICKNESS_TYPE_VALUES(V) \
  V(Off, "Off", 0)                                                           \
  V(Automatic, "Automatic", 1)                                               \
  V(SensitivityFiltering, "SensitivityFiltering", 2)                         \
  V(CalculatedThickness, "CalculatedThickness", 3)                           \
  V(SignedDistance, "SignedDistance", 4)
OBRENTIS_ENUM_CLASS(ProcessConditionsDieCastingMaxThicknessType,
                    OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_MAX_THICKNESS_TYPE_VALUES)

#define OBRENTIS_PROCESS_CONDITIONS_MILLING_TYPE_VALUES(V) \
  V(TwoPointFiveAxis, "TwoPointFiveAxis", 0)               \
  V(ThreeAxis, "ThreeAxis", 1)                             \
  V(FourAxis, "FourAxis", 2)                               \
  V(FiveAxis, "FiveAxis", 3)                               \
  V(TwoAxis, "TwoAxis", 4)
OBRENTIS_ENUM_CLASS(ProcessConditionsMillingType, OBRENTIS_PROCESS_CONDITIONS_MILLING_TYPE_VALUES)

// "Type" is the family's discriminator.
#define OBRENTIS_PROCESS_CONDITIONS_BASE_MEMBERS(F)   \
  F(Enum, ProcessConditionsType, Type, "Type", )     \
  F(UInt64, std::uint64_t, ProductionVolume, "ProductionVolume", 0)

class ProcessConditionsBase : public ObrentisUniqueObject {
  // Type is a member of this base table only. The derived classes name it again in OBRENTIS_KIND
  // to give their own value, so they must not add a second Type row to their tables.
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsBase, ObrentisUniqueObject,
                                OBRENTIS_PROCESS_CONDITIONS_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::None))
};

// The generic conditions (additive manufacturing: wall, overhang, build direction).
#define OBRENTIS_PROCESS_CONDITIONS_MEMBERS(F)                          \
  F(Double, double, MinimumWallThickness, "MinimumWallThickness", 0.0)  \
  F(Double, double, MaximumOverhangAngle, "MaximumOverhangAngle", 0.0)  \
  F(Object, Vector3d, MakeDirection, "MakeDirection", )

// A sibling of the specific kinds, not their parent: wall thickness, overhang angle and make
// direction are not inherited by any class below, ProcessConditionsAdditive included.
class ProcessConditions : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditions, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::None))
};

// Each row passes five arguments. The last is 0.0 for the doubles and empty for the array and the
// enums, but its comma must stay, or the row would pass only four. Draft angle and draft type are
// separate members, as are the maximum thickness and its type, and nothing in the table ties one
// to the other.
#define OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_MEMBERS(F)                                   \
  F(Double, double, DieCastingDraftAngle, "DieCastingDraftAngle", 0.0)                       \
  F(ObjectsArray, ObrentisObjectsArray<Vector3d>, DieCastingEjectionDirections,              \
    "DieCastingEjectionDirections", )                                                        \
  F(Double, double, DieCastingMinimumThickness, "DieCastingMinimumThickness", 0.0)           \
  F(Double, double, DieCastingMaximumThickness, "DieCastingMaximumThickness", 0.0)           \
  F(Enum, ProcessConditionsDieCastingDraftType, DieCastingDraftType, "DieCastingDraftType", ) \
  F(Enum, ProcessConditionsDieCastingMaxThicknessType, DieCastingMaxThicknessType,           \
    "DieCastingMaxThicknessType", )

class ProcessConditionsDieCasting : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsDieCasting, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_DIE_CASTING_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::DieCasting))
};

// The number of a MillingType is not its count of axes: ThreeAxis is 1, FiveAxis is 3 and TwoAxis,
// the last row of its enum, is 4. Code that needs the axes must go by the enumerator.
#define OBRENTIS_PROCESS_CONDITIONS_MILLING_MEMBERS(F)                                \
  F(Enum, ProcessConditionsMillingType, MillingType, "MillingType", )                 \
  F(Double, double, ToolDiameter, "ToolDiameter", 0.0)                                \
  F(Double, double, HeadDiameter, "HeadDiameter", 0.0)                                \
  F(Double, double, ToolLength, "ToolLength", 0.0)                                    \
  F(ObjectsArray, ObrentisObjectsArray<Vector3d>, MillingDirections, "MillingDirections", ) \
  F(Double, double, ToolCornerRadius, "ToolCornerRadius", 0.0)                        \
  F(Double, double, MinimumMaterialThickness, "MinimumMaterialThickness", 0.0)

// Milling directions are an array, so one set of conditions can hold several, whereas
// ProcessConditionsCutting has a single direction.
class ProcessConditionsMilling : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsMilling, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_MILLING_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::Milling))
};

// The unrestricted, additive and frame kinds add no attribute: their documents
// carry "Type" and "ProductionVolume" only.
#define OBRENTIS_PROCESS_CONDITIONS_NO_OWN_MEMBERS(F)

class ProcessConditionsUnrestricted : public ProcessConditionsBase {
  // The table macro expands to nothing but still has to be named, because the declaring macro
  // takes a member list as its third argument. The class differs from its parent in its name and
  // its kind, here 1.
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsUnrestricted, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_NO_OWN_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::Unrestricted))
};

class ProcessConditionsAdditive : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsAdditive, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_NO_OWN_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::Additive))
};

// The study import reads the cutting direction when the conditions are of this kind.
#define OBRENTIS_PROCESS_CONDITIONS_CUTTING_MEMBERS(F) \
  F(Object, Vector3d, CuttingDirection, "CuttingDirection", )

// CuttingDirection exists only in this class, so code that holds a ProcessConditionsBase must
// establish the kind before it reads the direction.
class ProcessConditionsCutting : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsCutting, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_CUTTING_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::Cutting))
};

class ProcessConditionsFrame : public ProcessConditionsBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsFrame, ProcessConditionsBase,
                                OBRENTIS_PROCESS_CONDITIONS_NO_OWN_MEMBERS,
                                OBRENTIS_KIND(Type, ProcessConditionsType::Frame))
};

// The limits sit in the base table, so every objective below inherits the array and no derived
// table repeats it.
#define OBRENTIS_OPTIMIZATION_OBJECTIVE_BASE_MEMBERS(F)                                 \
  F(ObjectsArray, ObrentisObjectsArray<OptimizationLimitBase>, OptimizationLimits,      \
    "OptimizationLimits", )

class OptimizationObjectiveBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationObjectiveBase, ObrentisUniqueObject,
                                OBRENTIS_OPTIMIZATION_OBJECTIVE_BASE_MEMBERS, OBRENTIS_NO_KIND)
};

// OptimizationObjectiveMassTarget and OptimizationObjectiveMaximizeStiffness share
// one layout.
#define OBRENTIS_MASS_OBJECTIVE_MEMBERS(F)                                               \
  F(Double, double, SafetyFactor, "SafetyFactor", 0.0)                                   \
  F(Double, double, TargetMassReductionPercentage, "TargetMassReductionPercentage", 0.0) \
  F(Double, double, TargetMass, "TargetMass", 0.0)

// Has the same rows as OptimizationObjectiveMaximizeStiffness and, like it, no discriminator, so
// the member values alone do not show which of the two an object is; the class does.
class OptimizationObjectiveMassTarget : public OptimizationObjectiveBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationObjectiveMassTarget, OptimizationObjectiveBase,
                                OBRENTIS_MASS_OBJECTIVE_MEMBERS, OBRENTIS_NO_KIND)
};

// A sibling of the mass-target class, not derived from it, so a cast between the two is not valid.
// A row changed in the shared table changes both classes.
class OptimizationObjectiveMaximizeStiffness : public OptimizationObjectiveBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationObjectiveMaximizeStiffness, OptimizationObjectiveBase,
                                OBRENTIS_MASS_OBJECTIVE_MEMBERS, OBRENTIS_NO_KIND)
};

// SafetyFactor is declared here and again in the shared mass table, not in the base, so it cannot
// be reached through an OptimizationObjectiveBase.
#define OBRENTIS_OPTIMIZATION_OBJECTIVE_MINIMIZE_MASS_MEMBERS(F) \
  F(Double, double, SafetyFactor, "SafetyFactor", 0.0)

class OptimizationObjectiveMinimizeMass : public OptimizationObjectiveBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationObjectiveMinimizeMass, OptimizationObjectiveBase,
                                OBRENTIS_OPTIMIZATION_OBJECTIVE_MINIMIZE_MASS_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// Three separate figures: the table neither derives the middle one from the other two nor enforces
// that they ascend.
#define OBRENTIS_PRODUCTION_COST_MEMBERS(F)                                      \
  F(Double, double, EstimatedProductionCostMin, "EstimatedProductionCostMin", 0.0) \
  F(Double, double, EstimatedProductionCost, "EstimatedProductionCost", 0.0)       \
  F(Double, double, EstimatedProductionCostMax, "EstimatedProductionCostMax", 0.0)

class ProductionCost : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProductionCost, ObrentisUniqueObject,
                                OBRENTIS_PRODUCTION_COST_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp and ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProcessConditionsBase>;
// These lines stand outside ObrentisDataModel because an explicit instantiation must appear in a
// namespace that encloses its template, and the templates belong to obrentis.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationObjectiveBase>;
// The pointer instances are compiled in ObrentisContainerInstances.cpp and the two arrays above in
// ObrentisSecondPartArrays.cpp. An extern line kept after its counterpart there is removed leads
// to unresolved members at link time.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::ProcessConditionsBase>;
extern template class obrentis::ObrentisPtr<ObrentisDataModel::OptimizationObjectiveBase>;

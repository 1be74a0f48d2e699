#pragma once
// The classes that the type registry creates by name: one X(Class) row per class,
// expanded by RegisterSchemaClasses: the 49 classes of the schema's first part and
// the 8 classes of the second part that they hold. The other second-part classes
// load as unknown types (info 201) until they are added here.
#include "Obrentis/schema/Studies.h"

#define OBRENTIS_REGISTERED_CLASSES(X)      \
  /* Geometric values */                    \
  X(Vector3d)                               \
  X(Point3d)                                \
  X(Plane3d)                                \
  /* Geometry, references, idealisations */ \
  X(Geometry)                               \
  X(GeometryReference)                      \
  X(GeometryIdealizationBase)               \
  X(CylinderIdealization)                   \
  /* Designations and assignments */        \
  X(DesignationAssignment)                  \
  X(Designation)                            \
  X(DesignationGenerativeDesignGeometry)    \
  X(AttributeAssignment)                    \
  X(AttributeGeometryAssignment)            \
  /* Attributes, loads, constraints */      \
  X(Attribute)                              \
  X(LoadBase)                               \
  X(ConstraintBase)                         \
  X(ForceLoad)                              \
  X(MomentLoad)                             \
  X(PressureLoad)                           \
  X(BearingLoad)                            \
  X(LinearAcceleration)                     \
  X(GravityLoad)                            \
  X(Constraint)                             \
  /* Materials */                           \
  X(Material)                               \
  X(MaterialMechanical)                     \
  X(MaterialThermal)                        \
  X(MaterialMechanicalBehaviorBase)         \
  X(MaterialMechanicalBehaviorIsotropic)    \
  X(MaterialSpecificBase)                   \
  X(MaterialSpecificConcrete)               \
  X(MaterialSpecificMetal)                  \
  /* Process conditions, objectives, cost */ \
  X(ProcessConditionsBase)                  \
  X(ProcessConditions)                      \
  X(ProcessConditionsDieCasting)            \
  X(ProcessConditionsMilling)               \
  X(OptimizationObjectiveBase)              \
  X(OptimizationObjectiveMassTarget)        \
  X(OptimizationObjectiveMaximizeStiffness) \
  X(OptimizationObjectiveMinimizeMass)      \
  X(ProductionCost)                         \
  /* Solvers, studies, outcomes, results */ \
  X(SolverStudyBase)                        \
  X(SolverStudySimulation)                  \
  X(SolverStudy)                            \
  X(SolverBase)                             \
  X(SolverTovrane)                          \
  X(DesignOutcomeBase)                      \
  X(DesignOutcome)                          \
  X(SolutionStateVariablesBase)             \
  X(SolutionStateVariablesStructural)       \
  X(SolutionStateVariablesTovrane)          \
  /* Second-part classes that these hold */ \
  X(TransformationBase)                     \
  X(LoadCase)                               \
  X(OptimizationLimitBase)                  \
  X(MeshBase)                               \
  X(MaterialAppearance)                     \
  X(MaterialFluid)                          \
  X(MaterialFluidBehaviorBase)              \
  X(MaterialThermalBehaviorBase)

/*
 * Holds the class list that fills the type registry, as a macro that takes another macro and
 * applies it to each class name in turn. RegisterSchemaClasses passes a row macro that calls
 * obrentis::RegisterType with the class's kTypeName and the address of its Create, so the calls
 * run in the order of the rows. The list itself is only text and needs the class definitions where
 * it is expanded, which is why the headers that lead to them are included here. A class defined in
 * the schema but given no row gets no registration from that function.
 */
#pragma once
// The classes that the type registry creates by name: one X(Class) row per class,
// expanded by RegisterSchemaClasses: the 49 classes of the schema's first part and
// the 59 of its second part, 108 in all.
#include "schema/MaterialBehaviors.h"
#include "schema/Projects.h"
#include "schema/SolverKinds.h"

// X gets the bare class name, so the expansion must stand where that name resolves, as it does
// inside namespace ObrentisDataModel. There X(Vector3d) becomes
// obrentis::RegisterType(Vector3d::kTypeName, &Vector3d::Create); with the semicolon supplied by
// the row macro, so the rows have no separators. Each listed class must therefore offer both
// names. The group labels have to be block comments: lines are joined at the backslash before
// comments are removed, so a double-slash label would swallow all rows after it. The last row has
// no backslash, and needs one if a row is added below it.
#define OBRENTIS_REGISTERED_CLASSES(X)          \
  /* Geometric values */                        \
  X(Vector3d)                                   \
  X(Point3d)                                    \
  X(Plane3d)                                    \
  /* Geometry, references, idealisations */     \
  X(Geometry)                                   \
  X(GeometryReference)                          \
  X(GeometryIdealizationBase)                   \
  X(CylinderIdealization)                       \
  /* Designations and assignments */            \
  X(DesignationAssignment)                      \
  X(Designation)                                \
  X(DesignationGenerativeDesignGeometry)        \
  X(AttributeAssignment)                        \
  X(AttributeGeometryAssignment)                \
  /* Attributes, loads, constraints */          \
  X(Attribute)                                  \
  X(LoadBase)                                   \
  X(ConstraintBase)                             \
  X(ForceLoad)                                  \
  X(MomentLoad)                                 \
  X(PressureLoad)                               \
  X(BearingLoad)                                \
  X(LinearAcceleration)                         \
  X(GravityLoad)                                \
  X(Constraint)                                 \
  /* Materials */                               \
  X(Material)                                   \
  X(MaterialMechanical)                         \
  X(MaterialThermal)                            \
  X(MaterialMechanicalBehaviorBase)             \
  X(MaterialMechanicalBehaviorIsotropic)        \
  X(MaterialSpecificBase)                       \
  X(MaterialSpecificConcrete)                   \
  X(MaterialSpecificMetal)                      \
  /* Process conditions, objectives, cost */    \
  X(ProcessConditionsBase)                      \
  X(ProcessConditions)                          \
  X(ProcessConditionsDieCasting)                \
  X(ProcessConditionsMilling)                   \
  X(OptimizationObjectiveBase)                  \
  X(OptimizationObjectiveMassTarget)            \
  X(OptimizationObjectiveMaximizeStiffness)     \
  X(OptimizationObjectiveMinimizeMass)          \
  X(ProductionCost)                             \
  /* Solvers, studies, outcomes, results */     \
  X(SolverStudyBase)                            \
  X(SolverStudySimulation)                      \
  X(SolverStudy)                                \
  X(SolverBase)                                 \
  X(SolverTovrane)                              \
  X(DesignOutcomeBase)                          \
  X(DesignOutcome)                              \
  X(SolutionStateVariablesBase)                 \
  X(SolutionStateVariablesStructural)           \
  X(SolutionStateVariablesTovrane)              \
  /* Variations and transformations */          \
  X(Variation)                                  \
  X(LoadVariation)                              \
  X(ConstraintVariation)                        \
  X(GeometryVariation)                          \
  X(MaterialVariation)                          \
  X(OptimizationVariation)                      \
  X(ProcessConditionsVariation)                 \
  X(VariationSpecification)                     \
  X(TransformationBase)                         \
  X(TransformationTranslation)                  \
  /* Projects, problem definitions, set-up */   \
  X(ProjectBase)                                \
  X(ProjectSimulation)                          \
  X(Project)                                    \
  X(ProblemDefinitionStudyBase)                 \
  X(ProblemDefinitionStudySimulation)           \
  X(ProblemDefinitionStudy)                     \
  X(ShapeGenerationSetup)                       \
  X(StudyOptimizationData)                      \
  X(ApplicationData)                            \
  X(ApplicationDataItem)                        \
  X(GeometryParameters)                         \
  /* Conditions, limits, load cases, refs */    \
  X(ProcessConditionsUnrestricted)              \
  X(ProcessConditionsAdditive)                  \
  X(ProcessConditionsCutting)                   \
  X(ProcessConditionsFrame)                     \
  X(OptimizationLimitBase)                      \
  X(OptimizationModalFrequencyLimit)            \
  X(OptimizationDisplacementLimit)              \
  X(LoadCase)                                   \
  X(GeometryReferencePoint)                     \
  X(GeometryReferenceEdge)                      \
  /* Meshes, fields, variables */               \
  X(MeshBase)                                   \
  X(StructuredMesh)                             \
  X(UnstructuredMesh)                           \
  X(MeshField)                                  \
  X(Dim3Int64)                                  \
  X(VariableBase)                               \
  /* Fluid, thermal, orthotropic, appearance */ \
  X(MaterialFluid)                              \
  X(MaterialFluidBehaviorBase)                  \
  X(MaterialFluidBehaviorIsotropic)             \
  X(MaterialThermalBehaviorBase)                \
  X(MaterialThermalBehaviorIsotropic)           \
  X(MaterialThermalBehaviorOrthotropic)         \
  X(MaterialMechanicalBehaviorOrthotropic)      \
  X(MaterialAppearance)                         \
  /* Thermal and flow loads */                  \
  X(HeatSink)                                   \
  X(Vent)                                       \
  X(Temperature)                                \
  X(CriticalComponentTemperature)               \
  X(TotalHeatGenerationLoad)                    \
  X(VolumetricFlowSource)                       \
  /* Other solvers and their results */         \
  X(SolverCFD)                                  \
  X(SolverPirlow)                               \
  X(SolverTQ8)                                  \
  X(SolverNastranTO)                            \
  X(SolutionStateVariablesCFD)                  \
  X(SolutionStateVariablesPirlow)               \
  X(SolutionStateVariablesTQ8)                  \
  X(SolutionStateVariablesNastranTO)

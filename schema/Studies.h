/*
 * Describes a study as a tree of objects: a study holds an array of design outcomes, and each
 * outcome points to the solution-state variables that sum up its result. The simulation study adds
 * the inputs, among them loads, constraints, materials and an array of solver settings, and
 * SolverStudy adds the objective and the process conditions. Classes are built up from member
 * lists, and each level inherits the rows of the one above. The order of definitions matters:
 * result values come before outcomes, and outcomes and solvers before the studies that hold arrays
 * of them.
 */
#pragma once
// Solvers, studies, design outcomes and solution-state variables: the design
// problem that the solver is asked to solve and the answers it gives back.
#include "schema/Designations.h"
#include "schema/Materials.h"
#include "schema/Meshes.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/Transformations.h"

namespace ObrentisDataModel {

// Each row gives the enumerator, its text and its number. The numbers are written out, so moving a
// row does not change them, whereas a new row needs a number that is still free.
#define OBRENTIS_SIMULATION_TYPE_VALUES(V)   \
  V(Undefined, "Undefined", 0)               \
  V(GenerativeDesign, "GenerativeDesign", 1) \
  V(Simulation, "Simulation", 2)
// One enumeration serves both the outcome and the study family. A DesignOutcome and a SolverStudy
// both start as GenerativeDesign (1), so the value says which kind of work it is, not which family
// the object belongs to.
OBRENTIS_ENUM_CLASS(SimulationType, OBRENTIS_SIMULATION_TYPE_VALUES)

#define OBRENTIS_SOLVER_STUDY_STATUS_TYPE_VALUES(V) \
  V(Created, "Created", 0)                          \
  V(Pending, "Pending", 1)                          \
  V(Running, "Running", 2)                          \
  V(Done, "Done", 3)                                \
  V(Canceled, "Canceled", 4)                        \
  V(Failed, "Failed", 5)                            \
  V(Unresolved, "Unresolved", 6)
OBRENTIS_ENUM_CLASS(SolverStudyStatusType, OBRENTIS_SOLVER_STUDY_STATUS_TYPE_VALUES)

#define OBRENTIS_RESOLUTION_TYPE_VALUES(V) \
  V(Automatic, "Automatic", 0)             \
  V(Factor, "Factor", 1)                   \
  V(Specified, "Specified", 2)
OBRENTIS_ENUM_CLASS(ResolutionType, OBRENTIS_RESOLUTION_TYPE_VALUES)

#define OBRENTIS_SOLUTION_STATE_VARIABLES_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)                           \
  V(Structural, "Structural", 1)
OBRENTIS_ENUM_CLASS(SolutionStateVariablesType, OBRENTIS_SOLUTION_STATE_VARIABLES_TYPE_VALUES)

// Solution-state variables: the summary values of a result and a free JSON record.
// "Type" is the family's discriminator: Undefined for the base made on its own,
// Structural for the structural kinds.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_BASE_MEMBERS(F)  \
  F(Enum, SolutionStateVariablesType, Type, "Type", )     \
  F(Json, Json::Value, Data, "Data", )

class SolutionStateVariablesBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesBase, ObrentisUniqueObject,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Undefined))
};

// Material is text here, unlike the MaterialId of the solver settings, which is an identifier. The
// numbers start at 0.0, which matters most for the minimum values: a search for the lowest
// MinimumFactorOfSafety would pick a record that was not filled in, since 0.0 is below a real
// factor such as 1.5.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_STRUCTURAL_MEMBERS(F)                  \
  F(Double, double, Mass, "Mass", 0.0)                                           \
  F(Double, double, MinimumFactorOfSafety, "MinimumFactorOfSafety", 0.0)         \
  F(String, std::string, Material, "Material", )                                 \
  F(Double, double, Volume, "Volume", 0.0)                                       \
  F(Double, double, MaximumVonMisesStress, "MaximumVonMisesStress", 0.0)         \
  F(Double, double, MaximumDisplacement, "MaximumDisplacement", 0.0)             \
  F(Double, double, MaximumOverhangAngle, "MaximumOverhangAngle", 0.0)           \
  F(Double, double, MinimumMemberThickness, "MinimumMemberThickness", 0.0)       \
  F(Object, ProductionCost, ProductionCost, "ProductionCost", )

// The common parent of the structural results, so code that needs only mass, volume, stress or
// cost can work through this class for each of them. A row added here appears in every class
// derived from it.
class SolutionStateVariablesStructural : public SolutionStateVariablesBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesStructural, SolutionStateVariablesBase,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_STRUCTURAL_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Structural))
};

// What this solver writes; no attributes of its own.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_TOVRANE_MEMBERS(F)

// The member list is empty but still has to exist, because the declaring macro takes one. The
// class differs from its parent by its identity alone, and its "Type" is Structural like the
// parent's, so the class and not "Type" tells the two apart.
class SolutionStateVariablesTovrane : public SolutionStateVariablesStructural {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesTovrane, SolutionStateVariablesStructural,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_TOVRANE_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Structural))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisPointers.cpp.
extern template class obrentis::ObrentisPtr<ObrentisDataModel::SolutionStateVariablesBase>;

namespace ObrentisDataModel {

// "Type" is the outcome family's discriminator.
#define OBRENTIS_DESIGN_OUTCOME_BASE_MEMBERS(F)                                        \
  F(Enum, SimulationType, Type, "Type", )                                              \
  F(String, std::string, Name, "Name", )                                               \
  F(Version, ObrentisVersion, Version, "Version", )                                    \
  F(String, std::string, Description, "Description", )                                 \
  F(Ptr, ObrentisPtr<SolutionStateVariablesBase>, SolutionStateVariables,              \
    "SolutionStateVariables", )

// The result values are held through a pointer to their base class, so an outcome can carry a
// structural or a thermal set. Readers have to find out which one it is before they use anything
// beyond "Type" and "Data".
class DesignOutcomeBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(DesignOutcomeBase, ObrentisUniqueObject,
                                OBRENTIS_DESIGN_OUTCOME_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Undefined))
};

// SolverVersion is free text and separate from the inherited Version, which is an ObrentisVersion.
// Meshes is an array of the base class, so its elements can be of different mesh kinds. IsVisible
// starts true: an outcome is shown unless it is set otherwise.
#define OBRENTIS_DESIGN_OUTCOME_MEMBERS(F)                                  \
  F(String, std::string, SolverVersion, "SolverVersion", )                  \
  F(ObjectsArray, ObrentisObjectsArray<Geometry>, Geometry, "Geometry", )   \
  F(ObjectsArray, ObrentisObjectsArray<MeshBase>, Meshes, "Meshes", )       \
  F(Bool, bool, IsVisible, "IsVisible", true)

class DesignOutcome : public DesignOutcomeBase {
  // Sets the inherited "Type" to GenerativeDesign in place of the Undefined that the base starts
  // with; the attribute itself is declared once, in the base list.
  OBRENTIS_SCHEMA_CLASS_DECLARE(DesignOutcome, DesignOutcomeBase, OBRENTIS_DESIGN_OUTCOME_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::GenerativeDesign))
};

#define OBRENTIS_SOLVER_BASE_MEMBERS(F) F(String, std::string, Name, "Name", )

// The element type of a study's SolutionParameters. The family has no "Type" attribute, in
// contrast to outcomes and studies, so the settings of one solver are told from those of another
// by their class.
class SolverBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverBase, ObrentisUniqueObject, OBRENTIS_SOLVER_BASE_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// This solver's settings within a study.
#define OBRENTIS_SOLVER_TOVRANE_MEMBERS(F)                                         \
  F(Double, double, Resolution, "Resolution", 1.0)                                 \
  F(Enum, ResolutionType, ResolutionType, "ResolutionType", )                      \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )                        \
  F(ObjectsArray, ObrentisObjectsArray<Plane3d>, SymmetryPlanes, "SymmetryPlanes", )

// Resolution starts at 1.0 and goes together with ResolutionType, which tells whether it is
// automatic, a factor or a specified value; read the two as a pair, since the same 1.0 means
// different things under Factor and Specified.
class SolverTovrane : public SolverBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverTovrane, SolverBase, OBRENTIS_SOLVER_TOVRANE_MEMBERS,
                                OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp and ObrentisContainerInstances.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::DesignOutcomeBase>;
// These declarations name a template of the obrentis namespace, so they must stand outside
// ObrentisDataModel; that is why the namespace is closed and opened again. They come ahead of the
// study classes, whose members use both arrays, so that this translation unit relies on the single
// compiled copy.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::SolverBase>;

namespace ObrentisDataModel {

// "Type" is the study family's discriminator.
#define OBRENTIS_SOLVER_STUDY_BASE_MEMBERS(F)                                            \
  F(Enum, SimulationType, Type, "Type", )                                                \
  F(String, std::string, Name, "Name", )                                                 \
  F(String, std::string, Description, "Description", )                                   \
  F(Version, ObrentisVersion, Version, "Version", )                                      \
  F(ObjectsArray, ObrentisObjectsArray<DesignOutcomeBase>, DesignOutcomes, "DesignOutcomes", )

// The outcomes belong to the base, so simulation and generative studies both inherit the array.
// Its elements are of the outcome base class, and DesignOutcome is one kind that fits.
class SolverStudyBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverStudyBase, ObrentisUniqueObject,
                                OBRENTIS_SOLVER_STUDY_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Undefined))
};

// GravityLoad is a single object and not an array or a pointer, so a study has exactly one and no
// null state to test for; the other loads go into Loads. SolutionParameters can hold settings for
// several solvers at once, so look for the wanted class and do not assume a position. Status and
// ErrorMessage are independent rows: setting Failed does not fill in a message, nor does a message
// change the status.
#define OBRENTIS_SOLVER_STUDY_SIMULATION_MEMBERS(F)                                          \
  F(String, std::string, GeneratorVersion, "GeneratorVersion", )                             \
  F(ObjectsArray, ObrentisObjectsArray<Geometry>, Geometry, "Geometry", )                    \
  F(ObjectsArray, ObrentisObjectsArray<TransformationBase>, Transformations, "Transformations", ) \
  F(ObjectsArray, ObrentisObjectsArray<LoadBase>, Loads, "Loads", )                          \
  F(ObjectsArray, ObrentisObjectsArray<LoadCase>, LoadCases, "LoadCases", )                  \
  F(Object, GravityLoad, GravityLoad, "GravityLoad", )                                       \
  F(ObjectsArray, ObrentisObjectsArray<ConstraintBase>, Constraints, "Constraints", )        \
  F(ObjectsArray, ObrentisObjectsArray<Material>, Materials, "Materials", )                  \
  F(ObjectsArray, ObrentisObjectsArray<SolverBase>, SolutionParameters, "SolutionParameters", ) \
  F(ObjectsArray, ObrentisObjectsArray<AttributeAssignment>, AttributesAssignment,           \
    "AttributesAssignment", )                                                                \
  F(ObjectsArray, ObrentisObjectsArray<DesignationAssignment>, DesignationsAssignment,       \
    "DesignationsAssignment", )                                                              \
  F(Enum, SolverStudyStatusType, Status, "Status", )                                         \
  F(String, std::string, ErrorMessage, "ErrorMessage", )                                     \
  F(ObjectsArray, ObrentisObjectsArray<Attribute>, Attributes, "Attributes", )

class SolverStudySimulation : public SolverStudyBase {
  // Starts "Type" at Simulation (2). SolverStudy derives from this class but replaces the value
  // with its own, so a study that converts to this class need not have the type Simulation.
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverStudySimulation, SolverStudyBase,
                                OBRENTIS_SOLVER_STUDY_SIMULATION_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Simulation))
};

// The study that the solver loads by its identifier.
#define OBRENTIS_SOLVER_STUDY_MEMBERS(F)                                                   \
  F(Ptr, ObrentisPtr<OptimizationObjectiveBase>, OptimizationObjective, "OptimizationObjective", ) \
  F(Ptr, ObrentisPtr<ProcessConditionsBase>, ProcessConditions, "ProcessConditions", )

// Inherits all the inputs of a simulation study and adds what a generative design needs. Both
// additions are pointers to base classes, so different objectives and process conditions can be
// attached without a change to the study.
class SolverStudy : public SolverStudySimulation {
  // "Type" comes from SolverStudyBase, two levels up, and starts here at GenerativeDesign (1), not
  // at the parent's Simulation (2). A test by class for SolverStudySimulation accepts this study,
  // while a test for the type Simulation rejects it.
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverStudy, SolverStudySimulation, OBRENTIS_SOLVER_STUDY_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::GenerativeDesign))
};

}  // namespace ObrentisDataModel

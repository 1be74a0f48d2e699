/*
 * Describes four solvers and their four sets of result values as member lists, each handed to a
 * declaring macro here and to the defining macro in SolverKinds.cpp. A row gives the storage kind,
 * the C++ type, the member, the stored name and the start value, so one edit to a list reaches
 * both places. The solvers derive from SolverBase and can therefore sit in a study's
 * SolutionParameters. The result values derive from SolutionStateVariablesBase, directly or
 * through the structural class, and can therefore hang from the pointer of a design outcome.
 */
#pragma once
// The solver kinds besides this program's own, each with its settings and the
// result values it reports: flow and temperature analysis, frames of rods or
// tubes, the TQ8 workflows and the Nastran family. The study import takes its
// settings only from SolverTovrane; these are created, loaded, kept and saved.
#include "schema/Studies.h"
#include "schema/ThermalAndFlowLoads.h"

namespace ObrentisDataModel {

// The numbers are plain choices, not bits to combine: Flow is 0 and Temperature is 1, so OR-ing
// them gives 1, which is Temperature again, while both together is 2. Test for FlowAndTemperature
// by comparing, not by masking.
#define OBRENTIS_CFD_ANALYSIS_TYPE_VALUES(V) \
  V(Flow, "Flow", 0)                         \
  V(Temperature, "Temperature", 1)           \
  V(FlowAndTemperature, "FlowAndTemperature", 2)
// There is no Undefined here, unlike SectionType below: the value 0 already names a real analysis,
// Flow.
OBRENTIS_ENUM_CLASS(CFDAnalysisType, OBRENTIS_CFD_ANALYSIS_TYPE_VALUES)

#define OBRENTIS_SECTION_TYPE_VALUES(V) \
  V(Undefined, "Undefined", 0)          \
  V(Rod, "Rod", 1)                      \
  V(Tube, "Tube", 2)
OBRENTIS_ENUM_CLASS(SectionType, OBRENTIS_SECTION_TYPE_VALUES)

#define OBRENTIS_TQ8_WORKFLOW_TYPE_VALUES(V) \
  V(VESA, "VESA", 0)                         \
  V(Nastran, "Nastran", 1)                   \
  V(TopoOpt, "TopoOpt", 2)
OBRENTIS_ENUM_CLASS(TQ8WorkflowType, OBRENTIS_TQ8_WORKFLOW_TYPE_VALUES)

// Its "Resolution" starts at 0.0, unlike the other solvers' 1.0.
#define OBRENTIS_SOLVER_CFD_MEMBERS(F)                                         \
  F(Int32, std::int32_t, NumberOfIterations, "NumberOfIterations", 1)          \
  F(Enum, CFDAnalysisType, AnalysisType, "AnalysisType", )                     \
  F(Enum, ResolutionType, ResolutionType, "ResolutionType", )                  \
  F(Double, double, Resolution, "Resolution", 0.0)                             \
  F(Double, double, EnvironmentTemperature, "EnvironmentTemperature", 0.0)     \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )

class SolverCFD : public SolverBase {
  // The list holds only what is particular to this solver; "Name" comes from SolverBase. No kind
  // is given because the solver family has no "Type" attribute to set.
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverCFD, SolverBase, OBRENTIS_SOLVER_CFD_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// SectionType can also be Undefined (0), which is neither Rod nor Tube, so code that branches on
// it has three cases to cover. This list has no Resolution or ResolutionType, unlike the other
// solvers here.
#define OBRENTIS_SOLVER_PIRLOW_MEMBERS(F)                            \
  F(Double, double, NodesDensity, "NodesDensity", 1.0)               \
  F(Double, double, MinimumDiameter, "MinimumDiameter", 0.005)       \
  F(Enum, SectionType, SectionType, "SectionType", )                 \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )

class SolverPirlow : public SolverBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverPirlow, SolverBase, OBRENTIS_SOLVER_PIRLOW_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The table puts "SymmetryPlanes" before "WorkflowType".
#define OBRENTIS_SOLVER_TQ8_MEMBERS(F)                                                  \
  F(Double, double, Resolution, "Resolution", 1.0)                                      \
  F(Enum, ResolutionType, ResolutionType, "ResolutionType", )                           \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )                             \
  F(ObjectsArray, ObrentisObjectsArray<Plane3d>, SymmetryPlanes, "SymmetryPlanes", )    \
  F(Enum, TQ8WorkflowType, WorkflowType, "WorkflowType", )

// Its first four rows match those of SolverTovrane, but the two classes are siblings under
// SolverBase: neither converts to the other, and a change to the shared rows has to be made in
// both lists.
class SolverTQ8 : public SolverBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverTQ8, SolverBase, OBRENTIS_SOLVER_TQ8_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// MaterialId holds an identifier and not the material itself, so whoever reads the settings has to
// look the material up. There are no symmetry planes in this list.
#define OBRENTIS_SOLVER_NASTRAN_TO_MEMBERS(F)                                    \
  F(Double, double, Resolution, "Resolution", 1.0)                               \
  F(Enum, ResolutionType, ResolutionType, "ResolutionType", )                    \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )                      \
  F(Bool, bool, PreventRigidBodyMotion, "PreventRigidBodyMotion", false)

class SolverNastranTO : public SolverBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolverNastranTO, SolverBase, OBRENTIS_SOLVER_NASTRAN_TO_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// Not a structural result: "Type" starts Undefined.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_CFD_MEMBERS(F)                                   \
  F(Double, double, MaximumTemperature, "MaximumTemperature", 0.0)                         \
  F(ObjectsArray, ObrentisObjectsArray<Temperature>, Temperatures, "Temperatures", )       \
  F(ObjectsArray, ObrentisObjectsArray<AttributeAssignment>, MaximumTemperaturePerBody,    \
    "MaximumTemperaturePerBody", )

// Derives from the base and not from the structural class, so mass, stress and displacement do not
// exist here. Code that handles outcomes in general must check the class before it reads those.
// Temperatures holds objects of the Temperature attribute class, while MaximumTemperature is a
// plain number.
class SolutionStateVariablesCFD : public SolutionStateVariablesBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesCFD, SolutionStateVariablesBase,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_CFD_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Undefined))
};

// These diameters stand beside the inherited MinimumMemberThickness and do not replace it. All six
// start at 0.0, so a value that was not filled in looks the same as a result of zero.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_PIRLOW_MEMBERS(F)                                  \
  F(Double, double, MinimumMemberDiameter, "MinimumMemberDiameter", 0.0)                     \
  F(Double, double, MaximumMemberDiameter, "MaximumMemberDiameter", 0.0)                     \
  F(Double, double, MinimumMemberLength, "MinimumMemberLength", 0.0)                         \
  F(Double, double, MaximumMemberLength, "MaximumMemberLength", 0.0)                         \
  F(Double, double, MinimumBucklingFactorOfSafety, "MinimumBucklingFactorOfSafety", 0.0)     \
  F(Double, double, FrameDensity, "FrameDensity", 0.0)

class SolutionStateVariablesPirlow : public SolutionStateVariablesStructural {
  // The kind names the inherited "Type" and starts it at Structural (1), the same value as in the
  // parent and in the TQ8 and Nastran classes below. "Type" alone therefore cannot tell these
  // classes apart.
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesPirlow, SolutionStateVariablesStructural,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_PIRLOW_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Structural))
};

#define OBRENTIS_SOLUTION_STATE_VARIABLES_TQ8_MEMBERS(F)                             \
  F(Double, double, MaximumGlobalDisplacementX, "MaximumGlobalDisplacementX", 0.0)   \
  F(Double, double, MaximumGlobalDisplacementY, "MaximumGlobalDisplacementY", 0.0)   \
  F(Double, double, MaximumGlobalDisplacementZ, "MaximumGlobalDisplacementZ", 0.0)

// Adds one maximum per global axis to the single MaximumDisplacement inherited from the structural
// class; nothing here keeps the four numbers in step.
class SolutionStateVariablesTQ8 : public SolutionStateVariablesStructural {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesTQ8, SolutionStateVariablesStructural,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_TQ8_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Structural))
};

// The three displacement rows repeat those of the TQ8 list under the same stored names. The
// classes share them only by repetition, so code that holds a structural pointer cannot reach them
// without first finding out which class it has.
#define OBRENTIS_SOLUTION_STATE_VARIABLES_NASTRAN_TO_MEMBERS(F)                      \
  F(Double, double, Frequency, "Frequency", 0.0)                                     \
  F(Double, double, MaximumGlobalDisplacementX, "MaximumGlobalDisplacementX", 0.0)   \
  F(Double, double, MaximumGlobalDisplacementY, "MaximumGlobalDisplacementY", 0.0)   \
  F(Double, double, MaximumGlobalDisplacementZ, "MaximumGlobalDisplacementZ", 0.0)

class SolutionStateVariablesNastranTO : public SolutionStateVariablesStructural {
  OBRENTIS_SCHEMA_CLASS_DECLARE(SolutionStateVariablesNastranTO, SolutionStateVariablesStructural,
                                OBRENTIS_SOLUTION_STATE_VARIABLES_NASTRAN_TO_MEMBERS,
                                OBRENTIS_KIND(Type, SolutionStateVariablesType::Structural))
};

}  // namespace ObrentisDataModel

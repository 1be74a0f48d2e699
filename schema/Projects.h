#pragma once
// The upper levels of a project as a host application stores it: projects with
// their problem definitions, the shape-generation set-up and optimisation data of
// a generative-design problem, the application data a host keeps in the project,
// and geometry parameters. The solver finds its study by identifier, not through
// these; they are created, loaded, kept, cloned and saved.
#include "schema/Studies.h"
#include "schema/Variations.h"

namespace ObrentisDataModel {

#define OBRENTIS_STUDY_OPTIMIZATION_DATA_MEMBERS(F) \
  F(Double, double, InitialShapeVolume, "InitialShapeVolume", 0.0)

class StudyOptimizationData : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(StudyOptimizationData, ObrentisUniqueObject,
                                OBRENTIS_STUDY_OPTIMIZATION_DATA_MEMBERS, OBRENTIS_NO_KIND)
};

// One named JSON value, stored as loaded.
#define OBRENTIS_APPLICATION_DATA_ITEM_MEMBERS(F) \
  F(String, std::string, Name, "Name", )          \
  F(Json, Json::Value, Value, "Value", )

class ApplicationDataItem : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ApplicationDataItem, ObrentisUniqueObject,
                                OBRENTIS_APPLICATION_DATA_ITEM_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ApplicationDataItem>;

namespace ObrentisDataModel {

// "Version" is free text here, not a version: it does not change the state. The
// array "Data" has the relationship key "data", so its entry reads
// {"data": {"data": [...]}}.
#define OBRENTIS_APPLICATION_DATA_MEMBERS(F)                                    \
  F(String, std::string, Name, "Name", )                                        \
  F(String, std::string, ApplicationName, "ApplicationName", )                  \
  F(String, std::string, Version, "Version", )                                  \
  F(ObjectsArray, ObrentisObjectsArray<ApplicationDataItem>, Data, "Data", )

class ApplicationData : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ApplicationData, ObrentisUniqueObject,
                                OBRENTIS_APPLICATION_DATA_MEMBERS, OBRENTIS_NO_KIND)
};

#define OBRENTIS_GEOMETRY_PARAMETERS_MEMBERS(F) \
  F(String, std::string, Name, "Name", )        \
  F(String, std::string, Description, "Description", )

class GeometryParameters : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryParameters, ObrentisUniqueObject,
                                OBRENTIS_GEOMETRY_PARAMETERS_MEMBERS, OBRENTIS_NO_KIND)
};

// What a generative-design problem is set up with. "ProcessesConditions" is spelled
// with "Processes" in the plural.
#define OBRENTIS_SHAPE_GENERATION_SETUP_MEMBERS(F)                                            \
  F(ObjectsArray, ObrentisObjectsArray<LoadBase>, Loads, "Loads", )                           \
  F(ObjectsArray, ObrentisObjectsArray<LoadCase>, LoadCases, "LoadCases", )                   \
  F(Object, GravityLoad, GravityLoad, "GravityLoad", )                                        \
  F(ObjectsArray, ObrentisObjectsArray<ConstraintBase>, Constraints, "Constraints", )         \
  F(ObjectsArray, ObrentisObjectsArray<Material>, Materials, "Materials", )                   \
  F(ObjectsArray, ObrentisObjectsArray<TransformationBase>, Transformations,                  \
    "Transformations", )                                                                      \
  F(ObjectsArray, ObrentisObjectsArray<OptimizationObjectiveBase>, OptimizationObjectives,    \
    "OptimizationObjectives", )                                                               \
  F(ObjectsArray, ObrentisObjectsArray<ProcessConditionsBase>, ProcessesConditions,           \
    "ProcessesConditions", )

class ShapeGenerationSetup : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ShapeGenerationSetup, ObrentisUniqueObject,
                                OBRENTIS_SHAPE_GENERATION_SETUP_MEMBERS, OBRENTIS_NO_KIND)
};

// "Type" is the family's discriminator.
#define OBRENTIS_PROBLEM_DEFINITION_STUDY_BASE_MEMBERS(F)                                     \
  F(Enum, SimulationType, Type, "Type", )                                                     \
  F(String, std::string, Name, "Name", )                                                      \
  F(String, std::string, Description, "Description", )                                        \
  F(Version, ObrentisVersion, Version, "Version", )                                           \
  F(ObjectsArray, ObrentisObjectsArray<SolverStudyBase>, SolverStudies, "SolverStudies", )    \
  F(ObjectsArray, ObrentisObjectsArray<SolverBase>, SolutionParameters, "SolutionParameters", ) \
  F(ObjectsArray, ObrentisObjectsArray<AttributeAssignment>, AttributesAssignment,            \
    "AttributesAssignment", )                                                                 \
  F(ObjectsArray, ObrentisObjectsArray<DesignationAssignment>, DesignationsAssignment,        \
    "DesignationsAssignment", )

class ProblemDefinitionStudyBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProblemDefinitionStudyBase, ObrentisUniqueObject,
                                OBRENTIS_PROBLEM_DEFINITION_STUDY_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Undefined))
};

// "Attributes " ends in a blank, and so does its relationship key.
#define OBRENTIS_PROBLEM_DEFINITION_STUDY_SIMULATION_MEMBERS(F)                        \
  F(ObjectsArray, ObrentisObjectsArray<LoadBase>, Loads, "Loads", )                    \
  F(ObjectsArray, ObrentisObjectsArray<LoadCase>, LoadCases, "LoadCases", )            \
  F(Object, GravityLoad, GravityLoad, "GravityLoad", )                                 \
  F(ObjectsArray, ObrentisObjectsArray<ConstraintBase>, Constraints, "Constraints", )  \
  F(ObjectsArray, ObrentisObjectsArray<Material>, Materials, "Materials", )            \
  F(ObjectsArray, ObrentisObjectsArray<Attribute>, Attributes, "Attributes ", )

class ProblemDefinitionStudySimulation : public ProblemDefinitionStudyBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProblemDefinitionStudySimulation, ProblemDefinitionStudyBase,
                                OBRENTIS_PROBLEM_DEFINITION_STUDY_SIMULATION_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Simulation))
};

// A generative-design problem: its loads, constraints and materials sit in the
// shape-generation set-up.
#define OBRENTIS_PROBLEM_DEFINITION_STUDY_MEMBERS(F)                                        \
  F(Object, ShapeGenerationSetup, ShapeGenerationSetup, "ShapeGenerationSetup", )           \
  F(Object, VariationSpecification, VariationSpecification, "VariationSpecification", )     \
  F(Object, StudyOptimizationData, StudyOptimizationData, "StudyOptimizationData", )

class ProblemDefinitionStudy : public ProblemDefinitionStudyBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProblemDefinitionStudy, ProblemDefinitionStudyBase,
                                OBRENTIS_PROBLEM_DEFINITION_STUDY_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::GenerativeDesign))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::SolverStudyBase>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProblemDefinitionStudyBase>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ApplicationData>;

namespace ObrentisDataModel {

// "Type" is the family's discriminator.
#define OBRENTIS_PROJECT_BASE_MEMBERS(F)                                                 \
  F(Enum, SimulationType, Type, "Type", )                                                \
  F(String, std::string, Name, "Name", )                                                 \
  F(String, std::string, Description, "Description", )                                   \
  F(Version, ObrentisVersion, Version, "Version", )                                      \
  F(ObjectsArray, ObrentisObjectsArray<ProblemDefinitionStudyBase>,                      \
    ProblemDefinitionStudies, "ProblemDefinitionStudies", )

class ProjectBase : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProjectBase, ObrentisUniqueObject, OBRENTIS_PROJECT_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Undefined))
};

// ProjectSimulation and Project are siblings with equal tables; the thumbnail is a
// file copied into the project folder.
#define OBRENTIS_PROJECT_MEMBERS(F)                                                       \
  F(ObjectsArray, ObrentisObjectsArray<Geometry>, Geometry, "Geometry", )                 \
  F(ObjectsArray, ObrentisObjectsArray<ApplicationData>, ApplicationData, "ApplicationData", ) \
  F(ExternalFile, ExternalFile, Thumbnail, "Thumbnail", )

class ProjectSimulation : public ProjectBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProjectSimulation, ProjectBase, OBRENTIS_PROJECT_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::Simulation))
};

class Project : public ProjectBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Project, ProjectBase, OBRENTIS_PROJECT_MEMBERS,
                                OBRENTIS_KIND(Type, SimulationType::GenerativeDesign))
};

}  // namespace ObrentisDataModel

// The stored names of every schema class, base first, as the documents' tables
// give them, and whole documents of new objects byte for byte.
#include <gtest/gtest.h>

#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "schema/ObrentisRegisteredClasses.h"
#include "tests/Obrentis/ObrentisTestClasses.h"
#include "tests/schema/SchemaTestSupport.h"

using namespace obrentis;
using namespace obrentis_test;
using namespace obrentis_schema_test;
using namespace ObrentisDataModel;

namespace {

using Names = std::vector<std::string>;

// The expected names of one class, split the way NamesOf splits them. Each list is compared in
// order, so a name in the right list but at the wrong place fails as well.
struct ClassRow {
  // The registered type name, used to create the object, to check its GetTypeName and to name the
  // scratch folder.
  const char* type;
  Names attributes;  // document attributes, base classes first
  Names objects;     // relationship keys of embedded objects
  Names containers;  // relationship keys of arrays and pointers
  // Names of payloads that are not attributes, such as "Thumbnail" of Project. The "Data" of
  // MeshField is listed under the attributes instead, because its file name is written among them.
  Names payloads;
};

// The attributes that the load and constraint rows start with. It must stand above kRows: both are
// set up at run time in the order of their definitions, and the rows copy from it.
const Names kLoadBase = {"Type", "Name", "Description", "LoadCaseId", "IsVariant"};

// The ten names shared by the structural results, to which the rows of further solvers add their
// own. Like kLoadBase it must be defined before kRows.
const Names kStructural = {"Type",   "Data",   "Mass", "MinimumFactorOfSafety", "Material",
                           "Volume", "MaximumVonMisesStress", "MaximumDisplacement",
                           "MaximumOverhangAngle", "MinimumMemberThickness"};

// Takes front by value, so the shared list stays unchanged and each row gets its own copy. For
// BearingLoad the five names of kLoadBase followed by "Magnitude" and "Angle" make seven.
Names Join(Names front, const Names& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Transcribed from the class tables of the schema's sections.
const ClassRow kRows[] = {
    {"Vector3d", {"X", "Y", "Z"}, {}, {}, {}},
    {"Point3d", {"X", "Y", "Z"}, {}, {}, {}},
    {"Plane3d", {"Distance"}, {"normal"}, {}, {}},
    {"Geometry", {"Name", "Description", "Filename"}, {}, {}, {"Component", "ExternalGeometry"}},
    {"GeometryReference", {"Type", "GeometryComponentId"}, {}, {"idealization"}, {}},
    {"GeometryIdealizationBase", {}, {}, {}, {}},
    {"CylinderIdealization", {"Radius"}, {"axisstart", "axisend"}, {}, {}},
    {"DesignationAssignment", {"GeometryId"}, {}, {"designations"}, {}},
    {"Designation", {"DesignationType"}, {}, {"geometryreferences"}, {}},
    {"DesignationGenerativeDesignGeometry", {"DesignationType", "Type"}, {},
     {"geometryreferences"}, {}},
    {"AttributeAssignment", {"GeometryId"}, {}, {"attributes"}, {}},
    {"AttributeGeometryAssignment", {"AttributeId"}, {}, {"geometryreferences"}, {}},
    {"Attribute", {"Type"}, {}, {}, {}},
    {"LoadBase", kLoadBase, {}, {}, {}},
    {"ConstraintBase", kLoadBase, {}, {}, {}},
    {"ForceLoad", Join(kLoadBase, {"Magnitude"}), {"directionunitvector"}, {}, {}},
    {"MomentLoad", Join(kLoadBase, {"Magnitude"}), {"directionunitvector"}, {}, {}},
    {"LinearAcceleration", Join(kLoadBase, {"Magnitude"}), {"directionunitvector"}, {}, {}},
    {"PressureLoad", Join(kLoadBase, {"Magnitude"}), {}, {}, {}},
    {"BearingLoad", Join(kLoadBase, {"Magnitude", "Angle"}), {"directionunitvector"}, {}, {}},
    {"GravityLoad", Join(kLoadBase, {"IsOn", "Magnitude"}), {"directionunitvector"}, {}, {}},
    {"Constraint", Join(kLoadBase, {"UX", "UY", "UZ", "RX", "RY", "RZ", "CoordinateSystem"}), {},
     {}, {}},
    {"Material", {"Type", "Name", "Description", "EnglishName"}, {"mechanical", "thermal"},
     {"specific", "appearance", "fluid"}, {}},
    {"MaterialMechanical", {}, {}, {"behavior"}, {}},
    {"MaterialThermal", {"ExpansionCoeficient", "TransmitsLight"}, {}, {"behavior"}, {}},
    {"MaterialMechanicalBehaviorBase", {}, {}, {}, {}},
    {"MaterialMechanicalBehaviorIsotropic", {"Density", "YoungModulus", "PoissonRatio", "ShearModulus"},
     {}, {}, {}},
    {"MaterialSpecificBase", {}, {}, {}, {}},
    {"MaterialSpecificConcrete",
     {"Compression", "ShearStressModification", "Lightweight", "YieldStrength", "TensileStrength"},
     {}, {}, {}},
    {"MaterialSpecificMetal", {"YieldStrength", "TensileStrength", "ThermallyTreated"}, {}, {}, {}},
    {"ProcessConditionsBase", {"Type", "ProductionVolume"}, {}, {}, {}},
    {"ProcessConditions",
     {"Type", "ProductionVolume", "MinimumWallThickness", "MaximumOverhangAngle"}, {"makedirection"},
     {}, {}},
    {"ProcessConditionsDieCasting",
     {"Type", "ProductionVolume", "DieCastingDraftAngle", "DieCastingMinimumThickness",
      "DieCastingMaximumThickness", "DieCastingDraftType", "DieCastingMaxThicknessType"},
     {}, {"diecastingejectiondirections"}, {}},
    {"ProcessConditionsMilling",
     {"Type", "ProductionVolume", "MillingType", "ToolDiameter", "HeadDiameter", "ToolLength",
      "ToolCornerRadius", "MinimumMaterialThickness"},
     {}, {"millingdirections"}, {}},
    {"OptimizationObjectiveBase", {}, {}, {"optimizationlimits"}, {}},
    {"OptimizationObjectiveMassTarget", {"SafetyFactor", "TargetMassReductionPercentage", "TargetMass"},
     {}, {"optimizationlimits"}, {}},
    {"OptimizationObjectiveMaximizeStiffness",
     {"SafetyFactor", "TargetMassReductionPercentage", "TargetMass"}, {}, {"optimizationlimits"}, {}},
    {"OptimizationObjectiveMinimizeMass", {"SafetyFactor"}, {}, {"optimizationlimits"}, {}},
    {"ProductionCost",
     {"EstimatedProductionCostMin", "EstimatedProductionCost", "EstimatedProductionCostMax"}, {}, {},
     {}},
    {"SolverStudyBase", {"Type", "Name", "Description", "Version"}, {}, {"designoutcomes"}, {}},
    {"SolverStudySimulation",
     {"Type", "Name", "Description", "Version", "GeneratorVersion", "Status", "ErrorMessage"},
     {"gravityload"},
     {"designoutcomes", "geometry", "transformations", "loads", "loadcases", "constraints",
      "materials", "solutionparameters", "attributesassignment", "designationsassignment",
      "attributes"},
     {}},
    {"SolverStudy",
     {"Type", "Name", "Description", "Version", "GeneratorVersion", "Status", "ErrorMessage"},
     {"gravityload"},
     {"designoutcomes", "geometry", "transformations", "loads", "loadcases", "constraints",
      "materials", "solutionparameters", "attributesassignment", "designationsassignment",
      "attributes", "optimizationobjective", "processconditions"},
     {}},
    {"SolverBase", {"Name"}, {}, {}, {}},
    {"SolverTovrane", {"Name", "Resolution", "ResolutionType", "MaterialId"}, {}, {"symmetryplanes"},
     {}},
    {"DesignOutcomeBase", {"Type", "Name", "Version", "Description"}, {}, {"solutionstatevariables"},
     {}},
    {"DesignOutcome", {"Type", "Name", "Version", "Description", "SolverVersion", "IsVisible"}, {},
     {"solutionstatevariables", "geometry", "meshes"}, {}},
    {"SolutionStateVariablesBase", {"Type", "Data"}, {}, {}, {}},
    {"SolutionStateVariablesStructural",
     {"Type", "Data", "Mass", "MinimumFactorOfSafety", "Material", "Volume", "MaximumVonMisesStress",
      "MaximumDisplacement", "MaximumOverhangAngle", "MinimumMemberThickness"},
     {"productioncost"}, {}, {}},
    {"SolutionStateVariablesTovrane",
     {"Type", "Data", "Mass", "MinimumFactorOfSafety", "Material", "Volume", "MaximumVonMisesStress",
      "MaximumDisplacement", "MaximumOverhangAngle", "MinimumMemberThickness"},
     {"productioncost"}, {}, {}},
    {"TransformationBase", {"Type", "Name", "Description"}, {}, {}, {}},
    {"LoadCase", {"Name", "Description"}, {}, {}, {}},
    {"OptimizationLimitBase", {"Type", "Name", "Description"}, {}, {}, {}},
    {"MeshBase", {"MeshType", "Name", "Description"}, {}, {}, {}},
    {"MaterialAppearance", {"LibraryId", "QuilletId"}, {}, {}, {"ExternalAppearance"}},
    {"MaterialFluid", {}, {}, {"behavior"}, {}},
    {"MaterialFluidBehaviorBase", {}, {}, {}, {}},
    {"MaterialThermalBehaviorBase", {}, {}, {}, {}},
    // Variations and transformations.
    {"Variation", {"Name", "Description"}, {}, {}, {}},
    {"LoadVariation", {"Name", "Description", "OriginalLoadId", "VariantLoadIds"}, {}, {}, {}},
    {"ConstraintVariation", {"Name", "Description", "ConstraintId", "VariantConstraintId"}, {}, {},
     {}},
    {"GeometryVariation", {"Name", "Description", "TransformationsIds"}, {}, {}, {}},
    {"MaterialVariation", {"Name", "Description", "MaterialId"}, {}, {}, {}},
    {"OptimizationVariation", {"Name", "Description", "OptimizationObjectiveId"}, {}, {}, {}},
    {"ProcessConditionsVariation", {"Name", "Description", "ProcessConditionsId"}, {}, {}, {}},
    {"VariationSpecification", {}, {},
     {"geometryvariations", "loadvariations", "constraintvariations", "materialvariations",
      "optimizationvariations", "processconditionsvariations"},
     {}},
    {"TransformationTranslation", {"Type", "Name", "Description"}, {"vector"}, {}, {}},
    // Projects, problem definitions, set-up, application data.
    {"ProjectBase", {"Type", "Name", "Description", "Version"}, {}, {"problemdefinitionstudies"}, {}},
    {"ProjectSimulation", {"Type", "Name", "Description", "Version"}, {},
     {"problemdefinitionstudies", "geometry", "applicationdata"}, {"Thumbnail"}},
    {"Project", {"Type", "Name", "Description", "Version"}, {},
     {"problemdefinitionstudies", "geometry", "applicationdata"}, {"Thumbnail"}},
    {"ProblemDefinitionStudyBase", {"Type", "Name", "Description", "Version"}, {},
     {"solverstudies", "solutionparameters", "attributesassignment", "designationsassignment"}, {}},
    {"ProblemDefinitionStudySimulation", {"Type", "Name", "Description", "Version"},
     {"gravityload"},
     {"solverstudies", "solutionparameters", "attributesassignment", "designationsassignment",
      "loads", "loadcases", "constraints", "materials", "attributes "},
     {}},
    {"ProblemDefinitionStudy", {"Type", "Name", "Description", "Version"},
     {"shapegenerationsetup", "variationspecification", "studyoptimizationdata"},
     {"solverstudies", "solutionparameters", "attributesassignment", "designationsassignment"}, {}},
    {"ShapeGenerationSetup", {}, {"gravityload"},
     {"loads", "loadcases", "constraints", "materials", "transformations", "optimizationobjectives",
      "processesconditions"},
     {}},
    {"StudyOptimizationData", {"InitialShapeVolume"}, {}, {}, {}},
    {"ApplicationData", {"Name", "ApplicationName", "Version"}, {}, {"data"}, {}},
    {"ApplicationDataItem", {"Name", "Value"}, {}, {}, {}},
    {"GeometryParameters", {"Name", "Description"}, {}, {}, {}},
    // Process conditions, limits, geometry references.
    {"ProcessConditionsUnrestricted", {"Type", "ProductionVolume"}, {}, {}, {}},
    {"ProcessConditionsAdditive", {"Type", "ProductionVolume"}, {}, {}, {}},
    {"ProcessConditionsCutting", {"Type", "ProductionVolume"}, {"cuttingdirection"}, {}, {}},
    {"ProcessConditionsFrame", {"Type", "ProductionVolume"}, {}, {}, {}},
    {"OptimizationModalFrequencyLimit", {"Type", "Name", "Description", "MinimumFrequency"}, {}, {},
     {}},
    {"OptimizationDisplacementLimit",
     {"Type", "Name", "Description", "HasMaximumX", "HasMaximumY", "HasMaximumZ", "MaximumX",
      "MaximumY", "MaximumZ", "DisplacementType"},
     {}, {}, {}},
    {"GeometryReferencePoint", {"Type", "GeometryComponentId"}, {"point"}, {"idealization"}, {}},
    {"GeometryReferenceEdge", {"Type", "GeometryComponentId"}, {}, {"idealization", "edgepoints"},
     {}},
    // Meshes, fields, variables.
    {"StructuredMesh", {"MeshType", "Name", "Description", "ElementType", "NodesPerElement"},
     {"origin", "dimension", "spacing"}, {"fields"}, {}},
    {"UnstructuredMesh", {"MeshType", "Name", "Description"}, {"nodes", "elements"}, {"fields"}, {}},
    {"MeshField",
     {"Name", "Description", "FieldType", "Components", "DataType", "Data", "TopologyType"}, {}, {},
     {}},
    {"Dim3Int64", {"I", "J", "K"}, {}, {}, {}},
    {"VariableBase", {"Type", "Name", "Description"}, {}, {}, {}},
    // Behaviours.
    {"MaterialFluidBehaviorIsotropic",
     {"DynamicViscosity", "GasConstant", "DensityCorrelationCoefficients"}, {}, {}, {}},
    {"MaterialThermalBehaviorIsotropic",
     {"ThermalConductivity", "SpecificHeat", "Emissivity", "Permeability", "Porosity",
      "Reflectivity", "ElectricalResistivity"},
     {}, {}, {}},
    {"MaterialThermalBehaviorOrthotropic",
     {"ThermalConductivityX", "ThermalConductivityY", "ThermalConductivityZ", "SpecificHeat",
      "Emissivity", "Permeability", "Porosity", "Reflectivity", "ElectricalResistivity"},
     {}, {}, {}},
    {"MaterialMechanicalBehaviorOrthotropic",
     {"Density", "YoungModulusX", "YoungModulusY", "YoungModulusZ", "PoissonRatioX",
      "PoissonRatioY", "PoissonRatioZ", "ShearModulusX", "ShearModulusY", "ShearModulusZ"},
     {}, {}, {}},
    // Thermal and flow loads: five names end in a blank.
    {"HeatSink", {"Type", "FinPath ", "FinGapSize ", "Simplify "}, {}, {}, {}},
    {"Vent", {"Type", "PassRatio", "GapSize", "Simplify "}, {}, {}, {}},
    {"Temperature", {"Type", "Temperature"}, {}, {}, {}},
    {"CriticalComponentTemperature", {"Type", "CriticalComponentTemperature"}, {}, {}, {}},
    {"TotalHeatGenerationLoad", Join(kLoadBase, {"Magnitude "}), {}, {}, {}},
    {"VolumetricFlowSource", Join(kLoadBase, {"FlowRate", "Simplify"}), {"directionunitvector"}, {},
     {}},
    // Other solvers and their results.
    {"SolverCFD",
     {"Name", "NumberOfIterations", "AnalysisType", "ResolutionType", "Resolution",
      "EnvironmentTemperature", "MaterialId"},
     {}, {}, {}},
    {"SolverPirlow", {"Name", "NodesDensity", "MinimumDiameter", "SectionType", "MaterialId"}, {},
     {}, {}},
    {"SolverTQ8", {"Name", "Resolution", "ResolutionType", "MaterialId", "WorkflowType"}, {},
     {"symmetryplanes"}, {}},
    {"SolverNastranTO",
     {"Name", "Resolution", "ResolutionType", "MaterialId", "PreventRigidBodyMotion"}, {}, {}, {}},
    {"SolutionStateVariablesCFD", {"Type", "Data", "MaximumTemperature"}, {},
     {"temperatures", "maximumtemperatureperbody"}, {}},
    {"SolutionStateVariablesPirlow",
     Join(kStructural, {"MinimumMemberDiameter", "MaximumMemberDiameter", "MinimumMemberLength",
                        "MaximumMemberLength", "MinimumBucklingFactorOfSafety", "FrameDensity"}),
     {"productioncost"}, {}, {}},
    {"SolutionStateVariablesTQ8",
     Join(kStructural, {"MaximumGlobalDisplacementX", "MaximumGlobalDisplacementY",
                        "MaximumGlobalDisplacementZ"}),
     {"productioncost"}, {}, {}},
    {"SolutionStateVariablesNastranTO",
     Join(kStructural, {"Frequency", "MaximumGlobalDisplacementX", "MaximumGlobalDisplacementY",
                        "MaximumGlobalDisplacementZ"}),
     {"productioncost"}, {}, {}},
};

}  // namespace

// Each class's property chain holds exactly the stored names of its tables, and a
// new object written in the separated layout carries exactly those attributes in
// that order, with relationship entries for its embedded objects only (its arrays
// and pointers start empty).
TEST(ObrentisSchemaTables, StoredNamesOfEveryClassBaseFirst) {
  // A new schema class needs both a row and a higher count here; the number also catches a row
  // deleted by mistake.
  ASSERT_EQ(std::size(kRows), 108u);
  for (const ClassRow& row : kRows) {
    SCOPED_TRACE(row.type);
    const auto object = CreateObjectOfType(row.type);
    // The calls below need an object. A failed ASSERT ends the whole test, so the rows after this
    // one are then not checked.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetTypeName(), row.type);
    const StoredNames names = NamesOf(*object);
    // Order counts: "DesignationType" must come before the "Type" that
    // DesignationGenerativeDesignGeometry adds, because the base class comes first.
    EXPECT_EQ(names.mAttributes, row.attributes);
    EXPECT_EQ(names.mObjects, row.objects);
    EXPECT_EQ(names.mContainers, row.containers);
    EXPECT_EQ(names.mPayloads, row.payloads);

    // A folder for each row, so that no document of an earlier class can be taken for one of this
    // class.
    ScratchFolder folder(row.type);
    ASSERT_EQ(SaveToFolder(*object, folder.Path().c_str(), nullptr, 0), 0);
    // The names are taken from the raw text, because JsonCpp keeps the members of an object sorted
    // by name and the written order would be lost after parsing. The file is found by the id that
    // the new object already has.
    EXPECT_EQ(WrittenAttributeNames(ReadFile(folder.File(object->GetId() + ".json"))),
              row.attributes);
    const Json::Value relationships =
        ReadJson(folder.File(object->GetId() + ".relationships.json"))["relationships"];
    // A class without embedded objects, such as Vector3d, has no relationships to list. The value
    // is then no object and the keys stay empty, which matches the row's empty list.
    Names keys = relationships.isObject() ? relationships.getMemberNames() : Names();
    Names expected = row.objects;
    // getMemberNames returns the keys sorted, while the row holds them in the order of the class.
    // For CylinderIdealization "axisstart", "axisend" becomes "axisend", "axisstart".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
  }
}

namespace {

// GetId returns a reference that can be assigned to. Fixed ids make both the file names and the
// document texts predictable, so an object needs one before the save whenever its document is
// compared or another document names it.
void SetId(ObrentisUniqueObject& object, const char* id) { object.GetId() = ObrentisUniqueId(id); }

// The hand-written frame of "<id>.json" around its attribute lines.
std::string Document(const std::string& type, const std::string& id, const std::string& lines) {
  // lines holds the attribute lines, each with its three tabs, joined by commas and line breaks
  // but without a final line break, which the frame adds. The tests compare byte for byte, so the
  // tabs and blanks here are part of what is checked.
  return "{\n\t\"data\" :\n\t[{\n\t\t\"type\" : \"" + type + "\",\n\t\t\"id\" : \"" + id +
         "\",\n\t\t\"attributes\" : \n\t\t{\n" + lines + "\n\t\t}\n\t}]\n}";
}

// One single-entry relationship inside a relationships document, JsonCpp layout.
std::string SingleRelationship(const std::string& key, const std::string& id,
                               const std::string& type) {
  // Used for embedded objects and for pointers, whose "data" is a single object; an array writes a
  // list there instead. The text ends without a line break, so that several entries can be joined
  // with ",\n".
  return "\t\t\"" + key + "\" : \n\t\t{\n\t\t\t\"data\" : \n\t\t\t{\n\t\t\t\t\"id\" : \"" + id +
         "\",\n\t\t\t\t\"type\" : \"" + type + "\"\n\t\t\t}\n\t\t}";
}

// Puts the frame around entries that the caller has already joined. They must be given in
// alphabetical order of their keys, since that is how the document holds them.
std::string Relationships(const std::string& members) {
  return "{\n\t\"relationships\" : \n\t{\n" + members + "\n\t}\n}";
}

}  // namespace

// The smallest case with an embedded object: the load's document names its own attributes only,
// the relationships document links to the vector, and the vector has a document to itself.
TEST(ObrentisSchemaTables, NewForceLoadDocuments) {
  ScratchFolder folder("force");
  ForceLoad load;
  SetId(load, "force-1");
  // The embedded vector is an object with an id of its own, which must be set as well, because it
  // appears in the relationships and as a file name.
  SetId(load.GetDirectionUnitVector(), "vector-1");
  ASSERT_EQ(SaveToFolder(load, folder.Path().c_str(), nullptr, 0), 0);
  // The vector has no relationships file, as it embeds nothing. FolderNames is compared as a list,
  // so the expected names stand in sorted order.
  EXPECT_EQ(FolderNames(folder.Path()),
            (Names{"force-1.json", "force-1.relationships.json", "vector-1.json"}));
  // The defaults of a new load: the five attributes of the base class come first, then
  // "Magnitude". A whole double is written with ".0", and a bool without quotes.
  EXPECT_EQ(ReadFile(folder.File("force-1.json")),
            Document("ForceLoad", "force-1",
                     "\t\t\t\"Type\" : \"Load\",\n"
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"LoadCaseId\" : \"\",\n"
                     "\t\t\t\"IsVariant\" : false,\n"
                     "\t\t\t\"Magnitude\" : 0.0"));
  EXPECT_EQ(ReadFile(folder.File("force-1.relationships.json")),
            Relationships(SingleRelationship("directionunitvector", "vector-1", "Vector3d")));
  EXPECT_EQ(ReadFile(folder.File("vector-1.json")),
            Document("Vector3d", "vector-1",
                     "\t\t\t\"X\" : 0.0,\n\t\t\t\"Y\" : 0.0,\n\t\t\t\"Z\" : 0.0"));
}

// Covers a class with two embedded parts and three pointers, where a relationships document holds
// more than one entry.
TEST(ObrentisSchemaTables, NewMaterialDocuments) {
  ScratchFolder folder("material");
  Material material;
  SetId(material, "material-1");
  SetId(material.GetMechanical(), "mechanical-1");
  SetId(material.GetThermal(), "thermal-1");
  ASSERT_EQ(SaveToFolder(material, folder.Path().c_str(), nullptr, 0), 0);
  // The empty pointers write nothing: no relationships of the parts.
  EXPECT_EQ(FolderNames(folder.Path()),
            (Names{"material-1.json", "material-1.relationships.json", "mechanical-1.json",
                   "thermal-1.json"}));
  EXPECT_EQ(ReadFile(folder.File("material-1.json")),
            Document("Material", "material-1",
                     "\t\t\t\"Type\" : \"Material\",\n"
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"EnglishName\" : \"\""));
  // Two entries separated by a comma, "mechanical" before "thermal". The pointers "specific",
  // "appearance" and "fluid" are empty and have no entry, not even an empty one.
  EXPECT_EQ(ReadFile(folder.File("material-1.relationships.json")),
            Relationships(SingleRelationship("mechanical", "mechanical-1", "MaterialMechanical") +
                          ",\n" + SingleRelationship("thermal", "thermal-1", "MaterialThermal")));
  // MaterialMechanical has no attributes of its own, which leaves an empty line between the
  // braces. Document with an empty third argument would give the same text.
  EXPECT_EQ(ReadFile(folder.File("mechanical-1.json")),
            "{\n\t\"data\" :\n\t[{\n\t\t\"type\" : \"MaterialMechanical\",\n\t\t\"id\" : "
            "\"mechanical-1\",\n\t\t\"attributes\" : \n\t\t{\n\n\t\t}\n\t}]\n}");
  // A new thermal part transmits light, so this default is true where the other flag seen so far,
  // "IsVariant", is false.
  EXPECT_EQ(ReadFile(folder.File("thermal-1.json")),
            Document("MaterialThermal", "thermal-1",
                     "\t\t\t\"ExpansionCoeficient\" : 0.0,\n"
                     "\t\t\t\"TransmitsLight\" : true"));
}

// Embedding over two levels: the study holds the gravity load, which holds its direction vector.
// All three write their documents side by side into the same folder.
TEST(ObrentisSchemaTables, NewSolverStudyDocuments) {
  ScratchFolder folder("study");
  SolverStudy study;
  SetId(study, "study-1");
  SetId(study.GetGravityLoad(), "gravity-1");
  // Goes through both embedded objects by reference, so the id is set on the vector inside the
  // study and not on a copy.
  SetId(study.GetGravityLoad().GetDirectionUnitVector(), "vector-1");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  // The empty arrays and pointers write no relationship: only the gravity load.
  EXPECT_EQ(FolderNames(folder.Path()),
            (Names{"gravity-1.json", "gravity-1.relationships.json", "study-1.json",
                   "study-1.relationships.json", "vector-1.json"}));
  // The schema version is spelled out here and again in the DesignOutcome test, so raising it
  // means changing both. "Status" is written as its text, "Created", and not as the value 0.
  EXPECT_EQ(ReadFile(folder.File("study-1.json")),
            Document("SolverStudy", "study-1",
                     "\t\t\t\"Type\" : \"GenerativeDesign\",\n"
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"Version\" : \"14.12.0\",\n"
                     "\t\t\t\"GeneratorVersion\" : \"\",\n"
                     "\t\t\t\"Status\" : \"Created\",\n"
                     "\t\t\t\"ErrorMessage\" : \"\""));
  EXPECT_EQ(ReadFile(folder.File("study-1.relationships.json")),
            Relationships(SingleRelationship("gravityload", "gravity-1", "GravityLoad")));
  // The double nearest to 9.809655, written with 17 significant digits, which is enough to read
  // the same double back. "IsOn" is false, so a new study has the magnitude set but the load
  // switched off.
  EXPECT_EQ(ReadFile(folder.File("gravity-1.json")),
            Document("GravityLoad", "gravity-1",
                     "\t\t\t\"Type\" : \"Load\",\n"
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"LoadCaseId\" : \"\",\n"
                     "\t\t\t\"IsVariant\" : false,\n"
                     "\t\t\t\"IsOn\" : false,\n"
                     "\t\t\t\"Magnitude\" : 9.8096549999999993"));
}

// An outcome as the outcome export makes it: a geometry in its array and structural
// results behind its pointer.
TEST(ObrentisSchemaTables, DesignOutcomeDocuments) {
  // Unlike the tests above, this one fills an array and a pointer, so their contents must be saved
  // as documents and linked from the outcome.
  ScratchFolder folder("outcome");
  DesignOutcome outcome;
  SetId(outcome, "outcome-1");
  outcome.SetSolverVersion("1.3.94");
  outcome.SetName("DesignOutcome-1");
  // Array elements are handed over as shared pointers, so the geometry can still be changed
  // through this pointer while the outcome holds it.
  auto geometry = std::make_shared<Geometry>();
  SetId(*geometry, "geometry-1");
  geometry->SetFilename("DesignOutcome-1.obrentis");
  // Add returns the index of the new element, 0 for the first one; the fluid test below gets 1 for
  // its second material.
  ASSERT_EQ(outcome.GetGeometry().Add(geometry), 0);
  auto results = std::make_shared<SolutionStateVariablesTovrane>();
  SetId(*results, "results-1");
  // The production cost is embedded in the results. It is saved although the results themselves
  // are only reached through a pointer.
  SetId(results->GetProductionCost(), "cost-1");
  results->SetMass(0.428);
  results->SetMaterial("Steel 1045");
  // Created as an object from the start, so that the record is a JSON object and not null even
  // before its first member is set.
  Json::Value record(Json::objectValue);
  record["Iteration"] = 12;
  results->SetData(record);
  outcome.GetSolutionStateVariables().Set(results);
  ASSERT_EQ(SaveToFolder(outcome, folder.Path().c_str(), nullptr, 0), 0);

  // Both the array's element and the pointee have documents here. The geometry's file name is only
  // stored as text: no file of that name appears in the folder.
  EXPECT_EQ(FolderNames(folder.Path()),
            (Names{"cost-1.json", "geometry-1.json", "outcome-1.json",
                   "outcome-1.relationships.json", "results-1.json",
                   "results-1.relationships.json"}));
  EXPECT_EQ(ReadFile(folder.File("outcome-1.json")),
            Document("DesignOutcome", "outcome-1",
                     "\t\t\t\"Type\" : \"GenerativeDesign\",\n"
                     "\t\t\t\"Name\" : \"DesignOutcome-1\",\n"
                     "\t\t\t\"Version\" : \"14.12.0\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"SolverVersion\" : \"1.3.94\",\n"
                     "\t\t\t\"IsVisible\" : true"));
  // The array writes "data" as a list even for one element, while the pointer writes a single
  // object. The two keys stand in alphabetical order, and each entry gives the type of the object
  // actually held, here SolutionStateVariablesTovrane.
  EXPECT_EQ(ReadFile(folder.File("outcome-1.relationships.json")),
            Relationships("\t\t\"geometry\" : \n\t\t{\n\t\t\t\"data\" : \n\t\t\t[\n\t\t\t\t{\n"
                          "\t\t\t\t\t\"id\" : \"geometry-1\",\n"
                          "\t\t\t\t\t\"type\" : \"Geometry\"\n\t\t\t\t}\n\t\t\t]\n\t\t},\n" +
                          SingleRelationship("solutionstatevariables", "results-1",
                                             "SolutionStateVariablesTovrane")));
  // The "Data" record is inserted in the layout JsonCpp gives it on its own, with one and two
  // tabs, and is not indented to the level of the attributes. 0.428 has no exact double, so its 17
  // digits read 0.42799999999999999.
  EXPECT_EQ(ReadFile(folder.File("results-1.json")),
            Document("SolutionStateVariablesTovrane", "results-1",
                     "\t\t\t\"Type\" : \"Structural\",\n"
                     "\t\t\t\"Data\" : \t{\n\t\t\"Iteration\" : 12\n\t},\n"
                     "\t\t\t\"Mass\" : 0.42799999999999999,\n"
                     "\t\t\t\"MinimumFactorOfSafety\" : 0.0,\n"
                     "\t\t\t\"Material\" : \"Steel 1045\",\n"
                     "\t\t\t\"Volume\" : 0.0,\n"
                     "\t\t\t\"MaximumVonMisesStress\" : 0.0,\n"
                     "\t\t\t\"MaximumDisplacement\" : 0.0,\n"
                     "\t\t\t\"MaximumOverhangAngle\" : 0.0,\n"
                     "\t\t\t\"MinimumMemberThickness\" : 0.0"));
  // "Component" and "ExternalGeometry", the geometry's payloads, are empty here and leave no trace
  // among the attributes.
  EXPECT_EQ(ReadFile(folder.File("geometry-1.json")),
            Document("Geometry", "geometry-1",
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"Filename\" : \"DesignOutcome-1.obrentis\""));
}

// Stored names that end in a blank are written with it.
TEST(ObrentisSchemaTables, NewHeatSinkDocument) {
  // A name without its blank would be a different attribute to a reader of the document, so the
  // text is compared byte for byte. "Type" has no blank, and it stays "Undefined" in a new heat
  // sink.
  ScratchFolder folder("heat-sink");
  HeatSink sink;
  SetId(sink, "sink-1");
  ASSERT_EQ(SaveToFolder(sink, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(folder.File("sink-1.json")),
            Document("HeatSink", "sink-1",
                     "\t\t\t\"Type\" : \"Undefined\",\n"
                     "\t\t\t\"FinPath \" : 0.0,\n"
                     "\t\t\t\"FinGapSize \" : 0.0,\n"
                     "\t\t\t\"Simplify \" : true"));
}

// The payload's file name stands at its table place, before "TopologyType"; the
// values go raw into the payload file.
TEST(ObrentisSchemaTables, MeshFieldDocumentAndPayload) {
  ScratchFolder folder("mesh-field");
  MeshField field;
  SetId(field, "field-1");
  // Filled through a reference to the payload's own vector. The other attributes are not touched
  // by this, which the expected document below shows: "Components" stays 0 and "DataType" stays
  // "Int32".
  field.GetData().GetDoubles() = {1.0, -2.5, 4.0};
  ASSERT_EQ(SaveToFolder(field, folder.Path().c_str(), nullptr, 0), 0);
  // The payload's file name is made from the owner's id and ".file.obr", so a fixed id is needed
  // here too.
  EXPECT_EQ(FolderNames(folder.Path()), (Names{"field-1.file.obr", "field-1.json"}));
  EXPECT_EQ(ReadFile(folder.File("field-1.json")),
            Document("MeshField", "field-1",
                     "\t\t\t\"Name\" : \"\",\n"
                     "\t\t\t\"Description\" : \"\",\n"
                     "\t\t\t\"FieldType\" : \"Undefined\",\n"
                     "\t\t\t\"Components\" : 0,\n"
                     "\t\t\t\"DataType\" : \"Int32\",\n"
                     "\t\t\t\"Data\" : \"field-1.file.obr\",\n"
                     "\t\t\t\"TopologyType\" : \"Node\""));
  // Three doubles of 8 bytes each make 24, which leaves no room for a header or a count in the
  // file.
  EXPECT_EQ(ReadFile(folder.File("field-1.file.obr")).size(), 24u);

  // The counterpart with no values: no payload file is written, but the attribute keeps its place
  // with an empty text. A second folder is used so that the first field's files do not show up in
  // the list.
  ScratchFolder empty("mesh-field-new");
  MeshField fresh;
  SetId(fresh, "field-2");
  ASSERT_EQ(SaveToFolder(fresh, empty.Path().c_str(), nullptr, 0), 0);
  // Index 5 follows "Name", "Description", "FieldType", "Components" and "DataType". Reading the
  // raw text keeps the written order, which the parsed value in the next check does not have.
  EXPECT_EQ(WrittenAttributeNames(ReadFile(empty.File("field-2.json")))[5], "Data");
  EXPECT_EQ(ReadJson(empty.File("field-2.json"))["data"][0]["attributes"]["Data"], "");
  EXPECT_EQ(FolderNames(empty.Path()), (Names{"field-2.json"}));
}

// "Attributes " keeps its blank in the relationship key, and loads back from it.
TEST(ObrentisSchemaTables, ProblemDefinitionAttributesKeyKeepsItsBlank) {
  ScratchFolder folder("problem-simulation");
  ProblemDefinitionStudySimulation problem;
  SetId(problem, "problem-1");
  // The problem embeds a gravity load, which in turn embeds a vector. Their ids are fixed as well,
  // so no document in this folder has a name that changes from run to run.
  SetId(problem.GetGravityLoad(), "gravity-1");
  SetId(problem.GetGravityLoad().GetDirectionUnitVector(), "vector-1");
  auto sink = std::make_shared<HeatSink>();
  SetId(*sink, "sink-1");
  ASSERT_EQ(problem.GetAttributes().Add(sink), 0);
  ASSERT_EQ(SaveToFolder(problem, folder.Path().c_str(), nullptr, 0), 0);
  const std::string text = ReadFile(folder.File("problem-1.relationships.json"));
  // Searches the raw text, since it shows the key exactly as written: the blank stands inside the
  // quotes and is followed by the usual " : " and a line break.
  EXPECT_NE(text.find("\t\t\"attributes \" : \n"), std::string::npos) << text;
  const Json::Value relationships = ReadJson(folder.File("problem-1.relationships.json"));
  // These are the only two keys: the sink's array and the embedded gravity load. The other arrays
  // of the problem are empty and add none.
  EXPECT_EQ(relationships["relationships"].getMemberNames(),
            (Names{"attributes ", "gravityload"}));
  EXPECT_EQ(relationships["relationships"]["attributes "]["data"][0]["type"], "HeatSink");

  // Loads into a new object, so the sink can only come from the key with the blank. A reader that
  // trimmed it would find no such relationship and leave the array empty.
  ProblemDefinitionStudySimulation loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), "problem-1", nullptr), 0);
  // Must hold before the element is read by index, as an empty array has no element 0.
  ASSERT_EQ(loaded.GetAttributes().GetElements().size(), 1u);
  EXPECT_EQ(loaded.GetAttributes().GetElements()[0]->GetId(), "sink-1");
  // Compares the whole tree with the saved one, including the gravity load and its vector, which
  // have no checks of their own here.
  EXPECT_TRUE(loaded.Equals(problem));
}

// The array "Data" and the member that holds the list share the word "data".
TEST(ObrentisSchemaTables, ApplicationDataRelationships) {
  // A reader that looked for the word "data" without regard to its level could take the
  // relationship for the list inside it, so the test fixes the nesting of the two.
  ScratchFolder folder("application-data");
  ApplicationData data;
  SetId(data, "appdata-1");
  auto item = std::make_shared<ApplicationDataItem>();
  SetId(*item, "item-1");
  ASSERT_EQ(data.GetData().Add(item), 0);
  ASSERT_EQ(SaveToFolder(data, folder.Path().c_str(), nullptr, 0), 0);
  Json::Value expected;
  Json::Value entry;
  entry["id"] = "item-1";
  entry["type"] = "ApplicationDataItem";
  // The first "data" is the relationship key of the array and the second is the list under it.
  // Indexing creates the members as needed, and append turns the null value into an array with one
  // entry.
  expected["relationships"]["data"]["data"].append(entry);
  // Compares parsed values, so the layout of the text does not matter in this test; equality also
  // rules out any further relationship.
  EXPECT_EQ(ReadJson(folder.File("appdata-1.relationships.json")), expected);
}

// A value array writes its members one per line at its owner's level plus three
// tabs: here a behaviour behind two pointers of a material held by a study (level 1).
TEST(ObrentisSchemaTables, ValueArrayTextAtItsOwnersLevel) {
  ScratchFolder folder("fluid");
  // The study keeps the id it was made with, since none of its own files is looked at; only the
  // documents of the two behaviors are read by name.
  SolverStudy study;
  auto material = std::make_shared<Material>();
  SetId(*material, "material-1");
  auto fluid = std::make_shared<MaterialFluid>();
  SetId(*fluid, "fluid-1");
  auto behavior = std::make_shared<MaterialFluidBehaviorIsotropic>();
  SetId(*behavior, "behavior-1");
  behavior->GetDensityCorrelationCoefficients().GetValues() = {1.0, 0.5, 1e20};
  // The chain is linked from the inside out: behavior into fluid, fluid into material, material
  // into the study. The save then has to follow one array and two pointers to reach the values.
  fluid->GetBehavior().Set(behavior);
  material->GetFluid().Set(fluid);
  ASSERT_EQ(study.GetMaterials().Add(material), 0);
  // The second material leads to a behavior whose value array is left empty, to show how that is
  // written.
  auto empty = std::make_shared<MaterialFluidBehaviorIsotropic>();
  SetId(*empty, "behavior-2");
  auto second = std::make_shared<Material>();
  SetId(*second, "material-2");
  auto secondFluid = std::make_shared<MaterialFluid>();
  secondFluid->GetBehavior().Set(empty);
  second->GetFluid().Set(secondFluid);
  // The second element gets index 1.
  ASSERT_EQ(study.GetMaterials().Add(second), 1);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);

  const std::string text = ReadFile(folder.File("behavior-1.json"));
  // The owner's level is 1, so the numbers stand at 1 + 3 = 4 tabs and the closing bracket at
  // three, in line with the attribute's name. The two pointers between the material and the
  // behavior do not raise the level.
  EXPECT_NE(text.find("\t\t\t\"DensityCorrelationCoefficients\" : [\n\t\t\t\t1.0,\n\t\t\t\t0.5,"
                      "\n\t\t\t\t1e+20\n\t\t\t]"),
            std::string::npos)
      << text;
  // An empty value array stays on one line as "[]", with no line break between the brackets.
  EXPECT_NE(ReadFile(folder.File("behavior-2.json"))
                .find("\t\t\t\"DensityCorrelationCoefficients\" : []"),
            std::string::npos);
  // Read back, the numbers come in order.
  const Json::Value values =
      ReadJson(folder.File("behavior-1.json"))["data"][0]["attributes"]
              ["DensityCorrelationCoefficients"];
  // The size is asserted first, because indexing past the end would give a null value, and its
  // conversion below would hide the real cause.
  ASSERT_EQ(values.size(), 3u);
  // The text "1e+20" reads back as the very same double, so the short exponent form loses nothing.
  EXPECT_EQ(values[2].asDouble(), 1e20);
}

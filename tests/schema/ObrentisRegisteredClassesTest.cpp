// The registry's rows that the schema installs: the keys, the discriminators that
// new objects carry and the objects they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "schema/ObrentisRegisteredClasses.h"
#include "tests/Obrentis/ObrentisTestClasses.h"
#include "tests/schema/SchemaTestSupport.h"

using namespace obrentis;
using namespace obrentis_schema_test;
using namespace ObrentisDataModel;

namespace {

// A value outside the discriminators in the table below, which run from 0 to 6. Zero is a real one
// there (Attribute, HeatSink, MeshBase), so it could not stand for a class without a
// discriminator.
constexpr int kNone = -1;

// The value of the discriminating enumeration of the object's family, kNone for a
// class outside the families that have one.
int Discriminator(ObrentisObject& object) {
  // A derived class is caught by the cast to its family's base: a ForceLoad derives from LoadBase
  // and that from Attribute, so it is answered here, with 2 when new. The returned enumerations
  // convert to int implicitly; a scoped enumeration would need a cast.
  if (auto* o = dynamic_cast<Attribute*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<Designation*>(&object)) return o->GetDesignationType();
  if (auto* o = dynamic_cast<DesignOutcomeBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<SolverStudyBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<ProblemDefinitionStudyBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<ProjectBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<ProcessConditionsBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<SolutionStateVariablesBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<MeshBase*>(&object)) return o->GetMeshType();
  // A getter named GetType does not by itself put a class into a family: GeometryReferencePoint
  // and VariableBase have one and still end here, as their rows say.
  return kNone;
}

// One expected class of the registry. The rows stand in the order in which the registry lists its
// keys, since the test compares both lists position by position; a new class needs its row at the
// matching place.
struct RegistryRow {
  // The lower-case spelling, which is the form that RegisteredTypeNames lists.
  const char* key;
  // The spelling that GetTypeName of a created object returns, whatever case the object was asked
  // for in.
  const char* type;
  const char* base;  // the key of the direct base, "" for ObrentisUniqueObject
  // Compared with what Discriminator reads from a new object and from its clone; kNone for a class
  // outside the families tested there.
  int discriminator;
  // The objects that a new one holds: its embedded objects, never a pointee.
  std::vector<std::string> held;
};

// Transcribed from the registry table of the registered classes (Key, Class,
// Direct base and Type columns) with the embedded objects of the Own defaults.
const RegistryRow kRows[] = {
    {"applicationdata", "ApplicationData", "", kNone, {}},
    {"applicationdataitem", "ApplicationDataItem", "", kNone, {}},
    {"attribute", "Attribute", "", 0, {}},
    {"attributeassignment", "AttributeAssignment", "", kNone, {}},
    {"attributegeometryassignment", "AttributeGeometryAssignment", "", kNone, {}},
    {"bearingload", "BearingLoad", "loadbase", 2, {"Vector3d"}},
    {"constraint", "Constraint", "constraintbase", 3, {}},
    {"constraintbase", "ConstraintBase", "attribute", 3, {}},
    {"constraintvariation", "ConstraintVariation", "variation", kNone, {}},
    {"criticalcomponenttemperature", "CriticalComponentTemperature", "attribute", 0, {}},
    {"cylinderidealization", "CylinderIdealization", "geometryidealizationbase", kNone,
     {"Point3d", "Point3d"}},
    {"designation", "Designation", "", 0, {}},
    {"designationassignment", "DesignationAssignment", "", kNone, {}},
    {"designationgenerativedesigngeometry", "DesignationGenerativeDesignGeometry", "designation", 1,
     {}},
    {"designoutcome", "DesignOutcome", "designoutcomebase", 1, {}},
    {"designoutcomebase", "DesignOutcomeBase", "", 0, {}},
    {"dim3int64", "Dim3Int64", "", kNone, {}},
    {"forceload", "ForceLoad", "loadbase", 2, {"Vector3d"}},
    {"geometry", "Geometry", "", kNone, {}},
    {"geometryidealizationbase", "GeometryIdealizationBase", "", kNone, {}},
    {"geometryparameters", "GeometryParameters", "", kNone, {}},
    {"geometryreference", "GeometryReference", "", kNone, {}},
    {"geometryreferenceedge", "GeometryReferenceEdge", "geometryreference", kNone, {}},
    {"geometryreferencepoint", "GeometryReferencePoint", "geometryreference", kNone, {"Point3d"}},
    {"geometryvariation", "GeometryVariation", "variation", kNone, {}},
    {"gravityload", "GravityLoad", "loadbase", 2, {"Vector3d"}},
    {"heatsink", "HeatSink", "attribute", 0, {}},
    {"linearacceleration", "LinearAcceleration", "loadbase", 2, {"Vector3d"}},
    {"loadbase", "LoadBase", "attribute", 2, {}},
    {"loadcase", "LoadCase", "", kNone, {}},
    {"loadvariation", "LoadVariation", "variation", kNone, {}},
    {"material", "Material", "attribute", 1, {"MaterialMechanical", "MaterialThermal"}},
    {"materialappearance", "MaterialAppearance", "", kNone, {}},
    {"materialfluid", "MaterialFluid", "", kNone, {}},
    {"materialfluidbehaviorbase", "MaterialFluidBehaviorBase", "", kNone, {}},
    {"materialfluidbehaviorisotropic", "MaterialFluidBehaviorIsotropic",
     "materialfluidbehaviorbase", kNone, {}},
    {"materialmechanical", "MaterialMechanical", "", kNone, {}},
    {"materialmechanicalbehaviorbase", "MaterialMechanicalBehaviorBase", "", kNone, {}},
    {"materialmechanicalbehaviorisotropic", "MaterialMechanicalBehaviorIsotropic",
     "materialmechanicalbehaviorbase", kNone, {}},
    {"materialmechanicalbehaviororthotropic", "MaterialMechanicalBehaviorOrthotropic",
     "materialmechanicalbehaviorbase", kNone, {}},
    {"materialspecificbase", "MaterialSpecificBase", "", kNone, {}},
    {"materialspecificconcrete", "MaterialSpecificConcrete", "materialspecificbase", kNone, {}},
    {"materialspecificmetal", "MaterialSpecificMetal", "materialspecificbase", kNone, {}},
    {"materialthermal", "MaterialThermal", "", kNone, {}},
    {"materialthermalbehaviorbase", "MaterialThermalBehaviorBase", "", kNone, {}},
    {"materialthermalbehaviorisotropic", "MaterialThermalBehaviorIsotropic",
     "materialthermalbehaviorbase", kNone, {}},
    {"materialthermalbehaviororthotropic", "MaterialThermalBehaviorOrthotropic",
     "materialthermalbehaviorbase", kNone, {}},
    {"materialvariation", "MaterialVariation", "variation", kNone, {}},
    {"meshbase", "MeshBase", "", 0, {}},
    {"meshfield", "MeshField", "", kNone, {}},
    {"momentload", "MomentLoad", "loadbase", 2, {"Vector3d"}},
    {"optimizationdisplacementlimit", "OptimizationDisplacementLimit", "optimizationlimitbase", 5,
     {}},
    {"optimizationlimitbase", "OptimizationLimitBase", "attribute", 5, {}},
    {"optimizationmodalfrequencylimit", "OptimizationModalFrequencyLimit", "optimizationlimitbase",
     5, {}},
    {"optimizationobjectivebase", "OptimizationObjectiveBase", "", kNone, {}},
    {"optimizationobjectivemasstarget", "OptimizationObjectiveMassTarget",
     "optimizationobjectivebase", kNone, {}},
    {"optimizationobjectivemaximizestiffness", "OptimizationObjectiveMaximizeStiffness",
     "optimizationobjectivebase", kNone, {}},
    {"optimizationobjectiveminimizemass", "OptimizationObjectiveMinimizeMass",
     "optimizationobjectivebase", kNone, {}},
    {"optimizationvariation", "OptimizationVariation", "variation", kNone, {}},
    {"plane3d", "Plane3d", "", kNone, {"Vector3d"}},
    {"point3d", "Point3d", "", kNone, {}},
    {"pressureload", "PressureLoad", "loadbase", 2, {}},
    {"problemdefinitionstudy", "ProblemDefinitionStudy", "problemdefinitionstudybase", 1,
     {"GravityLoad", "ShapeGenerationSetup", "StudyOptimizationData", "VariationSpecification",
      "Vector3d"}},
    {"problemdefinitionstudybase", "ProblemDefinitionStudyBase", "", 0, {}},
    {"problemdefinitionstudysimulation", "ProblemDefinitionStudySimulation",
     "problemdefinitionstudybase", 2, {"GravityLoad", "Vector3d"}},
    {"processconditions", "ProcessConditions", "processconditionsbase", 0, {"Vector3d"}},
    {"processconditionsadditive", "ProcessConditionsAdditive", "processconditionsbase", 2, {}},
    {"processconditionsbase", "ProcessConditionsBase", "", 0, {}},
    {"processconditionscutting", "ProcessConditionsCutting", "processconditionsbase", 4,
     {"Vector3d"}},
    {"processconditionsdiecasting", "ProcessConditionsDieCasting", "processconditionsbase", 6, {}},
    {"processconditionsframe", "ProcessConditionsFrame", "processconditionsbase", 5, {}},
    {"processconditionsmilling", "ProcessConditionsMilling", "processconditionsbase", 3, {}},
    {"processconditionsunrestricted", "ProcessConditionsUnrestricted", "processconditionsbase", 1,
     {}},
    {"processconditionsvariation", "ProcessConditionsVariation", "variation", kNone, {}},
    {"productioncost", "ProductionCost", "", kNone, {}},
    {"project", "Project", "projectbase", 1, {}},
    {"projectbase", "ProjectBase", "", 0, {}},
    {"projectsimulation", "ProjectSimulation", "projectbase", 2, {}},
    {"shapegenerationsetup", "ShapeGenerationSetup", "", kNone, {"GravityLoad", "Vector3d"}},
    {"solutionstatevariablesbase", "SolutionStateVariablesBase", "", 0, {}},
    {"solutionstatevariablescfd", "SolutionStateVariablesCFD", "solutionstatevariablesbase", 0, {}},
    {"solutionstatevariablesnastranto", "SolutionStateVariablesNastranTO",
     "solutionstatevariablesstructural", 1, {"ProductionCost"}},
    {"solutionstatevariablespirlow", "SolutionStateVariablesPirlow",
     "solutionstatevariablesstructural", 1, {"ProductionCost"}},
    {"solutionstatevariablesstructural", "SolutionStateVariablesStructural",
     "solutionstatevariablesbase", 1, {"ProductionCost"}},
    {"solutionstatevariablestovrane", "SolutionStateVariablesTovrane",
     "solutionstatevariablesstructural", 1, {"ProductionCost"}},
    {"solutionstatevariablestq8", "SolutionStateVariablesTQ8", "solutionstatevariablesstructural",
     1, {"ProductionCost"}},
    {"solverbase", "SolverBase", "", kNone, {}},
    {"solvercfd", "SolverCFD", "solverbase", kNone, {}},
    {"solvernastranto", "SolverNastranTO", "solverbase", kNone, {}},
    {"solverpirlow", "SolverPirlow", "solverbase", kNone, {}},
    {"solverstudy", "SolverStudy", "solverstudysimulation", 1, {"GravityLoad", "Vector3d"}},
    {"solverstudybase", "SolverStudyBase", "", 0, {}},
    {"solverstudysimulation", "SolverStudySimulation", "solverstudybase", 2,
     {"GravityLoad", "Vector3d"}},
    {"solvertovrane", "SolverTovrane", "solverbase", kNone, {}},
    {"solvertq8", "SolverTQ8", "solverbase", kNone, {}},
    {"structuredmesh", "StructuredMesh", "meshbase", 1, {"Dim3Int64", "Point3d", "Vector3d"}},
    {"studyoptimizationdata", "StudyOptimizationData", "", kNone, {}},
    {"temperature", "Temperature", "attribute", 0, {}},
    {"totalheatgenerationload", "TotalHeatGenerationLoad", "loadbase", 2, {}},
    {"transformationbase", "TransformationBase", "attribute", 0, {}},
    {"transformationtranslation", "TransformationTranslation", "transformationbase", 0,
     {"Vector3d"}},
    {"unstructuredmesh", "UnstructuredMesh", "meshbase", 0, {"MeshField", "MeshField"}},
    {"variablebase", "VariableBase", "", kNone, {}},
    {"variation", "Variation", "", kNone, {}},
    {"variationspecification", "VariationSpecification", "", kNone, {}},
    {"vector3d", "Vector3d", "", kNone, {}},
    {"vent", "Vent", "attribute", 0, {}},
    {"volumetricflowsource", "VolumetricFlowSource", "loadbase", 2, {"Vector3d"}},
};

// Works on its own copy of the text, so the row's key stays as it is for the lookups that follow.
std::string Upper(std::string text) {
  // The character goes through unsigned char because toupper is undefined for negative values
  // other than EOF, which a signed char can hold. The result is an int and is narrowed back.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Takes each row through the registry: the object is created by name, then its type name, state,
// discriminator, base table and held objects are compared with the row, and the same is asked of a
// clone where it applies. Bases are looked up by their own keys, so a row relies on its base being
// registered too.
TEST(ObrentisRegisteredClasses, RowsKeysDiscriminatorsAndEmptyPointers) {
  // The number is stated apart from the comparison of the keys, so that a class dropped from both
  // the registry and this table still fails the test. It changes with each class added or removed.
  ASSERT_EQ(std::size(kRows), 108u);
  std::vector<std::string> keys;
  for (const RegistryRow& row : kRows) keys.push_back(row.key);
  // The vectors compare element by element, so this covers the order and duplicates as well as the
  // set of keys.
  EXPECT_EQ(RegisteredTypeNames(), keys);

  for (const RegistryRow& row : kRows) {
    SCOPED_TRACE(row.type);
    // Lookup ignores case: "forceload", "ForceLoad" and "FORCELOAD" must each create a ForceLoad.
    for (const std::string& name : {std::string(row.key), std::string(row.type), Upper(row.key)}) {
      const auto object = CreateObjectOfType(name);
      // A fatal check, because the lines after it dereference the object; a null one ends the
      // whole test here.
      ASSERT_NE(object, nullptr) << name;
      EXPECT_EQ(object->GetTypeName(), row.type);
      EXPECT_EQ(object->GetState(), ObjectState::New);
      // The caller is the sole owner of a new object: the registry hands it out without keeping a
      // reference, so the object dies with this scope.
      EXPECT_EQ(object.use_count(), 1);
    }
    // A further object for the checks that do not depend on the spelling of the name.
    const auto object = CreateObjectOfType(row.key);
    EXPECT_EQ(Discriminator(*object), row.discriminator);
    // The base's table is the one of the object that the base's key creates.
    const PropertyTableRef table = object->GetProperties();
    // The base is given as a function that is called further down, so a missing one has to stop
    // the test before that call.
    ASSERT_NE(table.mBase, nullptr);
    if (*row.base == '\0') {
      // For a direct child of the root the function itself is compared. The root cannot be created
      // by name, as the end of this test shows, so there is no object whose table could be used
      // instead.
      EXPECT_EQ(table.mBase, &ObrentisUniqueObject::StaticProperties);
    } else {
      // The base is itself a row of the table, so its own link is checked in its turn. For
      // Constraint the steps are constraintbase, then attribute, then the root, which together
      // cover the whole chain.
      const auto base = CreateObjectOfType(row.base);
      ASSERT_NE(base, nullptr) << row.base;
      // Calling the function yields the base's table reference. Both of its parts are compared:
      // the property table tells which class it is, and the next line makes sure that it continues
      // to the same base above it.
      EXPECT_EQ(table.mBase().mTable, base->GetProperties().mTable);
      EXPECT_EQ(table.mBase().mBase, base->GetProperties().mBase);
    }
    // The comparison includes order and repetition: two Point3d for a CylinderIdealization, two
    // MeshField for an UnstructuredMesh. Objects inside held objects count too, so SolverStudy
    // lists the Vector3d of its GravityLoad. The names in a row stand in alphabetical order, not
    // in the order of the property table, and payloads such as ExternalFile are not listed.
    EXPECT_EQ(HeldObjectTypes(*object), row.held);
    // A copy keeps the discriminator and the identifier.
    const auto clone = object->Clone();
    EXPECT_EQ(Discriminator(*clone), row.discriminator);
    // The clone is reached through a wider type that does not offer the identifier here. The cast
    // to a reference throws std::bad_cast when the clone is of an unrelated type, which fails the
    // test instead of yielding a null pointer.
    EXPECT_EQ(dynamic_cast<ObrentisUniqueObject&>(*clone).GetId(), object->GetId());
    EXPECT_TRUE(clone->Equals(*object));
  }
  // Names that must create nothing: blanks around a name are not trimmed, and the payload types
  // and the root class have no key although they are types of the program.
  for (const char* name : {"", " SolverStudy", "SolverStudy ", "ExternalFile", "ExternalSerializer",
                           "BinarySerializer", "ObrentisUniqueObject", "files"}) {
    EXPECT_EQ(CreateObjectOfType(name), nullptr) << '"' << name << '"';
  }
}

// Loading overwrites the discriminator with the stored text, whatever the class.
TEST(ObrentisRegisteredClasses, LoadsOverwriteTheDiscriminator) {
  // The stored document lives in a folder of this test's own, from which the load below reads it
  // by its identifier.
  obrentis_test::ScratchFolder folder("kind");
  Json::Value attributes;
  // The text differs on purpose from what a new ForceLoad carries: 2 by its row, while Constraint
  // has 3. With the load's own kind in the document the test could not tell an overwrite from an
  // untouched default.
  attributes["Type"] = "Constraint";
  attributes["Magnitude"] = 3.5;
  obrentis_test::WriteDocument(folder.Path(), "force-1", "ForceLoad", attributes);
  ForceLoad load;
  // Zero means success. The check is fatal since the values below say nothing about loading if the
  // document was not read.
  ASSERT_EQ(LoadFromFolderById(load, folder.Path().c_str(), "force-1", nullptr), 0);
  EXPECT_EQ(load.GetType(), AttributeType::Constraint);
  EXPECT_EQ(load.GetMagnitude(), 3.5);
  const auto copy = load.Clone();
  // The clone takes the loaded kind over; one built from the class's default would be back at the
  // kind of a load.
  EXPECT_EQ(dynamic_cast<ForceLoad&>(*copy).GetType(), AttributeType::Constraint);
}

// Defaults the registry's table names beyond the base parts.
TEST(ObrentisRegisteredClasses, OwnDefaults) {
  GravityLoad gravity;
  // A new gravity load already has its magnitude but is switched off, so the value alone does not
  // tell whether it applies.
  EXPECT_FALSE(gravity.GetIsOn());
  EXPECT_EQ(gravity.GetMagnitude(), 9.809655);
  SolverTovrane solver;
  EXPECT_EQ(solver.GetResolution(), 1.0);
  EXPECT_EQ(solver.GetResolutionType(), ResolutionType::Automatic);
  EXPECT_TRUE(solver.GetMaterialId().empty());
  MaterialThermal thermal;
  EXPECT_TRUE(thermal.GetTransmitsLight());
  // The behavior is a pointer to another object and starts empty. That is why the row of
  // MaterialThermal lists no held objects.
  EXPECT_FALSE(thermal.GetBehavior().Get());
  MaterialSpecificConcrete concrete;
  EXPECT_TRUE(concrete.GetLightweight());
  MaterialSpecificMetal metal;
  EXPECT_TRUE(metal.GetThermallyTreated());
  DesignOutcome outcome;
  EXPECT_TRUE(outcome.GetIsVisible());
  EXPECT_EQ(outcome.GetVersion().mText, "14.12.0");
  SolverStudy study;
  EXPECT_EQ(study.GetStatus(), SolverStudyStatusType::Created);
  EXPECT_EQ(study.GetVersion().mText, "14.12.0");
  // The objective and the process conditions start as empty pointers, unlike the gravity load,
  // which is embedded and exists from the start. Code that reads either from a new study has to
  // expect none.
  EXPECT_FALSE(study.GetOptimizationObjective().Get());
  EXPECT_FALSE(study.GetProcessConditions().Get());
  SolutionStateVariablesTovrane results;
  // A JSON null, which is distinct from an empty object or array: no data has been stored yet.
  EXPECT_TRUE(results.GetData().isNull());
  Material material;
  EXPECT_FALSE(material.GetSpecific().Get());
  EXPECT_FALSE(material.GetAppearance().Get());
  EXPECT_FALSE(material.GetFluid().Get());
}

// In the deterministic mode an identifier carries the type name it was made for:
// every class its own, embedded objects theirs, drawn after their owner's.
TEST(ObrentisRegisteredClasses, DeterministicIdentifiersNameTheirClasses) {
  // The mode stays on beyond this scope until it is switched off at the end of the test.
  SetDeterministicIds(true);
  // Finds where the trailing digits start and asks whether the name ends just there. For
  // "00SolverStudy07" the last non-digit is at 12, so the digits start at 13 and the 11 letters of
  // the name are compared from 2. At least one digit is required. A name that itself ends in
  // digits, such as Dim3Int64, does not fit this scheme.
  const auto endsWithNameAndCounter = [](const std::string& id, const std::string& name) {
    const std::size_t digits = id.find_last_not_of("0123456789") + 1;
    return digits < id.size() && id.compare(digits - name.size(), name.size(), name) == 0;
  };
  // The two studies are made directly after each other: the checks for a difference of one hold as
  // long as nothing in between draws an identifier for SolverStudy or GravityLoad.
  SolverStudy first;
  SolverStudy second;
  EXPECT_TRUE(endsWithNameAndCounter(first.GetId(), "SolverStudy")) << first.GetId();
  EXPECT_TRUE(endsWithNameAndCounter(first.GetGravityLoad().GetId(), "GravityLoad"));
  EXPECT_TRUE(endsWithNameAndCounter(first.GetGravityLoad().GetDirectionUnitVector().GetId(),
                                     "Vector3d"));
  // Reads the trailing digits as a decimal number, so leading zeros do not matter; stoi throws if
  // there are none.
  const auto counter = [](const std::string& id) {
    return std::stoi(id.substr(id.find_last_not_of("0123456789") + 1));
  };
  EXPECT_EQ(counter(second.GetId()), counter(first.GetId()) + 1);
  // Each type name has a counter of its own: the second study drew a SolverStudy identifier before
  // its gravity load, yet the gravity load's number moved by one.
  EXPECT_EQ(counter(second.GetGravityLoad().GetId()), counter(first.GetGravityLoad().GetId()) + 1);

  Material material;
  EXPECT_TRUE(endsWithNameAndCounter(material.GetId(), "Material"));
  EXPECT_TRUE(endsWithNameAndCounter(material.GetMechanical().GetId(), "MaterialMechanical"));
  EXPECT_TRUE(endsWithNameAndCounter(material.GetThermal().GetId(), "MaterialThermal"));
  Geometry geometry;
  // Payload types take part in the naming although the registry has no key for them.
  EXPECT_TRUE(endsWithNameAndCounter(geometry.GetComponent().GetId(), "ExternalSerializer"));
  EXPECT_TRUE(endsWithNameAndCounter(geometry.GetExternalGeometry().GetId(), "ExternalFile"));
  // A long type name is cut to leave room for the counter.
  DesignationGenerativeDesignGeometry designation;
  // The length of a canonical UUID in text form, hyphens included. The name has 35 letters, of
  // which 32 are kept; with the two leading zeros that makes 34 and leaves two characters for the
  // counter.
  EXPECT_EQ(designation.GetId().size(), 36u);
  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix.
  EXPECT_EQ(designation.GetId().rfind("00DesignationGenerativeDesignGeome", 0), 0u)
      << designation.GetId();
  // Left on, the mode would carry over into tests that run later in the same process.
  SetDeterministicIds(false);
}

// Defaults of the second part's classes beyond their base parts.
TEST(ObrentisRegisteredClasses, SecondPartOwnDefaults) {
  SolverCFD cfd;
  EXPECT_EQ(cfd.GetNumberOfIterations(), 1);
  EXPECT_EQ(cfd.GetResolution(), 0.0);
  EXPECT_EQ(cfd.GetAnalysisType(), CFDAnalysisType::Flow);
  EXPECT_TRUE(cfd.GetMaterialId().empty());
  // Each of these lines makes a temporary of its own, so it sees an untouched object and no check
  // depends on another.
  EXPECT_EQ(SolverTQ8().GetResolution(), 1.0);
  EXPECT_EQ(SolverTQ8().GetWorkflowType(), TQ8WorkflowType::VESA);
  EXPECT_EQ(SolverNastranTO().GetResolution(), 1.0);
  EXPECT_FALSE(SolverNastranTO().GetPreventRigidBodyMotion());
  SolverPirlow pirlow;
  EXPECT_EQ(pirlow.GetNodesDensity(), 1.0);
  EXPECT_EQ(pirlow.GetMinimumDiameter(), 0.005);
  EXPECT_EQ(pirlow.GetSectionType(), SectionType::Undefined);

  OptimizationDisplacementLimit limit;
  // The three limits are switched on from the start with a value of 0.0, so a zero here is a set
  // limit and not a sign of an absent one.
  EXPECT_TRUE(limit.GetHasMaximumX());
  EXPECT_TRUE(limit.GetHasMaximumY());
  EXPECT_TRUE(limit.GetHasMaximumZ());
  EXPECT_EQ(limit.GetMaximumX(), 0.0);
  EXPECT_EQ(limit.GetDisplacementType(), OptimizationDisplacementType::Undefined);
  EXPECT_TRUE(HeatSink().GetSimplify());
  EXPECT_TRUE(Vent().GetSimplify());
  EXPECT_TRUE(VolumetricFlowSource().GetSimplify());

  // The geometry references keep the plain enumeration's start: Undefined, not
  // Vertex or Edge.
  EXPECT_EQ(GeometryReferencePoint().GetType(), GeometryReferenceType::Undefined);
  EXPECT_EQ(GeometryReferenceEdge().GetType(), GeometryReferenceType::Undefined);

  Project project;
  EXPECT_EQ(project.GetVersion().mText, "14.12.0");
  EXPECT_TRUE(project.GetThumbnail().GetSourcePath().empty());
  EXPECT_EQ(ProblemDefinitionStudy().GetVersion().mText, "14.12.0");
  // The magnitude comes from the GravityLoad class itself and must survive embedding, here one
  // level deep and in the next check two, through the shape generation setup.
  EXPECT_EQ(ProblemDefinitionStudySimulation().GetGravityLoad().GetMagnitude(), 9.809655);
  EXPECT_EQ(ProblemDefinitionStudy().GetShapeGenerationSetup().GetGravityLoad().GetMagnitude(),
            9.809655);
  EXPECT_TRUE(ApplicationDataItem().GetValue().isNull());
  EXPECT_TRUE(SolutionStateVariablesCFD().GetData().isNull());

  MeshField field;
  EXPECT_EQ(field.GetFieldType(), MeshFieldType::Undefined);
  EXPECT_EQ(field.GetDataType(), BinaryVariableType::Int32);
  EXPECT_EQ(field.GetTopologyType(), MeshFieldTopologyType::Node);
  EXPECT_TRUE(field.GetData().GetDoubles().empty());
  // The element type stays Undefined although a new StructuredMesh already carries the mesh type
  // 1: the two are separate enumerations.
  EXPECT_EQ(StructuredMesh().GetElementType(), MeshFieldType::Undefined);
  EXPECT_EQ(VariableBase().GetType(), VariableType::Undefined);
}

// In the deterministic mode a new object draws its own identifier, then those of
// its embedded objects and payloads in table order. Each row lists, besides the
// class's own, the type names it draws; every other class draws one.
TEST(ObrentisRegisteredClasses, SecondPartIdentifierDraws) {
  struct Draws {
    const char* type;
    // The names drawn besides the object's own, repeated as often as they are drawn. The test
    // counts them, so their order within a row is not compared.
    std::vector<std::string> embedded;
  };
  const Draws kDraws[] = {
      {"StructuredMesh", {"Point3d", "Dim3Int64", "Vector3d"}},
      {"UnstructuredMesh", {"MeshField", "BinarySerializer", "MeshField", "BinarySerializer"}},
      {"MeshField", {"BinarySerializer"}},
      {"ProblemDefinitionStudy",
       {"ShapeGenerationSetup", "GravityLoad", "Vector3d", "VariationSpecification",
        "StudyOptimizationData"}},
      {"ProblemDefinitionStudySimulation", {"GravityLoad", "Vector3d"}},
      {"Project", {"ExternalFile"}},
      {"ProjectSimulation", {"ExternalFile"}},
      {"ProcessConditionsCutting", {"Vector3d"}},
      {"TransformationTranslation", {"Vector3d"}},
      {"VolumetricFlowSource", {"Vector3d"}},
      {"GeometryReferencePoint", {"Point3d"}},
      {"MaterialAppearance", {"ExternalFile"}},
      {"SolutionStateVariablesPirlow", {"ProductionCost"}},
      {"SolutionStateVariablesTQ8", {"ProductionCost"}},
      {"SolutionStateVariablesNastranTO", {"ProductionCost"}},
      {"ShapeGenerationSetup", {"GravityLoad", "Vector3d"}},
      {"Variation", {}},
      {"LoadVariation", {}},
      {"ConstraintVariation", {}},
      {"GeometryVariation", {}},
      {"MaterialVariation", {}},
      {"OptimizationVariation", {}},
      {"ProcessConditionsVariation", {}},
      {"VariationSpecification", {}},
      {"ProjectBase", {}},
      {"ProblemDefinitionStudyBase", {}},
      {"StudyOptimizationData", {}},
      {"ApplicationData", {}},
      {"ApplicationDataItem", {}},
      {"GeometryParameters", {}},
      {"ProcessConditionsUnrestricted", {}},
      {"ProcessConditionsAdditive", {}},
      {"ProcessConditionsFrame", {}},
      {"OptimizationModalFrequencyLimit", {}},
      {"OptimizationDisplacementLimit", {}},
      {"GeometryReferenceEdge", {}},
      {"Dim3Int64", {}},
      {"VariableBase", {}},
      {"MaterialFluidBehaviorIsotropic", {}},
      {"MaterialThermalBehaviorIsotropic", {}},
      {"MaterialThermalBehaviorOrthotropic", {}},
      {"MaterialMechanicalBehaviorOrthotropic", {}},
      {"HeatSink", {}},
      {"Vent", {}},
      {"Temperature", {}},
      {"CriticalComponentTemperature", {}},
      {"TotalHeatGenerationLoad", {}},
      {"SolverCFD", {}},
      {"SolverPirlow", {}},
      {"SolverTQ8", {}},
      {"SolverNastranTO", {}},
      {"SolutionStateVariablesCFD", {}},
  };
  // The type names whose counters are watched: every name that a row draws, and
  // the default-made identifier of the value arrays.
  const std::vector<std::string> kWatched = {
      "Point3d",     "Dim3Int64",           "Vector3d",       "MeshField",
      "BinarySerializer", "ShapeGenerationSetup", "GravityLoad", "VariationSpecification",
      "StudyOptimizationData", "ExternalFile", "ProductionCost", "ObrentisUniqueId"};
  // The counter behind the type name; a name cut to leave room for the counter
  // ends before the counter's digits.
  const auto counter = [](const std::string& id, const std::string& name) {
    // Looking for the name first keeps digits that belong to it out of the number: an identifier
    // ending in "Dim3Int6407" gives 7, while its trailing digits alone would read 6407. A name too
    // long to appear whole, such as MaterialMechanicalBehaviorOrthotropic with 37 letters, falls
    // back to the trailing digits.
    const std::size_t at = id.rfind(name);
    return std::stoi(at != std::string::npos ? id.substr(at + name.size())
                                             : id.substr(id.find_last_not_of("0123456789") + 1));
  };
  SetDeterministicIds(true);
  for (const Draws& row : kDraws) {
    SCOPED_TRACE(row.type);
    // A fresh copy for each row, because the row's own type may be added to it.
    std::vector<std::string> names = kWatched;
    // Added just when it is not watched yet. A name listed twice would be probed twice, and the
    // extra probe would count as a draw of the object.
    if (std::find(names.begin(), names.end(), row.type) == names.end()) names.push_back(row.type);
    std::vector<int> before;
    // A counter can be read here only by drawing from it, so each probe moves its counter by one.
    // That is allowed for in the difference below.
    for (const std::string& name : names) before.push_back(counter(NewObjectIdForType(name), name));
    const auto object = CreateObjectOfType(row.type);
    ASSERT_NE(object, nullptr);
    // The lookup succeeds in any case, as the row's type was added above if it was missing.
    const std::size_t own = std::find(names.begin(), names.end(), row.type) - names.begin();
    // The object's own identifier must be the first drawn for its name, ahead of embedded objects
    // that share the name.
    EXPECT_EQ(counter(object->GetId(), row.type), before[own] + 1);
    // Names that the row does not mention are checked as well and must show no draw, which catches
    // identifiers taken needlessly, such as a default-made ObrentisUniqueId.
    for (std::size_t i = 0; i < names.size(); ++i) {
      int expected = static_cast<int>(std::count(row.embedded.begin(), row.embedded.end(), names[i]));
      if (names[i] == row.type) expected += 1;
      // The one taken off is the second probe itself. For an UnstructuredMesh with a first probe
      // of 5 for MeshField, the two fields draw 6 and 7 and the second probe gets 8: 8 - 5 - 1 =
      // 2.
      EXPECT_EQ(counter(NewObjectIdForType(names[i]), names[i]) - before[i] - 1, expected)
          << names[i];
    }
  }
  // The order within a mesh: the field, then its payload, for nodes and elements.
  UnstructuredMesh mesh;
  // Counts alone cannot show which field came first, so the numbers of the two are compared: the
  // nodes' field draws before the elements' field.
  EXPECT_LT(counter(mesh.GetNodes().GetId(), "MeshField"),
            counter(mesh.GetElements().GetId(), "MeshField"));
  EXPECT_NE(mesh.GetNodes().GetData().GetOwnerId(), mesh.GetElements().GetData().GetOwnerId());
  SetDeterministicIds(false);
}

// The registry's rows that the schema installs: the keys, the discriminators that
// new objects carry and the objects they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "Obrentis/schema/Studies.h"
#include "tests/Obrentis/ObrentisTestClasses.h"
#include "tests/Obrentis/schema/SchemaTestSupport.h"

using namespace obrentis;
using namespace obrentis_schema_test;
using namespace ObrentisDataModel;

namespace {

// Checks the table of creatable classes against the registry, then what new, loaded and cloned
// objects carry. One test walks the rows: it creates each class by name, reads its discriminator
// through a chain of casts, lists its embedded objects and compares a clone with it. The other
// tests build objects directly and look at a loaded discriminator, class defaults and generated
// identifiers. The identifier test switches a mode that outlives its objects, so it has to switch
// it back. kNone lies below every discriminator in the table and can't be mistaken for one.
constexpr int kNone = -1;

// The value of the discriminating enumeration of the object's family, kNone for a
// class outside the families that have one.
int Discriminator(ObrentisObject& object) {
  // The first cast that matches decides, and a derived object matches through its family's base: a
  // ForceLoad is read as an Attribute and gives 2. A family added to the schema needs its own line
  // here, or its classes fall through to kNone.
  if (auto* o = dynamic_cast<Attribute*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<Designation*>(&object)) return o->GetDesignationType();
  if (auto* o = dynamic_cast<DesignOutcomeBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<SolverStudyBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<ProcessConditionsBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<SolutionStateVariablesBase*>(&object)) return o->GetType();
  if (auto* o = dynamic_cast<MeshBase*>(&object)) return o->GetMeshType();
  // TransformationBase expects 0 and not kNone, so its row holds only while one of the casts above
  // matches it.
  return kNone;
}

// One expected registry entry: the lower-case name that the registry lists, the spelling that
// GetTypeName gives back, and the enumeration's integer value or kNone. A newly registered class
// needs a row at its place in the key order, and the row count checked in the first test has to
// rise with it.
struct RegistryRow {
  const char* key;
  const char* type;
  int discriminator;
  // The objects that a new one holds: its embedded objects, never a pointee.
  std::vector<std::string> held;
};

// Transcribed from the registry table of the registered classes (Key and Type
// columns) with the embedded objects of the Own defaults.
const RegistryRow kRows[] = {
    {"attribute", "Attribute", 0, {}},
    {"attributeassignment", "AttributeAssignment", kNone, {}},
    {"attributegeometryassignment", "AttributeGeometryAssignment", kNone, {}},
    {"bearingload", "BearingLoad", 2, {"Vector3d"}},
    {"constraint", "Constraint", 3, {}},
    {"constraintbase", "ConstraintBase", 3, {}},
    {"cylinderidealization", "CylinderIdealization", kNone, {"Point3d", "Point3d"}},
    {"designation", "Designation", 0, {}},
    {"designationassignment", "DesignationAssignment", kNone, {}},
    {"designationgenerativedesigngeometry", "DesignationGenerativeDesignGeometry", 1, {}},
    {"designoutcome", "DesignOutcome", 1, {}},
    {"designoutcomebase", "DesignOutcomeBase", 0, {}},
    {"forceload", "ForceLoad", 2, {"Vector3d"}},
    {"geometry", "Geometry", kNone, {}},
    {"geometryidealizationbase", "GeometryIdealizationBase", kNone, {}},
    {"geometryreference", "GeometryReference", kNone, {}},
    {"gravityload", "GravityLoad", 2, {"Vector3d"}},
    {"linearacceleration", "LinearAcceleration", 2, {"Vector3d"}},
    {"loadbase", "LoadBase", 2, {}},
    {"loadcase", "LoadCase", kNone, {}},
    {"material", "Material", 1, {"MaterialMechanical", "MaterialThermal"}},
    {"materialappearance", "MaterialAppearance", kNone, {}},
    {"materialfluid", "MaterialFluid", kNone, {}},
    {"materialfluidbehaviorbase", "MaterialFluidBehaviorBase", kNone, {}},
    {"materialmechanical", "MaterialMechanical", kNone, {}},
    {"materialmechanicalbehaviorbase", "MaterialMechanicalBehaviorBase", kNone, {}},
    {"materialmechanicalbehaviorisotropic", "MaterialMechanicalBehaviorIsotropic", kNone, {}},
    {"materialspecificbase", "MaterialSpecificBase", kNone, {}},
    {"materialspecificconcrete", "MaterialSpecificConcrete", kNone, {}},
    {"materialspecificmetal", "MaterialSpecificMetal", kNone, {}},
    {"materialthermal", "MaterialThermal", kNone, {}},
    {"materialthermalbehaviorbase", "MaterialThermalBehaviorBase", kNone, {}},
    {"meshbase", "MeshBase", 0, {}},
    {"momentload", "MomentLoad", 2, {"Vector3d"}},
    {"optimizationlimitbase", "OptimizationLimitBase", 5, {}},
    {"optimizationobjectivebase", "OptimizationObjectiveBase", kNone, {}},
    {"optimizationobjectivemasstarget", "OptimizationObjectiveMassTarget", kNone, {}},
    {"optimizationobjectivemaximizestiffness", "OptimizationObjectiveMaximizeStiffness", kNone, {}},
    {"optimizationobjectiveminimizemass", "OptimizationObjectiveMinimizeMass", kNone, {}},
    {"plane3d", "Plane3d", kNone, {"Vector3d"}},
    {"point3d", "Point3d", kNone, {}},
    {"pressureload", "PressureLoad", 2, {}},
    {"processconditions", "ProcessConditions", 0, {"Vector3d"}},
    {"processconditionsbase", "ProcessConditionsBase", 0, {}},
    {"processconditionsdiecasting", "ProcessConditionsDieCasting", 6, {}},
    {"processconditionsmilling", "ProcessConditionsMilling", 3, {}},
    {"productioncost", "ProductionCost", kNone, {}},
    {"solutionstatevariablesbase", "SolutionStateVariablesBase", 0, {}},
    {"solutionstatevariablesstructural", "SolutionStateVariablesStructural", 1, {"ProductionCost"}},
    {"solutionstatevariablestovrane", "SolutionStateVariablesTovrane", 1, {"ProductionCost"}},
    {"solverbase", "SolverBase", kNone, {}},
    {"solverstudy", "SolverStudy", 1, {"GravityLoad", "Vector3d"}},
    {"solverstudybase", "SolverStudyBase", 0, {}},
    {"solverstudysimulation", "SolverStudySimulation", 2, {"GravityLoad", "Vector3d"}},
    {"solvertovrane", "SolverTovrane", kNone, {}},
    {"transformationbase", "TransformationBase", 0, {}},
    {"vector3d", "Vector3d", kNone, {}},
};

// Supplies a third spelling of a key for the lookup, such as SOLVERSTUDY from solverstudy. The
// cast to unsigned char matters because std::toupper is undefined for negative values other than
// EOF, which a signed char can hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ObrentisRegisteredClasses, RowsKeysDiscriminatorsAndEmptyPointers) {
  ASSERT_EQ(std::size(kRows), 57u);
  std::vector<std::string> keys;
  for (const RegistryRow& row : kRows) keys.push_back(row.key);
  // The vectors are compared element by element, so the rows must stand in the order in which the
  // registry lists its names, alphabetical by key.
  EXPECT_EQ(RegisteredTypeNames(), keys);

  for (const RegistryRow& row : kRows) {
    // Adds the class name to failures below, which would otherwise look alike for all rows.
    SCOPED_TRACE(row.type);
    // The lookup has to ignore case: solverstudy, SolverStudy and SOLVERSTUDY must each give an
    // object whose type name is SolverStudy.
    for (const std::string& name : {std::string(row.key), std::string(row.type), Upper(row.key)}) {
      const auto object = CreateObjectOfType(name);
      ASSERT_NE(object, nullptr) << name;
      EXPECT_EQ(object->GetTypeName(), row.type);
      EXPECT_EQ(object->GetState(), ObjectState::New);
      // A count of one shows that the registry keeps no shared reference to the object, so the
      // caller is its sole owner.
      EXPECT_EQ(object.use_count(), 1);
    }
    const auto object = CreateObjectOfType(row.key);
    EXPECT_EQ(Discriminator(*object), row.discriminator);
    // Order and repeats count: CylinderIdealization must report Point3d twice, and Material must
    // report MaterialMechanical before MaterialThermal.
    EXPECT_EQ(HeldObjectTypes(*object), row.held);
    // A copy keeps the discriminator and the identifier.
    const auto clone = object->Clone();
    EXPECT_EQ(Discriminator(*clone), row.discriminator);
    EXPECT_EQ(dynamic_cast<ObrentisUniqueObject&>(*clone).GetId(), object->GetId());
    EXPECT_TRUE(clone->Equals(*object));
  }
  // Ignoring case doesn't extend to trimming, so a space before or after SolverStudy makes the
  // name unknown. ExternalFile and ExternalSerializer appear in the identifiers of a Geometry's
  // parts, yet can't be created by name. A refused name gives null, not a base class.
  for (const char* name : {"", " SolverStudy", "SolverStudy ", "ExternalFile", "ExternalSerializer",
                           "BinarySerializer", "ObrentisUniqueObject", "StructuredMesh",
                           "ProcessConditionsAdditive"}) {
    EXPECT_EQ(CreateObjectOfType(name), nullptr) << '"' << name << '"';
  }
}

// Loading overwrites the discriminator with the stored text, whatever the class.
TEST(ObrentisRegisteredClasses, LoadsOverwriteTheDiscriminator) {
  obrentis_test::ScratchFolder folder("kind");
  Json::Value attributes;
  // A new ForceLoad carries 2 while the Constraint row expects 3, so the stored text differs from
  // what construction sets. A stored value equal to the default would not show that loading writes
  // it.
  attributes["Type"] = "Constraint";
  attributes["Magnitude"] = 3.5;
  obrentis_test::WriteDocument(folder.Path(), "force-1", "ForceLoad", attributes);
  ForceLoad load;
  ASSERT_EQ(LoadFromFolderById(load, folder.Path().c_str(), "force-1", nullptr), 0);
  EXPECT_EQ(load.GetType(), AttributeType::Constraint);
  EXPECT_EQ(load.GetMagnitude(), 3.5);
  const auto copy = load.Clone();
  EXPECT_EQ(dynamic_cast<ForceLoad&>(*copy).GetType(), AttributeType::Constraint);
}

// Defaults the registry's table names beyond the base parts.
TEST(ObrentisRegisteredClasses, OwnDefaults) {
  GravityLoad gravity;
  EXPECT_FALSE(gravity.GetIsOn());
  // The magnitude is set even while gravity is off. EXPECT_EQ allows no tolerance, so the default
  // must be exactly this double.
  EXPECT_EQ(gravity.GetMagnitude(), 9.809655);
  SolverTovrane solver;
  EXPECT_EQ(solver.GetResolution(), 1.0);
  EXPECT_EQ(solver.GetResolutionType(), ResolutionType::Automatic);
  EXPECT_TRUE(solver.GetMaterialId().empty());
  MaterialThermal thermal;
  EXPECT_TRUE(thermal.GetTransmitsLight());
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
  EXPECT_FALSE(study.GetOptimizationObjective().Get());
  EXPECT_FALSE(study.GetProcessConditions().Get());
  SolutionStateVariablesTovrane results;
  EXPECT_TRUE(results.GetData().isNull());
  Material material;
  // Just the pointers start empty; the mechanical and thermal parts are embedded and exist in a
  // new Material from the start.
  EXPECT_FALSE(material.GetSpecific().Get());
  EXPECT_FALSE(material.GetAppearance().Get());
  EXPECT_FALSE(material.GetFluid().Get());
}

// In the deterministic mode an identifier carries the type name it was made for:
// every class its own, embedded objects theirs, drawn after their owner's.
TEST(ObrentisRegisteredClasses, DeterministicIdentifiersNameTheirClasses) {
  // Must come before the first object, whose identifier is drawn during construction. The checks
  // below are all EXPECT, because a failing ASSERT would return early and leave the mode on for
  // later tests.
  SetDeterministicIds(true);
  const auto endsWithNameAndCounter = [](const std::string& id, const std::string& name) {
    // Index of the first trailing digit. For "xSolverStudy12" the last non-digit is at 11, so this
    // is 12, and the name is compared from 12 - 11 = 1. The 3 in Vector3d does no harm, as the
    // scan stops at the d.
    const std::size_t digits = id.find_last_not_of("0123456789") + 1;
    return digits < id.size() && id.compare(digits - name.size(), name.size(), name) == 0;
  };
  SolverStudy first;
  SolverStudy second;
  EXPECT_TRUE(endsWithNameAndCounter(first.GetId(), "SolverStudy")) << first.GetId();
  EXPECT_TRUE(endsWithNameAndCounter(first.GetGravityLoad().GetId(), "GravityLoad"));
  EXPECT_TRUE(endsWithNameAndCounter(first.GetGravityLoad().GetDirectionUnitVector().GetId(),
                                     "Vector3d"));
  const auto counter = [](const std::string& id) {
    return std::stoi(id.substr(id.find_last_not_of("0123456789") + 1));
  };
  // Counters must run separately for each type name. The first study also draws identifiers for
  // its GravityLoad and Vector3d, so one shared counter would have moved on by more than one.
  EXPECT_EQ(counter(second.GetId()), counter(first.GetId()) + 1);
  EXPECT_EQ(counter(second.GetGravityLoad().GetId()), counter(first.GetGravityLoad().GetId()) + 1);

  Material material;
  EXPECT_TRUE(endsWithNameAndCounter(material.GetId(), "Material"));
  EXPECT_TRUE(endsWithNameAndCounter(material.GetMechanical().GetId(), "MaterialMechanical"));
  EXPECT_TRUE(endsWithNameAndCounter(material.GetThermal().GetId(), "MaterialThermal"));
  Geometry geometry;
  EXPECT_TRUE(endsWithNameAndCounter(geometry.GetComponent().GetId(), "ExternalSerializer"));
  EXPECT_TRUE(endsWithNameAndCounter(geometry.GetExternalGeometry().GetId(), "ExternalFile"));
  // A long type name is cut to leave room for the counter.
  DesignationGenerativeDesignGeometry designation;
  EXPECT_EQ(designation.GetId().size(), 36u);
  // Searching backwards from position 0 makes this a prefix test. The prefix has 34 characters,
  // two zeros and 32 of the name's 35 letters, which leaves two of the 36 for the rest.
  EXPECT_EQ(designation.GetId().rfind("00DesignationGenerativeDesignGeome", 0), 0u)
      << designation.GetId();
  SetDeterministicIds(false);
}

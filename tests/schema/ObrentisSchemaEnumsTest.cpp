// The schema's enumerations: their texts and values, texts in any case and in the
// qualified form, unknown texts, and a kept unknown value written back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "schema/ObrentisRegisteredClasses.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;
using namespace ObrentisDataModel;

namespace {

// One enumeration under test. className serves both as the trace label and as the part before "::"
// in the qualified form, so it must be the name that FromString accepts there.
struct EnumRow {
  const char* className;
  // Makes a new object on each call, because the test needs a fresh one for each value and again
  // for each written form. std::function gives the rows one member type whatever class they make.
  std::function<std::unique_ptr<ObrentisEnum>()> make;
  // Kept in ascending order of value: the test takes the last pair as the largest value, so a pair
  // added out of order at the end would fail the GetMaxValue check.
  std::vector<std::pair<const char*, int>> values;
};

template <class E>
std::function<std::unique_ptr<ObrentisEnum>()> Maker() {
  // E needs a default constructor and must derive from ObrentisEnum, because the pointer to E is
  // converted to one to the base on return.
  return [] { return std::make_unique<E>(); };
}

std::string Upper(std::string text) {
  // toupper is defined only for EOF and the values of unsigned char, so a char that may be
  // negative is cast first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
// Works on a copy, like Upper, so the literal in the table can be passed directly and stays as it
// is.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Transcribed from the enumeration tables of the schema's sections.
const EnumRow kEnums[] = {
    {"GeometryReferenceType", Maker<GeometryReferenceType>(),
     {{"Undefined", 0}, {"Body", 1}, {"Surface", 2}, {"Edge", 3}, {"Vertex", 4}, {"Element", 5},
      {"Part", 6}, {"Assembly", 7}, {"System", 8}}},
    {"DesignationType", Maker<DesignationType>(),
     {{"Undefined", 0}, {"GenerativeDesignGeometry", 1}}},
    {"DesignationGenerativeDesignGeometryType", Maker<DesignationGenerativeDesignGeometryType>(),
     {{"Undefined", 0}, {"Seed", 1}, {"KeepIn", 2}, {"KeepOut", 3}, {"DesignSpace", 4}}},
    {"AttributeType", Maker<AttributeType>(),
     {{"Undefined", 0}, {"Material", 1}, {"Load", 2}, {"Constraint", 3}, {"Transformation", 4},
      {"OptimizationLimit", 5}}},
    {"ConstraintDOFType", Maker<ConstraintDOFType>(), {{"Undefined", 0}, {"Fixed", 1}, {"Release", 2}}},
    {"CoordinateSystemType", Maker<CoordinateSystemType>(),
     {{"Global", 0}, {"Local", 1}, {"LocalCylindrical", 2}}},
    {"ProcessConditionsType", Maker<ProcessConditionsType>(),
     {{"None", 0}, {"Unrestricted", 1}, {"Additive", 2}, {"Milling", 3}, {"Cutting", 4},
      {"Frame", 5}, {"DieCasting", 6}}},
    {"ProcessConditionsDieCastingDraftType", Maker<ProcessConditionsDieCastingDraftType>(),
     {{"Off", 0}, {"Automatic", 1}, {"UndercutDepth", 2}, {"UndercutLength", 3}}},
    {"ProcessConditionsDieCastingMaxThicknessType",
     Maker<ProcessConditionsDieCastingMaxThicknessType>(),
     {{"Off", 0}, {"Automatic", 1}, {"SensitivityFiltering", 2}, {"CalculatedThickness", 3},
      {"SignedDistance", 4}}},
    {"ProcessConditionsMillingType", Maker<ProcessConditionsMillingType>(),
     {{"TwoPointFiveAxis", 0}, {"ThreeAxis", 1}, {"FourAxis", 2}, {"FiveAxis", 3}, {"TwoAxis", 4}}},
    {"SimulationType", Maker<SimulationType>(),
     {{"Undefined", 0}, {"GenerativeDesign", 1}, {"Simulation", 2}}},
    {"SolverStudyStatusType", Maker<SolverStudyStatusType>(),
     {{"Created", 0}, {"Pending", 1}, {"Running", 2}, {"Done", 3}, {"Canceled", 4}, {"Failed", 5},
      {"Unresolved", 6}}},
    {"ResolutionType", Maker<ResolutionType>(), {{"Automatic", 0}, {"Factor", 1}, {"Specified", 2}}},
    {"SolutionStateVariablesType", Maker<SolutionStateVariablesType>(),
     {{"Undefined", 0}, {"Structural", 1}}},
    {"MeshType", Maker<MeshType>(), {{"Unstructured", 0}, {"Structured", 1}}},
    {"OptimizationDisplacementType", Maker<OptimizationDisplacementType>(),
     {{"Undefined", 0}, {"Global", 1}, {"Local", 2}}},
    {"BinaryVariableType", Maker<BinaryVariableType>(), {{"Int32", 0}, {"Float64", 1}}},
    {"MeshFieldTopologyType", Maker<MeshFieldTopologyType>(),
     {{"Node", 0}, {"Element", 1}, {"Mesh", 2}}},
    {"VariableType", Maker<VariableType>(),
     {{"Undefined", 0}, {"Float32", 1}, {"Float64", 2}, {"Int8", 3}, {"Uint8", 4}, {"Int16", 5},
      {"Uint16", 6}, {"Int32", 7}, {"Uint32", 8}, {"Bool", 9}, {"Int64", 10}, {"Uint64", 11},
      {"String", 12}, {"JSON", 13}}},
    {"MeshFieldType", Maker<MeshFieldType>(),
     {{"Undefined", 0},
      {"SystemIds", 10000}, {"AssemblyIds", 10001}, {"PartIds", 10002}, {"GeometryIds", 10003},
      {"BodyIds", 10004}, {"SurfaceIds", 10005}, {"EdgeIds", 10006}, {"SetIds", 10007},
      {"ElementIds", 10008}, {"SourceIds", 10009},
      {"Displacements", 20000}, {"VMStress", 20001}, {"Pressure", 20002}, {"Time", 20003},
      {"SignedDistance", 20004}, {"Density", 20005}, {"Velocity", 20006}, {"StrainEnergy", 20007},
      {"Temperature", 20008}, {"StressTensor", 20009},
      {"Mixed", 30000}, {"Line", 30001}, {"Triangle", 30002}, {"Quadrangle", 30003},
      {"TriangleStrip", 30004}, {"Polygon", 30005}, {"Tetrahedron", 30006}, {"Pyramid", 30007},
      {"Wedge", 30008}, {"Hexahedron", 30009}, {"Voxel", 30010}, {"QuadraticEdge", 30011},
      {"QuadraticTriangle", 30012}, {"QuadraticQuadrangle", 30013},
      {"QuadraticTetrahedron", 30014}, {"QuadraticHexahedron", 30015},
      {"Node2D", 40000}, {"Node3D", 40001},
      {"Normals", 50000}, {"Status", 50001}}},
    {"CFDAnalysisType", Maker<CFDAnalysisType>(),
     {{"Flow", 0}, {"Temperature", 1}, {"FlowAndTemperature", 2}}},
    {"SectionType", Maker<SectionType>(), {{"Undefined", 0}, {"Rod", 1}, {"Tube", 2}}},
    {"TQ8WorkflowType", Maker<TQ8WorkflowType>(), {{"VESA", 0}, {"Nastran", 1}, {"TopoOpt", 2}}},
};

}  // namespace

// Checks both directions for each pair. For KeepIn of DesignationGenerativeDesignGeometryType, the
// value 2 must give "KeepIn", and "KeepIn", "KEEPIN", "keepin" and
// "DesignationGenerativeDesignGeometryType::KeepIn" must each read as 2.
TEST(ObrentisSchemaEnums, TextsAndValuesInAnyCaseAndQualified) {
  for (const EnumRow& row : kEnums) {
    SCOPED_TRACE(row.className);
    const auto probe = row.make();
    EXPECT_EQ(probe->GetMaxValue(), row.values.back().second);
    for (const auto& [text, value] : row.values) {
      const auto e = row.make();
      e->SetValue(value);
      // The text comes back in the schema's own spelling, since this is what goes into the
      // documents.
      EXPECT_EQ(e->ToString(false), text);
      for (const std::string& form :
           {std::string(text), Upper(text), Lower(text), std::string(row.className) + "::" + text}) {
        const auto read = row.make();
        // 99 is no value in the table, so a FromString that returned true without storing a value
        // would show up in the next check, even for the texts whose value is 0.
        read->SetValue(99);
        // With false as the second argument an unknown text is refused; with true it is kept under
        // a new value.
        EXPECT_TRUE(read->FromString(form, false)) << form;
        EXPECT_EQ(read->GetValue(), value) << form;
      }
    }
    // A value above the largest without a kept text has no text.
    const auto above = row.make();
    // Kept unknown texts take values just above the largest and last for the process, so the 40
    // stays clear of the few that other tests may have added. For GeometryReferenceType this is 8
    // + 40 = 48.
    above->SetValue(row.values.back().second + 40);
    EXPECT_EQ(above->ToString(false), "");
    EXPECT_EQ(above->ToString(true), "");
  }
}

TEST(ObrentisSchemaEnums, UnknownTextsRefusedOrKept) {
  // Starts at Edge, 3, so that the 0 below shows that a refused text resets the value instead of
  // leaving the old one. "Face" also shows that a mere part of "Surface" does not match.
  GeometryReferenceType type(GeometryReferenceType::Edge);
  EXPECT_FALSE(type.FromString("Face", false));
  EXPECT_EQ(type.GetValue(), 0);
  // Words of a known text with a blank between them are no known text.
  DesignationGenerativeDesignGeometryType role;
  EXPECT_FALSE(role.FromString("Keep In", false));
  // Case is ignored where blanks are not: "keepout" is KeepOut, 3.
  EXPECT_TRUE(role.FromString("keepout", false));
  EXPECT_EQ(role.GetValue(), 3);

  SolverStudyStatusType status;
  ASSERT_TRUE(status.FromString("Paused", true));
  const std::int32_t kept = status.GetValue();
  // Unresolved, 6, is the largest known value. The check asks only for a greater one, since the
  // exact number depends on which unknown texts this enumeration has kept before.
  EXPECT_GT(kept, 6);
  EXPECT_EQ(status.ToString(true), "Paused");
  // Without the flag only the schema's texts are looked up, so the kept one is not shown.
  EXPECT_EQ(status.ToString(false), "");
  // The same text keeps its value within the process.
  SolverStudyStatusType again;
  // A second object finds the same value, so the kept texts belong to the enumeration class and
  // not to the single object.
  ASSERT_TRUE(again.FromString("Paused", true));
  EXPECT_EQ(again.GetValue(), kept);
}

// A stored text that this version does not know loads with info 201 naming it and
// is written back as it was read.
TEST(ObrentisSchemaEnums, KeptUnknownValueIsWrittenBack) {
  ScratchFolder folder("unknown-text");
  Json::Value attributes;
  attributes["Type"] = "Constraint";
  // "Elastic" is no ConstraintDOFType text, while the coordinate system below is a known text in
  // another case. UY is left out on purpose of the last check, which expects its default.
  attributes["UX"] = "Elastic";
  attributes["CoordinateSystem"] = "localcylindrical";
  WriteDocument(folder.Path(), "constraint-1", "Constraint", attributes);
  Constraint constraint;
  auto board = std::make_shared<ObrentisMessageBoard>();
  // An unknown text does not fail the load: the result is still 0 and the message goes to the
  // board.
  ASSERT_EQ(LoadFromFolderById(constraint, folder.Path().c_str(), "constraint-1", board), 0);
  // Release, 2, is the largest known value, so anything above it is a kept text.
  EXPECT_GT(constraint.GetUX(), 2);
  EXPECT_EQ(constraint.GetCoordinateSystem(), CoordinateSystemType::LocalCylindrical);
  const std::vector<std::string> texts = MessageTexts(board);
  // Just one message: neither the lower-case coordinate system nor the attributes missing from the
  // document cause one.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("'UX'"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("'Elastic'"), std::string::npos) << texts[0];

  // A second folder, so that the document read below can only come from the save and not from
  // WriteDocument.
  ScratchFolder target("unknown-text-saved");
  ASSERT_EQ(SaveToFolder(constraint, target.Path().c_str(), nullptr, 0), 0);
  const Json::Value saved = ReadJson(target.File("constraint-1.json"))["data"][0]["attributes"];
  EXPECT_EQ(saved["UX"], "Elastic");
  // A known text is written in the schema's spelling, whatever case it was read in; only the
  // unknown one keeps the spelling it came with.
  EXPECT_EQ(saved["CoordinateSystem"], "LocalCylindrical");
  EXPECT_EQ(saved["UY"], "Undefined");
}

// The second part's enumerations: texts as the documents spell them, gaps between
// the blocks of MeshFieldType, and where kept unknown texts start.
TEST(ObrentisSchemaEnums, SecondPartTextsAndKeptValues) {
  for (const char* text : {"voxel", "VOXEL", "MeshFieldType::Voxel"}) {
    MeshFieldType type;
    EXPECT_TRUE(type.FromString(text, false)) << text;
    EXPECT_EQ(type.GetValue(), 30010) << text;
  }
  MeshFieldType node;
  EXPECT_TRUE(node.FromString("node3d", false));
  EXPECT_EQ(node.GetValue(), 40001);
  // A value in a gap between blocks has no text.
  MeshFieldType gap(29999);
  // 29999 lies between StressTensor, 20009, and Mixed, 30000. It is below the largest value, so
  // the check for values above the largest does not cover it.
  EXPECT_EQ(gap.ToString(false), "");
  MeshFieldType unknown;
  ASSERT_TRUE(unknown.FromString("Curvature", true));
  // One above Status, 50001, the largest known value. This holds only while no other test in the
  // process keeps a different unknown MeshFieldType text first.
  EXPECT_EQ(unknown.GetValue(), 50002);
  EXPECT_EQ(unknown.ToString(true), "Curvature");

  VariableType variable;
  EXPECT_TRUE(variable.FromString("uint8", false));
  EXPECT_EQ(variable.GetValue(), 4);
  EXPECT_TRUE(variable.FromString("json", false));
  EXPECT_EQ(variable.GetValue(), 13);
  // The written spelling matters here, since reading ignores case: "Uint8" has one capital and
  // "JSON" has four.
  const std::pair<int, const char*> kWritten[] = {
      {4, "Uint8"}, {6, "Uint16"}, {8, "Uint32"}, {11, "Uint64"}, {13, "JSON"}};
  for (const auto& [value, text] : kWritten) {
    EXPECT_EQ(VariableType(value).ToString(false), text);
  }

  const std::pair<const char*, int> kWorkflows[] = {
      {"vesa", 0}, {"NASTRAN", 1}, {"TQ8WorkflowType::TopoOpt", 2}};
  for (const auto& [text, value] : kWorkflows) {
    TQ8WorkflowType workflow;
    EXPECT_TRUE(workflow.FromString(text, false)) << text;
    EXPECT_EQ(workflow.GetValue(), value) << text;
  }

  OptimizationDisplacementType displacement;
  EXPECT_TRUE(displacement.FromString("LOCAL", false));
  EXPECT_EQ(displacement.GetValue(), 2);
  // The first kept unknown text of each of these enumerations takes 3.
  const std::vector<std::unique_ptr<ObrentisEnum>> kKept = [] {
    // Filled by push_back because an initializer list would have to copy its elements, and a
    // unique_ptr cannot be copied.
    std::vector<std::unique_ptr<ObrentisEnum>> all;
    all.push_back(std::make_unique<OptimizationDisplacementType>());
    all.push_back(std::make_unique<CFDAnalysisType>());
    all.push_back(std::make_unique<SectionType>());
    all.push_back(std::make_unique<TQ8WorkflowType>());
    return all;
  }();
  for (const auto& e : kKept) {
    // All four classes have 2 as their largest value. The same text gets 3 in each of them, so
    // each class counts its kept values on its own.
    ASSERT_TRUE(e->FromString("Radial", true));
    EXPECT_EQ(e->GetValue(), 3);
    EXPECT_EQ(e->ToString(true), "Radial");
  }
}

// The schema's container instances as a study loads them: unknown element and
// pointee types kept as the container's class and written back, and elements of a
// class that the container does not hold refused.
#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "schema/ObrentisRegisteredClasses.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;
using namespace ObrentisDataModel;

namespace {

Json::Value StudyAttributes() {
  Json::Value attributes;
  attributes["Type"] = "GenerativeDesign";
  attributes["Version"] = "14.12.0";
  return attributes;
}

// "Type" is "Load" here and also in the heat-flux document below, yet one loads as ForceLoad and
// the other as LoadBase. The class therefore follows the type name passed to WriteDocument and the
// relationship entry, not this attribute.
Json::Value ForceAttributes(double magnitude) {
  Json::Value attributes;
  attributes["Type"] = "Load";
  attributes["Magnitude"] = magnitude;
  return attributes;
}

}  // namespace

// Goes round twice: documents are written by hand, loaded, saved to a second folder and loaded
// again. Two of the stored classes are unknown to the schema, one in a list and one behind a
// single pointer, and both must fall back to the class of their container while known neighbours
// keep their own class.
TEST(ObrentisSchemaContainers, UnknownLoadTypeLoadsAsLoadBaseAndIsWrittenBack) {
  ScratchFolder folder("unknown-load");
  Json::Value relationships;
  // The second entry says "forceload" while its document says "ForceLoad". The cast to ForceLoad
  // below succeeds and no message mentions it, which shows that class names are matched without
  // regard to case.
  relationships["loads"] = ListEntry({{"load-1", "HeatFluxLoad"}, {"load-2", "forceload"}});
  relationships["solutionparameters"] = ListEntry({{"solver-1", "SolverTovrane"}});
  relationships["processconditions"] = SingleEntry("process-1", "ProcessConditionsForging");
  WriteDocument(folder.Path(), "study-1", "SolverStudy", StudyAttributes(), relationships);
  Json::Value heat;
  heat["Type"] = "Load";
  heat["Name"] = "heat";
  // LoadBase takes "Name" from this document but has no place for "HeatFlux". That value must
  // travel with the object as unknown data and is looked for again in the saved file.
  heat["HeatFlux"] = 5.0;
  WriteDocument(folder.Path(), "load-1", "HeatFluxLoad", heat);
  WriteDocument(folder.Path(), "load-2", "ForceLoad", ForceAttributes(2000.0));
  Json::Value solver;
  solver["Resolution"] = 0.5;
  WriteDocument(folder.Path(), "solver-1", "SolverTovrane", solver);
  Json::Value frame;
  // The class of this document is unknown, but "Type" is an attribute the base class reads, so
  // GetType still returns Frame after the fallback.
  frame["Type"] = "Frame";
  WriteDocument(folder.Path(), "process-1", "ProcessConditionsForging", frame);

  SolverStudy study;
  auto board = std::make_shared<ObrentisMessageBoard>();
  ASSERT_EQ(LoadFromFolderById(study, folder.Path().c_str(), "study-1", board), 0);
  ASSERT_EQ(study.GetLoads().GetElements().size(), 2u);
  const auto& first = study.GetLoads().GetElements()[0];
  // typeid compares the exact class. A dynamic_cast to LoadBase would also succeed for each class
  // derived from it and so would not prove the fallback. The stored name survives separately in
  // GetTypeName.
  EXPECT_EQ(typeid(*first), typeid(LoadBase));
  EXPECT_EQ(first->GetTypeName(), "HeatFluxLoad");
  EXPECT_EQ(first->GetName(), "heat");
  const auto* force = dynamic_cast<const ForceLoad*>(study.GetLoads().GetElements()[1].get());
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(force->GetMagnitude(), 2000.0);
  const auto* settings =
      dynamic_cast<const SolverTovrane*>(study.GetSolutionParameters().GetElements()[0].get());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetResolution(), 0.5);
  const auto& process = study.GetProcessConditions().Get();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(typeid(*process), typeid(ProcessConditionsBase));
  EXPECT_EQ(process->GetType(), ProcessConditionsType::Frame);
  // The whole list is compared, so the order counts and a further message fails the test: one
  // entry for the unknown load, one for the unknown process conditions, none for ForceLoad or
  // SolverTovrane.
  EXPECT_EQ(MessageTexts(board),
            (std::vector<std::string>{
                "Type 'HeatFluxLoad' (load-1) is unknown for ObrentisDataModel library version "
                "14.12.0. Object has been loaded as 'LoadBase' type, unknown data will not be "
                "modified.",
                "Type 'ProcessConditionsForging' (process-1) is unknown for ObrentisDataModel "
                "library version 14.12.0. Object has been loaded as 'ProcessConditionsBase' type, "
                "unknown data will not be modified."}));

  // Saving to a separate folder keeps the hand-written input apart from the output, so what is
  // read below was produced by SaveToFolder.
  ScratchFolder target("unknown-load-saved");
  ASSERT_EQ(SaveToFolder(study, target.Path().c_str(), nullptr, 0), 0);
  const Json::Value saved = ReadJson(target.File("load-1.json"))["data"][0];
  EXPECT_EQ(saved["type"], "HeatFluxLoad");
  EXPECT_EQ(saved["attributes"]["HeatFlux"], 5.0);
  EXPECT_EQ(saved["attributes"]["Name"], "heat");
  // The original class name has to be written in two places, the object's own document and the
  // entry that refers to it. If the entry said "LoadBase", the two files would disagree about the
  // class.
  EXPECT_EQ(ReadJson(target.File("study-1.relationships.json"))["relationships"]["loads"]["data"][0]
                ["type"],
            "HeatFluxLoad");
  SolverStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, target.Path().c_str(), "study-1", nullptr), 0);
  EXPECT_TRUE(reloaded.Equals(study));
  EXPECT_EQ(reloaded.GetLoads().GetElements()[0]->GetTypeName(), "HeatFluxLoad");
}

// Material is a registered class, so the fallback for unknown names does not apply: the object can
// be created but does not fit a list of loads. The mismatch becomes the result of the whole
// study's load, although the study keeps what was read before it.
TEST(ObrentisSchemaContainers, MaterialAmongTheLoadsIsRefused) {
  ScratchFolder folder("material-load");
  Json::Value relationships;
  // The material stands between two valid loads so that the result tells three behaviours apart:
  // one element means reading stopped there, two would mean the entry was skipped, and none would
  // mean the list was cleared.
  relationships["loads"] =
      ListEntry({{"load-1", "ForceLoad"}, {"material-1", "Material"}, {"load-2", "ForceLoad"}});
  WriteDocument(folder.Path(), "study-1", "SolverStudy", StudyAttributes(), relationships);
  WriteDocument(folder.Path(), "load-1", "ForceLoad", ForceAttributes(1.0));
  WriteDocument(folder.Path(), "load-2", "ForceLoad", ForceAttributes(2.0));
  Json::Value material;
  material["Type"] = "Material";
  WriteDocument(folder.Path(), "material-1", "Material", material);

  SolverStudy study;
  auto board = std::make_shared<ObrentisMessageBoard>();
  EXPECT_EQ(LoadFromFolderById(study, folder.Path().c_str(), "study-1", board),
            status::kTypeMismatch);
  // Pins the numeric value of the status, so renumbering the constant fails here even though the
  // comparison by name above would still pass. The cast gives both sides the same unsigned type,
  // since the top bit of the value is set.
  EXPECT_EQ(static_cast<std::uint32_t>(status::kTypeMismatch), 0x8800000eu);
  const std::vector<std::string> texts = MessageTexts(board);
  // Stops the test before texts[0] is read from an empty vector. Only the first message is
  // compared, so further messages may follow it.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0],
            "Error while reading object of type 'Material' from .json file. C++ type doesn't match "
            "type from .json. Object has been skipped.");
  // The entry before it stays; the entries after it are not read.
  ASSERT_EQ(study.GetLoads().GetElements().size(), 1u);
  EXPECT_EQ(study.GetLoads().GetElements()[0]->GetId(), "load-1");
}

// A material's pointers filled from its relationships, by the classes they name.
TEST(ObrentisSchemaContainers, MaterialPointeesByStoredClass) {
  // Builds a chain two levels deep: the material refers to a fluid, which refers to a behaviour
  // through its own relationships. A single load call on the material has to follow both steps.
  ScratchFolder folder("material-parts");
  Json::Value relationships;
  relationships["specific"] = SingleEntry("metal-1", "MaterialSpecificMetal");
  relationships["fluid"] = SingleEntry("fluid-1", "MaterialFluid");
  Json::Value attributes;
  attributes["Type"] = "Material";
  attributes["Name"] = "Steel 1045";
  WriteDocument(folder.Path(), "material-1", "Material", attributes, relationships);
  Json::Value metal;
  metal["YieldStrength"] = 3.5e8;
  WriteDocument(folder.Path(), "metal-1", "MaterialSpecificMetal", metal);
  Json::Value fluidRelationships;
  fluidRelationships["behavior"] = SingleEntry("behavior-1", "MaterialFluidBehaviorBase");
  // The attributes are passed as an explicit empty object because a default-constructed
  // Json::Value is null, not an object.
  WriteDocument(folder.Path(), "fluid-1", "MaterialFluid", Json::Value(Json::objectValue),
                fluidRelationships);
  WriteDocument(folder.Path(), "behavior-1", "MaterialFluidBehaviorBase",
                Json::Value(Json::objectValue));

  Material loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), "material-1", nullptr), 0);
  EXPECT_EQ(loaded.GetName(), "Steel 1045");
  const auto* specific = dynamic_cast<const MaterialSpecificMetal*>(loaded.GetSpecific().Get().get());
  ASSERT_NE(specific, nullptr);
  EXPECT_EQ(specific->GetYieldStrength(), 3.5e8);
  // The metal's document stores only "YieldStrength", so true is the value the object had from its
  // construction; an attribute that is absent leaves the field as it was.
  EXPECT_TRUE(specific->GetThermallyTreated());
  ASSERT_NE(loaded.GetFluid().Get(), nullptr);
  ASSERT_NE(loaded.GetFluid().Get()->GetBehavior().Get(), nullptr);
  EXPECT_EQ(loaded.GetFluid().Get()->GetBehavior().Get()->GetId(), "behavior-1");
  // The material's document has no relationship for the appearance, and the pointer stays null
  // without making the load fail.
  EXPECT_EQ(loaded.GetAppearance().Get(), nullptr);
  // A clone shares the pointees and owns copies of the embedded parts.
  const auto clone = std::dynamic_pointer_cast<Material>(loaded.Clone());
  // Equal pointers mean one shared object, so a change made to the metal through the clone is seen
  // in the original too. The thermal part is a separate object, but it keeps the identifier of the
  // one it was copied from.
  EXPECT_EQ(clone->GetSpecific().Get(), loaded.GetSpecific().Get());
  EXPECT_NE(&clone->GetThermal(), &loaded.GetThermal());
  EXPECT_EQ(clone->GetThermal().GetId(), loaded.GetThermal().GetId());
}

// The heat sink's flag is "Simplify " with its blank: a document that writes
// "Simplify" sets nothing, and that attribute is kept and written back.
TEST(ObrentisSchemaContainers, HeatSinkFlagWithoutItsBlankIsKeptAsUnknown) {
  ScratchFolder folder("heat-sink-flag");
  Json::Value attributes;
  attributes["Type"] = "Undefined";
  attributes["FinPath "] = 0.25;
  // The stored value is false, while the flag of a new heat sink is true. Finding true after the
  // load therefore proves that this attribute did not reach the flag.
  attributes["Simplify"] = false;
  WriteDocument(folder.Path(), "sink-1", "HeatSink", attributes);
  HeatSink sink;
  ASSERT_EQ(LoadFromFolderById(sink, folder.Path().c_str(), "sink-1", nullptr), 0);
  EXPECT_TRUE(sink.GetSimplify());
  EXPECT_EQ(sink.GetFinPath(), 0.25);
  ScratchFolder target("heat-sink-flag-saved");
  ASSERT_EQ(SaveToFolder(sink, target.Path().c_str(), nullptr, 0), 0);
  const Json::Value saved = ReadJson(target.File("sink-1.json"))["data"][0]["attributes"];
  // The saved document holds both names side by side with opposite values: the kept attribute as
  // it was read, and the flag under its own name with the blank.
  EXPECT_EQ(saved["Simplify"], false);
  EXPECT_EQ(saved["Simplify "], true);
  EXPECT_EQ(saved["FinPath "], 0.25);

  // Names match without regard to case, but the blank is part of the name.
  ScratchFolder lower("heat-sink-lower");
  Json::Value blank;
  blank["Type"] = "Undefined";
  blank["simplify "] = false;
  WriteDocument(lower.Path(), "sink-2", "HeatSink", blank);
  HeatSink second;
  ASSERT_EQ(LoadFromFolderById(second, lower.Path().c_str(), "sink-2", nullptr), 0);
  // False differs from the value of a new heat sink, so it can only have come from "simplify " in
  // the document.
  EXPECT_FALSE(second.GetSimplify());
}

// "Version" of application data is free text; a project's is a version. (The
// project load checks the root document's "Version", so the data sit in a project.)
TEST(ObrentisSchemaContainers, VersionTextsAndVersions) {
  ScratchFolder folder("versions");
  Json::Value data;
  data["Version"] = "any text";
  data["ApplicationName"] = "Host";
  WriteDocument(folder.Path(), "appdata-1", "ApplicationData", data);
  Json::Value project;
  project["Type"] = "GenerativeDesign";
  project["Version"] = "14.11.0";
  Json::Value relationships;
  relationships["applicationdata"] = ListEntry({{"appdata-1", "ApplicationData"}});
  WriteDocument(folder.Path(), "project-1", "Project", project, relationships);

  // The object is created by class name and loaded through the pointer that the factory returns;
  // the typeid check confirms the exact class before the cast below.
  const auto created = CreateObjectOfType("Project");
  EXPECT_EQ(typeid(*created), typeid(Project));
  ASSERT_EQ(LoadFromFolderById(*created, folder.Path().c_str(), "project-1", nullptr), 0);
  auto& loaded = dynamic_cast<Project&>(*created);
  // A different version in the root document does not fail the load, which returned 0 above. It is
  // recorded in the object's state instead, and the version text that was read is kept.
  EXPECT_EQ(loaded.GetState(), ObjectState::LoadedOtherVersion);
  EXPECT_EQ(loaded.GetVersion().mText, "14.11.0");
  ASSERT_EQ(loaded.GetApplicationData().GetElements().size(), 1u);
  const auto& application = loaded.GetApplicationData().GetElements()[0];
  EXPECT_EQ(application->GetVersion(), "any text");
  // The application data hold "any text" as their version and still end up as Loaded, not
  // LoadedOtherVersion: this text is not measured against the library's version.
  EXPECT_EQ(application->GetState(), ObjectState::Loaded);

  ScratchFolder target("versions-saved");
  ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadJson(target.File("appdata-1.json"))["data"][0]["attributes"]["Version"],
            "any text");
}

// Any JSON value of an item is stored as loaded; a new item writes null.
TEST(ObrentisSchemaContainers, ApplicationDataItemValuesAsLoaded) {
  Json::Value object;
  object["width"] = 3;
  object["tags"].append("a");
  Json::Value array(Json::arrayValue);
  array.append(1);
  array.append("two");
  array.append(Json::Value(Json::nullValue));
  // Each pass sends one kind of value through load and save: a nested object, an array of mixed
  // kinds that includes a null, a number and a string. Comparing whole Json::Value objects covers
  // the nested contents as well.
  for (const Json::Value& value : {object, array, Json::Value(2.5), Json::Value("text")}) {
    ScratchFolder folder("item-value");
    Json::Value attributes;
    attributes["Name"] = "setting";
    attributes["Value"] = value;
    WriteDocument(folder.Path(), "item-1", "ApplicationDataItem", attributes);
    ApplicationDataItem item;
    ASSERT_EQ(LoadFromFolderById(item, folder.Path().c_str(), "item-1", nullptr), 0);
    EXPECT_EQ(item.GetValue(), value);
    ScratchFolder target("item-value-saved");
    ASSERT_EQ(SaveToFolder(item, target.Path().c_str(), nullptr, 0), 0);
    EXPECT_EQ(ReadJson(target.File("item-1.json"))["data"][0]["attributes"]["Value"], value);
  }
  ScratchFolder fresh("item-new");
  ApplicationDataItem item;
  ASSERT_EQ(SaveToFolder(item, fresh.Path().c_str(), nullptr, 0), 0);
  const Json::Value saved = ReadJson(fresh.File(item.GetId() + ".json"))["data"][0]["attributes"];
  // Reading an absent member of a const Json::Value also gives null, so the isNull check alone
  // would pass if "Value" had not been written at all. The membership check has to come first.
  ASSERT_TRUE(saved.isMember("Value"));
  EXPECT_TRUE(saved["Value"].isNull());
}

// A frame has no direction: a stored one is kept as a relationship the class does
// not know and written back.
TEST(ObrentisSchemaContainers, FrameKeepsAStoredCuttingDirection) {
  ScratchFolder folder("frame");
  Json::Value relationships;
  relationships["cuttingdirection"] = SingleEntry("vector-1", "Vector3d");
  Json::Value attributes;
  attributes["Type"] = "Frame";
  attributes["ProductionVolume"] = 500;
  WriteDocument(folder.Path(), "frame-1", "ProcessConditionsFrame", attributes, relationships);
  Json::Value vector;
  vector["X"] = 1.0;
  WriteDocument(folder.Path(), "vector-1", "Vector3d", vector);
  ProcessConditionsFrame frame;
  ASSERT_EQ(LoadFromFolderById(frame, folder.Path().c_str(), "frame-1", nullptr), 0);
  EXPECT_EQ(frame.GetProductionVolume(), 500u);
  ScratchFolder target("frame-saved");
  ASSERT_EQ(SaveToFolder(frame, target.Path().c_str(), nullptr, 0), 0);
  // The complete entry is compared with the one written at the start, so the identifier and the
  // class name must both come back unchanged.
  EXPECT_EQ(ReadJson(target.File("frame-1.relationships.json"))["relationships"]
                ["cuttingdirection"],
            relationships["cuttingdirection"]);
  // getMemberNames returns the names in sorted order, and the list is exact: an attribute added to
  // the saved form of this class has to be added here too.
  EXPECT_EQ(ReadJson(target.File("frame-1.json"))["data"][0]["attributes"].getMemberNames(),
            (std::vector<std::string>{"ProductionVolume", "Type"}));
}

// A payload takes no part in the comparison; a loaded field holds its values only
// as the file, which the next save elsewhere copies.
TEST(ObrentisSchemaContainers, MeshFieldPayloadsCompareEqualAndAreCopied) {
  MeshField first;
  // The copy is made before the payloads are filled, so the two fields hold different numbers, two
  // values against one, while the rest is the same. Equals must still return true.
  MeshField second(first);
  first.GetData().GetDoubles() = {1.0, 2.0};
  second.GetData().GetDoubles() = {7.0};
  EXPECT_TRUE(first.Equals(second));

  ScratchFolder folder("field-source");
  ASSERT_EQ(SaveToFolder(first, folder.Path().c_str(), nullptr, 0), 0);
  const std::string payload = first.GetId() + ".file.obr";
  MeshField loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), first.GetId(), nullptr), 0);
  // After loading, the values are not in memory. The save that follows cannot write them from the
  // vector and has to take the bytes from the file in the source folder.
  EXPECT_TRUE(loaded.GetData().GetDoubles().empty());
  ScratchFolder target("field-target");
  ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(target.File(payload)), ReadFile(folder.File(payload)));
  // Two doubles of 8 bytes each make 16 bytes, so the file holds the bare values with no header.
  // It also shows that assigning 7.0 to the copy did not replace the values of the first field.
  EXPECT_EQ(ReadFile(target.File(payload)).size(), 16u);
  EXPECT_EQ(ReadJson(target.File(first.GetId() + ".json"))["data"][0]["attributes"]["Data"],
            payload);
}

// Identifier lists take valid identifiers as they stand: a number by its text.
TEST(ObrentisSchemaContainers, VariantLoadIdsAsStored) {
  ScratchFolder folder("variant-ids");
  Json::Value attributes;
  attributes["OriginalLoadId"] = "load-1";
  attributes["VariantLoadIds"].append("a-1");
  // The empty text is kept as an identifier of its own rather than dropped, so the list still has
  // three entries in their stored order. The number 7 becomes the text "7".
  attributes["VariantLoadIds"].append("");
  attributes["VariantLoadIds"].append(7);
  WriteDocument(folder.Path(), "variation-1", "LoadVariation", attributes);
  LoadVariation variation;
  ASSERT_EQ(LoadFromFolderById(variation, folder.Path().c_str(), "variation-1", nullptr), 0);
  EXPECT_EQ(variation.GetOriginalLoadId(), "load-1");
  EXPECT_EQ(variation.GetVariantLoadIds().GetValues(),
            (std::vector<ObrentisUniqueId>{ObrentisUniqueId("a-1"), ObrentisUniqueId(""),
                                           ObrentisUniqueId("7")}));
}

// An element of another registered class stops the list after the elements before it.
TEST(ObrentisSchemaContainers, PointAmongTheTemperaturesIsRefused) {
  // Repeats the refusal of the material among the loads with another container and element class,
  // so the rule belongs to the lists in general and not to loads.
  ScratchFolder folder("temperatures");
  Json::Value relationships;
  relationships["temperatures"] =
      ListEntry({{"temperature-1", "Temperature"}, {"point-1", "Point3d"},
                 {"temperature-2", "Temperature"}});
  Json::Value attributes;
  attributes["Type"] = "Undefined";
  WriteDocument(folder.Path(), "results-1", "SolutionStateVariablesCFD", attributes, relationships);
  Json::Value temperature;
  temperature["Temperature"] = 330.0;
  WriteDocument(folder.Path(), "temperature-1", "Temperature", temperature);
  WriteDocument(folder.Path(), "temperature-2", "Temperature", temperature);
  WriteDocument(folder.Path(), "point-1", "Point3d", Json::Value(Json::objectValue));

  SolutionStateVariablesCFD results;
  auto board = std::make_shared<ObrentisMessageBoard>();
  EXPECT_EQ(LoadFromFolderById(results, folder.Path().c_str(), "results-1", board),
            status::kTypeMismatch);
  const std::vector<std::string> texts = MessageTexts(board);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0],
            "Error while reading object of type 'Point3d' from .json file. C++ type doesn't match "
            "type from .json. Object has been skipped.");
  // Both temperature documents store 330.0, so the value does not tell them apart; it is the size
  // of 1 that shows the second was not read.
  ASSERT_EQ(results.GetTemperatures().GetElements().size(), 1u);
  EXPECT_EQ(results.GetTemperatures().GetElements()[0]->GetTemperature(), 330.0);
}

// An item of a type this version does not know loads as an ApplicationDataItem.
TEST(ObrentisSchemaContainers, UnknownItemTypeLoadsAsApplicationDataItem) {
  ScratchFolder folder("unknown-item");
  Json::Value relationships;
  relationships["data"] = ListEntry({{"item-1", "HostColourItem"}});
  WriteDocument(folder.Path(), "appdata-1", "ApplicationData", Json::Value(Json::objectValue),
                relationships);
  Json::Value item;
  item["Name"] = "colour";
  // ApplicationDataItem has no such attribute. Together with the unknown class this still gives a
  // single message, as the count below requires.
  item["Shade"] = "teal";
  WriteDocument(folder.Path(), "item-1", "HostColourItem", item);
  ApplicationData data;
  auto board = std::make_shared<ObrentisMessageBoard>();
  ASSERT_EQ(LoadFromFolderById(data, folder.Path().c_str(), "appdata-1", board), 0);
  ASSERT_EQ(data.GetData().GetElements().size(), 1u);
  const auto& element = data.GetData().GetElements()[0];
  EXPECT_EQ(typeid(*element), typeid(ApplicationDataItem));
  EXPECT_EQ(element->GetTypeName(), "HostColourItem");
  EXPECT_EQ(element->GetName(), "colour");
  ASSERT_EQ(board->GetMessages().size(), 1u);
  // The fallback is reported under an information code and the load returns 0, whereas an element
  // of a wrong known class ends the load with kTypeMismatch.
  EXPECT_EQ(board->GetMessages()[0]->GetCode(), status::kInfoUnknownData);
  EXPECT_EQ(MessageTexts(board)[0],
            "Type 'HostColourItem' (item-1) is unknown for ObrentisDataModel library version "
            "14.12.0. Object has been loaded as 'ApplicationDataItem' type, unknown data will not "
            "be modified.");
}

// Inline members are created by the class they name, else as the element class;
// one of a class that is no LoadVariation is dropped.
TEST(ObrentisSchemaContainers, InlineLoadVariationsByTemplateName) {
  ScratchFolder folder("inline-variations");
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  Json::Value named(Json::objectValue);
  named["id"] = "variation-1";
  named["ObrentisDerivedTemplateName"] = "loadvariation";
  named["Name"] = "first";
  Json::Value plain(Json::objectValue);
  plain["id"] = "variation-2";
  plain["Name"] = "second";
  Json::Value other(Json::objectValue);
  other["id"] = "variation-3";
  other["ObrentisDerivedTemplateName"] = "ConstraintVariation";
  // The documents in the folder have empty attributes, so the names "first" and "second" checked
  // below can only come from the inline members.
  WriteDocument(folder.Path(), "variation-1", "LoadVariation", Json::Value(Json::objectValue));
  WriteDocument(folder.Path(), "variation-2", "LoadVariation", Json::Value(Json::objectValue));
  WriteDocument(folder.Path(), "variation-3", "ConstraintVariation",
                Json::Value(Json::objectValue));
  Json::Value list(Json::arrayValue);
  list.append(named);
  // The unsuitable member stands in the middle on purpose of the check: the one after it must
  // still be read. Lists filled from relationships behave differently and stop at such an entry.
  list.append(other);
  list.append(plain);
  ObrentisObjectsArray<LoadVariation> variations;
  // The result is 0 although one of the three members is dropped, so a caller cannot tell from the
  // status that the array is shorter than the JSON list.
  EXPECT_EQ(variations.LoadFromJson(cache, list, nullptr), 0);
  ASSERT_EQ(variations.GetElements().size(), 2u);
  EXPECT_EQ(variations.GetElements()[0]->GetName(), "first");
  EXPECT_EQ(variations.GetElements()[1]->GetName(), "second");
  EXPECT_EQ(typeid(*variations.GetElements()[1]), typeid(LoadVariation));
}

// A clone of a problem definition owns its set-up, under the same identifier, and
// shares the set-up's elements.
TEST(ObrentisSchemaContainers, ProblemDefinitionCloneOwnsItsSetUp) {
  ProblemDefinitionStudy problem;
  auto load = std::make_shared<ForceLoad>();
  problem.GetShapeGenerationSetup().GetLoads().Add(load);
  const auto clone = std::dynamic_pointer_cast<ProblemDefinitionStudy>(problem.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(&clone->GetShapeGenerationSetup(), &problem.GetShapeGenerationSetup());
  EXPECT_EQ(clone->GetShapeGenerationSetup().GetId(), problem.GetShapeGenerationSetup().GetId());
  ASSERT_EQ(clone->GetShapeGenerationSetup().GetLoads().GetElements().size(), 1u);
  // Compares pointers: the clone's list refers to the very load that was added to the original,
  // not to a copy of it.
  EXPECT_EQ(clone->GetShapeGenerationSetup().GetLoads().GetElements()[0], load);
  // Adding to the clone's list must leave the original at one load. The set-up and its list are
  // separate per clone, and only the elements are shared.
  clone->GetShapeGenerationSetup().GetLoads().Add(std::make_shared<PressureLoad>());
  EXPECT_EQ(problem.GetShapeGenerationSetup().GetLoads().GetElements().size(), 1u);
  EXPECT_EQ(clone->GetVariationSpecification().GetId(), problem.GetVariationSpecification().GetId());
  // The clone now has two loads and the original one, so the comparison must look into the set-up;
  // the equal identifiers do not make the two equal.
  EXPECT_FALSE(clone->Equals(problem));
}

// The schema's container instances as a study loads them: unknown element and
// pointee types kept as the container's class and written back, and elements of a
// class that the container does not hold refused.
#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/schema/Studies.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;
using namespace ObrentisDataModel;

namespace {

// Writes small study and material folders, loads them and checks what the containers and pointers
// make of the class names stored in the relationships. An unregistered name falls back to the
// container's own class and keeps its name and data through a save, while a registered class of
// the wrong family ends the load with an error. Documents and relationships have to be on disk
// before the load, which follows the identifiers from the root object. This helper gives the root
// study's attributes, and each test adds its own relationships.
Json::Value StudyAttributes() {
  Json::Value attributes;
  attributes["Type"] = "GenerativeDesign";
  attributes["Version"] = "14.12.0";
  return attributes;
}

// The Type set here is the discriminator's text, not the class. The class name is passed to
// WriteDocument separately, so a ForceLoad document says "Load" here.
Json::Value ForceAttributes(double magnitude) {
  Json::Value attributes;
  attributes["Type"] = "Load";
  attributes["Magnitude"] = magnitude;
  return attributes;
}

}  // namespace

TEST(ObrentisSchemaContainers, UnknownLoadTypeLoadsAsLoadBaseAndIsWrittenBack) {
  ScratchFolder folder("unknown-load");
  Json::Value relationships;
  // HeatFluxLoad is not a registered name and takes the fallback. The lower-case forceload is
  // registered, since the lookup ignores case, and must still become a ForceLoad.
  relationships["loads"] = ListEntry({{"load-1", "HeatFluxLoad"}, {"load-2", "forceload"}});
  relationships["solutionparameters"] = ListEntry({{"solver-1", "SolverTovrane"}});
  relationships["processconditions"] = SingleEntry("process-1", "ProcessConditionsForging");
  WriteDocument(folder.Path(), "study-1", "SolverStudy", StudyAttributes(), relationships);
  Json::Value heat;
  heat["Type"] = "Load";
  heat["Name"] = "heat";
  // LoadBase has no use for this attribute, so it shows whether unknown data survives loading and
  // saving; Name beside it is read in the normal way.
  heat["HeatFlux"] = 5.0;
  WriteDocument(folder.Path(), "load-1", "HeatFluxLoad", heat);
  WriteDocument(folder.Path(), "load-2", "ForceLoad", ForceAttributes(2000.0));
  Json::Value solver;
  solver["Resolution"] = 0.5;
  WriteDocument(folder.Path(), "solver-1", "SolverTovrane", solver);
  Json::Value frame;
  frame["Type"] = "Frame";
  WriteDocument(folder.Path(), "process-1", "ProcessConditionsForging", frame);

  SolverStudy study;
  auto board = std::make_shared<ObrentisMessageBoard>();
  // Unknown types are reported on the board but don't fail the load, so the status is still 0.
  ASSERT_EQ(LoadFromFolderById(study, folder.Path().c_str(), "study-1", board), 0);
  ASSERT_EQ(study.GetLoads().GetElements().size(), 2u);
  const auto& first = study.GetLoads().GetElements()[0];
  // typeid demands exactly LoadBase, where a dynamic_cast would also accept a class derived from
  // it. The type name below stays the stored one, and saving relies on that.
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
  // The whole list is compared: one message for each unknown type, the load's before the process
  // conditions', and none for the lower-case forceload.
  EXPECT_EQ(MessageTexts(board),
            (std::vector<std::string>{
                "Type 'HeatFluxLoad' (load-1) is unknown for ObrentisDataModel library version "
                "14.12.0. Object has been loaded as 'LoadBase' type, unknown data will not be "
                "modified.",
                "Type 'ProcessConditionsForging' (process-1) is unknown for ObrentisDataModel "
                "library version 14.12.0. Object has been loaded as 'ProcessConditionsBase' type, "
                "unknown data will not be modified."}));

  ScratchFolder target("unknown-load-saved");
  // The final 0 asks for separated files, one per object, which is why load-1.json can be read by
  // itself below.
  ASSERT_EQ(SaveToFolder(study, target.Path().c_str(), nullptr, 0), 0);
  const Json::Value saved = ReadJson(target.File("load-1.json"))["data"][0];
  EXPECT_EQ(saved["type"], "HeatFluxLoad");
  EXPECT_EQ(saved["attributes"]["HeatFlux"], 5.0);
  EXPECT_EQ(saved["attributes"]["Name"], "heat");
  // The class name is stored twice, in the object's document and in the owner's relationships.
  // Both must keep HeatFluxLoad, or a later load would see a different class.
  EXPECT_EQ(ReadJson(target.File("study-1.relationships.json"))["relationships"]["loads"]["data"][0]
                ["type"],
            "HeatFluxLoad");
  SolverStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, target.Path().c_str(), "study-1", nullptr), 0);
  EXPECT_TRUE(reloaded.Equals(study));
  EXPECT_EQ(reloaded.GetLoads().GetElements()[0]->GetTypeName(), "HeatFluxLoad");
}

TEST(ObrentisSchemaContainers, MaterialAmongTheLoadsIsRefused) {
  ScratchFolder folder("material-load");
  Json::Value relationships;
  // The material stands between two valid loads so that the result shows where reading stops: one
  // element means a stop at the material, while two would mean that it was merely passed over.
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
  // Pins the numeric code that callers receive. The comparison is unsigned because the literal has
  // its top bit set and would be negative as a signed 32-bit value.
  EXPECT_EQ(static_cast<std::uint32_t>(status::kTypeMismatch), 0x8800000eu);
  const std::vector<std::string> texts = MessageTexts(board);
  // Guards the access to texts[0]. Just the first message is checked, so further ones may follow
  // it.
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
  ScratchFolder folder("material-parts");
  Json::Value relationships;
  relationships["specific"] = SingleEntry("metal-1", "MaterialSpecificMetal");
  relationships["fluid"] = SingleEntry("fluid-1", "MaterialFluid");
  Json::Value attributes;
  attributes["Type"] = "Material";
  attributes["Name"] = "Steel 1045";
  WriteDocument(folder.Path(), "material-1", "Material", attributes, relationships);
  Json::Value metal;
  // Only the yield strength is stored. ThermallyTreated is left out and must keep its default of
  // true after the load.
  metal["YieldStrength"] = 3.5e8;
  WriteDocument(folder.Path(), "metal-1", "MaterialSpecificMetal", metal);
  Json::Value fluidRelationships;
  // A pointer inside a pointee: the behavior is reached only if loading goes on into the fluid's
  // own relationships.
  fluidRelationships["behavior"] = SingleEntry("behavior-1", "MaterialFluidBehaviorBase");
  // An explicit empty object, because a default Json::Value would be null.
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
  EXPECT_TRUE(specific->GetThermallyTreated());
  ASSERT_NE(loaded.GetFluid().Get(), nullptr);
  ASSERT_NE(loaded.GetFluid().Get()->GetBehavior().Get(), nullptr);
  EXPECT_EQ(loaded.GetFluid().Get()->GetBehavior().Get()->GetId(), "behavior-1");
  // The relationships have no appearance entry, so the pointer stays null and the load still
  // succeeds.
  EXPECT_EQ(loaded.GetAppearance().Get(), nullptr);
  // A clone shares the pointees and owns copies of the embedded parts.
  const auto clone = std::dynamic_pointer_cast<Material>(loaded.Clone());
  EXPECT_EQ(clone->GetSpecific().Get(), loaded.GetSpecific().Get());
  // Addresses are compared because a clone keeps identifiers, so equal identifiers alone can't
  // tell a copied part from a shared one.
  EXPECT_NE(&clone->GetThermal(), &loaded.GetThermal());
  EXPECT_EQ(clone->GetThermal().GetId(), loaded.GetThermal().GetId());
}

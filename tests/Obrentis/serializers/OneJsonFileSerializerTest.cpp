// The one-file project document: its exact text for one object, the forms of the
// relationships, objects reached twice and kept documents, and reading it back.
#include "Obrentis/serializers/OneJsonFileSerializer.h"

#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// GoogleTest builds a new fixture for each test, so the tests that load with mBoard start with a
// board of their own. The class registration runs again before each test body.
class OneJsonFileSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
  BoardPtr mBoard = std::make_shared<ObrentisMessageBoard>();
};

// The elements of "data" in "project.json" with the identifier.
std::vector<Json::Value> ElementsWithId(const Json::Value& project, const std::string& id) {
  // Collects all matches instead of stopping at the first, so a caller's check that the size is 1
  // fails both when an element is missing and when it was written twice. The elements are copies
  // and outlive the parsed document.
  std::vector<Json::Value> found;
  for (const Json::Value& element : project["data"]) {
    if (element["id"].asString() == id) found.push_back(element);
  }
  return found;
}

// A document "part-1" of a type this version does not know.
void WriteUnknownPart(const std::string& folder) {
  Json::Value attributes(Json::objectValue);
  attributes["Depth"] = 2.0;
  WriteDocument(folder, "part-1", "FuturePart", attributes);
}

}  // namespace

TEST_F(OneJsonFileSerializerTest, AOneObjectTreeGivesExactlyTheDocument) {
  ScratchFolder folder("one");
  TestBehaviorBase object;
  // The last argument picks the format: 1 writes the whole tree into project.json and leaves the
  // object marked OneFile, as checked below.
  ASSERT_EQ(SaveToFolder(object, folder.Path().c_str(), nullptr, 1), 0);
  // The text is compared byte by byte: it opens with a line feed, and an object without attributes
  // still gets its braces with a blank line between them. Only the identifier varies, so it is
  // spliced in from the object.
  EXPECT_EQ(ReadFile(folder.File("project.json")),
            "\n{\n\t\"data\" :\n\t[\n\t\t{\n\t\t\t\"type\" : \"TestBehaviorBase\",\n\t\t\t\"id\" : \"" +
                object.GetId() +
                "\",\n\t\t\t\"attributes\" : \n\t\t\t{\n\n\t\t\t}\n\t\t}\n\t]\n}");
  EXPECT_EQ(object.GetState(), ObjectState::Saved);
  EXPECT_EQ(object.GetSaveFormat(), SaveFormat::OneFile);
  // The number is the depth in tabs of the outer brace, with "data" one tab deeper: depth 2 gives
  // two tabs and three. With true, the end part also closes the list's bracket before the brace.
  EXPECT_EQ(BeginDataMember(2, false), "\n\t\t{\n\t\t\t\"data\" :");
  EXPECT_EQ(EndDataMember(2, true), "\n\t\t\t]\n\t\t}");
}

TEST_F(OneJsonFileSerializerTest, SingleListAndKeptRelationshipsTakeTheirForms) {
  ScratchFolder folder("forms");
  TestStudy study;
  auto load = std::make_shared<TestLoad>();
  // The load is added before the behavior, yet the two texts below expect "behavior" straight
  // after the opening brace, followed by a comma, and "loads" last, followed by the braces that
  // close the element. The order of the calls here therefore does not decide the order in the
  // document.
  study.GetLoads().Add(load);
  auto behavior = std::make_shared<TestBehaviorIsotropic>();
  study.GetBehavior().Set(behavior);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  const std::string text = ReadFile(folder.File("project.json"));
  // A single member; a list member stays a list with one entry.
  EXPECT_NE(text.find("\t\t\t\"relationships\" :\n\t\t\t{\n\t\t\t\t\"behavior\" : \n\t\t\t\t{\n"
                      "\t\t\t\t\t\"data\" :\n\t\t\t\t\t{\n\t\t\t\t\t\t\"id\" : \"" +
                      behavior->GetId() +
                      "\",\n\t\t\t\t\t\t\"type\" : \"TestBehaviorIsotropic\"\n\t\t\t\t\t}\n\t\t\t\t},"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t\t\t\t\"loads\" : \n\t\t\t\t{\n\t\t\t\t\t\"data\" :\n\t\t\t\t\t[\n"
                      "\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"id\" : \"" +
                      load->GetId() +
                      "\",\n\t\t\t\t\t\t\t\"type\" : \"TestLoad\"\n\t\t\t\t\t\t}\n\t\t\t\t\t]\n"
                      "\t\t\t\t}\n\t\t\t}\n\t\t}"),
            std::string::npos)
      << text;

  // Kept relationships alone, and together with recorded ones.
  ScratchFolder source("source");
  WriteUnknownPart(source.Path());
  Json::Value loadRelationships(Json::objectValue);
  // Both the load and the study point to part-1 under "future". Two keepers of one document are
  // needed to show below that it is carried over once and not once for each of them.
  loadRelationships["future"] = SingleEntry("part-1", "FuturePart");
  WriteDocument(source.Path(), "load-1", "TestLoad", Json::Value(Json::objectValue),
                loadRelationships);
  Json::Value studyRelationships(Json::objectValue);
  studyRelationships["loads"] = ListEntry({{"load-1", "TestLoad"}});
  studyRelationships["future"] = SingleEntry("part-1", "FuturePart");
  WriteDocument(source.Path(), "study-1", "TestStudy", Json::Value(Json::objectValue),
                studyRelationships);
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, source.Path().c_str(), "study-1", mBoard), 0);
  ScratchFolder target("target");
  ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 1), 0);
  const std::string kept = ReadFile(target.File("project.json"));
  // The load has "future" as its only relationship, so its member must open with that key
  // directly, without a comma left over from an absent recorded one.
  EXPECT_NE(kept.find("\"relationships\" :\n\t\t\t{\n\t\t\t\t\"future\" : \n"), std::string::npos)
      << kept;
  const LoadedJson parsed = ParseJsonText(kept);
  ASSERT_TRUE(parsed.mOk) << kept;
  const std::vector<Json::Value> studies = ElementsWithId(parsed.mRoot, "study-1");
  ASSERT_EQ(studies.size(), 1u);
  // JsonCpp compares objects by their keys and values, so this checks that recorded and kept
  // relationships both arrive in one member, whatever their order in the text.
  EXPECT_EQ(studies[0]["relationships"], studyRelationships);
  const std::vector<Json::Value> loads = ElementsWithId(parsed.mRoot, "load-1");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["relationships"], loadRelationships);
  // The document both keep stands once, after the keeper written first (the
  // load: members are written before their owner).
  ASSERT_EQ(ElementsWithId(parsed.mRoot, "part-1").size(), 1u);
  // Three elements, with one each of study-1, load-1 and part-1, leave index 0 to the study once
  // load-1 is found at 1 and part-1 at 2. The position in the array is thus not simply the order
  // in which objects are finished.
  ASSERT_EQ(parsed.mRoot["data"].size(), 3u);
  EXPECT_EQ(parsed.mRoot["data"][1]["id"].asString(), "load-1");
  EXPECT_EQ(parsed.mRoot["data"][2]["id"].asString(), "part-1");
  EXPECT_EQ(parsed.mRoot["data"][2]["attributes"]["Depth"].asDouble(), 2.0);

  TestStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, target.Path().c_str(), "study-1", mBoard), 0);
  EXPECT_TRUE(reloaded.Equals(loaded));
  // The kept relationships are compared on their own, so that their survival of a second load is
  // checked without relying on what Equals covers.
  EXPECT_EQ(reloaded.GetForwardRelationships(), loaded.GetForwardRelationships());
}

TEST_F(OneJsonFileSerializerTest, AnObjectReachedTwiceAppearsOnce) {
  ScratchFolder folder("twice");
  TestStudy study;
  auto shared = std::make_shared<TestLoad>();
  shared->SetName("shared");
  study.GetLoads().Add(shared);
  // The same pointer goes into two relationships. The object's element must appear once, while
  // each of the two lists still refers to it by identifier and type, so neither relationship loses
  // its member.
  study.GetArchive().Add(shared);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  const Json::Value project = ReadJson(folder.File("project.json"));
  ASSERT_EQ(ElementsWithId(project, shared->GetId()).size(), 1u);
  const std::vector<Json::Value> studies = ElementsWithId(project, study.GetId());
  ASSERT_EQ(studies.size(), 1u);
  const Json::Value& relationships = studies[0]["relationships"];
  EXPECT_EQ(relationships["loads"], ListEntry({{shared->GetId(), "TestLoad"}}));
  EXPECT_EQ(relationships["archive"], ListEntry({{shared->GetId(), "TestLoad"}}));
}

TEST_F(OneJsonFileSerializerTest, TextsAreEscapedAndKeptValuesKeepTheirKind) {
  ScratchFolder source("source");
  Json::Value attributes(Json::objectValue);
  attributes["Name"] = "quote \" and tab \t";
  attributes["Magnitude"] = 0.5;
  attributes["Odd \"key\""] = "v";
  // An array that mixes a number with a string, and an object holding a boolean, show that nested
  // values are written as JSON and not flattened to text.
  attributes["Table"] = Json::Value(Json::arrayValue);
  attributes["Table"].append(1.5);
  attributes["Table"].append("x");
  attributes["Nested"]["deep"] = true;
  WriteDocument(source.Path(), "load-1", "TestLoad", attributes);
  // The second load has the same attributes under a type name that contains a quote, so the type
  // needs escaping in its own element and also in the study's relationship entry.
  WriteDocument(source.Path(), "load-2", "Test\"Magic", attributes);
  Json::Value relationships(Json::objectValue);
  relationships["loads"] = ListEntry({{"load-1", "TestLoad"}, {"load-2", "Test\"Magic"}});
  WriteDocument(source.Path(), "study-1", "TestStudy", Json::Value(Json::objectValue),
                relationships);
  TestStudy study;
  ASSERT_EQ(LoadFromFolderById(study, source.Path().c_str(), "study-1", mBoard), 0);
  ASSERT_EQ(study.GetLoads().size(), 2u);

  ScratchFolder target("target");
  ASSERT_EQ(SaveToFolder(study, target.Path().c_str(), nullptr, 1), 0);
  const LoadedJson parsed = ParseJsonText(ReadFile(target.File("project.json")));
  ASSERT_TRUE(parsed.mOk);
  for (const char* id : {"load-1", "load-2"}) {
    const std::vector<Json::Value> loads = ElementsWithId(parsed.mRoot, id);
    ASSERT_EQ(loads.size(), 1u);
    // JsonCpp values of different kinds are never equal, so a 0.5 that came back as the string
    // "0.5" would fail here, as would a key whose quotes were lost.
    EXPECT_EQ(loads[0]["attributes"], attributes) << id;
  }
  EXPECT_EQ(ElementsWithId(parsed.mRoot, "load-2")[0]["type"].asString(), "Test\"Magic");

  TestStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, target.Path().c_str(), "study-1", mBoard), 0);
  EXPECT_TRUE(reloaded.Equals(study));
  // Index 1 is load-2 because the study's document lists it second: the save and the reload must
  // keep the order of the list as well as the type name.
  EXPECT_EQ(reloaded.GetLoads()[1]->GetTypeName(), "Test\"Magic");
}

TEST_F(OneJsonFileSerializerTest, RelationshipEntriesOfOneIdentifierStandOnce) {
  // The serializer is used directly here, without a save: entries are recorded for an owner and
  // then turned into text.
  OneJsonFileSerializer serializer("folder", std::string());
  // For an owner without entries the first half of the pair is false, which tells a caller that
  // there is no relationship text to place.
  EXPECT_EQ(serializer.WriteRelationships("owner"), std::make_pair(false, std::string()));
  serializer.AddRelationshipEntry("owner", "part", "A", "x", false);
  // The second entry has the same identifier "x" but another type. The expected text holds a
  // single entry with type "B", so the identifier alone decides what counts as the same entry and
  // the later type replaces the earlier one. With the list flag false, "data" is an object and not
  // an array.
  serializer.AddRelationshipEntry("owner", "part", "B", "x", false);
  const auto [any, text] = serializer.WriteRelationships("owner");
  EXPECT_TRUE(any);
  EXPECT_EQ(text,
            "\n\t\t\t\t\"part\" : \n\t\t\t\t{\n\t\t\t\t\t\"data\" :\n\t\t\t\t\t{\n"
            "\t\t\t\t\t\t\"id\" : \"x\",\n\t\t\t\t\t\t\"type\" : \"B\"\n\t\t\t\t\t}\n\t\t\t\t}");
}

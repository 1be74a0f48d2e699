// What the payload members share: names read from documents, the one-file
// layout, loading edge cases and comparison.
#include "Obrentis/containers/ExternalBase.h"

#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// A saved geometry whose component and binary payloads exist, in project/ below
// the scratch folder, with a file planted beside the project.
struct HostileProject {
  // The order matters: the folder must exist and both payloads must be set before the save, so
  // that the project starts out valid and a later load fails through the edited attribute alone.
  // The root folder is the caller's and has to outlive the project.
  explicit HostileProject(ScratchFolder& root) : folder(root.Path() + "/project") {
    EXPECT_TRUE(CreateFolders(folder));
    WriteFile(root.File("x.file.obr"), "planted");
    WriteShapePayload(geometry);
    geometry.GetData().GetDoubles() = {1.0};
    EXPECT_EQ(SaveToFolder(geometry, folder.c_str(), nullptr, 0), 0);
  }
  // Changes an attribute of a document of the project.
  void Edit(const std::string& id, const std::string& name, const Json::Value& value) const {
    // Changes the first entry of "data" and writes the rest of the document back with the same
    // content, so a test alters one attribute at a time.
    const std::string path = folder + "/" + id + ".json";
    Json::Value document = ReadJson(path);
    document["data"][0]["attributes"][name] = value;
    WriteFile(path, JsonValueToText(document, 0));
  }
  std::string folder;
  TestGeometry geometry;
};

}  // namespace

TEST(ExternalBase, NamesReadFromDocumentsMustBeBare) {
  // Dots inside a name are fine. What is refused below are both kinds of slash, the two dot names
  // and an embedded zero byte, at which a C string would end early.
  EXPECT_TRUE(IsBareName("obrentis"));
  EXPECT_TRUE(IsBareName("x.file.obr"));
  for (const std::string& bad : {std::string("../x"), std::string(".."), std::string("."),
                                std::string("a/b"), std::string("a\\b"), std::string("/abs"),
                                std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsBareName(bad)) << bad;
  }

  struct Case {
    const char* name;
    bool component;  // the component's "extension", else the owner's "Data"
    const char* value;
  };
  // The two attributes live in different documents, "extension" in the component's and "Data" in
  // the geometry's. The flag therefore selects both the document to edit and the file the error
  // message must name.
  const Case cases[] = {{"extension", true, "../../x"},
                        {"binary parent", false, "../x.file.obr"},
                        {"binary absolute", false, "/tmp/x.file.obr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder root("hostile");
    HostileProject project(root);
    const std::string sid = project.geometry.GetComponent().GetId();
    const std::string gid = project.geometry.GetId();
    project.Edit(c.component ? sid : gid, c.component ? "extension" : "Data", c.value);
    const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
    TestGeometry loaded;
    // A bad name fails the load as a syntax error in the document, instead of counting as a
    // missing payload, which would be just a warning.
    EXPECT_EQ(LoadFromFolderById(loaded, project.folder.c_str(), gid, board), status::kIncorrectSyntax);
    EXPECT_EQ(MessageTexts(board).front(),
              "Incorrect syntax in file " + project.folder + "/" + (c.component ? sid : gid) +
                  ".json");
    // Whatever was loaded is saved and cleaned up: the planted file survives.
    TestStudy study;
    // The object is used on after its failed load, since a program might do the same. The first
    // save would copy a payload if an outside path had been kept, and the save after Remove cleans
    // up the files of the removed geometry. A path leading out of the project would show up in one
    // of the two.
    study.GetGeometry().Add(std::make_shared<TestGeometry>(loaded));
    ASSERT_EQ(SaveToFolder(study, project.folder.c_str(), nullptr, 0), 0);
    study.GetGeometry().Remove(0);
    ASSERT_EQ(SaveToFolder(study, project.folder.c_str(), nullptr, 0), 0);
    EXPECT_EQ(ReadFile(root.File("x.file.obr")), "planted");
  }
}

TEST(ExternalBase, OneFileLayoutRecordsTheDocumentAndItsKeptAttributes) {
  ScratchFolder folder("onefile");
  TestGeometry geometry;
  WriteShapePayload(geometry);
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  // A newer version added attributes to the payload document.
  const std::string sid = geometry.GetComponent().GetId();
  Json::Value document = ReadJson(folder.File(sid + ".json"));
  document["data"][0]["attributes"]["Units"] = "mm";
  // JsonCpp turns the missing member into an array on the first append, so this adds a list with
  // one number. Together with the text above, it covers kept attributes of both simple and nested
  // kinds.
  document["data"][0]["attributes"]["Bounds"].append(1.5);
  WriteFile(folder.File(sid + ".json"), JsonValueToText(document, 0));

  TestGeometry loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), geometry.GetId(), nullptr), 0);
  OneFileRecorder recorder(folder.Path());
  ASSERT_EQ(loaded.Save(PropertyInfo(), recorder, 0, kSaveAll, nullptr, nullptr), 0);
  const AttributeList attributes = recorder.GetAttributes(sid);
  // One attribute belongs to the class and two were kept from the document. The own "extension"
  // comes first, then the kept ones by name, so "Bounds" precedes "Units" although it was added
  // later.
  ASSERT_EQ(attributes.size(), 3u);
  // Values are recorded as JSON text, hence the quotation marks inside the string.
  EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>{"extension", "\"obrentis\""}));
  EXPECT_EQ(attributes[1].first, "Bounds");
  // Compared after parsing, because the text of a list also holds line breaks and indentation that
  // say nothing about its value.
  EXPECT_EQ(ParseJsonText(attributes[1].second).mRoot, document["data"][0]["attributes"]["Bounds"]);
  EXPECT_EQ(attributes[2], (std::pair<std::string, std::string>{"Units", "\"mm\""}));
  // The payload document is linked from the geometry by one list entry, filed under the geometry's
  // identifier and the relationship name.
  const auto& entries = recorder.GetRelationshipEntries().at(geometry.GetId()).at("files");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mId, sid);
  EXPECT_EQ(entries[0].mTypeName, "files");
  EXPECT_TRUE(entries[0].mIsList);
  EXPECT_NE(std::find(recorder.mWritten.begin(), recorder.mWritten.end(),
                      std::pair<std::string, std::string>{sid, "files"}),
            recorder.mWritten.end());

  // The separated layout writes the kept attributes back as they were.
  ScratchFolder other("separated");
  ASSERT_EQ(SaveToFolder(loaded, other.Path().c_str(), nullptr, 0), 0);
  // Comparing the whole document shows that the unknown attributes survive a load and save, and
  // also that nothing else was added or lost.
  EXPECT_EQ(ReadJson(other.File(sid + ".json")), document);
}

TEST(ExternalBase, EntriesThatNameNoPayloadLoadNothing) {
  ScratchFolder folder("entries");
  TestGeometry geometry;
  WriteShapePayload(geometry);
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  const std::string relationships = folder.File(geometry.GetId() + ".relationships.json");
  const Json::Value saved = ReadJson(relationships);
  const std::string sid = geometry.GetComponent().GetId();

  // Another type than "files", or a document without an "extension".
  Json::Value otherType = saved;
  // An entry of a foreign type is skipped without an error: the load still returns 0, and the
  // component stays New with no payload path, as if it had never been saved.
  otherType["relationships"]["files"]["data"][0]["type"] = "geometry";
  WriteFile(relationships, JsonValueToText(otherType, 0));
  TestGeometry first;
  ASSERT_EQ(LoadFromFolderById(first, folder.Path().c_str(), geometry.GetId(), nullptr), 0);
  EXPECT_TRUE(first.GetComponent().GetPayloadPath().empty());
  EXPECT_EQ(first.GetComponent().GetState(), ObjectState::New);

  // The good relationships go back first, so that the second load reaches the payload document and
  // the missing "extension" is the sole difference.
  WriteFile(relationships, JsonValueToText(saved, 0));
  Json::Value payloadDocument = ReadJson(folder.File(sid + ".json"));
  payloadDocument["data"][0]["attributes"].removeMember("extension");
  WriteFile(folder.File(sid + ".json"), JsonValueToText(payloadDocument, 0));
  TestGeometry second;
  ASSERT_EQ(LoadFromFolderById(second, folder.Path().c_str(), geometry.GetId(), nullptr), 0);
  EXPECT_TRUE(second.GetComponent().GetPayloadPath().empty());

  // Payload members compare by payload path, then by identifier unless New.
  ExternalSerializer fresh;
  ExternalSerializer other;
  // Neither has a payload path and both are New, so their identifiers play no part in the result.
  EXPECT_TRUE(fresh.Equals(other));
  // The saved component has a payload path and the fresh one has none, which already settles the
  // comparison.
  EXPECT_FALSE(geometry.GetComponent().Equals(fresh));
  ExternalSerializer copy(geometry.GetComponent());
  EXPECT_TRUE(copy.Equals(geometry.GetComponent()));
  // An object of another class compares as different; no exception is thrown.
  EXPECT_FALSE(fresh.Equals(TestVector3d()));
}

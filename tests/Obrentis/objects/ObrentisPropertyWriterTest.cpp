// The property writer and ObrentisObject::Save through the separated layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// Cuts out the text between the first line holding two tabs and an opening brace and the last
// closing brace at two tabs. The marker is four characters long, so open + 4 lands on the first
// attribute. The nested Data object closes behind a single tab and so does not end the block
// early. Both markers have to be present in the document.
std::string AttributesBlock(const std::string& document) {
  const std::size_t open = document.find("\t\t{\n");
  const std::size_t close = document.rfind("\n\t\t}");
  return document.substr(open + 4, close - open - 4);
}

}  // namespace

TEST(ObrentisPropertyWriter, ValueTextsOfEveryKindBaseTablesFirst) {
  ScratchFolder folder("values");
  TestChainLeaf leaf;
  leaf.SetName("Bracket \"A\"");
  ObrentisVersion old;
  ASSERT_TRUE(old.Parse("14.11.3"));
  old.mText = "14.11.3";
  leaf.SetVersion(old);
  leaf.SetEnabled(false);
  // This is 2^64 - 1, the largest unsigned 64-bit value. It would come out changed if the writer
  // passed it through a signed integer or a double.
  leaf.SetVolume(18446744073709551615ull);
  // 0.1 has no exact binary form. The writer is expected to give 17 significant digits,
  // 0.10000000000000001, which is enough to read the same double back.
  leaf.SetMagnitude(0.1);
  leaf.SetFinPath("C:\\fins");
  Json::Value data(Json::objectValue);
  data["a"] = 1;
  leaf.SetData(data);
  ObrentisUniqueId material;
  ASSERT_TRUE(SetId(material, "mat-1"));
  leaf.SetMaterialId(material);
  ASSERT_EQ(SaveToFolder(leaf, folder.Path().c_str(), nullptr, 0), 0);

  // State, Count and Offset were not set above, so their defaults are written too. The blank
  // inside "FinPath " belongs to the key, and the Data value brings its own indentation, so the
  // comparison is exact down to tabs.
  EXPECT_EQ(AttributesBlock(ReadFile(folder.File(leaf.GetId() + ".json"))),
            "\t\t\t\"Name\" : \"Bracket \\\"A\\\"\",\n"
            "\t\t\t\"State\" : \"Running\",\n"
            "\t\t\t\"Version\" : \"14.12.0\",\n"
            "\t\t\t\"Enabled\" : false,\n"
            "\t\t\t\"Count\" : 3,\n"
            "\t\t\t\"Offset\" : -5,\n"
            "\t\t\t\"ProductionVolume\" : 18446744073709551615,\n"
            "\t\t\t\"MaterialId\" : \"mat-1\",\n"
            "\t\t\t\"Magnitude\" : 0.10000000000000001,\n"
            "\t\t\t\"FinPath \" : \"C:\\\\fins\",\n"
            "\t\t\t\"Data\" : \t{\n\t\t\"a\" : 1\n\t}");
  // The version written is the library's, and the member holds it afterwards.
  EXPECT_EQ(leaf.GetVersion().mText, "14.12.0");
  // The numbers have to move together with the text, or a later comparison would still see 14.11.
  EXPECT_EQ(leaf.GetVersion().mMinor, 12);

  // A newer version is kept; JSON null is written as null.
  ScratchFolder second("newer");
  ObrentisVersion newer;
  ASSERT_TRUE(newer.Parse("15.0.0"));
  newer.mText = "15.0.0";
  leaf.SetVersion(newer);
  leaf.SetData(Json::Value());
  ASSERT_EQ(SaveToFolder(leaf, second.Path().c_str(), nullptr, 0), 0);
  const std::string text = ReadFile(second.File(leaf.GetId() + ".json"));
  EXPECT_NE(text.find("\"Version\" : \"15.0.0\""), std::string::npos);
  EXPECT_NE(text.find("\"Data\" : null"), std::string::npos);
  EXPECT_EQ(leaf.GetVersion().mText, "15.0.0");
}

TEST(ObrentisPropertyWriter, OnlyNewAndModifiedObjectsAreWritten) {
  ScratchFolder folder("unchanged");
  TestPlane3d plane;
  ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
  // The three files are the plane's document, its relationships document and the document of its
  // normal.
  ASSERT_EQ(FolderNames(folder.Path()).size(), 3u);

  // A second save without changes writes nothing.
  for (const std::string& name : FolderNames(folder.Path())) {
    // With the files gone, a rewrite would show as a new name. It also shows that the state of the
    // objects decides, not whether their files exist.
    std::filesystem::remove(folder.File(name));
  }
  ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_TRUE(FolderNames(folder.Path()).empty());

  // An unchanged Loaded object saved in its own folder writes neither document nor
  // relationship entry; its members are still saved and everything becomes Saved.
  ScratchFolder source("source");
  // The plane is unchanged here but the folder is a new one, so all of its files are written again
  // and can be loaded from there.
  ASSERT_EQ(SaveToFolder(plane, source.Path().c_str(), nullptr, 0), 0);
  TestPlane3d loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, source.Path().c_str(), plane.GetId(), nullptr), 0);
  ASSERT_EQ(loaded.GetState(), ObjectState::Loaded);
  const std::string planeDocument = ReadFile(source.File(plane.GetId() + ".json"));
  const std::string relationships = ReadFile(source.File(plane.GetId() + ".relationships.json"));
  std::filesystem::remove(source.File(plane.GetId() + ".json"));
  std::filesystem::remove(source.File(plane.GetId() + ".relationships.json"));
  std::filesystem::remove(source.File(plane.GetNormal().GetId() + ".json"));
  ASSERT_EQ(SaveToFolder(loaded, source.Path().c_str(), nullptr, 0), 0);
  EXPECT_TRUE(FolderNames(source.Path()).empty());
  EXPECT_EQ(loaded.GetState(), ObjectState::Saved);
  EXPECT_EQ(loaded.GetNormal().GetState(), ObjectState::Saved);

  // A modified member alone is written; the owner's entry, unchanged, is not.
  WriteFile(source.File(plane.GetId() + ".relationships.json"), relationships);
  // Changing the normal marks that member alone. The plane still has to pass the save on to it,
  // although the plane itself has nothing to write.
  loaded.GetNormal().SetZ(1.0);
  ASSERT_EQ(SaveToFolder(loaded, source.Path().c_str(), nullptr, 0), 0);
  std::vector<std::string> written{plane.GetId() + ".relationships.json",
                                   plane.GetNormal().GetId() + ".json"};
  // The identifiers are generated, so which name comes first differs between runs; sorting matches
  // the order of FolderNames.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(FolderNames(source.Path()), written);
  EXPECT_EQ(ReadFile(source.File(plane.GetId() + ".relationships.json")), relationships);
  EXPECT_FALSE(planeDocument.empty());
}

TEST(ObrentisPropertyWriter, FailedWritesStopTheSaveAndChangeNothing) {
  ScratchFolder folder("failed");
  TestVector3d vector;
  const std::string path = folder.File(vector.GetId() + ".json");
  // A directory that already bears the document's name makes the write fail without depending on
  // file permissions.
  std::filesystem::create_directory(path);
  EXPECT_EQ(SaveToFolder(vector, folder.Path().c_str(), nullptr, 0), status::kWriteFailed);
  EXPECT_EQ(vector.GetState(), ObjectState::New);
  EXPECT_EQ(vector.GetFolder(), "");
  EXPECT_EQ(MessageTexts(vector.GetMessageBoard()), (std::vector<std::string>{"Cannot write " + path}));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{vector.GetId() + ".json"}));

  // A relationships document that cannot be parsed is never replaced.
  TestPlane3d plane;
  const std::string relationships = folder.File(plane.GetId() + ".relationships.json");
  const std::string garbage = "{ \"relationships\" : { \"wheels\" : ";
  WriteFile(relationships, garbage);
  // The damaged relationships document ends the save before the plane's own document is written,
  // so plane and normal both stay New and a later save would still write them.
  EXPECT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), status::kCannotLoad);
  EXPECT_EQ(ReadFile(relationships), garbage);
  EXPECT_EQ(plane.GetState(), ObjectState::New);
  EXPECT_EQ(plane.GetNormal().GetState(), ObjectState::New);
  // The message lands on the board of the normal, the member whose relationship entry was being
  // stored, and not on the plane's.
  EXPECT_EQ(MessageTexts(plane.GetNormal().GetMessageBoard()),
            (std::vector<std::string>{"Cannot load " + relationships}));
  EXPECT_FALSE(std::filesystem::exists(folder.File(plane.GetId() + ".json")));
}

TEST(ObrentisPropertyWriter, UnusableRelationshipPartsAreRebuiltOtherKeysKept) {
  ScratchFolder folder("merge");
  TestPlane3d plane;
  const std::string relationships = folder.File(plane.GetId() + ".relationships.json");
  // "normal" holds a number where an object is expected, so that part has to be built anew, while
  // "wheels", a key the plane does not use, must survive the merge.
  WriteFile(relationships,
            "{\"relationships\" : {\"wheels\" : {\"data\" : []}, \"normal\" : 5}}");
  ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
  const LoadedJson loaded = ReadJsonFile(relationships);
  ASSERT_TRUE(loaded.mOk);
  EXPECT_TRUE(loaded.mRoot["relationships"]["wheels"]["data"].isArray());
  EXPECT_EQ(loaded.mRoot["relationships"]["normal"]["data"]["id"].asString(),
            std::string(plane.GetNormal().GetId()));
}

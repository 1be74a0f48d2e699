/*
 * Checks the save that gives each object its own documents in a folder: one with type, identifier
 * and attributes, and a second one when the object has relationships. Most tests save through
 * SaveToFolder with format 0 into a scratch folder, then compare the raw bytes, the parsed JSON or
 * a fresh object loaded by identifier. Expected texts are built around GetId(), since the tests do
 * not set the identifiers. The record rules are tested on the serializer itself, by adding values
 * and reading them back without a save.
 */
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Obrentis/objects/ObrentisExternalData.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

TEST(SeparatedJsonFilesSerializer, DocumentsComeOutByteForByte) {
  ScratchFolder folder("bytes");

  ObrentisUniqueObject bare;
  ASSERT_EQ(SaveToFolder(bare, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(folder.File(bare.GetId() + ".json")),
            "{\n\t\"data\" :\n\t[{\n\t\t\"type\" : \"ObrentisUniqueObject\",\n\t\t\"id\" : \"" +
                bare.GetId() + "\",\n\t\t\"attributes\" : \n\t\t{\n\n\t\t}\n\t}]\n}");
  EXPECT_TRUE(ReadJsonFile(folder.File(bare.GetId() + ".json")).mOk);

  TestVector3d vector;
  vector.SetX(1.0);
  ASSERT_EQ(SaveToFolder(vector, folder.Path().c_str(), nullptr, 0), 0);
  // Y and Z were never set but are still written, and whole numbers keep a decimal point: 1.0 and
  // 0.0 instead of 1 and 0.
  EXPECT_EQ(ReadFile(folder.File(vector.GetId() + ".json")),
            "{\n\t\"data\" :\n\t[{\n\t\t\"type\" : \"TestVector3d\",\n\t\t\"id\" : \"" +
                vector.GetId() +
                "\",\n\t\t\"attributes\" : \n\t\t{\n\t\t\t\"X\" : 1.0,\n\t\t\t\"Y\" : 0.0,\n"
                "\t\t\t\"Z\" : 0.0\n\t\t}\n\t}]\n}");
  // A vector alone has no relationships document.
  EXPECT_EQ(FolderNames(folder.Path()).size(), 2u);
}

TEST(SeparatedJsonFilesSerializer, RelationshipsDocumentInJsonCppLayout) {
  ScratchFolder folder("relationships");
  TestPlane3d plane;
  plane.SetDistance(-2.5);
  ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
  const std::string normalId = plane.GetNormal().GetId();
  // This layout differs from that of the attributes document: a space follows the colon after
  // "data", and the brace stands alone on its line. Code that changes one writer must not assume
  // the other's spacing.
  EXPECT_EQ(ReadFile(folder.File(plane.GetId() + ".relationships.json")),
            "{\n\t\"relationships\" : \n\t{\n\t\t\"normal\" : \n\t\t{\n\t\t\t\"data\" : "
            "\n\t\t\t{\n\t\t\t\t\"id\" : \"" +
                normalId + "\",\n\t\t\t\t\"type\" : \"TestVector3d\"\n\t\t\t}\n\t\t}\n\t}\n}");
  EXPECT_NE(ReadFile(folder.File(plane.GetId() + ".json")).find("\"Distance\" : -2.5"),
            std::string::npos);
  std::vector<std::string> names{normalId + ".json", plane.GetId() + ".json",
                                 plane.GetId() + ".relationships.json"};
  // Which identifier sorts first is not known beforehand, so the expected names are sorted before
  // the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(folder.Path()), names);
  EXPECT_EQ(plane.GetState(), ObjectState::Saved);
  // Only the plane was passed to the save; its normal is written and marked Saved along with it.
  EXPECT_EQ(plane.GetNormal().GetState(), ObjectState::Saved);
  EXPECT_EQ(plane.GetFolder(), folder.Path());
}

TEST(SeparatedJsonFilesSerializer, ExternalDataBlock) {
  ExternalDataStore store;
  EXPECT_EQ(ExternalDataToText(store), "");
  store.mEntries["k1"]["a"] = "1";
  store.mEntries["k1"]["b"] = "q\"";
  store.mEntries["k2"]["c"] = "3";
  // Blocks and their entries follow key order, with commas between them but none after the last.
  // The value q" must come out with its quote escaped.
  EXPECT_EQ(ExternalDataToText(store),
            "\n\t\t\t\"ExternalData\" : \n\t\t\t{"
            "\n\t\t\t\t\"k1\" : \n\t\t\t\t{\n\t\t\t\t\t\"a\" : \"1\",\n\t\t\t\t\t\"b\" : \"q\\\"\""
            "\n\t\t\t\t},"
            "\n\t\t\t\t\"k2\" : \n\t\t\t\t{\n\t\t\t\t\t\"c\" : \"3\"\n\t\t\t\t}"
            "\n\t\t\t}");

  // The only attribute: the block, LF and the closing brace, no comma.
  ScratchFolder folder("external");
  ObrentisUniqueObject object;
  object.GetExternalData() = store;
  ASSERT_EQ(SaveToFolder(object, folder.Path().c_str(), nullptr, 0), 0);
  const std::string text = ReadFile(folder.File(object.GetId() + ".json"));
  EXPECT_NE(text.find("\t\t{\n" + ExternalDataToText(store) + "\n\n\t\t}\n\t}]\n}"),
            std::string::npos);
  // Without the framework's key the store stays as it was.
  EXPECT_EQ(object.GetExternalData().mState, ObjectState::New);
  EXPECT_TRUE(ReadJsonFile(folder.File(object.GetId() + ".json")).mOk);

  // With it, the document is rewritten through JsonCpp and reads back.
  TestVector3d vector;
  vector.GetExternalData().mEntries[FrameworkDataKey()]["origin"] = "test";
  ASSERT_EQ(SaveToFolder(vector, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(vector.GetExternalData().mState, ObjectState::Saved);
  const std::string rewritten = ReadFile(folder.File(vector.GetId() + ".json"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // "attributes" now leads the element, where the plain writer puts "type", because JsonCpp writes
  // members in sorted key order.
  EXPECT_EQ(rewritten.rfind("{\n\t\"data\" : \n\t[\n\t\t{\n\t\t\t\"attributes\" : ", 0), 0u);
  TestVector3d loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), vector.GetId(), nullptr), 0);
  EXPECT_EQ(loaded.GetExternalData().mEntries, vector.GetExternalData().mEntries);
  EXPECT_EQ(loaded.GetExternalData().mState, ObjectState::Loaded);
}

TEST(SeparatedJsonFilesSerializer, RecordsKeepTheirFirstValues) {
  ScratchFolder folder("records");
  WriteFile(folder.File("a.file.obr"), "x");
  WriteFile(folder.File("b.JSON"), "{}");
  WriteFile(folder.File("c.json"), "{}");
  SeparatedJsonFilesSerializer serializer(folder.Path(), folder.Path());
  std::vector<std::string> payloads = serializer.GetPayloadNames();
  std::sort(payloads.begin(), payloads.end());
  // c.json is left out but b.JSON is listed, so the extension is matched with its case. The names
  // are sorted first because a folder's listing order is not fixed.
  EXPECT_EQ(payloads, (std::vector<std::string>{"a.file.obr", "b.JSON"}));

  serializer.AddAttribute("o", "X", "1.0");
  serializer.AddAttribute("o", "X", "2.0");
  // For an attribute the first value stays: the later "2.0" is ignored and not appended.
  EXPECT_EQ(serializer.GetAttributes("o"), (AttributeList{{"X", "1.0"}}));
  EXPECT_TRUE(serializer.GetAttributes("none").empty());

  serializer.AddRelationshipEntry("o", "k", "First", "id1", true);
  serializer.AddRelationshipEntry("o", "k", "Second", "id1", false);
  const auto& entries = serializer.GetRelationshipEntries().at("o").at("k");
  ASSERT_EQ(entries.size(), 1u);
  // A repeated identifier merges into the existing entry by two rules: the type name is taken from
  // the later call, "Second", while the list flag stays as first given, true.
  EXPECT_EQ(entries[0].mTypeName, "Second");
  EXPECT_TRUE(entries[0].mIsList);

  std::ostream& first = serializer.GetStream("id1");
  first << "kept";
  // Asking again for a written identifier gives a different stream, whose text is discarded. A
  // caller can thus write an object twice without spoiling the first text, and the identifier is
  // recorded once.
  std::ostream& second = serializer.GetStream("id1");
  second << "dropped";
  EXPECT_NE(&first, &second);
  EXPECT_EQ(serializer.GetStreams().at("id1").str(), "kept");
  EXPECT_EQ(serializer.GetWrittenIds(), (std::vector<std::string>{"id1"}));

  EXPECT_TRUE(SeparatedJsonFilesSerializer(folder.Path(), "").GetPayloadNames().empty());
}

TEST(SeparatedJsonFilesSerializer, QuotesAndControlBytesReadBackUnchanged) {
  ScratchFolder folder("escape");
  TestChainLeaf leaf;
  leaf.SetDerivedTypeName("Fancy\"Type");
  // The literal is split because \x01b would be read as one hex escape. The length 5 counts a,
  // 0x01, b, the zero byte and c; without it the string would end at the zero byte, after three.
  const std::string bytes("a\x01" "b\0c", 5);
  leaf.SetFinPath(bytes);
  leaf.SetName("tab\there");
  ASSERT_EQ(SaveToFolder(leaf, folder.Path().c_str(), nullptr, 0), 0);

  const LoadedJson parsed = ReadJsonFile(folder.File(leaf.GetId() + ".json"));
  ASSERT_TRUE(parsed.mOk);
  const Json::Value& document = parsed.mRoot["data"][0];
  EXPECT_EQ(document["type"].asString(), "Fancy\"Type");
  // The key ends with a space and must be looked up that way; without it JsonCpp would find no
  // such member.
  EXPECT_EQ(document["attributes"]["FinPath "].asString(), bytes);
  EXPECT_EQ(document["attributes"]["Name"].asString(), "tab\there");

  TestChainLeaf loaded;
  // The document's type is Fancy"Type, yet it loads into a plain TestChainLeaf, with the control
  // bytes and the tab intact.
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), leaf.GetId(), nullptr), 0);
  EXPECT_EQ(loaded.GetFinPath(), bytes);
  EXPECT_EQ(loaded.GetName(), "tab\there");
}

// The property reader, forward compatibility and LoadReference through the object
// cache, on documents written by the separated layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// A failed read marks the test as failed but does not stop it; the caller then goes on with
// whatever root the failed read left.
Json::Value ReadDocument(const std::string& path) {
  LoadedJson loaded = ReadJsonFile(path);
  EXPECT_TRUE(loaded.mOk) << path;
  return loaded.mRoot;
}

void WriteDocument(const std::string& path, const Json::Value& value) {
  WriteFile(path, JsonValueToText(value, 0));
}

// Applies an edit to the attributes of a stored object document.
void EditAttributes(const std::string& path, const std::function<void(Json::Value&)>& edit) {
  // Expects an object document with its element at data[0]. The non-const subscripts create
  // missing members, so a document without attributes would gain them here instead of causing an
  // error.
  Json::Value root = ReadDocument(path);
  edit(root["data"][0]["attributes"]);
  WriteDocument(path, root);
}

// Compares whole texts; a wanted message that is merely part of a posted one does not count.
bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One member of every number kind, for the reader's range checks.
#define TEST_NUMBERS_MEMBERS(F)                      \
  F(Bool, bool, Flag, "Flag", )                      \
  F(Int8, std::int8_t, Small, "Small", )             \
  F(UInt8, std::uint8_t, Byte, "Byte", )             \
  F(Int16, std::int16_t, Short, "Short", )           \
  F(UInt16, std::uint16_t, Word, "Word", )           \
  F(Int32, std::int32_t, Int, "Int", )               \
  F(UInt32, std::uint32_t, Unsigned, "Unsigned", )   \
  F(Int64, std::int64_t, Long, "Long", )             \
  F(UInt64, std::uint64_t, Huge, "Huge", )           \
  F(Float, float, Single, "Single", )                \
  F(Double, double, Real, "Real", )

// The member list gives no defaults, and the number test relies on the members starting at zero or
// false: that is how it tells a refused value from a stored one.
class TestNumbers : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestNumbers, ObrentisUniqueObject, TEST_NUMBERS_MEMBERS)
};

}  // namespace

// Saves a tree whose members differ from their defaults, loads it into a fresh object by
// identifier and compares the two. A value lost on the way would show as a default in the loaded
// object.
TEST(ObrentisPropertyReader, ReloadedTreeEqualsTheSavedOne) {
  ScratchFolder folder("roundtrip");
  TestChainLeaf leaf;
  leaf.SetName("leaf");
  leaf.SetRunState(TestRunState::Finished);
  leaf.SetEnabled(false);
  leaf.SetCount(-7);
  // This lies outside the 32-bit range, and the volume on the next line is the largest unsigned
  // 64-bit value, which neither a signed 64-bit integer nor a double holds exactly. The magnitude
  // after it would become zero in a float.
  leaf.SetOffset(-9000000000ll);
  leaf.SetVolume(18446744073709551615ull);
  leaf.SetMagnitude(1e-300);
  leaf.SetFinPath("fins");
  Json::Value data(Json::objectValue);
  data["list"].append(1.5);
  data["list"].append("two");
  leaf.SetData(data);
  ObrentisUniqueId material;
  ASSERT_TRUE(SetId(material, "0a1b2c"));
  leaf.SetMaterialId(material);
  leaf.GetDirection().SetY(-1.0);
  ASSERT_EQ(SaveToFolder(leaf, folder.Path().c_str(), nullptr, 0), 0);

  TestChainLeaf loaded;
  auto board = std::make_shared<ObrentisMessageBoard>();
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), leaf.GetId(), board), 0);
  EXPECT_TRUE(board->GetMessages().empty());
  // Equality is checked from both sides. It does not count "Name", which is why the name has a
  // check of its own further down.
  EXPECT_TRUE(loaded.Equals(leaf));
  EXPECT_TRUE(leaf.Equals(loaded));
  EXPECT_EQ(loaded.GetId(), leaf.GetId());
  EXPECT_EQ(loaded.GetDirection().GetId(), leaf.GetDirection().GetId());
  EXPECT_EQ(loaded.GetState(), ObjectState::Loaded);
  // The embedded direction has its own document and its own state, so it must be marked as loaded
  // separately from its owner.
  EXPECT_EQ(loaded.GetDirection().GetState(), ObjectState::Loaded);
  EXPECT_EQ(loaded.GetFolder(), folder.Path());
  EXPECT_EQ(loaded.GetName(), "leaf");
  EXPECT_TRUE(loaded.GetForwardAttributes().isNull());
}

TEST(ObrentisPropertyReader, VersionAttributeSetsTheState) {
  // One version equals the library's 14.12.0, one is older and one is newer. The older and the
  // newer both load without an error code and differ only in the state the object ends in.
  const struct {
    const char* text;
    ObjectState state;
  } cases[] = {{"14.12.0", ObjectState::Loaded},
               {"14.11.3", ObjectState::LoadedOtherVersion},
               {"14.13.0", ObjectState::LoadedOtherVersion}};
  for (const auto& c : cases) {
    ScratchFolder folder(std::string("version") + c.text);
    TestChainRoot root;
    ASSERT_EQ(SaveToFolder(root, folder.Path().c_str(), nullptr, 0), 0);
    // A save writes the library's own version, so the text of the case has to be put into the file
    // afterwards.
    EditAttributes(folder.File(root.GetId() + ".json"),
                   [&](Json::Value& attributes) { attributes["Version"] = c.text; });
    TestChainRoot loaded;
    ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), root.GetId(), nullptr), 0) << c.text;
    EXPECT_EQ(loaded.GetState(), c.state) << c.text;
  }
  ScratchFolder folder("unparsable");
  TestChainRoot root;
  ASSERT_EQ(SaveToFolder(root, folder.Path().c_str(), nullptr, 0), 0);
  EditAttributes(folder.File(root.GetId() + ".json"),
                 [](Json::Value& attributes) { attributes["Version"] = "14.12"; });
  // The project load refuses such a root before reading it; the reader itself
  // keeps the member's text and marks the numbers unparsed.
  std::vector<std::string> ids;
  // Create takes the type name in lower case although the class is TestChainRoot, because the
  // lookup by type ignores letter case.
  const auto cache = ObrentisCache::Create(folder.Path(), "testchainroot", ids);
  ASSERT_TRUE(cache);
  Json::Value document;
  ASSERT_EQ(cache->GetObjectJson(root.GetId(), document), 0);
  TestChainRoot loaded;
  // Handing the document straight to the object bypasses the version check of the folder load,
  // which is the only way here to reach the reader with such a text.
  ASSERT_EQ(loaded.LoadFromJson(*cache, document, nullptr), 0);
  // An unparsed version shows in the number -1. The text stays at the member's default "14.12.0"
  // and does not become the "14.12" of the file, so the text alone does not tell which version the
  // file carried.
  EXPECT_EQ(loaded.GetVersion().mMajor, -1);
  EXPECT_EQ(loaded.GetVersion().mText, "14.12.0");
}

// Follows a load through three chained tables, root first, then middle, then leaf. A bad value
// ends the reading of its own table, but the tables of the derived classes are still read, so one
// load can post several messages.
TEST(ObrentisPropertyReader, BaseTablesAreReadFirstAndTheOwnCodeWins) {
  ScratchFolder folder("order");
  TestChainLeaf leaf;
  ASSERT_EQ(SaveToFolder(leaf, folder.Path().c_str(), nullptr, 0), 0);
  // Three of the four values are bad. "Count" ends the middle table before "MaterialId" is
  // reached, so the invalid identifier posts nothing in this first load; "Magnitude" belongs to
  // the leaf's table and is reported as well. "Name" is in the root's table and is read before any
  // of them.
  EditAttributes(folder.File(leaf.GetId() + ".json"), [](Json::Value& attributes) {
    attributes["Count"] = "three";
    attributes["MaterialId"] = "a_b";
    attributes["Magnitude"] = Json::Value(Json::arrayValue);
    attributes["Name"] = "read before";
  });
  TestChainLeaf loaded;
  auto board = std::make_shared<ObrentisMessageBoard>();
  EXPECT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), leaf.GetId(), board), status::kIncorrectSyntax);
  // The middle table stops at "Count"; the leaf's own table at "Magnitude".
  EXPECT_EQ(MessageTexts(board), (std::vector<std::string>{leaf.GetId() + ".json: Count",
                                                           leaf.GetId() + ".json: Magnitude"}));
  // A failed load is not rolled back: the name from the file stays in the object while its state
  // remains New. Callers have to go by the code or the state, not by whether members are filled.
  EXPECT_EQ(loaded.GetName(), "read before");
  EXPECT_EQ(loaded.GetState(), ObjectState::New);

  // An invalid identifier attribute, alone, fails with 0x88000017.
  EditAttributes(folder.File(leaf.GetId() + ".json"), [](Json::Value& attributes) {
    // "MaterialId" still holds "a_b" from the first edit. With the other two values mended it is
    // the one fault left, so its own code comes through.
    attributes["Count"] = 4;
    attributes["Magnitude"] = 1;
  });
  TestChainLeaf second;
  auto secondBoard = std::make_shared<ObrentisMessageBoard>();
  EXPECT_EQ(LoadFromFolderById(second, folder.Path().c_str(), leaf.GetId(), secondBoard), status::kInvalidId);
  EXPECT_EQ(MessageTexts(secondBoard),
            (std::vector<std::string>{leaf.GetId() + ".json: MaterialId"}));
  // "Count" comes before "MaterialId" in the table and so has already been stored when the
  // identifier is refused; the identifier member stays empty.
  EXPECT_EQ(second.GetCount(), 4);
  EXPECT_TRUE(second.GetMaterialId().empty());
}

TEST(ObrentisPropertyReader, UnknownEnumTextsAreKeptAndWrittenBackWhole) {
  // The second text contains a colon. Reading or writing that split the text there would give back
  // just a part of it.
  for (const std::string text : {"Paused", "Foo:Bar"}) {
    ScratchFolder source("enum-source");
    ScratchFolder target("enum-target");
    TestChainRoot root;
    ASSERT_EQ(SaveToFolder(root, source.Path().c_str(), nullptr, 0), 0);
    EditAttributes(source.File(root.GetId() + ".json"),
                   [&](Json::Value& attributes) { attributes["State"] = text; });
    TestChainRoot loaded;
    auto board = std::make_shared<ObrentisMessageBoard>();
    // An unknown enum text is no error: the load returns 0 and posts a single message of severity
    // info.
    ASSERT_EQ(LoadFromFolderById(loaded, source.Path().c_str(), root.GetId(), board), 0);
    ASSERT_EQ(board->GetMessages().size(), 1u);
    EXPECT_EQ(board->GetMessages()[0]->GetCode(), 201);
    EXPECT_EQ(board->GetMessages()[0]->GetSeverity(), kSeverityInfo);
    EXPECT_EQ(board->GetMessages()[0]->GetText(),
              "Enum 'State' contains value '" + text +
                  "' that is unknown for ObrentisDataModel library version 14.12.0. Object has "
                  "been loaded, but unknown data will not be accessible.");
    // The member holds a number above 8 in place of the unknown text; the save below has to turn
    // that number back into the same text.
    EXPECT_GT(loaded.GetRunState(), 8);

    // Saving into a second folder proves that the text comes from the loaded object and is not
    // simply left over in the source file.
    ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);
    EXPECT_EQ(ReadDocument(target.File(root.GetId() + ".json"))["data"][0]["attributes"]["State"]
                  .asString(),
              text);
  }
}

// Plants an attribute and a relationship that the class does not know, together with the documents
// the relationship leads to. All of it must be kept on load, named in one message, and written out
// again when the object is saved to an empty folder.
TEST(ObrentisPropertyReader, UnknownDataIsKeptAndSurvivesASaveElsewhere) {
  // The values cover text, number, null, array and object, since kept data has to pass through
  // whatever its JSON kind. The quotes inside the first text also make the writer escape them
  // correctly.
  const Json::Value colours[] = {Json::Value("red \"dark\""), Json::Value(7.25),
                                 ReadJsonFile("/nonexistent").mRoot,  // null
                                 [] {
                                   Json::Value list(Json::arrayValue);
                                   list.append(1);
                                   list.append("b");
                                   return list;
                                 }(),
                                 [] {
                                   Json::Value object(Json::objectValue);
                                   object["r"] = 255;
                                   object["name"] = "red";
                                   return object;
                                 }()};
  for (const Json::Value& colour : colours) {
    ScratchFolder source("forward-source");
    ScratchFolder target("forward-target");
    TestPlane3d plane;
    plane.SetDistance(4.0);
    ASSERT_EQ(SaveToFolder(plane, source.Path().c_str(), nullptr, 0), 0);

    // "Colour" and "wheels" are unknown to the class; the two wheels name each other.
    const std::string w1 = "wheel-1";
    const std::string w2 = "wheel-2";
    EditAttributes(source.File(plane.GetId() + ".json"),
                   [&](Json::Value& attributes) { attributes["Colour"] = colour; });
    const std::string planeRelationships = source.File(plane.GetId() + ".relationships.json");
    // The document already holds the plane's "normal". Adding to it instead of replacing it lets
    // the known member load as usual beside the unknown one.
    Json::Value relationships = ReadDocument(planeRelationships);
    for (const std::string& id : {w1, w2}) {
      Json::Value entry;
      entry["id"] = id;
      entry["type"] = "Wheel";
      relationships["relationships"]["wheels"]["data"].append(entry);
    }
    WriteDocument(planeRelationships, relationships);
    // wheel-1 names wheel-2 as its "next" and wheel-2 names wheel-1. Following these references
    // without remembering the identifiers already visited would not end.
    for (const auto& [id, other] : {std::pair{w1, w2}, std::pair{w2, w1}}) {
      Json::Value document;
      document["data"][0]["type"] = "Wheel";
      document["data"][0]["id"] = id;
      document["data"][0]["attributes"]["Size"] = 17;
      WriteDocument(source.File(id + ".json"), document);
      Json::Value related;
      related["relationships"]["next"]["data"]["id"] = other;
      related["relationships"]["next"]["data"]["type"] = "Wheel";
      WriteDocument(source.File(id + ".relationships.json"), related);
    }

    TestPlane3d loaded;
    auto board = std::make_shared<ObrentisMessageBoard>();
    ASSERT_EQ(LoadFromFolderById(loaded, source.Path().c_str(), plane.GetId(), board), 0);
    // The unknown attribute and the unknown relationship share one message, with the attribute
    // named first, instead of posting one each.
    ASSERT_EQ(board->GetMessages().size(), 1u);
    EXPECT_EQ(board->GetMessages()[0]->GetCode(), 201);
    EXPECT_EQ(board->GetMessages()[0]->GetText(),
              "Type 'TestPlane3d' contains (Colour, wheels) properties that are unknown for "
              "ObrentisDataModel library version 14.12.0. Object has been loaded but unknown "
              "data will be not accessible.");
    // Kept data plays no part in equality: the original plane has no "Colour" and no wheels, yet
    // the two count as equal.
    EXPECT_TRUE(loaded.Equals(plane));
    // The kept values sit below an "attributes" key, as in the stored document, not directly at
    // the top.
    EXPECT_EQ(loaded.GetForwardAttributes()["attributes"]["Colour"], colour);
    EXPECT_TRUE(loaded.GetForwardRelationships().isMember("wheels"));
    // Each wheel's document once, although they name each other.
    ASSERT_EQ(loaded.GetForwardDocuments().size(), 2u);
    EXPECT_EQ(loaded.GetForwardDocuments()[0]["id"].asString(), w1);
    EXPECT_EQ(loaded.GetForwardDocuments()[1]["id"].asString(), w2);

    ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);
    const Json::Value saved = ReadDocument(target.File(plane.GetId() + ".json"));
    EXPECT_EQ(saved["data"][0]["attributes"]["Colour"], colour);
    EXPECT_EQ(saved["data"][0]["attributes"]["Distance"].asDouble(), 4.0);
    // The saved relationships must hold both sources at once: the kept "wheels" entry unchanged,
    // and the "normal" entry that comes from the known member.
    const Json::Value savedRelationships =
        ReadDocument(target.File(plane.GetId() + ".relationships.json"));
    EXPECT_EQ(savedRelationships["relationships"]["wheels"],
              relationships["relationships"]["wheels"]);
    EXPECT_TRUE(savedRelationships["relationships"].isMember("normal"));
    for (const std::string& id : {w1, w2}) {
      // This compares the text of the files and not parsed values, so the wheels' documents must
      // also keep their formatting and key order.
      EXPECT_EQ(ReadFile(target.File(id + ".json")), ReadFile(source.File(id + ".json")));
      EXPECT_EQ(ReadFile(target.File(id + ".relationships.json")),
                ReadFile(source.File(id + ".relationships.json")));
    }

    // Loading once more from the target shows that a folder written from kept data can itself be
    // loaded, and that the unknown attribute is recognised as kept data a second time.
    TestPlane3d reloaded;
    ASSERT_EQ(LoadFromFolderById(reloaded, target.Path().c_str(), plane.GetId(), nullptr), 0);
    EXPECT_TRUE(reloaded.Equals(plane));
    EXPECT_EQ(reloaded.GetForwardAttributes()["attributes"]["Colour"], colour);
  }
}

// Keys in another letter case. A known member takes its key as spelled, else the
// first key in byte order that matches it after lower-casing; every other key, in
// any case, is kept, named in info 201 and written back as spelled, except the
// other-case twin of a member's key, which the member's own key replaces.
TEST(ObrentisPropertyReader, KeysInAnotherLetterCase) {
  using Names = std::vector<std::string>;
  // Each case edits a stored plane whose distance is 1.5, then states what is loaded and what a
  // save elsewhere writes. The attribute names are expected in file order, the members' own first
  // and kept ones after them. The relationship names come from getMemberNames, which sorts by
  // bytes, so "Wheels" stands before "normal".
  struct Case {
    const char* name;
    std::function<void(Json::Value& attributes)> editAttributes;
    std::function<void(Json::Value& relationships, const std::string& normalId)> editRelationships;
    double distance;  // as loaded
    const char* kept;  // the names that info 201 lists, "" for no message
    Names savedAttributes;
    Names savedRelationships;
  };
  const auto noAttributes = [](Json::Value&) {};
  const auto noRelationships = [](Json::Value&, const std::string&) {};
  // The old key has to go, because with both present the exact spelling would be taken and the
  // renamed key would not be tested. The lambda keeps just the pointer, so the key must outlive
  // it, as a string literal does.
  const auto renameNormal = [](const char* key) {
    return [key](Json::Value& relationships, const std::string&) {
      relationships[key] = relationships["normal"];
      relationships.removeMember("normal");
    };
  };
  // In the third case capitals sort before small letters, so "DISTANCE" comes first and gives 3.0,
  // while "distance" is left over and named in the message. Neither spelling is written back,
  // since the member's own "Distance" replaces them. In the last case "files" is neither reported
  // nor written, although the class has no member for it.
  const Case cases[] = {
      {"attribute in lower case",
       [](Json::Value& a) { a.removeMember("Distance"); a["distance"] = 2.0; }, noRelationships,
       2.0, "", {"Distance"}, {"normal"}},
      {"exact spelling wins over a twin",
       [](Json::Value& a) { a["distance"] = 2.0; }, noRelationships,
       1.5, "distance", {"Distance"}, {"normal"}},
      {"first twin in byte order without the exact spelling",
       [](Json::Value& a) { a.removeMember("Distance"); a["distance"] = 2.0; a["DISTANCE"] = 3.0; },
       noRelationships, 3.0, "distance", {"Distance"}, {"normal"}},
      {"unknown attribute in capitals",
       [](Json::Value& a) { a["COLOUR"] = "red"; }, noRelationships,
       1.5, "COLOUR", {"Distance", "COLOUR"}, {"normal"}},
      {"relationship key with a capital", noAttributes, renameNormal("Normal"),
       1.5, "", {"Distance"}, {"normal"}},
      {"unknown relationship with a capital", noAttributes,
       [](Json::Value& r, const std::string&) { r["Wheels"]["data"] = Json::Value(Json::arrayValue); },
       1.5, "Wheels", {"Distance"}, {"Wheels", "normal"}},
      {"payload keys are never unknown", noAttributes,
       [](Json::Value& r, const std::string&) { r["files"]["data"] = Json::Value(Json::arrayValue); },
       1.5, "", {"Distance"}, {"normal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder("case-source");
    TestPlane3d plane;
    plane.SetDistance(1.5);
    ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
    EditAttributes(folder.File(plane.GetId() + ".json"), c.editAttributes);
    const std::string relationshipsPath = folder.File(plane.GetId() + ".relationships.json");
    Json::Value relationships = ReadDocument(relationshipsPath);
    c.editRelationships(relationships["relationships"], plane.GetNormal().GetId());
    WriteDocument(relationshipsPath, relationships);

    TestPlane3d loaded;
    auto board = std::make_shared<ObrentisMessageBoard>();
    ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), plane.GetId(), board), 0);
    EXPECT_EQ(loaded.GetDistance(), c.distance);
    EXPECT_EQ(loaded.GetNormal().GetId(), plane.GetNormal().GetId());
    const Names texts = MessageTexts(board);
    // An empty string means that the board must have no message at all, not just that no kept
    // names are listed.
    if (*c.kept == 0) {
      EXPECT_TRUE(texts.empty());
    } else {
      EXPECT_EQ(texts, (Names{"Type 'TestPlane3d' contains (" + std::string(c.kept) + ") " +
                             text::kPropertiesUnknown + "14.12.0" +
                             text::kUnknownDataNotAccessible}));
    }

    ScratchFolder target("case-target");
    ASSERT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);
    const std::string document = ReadFile(target.File(plane.GetId() + ".json"));
    Names written;
    // The keys are picked out of the raw text because a parsed JSON object returns them sorted,
    // which would hide their order in the file. The pattern is a line break, three tabs and a
    // quote; keys nested deeper have more tabs and do not match.
    for (std::size_t at = document.find("\n\t\t\t\""); at != std::string::npos;
         at = document.find("\n\t\t\t\"", at + 1)) {
      // The pattern is 5 characters long, so the key starts at at + 5. For "Distance" the closing
      // quote is at at + 13, and 13 - 5 gives the length 8.
      written.push_back(document.substr(at + 5, document.find('"', at + 5) - at - 5));
    }
    EXPECT_EQ(written, c.savedAttributes);
    EXPECT_EQ(ReadDocument(target.File(plane.GetId() + ".relationships.json"))["relationships"]
                  .getMemberNames(),
              c.savedRelationships);
  }
}

// Saves an intact plane for each case, damages one of its files and loads it again. The damage
// must come back as a status code, with no exception leaving the load, whether it sits in the
// root's files or in those of the embedded normal.
TEST(ObrentisPropertyReader, BrokenDocumentsGiveCodesNeverExceptions) {
  struct Case {
    const char* name;
    // Breaks the saved plane's files; returns the identifier to load.
    std::function<std::string(const ScratchFolder&, const TestPlane3d&)> breakIt;
    std::int32_t code;
    // A message that must be on the board ("" for none).
    std::function<std::string(const ScratchFolder&, const TestPlane3d&)> message;
  };
  const auto planeDoc = [](const ScratchFolder& f, const TestPlane3d& p) {
    return f.File(p.GetId() + ".json");
  };
  // The embedded normal is stored in a file of its own, so damage here lies one level below the
  // object being loaded and its code has to travel up through the owner.
  const auto normalDoc = [](const ScratchFolder& f, const TestPlane3d& p) {
    return f.File(p.GetNormal().GetId() + ".json");
  };
  // An empty text switches the message check off for a case. It does not demand that the board is
  // empty.
  const auto none = [](const ScratchFolder&, const TestPlane3d&) { return std::string(); };
  // The two cases with 100000 open brackets must end in kCannotLoad instead of exhausting the
  // stack or letting an exception out of the JSON parser. The lambdas capture the path helpers by
  // reference, so those must be declared before this table and live as long as it.
  const Case cases[] = {
      {"unparsable", [&](auto& f, auto& p) { WriteFile(planeDoc(f, p), "{\"data\" : ["); return p.GetId(); },
       status::kCannotLoad, none},
      {"missing", [](auto&, auto&) { return std::string("no-such-object"); }, status::kNotFound, none},
      {"no data element", [&](auto& f, auto& p) { WriteFile(planeDoc(f, p), "{\"data\" : []}"); return p.GetId(); },
       status::kIncorrectSyntax, none},
      {"data not an array", [&](auto& f, auto& p) { WriteFile(planeDoc(f, p), "{\"data\" : {\"id\" : 1}}"); return p.GetId(); },
       status::kIncorrectSyntax, none},
      {"root an array", [&](auto& f, auto& p) { WriteFile(planeDoc(f, p), "[1, 2]"); return p.GetId(); },
       status::kIncorrectSyntax, none},
      {"foreign id",
       [&](auto& f, auto& p) {
         // The identifier put in is itself valid, being that of the normal. What must be refused
         // is that it does not agree with the file name.
         Json::Value root = ReadDocument(planeDoc(f, p));
         root["data"][0]["id"] = std::string(p.GetNormal().GetId());
         WriteDocument(planeDoc(f, p), root);
         return p.GetId();
       },
       status::kIncorrectSyntax, none},
      {"string in a double",
       [&](auto& f, auto& p) {
         // The text reads as a number but is not converted: a double member takes no string. The
         // message names the normal's file and not the plane's, since that is where the fault
         // lies.
         EditAttributes(normalDoc(f, p), [](Json::Value& a) { a["X"] = "1.5"; });
         return p.GetId();
       },
       status::kIncorrectSyntax,
       [](auto&, auto& p) { return p.GetNormal().GetId() + ".json: X"; }},
      {"member attributes an array",
       [&](auto& f, auto& p) {
         Json::Value root = ReadDocument(normalDoc(f, p));
         // With the whole container of the wrong kind there is no single member to blame, so the
         // message names "attributes" itself.
         root["data"][0]["attributes"] = Json::Value(Json::arrayValue);
         WriteDocument(normalDoc(f, p), root);
         return p.GetId();
       },
       status::kIncorrectSyntax,
       [](auto&, auto& p) { return p.GetNormal().GetId() + ".json: attributes"; }},
      {"external data a number",
       [&](auto& f, auto& p) {
         EditAttributes(planeDoc(f, p), [](Json::Value& a) { a["ExternalData"] = 3; });
         return p.GetId();
       },
       status::kIncorrectSyntax, [](auto&, auto& p) { return p.GetId() + ".json: ExternalData"; }},
      {"relationship data a string",
       [&](auto& f, auto& p) {
         WriteFile(f.File(p.GetId() + ".relationships.json"),
                   "{\"relationships\" : {\"normal\" : {\"data\" : \"x\"}}}");
         return p.GetId();
       },
       status::kIncorrectSyntax,
       [](auto& f, auto& p) { return "Incorrect syntax in file " + f.Path() + "/" + p.GetId() + ".relationships.json"; }},
      {"relationship id invalid",
       [&](auto& f, auto& p) {
         // The text "../x" is no valid identifier, so the load reports kInvalidId and not that an
         // object is missing, and the message quotes the text as it was found.
         WriteFile(f.File(p.GetId() + ".relationships.json"),
                   "{\"relationships\" : {\"normal\" : {\"data\" : {\"id\" : \"../x\", \"type\" : \"V\"}}}}");
         return p.GetId();
       },
       status::kInvalidId, [](auto&, auto&) { return std::string("Invalid ObjectId: \"../x\""); }},
      {"member nested too deep",
       [&](auto& f, auto& p) { WriteFile(normalDoc(f, p), std::string(100000, '[')); return p.GetId(); },
       status::kCannotLoad,
       [](auto&, auto& p) { return "Cannot get object: \"" + p.GetNormal().GetId() + ".json\""; }},
      {"root nested too deep",
       [&](auto& f, auto& p) { WriteFile(planeDoc(f, p), std::string(100000, '[')); return p.GetId(); },
       status::kCannotLoad, none},
      {"id a number",
       [&](auto& f, auto& p) {
         Json::Value root = ReadDocument(planeDoc(f, p));
         root["data"][0]["id"] = 12;
         WriteDocument(planeDoc(f, p), root);
         return p.GetId();
       },
       status::kIncorrectSyntax, none},
  };
  for (const Case& c : cases) {
    ScratchFolder folder("broken");
    TestPlane3d plane;
    ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
    // The damage is done after the save, when the files and identifiers exist. The returned
    // identifier is usually the plane's own; the "missing" case returns one that was never stored.
    const std::string id = c.breakIt(folder, plane);
    TestPlane3d loaded;
    auto board = std::make_shared<ObrentisMessageBoard>();
    // Declared outside the macro so that the code is still available to the comparison after it.
    std::int32_t code = 0;
    EXPECT_NO_THROW(code = LoadFromFolderById(loaded, folder.Path().c_str(), id, board)) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    const std::string message = c.message(folder, plane);
    if (!message.empty()) {
      EXPECT_TRUE(Contains(MessageTexts(board), message)) << c.name << ": " << message;
    }
    // This holds for damage in the normal as well: an owner whose embedded object failed to load
    // must not count as loaded.
    EXPECT_NE(loaded.GetState(), ObjectState::Loaded) << c.name;
  }
}

TEST(ObrentisPropertyReader, LoadReferenceSkipsWhatIsNotThere) {
  ScratchFolder folder("reference");
  TestPlane3d plane;
  // The value differs from the default 0.0, so a normal that was loaded in spite of the missing
  // entry would show in the check below.
  plane.GetNormal().SetX(3.0);
  ASSERT_EQ(SaveToFolder(plane, folder.Path().c_str(), nullptr, 0), 0);
  // Without the relationship entry the member keeps its default.
  WriteFile(folder.File(plane.GetId() + ".relationships.json"), "{\"relationships\" : {}}");
  TestPlane3d loaded;
  // A missing relationship entry is not an error. The normal's document is still in the folder,
  // but nothing leads to it.
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), plane.GetId(), nullptr), 0);
  EXPECT_EQ(loaded.GetNormal().GetX(), 0.0);
  // The member keeps the identifier it drew when it was constructed, and its state stays New
  // because nothing was read into it.
  EXPECT_NE(loaded.GetNormal().GetId(), plane.GetNormal().GetId());
  EXPECT_EQ(loaded.GetNormal().GetState(), ObjectState::New);
}

// An object with kept data still depends on the folder it was loaded from when it is saved
// elsewhere. If its stored document has gone, the save has to fail instead of dropping the unknown
// data silently.
TEST(ObrentisPropertyReader, KeptDataWhoseSourceIsGoneStopsTheSave) {
  ScratchFolder source("gone-source");
  ScratchFolder target("gone-target");
  TestPlane3d plane;
  ASSERT_EQ(SaveToFolder(plane, source.Path().c_str(), nullptr, 0), 0);
  EditAttributes(source.File(plane.GetId() + ".json"),
                 [](Json::Value& attributes) { attributes["Colour"] = "red"; });
  TestPlane3d loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, source.Path().c_str(), plane.GetId(), nullptr), 0);
  // Without kept data the rest of the test would prove nothing, so it stops here if the load did
  // not keep "Colour".
  ASSERT_TRUE(loaded.HasForwardAttributes());
  // The stored documents that carry the kept data cannot be brought along.
  std::filesystem::remove(source.File(plane.GetId() + ".json"));
  EXPECT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), status::kNotFound);
  // The failed save leaves no trace: the object is not marked as saved and the target folder holds
  // no partial set of files.
  EXPECT_EQ(loaded.GetState(), ObjectState::Loaded);
  EXPECT_TRUE(FolderNames(target.Path()).empty());
}

TEST(ObrentisPropertyReader, NumberKindsTakeWhatFitsAndRefuseTheRest) {
  // The value is given as JSON text and parsed in the loop, so it reaches the reader with the
  // number type that the parser gives it, as it would from a file.
  struct Case {
    const char* attribute;
    const char* json;
    std::int32_t code;
    // The member after the load (the default when the value was refused).
    std::function<bool(const TestNumbers&)> holds;
  };
  // Kinds narrower than 32 bits are read as a 32-bit integer and then cut: 300 - 256 leaves 44,
  // 70000 - 65536 leaves 4464, and -1 becomes 65535 in 16 unsigned bits. The 32-bit and 64-bit
  // kinds refuse what lies outside their range, so "Unsigned" rejects the same -1 that "Word"
  // takes. Booleans and numbers convert into each other, as "Flag" and "Single" show, but strings,
  // arrays and objects are refused.
  const Case cases[] = {
      {"Flag", "1", 0, [](const TestNumbers& n) { return n.GetFlag(); }},
      {"Flag", "\"yes\"", status::kIncorrectSyntax, [](const TestNumbers& n) { return !n.GetFlag(); }},
      // Narrow integers take the low bits of the 32-bit value.
      {"Small", "300", 0, [](const TestNumbers& n) { return n.GetSmall() == 44; }},
      {"Byte", "257", 0, [](const TestNumbers& n) { return n.GetByte() == 1; }},
      {"Short", "70000", 0, [](const TestNumbers& n) { return n.GetShort() == 4464; }},
      {"Word", "-1", 0, [](const TestNumbers& n) { return n.GetWord() == 65535; }},
      {"Int", "-2147483648", 0, [](const TestNumbers& n) { return n.GetInt() == INT32_MIN; }},
      {"Int", "2147483648", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetInt() == 0; }},
      {"Small", "\"7\"", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetSmall() == 0; }},
      {"Unsigned", "4294967295", 0, [](const TestNumbers& n) { return n.GetUnsigned() == UINT32_MAX; }},
      {"Unsigned", "-1", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetUnsigned() == 0; }},
      {"Long", "-9223372036854775808", 0, [](const TestNumbers& n) { return n.GetLong() == INT64_MIN; }},
      {"Long", "9223372036854775808", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetLong() == 0; }},
      {"Long", "1e19", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetLong() == 0; }},
      {"Huge", "18446744073709551615", 0, [](const TestNumbers& n) { return n.GetHuge() == UINT64_MAX; }},
      {"Huge", "-1", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetHuge() == 0; }},
      {"Single", "true", 0, [](const TestNumbers& n) { return n.GetSingle() == 1.0f; }},
      {"Single", "[1]", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetSingle() == 0.0f; }},
      {"Real", "2.5", 0, [](const TestNumbers& n) { return n.GetReal() == 2.5; }},
      {"Real", "{}", status::kIncorrectSyntax, [](const TestNumbers& n) { return n.GetReal() == 0.0; }},
  };
  // One folder serves the whole table, because each object draws its own identifier and so gets
  // its own file name.
  ScratchFolder folder("numbers");
  for (const Case& c : cases) {
    const std::string label = std::string(c.attribute) + " = " + c.json;
    const LoadedJson value = ParseJsonText(c.json);
    // The parser has to accept the text first; a refusal further down then comes from the property
    // reader.
    ASSERT_TRUE(value.mOk) << label;
    TestNumbers numbers;
    // Stored as "<id>.json", where the forward-compatibility check reads it.
    Json::Value document;
    // LoadFromJson takes the bare element, while the file wraps it in a "data" array. Both must
    // hold the same content, as the reader uses the one and the check for unknown data the other.
    document["id"] = std::string(numbers.GetId());
    document["type"] = "TestNumbers";
    document["attributes"][c.attribute] = value.mRoot;
    Json::Value stored;
    stored["data"].append(document);
    WriteDocument(folder.File(numbers.GetId() + ".json"), stored);
    ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
    auto board = std::make_shared<ObrentisMessageBoard>();
    EXPECT_EQ(numbers.LoadFromJson(cache, document, board), c.code) << label;
    EXPECT_TRUE(c.holds(numbers)) << label;
    if (c.code != 0) {
      // The message consists of the file name and the attribute's stored name, which is why the
      // table spells the attributes exactly as the member list does.
      EXPECT_TRUE(Contains(MessageTexts(board), numbers.GetId() + ".json: " + c.attribute)) << label;
      EXPECT_EQ(numbers.GetState(), ObjectState::New) << label;
    } else {
      EXPECT_EQ(numbers.GetState(), ObjectState::Loaded) << label;
    }
  }
}

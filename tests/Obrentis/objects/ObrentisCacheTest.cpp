/*
 * Checks the object cache against real files in scratch folders: how file names map to
 * identifiers, how a folder's layout is recognised, which identifiers are refused, and how an
 * object document is joined with its relationships document. The tests write small JSON files by
 * hand, then open the folder through ObrentisCache::Create, which picks the layout and gives null
 * for a missing folder, or through the constructor, which is told the layout. A failed object
 * lookup gives a status code, a failed relationships lookup a null value. The last test follows
 * references from one stored document to the next.
 */
#include "Obrentis/objects/ObrentisCache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// The texts are pasted in without escaping, so neither may contain a quote or a backslash.
std::string ObjectDocument(const std::string& type, const std::string& id) {
  return "{\"data\" : [{\"type\" : \"" + type + "\", \"id\" : \"" + id +
         "\", \"attributes\" : {}}]}";
}

}  // namespace

TEST(ObrentisCache, FileNames) {
  EXPECT_EQ(IdFromFileName("C:\\p\\x.json"), "x");
  EXPECT_EQ(IdFromFileName("/p/1a2b.relationships.json"), "1a2b");
  EXPECT_EQ(IdFromFileName("/p/1a2b.file.obr"), "1a2b");
  EXPECT_EQ(IdFromFileName("C:\\p\\a_b.json"), "");
  EXPECT_EQ(IdFromFileName(""), "");

  ScratchFolder folder("names");
  EXPECT_EQ(IdFromFileName(folder.Path() + "/"), "");
  // The stored id is "a" while the file is "A.JSON": both the extension and the identifier must
  // match without regard to letter case.
  WriteFile(folder.File("A.JSON"), ObjectDocument("Geometry", "a"));
  // The id equals the name before ".json", so a refusal can only come from the name being that of
  // a relationships document.
  WriteFile(folder.File("A.relationships.json"), ObjectDocument("Geometry", "A.relationships"));
  // Both elements carry the file's own id, which leaves their number as the reason for refusal.
  WriteFile(folder.File("two.json"),
            "{\"data\" : [{\"type\" : \"T\", \"id\" : \"two\"}, {\"type\" : \"T\", \"id\" : \"two\"}]}");
  WriteFile(folder.File("numeric.json"), "{\"data\" : [{\"type\" : \"T\", \"id\" : 5}]}");
  EXPECT_TRUE(IsObjectFileName(folder.File("A.JSON")));
  EXPECT_FALSE(IsObjectFileName(folder.File("A.relationships.json")));
  EXPECT_FALSE(IsObjectFileName(folder.File("two.json")));
  EXPECT_FALSE(IsObjectFileName(folder.File("numeric.json")));
  EXPECT_FALSE(IsObjectFileName(folder.File("missing.json")));
}

TEST(ObrentisCache, LayoutsOfAFolder) {
  std::vector<std::string> ids;
  ScratchFolder empty("empty");
  auto cache = ObrentisCache::Create(empty.Path(), "geometry", ids);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetFormat(), SaveFormat::SeparatedFiles);
  EXPECT_EQ(ObrentisCache::Create(empty.File("missing"), "geometry", ids), nullptr);

  ScratchFolder project("project");
  // The underscore id and the bare 7 must not stop the cache from being created or hide the two
  // usable objects beside them.
  WriteFile(project.File("project.json"),
            "{\"data\" : [" + std::string("{\"type\" : \"Geometry\", \"id\" : \"g1\"},") +
                "{\"type\" : \"Study\", \"id\" : \"s1\"}, {\"type\" : \"Bad\", \"id\" : \"a_b\"}, 7]}");
  cache = ObrentisCache::Create(project.Path(), "geometry", ids);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetFormat(), SaveFormat::OneFile);
  EXPECT_EQ(cache->FindObjectsByType("geometry"), (std::vector<std::string>{"g1"}));
  Json::Value document;
  EXPECT_EQ(cache->GetObjectJson("s1", document), 0);
  EXPECT_EQ(document["type"].asString(), "Study");
  EXPECT_EQ(cache->GetObjectJson("s2", document), status::kInvalidId);

  // Object documents beside a "project.json" make the folder separated.
  WriteFile(project.File("g2.json"), ObjectDocument("Geometry", "g2"));
  // Earlier calls were given the same vector; emptying it makes the comparison below show this
  // call's identifiers alone.
  ids.clear();
  cache = ObrentisCache::Create(project.Path(), "GEOMETRY", ids);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetFormat(), SaveFormat::SeparatedFiles);
  EXPECT_EQ(ids, (std::vector<std::string>{"g2"}));
}

TEST(ObrentisCache, IdentifiersNeverLeaveTheFolder) {
  ScratchFolder outer("outer");
  const std::string inner = outer.File("inner");
  std::filesystem::create_directory(inner);
  // A document outside the project folder that a path from an identifier would reach.
  WriteFile(outer.File("x.json"), ObjectDocument("T", "x"));
  std::filesystem::create_directory(inner + "/a");
  // "a/b" would reach this existing file, so its refusal below comes from the identifier and not
  // from a missing file.
  WriteFile(inner + "/a/b.json", ObjectDocument("T", "b"));

  ObrentisCache cache(inner, SaveFormat::SeparatedFiles);
  Json::Value document;
  // Joined to the folder, "../x" would give inner/../x.json, which is the file written above. The
  // last entry is one character longer than the 36 of a generated identifier.
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", "", "a_b", std::string(37, 'a')}) {
    EXPECT_EQ(cache.GetObjectJson(id, document), status::kInvalidId) << id;
    EXPECT_TRUE(cache.GetRelationships(id).isNull()) << id;
  }
}

TEST(ObrentisCache, DocumentsAreStoredUnderTheirOwnNameOnly) {
  ScratchFolder folder("stored");
  WriteFile(folder.File("abc.json"), ObjectDocument("T", "other"));
  WriteFile(folder.File("other.json"), ObjectDocument("T", "other"));
  WriteFile(folder.File("other.relationships.json"),
            "{\"relationships\" : {\"normal\" : {\"data\" : {\"id\" : \"n\", \"type\" : \"V\"}}}}");
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  Json::Value document;
  // A document whose "id" is not its file name is refused and shadows nothing.
  EXPECT_EQ(cache.GetObjectJson("abc", document), status::kIncorrectSyntax);
  EXPECT_TRUE(cache.GetRelationships("abc").isNull());
  ASSERT_EQ(cache.GetObjectJson("other", document), 0);
  EXPECT_EQ(document["relationships"]["normal"]["data"]["id"].asString(), "n");
  EXPECT_EQ(cache.GetRelationships("other")["normal"]["data"]["type"].asString(), "V");
  // The lower-case "t" finds type "T", and abc.json adds no second entry although its content also
  // claims to be "other".
  EXPECT_EQ(cache.FindObjectsByType("t"), (std::vector<std::string>{"other"}));

  // An unreadable relationships document makes the object unreadable.
  WriteFile(folder.File("third.json"), ObjectDocument("T", "third"));
  WriteFile(folder.File("third.relationships.json"), "{");
  EXPECT_EQ(cache.GetObjectJson("third", document), status::kCannotLoad);
}

TEST(ObrentisCache, ForwardDocumentsAreCollectedOnceEach) {
  ScratchFolder folder("collect");
  // r1 and r2 name each other, and both also name "gone", which has no file.
  for (const auto& [id, next] : {std::pair{"r1", "r2"}, std::pair{"r2", "r1"}}) {
    WriteFile(folder.File(std::string(id) + ".json"), ObjectDocument("Ring", id));
    WriteFile(folder.File(std::string(id) + ".relationships.json"),
              std::string("{\"relationships\" : {\"next\" : {\"data\" : [{\"id\" : \"") + next +
                  "\", \"type\" : \"Ring\"}, {\"id\" : \"gone\", \"type\" : \"Ring\"}]}}}");
  }
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  Json::Value relationships;
  relationships["ring"]["data"]["id"] = "r1";
  relationships["ring"]["data"]["type"] = "Ring";
  const std::vector<Json::Value> documents = CollectForwardDocuments(cache, relationships);
  // The walk starts at r1, reaches r2 through it, does not take r1 again on the way back and
  // passes over "gone", which leaves two documents in the order they were reached.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]["id"].asString(), "r1");
  EXPECT_EQ(documents[1]["id"].asString(), "r2");
  EXPECT_TRUE(CollectForwardDocuments(cache, Json::Value()).empty());
}

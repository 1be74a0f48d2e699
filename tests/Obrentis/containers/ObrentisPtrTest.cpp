// The pointer container: default pointee, the relationship and inline forms of
// loading, replacing and emptying with the file cleanup, copies and comparison.
#include "Obrentis/containers/ObrentisPtr.h"

#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

const char* kStudyId = "study-1";

// Writes a study whose one relationship is the given value, next to three possible targets: iso-1
// of a fitting class, vector-1 of a class that does not fit, and odd-1 of a type without a
// registered class. The entry passed in alone decides which case a test meets.
void WriteStudyProject(const std::string& folder, const Json::Value& behavior) {
  Json::Value relationships(Json::objectValue);
  relationships["behavior"] = behavior;
  WriteDocument(folder, kStudyId, "TestStudy", Json::Value(Json::objectValue), relationships);
  Json::Value iso(Json::objectValue);
  iso["Modulus"] = 210.0;
  WriteDocument(folder, "iso-1", "TestBehaviorIsotropic", iso);
  WriteDocument(folder, "vector-1", "TestVector3d", Json::Value(Json::objectValue));
  // Shares the attributes of iso-1, so the two documents differ in identifier and type only.
  WriteDocument(folder, "odd-1", "OrthotropicBehavior", iso);
}

class ObrentisPtrTest : public ::testing::Test {
 protected:
  // Must run before any load: "TestBehaviorIsotropic" is turned into an object through the
  // registered classes, and an unregistered name would fall back to the pointer's class.
  void SetUp() override { RegisterTestClasses(); }
  BoardPtr mBoard = std::make_shared<ObrentisMessageBoard>();
};

}  // namespace

TEST_F(ObrentisPtrTest, DefaultPointeeUnlessTheNameHoldsBase) {
  // The class name contains "Base", so the pointer starts empty. TestVector3d does not, so that
  // pointer creates an object at once.
  ObrentisPtr<TestBehaviorBase> base;
  EXPECT_EQ(base.Get(), nullptr);
  ObrentisPtr<TestVector3d> vector;
  ASSERT_NE(vector.Get(), nullptr);
  EXPECT_EQ(vector.GetState(), ObjectState::New);
  // An explicit null suppresses the default object, which gives an empty pointer for such a class
  // too.
  EXPECT_EQ(ObrentisPtr<TestVector3d>(nullptr).Get(), nullptr);
  // Two empty pointers are equal; an empty and a filled one are not.
  EXPECT_TRUE(base.Equals(ObrentisPtr<TestBehaviorBase>()));
  ObrentisPtr<TestBehaviorBase> filled;
  filled.Set(std::make_shared<TestBehaviorIsotropic>());
  // Compared in both directions, so that each side is the empty one once.
  EXPECT_FALSE(base.Equals(filled));
  EXPECT_FALSE(filled.Equals(base));
}

TEST_F(ObrentisPtrTest, LoadsTheOneEntryOfTheOwner) {
  ScratchFolder folder("load");
  WriteStudyProject(folder.Path(), SingleEntry("iso-1", "TestBehaviorIsotropic"));
  TestStudy study;
  ASSERT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), 0);
  // The pointer is declared for the base class. The cast succeeds only if the load created the
  // class named in the entry.
  auto* iso = dynamic_cast<TestBehaviorIsotropic*>(study.GetBehavior().Get().get());
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(iso->GetModulus(), 210.0);
  EXPECT_EQ(study.GetBehavior().GetState(), ObjectState::Loaded);

  // An unregistered type loads as the pointer's class, under its stored name.
  ScratchFolder unknown("unknown");
  WriteStudyProject(unknown.Path(), SingleEntry("odd-1", "OrthotropicBehavior"));
  TestStudy other;
  ASSERT_EQ(LoadFromFolderById(other, unknown.Path().c_str(), kStudyId, mBoard), 0);
  ASSERT_NE(other.GetBehavior().Get(), nullptr);
  // The stored name is kept on the object even though its C++ class is TestBehaviorBase.
  EXPECT_EQ(other.GetBehavior().Get()->GetTypeName(), "OrthotropicBehavior");
  // The board is shared with the first load of this test, so the newest message is the one to look
  // at.
  EXPECT_EQ(MessageTexts(mBoard).back(),
            "Type 'OrthotropicBehavior' (odd-1) is unknown for ObrentisDataModel library version "
            "14.12.0. Object has been loaded as 'TestBehaviorBase' type, unknown data will not be "
            "modified.");
}

TEST_F(ObrentisPtrTest, WrongShapesAndClassesKeepTheOldPointee) {
  // A good entry wrapped in a list. This is the form the object array needs, but a pointer expects
  // "data" to be the entry itself.
  Json::Value asArray(Json::objectValue);
  asArray["data"].append(SingleEntry("iso-1", "TestBehaviorIsotropic")["data"]);
  Json::Value asText(Json::objectValue);
  asText["data"] = "iso-1";
  // The entry keeps its type, but its identifier is an empty list instead of a text.
  Json::Value objectId = SingleEntry("iso-1", "TestBehaviorIsotropic");
  objectId["data"]["id"] = Json::Value(Json::arrayValue);
  struct Case {
    const char* name;
    Json::Value behavior;
    std::int32_t code;
    std::string text;  // "" for the syntax error text
  };
  // The mismatch text has the type in double quotes here, while the object array's text has single
  // quotes. The comparison is exact, so one cannot be used for the other.
  const Case cases[] = {
      {"array", asArray, status::kIncorrectSyntax, ""},
      {"text", asText, status::kIncorrectSyntax, ""},
      {"object id", objectId, status::kIncorrectSyntax, ""},
      {"other class", SingleEntry("vector-1", "TestVector3d"), status::kTypeMismatch,
       "Error while reading object of type \"TestVector3d\" from .json file. C++ type doesn't "
       "match type from .json. Object has been skipped."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder("shape");
    WriteStudyProject(folder.Path(), c.behavior);
    TestStudy study;
    auto old = std::make_shared<TestBehaviorIsotropic>();
    // Set before the load, so that a failed load has something it could wrongly replace or clear.
    study.GetBehavior().Set(old);
    EXPECT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), c.code);
    // The syntax error text holds the path of the scratch folder, which is known only inside the
    // loop, so it is built here and not in the table.
    const std::string expected =
        c.text.empty() ? "Incorrect syntax in file " + folder.File(std::string(kStudyId) +
                                                                   ".relationships.json")
                       : c.text;
    EXPECT_EQ(MessageTexts(mBoard).front(), expected);
    // Compares the pointers, not the contents: the very same object must still be held.
    EXPECT_EQ(study.GetBehavior().Get(), old);
    EXPECT_EQ(study.GetBehavior().GetState(), ObjectState::New);
    mBoard->Clear();
  }
}

TEST_F(ObrentisPtrTest, ReplacingAndEmptyingDeleteTheOldFiles) {
  ScratchFolder folder("replace");
  TestStudy study;
  auto first = std::make_shared<TestBehaviorIsotropic>();
  study.GetBehavior().Set(first);
  // This save matters for the next step: a pointee's files are scheduled for deletion only once it
  // has been saved through this pointer.
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_TRUE(PathExists(folder.File(first->GetId() + ".json")));

  auto second = std::make_shared<TestBehaviorIsotropic>();
  study.GetBehavior().Set(second);
  // After a save, Set changes the state to Modified. On a New pointer it would stay New, as the
  // failed loads above show.
  EXPECT_EQ(study.GetBehavior().GetState(), ObjectState::Modified);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_FALSE(PathExists(folder.File(first->GetId() + ".json")));
  EXPECT_TRUE(PathExists(folder.File(second->GetId() + ".json")));
  const std::string relationships = folder.File(study.GetId() + ".relationships.json");
  // The entry must name the new pointee, or the next load would look for the document just
  // deleted.
  EXPECT_EQ(ReadJson(relationships)["relationships"]["behavior"]["data"]["id"].asString(),
            second->GetId());
  const std::vector<std::string> afterSecond = FolderNames(folder.Path());
  // Saving again without a change must leave the same set of files: the cleanup of the first
  // pointee must not touch those of the second.
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(FolderNames(folder.Path()), afterSecond);

  // Emptied: the pointee's files and the key go, and the project loads empty.
  study.GetBehavior().Set(nullptr);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_FALSE(PathExists(folder.File(second->GetId() + ".json")));
  // "behavior" was the only key in it, so the emptied document is deleted as a whole.
  EXPECT_FALSE(PathExists(relationships));
  TestStudy loaded;
  // A study without a relationships document is still a valid project, and its pointer loads as
  // empty, not as an error.
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  EXPECT_EQ(loaded.GetBehavior().Get(), nullptr);
  EXPECT_EQ(loaded.GetBehavior().GetState(), ObjectState::Loaded);

  // A replaced pointee that was only loaded, never saved through the pointer,
  // schedules nothing.
  auto third = std::make_shared<TestBehaviorIsotropic>();
  study.GetBehavior().Set(third);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  TestStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  ASSERT_EQ(reloaded.GetBehavior().Get()->GetId(), third->GetId());
  reloaded.GetBehavior().Set(std::make_shared<TestBehaviorIsotropic>());
  // The save goes into the folder it was loaded from, so the file of the third object is within
  // reach and stays only because nothing was scheduled.
  ASSERT_EQ(SaveToFolder(reloaded, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_TRUE(PathExists(folder.File(third->GetId() + ".json")));
}

TEST_F(ObrentisPtrTest, AnEmptiedPointerRemovesOnlyItsOwnKey) {
  ScratchFolder folder("own_key");
  TestStudy study;
  study.GetBehavior().Set(std::make_shared<TestBehaviorIsotropic>());
  // The load gives the relationships document a second key, so it has to be rewritten rather than
  // deleted when "behavior" goes.
  study.GetLoads().Add(std::make_shared<TestLoad>());
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  study.GetBehavior().Set(nullptr);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  const Json::Value relationships =
      ReadJson(folder.File(study.GetId() + ".relationships.json"))["relationships"];
  // The key itself must be gone; one left with an empty value would still count as a member.
  EXPECT_FALSE(relationships.isMember("behavior"));
  EXPECT_TRUE(relationships.isMember("loads"));
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  EXPECT_EQ(loaded.GetBehavior().Get(), nullptr);
  EXPECT_EQ(loaded.GetLoads().size(), 1u);
}

TEST_F(ObrentisPtrTest, RelationshipsThatAreNoObjectAreASyntaxError) {
  // In "project.json" an object's relationships can be any JSON value.
  ScratchFolder folder("one_file");
  // The relationships are the text "behavior", not an object with that key, so looking a key up in
  // them is impossible.
  WriteFile(folder.File("project.json"),
            "{\"data\": [{\"type\": \"TestStudy\", \"id\": \"study-1\", \"attributes\": {},"
            " \"relationships\": \"behavior\"}]}");
  std::unique_ptr<ObrentisCache> cache = ObrentisCache::FromProjectFile(folder.File("project.json"));
  ASSERT_NE(cache, nullptr);
  PropertyInfo entry;
  entry.mName = "Behavior";
  // No such file is written in this folder. The path stands for the owner study-1 and appears in
  // the messages, while the data comes from the project file.
  const std::string ownerPath = folder.File("study-1.relationships.json");
  ObrentisPtr<TestBehaviorBase> pointer;
  EXPECT_EQ(pointer.LoadReference(*cache, entry, ownerPath, mBoard), status::kIncorrectSyntax);
  // The array has to make the same check, so it is given the same input and must report the same
  // error.
  ObrentisObjectsArray<TestLoad> array;
  EXPECT_EQ(array.LoadReference(*cache, entry, ownerPath, mBoard), status::kIncorrectSyntax);
  // The vector holds the text twice: one message from the pointer and one from the array, both on
  // the same board.
  EXPECT_EQ(MessageTexts(mBoard),
            std::vector<std::string>(2, "Incorrect syntax in file " + ownerPath));
}

TEST_F(ObrentisPtrTest, CopiesOfTheOwnerShareThePointee) {
  TestStudy study;
  auto iso = std::make_shared<TestBehaviorIsotropic>();
  study.GetBehavior().Set(iso);
  // Copying the study copies the pointer, not the object behind it.
  TestStudy copy(study);
  EXPECT_EQ(copy.GetBehavior().Get(), iso);
  // Changed through the shared object, so both studies see 70.0 and remain equal.
  iso->SetModulus(70.0);
  EXPECT_TRUE(copy.Equals(study));
  // Set replaces what the copy points to and does not write into the shared object, so the first
  // study keeps iso and the two now differ.
  copy.GetBehavior().Set(std::make_shared<TestBehaviorIsotropic>());
  EXPECT_EQ(study.GetBehavior().Get(), iso);
  EXPECT_FALSE(copy.Equals(study));
  // SetCopyOf sets a clone only when it is a T.
  ObrentisPtr<TestBehaviorBase> pointer;
  // A vector is no TestBehaviorBase. The call leaves the pointer empty and reports nothing, so
  // callers have to check Get() afterwards.
  pointer.SetCopyOf(TestVector3d());
  EXPECT_EQ(pointer.Get(), nullptr);
  pointer.SetCopyOf(*iso);
  ASSERT_NE(pointer.Get(), nullptr);
  // A different object with equal contents: unlike copying the owner, SetCopyOf does not share.
  EXPECT_NE(pointer.Get(), iso);
  EXPECT_TRUE(pointer.Get()->Equals(*iso));
}

TEST_F(ObrentisPtrTest, InlineFormCreatesOnlyByTemplateName) {
  ScratchFolder folder("inline");
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  ObrentisPtr<TestBehaviorBase> pointer;
  // Without a template name nothing is created, not even an object of the pointer's class, and
  // this is no error.
  EXPECT_EQ(pointer.LoadFromJson(cache, Json::Value(Json::objectValue), mBoard), 0);
  EXPECT_EQ(pointer.Get(), nullptr);
  Json::Value unknown(Json::objectValue);
  unknown["ObrentisDerivedTemplateName"] = "NoSuchBehavior";
  // Filled first to show that an unknown template name empties the pointer. The object array gives
  // an error code for such a name; the pointer returns 0 without a message.
  pointer.Set(std::make_shared<TestBehaviorIsotropic>());
  EXPECT_EQ(pointer.LoadFromJson(cache, unknown, mBoard), 0);
  EXPECT_EQ(pointer.Get(), nullptr);
  EXPECT_TRUE(mBoard->GetMessages().empty());
  Json::Value bad(Json::objectValue);
  // A name that is no text cannot be looked up at all and is a syntax error, unlike a text that
  // matches no class.
  bad["ObrentisDerivedTemplateName"] = Json::Value(Json::objectValue);
  EXPECT_EQ(pointer.LoadFromJson(cache, bad, mBoard), status::kIncorrectSyntax);
}

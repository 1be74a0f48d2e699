// The object-array container: the relationship and inline forms of loading, the
// element bookkeeping, saving the list and cleaning up removed elements.
#include "Obrentis/containers/ObrentisObjectsArray.h"

#include <gtest/gtest.h>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

const char* kStudyId = "study-1";

// A study document with the given relationships and two load documents.
void WriteStudyProject(const std::string& folder, const Json::Value& relationships) {
  Json::Value attributes(Json::objectValue);
  attributes["Name"] = "S";
  WriteDocument(folder, kStudyId, "TestStudy", attributes, relationships);
  // Both loads get the same attributes apart from the name, and tests choose among them by the
  // entries in their relationships. A document that no entry lists does no harm.
  for (const char* id : {"load-1", "load-2"}) {
    Json::Value load(Json::objectValue);
    load["Name"] = id;
    load["Magnitude"] = 2.0;
    WriteDocument(folder, id, "TestLoad", load);
  }
  // A readable document whose class is no TestLoad. An entry naming it therefore fails on the
  // class, not because the file is absent.
  Json::Value vector(Json::objectValue);
  vector["X"] = 1.0;
  WriteDocument(folder, "vector-1", "TestVector3d", vector);
}

// Joined by hand because the tests compare the whole message text, path included.
std::string Relationships(const std::string& folder) {
  return folder + "/" + kStudyId + ".relationships.json";
}

class ObrentisObjectsArrayTest : public ::testing::Test {
 protected:
  // Type names in documents are matched against the registered classes. Without this,
  // "TestForceLoad" would be treated like any unknown type name.
  void SetUp() override { RegisterTestClasses(); }
  // gtest builds a new fixture for each test, so a board starts empty. Within one test the
  // messages pile up, which is why loops over cases have to clear it.
  BoardPtr mBoard = std::make_shared<ObrentisMessageBoard>();
};

}  // namespace

TEST_F(ObrentisObjectsArrayTest, NoEntryOrAnEmptyListLeavesTheArrayEmptyAndLoaded) {
  // This relationships document exists and lists load-1, but under another key, so "loads" has no
  // entry. The second value has the key with an empty list.
  Json::Value other(Json::objectValue);
  other["archive"] = ListEntry({{"load-1", "TestLoad"}});
  Json::Value emptyList(Json::objectValue);
  emptyList["loads"] = ListEntry({});
  for (const Json::Value& relationships : {other, emptyList}) {
    ScratchFolder folder("empty");
    WriteStudyProject(folder.Path(), relationships);
    TestStudy study;
    ASSERT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), 0);
    EXPECT_TRUE(study.GetLoads().empty());
    // Loaded rather than New: finding nothing to read counts as a finished load.
    EXPECT_EQ(study.GetLoads().GetState(), ObjectState::Loaded);
  }
}

TEST_F(ObrentisObjectsArrayTest, EntriesOfTheWrongShapeAreSyntaxErrors) {
  // "data" as one object, as a text, an entry that is a number, an identifier
  // that is an object: the first entry (when there is one) stays loaded.
  struct Case {
    const char* name;
    Json::Value data;
    std::size_t loaded;
  };
  // The entry itself is well formed. It is wrong only because it stands directly under "data",
  // where the array form expects a list.
  Json::Value single(Json::objectValue);
  single["id"] = "load-1";
  single["type"] = "TestLoad";
  // Takes the bare list out of the entry and appends to it, giving [{load-1}, 5]. The load gets
  // through load-1 and stops at the 5, hence one loaded element.
  Json::Value numberEntry = ListEntry({{"load-1", "TestLoad"}})["data"];
  numberEntry.append(5);
  Json::Value objectId = ListEntry({{"load-1", "TestLoad"}, {"load-2", "TestLoad"}})["data"];
  // Only the second identifier is spoilt, so load-1 is already in the array when the error is met.
  objectId[1]["id"] = Json::Value(Json::objectValue);
  const Case cases[] = {{"object", single, 0},
                        {"text", Json::Value("load-1"), 0},
                        {"number entry", numberEntry, 1},
                        {"object id", objectId, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder("shape");
    Json::Value relationships(Json::objectValue);
    relationships["loads"]["data"] = c.data;
    WriteStudyProject(folder.Path(), relationships);
    TestStudy study;
    // The container's error code comes back through the load of the whole study.
    EXPECT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), status::kIncorrectSyntax);
    const auto texts = MessageTexts(mBoard);
    ASSERT_FALSE(texts.empty());
    // Only the first message is compared, so the test does not depend on what may be reported
    // after it.
    EXPECT_EQ(texts.front(), "Incorrect syntax in file " + Relationships(folder.Path()));
    EXPECT_EQ(study.GetLoads().size(), c.loaded);
    // The state stays New even where one element was appended. A non-empty array is thus no sign
    // of a complete load; the state has to be checked.
    EXPECT_EQ(study.GetLoads().GetState(), ObjectState::New);
    // Without this, front() would still return the message of the first case in the next pass.
    mBoard->Clear();
  }
}

TEST_F(ObrentisObjectsArrayTest, AnElementOfAnotherClassEndsTheLoad) {
  ScratchFolder folder("mismatch");
  Json::Value relationships(Json::objectValue);
  // The third entry has no document: reading it would give another error.
  relationships["loads"] = ListEntry(
      {{"load-1", "TestLoad"}, {"vector-1", "TestVector3d"}, {"load-9", "TestLoad"}});
  WriteStudyProject(folder.Path(), relationships);
  TestStudy study;
  EXPECT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), status::kTypeMismatch);
  EXPECT_EQ(MessageTexts(mBoard).front(),
            "Error while reading object of type 'TestVector3d' from .json file. C++ type "
            "doesn't match type from .json. Object has been skipped.");
  // What was read before the mismatch is kept at its index and the mismatching object is not
  // added. The array can be partly filled after an error.
  ASSERT_EQ(study.GetLoads().size(), 1u);
  EXPECT_EQ(study.GetLoads()[0]->GetId(), "load-1");
  EXPECT_EQ(study.GetLoads().GetState(), ObjectState::New);
}

TEST_F(ObrentisObjectsArrayTest, AnUnknownTypeLoadsAsTheElementClassAndSavesBackUnchanged) {
  ScratchFolder source("unknown_a");
  ScratchFolder target("unknown_b");
  Json::Value relationships(Json::objectValue);
  // No class is registered for FancyLoad. The ordinary load-1 after it shows that the fallback
  // does not end the load.
  relationships["loads"] = ListEntry({{"fancy-1", "FancyLoad"}, {"load-1", "TestLoad"}});
  WriteStudyProject(source.Path(), relationships);
  Json::Value fancy(Json::objectValue);
  fancy["Name"] = "spinning";
  // Magnitude is an attribute TestLoad has itself, while Spin and the mixed list Axes = [1, "z"]
  // must be carried along as unknown data to survive the save.
  fancy["Magnitude"] = 2.5;
  fancy["Spin"] = 7;
  fancy["Axes"].append(1);
  fancy["Axes"].append("z");
  WriteDocument(source.Path(), "fancy-1", "FancyLoad", fancy);

  TestStudy study;
  ASSERT_EQ(LoadFromFolderById(study, source.Path().c_str(), kStudyId, mBoard), 0);
  ASSERT_EQ(study.GetLoads().size(), 2u);
  const auto& loaded = study.GetLoads()[0];
  // The stored type name is kept although the C++ object is a TestLoad. Saving depends on it:
  // writing "TestLoad" instead would change both the document and the list entry.
  EXPECT_EQ(loaded->GetTypeName(), "FancyLoad");
  EXPECT_EQ(loaded->GetName(), "spinning");
  // One message for two elements: load-1 is of a known type and reports nothing. The fallback is
  // information only, so the load still returns 0.
  ASSERT_EQ(mBoard->GetMessages().size(), 1u);
  EXPECT_EQ(mBoard->GetMessages()[0]->GetCode(), status::kInfoUnknownData);
  EXPECT_EQ(mBoard->GetMessages()[0]->GetSeverity(), kSeverityInfo);
  EXPECT_EQ(MessageTexts(mBoard)[0],
            "Type 'FancyLoad' (fancy-1) is unknown for ObrentisDataModel library version "
            "14.12.0. Object has been loaded as 'TestLoad' type, unknown data will not be "
            "modified.");

  // Saving into a second folder makes sure that the files compared below were written by this save
  // and are not the ones that were read.
  ASSERT_EQ(SaveToFolder(study, target.Path().c_str(), nullptr, 0), 0);
  // Parsed values are compared, so whitespace and the order of keys do not matter, but each
  // attribute and its type do.
  EXPECT_EQ(ReadJson(target.File("fancy-1.json")), ReadJson(source.File("fancy-1.json")));
  EXPECT_EQ(ReadJson(target.File(std::string(kStudyId) + ".relationships.json"))["relationships"]
                ["loads"],
            relationships["loads"]);
}

TEST_F(ObrentisObjectsArrayTest, DuplicatesAddRemoveAndOrder) {
  ScratchFolder folder("duplicates");
  Json::Value relationships(Json::objectValue);
  // The same identifier twice. The second entry is dropped without a message or an error code, so
  // the list ends up with one element.
  relationships["loads"] = ListEntry({{"load-1", "TestLoad"}, {"load-1", "TestLoad"}});
  WriteStudyProject(folder.Path(), relationships);
  TestStudy study;
  ASSERT_EQ(LoadFromFolderById(study, folder.Path().c_str(), kStudyId, mBoard), 0);
  EXPECT_EQ(study.GetLoads().size(), 1u);
  EXPECT_TRUE(mBoard->GetMessages().empty());

  // Loading appends; a refused Add changes nothing; Add and Remove mark a loaded
  // array modified.
  auto& loads = study.GetLoads();
  // Add returns the index of the new element, or -1 for a null pointer and for an element that is
  // already in the array.
  EXPECT_EQ(loads.Add(nullptr), -1);
  EXPECT_EQ(loads.Add(loads[0]), -1);
  EXPECT_EQ(loads.GetState(), ObjectState::Loaded);
  // An object of a derived class is accepted and goes to the end: with one element present, its
  // index is 1.
  auto second = std::make_shared<TestForceLoad>();
  EXPECT_EQ(loads.Add(second), 1);
  EXPECT_EQ(loads.GetState(), ObjectState::Modified);
  // Remove takes an index. After the first call one element is left, so index 5 is out of range,
  // which gives false and leaves no trace in the removed elements checked below.
  EXPECT_TRUE(loads.Remove(0));
  EXPECT_FALSE(loads.Remove(5));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], second);
  // The array remembers what was taken out, so that a later save can clean up its files. The flag
  // is set here for an element that came from a load.
  ASSERT_EQ(loads.GetRemovedElements().size(), 1u);
  EXPECT_TRUE(loads.GetRemovedElements()[0].deleteFiles);

  // A new array stays New.
  ObrentisObjectsArray<TestLoad> fresh;
  auto a = std::make_shared<TestLoad>();
  auto b = std::make_shared<TestLoad>();
  EXPECT_EQ(fresh.Add(a), 0);
  EXPECT_EQ(fresh.Add(b), 1);
  // Modified is reached only from a state such as Loaded. Adding to a New array leaves it New, and
  // New does not count as modified.
  EXPECT_EQ(fresh.GetState(), ObjectState::New);
  EXPECT_FALSE(fresh.IsModified());
  b->SetMagnitude(1.0);  // New stays New
  // Order counts; two empty arrays are equal.
  ObrentisObjectsArray<TestLoad> reversed;
  reversed.Add(b);
  reversed.Add(a);
  ObrentisObjectsArray<TestLoad> same(fresh);
  EXPECT_TRUE(fresh.Equals(same));
  EXPECT_FALSE(fresh.Equals(reversed));
  EXPECT_TRUE(ObrentisObjectsArray<TestLoad>().Equals(ObrentisObjectsArray<TestLoad>()));
  // An object that is no array compares unequal, but an array of another kind throws
  // std::bad_cast. Callers cannot count on getting false for every foreign argument.
  EXPECT_FALSE(fresh.Equals(TestLoad()));
  EXPECT_THROW(fresh.Equals(ObrentisArray<double>()), std::bad_cast);
}

TEST_F(ObrentisObjectsArrayTest, InlineMembersFallBackToTheElementClassOnly) {
  ScratchFolder folder("inline");
  ObrentisCache cache(folder.Path(), SaveFormat::SeparatedFiles);
  Json::Value value(Json::arrayValue);
  // Inline members carry their identifiers; their documents are looked up for the
  // forward check.
  Json::Value first(Json::objectValue);
  // No template name is given, so this member is created as the element class.
  first["id"] = "inline-1";
  first["Magnitude"] = 3.0;
  Json::Value unknown(Json::objectValue);
  // A template name without a registered class. Unlike an unknown type in the relationship form,
  // it does not fall back to the element class; the member is left out and the load reports an
  // error.
  unknown["ObrentisDerivedTemplateName"] = "FancyLoad";
  Json::Value derived(Json::objectValue);
  derived["id"] = "inline-3";
  // Written in lower case on purpose: the cast to TestForceLoad below shows that the name is found
  // regardless of case.
  derived["ObrentisDerivedTemplateName"] = "testforceload";
  derived["Force"] = 4.0;
  // The stored documents have no attributes, so the values 3.0 and 4.0 checked below can come only
  // from the inline members.
  WriteDocument(folder.Path(), "inline-1", "TestLoad", Json::Value(Json::objectValue));
  WriteDocument(folder.Path(), "inline-3", "TestForceLoad", Json::Value(Json::objectValue));
  // The unknown member stands in the middle so that the test can tell skipping from stopping: the
  // derived member after it must still be loaded.
  value.append(first);
  value.append(unknown);
  value.append(derived);

  ObrentisObjectsArray<TestLoad> loads;
  EXPECT_EQ(loads.LoadFromJson(cache, value, mBoard), status::kCannotCreateInlineElement);
  EXPECT_EQ(MessageTexts(mBoard), std::vector<std::string>{"Cannot load json."});
  // Two of three members are there despite the error code. The derived one has moved up to index
  // 1, so positions need not match those in the JSON.
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0]->GetMagnitude(), 3.0);
  auto* force = dynamic_cast<TestForceLoad*>(loads[1].get());
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(force->GetForce(), 4.0);
  // The skipped member keeps the array from becoming Loaded.
  EXPECT_EQ(loads.GetState(), ObjectState::New);

  // A member that is no object, or a template name that is no text, ends the
  // load before anything is created from it.
  for (const Json::Value& bad : {Json::Value(7), Json::Value(Json::objectValue)}) {
    Json::Value list(Json::arrayValue);
    Json::Value member = bad;
    // The empty object becomes one whose template name is the list ["TestLoad"]; the number 7 is
    // used as it is.
    if (member.isObject()) member["ObrentisDerivedTemplateName"].append("TestLoad");
    list.append(member);
    // A valid member follows the bad one. The array being empty afterwards shows that the load
    // stops here, where an unknown template name would only be skipped.
    list.append(first);
    ObrentisObjectsArray<TestLoad> other;
    EXPECT_EQ(other.LoadFromJson(cache, list, mBoard), status::kIncorrectSyntax);
    EXPECT_TRUE(other.empty());
  }
  // Anything but an array loads nothing and gives 0.
  ObrentisObjectsArray<TestLoad> none;
  // A text in place of the list is no error, and the array even counts as Loaded.
  EXPECT_EQ(none.LoadFromJson(cache, Json::Value("x"), mBoard), 0);
  EXPECT_EQ(none.GetState(), ObjectState::Loaded);
}

TEST_F(ObrentisObjectsArrayTest, OneFileLayoutRecordsOneListEntryPerElement) {
  ScratchFolder folder("onefile");
  TestStudy study;
  auto a = std::make_shared<TestLoad>();
  auto b = std::make_shared<TestForceLoad>();
  study.GetLoads().Add(a);
  study.GetLoads().Add(b);
  OneFileRecorder recorder(folder.Path());
  // Save is called on the study directly so that the recorder stays at hand and its entries can be
  // inspected.
  ASSERT_EQ(study.Save(PropertyInfo(), recorder, 0, kSaveAll, nullptr, nullptr), 0);
  // Entries are grouped by the owner's identifier and then by the relationship key. at() throws if
  // either is absent, so a wrong key fails the test instead of creating an empty list.
  const auto& entries = recorder.GetRelationshipEntries().at(study.GetId()).at("loads");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mId, a->GetId());
  EXPECT_EQ(entries[0].mTypeName, "TestLoad");
  // The name of the object's own class is recorded, not that of the array's element class. A load
  // needs it to create a TestForceLoad again.
  EXPECT_EQ(entries[1].mTypeName, "TestForceLoad");
  EXPECT_TRUE(entries[0].mIsList && entries[1].mIsList);
  EXPECT_EQ(study.GetLoads().GetState(), ObjectState::Saved);
}

TEST_F(ObrentisObjectsArrayTest, TheListNamesEveryElementWhenOneSaveFails) {
  ScratchFolder folder("failing");
  TestStudy study;
  std::vector<std::shared_ptr<TestLoad>> loads;
  for (int i = 0; i < 3; ++i) {
    loads.push_back(std::make_shared<TestLoad>());
    study.GetLoads().Add(loads.back());
  }
  // The second element's document cannot be written.
  std::filesystem::create_directory(folder.File(loads[1]->GetId() + ".json"));
  EXPECT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), status::kWriteFailed);
  // The list is written in spite of the error and in the order of the array. Leaving out the
  // failed element would drop it from the project.
  const Json::Value list =
      ReadJson(folder.File(study.GetId() + ".relationships.json"))["relationships"]["loads"]["data"];
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i]["id"].asString(), loads[i]->GetId());
  // The element after the failing one is saved too, so one failure does not end the loop.
  EXPECT_TRUE(PathExists(folder.File(loads[2]->GetId() + ".json")));
  // The array must not pass for saved while one of its elements is not on disk.
  EXPECT_NE(study.GetLoads().GetState(), ObjectState::Saved);

  // An owner's relationships document that cannot be read is never replaced.
  ScratchFolder blocked("blocked");
  TestStudy other;
  other.GetLoads().Add(std::make_shared<TestLoad>());
  const std::string path = blocked.File(other.GetId() + ".relationships.json");
  // A directory under the document's name exists but cannot be read as JSON. The file put inside
  // keeps it from being deleted by a plain remove, which works on empty directories only.
  std::filesystem::create_directory(path);
  WriteFile(path + "/keep", "x");
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  // The array reports through its own board, so the message is looked for there.
  other.GetLoads().SetMessageBoard(board);
  // The code is that of a failed read, not of a failed write: the existing document is read before
  // the list is put into it.
  EXPECT_EQ(SaveToFolder(other, blocked.Path().c_str(), nullptr, 0), status::kCannotLoad);
  EXPECT_EQ(MessageTexts(board), std::vector<std::string>{"Cannot load " + path});
}

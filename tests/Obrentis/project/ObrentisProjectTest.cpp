// Project load and save: loading by identifier from either layout, the version
// check, saving into a folder, failures that keep the earlier project, and the
// round trip of a project across the two layouts.
#include "Obrentis/project/ObrentisProject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;
namespace fs = std::filesystem;

namespace {

// A pointee with an enumeration and a version, for the fixture project.
#define TEST_BEHAVIOR_GRADED_MEMBERS(F)                                 \
  F(Enum, TestRunState, Stage, "Stage", TestRunState::Created)         \
  F(Version, obrentis::ObrentisVersion, Version, "Version", )          \
  F(Double, double, Gradient, "Gradient", 0.0)

// A behaviour class known to this test program alone. The fixture project names it as the study's
// behaviour, so it has to be registered before that project is loaded.
class TestBehaviorGraded : public TestBehaviorBase {
  OBRENTIS_SCHEMA_CLASS(TestBehaviorGraded, TestBehaviorBase, TEST_BEHAVIOR_GRADED_MEMBERS)
};

// Runs before each test through SetUp, so registering the same names repeatedly in one process has
// to be harmless. The factory hands out the object through the common base pointer that the
// registry deals in.
void RegisterProjectClasses() {
  RegisterTestClasses();
  testing_only::RegisterTypeForTests(TestBehaviorGraded::kTypeName, [] {
    return std::shared_ptr<ObrentisUniqueObject>(std::make_shared<TestBehaviorGraded>());
  });
}

class ObrentisProjectTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterProjectClasses(); }
  // Each test gets a new fixture object and with it an empty board. Within one test the board is
  // shared by several loads.
  BoardPtr mBoard = std::make_shared<ObrentisMessageBoard>();
};

// A study with two loads and an isotropic behaviour.
void FillStudy(TestStudy& study, const std::string& name) {
  // The order of adding matters to callers: L1 becomes load 0 and F1 load 1, and the test that
  // saves into the load folder picks its changed and unchanged load by these positions.
  study.SetName(name);
  auto load = std::make_shared<TestLoad>();
  load->SetName("L1");
  load->SetMagnitude(0.1);
  study.GetLoads().Add(load);
  auto force = std::make_shared<TestForceLoad>();
  force->SetName("F1");
  // 1e20 lies beyond the 64-bit integer range, which ends near 1.8e19, so it must be written and
  // read back as a floating-point number.
  force->SetForce(1e20);
  study.GetLoads().Add(force);
  auto behavior = std::make_shared<TestBehaviorIsotropic>();
  behavior->SetModulus(210000.0);
  study.GetBehavior().Set(behavior);
}

// The fixture project: a separated project written by this writer, with unknown
// attributes, types, relationships and enumeration texts, arrays, pointers and
// payloads.
const std::string kFixture = std::string(TOVRANE_TEST_DATA_DIR) + "/Obrentis/project";
// Identifier of the study at the root of the fixture, used to load it from each layout.
const char* kFixtureStudy = "682d2cda-dfb8-40f0-8ab9-d06c7c51072e";

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    // A subfolder is recorded by a fixed marker and not entered, so changes inside it do not show
    // in a comparison of two snapshots.
    files[name] = fs::is_directory(path) ? std::string("<folder>") : ReadFile(path);
  }
  return files;
}

// Copies one level of plain files into a folder that must already exist. Tests work on such a
// copy, so the fixture itself is not written to.
void CopyFolder(const std::string& from, const std::string& to) {
  for (const std::string& name : FolderNames(from)) {
    fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
  }
}

// The file names of a folder whose extension is ".json".
std::vector<std::string> JsonNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FolderNames(folder)) {
    // The extension is the part from the last dot on, so "x.relationships.json" is listed as well
    // as "x.json", while payload files with another extension are left out.
    if (fs::path(name).extension() == ".json") names.push_back(name);
  }
  return names;
}

// Puts one message on each line, for the output of a failed assertion.
std::string TextOf(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

}  // namespace


TEST_F(ObrentisProjectTest, LoadsByIdentifierFromASeparatedFolder) {
  ScratchFolder folder("separated");
  TestStudy study;
  FillStudy(study, "S");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);

  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  EXPECT_TRUE(loaded.Equals(study));
  EXPECT_EQ(loaded.GetId(), study.GetId());
  EXPECT_EQ(loaded.GetLoads().size(), 2u);
  EXPECT_EQ(loaded.GetState(), ObjectState::Loaded);

  // A valid identifier without a document of its own.
  const std::string missing = TestStudy().GetId();
  TestStudy none;
  EXPECT_EQ(LoadFromFolderById(none, folder.Path().c_str(), missing, mBoard), status::kNotFound);
  EXPECT_EQ(MessageTexts(mBoard),
            std::vector<std::string>{"Can't get json file for object id: " + missing});
  EXPECT_EQ(none.GetState(), ObjectState::New);
}

TEST_F(ObrentisProjectTest, NullPathAndEmptyIdentifierAreRefused) {
  ScratchFolder folder("arguments");
  TestStudy study;
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  const struct {
    const char* path;
    std::string id;
    std::int32_t code;
    const char* message;
  } cases[] = {{nullptr, study.GetId(), status::kNotFound, "Empty path."},
               {folder.Path().c_str(), "", status::kInvalidId, "Empty Id."}};
  // Both rounds use the same board and compare its whole list. The second round expects "Empty
  // Id." alone, so a load must drop what an earlier load reported.
  for (const auto& c : cases) {
    TestStudy loaded;
    EXPECT_EQ(LoadFromFolderById(loaded, c.path, c.id, mBoard), c.code) << c.message;
    EXPECT_EQ(MessageTexts(mBoard), std::vector<std::string>{c.message});
    // Without a board of the caller's the root's own board gets the message.
    TestStudy own;
    EXPECT_EQ(LoadFromFolderById(own, c.path, c.id, nullptr), c.code);
    EXPECT_EQ(MessageTexts(own.GetMessageBoard()), std::vector<std::string>{c.message});
  }
}

TEST_F(ObrentisProjectTest, AFolderWithOnlyProjectJsonLoadsThroughIt) {
  ScratchFolder folder("onefile");
  TestStudy study;
  FillStudy(study, "S");
  // Format 1 puts the study and its members into a single "project.json", where format 0 gives
  // each object a document of its own.
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  ASSERT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"project.json"});

  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  EXPECT_TRUE(loaded.Equals(study));
  EXPECT_EQ(loaded.GetSaveFormat(), SaveFormat::OneFile);

  const std::string missing = TestStudy().GetId();
  TestStudy none;
  // The message is the same as for a separated folder, but the code differs: kInvalidId when the
  // search goes through "project.json", kNotFound when the folder holds separated documents.
  EXPECT_EQ(LoadFromFolderById(none, folder.Path().c_str(), missing, mBoard), status::kInvalidId);
  EXPECT_EQ(MessageTexts(mBoard),
            std::vector<std::string>{"Can't get json file for object id: " + missing});
}

TEST_F(ObrentisProjectTest, BothLayoutsInOneFolderPreferTheObjectsOwnDocument) {
  ScratchFolder folder("both");
  // "project.json" holds the study A in its first form; A's own documents then
  // hold a second form, and a study B stands only in "project.json".
  TestStudy a;
  FillStudy(a, "in project.json");
  TestStudy b;
  FillStudy(b, "only in project.json");
  // B's one-file document is merged into A's.
  ScratchFolder other("other");
  ASSERT_EQ(SaveToFolder(a, folder.Path().c_str(), nullptr, 1), 0);
  ASSERT_EQ(SaveToFolder(b, other.Path().c_str(), nullptr, 1), 0);
  Json::Value merged = ReadJson(folder.File("project.json"));
  const Json::Value second = ReadJson(other.File("project.json"));
  // The objects of a one-file project stand side by side in the "data" array, so appending B's
  // elements gives one file that holds both studies.
  for (const Json::Value& element : second["data"]) {
    merged["data"].append(element);
  }
  WriteFile(folder.File("project.json"), JsonValueToText(merged, 0));
  // The new name tells the two forms of A apart: "separated" can come only from A's own document,
  // since "project.json" was written before the change.
  a.SetName("separated");
  ASSERT_EQ(SaveToFolder(a, folder.Path().c_str(), nullptr, 0), 0);

  TestStudy loadedA;
  ASSERT_EQ(LoadFromFolderById(loadedA, folder.Path().c_str(), a.GetId(), mBoard), 0);
  EXPECT_EQ(loadedA.GetName(), "separated");
  EXPECT_EQ(loadedA.GetSaveFormat(), SaveFormat::SeparatedFiles);
  TestStudy loadedB;
  // B has no document of its own, so the load falls back to "project.json", and the save format of
  // the result records which source was used.
  ASSERT_EQ(LoadFromFolderById(loadedB, folder.Path().c_str(), b.GetId(), mBoard), 0) << TextOf(MessageTexts(mBoard));
  EXPECT_EQ(loadedB.GetName(), "only in project.json");
  EXPECT_EQ(loadedB.GetSaveFormat(), SaveFormat::OneFile);
  EXPECT_TRUE(loadedB.Equals(b));
}

TEST_F(ObrentisProjectTest, OnlyTheExactProjectJsonIsTaken) {
  // "Project.JSON" is another file on this system; the folder is searched in
  // byte order, so the file system's order never decides.
  ScratchFolder folder("names");
  TestStudy study;
  study.SetName("upper");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  // In byte order "P" (0x50) comes before "p" (0x70). A search that ignored case would therefore
  // meet "Project.JSON" first and load the name "upper".
  fs::rename(folder.File("project.json"), folder.File("Project.JSON"));
  study.SetName("lower");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  // A search by the beginning of the name could pick up this file, whose text would not parse.
  WriteFile(folder.File("project.json.bak"), "not json");

  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);
  EXPECT_EQ(loaded.GetName(), "lower");
  TestStudy byType;
  ASSERT_EQ(LoadProject(byType, folder.Path().c_str(), "", mBoard), 0);
  EXPECT_EQ(byType.GetName(), "lower");

  // Without "project.json" the other spelling is no project.
  ASSERT_TRUE(RemoveFile(folder.File("project.json")));
  // "Project.JSON" and "project.json.bak" are still in the folder at this point, so the refusal
  // shows that neither spelling is accepted as a stand-alone project.
  TestStudy none;
  EXPECT_EQ(LoadProject(none, folder.Path().c_str(), "", mBoard), status::kNotFound);
  EXPECT_EQ(MessageTexts(mBoard).back(), "Cannot load project from " + folder.Path());
}

TEST_F(ObrentisProjectTest, LoadProjectFindsTheRootByPathOrByType) {
  ScratchFolder folder("bytype");
  TestStudy study;
  FillStudy(study, "S");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);

  // The document's own path names the object.
  TestStudy byPath;
  const std::string document = folder.File(study.GetId() + ".json");
  // The root is taken from the file name, so this works although the folder also holds the
  // documents of the loads and the behaviour.
  ASSERT_EQ(LoadProject(byPath, document.c_str(), "", mBoard), 0);
  EXPECT_TRUE(byPath.Equals(study));

  // The one study of the folder.
  TestStudy byType;
  ASSERT_EQ(LoadProject(byType, folder.Path().c_str(), "", mBoard), 0);
  EXPECT_EQ(byType.GetId(), study.GetId());

  // Two studies: no choice is made.
  TestStudy second;
  // An empty study is enough: the search counts objects of the root's type, whatever they contain,
  // and stops when there is more than one. The message gives the type in lower case.
  ASSERT_EQ(SaveToFolder(second, folder.Path().c_str(), nullptr, 0), 0);
  TestStudy ambiguous;
  EXPECT_EQ(LoadProject(ambiguous, folder.Path().c_str(), "", mBoard), status::kNothingFound);
  EXPECT_EQ(MessageTexts(mBoard).back(), "Too many object found of type: teststudy");

  // Other file types and missing folders.
  const std::string text = folder.File("notes.txt");
  WriteFile(text, "x");
  // The file exists, so the refusal rests on its extension and gives kCannotLoad. The missing
  // folder below gives kNotFound instead.
  EXPECT_EQ(LoadProject(ambiguous, text.c_str(), "", mBoard), status::kCannotLoad);
  EXPECT_EQ(MessageTexts(mBoard).back(), "Unsupported file type in " + text);
  const std::string elsewhere = folder.Path() + "/missing/" + std::string(study.GetId()) + ".json";
  EXPECT_EQ(LoadProject(ambiguous, elsewhere.c_str(), "", mBoard), status::kNotFound);
  // The message names the folder part of the path, with its closing slash, and not the document
  // that was asked for.
  EXPECT_EQ(MessageTexts(mBoard).back(), "Cannot load project from " + folder.Path() + "/missing/");
}

TEST_F(ObrentisProjectTest, TheVersionIsCheckedAgainstTheLibrary) {
  // The expected message ends with two closing parentheses, one in this text and one that the
  // cases append.
  const std::string format = "Incorrect version format. Should be major.minor.patch (e.g. 9.1.0)";
  const struct {
    Json::Value version;  // null: no "Version" attribute
    std::int32_t code;
    std::vector<std::string> messages;
  } cases[] = {
      {"14.13.0", 0,
       {"Project with higher Minor version (14.13.0) than current ObrentisDataModel library "
        "version loaded (14.12.0)."}},
      {"15.0.0", -2013265911,
       {"Unable to load project saved with higher Major version (15.0.0) then current "
        "ObrentisDataModel library version (14.12.0)."}},
      {"14.12.7", 0, {}},
      {"13.99.99", 0, {}},
      {Json::Value(), 0, {}},
      {"14.12", status::kIncorrectVersionFormat, {format + ")"}},
      {14, status::kIncorrectVersionFormat, {format + ")"}},
  };
  // The library stands at 14.12.0. A higher major number refuses the load and a higher minor
  // number loads with a notice. In 14.12.7 the patch number has no effect. For 13.99.99 the lower
  // major number settles it, although 99 is above 12. The last case stores the number 14 instead
  // of a string and fails like the incomplete "14.12".
  for (const auto& c : cases) {
    const std::string label = c.version.isNull() ? "none" : c.version.asString();
    ScratchFolder folder("version");
    Json::Value attributes(Json::objectValue);
    attributes["Name"] = "v";
    if (!c.version.isNull()) attributes["Version"] = c.version;
    const std::string id = TestChainRoot().GetId();
    WriteDocument(folder.Path(), id, "TestChainRoot", attributes);
    TestChainRoot loaded;
    EXPECT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), id, mBoard), c.code) << label;
    EXPECT_EQ(MessageTexts(mBoard), c.messages) << label;
    // The object leaves the New state exactly when the load succeeds, so a refused version leaves
    // it untouched.
    EXPECT_EQ(loaded.GetState() != ObjectState::New, c.code == 0) << label;
    // Holds for the higher minor version alone: the load succeeds, yet leaves a message, which
    // must therefore be marked as information and not as an error.
    if (c.code == 0 && !c.messages.empty()) {
      EXPECT_EQ(mBoard->GetMessages()[0]->GetCode(), status::kInfoHigherMinorVersion);
      EXPECT_EQ(mBoard->GetMessages()[0]->GetSeverity(), kSeverityInfo);
    }
  }
}

TEST_F(ObrentisProjectTest, TheVersionCheckDescendsIntoAttributes) {
  Json::Value project(Json::objectValue);
  project["type"] = "Project";
  project["attributes"]["Version"] = "15.1.0";
  // The version is not at the top level of this value but inside "attributes", so the check has to
  // step down to find it.
  EXPECT_EQ(CheckProjectVersion(project, false, mBoard), status::kHigherMajorVersion);
  project["attributes"].removeMember("Version");
  EXPECT_EQ(CheckProjectVersion(project, false, mBoard), 0);
  // A whole file handed in: "data" without a version fails only for a project.
  Json::Value file(Json::objectValue);
  file["data"] = Json::Value(Json::arrayValue);
  EXPECT_EQ(CheckProjectVersion(file, false, mBoard), 0);
  // With the second argument true a missing version is an error, while the same value passes with
  // false in the line before.
  EXPECT_EQ(CheckProjectVersion(file, true, mBoard), status::kIncorrectVersionFormat);
  Json::Value broken(Json::objectValue);
  broken["attributes"] = Json::Value(Json::arrayValue);
  // Earlier checks in this test reported to the same board; emptying it lets the whole list be
  // compared with the one message expected.
  mBoard->Clear();
  EXPECT_EQ(CheckProjectVersion(broken, false, mBoard), status::kCannotLoad);
  EXPECT_EQ(MessageTexts(mBoard), std::vector<std::string>{
                                      "Corrupted Version member in Json file. Not proper file format."});
  // Without a board the code alone comes back.
  EXPECT_EQ(CheckProjectVersion(broken, false, nullptr), status::kCannotLoad);
}

TEST_F(ObrentisProjectTest, SaveRefusesBadFoldersAndFormats) {
  ScratchFolder folder("refused");
  TestStudy study;
  EXPECT_EQ(SaveToFolder(study, nullptr, nullptr, 0), status::kEmptyFolderName);
  EXPECT_EQ(MessageTexts(study.GetMessageBoard()).back(), "Folder name cannot be empty.");

  const std::string file = folder.File("plain");
  // A plain file occupies the name, so no folder can be made there. Its content must survive the
  // attempt.
  WriteFile(file, "x");
  EXPECT_EQ(SaveToFolder(study, file.c_str(), nullptr, 0), status::kCannotCreateFolder);
  EXPECT_EQ(MessageTexts(study.GetMessageBoard()).back(), "Cannot create directory " + file);
  EXPECT_EQ(ReadFile(file), "x");

  const std::string target = folder.File("target");
  // Format 2 is neither of the two layouts. The save ends without leaving a file in the target,
  // and the study stays New.
  EXPECT_EQ(SaveToFolder(study, target.c_str(), nullptr, 2), status::kWriteFailed);
  EXPECT_EQ(MessageTexts(study.GetMessageBoard()).back(), "Error while saving");
  EXPECT_TRUE(FolderNames(target).empty());
  EXPECT_EQ(study.GetState(), ObjectState::New);
}

TEST_F(ObrentisProjectTest, SavingIntoTheLoadFolderWritesOnlyWhatChanged) {
  ScratchFolder folder("source");
  TestStudy study;
  FillStudy(study, "S");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), mBoard), 0);

  // Marks every document so that a rewrite shows.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const std::string& name : FolderNames(folder.Path())) {
    fs::last_write_time(folder.File(name), old);
  }
  const auto untouched = [&](const std::string& id) {
    return fs::last_write_time(folder.File(id + ".json")) == old;
  };
  // Load 1 stays as it was loaded, load 0 is changed and a third load is added, which gives one
  // case each of untouched, rewritten and new.
  const std::string unchangedId = loaded.GetLoads()[1]->GetId();
  const std::string changedId = loaded.GetLoads()[0]->GetId();
  loaded.GetLoads()[0]->SetMagnitude(7.5);
  auto added = std::make_shared<TestLoad>();
  loaded.GetLoads().Add(added);

  ASSERT_EQ(SaveToFolder(loaded, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_TRUE(untouched(unchangedId));
  // Adding a load changes the study's relationships but none of its attributes, so the study's own
  // document keeps its old time.
  EXPECT_TRUE(untouched(loaded.GetId()));
  EXPECT_TRUE(untouched(loaded.GetBehavior().Get()->GetId()));
  EXPECT_FALSE(untouched(changedId));
  EXPECT_TRUE(PathExists(folder.File(added->GetId() + ".json")));

  // Into another folder everything is written and the source stays as it was.
  const std::map<std::string, std::string> before = Snapshot(folder.Path());
  ScratchFolder other("other");
  // All objects are unchanged since the last save, but the target is a different folder, so their
  // state must not hold them back: the copy would otherwise be incomplete.
  ASSERT_EQ(SaveToFolder(loaded, other.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(Snapshot(folder.Path()), before);
  EXPECT_EQ(JsonNames(other.Path()), JsonNames(folder.Path()));
  TestStudy copy;
  ASSERT_EQ(LoadFromFolderById(copy, other.Path().c_str(), loaded.GetId(), mBoard), 0);
  EXPECT_TRUE(copy.Equals(loaded));
  EXPECT_EQ(copy.GetLoads()[0]->GetMagnitude(), 7.5);
}

TEST_F(ObrentisProjectTest, AFailedOneFileSaveKeepsTheEarlierProjectJson) {
  ScratchFolder folder("failed");
  TestStudy study;
  FillStudy(study, "S");
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  const std::string before = ReadFile(folder.File("project.json"));

  // A member whose payload writer fails ends the save.
  auto geometry = std::make_shared<TestGeometry>();
  // The payload writer reports failure with -1, which has to end the save of the whole study and
  // not just skip this geometry.
  geometry->GetComponent().SetWriter([](const char*) { return -1; });
  study.GetGeometry().Add(geometry);
  study.SetName("changed");
  // The earlier file must stay byte for byte the same, so the new text cannot be written directly
  // over it. The loop below checks that no temporary file remains either.
  EXPECT_NE(SaveToFolder(study, folder.Path().c_str(), nullptr, 1), 0);
  EXPECT_EQ(ReadFile(folder.File("project.json")), before);
  for (const std::string& name : FolderNames(folder.Path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }

  // A "project.json" that cannot be replaced: a folder of that name.
  ScratchFolder blocked("blocked");
  // Here the content can be produced, but the final step fails, because a folder already bears the
  // name of the file to be put in place.
  fs::create_directory(blocked.File("project.json"));
  TestStudy other;
  EXPECT_EQ(SaveToFolder(other, blocked.Path().c_str(), nullptr, 1), status::kWriteFailed);
  EXPECT_EQ(MessageTexts(other.GetMessageBoard()).back(),
            "Error during save to \"" + blocked.Path() + "\" directory");
  EXPECT_TRUE(IsDirectory(blocked.File("project.json")));
  EXPECT_EQ(FolderNames(blocked.Path()), std::vector<std::string>{"project.json"});
}

TEST_F(ObrentisProjectTest, HostileProjectsStayInsideTheirFolder) {
  ScratchFolder outside("outside");
  const std::string project = outside.File("project");
  // The project lies one level inside a scratch folder, so a path that climbs out with ".." ends
  // in a place whose files the test can compare.
  fs::create_directory(project);
  // A valid study document just outside the project folder, and a file that a
  // payload name could reach.
  const std::string foreign = TestStudy().GetId();
  WriteDocument(outside.Path(), "x", "TestStudy", Json::Value(Json::objectValue));
  WriteDocument(outside.Path(), foreign, "TestStudy", Json::Value(Json::objectValue));
  WriteFile(outside.File("victim"), "keep");
  const std::map<std::string, std::string> outsideBefore = Snapshot(outside.Path());

  // An identifier that climbs out of the folder.
  TestStudy climbing;
  // "../x" would lead to "x.json" in the outer folder, which exists and holds a valid study. The
  // refusal must therefore come from the identifier itself, not from a missing file.
  EXPECT_EQ(LoadFromFolderById(climbing, project.c_str(), "../x", mBoard), status::kInvalidId);
  EXPECT_EQ(MessageTexts(mBoard), std::vector<std::string>{"Can't get json file for object id: ../x"});
  EXPECT_EQ(climbing.GetState(), ObjectState::New);

  // A document stored under another identifier than its file name.
  const std::string own = TestStudy().GetId();
  WriteDocument(project, own, "TestStudy", Json::Value(Json::objectValue));
  Json::Value document = ReadJson(project + "/" + own + ".json");
  // The document now claims the identifier of the study outside the project, while its file name
  // keeps its own. The mismatch has to be refused, and the root stays New.
  document["data"][0]["id"] = foreign;
  WriteFile(project + "/" + own + ".json", JsonValueToText(document, 0));
  TestStudy shadowed;
  EXPECT_EQ(LoadFromFolderById(shadowed, project.c_str(), own, mBoard), status::kIncorrectSyntax);
  EXPECT_EQ(shadowed.GetState(), ObjectState::New);

  // A payload document whose extension climbs out of the folder.
  TestGeometry geometry;
  // The geometry needs a payload first, so that the save produces a payload document whose
  // extension can then be changed.
  WriteShapePayload(geometry);
  ASSERT_EQ(SaveToFolder(geometry, project.c_str(), nullptr, 0), 0);
  const std::string payloadDoc = project + "/" + geometry.GetComponent().GetId() + ".json";
  Json::Value payload = ReadJson(payloadDoc);
  // Joined to the payload's identifier this gives "project/<id>/../../victim". The first ".."
  // undoes the identifier, the second leaves the project folder, and the path ends at the "victim"
  // file.
  payload["data"][0]["attributes"]["extension"] = "/../../victim";
  WriteFile(payloadDoc, JsonValueToText(payload, 0));
  TestGeometry loaded;
  EXPECT_EQ(LoadFromFolderById(loaded, project.c_str(), geometry.GetId(), mBoard),
            status::kIncorrectSyntax);
  ScratchFolder target("target");
  // Saving after the refused load is a second way to reach that file, this time by copying a
  // payload, so the outer folder is compared only after this step.
  EXPECT_EQ(SaveToFolder(loaded, target.Path().c_str(), nullptr, 0), 0);

  const std::map<std::string, std::string> outsideAfter = Snapshot(outside.Path());
  for (const auto& [name, bytes] : outsideBefore) {
    if (name == "project") continue;
    ASSERT_TRUE(outsideAfter.count(name)) << name;
    EXPECT_EQ(outsideAfter.at(name), bytes) << name;
  }
  // The loop above looks at names that existed before; equal counts also rule out a new file
  // beside them.
  EXPECT_EQ(outsideAfter.size(), outsideBefore.size());
  EXPECT_EQ(ReadFile(outside.File("victim")), "keep");
}

TEST_F(ObrentisProjectTest, TheFixtureRoundTripsAcrossTheLayouts) {
  ScratchFolder first("first");
  ScratchFolder second("second");
  ScratchFolder third("third");
  CopyFolder(kFixture, first.Path());

  // The project goes from separated files to one file and back to separated files. Each step loads
  // into a new study, so nothing can survive in memory alone.
  TestStudy original;
  const std::int32_t loadedFirst =
      LoadFromFolderById(original, first.Path().c_str(), kFixtureStudy, mBoard);
  ASSERT_EQ(loadedFirst, 0) << TextOf(MessageTexts(mBoard));
  // What this version does not know was found and kept.
  EXPECT_TRUE(original.HasForwardAttributes());
  EXPECT_FALSE(original.GetForwardRelationships().isNull());
  ASSERT_EQ(original.GetLoads().size(), 3u);
  // No class of this name is registered, yet the load keeps its place in the list and its type
  // name, so that it can be written back.
  EXPECT_EQ(original.GetLoads()[2]->GetTypeName(), "TestMagicLoad");
  auto* graded = dynamic_cast<TestBehaviorGraded*>(original.GetBehavior().Get().get());
  ASSERT_NE(graded, nullptr);

  ASSERT_EQ(SaveToFolder(original, second.Path().c_str(), nullptr, 1), 0)
      << TextOf(MessageTexts(original.GetMessageBoard()));
  EXPECT_TRUE(ParseJsonText(ReadFile(second.File("project.json"))).mOk);
  TestStudy fromOneFile;
  ASSERT_EQ(LoadFromFolderById(fromOneFile, second.Path().c_str(), kFixtureStudy, mBoard), 0)
      << TextOf(MessageTexts(mBoard));
  EXPECT_TRUE(fromOneFile.Equals(original));
  EXPECT_EQ(fromOneFile.GetSaveFormat(), SaveFormat::OneFile);

  ASSERT_EQ(SaveToFolder(fromOneFile, third.Path().c_str(), nullptr, 0), 0)
      << TextOf(MessageTexts(fromOneFile.GetMessageBoard()));
  TestStudy fromSeparated;
  ASSERT_EQ(LoadFromFolderById(fromSeparated, third.Path().c_str(), kFixtureStudy, mBoard), 0)
      << TextOf(MessageTexts(mBoard));
  // Payload members compare their paths, so each reload is compared with the tree
  // as it was saved into the reload's folder.
  EXPECT_TRUE(fromSeparated.Equals(fromOneFile));

  // The third folder holds the fixture's documents, equal as JSON values, and its
  // payload files byte for byte.
  EXPECT_EQ(FolderNames(third.Path()), FolderNames(kFixture));
  for (const std::string& name : FolderNames(kFixture)) {
    if (fs::path(name).extension() == ".json") {
      // JSON is compared as values, so spacing and the order of members may differ. Payload files
      // have no such freedom and are compared as bytes.
      EXPECT_EQ(ReadJson(third.File(name)), ReadJson(kFixture + "/" + name)) << name;
    } else {
      EXPECT_EQ(ReadFile(third.File(name)), ReadFile(kFixture + "/" + name)) << name;
    }
  }
}

TEST_F(ObrentisProjectTest, KeptDocumentsOfAOneFileProjectAreWrittenIntoItsOwnFolder) {
  ScratchFolder first("first");
  ScratchFolder second("second");
  CopyFolder(kFixture, first.Path());
  TestStudy original;
  ASSERT_EQ(LoadFromFolderById(original, first.Path().c_str(), kFixtureStudy, mBoard), 0);
  ASSERT_EQ(SaveToFolder(original, second.Path().c_str(), nullptr, 1), 0);

  // Saved separated into the folder it came from, the study's kept documents,
  // which stand only inside "project.json", are written out beside it.
  TestStudy fromOneFile;
  ASSERT_EQ(LoadFromFolderById(fromOneFile, second.Path().c_str(), kFixtureStudy, mBoard), 0);
  // The loaded objects are unchanged and the folder is their own, which would normally mean that
  // nothing is written. The layout differs, however, so their separate documents do not exist yet
  // and have to be made.
  ASSERT_EQ(SaveToFolder(fromOneFile, second.Path().c_str(), nullptr, 0), 0)
      << TextOf(MessageTexts(fromOneFile.GetMessageBoard()));
  for (const char* name : {"5e0f6a3b-2c41-4d8e-9a7f-1b2c3d4e5f60.json",
                           "5e0f6a3b-2c41-4d8e-9a7f-1b2c3d4e5f60.relationships.json",
                           "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293.json",
                           "682d2cda-dfb8-40f0-8ab9-d06c7c51072e.relationships.json"}) {
    // The comparison is with the fixture itself, so the documents must have come through the
    // one-file form without loss.
    EXPECT_EQ(ReadJson(second.File(name)), ReadJson(kFixture + "/" + name)) << name;
  }
  TestStudy reloaded;
  ASSERT_EQ(LoadFromFolderById(reloaded, second.Path().c_str(), kFixtureStudy, mBoard), 0);
  // "project.json" is still in the folder, but an object's own document comes first, so this load
  // reads the files just written.
  EXPECT_EQ(reloaded.GetSaveFormat(), SaveFormat::SeparatedFiles);
  EXPECT_TRUE(reloaded.Equals(fromOneFile));
  // Both kept documents are found again, so a further save could still pass them on.
  EXPECT_EQ(reloaded.GetForwardDocuments().size(), 2u);
}

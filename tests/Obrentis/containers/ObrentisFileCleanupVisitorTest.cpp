// Cleanup of removed and replaced objects, and the consistency visitor behind it.
#include "Obrentis/containers/ObrentisFileCleanupVisitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Obrentis/containers/ObrentisCheckConsistencyVisitor.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

class ObrentisFileCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }

  // A geometry with every payload filled and an embedded origin.
  std::shared_ptr<TestGeometry> MakeGeometry(const std::string& outside) {
    auto geometry = std::make_shared<TestGeometry>();
    WriteShapePayload(*geometry);
    geometry->GetExternalGeometry().SetSourcePath(outside);
    geometry->GetData().GetDoubles() = {1.0, 2.0};
    return geometry;
  }

  // Every file that a saved geometry owns.
  static std::vector<std::string> FilesOf(const TestGeometry& geometry) {
    const std::string component = geometry.GetComponent().GetId();
    const std::string external = geometry.GetExternalGeometry().GetId();
    return {geometry.GetId() + ".json",
            geometry.GetId() + ".relationships.json",
            geometry.GetId() + ".file.obr",
            geometry.GetOrigin().GetId() + ".json",
            component + ".json",
            component + ".file.obrentis",
            external + ".json",
            external + ".file.txt"};
  }
};

}  // namespace

TEST_F(ObrentisFileCleanupTest, RemovingEveryElementDeletesItsFilesInTheSaveFolderOnly) {
  ScratchFolder folder("remove_all");
  ScratchFolder elsewhere("remove_all_b");
  ScratchFolder outside("remove_all_outside");
  WriteFile(outside.File("part.txt"), "outside");
  WriteFile(folder.File("notes.file.obr"), "planted");

  TestStudy study;
  study.GetGeometry().Add(MakeGeometry(outside.File("part.txt")));
  study.GetGeometry().Add(MakeGeometry(outside.File("part.txt")));
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  for (const auto& geometry : study.GetGeometry()) {
    for (const std::string& name : FilesOf(*geometry)) {
      EXPECT_TRUE(PathExists(folder.File(name))) << name;
    }
  }

  // Loaded and emptied, then saved into another folder: the source is untouched.
  const std::vector<std::string> before = FolderNames(folder.Path());
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), nullptr), 0);
  ASSERT_EQ(loaded.GetGeometry().size(), 2u);
  loaded.GetGeometry().Remove(0);
  loaded.GetGeometry().Remove(0);
  ASSERT_EQ(SaveToFolder(loaded, elsewhere.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(FolderNames(folder.Path()), before);
  EXPECT_EQ(FolderNames(elsewhere.Path()), std::vector<std::string>{study.GetId() + ".json"});

  // Emptied in its own folder: the documents, what lies below them, the payloads,
  // the key and the emptied relationships document go; nothing else does.
  study.GetGeometry().Remove(1);
  study.GetGeometry().Remove(0);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  std::vector<std::string> left{"notes.file.obr", study.GetId() + ".json"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(FolderNames(folder.Path()), left);
  EXPECT_EQ(ReadFile(outside.File("part.txt")), "outside");
}

TEST_F(ObrentisFileCleanupTest, ElementsAddedAgainOrMovedKeepTheirFiles) {
  ScratchFolder folder("readd");
  ScratchFolder outside("readd_outside");
  WriteFile(outside.File("part.txt"), "outside");
  TestStudy study;
  auto kept = MakeGeometry(outside.File("part.txt"));
  auto dropped = MakeGeometry(outside.File("part.txt"));
  study.GetGeometry().Add(kept);
  study.GetGeometry().Add(dropped);
  auto moved = std::make_shared<TestLoad>();
  study.GetLoads().Add(moved);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);

  study.GetGeometry().Remove(0);
  study.GetGeometry().Remove(0);
  study.GetGeometry().Add(kept);
  study.GetLoads().Remove(0);
  study.GetArchive().Add(moved);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  for (const std::string& name : FilesOf(*kept)) EXPECT_TRUE(PathExists(folder.File(name))) << name;
  for (const std::string& name : FilesOf(*dropped)) {
    EXPECT_FALSE(PathExists(folder.File(name))) << name;
  }
  EXPECT_TRUE(PathExists(folder.File(moved->GetId() + ".json")));

  // The project still loads with everything it lists.
  TestStudy loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), study.GetId(), nullptr), 0);
  EXPECT_EQ(loaded.GetGeometry().size(), 1u);
  EXPECT_EQ(loaded.GetArchive().size(), 1u);
  EXPECT_TRUE(loaded.GetLoads().empty());
}

TEST_F(ObrentisFileCleanupTest, AGivenKeepTreeAndTheDeleteFlag) {
  ScratchFolder folder("keep_tree");
  TestStudy study;
  auto load = std::make_shared<TestLoad>();
  study.GetLoads().Add(load);
  ASSERT_EQ(SaveToFolder(study, folder.Path().c_str(), nullptr, 0), 0);
  const std::string document = folder.File(load->GetId() + ".json");

  // Without the delete flag nothing goes, whatever the keep tree holds.
  ObrentisFileCleanupVisitor keepAll(nullptr, false, folder.Path());
  load->Traverse(keepAll);
  EXPECT_TRUE(PathExists(document));

  // Another object with the identifier in the keep tree keeps the files.
  TestStudy keepTree;
  keepTree.GetArchive().Add(std::make_shared<TestLoad>(*load));
  ObrentisFileCleanupVisitor duplicate(&keepTree, true, folder.Path());
  load->Traverse(duplicate);
  EXPECT_TRUE(PathExists(document));

  // The object itself in the keep tree is no reason to keep them.
  ObrentisFileCleanupVisitor itself(&study, true, folder.Path());
  load->Traverse(itself);
  EXPECT_FALSE(PathExists(document));
  // Files that are not there are passed over.
  load->Traverse(itself);
}

TEST(ObrentisCheckConsistencyVisitor, CountsObjectsAndPayloadMembers) {
  TestStudy study;
  auto load = std::make_shared<TestLoad>();
  auto geometry = std::make_shared<TestGeometry>();
  study.GetLoads().Add(load);
  study.GetGeometry().Add(geometry);

  ObrentisCheckConsistencyVisitor once(load->GetId(), nullptr);
  study.Traverse(once);
  EXPECT_EQ(once.GetCount(), 1);
  EXPECT_FALSE(once.IsDone());

  auto copy = std::make_shared<TestLoad>(*load);
  study.GetArchive().Add(copy);
  ObrentisCheckConsistencyVisitor twice(load->GetId(), nullptr);
  study.Traverse(twice);
  EXPECT_EQ(twice.GetCount(), 2);
  EXPECT_TRUE(twice.IsDone());

  ObrentisCheckConsistencyVisitor target(load->GetId(), load.get());
  study.Traverse(target);
  EXPECT_EQ(target.GetDuplicate(), copy.get());
  EXPECT_EQ(target.GetCount(), 0);

  // Payload members count by their identifier; a binary one by its owner's,
  // which the owner itself carries too.
  ObrentisCheckConsistencyVisitor component(geometry->GetComponent().GetId(), nullptr);
  study.Traverse(component);
  EXPECT_EQ(component.GetCount(), 1);
  ObrentisCheckConsistencyVisitor file(geometry->GetExternalGeometry().GetId(), nullptr);
  study.Traverse(file);
  EXPECT_EQ(file.GetCount(), 1);
  geometry->GetData().SetOwnerId(geometry->GetId());
  ObrentisCheckConsistencyVisitor owner(geometry->GetId(), nullptr);
  study.Traverse(owner);
  EXPECT_EQ(owner.GetCount(), 2);
}

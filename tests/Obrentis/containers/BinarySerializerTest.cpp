// Raw numbers written as a headerless payload named after the owner.
#include "Obrentis/containers/BinarySerializer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Obrentis/base/ObrentisStatus.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

TEST(BinarySerializer, WritesTheDoublesElseTheIntegers) {
  ScratchFolder folder("values");
  TestGeometry geometry;
  // Both lists are filled to show which one wins: the doubles are written and the 7 is left out,
  // so the payload is 3 times 8 = 24 bytes with no header.
  geometry.GetData().GetDoubles() = {1.0, 2.0, 3.0};
  geometry.GetData().GetIntegers() = {7};
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  const std::string name = geometry.GetId() + ".file.obr";
  const std::string bytes = ReadFile(folder.File(name));
  ASSERT_EQ(bytes.size(), 24u);
  // The value 1.0 as an eight-byte IEEE double, lowest byte first.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
  EXPECT_EQ(ReadJson(folder.File(geometry.GetId() + ".json"))["data"][0]["attributes"]["Data"]
                .asString(),
            name);
  // The member has no identifier of its own in the file name; it takes that of the geometry, which
  // is why the payload name starts with the geometry's id.
  EXPECT_EQ(geometry.GetData().GetOwnerId(), geometry.GetId());

  // With the doubles gone the integers are written, four bytes each and lowest byte first. The
  // payload keeps its name, so the 24 bytes from the first save must be replaced by these 8, with
  // no old tail left.
  geometry.GetData().GetDoubles().clear();
  geometry.GetData().GetIntegers() = {1, -1};
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(folder.File(name)), std::string("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8));

  // No values and no earlier payload: the attribute is empty.
  TestGeometry bare;
  ASSERT_EQ(SaveToFolder(bare, folder.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadJson(folder.File(bare.GetId() + ".json"))["data"][0]["attributes"]["Data"],
            Json::Value(""));
}

TEST(BinarySerializer, CarriedOverOnLoadAndSaveAndAFailedWriteReported) {
  ScratchFolder a("carry_a");
  ScratchFolder b("carry_b");
  TestGeometry geometry;
  geometry.GetData().GetDoubles() = {4.0};
  ASSERT_EQ(SaveToFolder(geometry, a.Path().c_str(), nullptr, 0), 0);
  const std::string name = geometry.GetId() + ".file.obr";
  TestGeometry loaded;
  ASSERT_EQ(LoadFromFolderById(loaded, a.Path().c_str(), geometry.GetId(), nullptr), 0);
  EXPECT_EQ(loaded.GetData().GetPayloadPath(), a.Path() + "/" + name);
  // Loading records where the payload lies but does not read the numbers back. Empty lists
  // together with a known path are what make the next save copy the file.
  EXPECT_TRUE(loaded.GetData().GetDoubles().empty());
  ASSERT_EQ(SaveToFolder(loaded, b.Path().c_str(), nullptr, 0), 0);
  EXPECT_EQ(ReadFile(b.File(name)), ReadFile(a.File(name)));
  EXPECT_EQ(ReadJson(b.File(geometry.GetId() + ".json"))["data"][0]["attributes"]["Data"]
                .asString(),
            name);

  // The payload cannot be written: reported, and the path stays the old one.
  ScratchFolder c("blocked");
  // A directory occupying the payload's name makes the write fail, and the file inside keeps it
  // from being removed as an empty directory.
  std::filesystem::create_directory(c.File(name));
  WriteFile(c.File(name) + "/keep", "x");
  // Fresh values force a real write; with empty lists the save would try to carry the old file
  // over.
  loaded.GetData().GetDoubles() = {5.0};
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  loaded.GetData().SetMessageBoard(board);
  EXPECT_EQ(SaveToFolder(loaded, c.Path().c_str(), nullptr, 0), status::kWriteFailed);
  EXPECT_EQ(MessageTexts(board), std::vector<std::string>{"Cannot write " + c.Path() + "/" + name});
  // The last successful save went to the second folder. Keeping that path matters because it still
  // names an existing payload, while the blocked one does not.
  EXPECT_EQ(loaded.GetData().GetPayloadPath(), b.Path() + "/" + name);
}

TEST(BinarySerializer, AMissingPayloadIsAWarningOnLoad) {
  ScratchFolder folder("missing");
  TestGeometry geometry;
  geometry.GetData().GetDoubles() = {4.0};
  ASSERT_EQ(SaveToFolder(geometry, folder.Path().c_str(), nullptr, 0), 0);
  // The documents stay in place, so the load succeeds up to the point where it looks for the
  // payload.
  ASSERT_TRUE(RemoveFile(folder.File(geometry.GetId() + ".file.obr")));
  const BoardPtr board = std::make_shared<ObrentisMessageBoard>();
  TestGeometry loaded;
  // Must be read before the load. The warning starts with the identifier the owner had until then,
  // whereas the path inside the same message uses the identifier taken from the document.
  const std::string owner = loaded.GetData().GetOwnerId();
  // Loaded, with the warning's number as the result.
  ASSERT_EQ(LoadFromFolderById(loaded, folder.Path().c_str(), geometry.GetId(), board),
            status::kWarningPayloadMissing);
  EXPECT_EQ(loaded.GetState(), ObjectState::Loaded);
  EXPECT_EQ(loaded.GetId(), geometry.GetId());
  ASSERT_EQ(board->GetMessages().size(), 1u);
  EXPECT_EQ(board->GetMessages()[0]->GetCode(), status::kWarningPayloadMissing);
  EXPECT_EQ(MessageTexts(board)[0], owner + ": Cannot find " + folder.Path() + "/" +
                                        geometry.GetId() + ".file.obr");
}

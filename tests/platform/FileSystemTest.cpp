#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder holding one of each kind of entry the queries tell apart:
// a file, a folder with one file, an empty folder, links to both and a
// dangling one, and a named pipe.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  void TearDown() override { fs::remove_all(mRoot); }

  // Makes the scratch folder afresh.
  void Build() {
    mRoot = (fs::temp_directory_path() / ("tovrane_fs_" + std::to_string(platform::ProcessId()))).string();
    fs::remove_all(mRoot);
    fs::create_directories(Path("folder"));
    fs::create_directories(Path("empty"));
    Write("file", "text");
    Write("folder/inside", "x");
    fs::create_symlink(Path("file"), Path("linkToFile"));
    fs::create_symlink(Path("folder"), Path("linkToFolder"));
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  }

  std::string Path(const std::string& name) const { return mRoot + "/" + name; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  std::string mRoot;
};

TEST_F(FileSystemTest, PathKindFollowsLinksAndTellsFoldersFromFiles) {
  using platform::PathKind;
  struct Case {
    std::string path;  // below the scratch folder, unless absolute or empty
    PathKind kind;
  };
  const Case cases[] = {
      {"file", PathKind::File},          {"folder", PathKind::Folder},
      {"folder/", PathKind::Folder},     {"folder/inside", PathKind::File},
      {"file/", PathKind::Missing},  // a file does not take a trailing separator
      {"file/below", PathKind::Missing}, {"missing", PathKind::Missing},
      {"linkToFile", PathKind::File},    {"linkToFolder", PathKind::Folder},
      {"dangling", PathKind::Missing},   {"pipe", PathKind::File},
      {"", PathKind::Missing},
  };
  for (const Case& c : cases) {
    const std::string path = c.path.empty() ? std::string() : Path(c.path);
    SCOPED_TRACE("path [" + path + "]");
    EXPECT_EQ(platform::GetPathKind(path), c.kind);
    EXPECT_EQ(platform::FileExists(path), c.kind == PathKind::File);
    EXPECT_EQ(platform::FolderExists(path), c.kind == PathKind::Folder);
  }
}

TEST_F(FileSystemTest, RegularFilesAreTheOnlyOnesWithASize) {
  fs::create_symlink("/dev/zero", Path("linkToDevice"));
  fs::create_symlink(Path("pipe"), Path("linkToPipe"));
  struct Case {
    std::string path;  // below the scratch folder, unless absolute
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"file", 4u},        {"linkToFile", 4u},         {"folder/inside", 1u}, {"folder", std::nullopt},
      {"pipe", std::nullopt}, {"linkToPipe", std::nullopt}, {"/dev/zero", std::nullopt},
      {"linkToDevice", std::nullopt}, {"dangling", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = c.path[0] == '/' ? c.path : Path(c.path);
    SCOPED_TRACE("path [" + path + "]");
    EXPECT_EQ(platform::RegularFileSize(path), c.size);
    EXPECT_EQ(platform::IsRegularFile(path), c.size.has_value());
  }
}

TEST_F(FileSystemTest, CreateFoldersMakesMissingParentsAndRefusesFiles) {
  struct Case {
    std::string path;
    bool created;
  };
  const Case cases[] = {
      {"new/deeper/deepest", true}, {"folder", true},  // an existing folder is no failure
      {"linkToFolder/sub", true},   {"file", false},  {"file/sub", false}, {"", false},
  };
  for (const Case& c : cases) {
    const std::string path = c.path.empty() ? std::string() : Path(c.path);
    SCOPED_TRACE("path [" + path + "]");
    EXPECT_EQ(platform::CreateFolders(path), c.created);
    EXPECT_EQ(platform::FolderExists(path), c.created);
  }
  EXPECT_TRUE(fs::is_directory(Path("folder/sub"))) << "created through the link";
  EXPECT_TRUE(fs::is_regular_file(Path("file")));
}

TEST_F(FileSystemTest, RemovalTakesFilesLinksAndEmptyFoldersOnly) {
  struct Case {
    std::string name;
    bool removed;  // by RemoveFileOrEmptyFolder
    bool deleted;  // by DeleteFile, on a fresh copy of the entry
  };
  const Case cases[] = {
      {"file", true, true},      {"empty", true, false},   {"folder", false, false},
      {"missing", false, false}, {"dangling", true, true}, {"linkToFolder", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool existed = fs::symlink_status(Path(c.name)).type() != fs::file_type::not_found;
    EXPECT_EQ(platform::RemoveFileOrEmptyFolder(Path(c.name)), c.removed);
    EXPECT_EQ(fs::symlink_status(Path(c.name)).type() == fs::file_type::not_found, c.removed || !existed);
    Build();
    EXPECT_EQ(platform::DeleteFile(Path(c.name)), c.deleted);
    EXPECT_EQ(fs::symlink_status(Path(c.name)).type() == fs::file_type::not_found, c.deleted || !existed);
    Build();
  }
  // A link goes, what it points to stays.
  EXPECT_TRUE(platform::RemoveFileOrEmptyFolder(Path("linkToFile")));
  EXPECT_TRUE(fs::is_regular_file(Path("file")));
  EXPECT_FALSE(platform::RemoveFileOrEmptyFolder(""));
}

TEST_F(FileSystemTest, FolderEntryNamesListsEverythingButDotEntries) {
  Write("folder/.hidden", "");
  fs::create_directories(Path("folder/sub"));
  std::vector<std::string> names = platform::FolderEntryNames(Path("folder"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "inside", "sub"}));
  EXPECT_EQ(platform::FolderEntryNames(Path("linkToFolder")).size(), 3u);
  EXPECT_TRUE(platform::FolderEntryNames(Path("empty")).empty());
  EXPECT_TRUE(platform::FolderEntryNames(Path("missing")).empty());
  EXPECT_TRUE(platform::FolderEntryNames(Path("file")).empty());
  EXPECT_TRUE(platform::FolderEntryNames("").empty());
}

TEST_F(FileSystemTest, IsSameFileComparesTheEntriesNotTheTexts) {
  Write("other", "text");
  struct Case {
    std::string first, second;
    bool same;
  };
  const Case cases[] = {
      {"file", "folder/../file", true},  {"file", "linkToFile", true},
      {"folder", "linkToFolder/", true}, {"file", "other", false},  // equal contents, two files
      {"file", "missing", false},        {"missing", "missing", false},
      {"pipe", "pipe", false},  // special files never count as the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    EXPECT_EQ(platform::IsSameFile(Path(c.first), Path(c.second)), c.same);
  }
}

TEST(FileSystem, AbsolutePathPrefixesTheCurrentFolderOnly) {
  std::vector<char> buffer(4096);
  ASSERT_NE(::getcwd(buffer.data(), buffer.size()), nullptr);
  const std::string current(buffer.data());
  EXPECT_EQ(platform::AbsolutePath("a/../b"), current + "/a/../b");
  EXPECT_EQ(platform::AbsolutePath("/x/./y"), "/x/./y");
  EXPECT_EQ(platform::AbsolutePath(""), "");
}

TEST(FileSystem, EnvironmentTellsUnsetFromEmpty) {
  const char* name = "TOVRANE_PLATFORM_TEST_VARIABLE";
  ::unsetenv(name);
  EXPECT_FALSE(platform::FindEnvironment(name).has_value());
  EXPECT_EQ(platform::GetEnvironment(name), "");
  ::setenv(name, "", 1);
  ASSERT_TRUE(platform::FindEnvironment(name).has_value());
  EXPECT_EQ(*platform::FindEnvironment(name), "");
  EXPECT_EQ(platform::GetEnvironment(name), "");
  ::setenv(name, "a value", 1);
  EXPECT_EQ(platform::FindEnvironment(name).value_or(""), "a value");
  EXPECT_EQ(platform::GetEnvironment(name), "a value");
  ::unsetenv(name);
}

}  // namespace

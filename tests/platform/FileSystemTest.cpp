#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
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

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

}  // namespace

// A link planted at the target or at the next temporary name is never written
// through: the target's link is replaced by the new file, and a taken
// temporary name is skipped.
TEST_F(FileSystemTest, ReplaceFileNeverWritesThroughALink) {
  const std::string outside = Path("folder/inside");
  const std::string target = Path("linkToInside");
  fs::create_symlink(outside, target);
  ASSERT_TRUE(platform::ReplaceFile(target, [](const std::string& t) { return WriteFile(t, "new"); }));
  EXPECT_EQ(ReadFile(outside), "x");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "new");

  // Plant links at the next names this process would use: the first write
  // learns the counter, the links take the names after it.
  std::string seen;
  ASSERT_TRUE(platform::ReplaceFile(Path("probe"), [&](const std::string& t) {
    seen = t;
    return WriteFile(t, "p");
  }));
  const std::string::size_type dash = seen.rfind('-');
  const unsigned next = static_cast<unsigned>(std::stoul(seen.substr(dash + 1))) + 1;
  const std::string stem = Path("out") + seen.substr(Path("probe").size(), dash + 1 - Path("probe").size());
  for (unsigned k = next; k < next + 3; ++k) fs::create_symlink(outside, stem + std::to_string(k));
  std::string used;
  ASSERT_TRUE(platform::ReplaceFile(Path("out"), [&](const std::string& t) {
    used = t;
    return WriteFile(t, "safe");
  }));
  EXPECT_EQ(used, stem + std::to_string(next + 3));
  EXPECT_EQ(ReadFile(outside), "x");
  EXPECT_EQ(ReadFile(Path("out")), "safe");
}

TEST_F(FileSystemTest, ReplaceFileGivesTheSystemsReasonForAFailure) {
  std::string reason;
  EXPECT_FALSE(platform::ReplaceFile(Path("missing/out"), [](const std::string&) { return true; }, reason));
  EXPECT_EQ(reason, "No such file or directory");
  reason.clear();
  // A writer that fails on a full device: /dev/full answers every write so.
  EXPECT_FALSE(platform::ReplaceFile(
      Path("out"),
      [](const std::string&) {
        std::ofstream full("/dev/full");
        full << std::string(1 << 16, 'x');
        full.close();
        return !full.fail();
      },
      reason));
  EXPECT_EQ(reason, "No space left on device");
  EXPECT_FALSE(fs::exists(Path("out")));
}

TEST(FileSystem, ReplaceFileTemporaryNamesAreRecognised) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"DesignOutcome-3.json.tmp1234-0", true}, {"a.tmp1-22", true},          {".tmp1-2", true},
      {"DesignOutcome-3.json", false},          {"a.tmp-2", false},           {"a.tmp12-", false},
      {"a.tmp12-3x", false},                    {"a.tmpx12-3", false},        {"tmp12-3", false},
      {"a.TMP12-3", false},                     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsReplaceFileTemporary(c.name), c.temporary) << c.name;
}

// A temporary file is a leftover only when the process that wrote it is
// gone: this process's and a live one's are still being written.
TEST(FileSystem, LeftoverTemporariesAreThoseOfEndedWriters) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string self = std::to_string(::getpid());
  const std::string ended = std::to_string(child);
  const struct {
    std::string name;
    long process;
    bool leftover;
  } cases[] = {
      {"a.json.tmp" + ended + "-3", child, true},
      {"a.json.tmp" + self + "-0", ::getpid(), false},
      {"a.json.tmp1-0", 1, false},  // init never ends
      {"a.json", 0, false},
      {"a.json.tmp99999999999999999999-1", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ReplaceFileTemporaryProcess(c.name), c.process) << c.name;
    EXPECT_EQ(platform::IsLeftoverTemporary(c.name), c.leftover) << c.name;
  }
}

TEST_F(FileSystemTest, LinksAndRealPaths) {
  EXPECT_TRUE(platform::IsSymbolicLink(Path("linkToFolder")));
  EXPECT_TRUE(platform::IsSymbolicLink(Path("dangling")));
  EXPECT_FALSE(platform::IsSymbolicLink(Path("folder")));
  EXPECT_FALSE(platform::IsSymbolicLink(Path("missing")));

  const std::string real = platform::RealPath(mRoot);
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(platform::RealPath(Path("linkToFolder/../empty")), real + "/empty");  // the link first, then ".."
  EXPECT_EQ(platform::RealPath(Path("linkToFile")), real + "/file");
  EXPECT_EQ(platform::RealPath(Path("dangling")), "");
  EXPECT_EQ(platform::RealPath(""), "");

  const struct {
    const char* folder;
    const char* path;
    bool within;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b", "/a/b/c", true}, {"/a/b/", "/a/b/c", true}, {"/", "/x", true},
      {"/a/b", "/a/bc", false}, {"/a/b", "/a", false},    {"", "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsWithinFolder(c.folder, c.path), c.within) << c.folder << " " << c.path;
}

TEST_F(FileSystemTest, UniqueFoldersAreNewAndPrivate) {
  const std::string first = platform::CreateUniqueFolder(Path("stage-"));
  const std::string second = platform::CreateUniqueFolder(Path("stage-"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  struct stat status;
  ASSERT_EQ(::lstat(first.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(first.compare(0, Path("stage-").size(), Path("stage-")), 0);
  EXPECT_EQ(platform::CreateUniqueFolder(Path("missing/stage-")), "");
}

// The lock is exclusive between open files, in this process as in another,
// and the kernel drops it with the holder.
TEST_F(FileSystemTest, FileLockIsExclusiveAndDroppedWithItsHolder) {
  using Result = platform::FileLock::Result;
  std::string reason;
  platform::FileLock first;
  ASSERT_EQ(first.Acquire(Path("lock"), reason), Result::Locked) << reason;
  EXPECT_TRUE(first.Held());
  {
    platform::FileLock second;
    EXPECT_EQ(second.Acquire(Path("lock"), reason), Result::Busy);
    EXPECT_FALSE(second.Held());
  }
  // A child process cannot take it either while this one holds it.
  const std::string command = "flock -n " + Path("lock") + " true";
  EXPECT_NE(std::system(command.c_str()), 0);
  first.Release();
  EXPECT_EQ(std::system(command.c_str()), 0);

  // A child that dies holding it leaves it free.
  const std::string killed = "flock -n " + Path("lock") + " sh -c 'kill -9 $$'";
  EXPECT_NE(std::system(killed.c_str()), 0);
  EXPECT_EQ(first.Acquire(Path("lock"), reason), Result::Locked);

  // A link at the lock's name is not followed, and a missing folder is a failure with a reason.
  platform::FileLock other;
  EXPECT_EQ(other.Acquire(Path("linkToFile"), reason), Result::Failed);
  EXPECT_EQ(ReadFile(Path("file")), "text");
  EXPECT_EQ(other.Acquire(Path("missing/lock"), reason), Result::Failed);
  EXPECT_EQ(reason, "No such file or directory");
}

// A holder that cleans up removes its lock file (and the folder it made, when
// empty) before it lets go; a lock taken on a file that was removed meanwhile
// does not count, so two holders never hold the same path at once.
TEST_F(FileSystemTest, FileLockCleansUpOnlyWhatItWasAskedTo) {
  using Cleanup = platform::FileLock::Cleanup;
  using Result = platform::FileLock::Result;
  std::string reason;
  const struct {
    Cleanup cleanup;
    bool otherEntry;  // the folder holds something besides the lock
    bool fileStays, folderStays;
  } cases[] = {
      {Cleanup::Keep, false, true, true},
      {Cleanup::RemoveFile, false, false, true},
      {Cleanup::RemoveFileAndEmptyFolder, false, false, false},
      {Cleanup::RemoveFileAndEmptyFolder, true, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = Path("study" + std::to_string(n++));
    ASSERT_TRUE(platform::CreateFolders(folder));
    if (c.otherEntry) std::ofstream(folder + "/outcome") << "kept";
    {
      platform::FileLock lock;
      ASSERT_EQ(lock.Acquire(folder + "/run.lock", reason, c.cleanup), Result::Locked) << reason;
    }
    EXPECT_EQ(platform::FileExists(folder + "/run.lock"), c.fileStays) << n;
    EXPECT_EQ(platform::FolderExists(folder), c.folderStays) << n;
  }

  // The holder's file removed under it: a new holder locks the file that now
  // stands at the path, and the old holder's release leaves that one alone.
  platform::FileLock first, second;
  ASSERT_EQ(first.Acquire(Path("lock2"), reason), Result::Locked);
  ASSERT_TRUE(platform::DeleteFile(Path("lock2")));
  EXPECT_EQ(second.Acquire(Path("lock2"), reason, Cleanup::RemoveFile), Result::Locked);
  first.Release();
  EXPECT_TRUE(platform::FileExists(Path("lock2")));
  const std::string command = "flock -n " + Path("lock2") + " true";
  EXPECT_NE(std::system(command.c_str()), 0);
}

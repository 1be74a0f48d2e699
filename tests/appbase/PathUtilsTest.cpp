/*
 * Pins down how paths are joined, collapsed, split and normalised as plain text, mostly with
 * tables of inputs and exact results, and then how the helpers act on real files. The disk checks
 * work inside a TempDir that removes itself. The temp folder check changes process-wide
 * environment variables and has to put them back before it ends.
 */
#include "appbase/PathUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct TwoArgCase {
  const char* a;
  const char* b;
  const char* expected;
};

class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel test processes apart, the object's address keeps apart
    // instances alive at the same time in one process.
    path_ = fs::temp_directory_path() / ("tovrane-paths-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // process from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Str() const { return path_.string(); }

 private:
  fs::path path_;
};

}  // namespace

TEST(PathUtils, JoinPath) {
  // The joined text is collapsed too: "/a/b" and ".." become "/a/b/.." and then "/a/". A name
  // counts as rooted only if a separator follows the folder text, so "/output/x.stl" is appended
  // to "/out" whole, leaving a double slash.
  const TwoArgCase cases[] = {
      {"/out", "x.stl", "/out/x.stl"},
      {"/out/", "x.stl", "/out/x.stl"},
      {"C:\\out", "x.stl", "C:\\out/x.stl"},
      {"/out", "/out/x.stl", "/out/x.stl"},      // already rooted in the folder
      {"/out/", "/out/x.stl", "/out/x.stl"},
      {"/out", "/output/x.stl", "/out//output/x.stl"},  // folder text inside the name is not a root
      {"/a/out", "b/a/out/x", "/a/out/b/a/out/x"},
      {"", "x", "x"},
      {"/a/b", "..", "/a/"},
      {"a/b", "../c", "a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST(PathUtils, CollapseDotDot) {
  // A ".." removes the ordinary component before it; with none left it stays in a relative path
  // and vanishes at the root. In "a/b/./../../.." the "." goes first, two ".." remove b and a, and
  // the third remains as "../".
  const std::pair<const char*, const char*> cases[] = {
      {"a/../b", "b"},           {"/a/b/..", "/a/"},      {"a/b/..", "a/"},
      {"../x", "../x"},          {"../../x/y", "../../x/y"}, {"a/../../x", "../x"},
      {"C:\\a\\..\\b", "C:/b"},  {"/a/b/../c/", "/a/c/"}, {"/..", "/"},
      {"no/dots/here", "no/dots/here"}, {"file..name", "file..name"}, {"a/..", "./"},
      // "." components go first: a ".." never merely takes away a ".".
      {"./..", "../"},           {"a/./../b", "b"},       {"./../x", "../x"},
      {"a/b/./../../..", "../"}, {"/./..", "/"},          {"a/././..", "./"},
      {"./././../.", "../"},     {"a/../b/.", "b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CollapseDotDot(c.first), c.second) << c.first;
}

TEST(PathUtils, ParentFolder) {
  EXPECT_EQ(ParentFolder("C:/a/b.exe", true), "C:/a");
  EXPECT_EQ(ParentFolder("C:\\a\\b.exe", true), "C:/a");
  EXPECT_EQ(ParentFolder("/a/b", false), "/a");
  // A trailing slash ends the folder itself, so "/a/" gives "/a" while "/a" gives the root.
  EXPECT_EQ(ParentFolder("/a/", false), "/a");
  EXPECT_EQ(ParentFolder("/a", false), "/");
  EXPECT_EQ(ParentFolder("/", false), "/");
  EXPECT_EQ(ParentFolder("name", false), "");
  EXPECT_EQ(ParentFolder("", true), "");
  EXPECT_EQ(ParentFolder("/a/b/../c/d", true), "/a/c");
}

TEST(PathUtils, ExtensionsLookAtTheLastComponentOnly) {
  EXPECT_TRUE(HasExtension("part.STL", "stl"));
  EXPECT_TRUE(HasExtension("part.stl", ".STL"));
  // Only the start of the extension is compared, ignoring case: "stlx" matches "stl", but "st" is
  // too short.
  EXPECT_TRUE(HasExtension("part.stlx", "stl"));
  EXPECT_FALSE(HasExtension("part.st", "stl"));
  EXPECT_FALSE(HasExtension("part", "stl"));
  EXPECT_FALSE(HasExtension("dir.stl/part", "stl"));
  EXPECT_FALSE(HasExtension("", "stl"));
  EXPECT_FALSE(HasExtension("part.stl", ""));

  EXPECT_EQ(StripExtension("/a.b/file"), "/a.b/file");
  EXPECT_EQ(StripExtension("C:\\a.b\\file"), "C:\\a.b\\file");
  EXPECT_EQ(StripExtension("/a/file.tar.gz"), "/a/file.tar");
  EXPECT_EQ(StripExtension("file"), "file");
}

TEST(PathUtils, SeparatorsAndCase) {
  // Both conversions produce forward slashes; the flag of ToBackslashPath decides whether ".." is
  // collapsed as well.
  EXPECT_EQ(ToBackslashes("a\\b/c"), "a/b/c");
  EXPECT_EQ(ToBackslashPath("a\\b\\..\\c", true), "a/c");
  EXPECT_EQ(ToBackslashPath("a\\b\\..\\c", false), "a/b/../c");
  EXPECT_EQ(ToUpperCopy("aBc.stl"), "ABC.STL");
}

TEST(PathUtils, FilesAndFolders) {
  TempDir dir;
  const std::string nested = JoinPath(dir.Str(), "x/y/z");
  // Nothing else here makes x/y/z, so asking IsFolder about a missing path creates it, parents
  // included.
  EXPECT_TRUE(IsFolder(nested));
  EXPECT_TRUE(fs::is_directory(nested));

  const std::string file = JoinPath(dir.Str(), "f.txt");
  EXPECT_FALSE(FileExists(file));
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.Str()));  // a folder is no file
  EXPECT_FALSE(IsFolder(file));         // an existing file is no folder
  // Nonzero means the file was deleted and 0 that it was not, the reverse of the usual error
  // codes.
  EXPECT_NE(DeleteFileAt(file), 0);
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(DeleteFileAt(file), 0);

  EXPECT_EQ(AbsolutePath("/abs\\x"), "/abs/x");
  EXPECT_EQ(AbsolutePath("rel"), (fs::current_path() / "rel").string());
}

TEST(PathUtils, TempFolderOrder) {
  // The flag tells a variable that was unset from one set to an empty text, so that the restore at
  // the end can unset it again.
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  } saved[] = {{"TEMP", "", false}, {"TMP", "", false}, {"TMPDIR", "", false}};
  for (auto& s : saved) {
    // The value is copied before unsetenv, which may invalidate the pointer from getenv.
    if (const char* v = std::getenv(s.name)) s.value = v, s.set = true;
    unsetenv(s.name);
  }
  EXPECT_EQ(GetTempFolder(), fs::exists("/tmp") ? "/tmp" : ".");
  // Variables are added from the lowest precedence to the highest, so each new value has to win
  // over those still set: TMPDIR, then TMP, then TEMP.
  setenv("TMPDIR", "/from-tmpdir", 1);
  EXPECT_EQ(GetTempFolder(), "/from-tmpdir");
  setenv("TMP", "/from-tmp", 1);
  EXPECT_EQ(GetTempFolder(), "/from-tmp");
  setenv("TEMP", "", 1);  // empty counts as unset
  EXPECT_EQ(GetTempFolder(), "/from-tmp");
  setenv("TEMP", "/from-temp", 1);
  EXPECT_EQ(GetTempFolder(), "/from-temp");
  for (auto& s : saved) {
    if (s.set) setenv(s.name, s.value.c_str(), 1); else unsetenv(s.name);
  }
}

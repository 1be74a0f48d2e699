/*
 * Checks the path and file helpers, first on texts alone and then on real files. The text tests
 * fix how '/' and '\' are both taken as separators, how a path splits and how UTF-8 is decoded.
 * The fixture gives the other tests a scratch folder that SetUp creates and TearDown deletes.
 * ReadAll and WriteAll prepare and inspect files with standard streams, so the helpers under test
 * are not used to judge themselves. Failure cases also check that existing contents survive and no
 * stray files remain.
 */
#include "Obrentis/base/ObrentisFileHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

using namespace obrentis;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are written out before the test goes
// on.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Folder entries come in no fixed order, so listings are sorted before they are compared. The
// parameter is a copy, which leaves the caller's list as it was.
std::vector<std::string> Sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A fresh folder per test: mRoot is its path without a trailing separator.
class ObrentisFileHelpers : public ::testing::Test {
 protected:
  // The process id and test name keep test processes that run side by side apart. Removing the
  // folder first clears what an aborted run with the same id may have left.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    mRoot = (fs::temp_directory_path() /
             ("obrentis_" + std::to_string(::getpid()) + "_" + info->name()))
                .string();
    fs::remove_all(mRoot);
    fs::create_directories(mRoot);
  }
  void TearDown() override { fs::remove_all(mRoot); }

  std::string Path(const std::string& name) const { return mRoot + "/" + name; }

  std::string mRoot;
};

// The same path written with '\' separators.
std::string Backslashed(std::string path) {
  // Used to show that the helpers accept such paths even where the system itself takes '\' as an
  // ordinary character.
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

TEST(ObrentisPathText, JoinAppendAndStripSeparators) {
  // A '/' is added only when the folder ends in neither separator, so "C:\p" gains a '/' while
  // "C:\p\" stays as it is. An empty folder adds nothing, since a leading '/' would turn a
  // relative name into one below the root.
  EXPECT_EQ(JoinFolderAndName("/p", "a.json"), "/p/a.json");
  EXPECT_EQ(JoinFolderAndName("/p/", "a.json"), "/p/a.json");
  EXPECT_EQ(JoinFolderAndName("C:\\p\\", "a.json"), "C:\\p\\a.json");
  EXPECT_EQ(JoinFolderAndName("C:\\p", "a.json"), "C:\\p/a.json");
  EXPECT_EQ(JoinFolderAndName("", "a.json"), "a.json");

  // Empty text stays empty for the same reason: "/" would mean the root folder.
  for (const auto& [text, appended] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"x", "x/"}, {"x/", "x/"}, {"x\\", "x\\"}}) {
    std::string copy = text;
    AppendSeparator(copy);
    EXPECT_EQ(copy, appended) << text;
  }

  EXPECT_EQ(RemoveTrailingSeparators("a/b//\\"), "a/b");
  EXPECT_EQ(RemoveTrailingSeparators("a\\b"), "a\\b");
  // Text made only of separators is stripped to nothing, so the root does not survive this call.
  EXPECT_EQ(RemoveTrailingSeparators("/\\/"), "");
}

TEST(ObrentisPathText, SplitPathOfPathsThatAreNoFolders) {
  struct Case {
    std::string path, folder, stem, extension;
  };
  // The extension starts at the last dot of the final name, so "x.relationships.json" has the stem
  // "x.relationships", and the dot in "/no.such/x" does not count. A bare name with a dot is taken
  // as a file, but one with neither dot nor separator, such as "no-such-data", is taken as a
  // folder.
  const Case cases[] = {
      {"/no/such/x.relationships.json", "/no/such/", "x.relationships", ".json"},
      {"C:\\p\\x.relationships.json", "C:\\p\\", "x.relationships", ".json"},
      {"C:\\p\\.json", "C:\\p\\", "", ".json"},
      {"/no/such/x", "/no/such/", "x", ""},
      {"/no.such/x", "/no.such/", "x", ""},
      {"project.json", "", "project", ".json"},
      {"no-such-data", "no-such-data", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.mFolder, c.folder) << c.path;
    EXPECT_EQ(parts.mStem, c.stem) << c.path;
    EXPECT_EQ(parts.mExtension, c.extension) << c.path;
  }
}

TEST(ObrentisPathText, Utf8ToWide) {
  EXPECT_EQ(Utf8ToWide(""), L"");
  // One character each of one, two, three and four bytes. The last fits a single element only
  // where wchar_t has 32 bits.
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)}));
  // Conversion stops at the first NUL.
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  // Malformed input: a stray continuation byte, a cut sequence, an overlong form and
  // an encoded surrogate each become one replacement character.
  const wchar_t r = wchar_t(0xFFFD);
  // The trailing 'z' shows that decoding resumes right after the bad bytes; in the cut sequence it
  // must not be swallowed as the missing third byte.
  EXPECT_EQ(Utf8ToWide("\x80z"), (std::wstring{r, L'z'}));
  EXPECT_EQ(Utf8ToWide("\xE2\x82z"), (std::wstring{r, L'z'}));
  EXPECT_EQ(Utf8ToWide("\xE0\x80\xAFz"), (std::wstring{r, L'z'}));
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80z"), (std::wstring{r, L'z'}));
  EXPECT_EQ(Utf8ToWide("\xC3"), (std::wstring{r}));
}

TEST_F(ObrentisFileHelpers, ExistenceAndFolderTests) {
  const std::string file = Path("a.json");
  WriteAll(file, "{}");
  struct Case {
    std::string path;
    bool exists, folder;
  };
  // A trailing separator says the path is a folder, so a regular file written that way does not
  // exist, while the scratch folder is found with or without it.
  const Case cases[] = {
      {file, true, false},
      {file + "/", false, false},
      {file + "\\", false, false},
      {Backslashed(file), true, false},
      {mRoot, true, true},
      {mRoot + "/", true, true},
      {mRoot + "\\", true, true},
      {Backslashed(mRoot), true, true},
      {Path("missing"), false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.folder) << c.path;
  }
}

TEST_F(ObrentisFileHelpers, CreateFolders) {
  const std::string nested = Path("x") + "\\y/z\\";
  EXPECT_TRUE(CreateFolders(nested));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z")));
  // Folders that are already there count as success, the root included.
  EXPECT_TRUE(CreateFolders(Path("x/y")));
  EXPECT_TRUE(CreateFolders(Path("x/y/")));
  EXPECT_TRUE(CreateFolders("/"));

  const std::string file = Path("file");
  WriteAll(file, "data");
  // A regular file at the path, or in the middle of it, is a failure and must keep its contents.
  EXPECT_FALSE(CreateFolders(file));
  EXPECT_FALSE(CreateFolders(file + "/sub"));
  EXPECT_EQ(ReadAll(file), "data");
  EXPECT_FALSE(CreateFolders(""));
}

TEST_F(ObrentisFileHelpers, SplitPathOfFolders) {
  for (const std::string& folder : {mRoot, mRoot + "/", mRoot + "//", Backslashed(mRoot) + "\\"}) {
    const PathParts parts = SplitPath(folder);
    EXPECT_EQ(parts.mFolder, RemoveTrailingSeparators(folder)) << folder;
    EXPECT_EQ(parts.mStem, "") << folder;
    EXPECT_EQ(parts.mExtension, "") << folder;
  }
  // A folder whose name has a dot is still a folder.
  fs::create_directories(Path("v1.2"));
  EXPECT_EQ(SplitPath(Path("v1.2")).mFolder, Path("v1.2"));
  EXPECT_EQ(SplitPath(Path("v1.2")).mExtension, "");
}

TEST_F(ObrentisFileHelpers, ListFolder) {
  EXPECT_TRUE(ListFolder(Path("missing"), "*").empty());
  EXPECT_TRUE(ListFolder(mRoot, "*").empty());
  WriteAll(Path("file"), "");
  EXPECT_TRUE(ListFolder(Path("file"), "*").empty());

  WriteAll(Path("a.json"), "{}");
  WriteAll(Path(".hidden"), "");
  WriteAll(Path("b.relationships.json"), "{}");
  fs::create_directories(Path("sub/inner"));

  // Written in byte order, where '.' sorts before letters, to match Sorted. The list has neither
  // "." nor "..", and "sub" appears without "inner", as the listing does not descend.
  const std::vector<std::string> all{Path(".hidden"), Path("a.json"),
                                     Path("b.relationships.json"), Path("file"), Path("sub")};
  EXPECT_EQ(Sorted(ListFolder(mRoot, "*")), all);
  EXPECT_EQ(Sorted(ListFolder(mRoot + "/", "*")), all);
  // The folder comes back as given; only a missing separator is added.
  EXPECT_EQ(Sorted(ListFolder(mRoot + "\\", "a*")), std::vector<std::string>{mRoot + "\\a.json"});
  EXPECT_EQ(Sorted(ListFolder(mRoot, "*.json")),
            (std::vector<std::string>{Path("a.json"), Path("b.relationships.json")}));
  // '?' stands for exactly one character, so "b.relationships.json" is left out.
  EXPECT_EQ(Sorted(ListFolder(mRoot, "?.json")), std::vector<std::string>{Path("a.json")});
  EXPECT_EQ(Sorted(ListFolder(mRoot, "f*e")), std::vector<std::string>{Path("file")});

  // The empty folder is the current one.
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. It is put back before TearDown deletes the
  // scratch folder, and the check between is an EXPECT so that a failure does not skip that step.
  fs::current_path(Path("sub"));
  EXPECT_EQ(ListFolder("", "*"), std::vector<std::string>{"inner"});
  fs::current_path(previous);
}

TEST_F(ObrentisFileHelpers, IsSameFile) {
  const std::string a = Path("a.json");
  const std::string twin = Path("twin.json");
  WriteAll(a, "same");
  WriteAll(twin, "same");
  fs::create_hard_link(a, Path("hard.json"));
  fs::create_symlink(a, Path("link.json"));

  // Equal texts count as the same file even when nothing is there; two different missing paths, at
  // the end of this test, do not.
  EXPECT_TRUE(IsSameFile(Path("missing"), Path("missing")));
  EXPECT_TRUE(IsSameFile(mRoot, mRoot + "/"));
  EXPECT_TRUE(IsSameFile(mRoot + "\\", Backslashed(mRoot)));
  EXPECT_TRUE(IsSameFile(a, Path("./a.json")));
  // The folder must exist, because the system resolves "sub/.." by going through it.
  fs::create_directories(Path("sub"));
  EXPECT_TRUE(IsSameFile(a, Backslashed(Path("sub/../a.json"))));
  EXPECT_TRUE(IsSameFile(a, Path("hard.json")));
  EXPECT_TRUE(IsSameFile(a, Path("link.json")));
  // Both files hold "same", so comparing contents would wrongly match them; only the identity of
  // the file counts.
  EXPECT_FALSE(IsSameFile(a, twin));
  EXPECT_FALSE(IsSameFile(a, Path("missing")));
  EXPECT_FALSE(IsSameFile(Path("missing"), a));
  EXPECT_FALSE(IsSameFile(Path("missing"), Path("missing2")));
}

TEST_F(ObrentisFileHelpers, RemoveFile) {
  const std::string file = Path("a.json");
  WriteAll(file, "{}");
  EXPECT_TRUE(RemoveFile(Backslashed(file)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(RemoveFile(file));
  // The scratch folder is empty by now and could be deleted by a plain remove, so the refusal has
  // to come from its being a folder.
  EXPECT_FALSE(RemoveFile(mRoot));
  EXPECT_TRUE(fs::is_directory(mRoot));
}

TEST_F(ObrentisFileHelpers, CopyFileContents) {
  // The literal is split because the 'e' would otherwise be read as another hex digit of \xff. The
  // line ending, NUL and 0xFF reveal any text-mode or NUL-terminated copying.
  const std::string bytes("line\r\n\0\xff" "end", 10);
  const std::string source = Path("a.file.obr");
  WriteAll(source, bytes);
  fs::create_directories(Path("target"));

  // Into a folder, under the source's name.
  EXPECT_TRUE(CopyFileContents(source, Path("target")));
  EXPECT_EQ(ReadAll(Path("target/a.file.obr")), bytes);

  // Onto an existing, longer file: the contents are replaced, nothing is left over.
  const std::string existing = Path("target/b.bin");
  WriteAll(existing, std::string(100, 'x'));
  EXPECT_TRUE(CopyFileContents(Backslashed(source), Backslashed(existing)));
  EXPECT_EQ(ReadAll(existing), bytes);

  // An empty source gives an empty target.
  WriteAll(Path("empty"), "");
  EXPECT_TRUE(CopyFileContents(Path("empty"), existing));
  EXPECT_EQ(ReadAll(existing), "");

  // Only the copied files are in the target folder: no temporary file stays behind.
  EXPECT_EQ(Sorted(ListFolder(Path("target"), "*")),
            (std::vector<std::string>{Path("target/a.file.obr"), Path("target/b.bin")}));
}

TEST_F(ObrentisFileHelpers, CopyFileContentsFailuresLeaveTheTargetAlone) {
  const std::string target = Path("keep.json");
  WriteAll(target, "precious");
  fs::create_directories(Path("folder"));

  EXPECT_FALSE(CopyFileContents(Path("missing"), target));
  EXPECT_FALSE(CopyFileContents(Path("folder"), target));
  EXPECT_EQ(ReadAll(target), "precious");

  WriteAll(Path("src"), "data");
  EXPECT_FALSE(CopyFileContents(Path("src"), Path("no/such/folder/x")));
  // The trailing separator asks for a folder that does not exist. The copy neither creates it nor
  // falls back to a file of that name.
  EXPECT_FALSE(CopyFileContents(Path("src"), Path("new-folder/")));
  EXPECT_FALSE(fs::exists(Path("new-folder")));
  EXPECT_EQ(Sorted(ListFolder(mRoot, "*")),
            (std::vector<std::string>{Path("folder"), Path("keep.json"), Path("src")}));
}

TEST_F(ObrentisFileHelpers, CopyFileContentsOntoItselfKeepsTheContents) {
  const std::string file = Path("doc.json");
  WriteAll(file, "{\"id\":\"x\"}");
  // Emptying the target before reading the source would destroy the document here, yet the call
  // has to report success.
  EXPECT_TRUE(CopyFileContents(file, file));
  EXPECT_EQ(ReadAll(file), "{\"id\":\"x\"}");
  // The same file reached through a different text, and through its folder.
  EXPECT_TRUE(CopyFileContents(file, Path("./doc.json")));
  // A folder as target means the source's name inside it, which is again doc.json itself.
  EXPECT_TRUE(CopyFileContents(file, mRoot + "/"));
  EXPECT_EQ(ReadAll(file), "{\"id\":\"x\"}");
}

TEST_F(ObrentisFileHelpers, WriteFileContentsReplacesWholeOrNothing) {
  const std::string file = Path("doc.json");
  WriteAll(file, "old contents that are longer");
  // The new contents are shorter and hold a NUL, so leftover old bytes or a cut at the NUL would
  // both show.
  EXPECT_TRUE(WriteFileContents(file, std::string("new\0x", 5)));
  EXPECT_EQ(ReadAll(file), std::string("new\0x", 5));

  // A folder in the way, a missing folder or a path ending in a separator: false,
  // and nothing is left behind.
  fs::create_directory(Path("taken.json"));
  EXPECT_FALSE(WriteFileContents(Path("taken.json"), "x"));
  EXPECT_TRUE(fs::is_directory(Path("taken.json")));
  EXPECT_FALSE(WriteFileContents(Path("no/such/folder/x.json"), "x"));
  EXPECT_FALSE(WriteFileContents(Path("slash/"), "x"));
  EXPECT_EQ(Sorted(ListFolder(mRoot, "*")),
            (std::vector<std::string>{Path("doc.json"), Path("taken.json")}));
}

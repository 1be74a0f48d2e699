/*
 * Saves members through vtkExtDataFile and opens the archive with minizip to compare entry names
 * and bytes. AddDataObject collects named objects, and Save turns them into one zip archive: the
 * object's class decides the file form and the ending added to the name, and an object without
 * bytes or file form gives no entry. The cases share a fixture that gives each test its own folder
 * and can check that no staging folder or unfinished archive remains. Further cases cover replaced
 * and refused names, a failing save, a small shared pool with progress counting, and links in the
 * way of the output.
 */
#include "geometryio/vtkExtDataFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>
#include <vtkPoints.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLUnstructuredGridReader.h>

#include "geometryio/TaskPool.h"
#include "geometryio/vtkExtDataObject.h"
#include "platform/Process.h"
#include "tests/support/TestShapes.h"

namespace fs = std::filesystem;

namespace {

// Entry name -> bytes of every entry of a zip archive; false when it cannot be read.
bool ReadZip(const std::string& path, std::map<std::string, std::string>& entries) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return false;
  bool ok = true;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    // Entry names must stay below 256 characters, as minizip adds the closing zero only when there
    // is room.
    char name[256];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      ok = false;
      break;
    }
    std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
    const int read = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Closing after a full read also compares the CRC, so a damaged entry makes the result false.
    if (read != static_cast<int>(bytes.size()) || unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    EXPECT_EQ(info.external_fa, 0u);
    // Method 8 is deflate; a stored entry (0) would fail here.
    EXPECT_EQ(info.compression_method, 8u);
    entries[name] = bytes;
  }
  unzClose(zip);
  return ok;
}

// The file under test must keep its own reference, because a temporary from here is released at
// the end of the statement that calls AddDataObject.
vtkSmartPointer<vtkExtDataObject> Bytes(const std::string& text) {
  auto object = vtkSmartPointer<vtkExtDataObject>::New();
  object->SetData(std::vector<char>(text.begin(), text.end()));
  return object;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep apart tests that run at the same time; what an earlier process
    // with the same id left is removed first.
    mFolder = fs::temp_directory_path() /
              ("tovrane-bundle-" + std::to_string(platform::ProcessId()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(mFolder);
    fs::create_directories(mFolder);
  }
  void TearDown() override {
    // A failed test keeps its folder for inspection.
    if (!HasFailure()) fs::remove_all(mFolder);
  }
  std::string Path(const std::string& name) const { return (mFolder / name).string(); }
  // No member file is left behind, nor a staging folder of this process, nor
  // an unfinished archive beside the test's files.
  void ExpectNoTemporaryFiles() const {
    const fs::path prefix = vtkExtDataFile::StagingFolderPrefix();
    for (const auto& entry : fs::directory_iterator(prefix.parent_path())) {
      // rfind from position 0 gives 0 exactly when the name starts with the prefix.
      EXPECT_NE(entry.path().filename().string().rfind(prefix.filename().string(), 0), 0u) << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(mFolder)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
  }
  fs::path mFolder;
};

}  // namespace

TEST_F(DataFileTest, MembersBecomeEntriesByTheirClass) {
  vtkExtDataFile file;
  vtkSmartPointer<vtkPolyData> cube = testshapes::UnitCube();
  vtkNew<vtkUnstructuredGrid> grid;
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 4; ++i) points->InsertNextPoint(i == 1, i == 2, i == 3);
  grid->SetPoints(points);
  const vtkIdType tet[4] = {0, 1, 2, 3};
  grid->InsertNextCell(VTK_TETRA, 4, tet);
  vtkNew<vtkImageData> image;
  image->SetDimensions(2, 2, 2);
  image->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
  vtkNew<vtkObject> other;  // a class without a file form: skipped
  EXPECT_TRUE(file.AddDataObject("OptGeometry", cube));
  EXPECT_TRUE(file.AddDataObject("Mesh", grid));
  EXPECT_TRUE(file.AddDataObject("Image", image));
  EXPECT_TRUE(file.AddDataObject("TopOptModel.json", Bytes("{\"a\": 1}")));
  EXPECT_TRUE(file.AddDataObject("Empty", Bytes("")));
  EXPECT_TRUE(file.AddDataObject("Other", other));
  EXPECT_FALSE(file.AddDataObject("Null", nullptr));
  // The count covers accepted members, not entries: Other and Empty are among the six but give no
  // entry below.
  EXPECT_EQ(file.GetMemberCount(), 6u);

  const std::string path = Path("study.velmoth");
  std::ofstream(path) << "an older file";
  ASSERT_TRUE(file.Save(path));
  std::map<std::string, std::string> entries;
  ASSERT_TRUE(ReadZip(path, entries));
  // The map sorts by name, so the order of entries in the archive is not tested.
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Image.vti", "Mesh.vtu", "OptGeometry.vtp", "TopOptModel.json.data"}));
  EXPECT_EQ(entries["TopOptModel.json.data"], "{\"a\": 1}");
  ExpectNoTemporaryFiles();

  // The unstructured grid and the poly data read back through VTK's readers.
  std::ofstream(Path("Mesh.vtu"), std::ios::binary) << entries["Mesh.vtu"];
  vtkNew<vtkXMLUnstructuredGridReader> gridReader;
  gridReader->SetFileName(Path("Mesh.vtu").c_str());
  gridReader->Update();
  EXPECT_EQ(gridReader->GetOutput()->GetNumberOfCells(), 1);
  EXPECT_EQ(gridReader->GetOutput()->GetCellType(0), VTK_TETRA);
  // The stream is a temporary, closed at the end of the statement, so the reader finds the whole
  // file.
  std::ofstream(Path("OptGeometry.vtp"), std::ios::binary) << entries["OptGeometry.vtp"];
  vtkNew<vtkXMLPolyDataReader> polyReader;
  polyReader->SetFileName(Path("OptGeometry.vtp").c_str());
  polyReader->Update();
  EXPECT_EQ(polyReader->GetOutput()->GetNumberOfCells(), 12);
}

TEST_F(DataFileTest, SecondObjectUnderANameReplacesTheFirst) {
  vtkExtDataFile file;
  vtkSmartPointer<vtkExtDataObject> first = Bytes("first");
  const int before = first->GetReferenceCount();
  file.AddDataObject("TopOptModel.json", first);
  EXPECT_EQ(first->GetReferenceCount(), before + 1);
  file.AddDataObject("TopOptModel.json", Bytes("second"));
  EXPECT_EQ(first->GetReferenceCount(), before);  // released
  EXPECT_EQ(file.GetMemberCount(), 1u);
  ASSERT_TRUE(file.Save(Path("b.velmoth")));
  std::map<std::string, std::string> entries;
  ASSERT_TRUE(ReadZip(Path("b.velmoth"), entries));
  EXPECT_EQ(entries["TopOptModel.json.data"], "second");
}

TEST_F(DataFileTest, NoMembersGiveAnEmptyArchiveAndTrue) {
  vtkExtDataFile file;
  ASSERT_TRUE(file.Save(Path("empty.velmoth")));
  // Only the end-of-directory record: no entries, empty comment.
  std::ifstream in(Path("empty.velmoth"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The record is 22 bytes: a 4-byte signature and 18 bytes of counts, sizes and comment length,
  // all zero without entries.
  EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ExpectNoTemporaryFiles();
}

TEST_F(DataFileTest, NamesWithSeparatorsAreRefused) {
  vtkExtDataFile file;
  // A name becomes part of an entry's file name, so one that could lead out of a folder is
  // refused; ".." has no separator and is refused too.
  for (const char* name : {"../escape", "a/b", "a\\b", "..", ""}) {
    EXPECT_FALSE(file.AddDataObject(name, Bytes("x"))) << name;
  }
  EXPECT_EQ(file.GetMemberCount(), 0u);
}

TEST_F(DataFileTest, FailuresAreReportedAndLeaveNoTemporaryFiles) {
  vtkExtDataFile file;
  file.AddDataObject("TopOptModel.json", Bytes("{}"));
  file.AddDataObject("OptGeometry", testshapes::UnitCube());
  // The archive's folder does not exist: nothing can be packed.
  EXPECT_FALSE(file.Save(Path("missing/study.velmoth")));
  ExpectNoTemporaryFiles();
}

TEST_F(DataFileTest, ManyMembersOnASmallSharedPool) {
  task::dynamic_pool pool(3);  // dispatcher, zipper and one writer at a time
  vtkExtDataFile file;
  // The pool is declared before file and so is destroyed after it, which keeps the pointer given
  // here valid.
  file.SetPool(&pool);
  struct Counter : IDataFileProgress {
    void Reset() override { steps = 0; }
    void SetTotal(std::int64_t t) override { total = t; }
    void Advance() override { ++steps; }
    std::int64_t total = 0;
    // Atomic so that Advance can be called from several pool threads; total is plain and read
    // after Save has returned.
    std::atomic<int> steps{0};
  } progress;
  file.SetProgress(&progress);
  for (int i = 0; i < 20; ++i) file.AddDataObject("m" + std::to_string(i), Bytes(std::string(1000 + i, 'a' + i % 26)));
  ASSERT_TRUE(file.Save(Path("many.velmoth")));
  std::map<std::string, std::string> entries;
  ASSERT_TRUE(ReadZip(Path("many.velmoth"), entries));
  EXPECT_EQ(entries.size(), 20u);
  // Member i holds 1000 + i copies of one letter, so m7 has 1007 times 'h' and mixed-up contents
  // would show.
  EXPECT_EQ(entries["m7.data"], std::string(1007, 'h'));
  // Two steps for each of the 20 members.
  EXPECT_EQ(progress.total, 40);
  EXPECT_EQ(progress.steps.load(), 40);
  ExpectNoTemporaryFiles();
}

TEST(DataObject, SetDataMarksModifiedOnlyOnChange) {
  vtkNew<vtkExtDataObject> object;
  EXPECT_TRUE(object->IsA("vtkObject"));
  EXPECT_STREQ(object->GetClassName(), "vtkExtDataObject");
  object->SetData({'a', 'b'});
  const vtkMTimeType t = object->GetMTime();
  // The same bytes in a new vector: contents are compared, so the time must stay.
  object->SetData({'a', 'b'});
  EXPECT_EQ(object->GetMTime(), t);
  object->SetData({'a'});
  EXPECT_GT(object->GetMTime(), t);
}

// The staging folder is the save's own: a link planted where a shared
// per-process folder would be (the temporary folder joined with the process
// id) leads nowhere the save writes or deletes, and an archive path that is a
// link is replaced, not written through.
TEST_F(DataFileTest, PlantedLinksAreNeitherWrittenThroughNorEmptied) {
  const fs::path temp = mFolder / "temp";
  const fs::path victim = mFolder / "victim";
  fs::create_directories(temp);
  fs::create_directories(victim);
  // Has the name of the member's entry below, so a write through the planted folder link would
  // change it.
  std::ofstream(victim / "OptGeometry.vtp") << "keep";
  std::ofstream(victim / "study.velmoth") << "keep";
  fs::create_symlink(victim, temp / std::to_string(::getpid()));
  fs::create_symlink(victim / "study.velmoth", mFolder / "linked.velmoth");

  const char* saved = std::getenv("TEMP");
  // Copied, because setenv may invalidate the pointer; from then on saved only tells whether TEMP
  // was set.
  const std::string before = saved ? saved : "";
  setenv("TEMP", temp.c_str(), 1);
  vtkExtDataFile file;
  file.AddDataObject("OptGeometry", testshapes::UnitCube());
  // The result is kept and asserted after TEMP is restored, since a failing ASSERT returns at once
  // and would leave the changed folder to later tests.
  const bool written = file.Save(Path("linked.velmoth"));
  if (saved) {
    setenv("TEMP", before.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
  ASSERT_TRUE(written);

  std::map<std::string, std::string> entries;
  ASSERT_TRUE(ReadZip(Path("linked.velmoth"), entries));
  EXPECT_EQ(entries.count("OptGeometry.vtp"), 1u);
  EXPECT_FALSE(fs::is_symlink(Path("linked.velmoth")));
  for (const char* name : {"OptGeometry.vtp", "study.velmoth"}) {
    std::ifstream in(victim / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep") << name;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::to_string(::getpid())}) << "only the planted link stays";
}

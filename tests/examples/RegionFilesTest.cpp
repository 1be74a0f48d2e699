// The example's region-file program: it regenerates the committed region
// files byte for byte, and converts STL or VTP surfaces to region files and
// region or outcome files back to STL.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "export/geometry/ObrentisGeometryFile.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int RunRegions(const std::string& arguments) {
  const int status = std::system((std::string(TOVRANE_REGIONS) + " " + arguments + " > /dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> GeometryFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".obrentis") names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(RegionFiles, TheCommittedExampleRegionsAreWhatTheProgramWrites) {
  TempDir dir("regions");
  ASSERT_EQ(RunRegions("cantilever-bracket " + dir.Str()), 0);
  const fs::path committed = fs::path(TOVRANE_SOURCE_DIR) / "examples" / "cantilever-bracket";
  const auto names = GeometryFiles(committed);
  ASSERT_EQ(names, GeometryFiles(dir.Str()));
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_EQ(ReadBytes(committed / name), ReadBytes(fs::path(dir.Str()) / name)) << name;
  }
}

TEST(RegionFiles, ConvertsStlAndVtpToRegionsAndBackToStl) {
  TempDir dir("regions");
  const auto box = testshapes::Box(1, 2, 3, 4, 6, 8);
  vtkNew<vtkSTLWriter> stl;
  stl->SetInputData(box);
  stl->SetFileName(dir.File("in.stl").c_str());
  ASSERT_EQ(stl->Write(), 1);
  vtkNew<vtkXMLPolyDataWriter> vtp;
  vtp->SetInputData(box);
  vtp->SetFileName(dir.File("in.vtp").c_str());
  ASSERT_EQ(vtp->Write(), 1);

  for (const char* input : {"in.stl", "in.vtp"}) {
    const std::string region = dir.File(std::string(input) + ".obrentis");
    ASSERT_EQ(RunRegions("to-region " + dir.File(input) + " " + region), 0) << input;
    const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile(region);
    ASSERT_NE(data, nullptr) << input;
    EXPECT_EQ(data->GetNumberOfCells(), 12) << input;
    double bounds[6];
    data->GetBounds(bounds);
    EXPECT_DOUBLE_EQ(bounds[0], 1);
    EXPECT_DOUBLE_EQ(bounds[5], 8);

    const std::string back = dir.File(std::string(input) + ".stl");
    ASSERT_EQ(RunRegions("to-stl " + region + " " + back), 0) << input;
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(back.c_str());
    reader->Update();
    EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 12) << input;
  }

  EXPECT_EQ(RunRegions("to-region " + dir.File("missing.stl") + " " + dir.File("x.obrentis")), 1);
  EXPECT_EQ(RunRegions("to-stl " + dir.File("in.stl") + " " + dir.File("x.stl")), 1);  // not a region file
  EXPECT_EQ(RunRegions("unknown"), 2);
  EXPECT_FALSE(fs::exists(dir.File("x.obrentis")));
  EXPECT_FALSE(fs::exists(dir.File("x.stl")));
}

}  // namespace

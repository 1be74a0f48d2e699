// The example's region-file program: it regenerates the committed region
// files byte for byte, converts closed STL or VTP surfaces to region files and
// region or outcome files back to STL under exactly the names given, and
// refuses anything else with one line and exit 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "MeshCommon/core/ClosedSurfaceCheck.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened reads
// as an empty string, so the tests that compare folders first compare their sets of names.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program through the shell in the test's own working directory. Its standard output is
// discarded, while its standard error still reaches the test log.
int RunRegions(const std::string& arguments) {
  const int status = std::system((std::string(TOVRANE_REGIONS) + " " + arguments + " > /dev/null").c_str());
  // std::system returns a wait status, not the exit code itself; on Linux an exit code of 1
  // arrives as 256. A program ended by a signal has no exit code and gives -1, which no expected
  // code equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program in the folder, with its standard output and error kept.
RunResult RunRegionsIn(const TempDir& dir, const std::string& arguments) {
  // Both capture files lie in the folder under test, so they show up in its listings, and each run
  // overwrites those of the run before.
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  // Changing into the folder first lets the cases use bare names such as box.stl, and those are
  // the names the program then prints.
  const int status = std::system(
      ("cd " + dir.Str() + " && " + TOVRANE_REGIONS + " " + arguments + " > " + out + " 2> " + err).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}

// The triangles of the boxes as one STL file, each triangle reversed when
// `flip` is set and the last `drop` triangles left out. The STL reader merges
// equal points, so boxes that touch share their points.
void WriteBoxesStl(const std::string& path, const std::vector<std::array<double, 6>>& boxes, bool flip = false,
                   int drop = 0) {
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> triangles;
  for (const auto& b : boxes) {
    const auto box = testshapes::Box(b[0], b[1], b[2], b[3], b[4], b[5]);
    // Taken before the box's points are added, so that it is the id of the box's first point.
    // After a first box of n points, corner 0 of the second becomes id n.
    const vtkIdType base = points->GetNumberOfPoints();
    for (vtkIdType i = 0; i < box->GetNumberOfPoints(); ++i) points->InsertNextPoint(box->GetPoint(i));
    vtkNew<vtkIdList> corner;
    for (vtkIdType c = 0; c < box->GetNumberOfCells(); ++c) {
      box->GetCellPoints(c, corner);
      // Swapping the last two corners turns (a, b, c) into (a, c, b), which reverses the
      // triangle's direction. With every triangle reversed, the 2 x 1 x 1 box encloses -2 instead
      // of 2.
      const vtkIdType ids[3] = {base + corner->GetId(0), base + corner->GetId(flip ? 2 : 1),
                                base + corner->GetId(flip ? 1 : 2)};
      triangles->InsertNextCell(3, ids);
    }
  }
  vtkNew<vtkCellArray> kept;
  // The triangles dropped are the last ones added. Two dropped from a box's 12 leave 10, and as
  // those two form one face, its four border edges stay open while its diagonal vanishes with
  // them.
  const vtkIdType keep = triangles->GetNumberOfCells() - drop;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < keep; ++c) {
    triangles->GetCellAtId(c, ids);
    kept->InsertNextCell(ids);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(kept);
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputData(surface);
  writer->SetFileName(path.c_str());
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test goes on.
  ASSERT_EQ(writer->Write(), 1);
}

// Looks only at the last extension and in lower case, so "pads-surface.file.obrentis" counts. The
// set is sorted, which makes two folders comparable whatever order the directory is read in.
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
  // Comparing whole sets catches a file the program no longer writes as well as one that was never
  // committed; the loop below could see only the former.
  ASSERT_EQ(names, GeometryFiles(dir.Str()));
  // Two empty folders would compare equal and the loop would check nothing.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_EQ(ReadBytes(committed / name), ReadBytes(fs::path(dir.Str()) / name)) << name;
  }
}

// Whether the triangles close the surface, each edge shared by exactly two
// triangles running it in opposite directions.
bool IsClosedSurface(vtkPolyData* surface) {
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(surface->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i) surface->GetPoint(i, points[i].data());
  std::vector<std::array<std::int64_t, 3>> triangles;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    surface->GetCellPoints(c, ids);
    // The check takes exactly three ids per cell, so any other cell makes the surface fail here.
    if (ids->GetNumberOfIds() != 3) return false;
    triangles.push_back({ids->GetId(0), ids->GetId(1), ids->GetId(2)});
  }
  return CheckClosedSurface(points, triangles).IsClosed();
}

// Unlike GeometryFiles this keeps every entry of the folder, whatever its extension, because a
// project has a JSON file beside its payloads.
std::set<std::string> AllFiles(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(RegionFiles, TheCommittedDataModelProjectsAreWhatTheProgramWrites) {
  for (const std::string project : {"cantilever-pads", "l-bracket"}) {
    SCOPED_TRACE(project);
    TempDir dir("project");
    ASSERT_EQ(RunRegions(project + " " + dir.Str()), 0);
    const fs::path committed = fs::path(TOVRANE_SOURCE_DIR) / "examples" / project;
    const auto names = AllFiles(committed);
    ASSERT_EQ(names, AllFiles(dir.Str()));
    // Rules out two empty folders and ties the project file's name to the command, as in
    // l-bracket.json.
    ASSERT_TRUE(names.count(project + ".json"));
    for (const std::string& name : names) {
      EXPECT_EQ(ReadBytes(committed / name), ReadBytes(fs::path(dir.Str()) / name)) << name;
    }
  }
}

// The L-bracket's payloads: closed, outward boxes whose faces are numbered
// 6 b to 6 b + 5 (x low, x high, y low, y high, z low, z high) for box b.
TEST(RegionFiles, TheLBracketsBoxesAreNumberedByFace) {
  const fs::path folder = fs::path(TOVRANE_SOURCE_DIR) / "examples" / "l-bracket";
  // Each box is given as its low corner followed by its high corner: x, y, z low, then x, y, z
  // high.
  const struct {
    const char* payload;
    std::vector<std::array<double, 6>> boxes;
  } cases[] = {
      {"bracket-pads-surface.file.obrentis", {{0.0, 0.0, 0.0, 0.01, 0.04, 0.1}, {0.11, 0.0, 0.07, 0.12, 0.04, 0.1}}},
      {"under-arm-surface.file.obrentis", {{0.02, -0.01, -0.01, 0.13, 0.05, 0.06}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile((folder / c.payload).string());
    // The cast gives null both for a null data set and for one of another type, so a single
    // assertion covers a failed read and a wrong kind.
    vtkPolyData* surface = vtkPolyData::SafeDownCast(data);
    ASSERT_NE(surface, nullptr);
    // Two triangles for each of six faces make 12 cells a box. The count must hold before the
    // loop, which finds the box from the cell number and would otherwise index past the list.
    ASSERT_EQ(surface->GetNumberOfCells(), static_cast<vtkIdType>(12 * c.boxes.size()));
    EXPECT_TRUE(IsClosedSurface(surface));
    vtkDataArray* faces = surface->GetCellData()->GetArray("SurfaceIds");
    vtkDataArray* bodies = surface->GetCellData()->GetArray("BodyIds");
    ASSERT_NE(faces, nullptr);
    ASSERT_NE(bodies, nullptr);
    for (vtkIdType cell = 0; cell < surface->GetNumberOfCells(); ++cell) {
      const int face = static_cast<int>(cell / 2);
      const int box = face / 6;
      const int side = face % 6;  // axis side / 2, high when odd
      EXPECT_EQ(faces->GetTuple1(cell), face) << cell;
      EXPECT_EQ(bodies->GetTuple1(cell), box) << cell;
      // The low values stand at 0 to 2 and the high ones at 3 to 5. Cell 15 is on face 7, so box 1
      // and side 1, which picks entry 3: x high, 0.12 for the second pad.
      const double plane = c.boxes[box][(side % 2 ? 3 : 0) + side / 2];
      vtkNew<vtkIdList> ids;
      surface->GetCellPoints(cell, ids);
      for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) {
        double p[3];
        surface->GetPoint(ids->GetId(i), p);
        // The tolerance is far below 0.01, the thinnest extent of these boxes, so a neighbouring
        // plane cannot pass for the right one.
        EXPECT_NEAR(p[side / 2], plane, 1e-7) << "cell " << cell;
      }
    }
  }
}

// The pads' payload: two closed, outward boxes whose cells 2k and 2k + 1 are
// face k, each face in one plane, faces 0 and 1 the outer ones.
TEST(RegionFiles, TheDataModelProjectsPadsAreNumberedByFace) {
  const fs::path payload =
      fs::path(TOVRANE_SOURCE_DIR) / "examples" / "cantilever-pads" / "pads-surface.file.obrentis";
  const vtkSmartPointer<vtkDataSet> data = ReadObrentisGeometryFile(payload.string());
  vtkPolyData* pads = vtkPolyData::SafeDownCast(data);
  ASSERT_NE(pads, nullptr);
  // Sixteen points are eight to a box, so the faces of a box share their corners instead of each
  // bringing its own.
  ASSERT_EQ(pads->GetNumberOfPoints(), 16);
  ASSERT_EQ(pads->GetNumberOfCells(), 24);
  EXPECT_TRUE(IsClosedSurface(pads));
  vtkDataArray* faces = pads->GetCellData()->GetArray("SurfaceIds");
  vtkDataArray* bodies = pads->GetCellData()->GetArray("BodyIds");
  ASSERT_NE(faces, nullptr);
  ASSERT_NE(bodies, nullptr);
  // The plane of each face: its constant coordinate and value.
  const struct {
    int axis;
    double value;
    // Looked up rather than computed as k / 6, because the outer faces come first: face 1 belongs
    // to body 1, though faces 2 to 6 belong to body 0. Cells 14 and 15 are face 7, at x = 0.19 on
    // body 1.
    int body;
  } planes[12] = {{0, 0.0, 0},  {0, 0.2, 1},  {0, 0.01, 0}, {1, 0.0, 0},  {1, 0.04, 0}, {2, 0.0, 0},
                  {2, 0.04, 0}, {0, 0.19, 1}, {1, 0.0, 1},  {1, 0.04, 1}, {2, 0.0, 1},  {2, 0.04, 1}};
  for (vtkIdType c = 0; c < 24; ++c) {
    const int k = static_cast<int>(c / 2);
    EXPECT_EQ(faces->GetTuple1(c), k) << c;
    EXPECT_EQ(bodies->GetTuple1(c), planes[k].body) << c;
    vtkNew<vtkIdList> ids;
    pads->GetCellPoints(c, ids);
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) {
      double p[3];
      pads->GetPoint(ids->GetId(i), p);
      EXPECT_NEAR(p[planes[k].axis], planes[k].value, 1e-7) << "cell " << c;
    }
  }
}

TEST(RegionFiles, ConvertsStlAndVtpToRegionsAndBackToStl) {
  TempDir dir("regions");
  // The sides all differ in position and length (3, 4 and 5), and whole numbers survive the single
  // precision of an STL file, so the bounds can be compared closely below.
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
    // The full input name is kept, giving in.stl.obrentis and in.vtp.obrentis, so the second
    // conversion cannot pass on files left by the first.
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
    // The way back is read by VTK's own reader, not by the program that wrote it.
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(back.c_str());
    reader->Update();
    EXPECT_EQ(reader->GetOutput()->GetNumberOfCells(), 12) << input;
  }

}

// Every refusal: one line of the program on standard error naming what is
// wrong, exit 1, and no file written under the output name or another.
TEST(RegionFiles, RefusesWrongNamesMissingInputsAndSurfacesThatAreNotClosed) {
  TempDir dir("regions");
  WriteBoxesStl(dir.File("box.stl"), {{0, 0, 0, 2, 1, 1}});
  WriteBoxesStl(dir.File("open.stl"), {{0, 0, 0, 2, 1, 1}}, false, 2);
  WriteBoxesStl(dir.File("flipped.stl"), {{0, 0, 0, 2, 1, 1}}, true);
  // The boxes meet only along the edge x = 1, y = 1. Once the reader merges the points, that edge
  // has two triangles from each box, four in all, hence one non-manifold edge.
  WriteBoxesStl(dir.File("touching.stl"), {{0, 0, 0, 1, 1, 1}, {1, 1, 0, 2, 2, 1}});
  // A folder with an accepted extension passes the check of names and has to be refused when it is
  // read.
  fs::create_directory(dir.File("folder.stl"));
  // This must succeed before the listing is taken: it makes the region file that a later case
  // names as input, and it creates stdout.txt and stderr.txt, which would otherwise look like new
  // files.
  ASSERT_EQ(RunRegionsIn(dir, "to-region box.stl region.obrentis").code, 0);
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Str())) names.insert(entry.path().filename().string());
    return names;
  }();

  // The name cases come first. box.obj does not exist, yet the message is about its extension, so
  // names are judged before anything is read. The extension to-region writes must be in lower
  // case, whereas to-stl accepts Lug.STL in the last test.
  const struct {
    const char* arguments;
    const char* line;
  } cases[] = {
      {"to-region box.stl cube.txt", "to-region writes \".obrentis\" files, not [cube.txt]"},
      {"to-region box.stl cube.OBRENTIS", "to-region writes \".obrentis\" files, not [cube.OBRENTIS]"},
      {"to-region box.obj cube.obrentis", "to-region reads \".stl\" or \".vtp\" files, not [box.obj]"},
      {"to-stl region.obrentis lug.vtp", "to-stl writes \".stl\" files, not [lug.vtp]"},
      {"to-region missing.stl cube.obrentis", "cannot read [missing.stl]"},
      {"to-region folder.stl cube.obrentis", "cannot read [folder.stl]"},
      {"to-stl missing.obrentis cube.stl", "cannot read [missing.obrentis]"},
      {"to-stl box.stl cube.stl", "no surface in [box.stl]"},
      {"to-region open.stl cube.obrentis",
       "not a closed surface: 4 open edges (edges of one triangle only) [open.stl]"},
      {"to-region flipped.stl cube.obrentis",
       "not a closed surface: inward orientation (enclosed volume -2 is not positive) [flipped.stl]"},
      {"to-region touching.stl cube.obrentis",
       "not a closed surface: 1 non-manifold edge (edges of more than two triangles) [touching.stl]"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunRegionsIn(dir, c.arguments);
    EXPECT_EQ(r.code, 1) << c.arguments;
    EXPECT_EQ(r.err, std::string("tovrane-regions: ") + c.line + "\n") << c.arguments;
    EXPECT_EQ(r.out, "") << c.arguments;
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.Str())) after.insert(entry.path().filename().string());
    // Compares the whole folder, so a partial output, a temporary file or a file under a corrected
    // name would show.
    EXPECT_EQ(after, before) << c.arguments;
  }
  // An unknown command exits with 2, apart from the 1 of a refused conversion.
  EXPECT_EQ(RunRegionsIn(dir, "unknown").code, 2);
}

// The output is written under exactly the name given and that name printed.
TEST(RegionFiles, WritesExactlyTheNameGiven) {
  TempDir dir("regions");
  WriteBoxesStl(dir.File("box.stl"), {{0, 0, 0, 2, 1, 1}});
  // The inner dot checks that only the last extension is judged and that nothing is cut from the
  // name or added to it.
  RunResult r = RunRegionsIn(dir, "to-region box.stl lug.part.obrentis");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "lug.part.obrentis\n");
  EXPECT_EQ(r.err, "");
  r = RunRegionsIn(dir, "to-stl lug.part.obrentis Lug.STL");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Lug.STL\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Str())) names.insert(entry.path().filename().string());
  // The exact set also shows that no second file was left beside the outputs; the two text files
  // are the captures of RunRegionsIn.
  EXPECT_EQ(names, (std::set<std::string>{"box.stl", "lug.part.obrentis", "Lug.STL", "stdout.txt", "stderr.txt"}));
}

}  // namespace

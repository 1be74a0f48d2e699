// The surface tetrahedralisation program end to end: a torus with exact
// double coordinates goes in, the written mesh is read back, and its points
// are the surface's points bit for bit and its tetrahedra all of one
// orientation (a rounded coordinate can turn a flat tetrahedron over).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vtkCell.h>
#include <vtkCellType.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "MeshCommon/predicates/Orient3D.h"
#include "tests/tetmesh/TetSurfaces.h"

namespace {

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/tovrane_" + std::to_string(::getpid()) + "_" + name;
}

// Runs a shell command; its exit status and its standard output.
int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) *out += buffer;
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(TetrahedralizeSurfaceTool, WrittenMeshKeepsThePointsAndOneOrientation) {
  // A torus in metres, fine enough that six digits would move its points.
  const meshertest::SurfaceArrays torus = meshertest::Torus(0.0314159, 0.0123457, 64, 24);
  const std::string input = TempPath("torus.vtp"), output = TempPath("torus.vtk");
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetFileName(input.c_str());
  writer->SetInputData(ToPolyData(torus));
  ASSERT_EQ(writer->Write(), 1);

  std::string printed;
  ASSERT_EQ(RunCommand(std::string(TETRAHEDRALIZE_SURFACE) + " " + input + " " + output, &printed), 0) << printed;

  vtkNew<vtkUnstructuredGridReader> reader;
  reader->SetFileName(output.c_str());
  reader->Update();
  vtkUnstructuredGrid* grid = reader->GetOutput();
  ASSERT_GT(grid->GetNumberOfCells(), 0);

  std::set<std::array<double, 3>> inputPoints;
  for (std::size_t i = 0; i < torus.xyz.size(); i += 3)
    inputPoints.insert({torus.xyz[i], torus.xyz[i + 1], torus.xyz[i + 2]});
  int matched = 0;
  for (vtkIdType p = 0; p < grid->GetNumberOfPoints(); ++p) {
    double x[3];
    grid->GetPoint(p, x);
    matched += inputPoints.count({x[0], x[1], x[2]}) > 0 ? 1 : 0;
  }
  EXPECT_EQ(matched, static_cast<int>(inputPoints.size()));

  int positive = 0, negative = 0, flat = 0;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    ASSERT_EQ(grid->GetCellType(c), VTK_TETRA);
    vtkCell* cell = grid->GetCell(c);
    double x[4][3];
    for (int k = 0; k < 4; ++k) grid->GetPoint(cell->GetPointId(k), x[k]);
    // The exact sign: a flat tetrahedron must not pass as either.
    const double v = Orient3D(x[0], x[1], x[2], x[3]);
    (v > 0 ? positive : v < 0 ? negative : flat) += 1;
  }
  EXPECT_EQ(flat, 0);
  EXPECT_TRUE(positive == 0 || negative == 0) << positive << " positive, " << negative << " negative";
  std::remove(input.c_str());
  std::remove(output.c_str());
}

TEST(TetrahedralizeSurfaceTool, HelpSaysTheFileKeepsFullPrecision) {
  std::string printed;
  ASSERT_EQ(RunCommand(std::string(TETRAHEDRALIZE_SURFACE) + " --help", &printed), 0);
  EXPECT_NE(printed.find("double-precision points (full precision"), std::string::npos) << printed;
}

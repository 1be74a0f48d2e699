// Tetrahedralises a closed surface as the Nastran deck's mesh filter does (the
// Delaunay tetrahedra inside the surface) and writes them as a legacy binary VTK
// unstructured grid with double-precision points, so that a user can check the
// tetrahedraliser on a shape: the points read back are the surface's points
// bit for bit, and the tetrahedra keep their orientation.
//
//   tetrahedralize-surface <surface .stl | .vtp | geometry file> <output .vtk>
//
// Prints one line: input points, tetrahedra, points left out, seconds.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>

#include "bench/support/SurfaceFile.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

const char* const kUsage =
    "usage: tetrahedralize-surface <surface> <output.vtk>\n"
    "  surface     a closed triangle surface: .stl, .vtp or a geometry file\n"
    "  output.vtk  the tetrahedra inside it, as a legacy binary VTK unstructured grid\n"
    "              with double-precision points (full precision: no coordinate is rounded)\n"
    "Prints: input points, tetrahedra, points left out, seconds.\n";

using benchsupport::EndsWith;
using benchsupport::ReadSurface;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3 || !EndsWith(argv[2], ".vtk")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string why;
  vtkSmartPointer<vtkPolyData> surface = ReadSurface(argv[1], why);
  if (!surface) {
    std::fprintf(stderr, "cannot read a surface from %s%s%s\n", argv[1], why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  TetrahedraliserCounts counts;
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(surface, 0.0, true, &counts, true));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  vtkNew<vtkUnstructuredGridWriter> writer;
  writer->SetFileName(argv[2]);
  // Binary: an ASCII file rounds the coordinates, and a flat tetrahedron can
  // turn over when its corners move by a rounding.
  writer->SetFileTypeToBinary();
  writer->SetInputData(grid);
  if (writer->Write() != 1) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%lld input points, %lld tetrahedra, %d points left out, %.3f s\n",
              static_cast<long long>(surface->GetNumberOfPoints()), static_cast<long long>(grid->GetNumberOfCells()),
              counts.pointsLeftOut, seconds);
  return counts.pointsLeftOut > 0 ? 1 : 0;
}

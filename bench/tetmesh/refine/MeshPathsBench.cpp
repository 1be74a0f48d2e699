// One meshing path on one surface file, timed, for comparing builds.
//
//   mesh_paths_bench write <gear | gear-four-levels | subdivided> <out.vtp> [--samples N]
//     writes a 24-tooth gear of the mesher fixtures, or the level-set
//     outcome of N samples per unit length (default 16) with every triangle
//     split into nine coplanar ones, as XML poly data with double points.
//   mesh_paths_bench <path> <surface.vtp> [--size S]
//     runs one path on the surface and prints one line: the path, the
//     triangles, the seconds, ok or failed and what the path made (for core,
//     core-quality and tetrahedralize also a digest of the output points and
//     tetrahedra, to tell whether two builds mesh alike). Paths:
//       core          GenerateTetMesh, surface repair off, quality passes off
//                     (as tetmesh_core_bench's file mode)
//       core-quality  the same with the quality passes on
//       tetrahedralize  SurfaceMeshTetrahedralizer::Tetrahedralize, refinement
//                     on, target size S (default: the mean longest edge)
//       deck          vtkExtTetMeshFilter set up as the Nastran deck sets it
//                     (mesh size the mean longest edge, tetrahedra outside
//                     removed, one layer, layer spacing 0.75, refined,
//                     10-node output)
//
// Run it under `timeout` to cap a path that does not finish.
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/TriangleArrays.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

const char* const kUsage =
    "usage: mesh_paths_bench write <gear | gear-four-levels | subdivided> <out.vtp> [--samples N]\n"
    "       mesh_paths_bench <core | core-quality | tetrahedralize | deck> <surface.vtp> [--size S]\n";

// FNV-1a over the bytes of the output points and tetrahedra.
unsigned long long Digest(const std::vector<double>& coordinates, const std::vector<int>& indices) {
  unsigned long long h = 1469598103934665603ull;
  auto add = [&h](const void* data, std::size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  add(coordinates.data(), coordinates.size() * sizeof(double));
  add(indices.data(), indices.size() * sizeof(int));
  return h;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Write(const std::string& what, const char* path, int samples) {
  vtkSmartPointer<vtkPolyData> surface;
  if (what == "gear") {
    surface = GearSurface();
  } else if (what == "gear-four-levels") {
    surface = GearOfFourLevelsSurface();
  } else if (what == "subdivided") {
    surface = SplitIntoNine(LevelSetOutcome(samples));
  } else {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetFileName(path);
  writer->SetInputData(surface);
  writer->SetDataModeToBinary();
  if (writer->Write() != 1) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  std::printf("%s: %lld points, %lld triangles\n", path, static_cast<long long>(surface->GetNumberOfPoints()),
              static_cast<long long>(surface->GetNumberOfPolys()));
  return 0;
}

int Run(const std::string& path, const char* file, double size) {
  vtkNew<vtkXMLPolyDataReader> reader;
  reader->SetFileName(file);
  reader->Update();
  vtkSmartPointer<vtkPolyData> surface = reader->GetOutput();
  if (!surface || surface->GetNumberOfPolys() == 0) {
    std::fprintf(stderr, "cannot read a surface from %s\n", file);
    return 2;
  }
  const benchsupport::TriangleArrays a = benchsupport::ToTriangleArrays(surface);
  const double meanLongest = MeanLongestEdge(surface);
  if (!(size > 0.0)) size = meanLongest;
  const long triangles = static_cast<long>(a.triangles.size() / 3);
  const auto start = std::chrono::steady_clock::now();
  if (path == "core" || path == "core-quality") {
    const bool quality = path == "core-quality";
    tetmesher::TetMesherParams params;
    tetmesher::FillTetMesherParams(&params, 1.0);
    params.repairSurface = 0;
    params.noQualityPasses = quality ? 0 : 1;
    params.meshOnly = quality ? 0 : 1;
    std::vector<double> coordinates;
    std::vector<int> indices;
    const bool ok = tetmesher::GenerateTetMesh(static_cast<int>(a.xyz.size()), a.xyz.data(),
                                               static_cast<int>(a.triangles.size()), a.triangles.data(), &params,
                                               coordinates, indices);
    const double seconds = Since(start);
    std::printf("%s %s: %ld triangles, %.3f s, %s, %zu tetrahedra, %zu points, digest %016llx", path.c_str(), file,
                triangles, seconds, ok ? "ok" : "failed", indices.size() / 4, coordinates.size() / 3,
                Digest(coordinates, indices));
    if (!ok) std::printf(" (error kind %d)", tetmesher::TetMesherLastErrorKind());
    std::printf("\n");
    return ok ? 0 : 1;
  }
  if (path == "tetrahedralize") {
    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    front->refine = true;
    const bool ok = front->Tetrahedralize(static_cast<int>(a.xyz.size()), a.xyz.data(),
                                          static_cast<int>(a.triangles.size()), a.triangles.data(), size);
    int coordinates = 0, indices = 0;
    front->GetOutputSizes(coordinates, indices);
    const double seconds = Since(start);
    std::vector<double> xyz(static_cast<std::size_t>(coordinates));
    std::vector<int> tetras(static_cast<std::size_t>(indices));
    if (ok) front->GetOutput(xyz.data(), tetras.data());
    front->Release();
    std::printf("%s %s: %ld triangles, size %g, %.3f s, %s, %d tetrahedra, %d points, digest %016llx\n",
                path.c_str(), file, triangles, size, seconds, ok ? "ok" : "failed", indices / 4, coordinates / 3,
                Digest(xyz, tetras));
    return ok ? 0 : 1;
  }
  if (path == "deck") {
    vtkNew<vtkExtTetMeshFilter> filter;
    filter->SetMeshSize(meanLongest);
    filter->SetRemoveOutsideTetras(true);
    filter->SetNumberOfLayers(1);
    filter->RefineMesh = true;
    filter->SetLayerSpacingFactor(0.75);
    filter->QuadraticOutput = true;
    filter->SetInputData(surface);
    filter->Update();
    const double seconds = Since(start);
    vtkUnstructuredGrid* grid = vtkUnstructuredGrid::SafeDownCast(filter->GetOutputDataObject(0));
    const long cells = grid ? static_cast<long>(grid->GetNumberOfCells()) : 0;
    const bool ok = cells > 0;
    std::printf("%s %s: %ld triangles, %.3f s, %s, %ld elements, %ld Delaunay tetrahedra, %s, %d missing boundary "
                "triangles, %d points left out\n",
                path.c_str(), file, triangles, seconds, ok ? "ok" : "failed", cells,
                static_cast<long>(filter->GetDelaunayTetrahedra()), filter->GetRefined() ? "refined" : "not refined",
                filter->GetMissingBoundaryTriangles(), filter->GetPointsLeftOut());
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool write = argc >= 2 && std::strcmp(argv[1], "write") == 0;
  const int first = write ? 4 : 3;
  if (argc < first) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  int samples = 16;
  double size = 0.0;
  for (int i = first; i < argc; ++i) {
    if (write && i + 1 < argc && std::strcmp(argv[i], "--samples") == 0) {
      samples = std::atoi(argv[++i]);
    } else if (!write && i + 1 < argc && std::strcmp(argv[i], "--size") == 0) {
      size = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  return write ? Write(argv[2], argv[3], samples) : Run(argv[1], argv[2], size);
}

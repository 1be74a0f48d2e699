// The refiner on a large Delaunay mesh, pass by pass.
//
//   refiner_bench [outcome | sphere | torus | gear | subdivided | <surface .stl | .vtp | geometry file>] [--samples N] [--driver]
//
// The surface (default: the level-set outcome of N = 41 samples, smoothed as
// the optimiser's shapes are; sphere: a UV sphere of 8 N x 4 N; torus: 8 N x
// 2 N quads; gear: the 24-tooth gear of the mesher fixtures; subdivided: the
// unsmoothed outcome with every triangle split into nine coplanar ones, 130,176
// triangles at N = 16) is tetrahedralised as the tetra-mesh filter does for a deck (mesh
// size: the mean longest triangle edge; tetrahedra inside the surface), the
// refiner model is built from the Delaunay
// tetrahedra as the front end builds it, and the refinement driver's steps
// run one by one, each timed. The last line is a hash of the refined
// output arrays. With --driver the front end then refines the same
// Delaunay mesh in one call, and its output must hash the same.
#include <sys/resource.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/SurfaceFile.h"
#include "bench/support/TorusSurface.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmQualityPass.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prints the wall-clock and processor seconds since the last mark under a
// name; on a shared machine the processor time is the steadier figure.
class Split {
 public:
  void Mark(const char* name) {
    const Clock::time_point now = Clock::now();
    const std::clock_t cpuNow = std::clock();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    const double cpu = static_cast<double>(cpuNow - lastCpu_) / CLOCKS_PER_SEC;
    total_ += seconds;
    totalCpu_ += cpu;
    Print(name, seconds, cpu);
    last_ = now;
    lastCpu_ = cpuNow;
  }
  void PrintTotal(const char* name) const { Print(name, total_, totalCpu_); }
  static void Print(const char* name, double seconds, double cpu) {
    std::printf("  %-28s %9.3f s wall %9.3f s cpu\n", name, seconds, cpu);
    std::fflush(stdout);
  }

 private:
  Clock::time_point last_ = Clock::now();
  std::clock_t lastCpu_ = std::clock();
  double total_ = 0.0;
  double totalCpu_ = 0.0;
};

vtkSmartPointer<vtkPolyData> Sphere(int resolution) {
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(1.0);
  sphere->SetThetaResolution(2 * resolution);
  sphere->SetPhiResolution(resolution);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(sphere->GetOutputPort());
  triangles->Update();
  vtkSmartPointer<vtkPolyData> out = triangles->GetOutput();
  return out;
}

// 64-bit FNV-1a over the bytes of the arrays.
std::uint64_t Hash(const std::vector<double>& coordinates, const std::vector<int>& tetras) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  };
  mix(coordinates.data(), coordinates.size() * sizeof(double));
  mix(tetras.data(), tetras.size() * sizeof(int));
  return h;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// The front end's model build and the driver's steps, each timed; false when
// the mesh is not sound. The outputs get the refined arrays.
bool RefineInSteps(const std::vector<double>& coordinates, const std::vector<int>& tetras, double size,
                   int layers, double spacingFactor, std::vector<double>& outCoordinates,
                   std::vector<int>& outTetras) {
  Split split;
  SurfaceMeshTetrahedralizer front;
  front.SetParameters(size, layers, spacingFactor);
  auto* model = new MTmModel();
  front.model = model;
  MTmParameters parameters;
  const int points = static_cast<int>(coordinates.size() / 3);
  std::vector<MTmNode*> nodeOf(static_cast<std::size_t>(points), nullptr);
  for (int i = 0; i < points; ++i) {
    MTmNode* node = model->AddNode(&coordinates[3 * static_cast<std::size_t>(i)]);
    node->kind = 6;
    nodeOf[static_cast<std::size_t>(i)] = node;
  }
  for (std::size_t t = 0; t + 4 <= tetras.size(); t += 4)
    model->AddTetra(nodeOf[tetras[t]], nodeOf[tetras[t + 1]], nodeOf[tetras[t + 2]], nodeOf[tetras[t + 3]], -1, 0);
  parameters.Layers = layers;
  parameters.BoundaryLayers = 0;
  parameters.UseNodeSizes = false;
  parameters.Size = size;
  parameters.LayerSpacingFactor = spacingFactor;
  model->parameters = &parameters;
  for (MTmTetra* t : model->tetras) t->LinkNeighbours(false);
  model->MarkBoundaryNodes();
  split.Mark("model build and links");
  bool oneWay = false;
  for (const MTmTetra* t : model->tetras)
    for (const MTmTetra* u : t->neighbours) oneWay = oneWay || (u && u->NeighbourIndex(t) < 0);
  int facesOfThree = 0, badEdges = 0;
  CountTopologyFaults(static_cast<int>(tetras.size()), tetras.data(), facesOfThree, badEdges);
  bool sound = !oneWay && facesOfThree == 0 && badEdges == 0;
  if (sound) {
    model->BuildFaces();
    sound = model->CheckTopology();
  }
  split.Mark("soundness check");
  if (!sound) {
    std::printf("  not sound: %d faces of three tetrahedra, %d bad boundary edges%s\n", facesOfThree, badEdges,
                oneWay ? ", one-way links" : "");
    return false;
  }

  // The driver's steps (MTmModel::Refine) one by one.
  auto* ownBoundary = new MTmBoundary();
  model->boundary = ownBoundary;
  model->DescribeBoundary();
  split.Mark("boundary description");
  model->RunSurfacePass();
  split.Mark("surface pass");
  parameters.HalfLayers = (layers + 1) / 2;
  {
    auto pass = std::make_unique<MTmInteriorNodePass>(model, layers, size, spacingFactor, parameters.DirectPasses,
                                                      model->faceSize, model->bounds);
    model->UpdateQualityStats();
    pass->PlanRays();
    split.Mark("ray planning");
    pass->RunLayerLoop();
    split.Mark("layer loop");
    std::printf("  layer cavities %lld (repeats skipped %lld), growth rounds %lld, connection edge removals %lld "
                "(repeats skipped %lld), rays %zu\n",
                static_cast<long long>(pass->layerCavityRuns), static_cast<long long>(pass->layerCavityRepeatsSkipped),
                static_cast<long long>(pass->layerCavityGrowthRounds),
                static_cast<long long>(pass->connectionEdgeRemovals),
                static_cast<long long>(pass->connectionRepeatsSkipped), model->rays.size());
    for (MTmRay* ray : model->rays) {
      delete ray->probeTip;
      ray->probeTip = nullptr;
    }
    pass->AttachInteriorNodes();
    pass->ExtendShortRays();
    pass->MergeCloseLayerNodes();
    split.Mark("closing steps");
    if (layers >= 10) pass->AddThickLayerRays();
    pass->SplitLongEdges(4.0, 2.5);
    pass->SplitLongEdges(2.5);
    // As the driver: the quality pass takes the quality figures itself.
    if (!parameters.QualityPass) model->UpdateQualityStats();
    pass->Release();
    split.Mark("long-edge splits");
  }
  model->nodeLocator = nullptr;
  if (parameters.QualityPass) {
    parameters.HalfLayers = (layers + 1) / 2;
    auto pass = std::make_unique<MTmQualityPass>(model);
    pass->Run();
  }
  model->nodeLocator = nullptr;
  model->ClearNodeTriangles();
  model->boundary = nullptr;
  ownBoundary->Clear();
  delete ownBoundary;
  split.Mark("quality pass");

  int coordinateSize = 0, indexSize = 0;
  front.GetOutputSizes(coordinateSize, indexSize);
  outCoordinates.assign(static_cast<std::size_t>(coordinateSize), 0.0);
  outTetras.assign(static_cast<std::size_t>(indexSize), 0);
  front.GetOutput(outCoordinates.data(), outTetras.data());
  model->parameters = nullptr;
  split.Mark("output");
  split.PrintTotal("refinement");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // One line at a time also into a pipe: a step that runs long shows where it is.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string source = "outcome";
  int samples = 41;
  bool driver = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--driver") == 0) {
      driver = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "usage: refiner_bench [outcome | sphere | torus | gear | subdivided | <surface file>] [--samples N] [--driver]\n");
      return 2;
    } else {
      source = argv[i];
    }
  }

  vtkSmartPointer<vtkPolyData> surface;
  if (source == "outcome") {
    surface = SmoothedLevelSetOutcome(samples);
  } else if (source == "sphere") {
    surface = Sphere(4 * samples);
  } else if (source == "subdivided") {
    surface = SplitIntoNine(LevelSetOutcome(samples));
  } else if (source == "gear") {
    surface = GearSurface();
  } else if (source == "torus") {
    surface = benchsupport::TorusSurface(8 * samples, 2 * samples);
  } else {
    std::string why;
    surface = benchsupport::ReadSurface(source, why);
    if (!surface) {
      std::fprintf(stderr, "refiner_bench: cannot read %s %s\n", source.c_str(), why.c_str());
      return 1;
    }
  }
  const double size = MeanLongestEdge(surface);
  // The deck's settings.
  const int layers = 1;
  const double spacingFactor = 0.75;

  Split split;
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  TetrahedraliserCounts counts;
  grid.TakeReference(TetrahedralizePolyData(surface, size, true, &counts));
  std::printf("%s: %lld triangles, mesh size %.6g, %lld Delaunay tetrahedra, %d surface triangles missing\n",
              source.c_str(), static_cast<long long>(surface->GetNumberOfPolys()), size,
              static_cast<long long>(grid->GetNumberOfCells()), counts.missingBoundaryTriangles);
  split.Mark("Delaunay tetrahedra");
  std::vector<double> coordinates;
  std::vector<int> tetras;
  ExtractTetraArrays(grid, coordinates, tetras);
  // The refiner keeps the mirror of VTK's orientation.
  for (std::size_t t = 0; t + 4 <= tetras.size(); t += 4) std::swap(tetras[t], tetras[t + 1]);

  std::vector<double> outCoordinates;
  std::vector<int> outTetras;
  if (!RefineInSteps(coordinates, tetras, size, layers, spacingFactor, outCoordinates, outTetras)) return 1;
  const std::uint64_t stepsHash = Hash(outCoordinates, outTetras);
  std::printf("refined: %zu nodes, %zu tetrahedra, peak %.0f MB, output hash %016llx\n", outCoordinates.size() / 3,
              outTetras.size() / 4, PeakMegabytes(), static_cast<unsigned long long>(stepsHash));

  if (driver) {
    const Clock::time_point start = Clock::now();
    SurfaceMeshTetrahedralizer front;
    front.SetParameters(size, layers, spacingFactor);
    std::vector<double> c;
    std::vector<int> t;
    front.Refine(static_cast<int>(coordinates.size()), coordinates.data(), static_cast<int>(tetras.size()),
                 tetras.data(), c, t);
    const std::uint64_t driverHash = Hash(c, t);
    std::printf("driver: %.3f s, output hash %016llx (%s)\n",
                std::chrono::duration<double>(Clock::now() - start).count(),
                static_cast<unsigned long long>(driverHash), driverHash == stepsHash ? "same" : "DIFFERENT");
    if (driverHash != stepsHash) return 1;
  }
  return 0;
}

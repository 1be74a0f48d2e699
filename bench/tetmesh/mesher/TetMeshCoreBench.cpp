// Benchmarks, and a tool for meshing a user's own surface.
//
// Without file arguments: insertion of the nodes of a closed outcome surface of about 100,000
// triangles (the iso-surface of a sampled level set, genus 1) into the
// enclosing box, with the driver's steps before the meshing attempt, side by
// side with the mesh library's Delaunay tetrahedralisation of the same
// surface, and GenerateTetMesh (repair off) on the same surface with the
// quality passes off and on (thickness matching off).
//
// With two file arguments:
//   tetmesh_core_bench [--full] <surface .stl | .vtp | geometry file> <output .vtu>
// meshes the surface with GenerateTetMesh (surface repair and quality passes
// off; with --full the surface repair, the quality passes and the
// through-thickness refinement on), writes the tetrahedra
// as a VTK XML unstructured grid and prints one line: points, tetrahedra,
// added points, attempts, seconds, the outcome (exit 1 with the error kind
// when meshing failed) and a hash of the output arrays, so that two builds
// can be shown to mesh a surface the same.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vtkDataSet.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkXMLUnstructuredGridWriter.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/SurfaceFile.h"
#include "bench/support/TriangleArrays.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

constexpr int kSamples = 41;

using Arrays = benchsupport::TriangleArrays;

vtkPolyData* Outcome() {
  static vtkSmartPointer<vtkPolyData> surface = LevelSetOutcome(kSamples);
  return surface;
}

const Arrays& OutcomeArrays() {
  static const Arrays arrays = benchsupport::ToTriangleArrays(Outcome());
  return arrays;
}

// The mean over the triangles of their longest edge.
double MeanLongestEdge(const Arrays& a) {
  double sum = 0.0;
  const std::size_t count = a.triangles.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    double longest = 0.0;
    for (int e = 0; e < 3; ++e) {
      const double* p = &a.xyz[3 * a.triangles[3 * t + e]];
      const double* q = &a.xyz[3 * a.triangles[3 * t + (e + 1) % 3]];
      longest = std::max(longest, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    }
    sum += longest;
  }
  return count > 0 ? sum / count : 0.0;
}

void Quiet(const char*, void*) {}

// A 64-bit FNV-1a hash of the live tetrahedra in list order (ids, nodes,
// neighbours): equal across builds exactly when they give the same mesh.
std::uint64_t TetraListHash(const tetmesher::TetMesherModel* model) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](long v) {
    for (int b = 0; b < 8; ++b) {
      h ^= static_cast<std::uint64_t>(v >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  for (const tetmesher::TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    mix(t->id);
    for (const tetmesher::TetMesherNode* n : t->nodes) mix(n != nullptr ? n->id : -1);
    for (const tetmesher::TetMesherTetra* nb : t->neighbours) mix(nb != nullptr ? nb->id : -1);
  }
  return h;
}

void BM_InsertBoundaryNodes(benchmark::State& state) {
  const Arrays& a = OutcomeArrays();
  tetmesher::TetMesherParams params;
  tetmesher::FillTetMesherParams(&params, 1.0);
  params.messageCallback = Quiet;
  const tetmesher::InsertionStartCounts before = tetmesher::InsertionStartCounters();
  long calls = 0;
  for (auto _ : state) {
    tetmesher::TetMesherModel* model =
        tetmesher::TetMesherBuildModel(static_cast<int>(a.xyz.size()), a.xyz.data(),
                                       static_cast<int>(a.triangles.size()), a.triangles.data(), &params);
    tetmesher::RemoveOrphanNodes(model);
    model->surface->linked = 1;
    tetmesher::ComputeBoundaryEdgeStats(model->surface);
    tetmesher::UpdateTriangleShapes(model);
    tetmesher::ComputeSurfaceCentroid(model->surface);
    tetmesher::OrientSurfaceOutward(model->surface);
    params.noPerturbation = 1;
    model->stage = 4;
    tetmesher::ComputeModelBounds(model, params.boxScale);
    tetmesher::CreateEnclosingBox(model);
    tetmesher::InsertBoundaryNodes(model);
    state.counters["tetrahedra"] = model->tetraCount;
    state.counters["tetrahedra_made"] = model->lastTetraId;
    int missing = 0;
    for (const tetmesher::TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      missing += n->triangles != nullptr && n->tetras == nullptr;
    state.counters["missing"] = missing;
    // Printed in full: a counter would round it.
    std::fprintf(stderr, "mesh hash %016llx, aspect ratios mean %.17g worst %.17g\n",
                 static_cast<unsigned long long>(TetraListHash(model)), model->meanAspectRatio,
                 model->worstAspectRatio);
    tetmesher::TetMesherFreeModel(model);
    ++calls;
  }
  const tetmesher::InsertionStartCounts& after = tetmesher::InsertionStartCounters();
  const double per = calls > 0 ? 1.0 / calls : 0.0;
  state.counters["start_bins"] = (after.bins - before.bins) * per;
  state.counters["start_walk"] = (after.walk - before.walk) * per;
  state.counters["start_scan"] = (after.scan - before.scan) * per;
  state.counters["start_none"] = (after.none - before.none) * per;
  state.counters["points"] = static_cast<double>(a.xyz.size() / 3);
  state.counters["triangles"] = static_cast<double>(a.triangles.size() / 3);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

// Texts of a verbose run: the missing edges and faces per stage come out of
// the recovery report.
// Each text is stamped with the seconds since the call began, which gives
// the split of the time between the stages.
std::string gReport;
std::chrono::steady_clock::time_point gStart;
double Elapsed() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count(); }
void Keep(const char* text, void*) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "[%8.3f s] ", Elapsed());
  gReport += stamp;
  gReport += text;
}
int gAttempts = 0;
void CountAttempts(double percent, void*) {
  gAttempts += percent == 10.0;
  char text[64];
  std::snprintf(text, sizeof(text), "progress %g\n", percent);
  Keep(text, nullptr);
}

// FNV-1a over the output arrays: equal hashes mean equal meshes.
std::uint64_t OutputHash(const std::vector<double>& coordinates, const std::vector<int>& indices) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(coordinates.data(), coordinates.size() * sizeof(double));
  mix(indices.data(), indices.size() * sizeof(int));
  return h;
}

// One verbose GenerateTetMesh run on the surface with the repair off, the
// quality passes on or off and the given through-thickness refinement: the
// stamped texts go to gReport (cleared first), the attempts to gAttempts.
bool VerboseRun(const Arrays& a, bool qualityPasses, int thicknessRefinement, std::vector<double>& coordinates,
                std::vector<int>& indices) {
  tetmesher::TetMesherParams params;
  tetmesher::FillTetMesherParams(&params, 1.0);
  params.repairSurface = 0;
  params.noQualityPasses = qualityPasses ? 0 : 1;
  params.meshOnly = qualityPasses ? 0 : 1;
  params.thicknessRefinement = thicknessRefinement;
  params.verbose = 1;
  params.messageCallback = Keep;
  params.recoveryReportCallback = Keep;
  params.progressCallback = CountAttempts;
  gReport.clear();
  gAttempts = 0;
  gStart = std::chrono::steady_clock::now();
  return tetmesher::GenerateTetMesh(static_cast<int>(a.xyz.size()), a.xyz.data(), static_cast<int>(a.triangles.size()),
                                    a.triangles.data(), &params, coordinates, indices);
}

// GenerateTetMesh on the outcome surface (repair off), with the quality
// passes off or on (thickness matching off). The stamped report splits the
// time: progress 20 ends the meshing attempt, 30 the first driver's set-up
// and the unmatched refinement, 60 and 70 bracket the rebuild, 80 follows
// the second driver's threshold passes and relocation, 90 its face moves;
// the statistics follow.
void RunGenerateTetMesh(benchmark::State& state, bool qualityPasses) {
  const Arrays& a = OutcomeArrays();
  for (auto _ : state) {
    std::vector<double> coordinates;
    std::vector<int> indices;
    const bool ok = VerboseRun(a, qualityPasses, 0, coordinates, indices);
    double worst = 0.0, sum = 0.0;
    for (std::size_t t = 0; t < indices.size(); t += 4) {
      const double r = tetmesher::TetraAspectRatio(&coordinates[3 * indices[t]], &coordinates[3 * indices[t + 1]],
                                                   &coordinates[3 * indices[t + 2]], &coordinates[3 * indices[t + 3]]);
      worst = std::max(worst, r);
      sum += r;
    }
    state.counters["ok"] = ok;
    state.counters["tetrahedra"] = static_cast<double>(indices.size() / 4);
    state.counters["added_points"] = static_cast<double>(coordinates.size() / 3) - static_cast<double>(a.xyz.size() / 3);
    state.counters["attempts"] = gAttempts;
    state.counters["worst_ratio"] = worst;
    state.counters["mean_ratio"] = indices.empty() ? 0.0 : sum / static_cast<double>(indices.size() / 4);
    std::fprintf(stderr, "%s", gReport.c_str());
    std::fprintf(stderr, "output hash %016llx\n", static_cast<unsigned long long>(OutputHash(coordinates, indices)));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

void BM_GenerateTetMesh(benchmark::State& state) { RunGenerateTetMesh(state, false); }
void BM_GenerateTetMeshQualityPasses(benchmark::State& state) { RunGenerateTetMesh(state, true); }

const char* const kUsage =
    "usage: tetmesh_core_bench [--full] <surface> <output.vtu>\n"
    "  --full      surface repair, quality passes and through-thickness refinement on\n"
    "  surface     a closed triangle surface: .stl, .vtp or a geometry file\n"
    "  output.vtu  the tetrahedra of GenerateTetMesh (without --full: surface repair and quality passes off)\n"
    "Prints: points, tetrahedra, added points, attempts, seconds, ok or failed with the error kind,\n"
    "and the hash of the output arrays.\n"
    "Without arguments (or with --benchmark_* options) runs the benchmarks.\n";

using benchsupport::EndsWith;
using benchsupport::ReadSurface;

int MeshFile(const char* input, const char* output, bool full) {
  std::string why;
  vtkSmartPointer<vtkPolyData> surface = ReadSurface(input, why);
  if (!surface) {
    std::fprintf(stderr, "cannot read a surface from %s%s%s\n", input, why.empty() ? "" : ": ", why.c_str());
    return 2;
  }
  const Arrays a = benchsupport::ToTriangleArrays(surface);
  tetmesher::TetMesherParams params;
  tetmesher::FillTetMesherParams(&params, 1.0);
  if (full) {
    params.noQualityPasses = 0;
    params.meshOnly = 0;
  } else {
    params.repairSurface = 0;
    params.noQualityPasses = 1;
  }
  params.progressCallback = CountAttempts;
  gAttempts = 0;
  gStart = std::chrono::steady_clock::now();
  std::vector<double> coordinates;
  std::vector<int> indices;
  const bool ok = tetmesher::GenerateTetMesh(static_cast<int>(a.xyz.size()), a.xyz.data(),
                                             static_cast<int>(a.triangles.size()), a.triangles.data(), &params,
                                             coordinates, indices);
  const double seconds = Elapsed();
  const long points = static_cast<long>(coordinates.size() / 3);
  const long tetras = static_cast<long>(indices.size() / 4);
  if (ok) {
    vtkNew<vtkPoints> pts;
    pts->SetDataTypeToDouble();
    for (long i = 0; i < points; ++i) pts->InsertNextPoint(&coordinates[3 * i]);
    vtkNew<vtkUnstructuredGrid> grid;
    grid->SetPoints(pts);
    grid->Allocate(tetras);
    for (long t = 0; t < tetras; ++t) {
      const vtkIdType cell[4] = {indices[4 * t], indices[4 * t + 1], indices[4 * t + 2], indices[4 * t + 3]};
      grid->InsertNextCell(VTK_TETRA, 4, cell);
    }
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetFileName(output);
    writer->SetInputData(grid);
    if (writer->Write() != 1) {
      std::fprintf(stderr, "cannot write %s\n", output);
      return 2;
    }
    std::printf("%ld points, %ld tetrahedra, %ld added points, %d attempts, %.3f s, ok, output hash %016llx\n", points,
                tetras, points - static_cast<long>(a.xyz.size() / 3), gAttempts, seconds,
                static_cast<unsigned long long>(OutputHash(coordinates, indices)));
    return 0;
  }
  std::printf("0 points, 0 tetrahedra, 0 added points, %d attempts, %.3f s, failed (error kind %d)\n", gAttempts,
              seconds, tetmesher::TetMesherLastErrorKind());
  return 1;
}

void BM_LibraryDelaunay(benchmark::State& state) {
  vtkPolyData* surface = Outcome();
  const double size = MeanLongestEdge(OutcomeArrays());
  for (auto _ : state) {
    vtkSmartPointer<vtkUnstructuredGrid> grid;
    grid.TakeReference(TetrahedralizePolyData(surface, size, true));
    state.counters["tetrahedra"] = static_cast<double>(grid->GetNumberOfCells());
  }
}

// GenerateTetMesh with the quality passes on (surface repair off as above),
// every other value at its default: argument 1 with the through-thickness refinement (the default),
// 0 with it off. The verbose texts are stamped with the seconds since the
// call began, which splits the time between the stages; the peak resident
// memory is that of the process, so run one case per process to read it.
void BM_GenerateTetMeshQuality(benchmark::State& state) {
  const Arrays& a = OutcomeArrays();
  for (auto _ : state) {
    std::vector<double> coordinates;
    std::vector<int> indices;
    const bool ok = VerboseRun(a, true, static_cast<int>(state.range(0)), coordinates, indices);
    state.counters["ok"] = ok;
    state.counters["tetrahedra"] = static_cast<double>(indices.size() / 4);
    state.counters["added_points"] = static_cast<double>(coordinates.size() / 3) - static_cast<double>(a.xyz.size() / 3);
    double worst = 0.0;
    for (std::size_t t = 0; t + 3 < indices.size(); t += 4)
      worst = std::max(worst, tetmesher::TetraAspectRatio(&coordinates[3 * indices[t]], &coordinates[3 * indices[t + 1]],
                                                          &coordinates[3 * indices[t + 2]],
                                                          &coordinates[3 * indices[t + 3]]));
    state.counters["worst_aspect"] = worst;
    std::fprintf(stderr, "%s", gReport.c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

// GenerateTetMesh (repair off) on the 24-tooth gear, whose points lie on
// coaxial circles: argument 0 with the quality passes off, 1 with them on.
void BM_GenerateTetMeshGear(benchmark::State& state) {
  static const meshertest::SurfaceArrays gear = meshertest::Gear();
  Arrays a;
  a.xyz = gear.xyz;
  a.triangles = gear.triangles;
  const tetmesher::InsertionStartCounts before = tetmesher::InsertionStartCounters();
  for (auto _ : state) {
    std::vector<double> coordinates;
    std::vector<int> indices;
    const bool ok = VerboseRun(a, state.range(0) != 0, 0, coordinates, indices);
    const tetmesher::InsertionStartCounts& after = tetmesher::InsertionStartCounters();
    state.counters["start_hint"] = after.hint - before.hint;
    state.counters["start_bins"] = after.bins - before.bins;
    state.counters["start_walk"] = after.walk - before.walk;
    state.counters["start_scan"] = after.scan - before.scan;
    state.counters["start_none"] = after.none - before.none;
    state.counters["ok"] = ok;
    state.counters["tetrahedra"] = static_cast<double>(indices.size() / 4);
    state.counters["attempts"] = gAttempts;
    std::fprintf(stderr, "%s", gReport.c_str());
  }
}

}  // namespace

BENCHMARK(BM_GenerateTetMeshGear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertBoundaryNodes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateTetMesh)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateTetMeshQualityPasses)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryDelaunay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GenerateTetMeshQuality)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool full = argc == 4 && std::strcmp(argv[1], "--full") == 0;
  if ((argc == 3 && std::strncmp(argv[1], "--", 2) != 0) || full) {
    if (!EndsWith(argv[argc - 1], ".vtu")) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return MeshFile(argv[argc - 2], argv[argc - 1], full);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The front end meshing a closed outcome surface from scratch: the iso-surface
// of a sampled level set (a block with a round hole, genus 1) of about 20,000
// triangles goes through Tetrahedralize end to end (mesher core with surface
// repair, then the refiner), beside the same call with the refinement off,
// which times the mesher's share. The mesher alone with the front end's
// block runs beside the same block with the repair off, on this surface and
// on the outcome of about 100,000 triangles; its verbose texts (the repair
// passes' counts) go to standard error, each stamped with the seconds since
// the call began.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "bench/support/TriangleArrays.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

namespace {

// Samples per unit length of the level set: about 19,000 triangles.
constexpr int kSamples = 18;

using Arrays = benchsupport::TriangleArrays;

const Arrays& OutcomeArrays(int samples = kSamples) {
  static std::map<int, Arrays> made;
  auto found = made.find(samples);
  if (found != made.end()) return found->second;
  const Arrays& arrays = made[samples] = benchsupport::ToTriangleArrays(LevelSetOutcome(samples));
  return arrays;
}

// Tetrahedralize with the refinement on (range(0) 1) or off (0) on the
// outcome (range(1) 0; the target size is the sample spacing) or on the
// 24-tooth gear of the mesher fixtures (range(1) 1; 3 mm).
void BM_Tetrahedralize(benchmark::State& state) {
  static const Arrays gear = benchsupport::ToTriangleArrays(GearSurface());
  const bool onGear = state.range(1) != 0;
  const Arrays& a = onGear ? gear : OutcomeArrays();
  const double size = onGear ? 0.003 : 1.0 / kSamples;
  const bool refine = state.range(0) != 0;
  int coordinates = 0, indices = 0;
  bool ok = false;
  for (auto _ : state) {
    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    front->refine = refine;
    ok = front->Tetrahedralize(static_cast<int>(a.xyz.size()), a.xyz.data(),
                               static_cast<int>(a.triangles.size()), a.triangles.data(), size);
    front->GetOutputSizes(coordinates, indices);
    front->Release();
  }
  state.counters["ok"] = ok;
  state.counters["triangles"] = static_cast<double>(a.triangles.size() / 3);
  state.counters["points"] = coordinates / 3;
  state.counters["tetrahedra"] = indices / 4;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

std::chrono::steady_clock::time_point gStart;

void Stamped(const char* text, void*) {
  std::fprintf(stderr, "[%8.3f s] %s",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count(), text);
}

// GenerateTetMesh with the front end's block on the outcome of range(0)
// samples per unit length, the repair on (range(1) 1) or off.
void BM_GenerateTetMeshFrontEndBlock(benchmark::State& state) {
  const Arrays& a = OutcomeArrays(static_cast<int>(state.range(0)));
  const bool repair = state.range(1) != 0;
  bool ok = false;
  std::size_t points = 0, tetras = 0;
  for (auto _ : state) {
    tetmesher::TetMesherParams block;
    SurfaceMeshTetrahedralizer::FillMesherParams(&block, 1.0 / static_cast<double>(state.range(0)));
    block.repairSurface = repair ? 1 : 0;
    block.verbose = 1;
    block.messageCallback = Stamped;
    block.recoveryReportCallback = Stamped;
    std::vector<double> coordinates;
    std::vector<int> indices;
    std::fprintf(stderr, "--- %zu triangles, repair %s\n", a.triangles.size() / 3, repair ? "on" : "off");
    gStart = std::chrono::steady_clock::now();
    ok = tetmesher::GenerateTetMesh(static_cast<int>(a.xyz.size()), a.xyz.data(),
                                    static_cast<int>(a.triangles.size()), a.triangles.data(), &block,
                                    coordinates, indices);
    points = coordinates.size() / 3;
    tetras = indices.size() / 4;
  }
  state.counters["ok"] = ok;
  state.counters["triangles"] = static_cast<double>(a.triangles.size() / 3);
  state.counters["points"] = static_cast<double>(points);
  state.counters["tetrahedra"] = static_cast<double>(tetras);
}

}  // namespace

BENCHMARK(BM_GenerateTetMeshFrontEndBlock)
    ->Args({kSamples, 0})
    ->Args({kSamples, 1})
    ->Args({41, 0})
    ->Args({41, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Tetrahedralize)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

// Decimation and smoothing of a design surface stored by tovrane_bench
// (TOVRANE_BENCH_SURFACE=<file>), as DecimateAndSmooth runs it in the
// optimisation loop (maximum edge 2.5 h), with the time of each step:
//
//   TOVRANE_BENCH_SURFACE=/tmp/bracket.surface tovrane_bench
//   OMP_NUM_THREADS=8 TOVRANE_DECIMATION_SURFACE=/tmp/bracket.surface decimate_surface_bench
//
// The counters are seconds per run (decimation, smoothing, the conversion to a
// vtkPolyData with its normals, and the whole DecimateAndSmooth); the hash
// covers the points and triangles of the decimated and smoothed mesh, so that
// two builds can be shown to give the same surface.

#include <benchmark/benchmark.h>
#include <omp.h>
#include <vtkPolyData.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"
#include "bench/support/RawSurface.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/setup/ShapeExtraction.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::uint64_t HashBytes(const void* data, std::size_t size, std::uint64_t seed) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ b[i]) * 1099511628211ull;
  return seed;
}

// The mesh of the stored surface with the stored point numbering: every point is
// inserted in order (the points of an extracted surface are distinct), then the
// triangles are set as they are. Null when a point merged with another.
std::unique_ptr<TriMesh> LoadMesh(const benchsupport::RawSurface& s) {
  auto mesh = std::make_unique<TriMesh>();
  const int points = static_cast<int>(s.points.size() / 3);
  mesh->UpdateBounds(points, s.points.data());
  mesh->ResetLocator(mesh->mBounds, points);
  for (int i = 0; i < points; ++i) {
    const double* p = s.points.data() + 3L * i;
    if (mesh->GetLocator()->InsertUniquePoint(p[0], p[1], p[2]) != i) return nullptr;
  }
  mesh->SetCells(static_cast<int>(s.triangles.size() / 3), s.triangles.data(), nullptr);
  return mesh;
}

std::uint64_t HashMesh(MMesh* mesh) {
  static MeshLibApi* const api = GetMeshLibApi();
  std::uint64_t h = 1469598103934665603ull;
  if (const double* p = api->GetPoints(mesh)) h = HashBytes(p, 3 * sizeof(double) * api->GetPointCount(mesh), h);
  if (const int* c = api->GetCells(mesh)) h = HashBytes(c, 3 * sizeof(int) * api->GetCellCount(mesh), h);
  return h;
}

void BM_DecimateStoredSurface(benchmark::State& state) {
  static MeshLibApi* const api = GetMeshLibApi();
  const char* file = std::getenv("TOVRANE_DECIMATION_SURFACE");
  benchsupport::RawSurface surface;
  if (!file || !benchsupport::ReadRawSurface(file, surface)) {
    state.SkipWithError("TOVRANE_DECIMATION_SURFACE names no readable surface file");
    return;
  }
  const double h = surface.spacing;
  double decimation = 0.0, smoothing = 0.0, conversion = 0.0, whole = 0.0;
  std::uint64_t hash = 0, wholeHash = 0;
  int runs = 0, triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TriMesh> mesh = LoadMesh(surface);
    std::unique_ptr<TriMesh> again = LoadMesh(surface);
    if (!mesh || !again) {
      state.SkipWithError("the stored points are not distinct");
      return;
    }
    state.ResumeTiming();
    // The steps of DecimateAndSmooth one by one.
    auto start = std::chrono::steady_clock::now();
    CoarseTriMesh* decimator = api->CreateDecimator(mesh.get());
    api->SetDecimationParameters(decimator, kDecimationTarget, 2.5 * h, kDecimationMinEdgeFactor * h,
                                 kDecimationFeatureAngle);
    api->RunDecimation(decimator);
    api->DeleteDecimator(decimator);
    decimation += Seconds(start);
    start = std::chrono::steady_clock::now();
    api->SmoothMesh(mesh.get(), kDecimationFeatureAngle, kDecimationMinEdgeFactor * h);
    smoothing += Seconds(start);
    start = std::chrono::steady_clock::now();
    vtkSmartPointer<vtkPolyData> shape = TopoOptModel::TriMeshToPD(mesh.get());
    conversion += Seconds(start);
    hash = HashMesh(mesh.get());
    triangles = api->GetCellCount(mesh.get());
    // And the whole, on the second copy.
    start = std::chrono::steady_clock::now();
    vtkSmartPointer<vtkPolyData> wholeShape = DecimateAndSmooth(again.get(), h, 2.5);
    whole += Seconds(start);
    wholeHash = HashMesh(again.get());
    ++runs;
  }
  state.counters["input_triangles"] = static_cast<double>(surface.triangles.size() / 3);
  state.counters["output_triangles"] = triangles;
  state.counters["decimation"] = decimation / runs;
  state.counters["smoothing"] = smoothing / runs;
  state.counters["to_polydata"] = conversion / runs;
  state.counters["decimate_and_smooth"] = whole / runs;
  state.counters["threads"] = omp_get_max_threads();
  std::printf("hash of the decimated surface %016llx (whole step %016llx)\n", static_cast<unsigned long long>(hash),
              static_cast<unsigned long long>(wholeHash));
}
BENCHMARK(BM_DecimateStoredSurface)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

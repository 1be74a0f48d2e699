// The front end meshing a closed outcome surface from scratch: the iso-surface
// of a sampled level set (a block with a round hole, genus 1) of about 20,000
// triangles goes through Tetrahedralize end to end (mesher core with surface
// repair, then the refiner), beside the same call with the refinement off,
// which times the mesher's share.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <vtkCellArray.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstdio>
#include <vector>

#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

namespace {

// Samples per unit length of the level set: about 19,000 triangles.
constexpr int kSamples = 18;

struct Arrays {
  std::vector<double> xyz;
  std::vector<int> triangles;
};

const Arrays& OutcomeArrays() {
  static const Arrays arrays = [] {
    Arrays a;
    vtkSmartPointer<vtkPolyData> s = LevelSetOutcome(kSamples);
    for (vtkIdType i = 0; i < s->GetNumberOfPoints(); ++i) {
      double p[3];
      s->GetPoint(i, p);
      a.xyz.insert(a.xyz.end(), {p[0], p[1], p[2]});
    }
    vtkCellArray* polys = s->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    for (polys->InitTraversal(); polys->GetNextCell(n, ids);)
      if (n == 3) a.triangles.insert(a.triangles.end(), {int(ids[0]), int(ids[1]), int(ids[2])});
    return a;
  }();
  return arrays;
}

// Tetrahedralize with the refinement on (range 1) or off (range 0); the
// target size is the sample spacing.
void BM_Tetrahedralize(benchmark::State& state) {
  const Arrays& a = OutcomeArrays();
  const bool refine = state.range(0) != 0;
  int coordinates = 0, indices = 0;
  bool ok = false;
  for (auto _ : state) {
    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    front->refine = refine;
    ok = front->Tetrahedralize(static_cast<int>(a.xyz.size()), a.xyz.data(),
                               static_cast<int>(a.triangles.size()), a.triangles.data(), 1.0 / kSamples);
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

}  // namespace

BENCHMARK(BM_Tetrahedralize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

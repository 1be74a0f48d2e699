// Nastran deck of a closed outcome surface of about 100,000 triangles (the
// iso-surface of a sampled level set: a block with a round hole, as the
// optimiser leaves it, raw and smoothed as the optimiser's shapes are): the
// whole deck, and its split into the Delaunay tetrahedralisation, the
// quadratic conversion, carrying the loads over to the mesh, and writing the
// text. The Delaunay runs carry a hash of the grid's points and cells as their
// label, so that a change made for speed can be shown to keep the mesh. The
// checked deck of the raw outcome at 109,768 triangles reads its deck back and
// fails the run on a missing triangle or a non-positive element.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "appbase/Report.h"
#include "export/deck/NastranAnalysis.h"
#include "tests/export/deck/OutcomeDeckFaults.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

// Samples per unit length of the level set; gives about 100,000 triangles.
constexpr int kSamples = 41;

vtkPolyData* Outcome() {
  static vtkSmartPointer<vtkPolyData> surface = LevelSetOutcome(kSamples);
  return surface;
}

// The outcome smoothed as the optimiser's shapes are.
vtkPolyData* SmoothedOutcome() {
  static vtkSmartPointer<vtkPolyData> surface = SmoothedLevelSetOutcome(kSamples);
  return surface;
}

// Argument 0: the raw outcome, 1: the smoothed one.
vtkPolyData* Surface(const benchmark::State& state) { return state.range(0) == 0 ? Outcome() : SmoothedOutcome(); }

// FNV-1a over the grid's point coordinates and cell connectivity, in hex.
std::string GridHash(vtkUnstructuredGrid* grid) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h ^= bytes[i];
      h *= 1099511628211ull;
    }
  };
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i) {
    double x[3];
    grid->GetPoint(i, x);
    mix(x, sizeof x);
  }
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    const std::int64_t count = n;
    mix(&count, sizeof count);
    for (vtkIdType k = 0; k < n; ++k) {
      const std::int64_t id = ids[k];
      mix(&id, sizeof id);
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Clamp on the x = 0 end, a downward load on the x = 4 end, on a grid of
// voxel size 1/16 over the block.
void FillLoadCase(NastranAnalysis& deck) {
  const int nx = 64, ny = 32, nz = 16;
  deck.grid = MeshGrid(nullptr, nx, ny, nz, 1.0 / 16, 0.0, 0.0, 0.0);
  NastranLoadCase c;
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      c.constraints.push_back({j * nx + k * nx * ny, 7, 0.0});
      c.forces.push_back({nx - 1 + j * nx + k * nx * ny, {0.0, 0.0, -1000.0 / (ny * nz)}});
    }
  }
  deck.loadCases = {c};
}

std::string DeckPath() {
  return (std::filesystem::temp_directory_path() / ("tovrane-bench-" + std::to_string(getpid()) + ".nas")).string();
}

void BM_WholeDeck(benchmark::State& state) {
  vtkPolyData* surface = Surface(state);
  const std::string path = DeckPath();
  for (auto _ : state) {
    NastranAnalysis deck;
    deck.SetOutputPath(path);
    deck.SetSurface(surface);
    FillLoadCase(deck);
    deck.Run();
    if (!deck.Written()) state.SkipWithError("deck not written");
    state.counters["tetrahedra"] = static_cast<double>(deck.GetMesh()->GetNumberOfCells());
    state.counters["grid_points"] = static_cast<double>(deck.GetMesh()->GetNumberOfPoints());
  }
  state.counters["triangles"] = static_cast<double>(surface->GetNumberOfPolys());
  std::remove(path.c_str());
}

void BM_Delaunay(benchmark::State& state) {
  vtkPolyData* surface = Surface(state);
  const double size = NastranAnalysis::MeanLongestEdge(surface);
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  for (auto _ : state) {
    grid.TakeReference(TetrahedralizePolyData(surface, size, true));
    state.counters["tetrahedra"] = static_cast<double>(grid->GetNumberOfCells());
  }
  state.counters["triangles"] = static_cast<double>(surface->GetNumberOfPolys());
  state.SetLabel(std::string(state.range(0) == 0 ? "raw" : "smoothed") + " grid " + GridHash(grid));
}

// The linear tetrahedra the quadratic conversion starts from: the Delaunay
// tetrahedra of the raw outcome (which the deck does not refine), or those of
// the smoothed outcome refined as the deck refines them.
vtkUnstructuredGrid* LinearGrid(const benchmark::State& state) {
  static vtkSmartPointer<vtkUnstructuredGrid> grids[2];
  const int which = state.range(0) == 0 ? 0 : 1;
  if (!grids[which]) {
    vtkPolyData* surface = Surface(state);
    const double size = NastranAnalysis::MeanLongestEdge(surface);
    vtkSmartPointer<vtkUnstructuredGrid> delaunay;
    delaunay.TakeReference(TetrahedralizePolyData(surface, size, true));
    if (which == 0) {
      grids[which] = delaunay;
    } else {
      vtkNew<vtkUnstructuredGrid> refined;
      RefineTetraGrid(delaunay, size, refined, NastranAnalysis::kLayers, NastranAnalysis::kLayerSpacingFactor);
      grids[which] = refined.GetPointer();
    }
  }
  return grids[which];
}

const char* SurfaceLabel(const benchmark::State& state) { return state.range(0) == 0 ? "raw" : "smoothed, refined"; }

// The refinement alone, on the Delaunay tetrahedra of the smoothed outcome.
void BM_RefineTetraGrid(benchmark::State& state) {
  vtkPolyData* surface = SmoothedOutcome();
  const double size = NastranAnalysis::MeanLongestEdge(surface);
  vtkSmartPointer<vtkUnstructuredGrid> delaunay;
  delaunay.TakeReference(TetrahedralizePolyData(surface, size, true));
  for (auto _ : state) {
    vtkNew<vtkUnstructuredGrid> refined;
    RefineTetraGrid(delaunay, size, refined, NastranAnalysis::kLayers, NastranAnalysis::kLayerSpacingFactor);
    state.counters["tetrahedra"] = static_cast<double>(refined->GetNumberOfCells());
  }
  state.counters["delaunay_tetrahedra"] = static_cast<double>(delaunay->GetNumberOfCells());
}

void BM_QuadraticConversion(benchmark::State& state) {
  vtkUnstructuredGrid* linear = LinearGrid(state);
  double bounds[6];
  linear->GetBounds(bounds);
  vtkSmartPointer<vtkUnstructuredGrid> quadratic;
  for (auto _ : state) {
    std::vector<double> coordinates;
    std::vector<int> connectivity;
    ExtractTetraArrays(linear, coordinates, connectivity);
    quadratic.TakeReference(BuildQuadraticTetraGrid(coordinates, connectivity, bounds));
    state.counters["grid_points"] = static_cast<double>(quadratic->GetNumberOfPoints());
  }
  state.counters["tetrahedra"] = static_cast<double>(linear->GetNumberOfCells());
  state.SetLabel(std::string(SurfaceLabel(state)) + " grid " + GridHash(quadratic));
}

// The quadratic mesh of the outcome, as the deck makes it, with the load case
// filled in.
NastranAnalysis& MeshedDeck(const benchmark::State& state) {
  static NastranAnalysis* decks[2] = {nullptr, nullptr};
  const int which = state.range(0) == 0 ? 0 : 1;
  if (!decks[which]) {
    vtkPolyData* surface = Surface(state);
    vtkNew<vtkExtTetMeshFilter> filter;
    NastranAnalysis::ConfigureMeshFilter(filter, NastranAnalysis::MeanLongestEdge(surface));
    filter->SetInputData(surface);
    filter->Update();
    auto* d = new NastranAnalysis;
    d->SetMesh(filter->GetOutput());
    FillLoadCase(*d);
    decks[which] = d;
  }
  return *decks[which];
}

// Loads and constraints carried over to the nodes (the cell locator included).
void BM_CarryLoads(benchmark::State& state) {
  NastranAnalysis& deck = MeshedDeck(state);
  for (auto _ : state) benchmark::DoNotOptimize(deck.GatherLoadsAndConstraints());
  state.SetLabel(SurfaceLabel(state));
}

// The deck text alone.
void BM_FormatText(benchmark::State& state) {
  NastranAnalysis& deck = MeshedDeck(state);
  const auto cases = deck.GatherLoadsAndConstraints();
  for (auto _ : state) {
    std::size_t bytes = 0;
    if (!deck.WriteDeck(cases, [&](const std::string& text) {
      bytes += text.size();
      return true;
    })) state.SkipWithError("WriteDeck failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(SurfaceLabel(state));
}

// The deck text and its file.
void BM_WriteText(benchmark::State& state) {
  NastranAnalysis& deck = MeshedDeck(state);
  const auto cases = deck.GatherLoadsAndConstraints();
  const std::string path = DeckPath();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::size_t bytes = 0;
    if (!deck.WriteDeck(cases, [&](const std::string& text) {
      bytes += text.size();
      return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    })) state.SkipWithError("WriteDeck failed");
    std::fclose(file);
    state.counters["deck_MB"] = static_cast<double>(bytes) / 1e6;
  }
  std::remove(path.c_str());
  state.SetLabel(SurfaceLabel(state));
}

// The run's standard output while `body` runs, through a temporary file.
template <class Body>
std::string CapturedOutput(Body body) {
  const std::string path = DeckPath() + ".out";
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved >= 0 && file >= 0) dup2(file, 1);
  if (file >= 0) close(file);
  body();
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

// The deck of the raw outcome of 109,768 triangles with one clamped and one
// loaded voxel, checked as the deck test checks its small outcome: every
// element positive as the deck gives its corners, and no surface triangle
// missing or point left out.
void BM_CheckedOutcomeDeck(benchmark::State& state) {
  static vtkSmartPointer<vtkPolyData> surface = LevelSetOutcome(43);
  const std::string path = DeckPath();
  for (auto _ : state) {
    NastranAnalysis deck;
    deck.SetOutputPath(path);
    deck.SetSurface(surface);
    deck.grid = MeshGrid(nullptr, 64, 32, 16, 1.0 / 16, 0.0, 0.0, 0.0);
    NastranLoadCase c;
    c.constraints.push_back({0, 7, 0.0});
    c.forces.push_back({63, {0, 0, -1.0}});
    deck.loadCases = {c};
    const std::string out = CapturedOutput([&deck] { deck.Run(); });
    if (!deck.Written()) {
      state.SkipWithError(("deck not written: " + out).c_str());
      break;
    }
    state.PauseTiming();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> faults = nastran::OutcomeDeckFaults(out, text, 100000);
    state.ResumeTiming();
    if (!faults.empty()) {
      std::string all;
      for (const std::string& f : faults) all += f + "; ";
      state.SkipWithError(("deck checks failed: " + all).c_str());
      break;
    }
    state.counters["tetrahedra"] = static_cast<double>(deck.GetMesh()->GetNumberOfCells());
  }
  state.counters["triangles"] = static_cast<double>(surface->GetNumberOfPolys());
  std::remove(path.c_str());
}

BENCHMARK(BM_WholeDeck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Delaunay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RefineTetraGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QuadraticConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CarryLoads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FormatText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CheckedOutcomeDeck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

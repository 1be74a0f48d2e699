// Saving data-model outcomes of a 200,000-triangle surface (a torus of
// 100,000 points) as binary STL payloads: the first outcome of a study, and
// the 100th and later ones of a study that already holds 99. A save writes the
// new outcome's documents, its payload and the study's documents, so a later
// outcome should cost about what the first one does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/IterationState.h"
#include "appbase/RunContext.h"
#include "bench/support/TorusSurface.h"
#include "export/outcome/OutcomeExport.h"

namespace {

namespace odm = ObrentisDataModel;

constexpr int kAround = 500;
constexpr int kTube = 200;

vtkSmartPointer<vtkPolyData> Torus() { return benchsupport::TorusSurface(kAround, kTube); }

// A saved study in a folder of its own, with the run context that names it.
struct Project {
  explicit Project(const std::string& tag)
      : folder(std::filesystem::temp_directory_path() /
               ("tovrane_outcome_bench_" + tag + "_" + std::to_string(::getpid()))),
        study(std::make_shared<odm::SolverStudy>()) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    study->SetDescription("Benchmark study");
    context.SetRoot(folder.string());
    context.mStudyId = study->GetId();
    context.mStudy = study;
    obrentis::SaveToFolder(*study, context.mRoot.c_str(), nullptr, 0);
    state.outputGeometry = Torus();
    state.strainEnergyHistory.assign(19, 1.5);
  }
  ~Project() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string Save(std::int32_t n) { return WriteDesignOutcomeObrentis(context, n, 1.0, state); }

  std::filesystem::path folder;
  std::shared_ptr<odm::SolverStudy> study;
  RunContext context;
  IterationState state;
};

void BM_FirstOutcome(benchmark::State& loop) {
  for (auto _ : loop) {
    loop.PauseTiming();
    auto project = std::make_unique<Project>("first");
    loop.ResumeTiming();
    benchmark::DoNotOptimize(project->Save(0));
    loop.PauseTiming();
    project.reset();
    loop.ResumeTiming();
  }
}
BENCHMARK(BM_FirstOutcome)->Unit(benchmark::kMillisecond)->Iterations(5);

// Iteration k saves outcome 100 + k of the same study.
void BM_HundredthOutcome(benchmark::State& loop) {
  Project project("hundredth");
  std::int32_t n = 0;
  for (; n < 99; ++n) project.Save(n);
  for (auto _ : loop) benchmark::DoNotOptimize(project.Save(n++));
  loop.counters["outcomes"] = static_cast<double>(project.study->GetDesignOutcomes().size());
}
BENCHMARK(BM_HundredthOutcome)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// Geometry files of a closed 1,000,000-triangle surface (a torus of 500,000
// points with a float point array "Normals"): write and read times and file
// sizes for plain, snappy and zlib records and the zip container, beside
// VTK's XML poly-data writer and reader on the same surface.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <vtkCellArray.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include "bench/support/PeakMemory.h"
#include "bench/support/TorusSurface.h"
#include "geometryio/vtkExtObrentisReader.h"
#include "geometryio/vtkExtObrentisWriter.h"

namespace {

// A grid of 1000 x 500 points closed both ways has as many quads, each split into two triangles,
// so 2 * 1000 * 500 = 1,000,000 cells, the count the read checks expect.
constexpr int kAround = 1000;
constexpr int kTube = 500;

// Built on the first call and shared by all the benchmarks. The static pointer keeps ownership, so
// callers must neither delete the surface nor change it.
vtkPolyData* Torus() {
  static vtkSmartPointer<vtkPolyData> torus = [] {
    vtkSmartPointer<vtkPolyData> poly = benchsupport::TorusSurface(kAround, kTube);
    vtkNew<vtkFloatArray> normals;
    normals->SetName("Normals");
    normals->SetNumberOfComponents(3);
    normals->SetNumberOfTuples(poly->GetNumberOfPoints());
    const double pi = std::acos(-1.0);
    for (int i = 0; i < kAround; ++i) {
      const double u = 2.0 * pi * i / kAround;
      for (int j = 0; j < kTube; ++j) {
        const double v = 2.0 * pi * j / kTube;
        // The tuple index assumes the points are stored ring by ring: i = 2, j = 3 gives 2 * 500 +
        // 3 = 1003.
        normals->SetTuple3(static_cast<vtkIdType>(i) * kTube + j, std::cos(v) * std::cos(u),
                           std::cos(v) * std::sin(u), std::sin(v));
      }
    }
    poly->GetPointData()->AddArray(normals);
    poly->BuildCells();
    return poly;
  }();
  return torus;
}

// The process id in the name keeps simultaneous runs apart. The folder is created on the first
// call only, and main removes it at the end.
std::string Folder() {
  static const std::string folder = [] {
    const auto path = std::filesystem::temp_directory_path() / ("tovrane_geometry_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return folder;
}

struct Mode {
  const char* name;
  int compression;
  int zip;
};
// The benchmark argument indexes this table, so its length must agree with DenseRange(0, 3), and
// the plain mode must stay first for the peak-memory benchmark.
const Mode kModes[] = {{"plain", 0, 0}, {"snappy", 1, 0}, {"zlib", 2, 0}, {"zip", 0, 1}};

std::string PathOf(const Mode& mode) { return Folder() + "/torus-" + mode.name + ".obrentis"; }

// Success is read from the executive's Update, which returns 1 when the pipeline ran through. Each
// call overwrites the mode's file.
bool WriteMode(const Mode& mode) {
  vtkNew<vtkExtObrentisWriter> writer;
  writer->SetFileName(PathOf(mode).c_str());
  writer->SetCompressionMode(mode.compression);
  writer->SetZipContainer(mode.zip);
  writer->SetInputData(Torus());
  return writer->GetExecutive()->Update() == 1;
}

void BM_Write(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  // Builds the surface before the loop, so that the first timed write does not pay for it.
  Torus();
  for (auto _ : state) {
    if (!WriteMode(mode)) state.SkipWithError("write failed");
  }
  state.SetLabel(mode.name);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(PathOf(mode))) / 1e6;
}

void BM_Read(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  // Reuses the file left by BM_Write; when a filter has left that benchmark out, the file is
  // written here, outside the timing.
  if (!std::filesystem::exists(PathOf(mode)) && !WriteMode(mode)) state.SkipWithError("write failed");
  for (auto _ : state) {
    vtkNew<vtkExtObrentisReader> reader;
    reader->SetFileName(PathOf(mode).c_str());
    if (reader->Read() != 1 || reader->GetOutput()->GetNumberOfCells() != 2 * kAround * kTube)
      state.SkipWithError("read failed");
  }
  state.SetLabel(mode.name);
}

// Peak memory of a plain read beyond its output, in MB: the read runs in a
// fresh process of this program (see main), whose high-water mark holds
// nothing but the libraries, the read and its output.
void BM_ReadPeakBeyondOutput(benchmark::State& state) {
  const Mode& mode = kModes[0];
  if (!std::filesystem::exists(PathOf(mode)) && !WriteMode(mode)) state.SkipWithError("write failed");
  double beyondMB = 0.0;
  for (auto _ : state) {
    // popen goes through a shell, where /proc/self would mean the shell's own process, so the path
    // carries this process's id.
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --peak-read=" + PathOf(mode);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // A child whose read fails prints no number, so the scan fails and the run is reported as an
    // error.
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &beyondMB) != 1) state.SkipWithError("peak read failed");
    if (pipe != nullptr) ::pclose(pipe);
  }
  state.counters["PeakBeyondOutputMB"] = beyondMB;
}

// The child side: reads the file and prints the peak beyond the output.
int PeakRead(const std::string& path) {
  vtkNew<vtkExtObrentisReader> reader;
  // Taken before the read, so that the libraries and the reader itself drop out of the difference.
  const double before = benchsupport::ResidentBytes();
  reader->SetFileName(path.c_str());
  if (reader->Read() != 1) return 1;
  const double peak = benchsupport::PeakResidentBytes();
  // GetActualMemorySize counts KiB.
  const double output = 1024.0 * static_cast<double>(reader->GetOutput()->GetActualMemorySize());
  // With 60 MiB before, a peak of 160 MiB and an output of 80 MiB this prints 20.00. The parent
  // parses this number, so nothing may be printed ahead of it.
  std::printf("%.2f\n", (peak - before - output) / (1024.0 * 1024.0));
  return 0;
}

void BM_VtkXmlWrite(benchmark::State& state) {
  Torus();
  const std::string path = Folder() + "/torus.vtp";
  for (auto _ : state) {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetFileName(path.c_str());
    writer->SetInputData(Torus());
    // Argument 0 turns compression off; argument 1 keeps the writer's default compressor.
    if (state.range(0) == 0) writer->SetCompressorTypeToNone();
    writer->SetDataModeToAppended();
    if (writer->Write() != 1) state.SkipWithError("write failed");
  }
  state.SetLabel(state.range(0) == 0 ? "appended raw" : "appended zlib (default)");
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_VtkXmlRead(benchmark::State& state) {
  // A file name of its own, written untimed with the compression under test, makes this benchmark
  // independent of BM_VtkXmlWrite.
  const std::string path = Folder() + "/torus-read.vtp";
  {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetFileName(path.c_str());
    writer->SetInputData(Torus());
    if (state.range(0) == 0) writer->SetCompressorTypeToNone();
    writer->Write();
  }
  for (auto _ : state) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    // Update returns no status here, so the cell count is what reveals a failed read.
    if (reader->GetOutput()->GetNumberOfCells() != 2 * kAround * kTube) state.SkipWithError("read failed");
  }
  state.SetLabel(state.range(0) == 0 ? "appended raw" : "appended zlib (default)");
}

}  // namespace

BENCHMARK(BM_Write)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration is enough, since the result is the counter and not the time.
BENCHMARK(BM_ReadPeakBeyondOutput)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkXmlWrite)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VtkXmlRead)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const std::string peakFlag = "--peak-read=";
  // Handled before the benchmark library sees the arguments; the child returns without calling
  // Folder(), so it neither creates nor removes one.
  if (argc == 2 && std::string(argv[1]).rfind(peakFlag, 0) == 0) return PeakRead(argv[1] + peakFlag.size());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}

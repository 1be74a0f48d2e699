// BuildTranslatedStudy on a study of one keep-in geometry whose payload is a
// closed 1,000,000-triangle surface (a torus of 1000 x 500 quads) in 20,000
// faces of 50 triangles, all of one body, with 100 face references: 50 under
// a fixed support and 50 under a force. The triangles are stored ring by
// ring, so the cells of a face are not contiguous (runs of 10 triangles).
//
// BM_PayloadRead times the geometry file read alone; BM_BuildTranslatedStudy
// times the whole translation, which reads the same file, and gives the
// translation beyond that read apart in its counter "beyond_read_ms": each
// iteration times one read of the payload ("payload_read_ms") and then the
// translation ("total_ms"), so both reads find the memory in the same state.
// That state matters: reads alone hand their memory back to the system when
// the surface is freed and pay for fresh pages every time, which makes
// BM_PayloadRead slower than the reads among translations, whose freed memory
// stays with the process (GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000
// makes the two alike).
//
//   OMP_NUM_THREADS=8 translated_study_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataSet.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Attributes.h"
#include "schema/Designations.h"
#include "schema/Geometry.h"
#include "schema/LoadCasesAndLimits.h"
#include "schema/MaterialBehaviors.h"
#include "schema/Materials.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/TranslatedStudy.h"
#include "bench/support/TorusSurface.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "import/BuildTranslatedStudy.h"

namespace {

namespace odm = ObrentisDataModel;

constexpr int kAround = 1000;
constexpr int kTube = 500;
// A face is a patch of kPatch x kPatch quads: 200 x 100 faces of 50 triangles.
constexpr int kPatch = 5;
constexpr int kFaces = (kAround / kPatch) * (kTube / kPatch);
constexpr int kReferences = 100;

// The torus with one body and faces of kPatch x kPatch quads; a face's
// cells are not contiguous, since the cells go ring by ring.
vtkSmartPointer<vtkPolyData> FacedTorus() {
  vtkSmartPointer<vtkPolyData> torus = benchsupport::TorusSurface(kAround, kTube);
  auto faces = vtkSmartPointer<vtkIntArray>::New();
  faces->SetName("SurfaceIds");
  faces->Allocate(2 * kAround * kTube);
  auto bodies = vtkSmartPointer<vtkIntArray>::New();
  bodies->SetName("BodyIds");
  bodies->Allocate(2 * kAround * kTube);
  for (int i = 0; i < kAround; ++i) {
    for (int j = 0; j < kTube; ++j) {
      const int face = (i / kPatch) * (kTube / kPatch) + j / kPatch;
      for (int k = 0; k < 2; ++k) {
        faces->InsertNextValue(face);
        bodies->InsertNextValue(0);
      }
    }
  }
  torus->GetCellData()->AddArray(faces);
  torus->GetCellData()->AddArray(bodies);
  return torus;
}

template <class T>
std::shared_ptr<T> WithId(const std::string& id) {
  auto object = std::make_shared<T>();
  object->GetId() = obrentis::ObrentisUniqueId(id);
  return object;
}

// The face of the n-th reference: spread over the whole numbering.
std::uint64_t ReferencedFace(int n) { return static_cast<std::uint64_t>(n) * (kFaces / kReferences) + 37; }

// The study, saved into `folder` (the payload written by
// WriteObrentisGeometryFile) and loaded back as a run finds it.
std::shared_ptr<odm::SolverStudy> SavedStudy(const std::string& folder) {
  odm::SolverStudy study;
  auto geometry = WithId<odm::Geometry>("torus");
  vtkSmartPointer<vtkPolyData> surface = FacedTorus();
  geometry->GetComponent().SetWriter(
      [surface](const char* path) { return WriteObrentisGeometryFile(path, surface).empty() ? 1 : 0; });
  study.GetGeometry().Add(geometry);

  auto designations = std::make_shared<odm::DesignationAssignment>();
  designations->SetGeometryId(obrentis::ObrentisUniqueId("torus"));
  auto keepIn = WithId<odm::DesignationGenerativeDesignGeometry>("keep");
  keepIn->SetType(odm::DesignationGenerativeDesignGeometryType::KeepIn);
  designations->GetDesignations().Add(keepIn);
  study.GetDesignationsAssignment().Add(designations);

  study.GetLoadCases().Add(WithId<odm::LoadCase>("case"));
  auto steel = WithId<odm::Material>("steel");
  steel->SetName("Steel");
  auto isotropic = std::make_shared<odm::MaterialMechanicalBehaviorIsotropic>();
  isotropic->SetDensity(7850);
  isotropic->SetYoungModulus(2e11);
  isotropic->SetPoissonRatio(0.3);
  steel->GetMechanical().GetBehavior().Set(isotropic);
  auto metal = std::make_shared<odm::MaterialSpecificMetal>();
  metal->SetYieldStrength(2.5e8);
  steel->GetSpecific().Set(metal);
  study.GetMaterials().Add(steel);
  auto solver = std::make_shared<odm::SolverTovrane>();
  solver->SetResolution(0.0);
  solver->SetResolutionType(odm::ResolutionType::Automatic);
  solver->SetMaterialId(obrentis::ObrentisUniqueId("steel"));
  study.GetSolutionParameters().Add(solver);
  auto objective = std::make_shared<odm::OptimizationObjectiveMinimizeMass>();
  objective->SetSafetyFactor(2.0);
  study.GetOptimizationObjective().Set(objective);

  auto support = WithId<odm::Constraint>("support");
  support->SetLoadCaseId(obrentis::ObrentisUniqueId("case"));
  support->SetUX(odm::ConstraintDOFType::Fixed);
  support->SetUY(odm::ConstraintDOFType::Fixed);
  support->SetUZ(odm::ConstraintDOFType::Fixed);
  support->SetCoordinateSystem(odm::CoordinateSystemType::Global);
  study.GetConstraints().Add(support);
  auto force = WithId<odm::ForceLoad>("force");
  force->SetLoadCaseId(obrentis::ObrentisUniqueId("case"));
  force->SetMagnitude(100.0);
  force->GetDirectionUnitVector().SetZ(-1.0);
  study.GetLoads().Add(force);

  // Even references carry the support, odd ones the force.
  auto assignment = std::make_shared<odm::AttributeAssignment>();
  assignment->SetGeometryId(obrentis::ObrentisUniqueId("torus"));
  for (const char* attributeId : {"support", "force"}) {
    auto attribute = std::make_shared<odm::AttributeGeometryAssignment>();
    attribute->SetAttributeId(obrentis::ObrentisUniqueId(attributeId));
    assignment->GetAttributes().Add(attribute);
  }
  for (int n = 0; n < kReferences; ++n) {
    auto reference = WithId<odm::GeometryReference>("face" + std::to_string(n));
    reference->SetType(odm::GeometryReferenceType::Surface);
    reference->SetGeometryComponentId(ReferencedFace(n));
    assignment->GetAttributes()[n % 2]->GetGeometryReferences().Add(reference);
  }
  study.GetAttributesAssignment().Add(assignment);

  auto loaded = std::make_shared<odm::SolverStudy>();
  const obrentis::BoardPtr board = std::make_shared<obrentis::ObrentisMessageBoard>();
  if (obrentis::SaveToFolder(study, folder.c_str(), nullptr, 0) != 0 ||
      obrentis::LoadFromFolderById(*loaded, folder.c_str(), study.GetId(), board) != 0) {
    return nullptr;
  }
  return loaded;
}

struct Fixture {
  std::string folder;
  std::shared_ptr<odm::SolverStudy> study;
  std::string payload;
};

const Fixture& Saved() {
  static const Fixture fixture = [] {
    Fixture made;
    made.folder = (std::filesystem::temp_directory_path() / ("tovrane_translated_study_bench_" +
                                                             std::to_string(::getpid())))
                      .string();
    std::filesystem::create_directories(made.folder);
    made.study = SavedStudy(made.folder);
    if (made.study && !made.study->GetGeometry().empty()) {
      made.payload = made.study->GetGeometry()[0]->GetComponent().GetPayloadPath();
    }
    return made;
  }();
  return fixture;
}

double Milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// One read of the payload in milliseconds; negative when it failed.
double TimedRead(const std::string& payload) {
  const auto start = std::chrono::steady_clock::now();
  vtkSmartPointer<vtkDataSet> surface = ReadObrentisGeometryFile(payload);
  const auto end = std::chrono::steady_clock::now();
  if (!surface || surface->GetNumberOfCells() != 2 * kAround * kTube) return -1.0;
  return Milliseconds(end - start);
}

void BM_PayloadRead(benchmark::State& state) {
  const Fixture& fixture = Saved();
  if (!fixture.study) {
    state.SkipWithError("study not saved");
    return;
  }
  for (auto _ : state) {
    const double read = TimedRead(fixture.payload);
    if (read < 0.0) {
      state.SkipWithError("payload read failed");
      return;
    }
    state.SetIterationTime(read / 1e3);
  }
}

void BM_BuildTranslatedStudy(benchmark::State& state) {
  const Fixture& fixture = Saved();
  if (!fixture.study) {
    state.SkipWithError("study not saved");
    return;
  }
  double reads = 0.0;
  double totals = 0.0;
  std::size_t faceCells = 0;
  for (auto _ : state) {
    const double read = TimedRead(fixture.payload);
    TranslatedStudy record;
    const auto start = std::chrono::steady_clock::now();
    try {
      BuildTranslatedStudy(fixture.study, record);
    } catch (const tovrane::Error& error) {
      state.SkipWithError(error.Message().c_str());
      return;
    }
    const double total = Milliseconds(std::chrono::steady_clock::now() - start);
    if (read < 0.0) {
      state.SkipWithError("payload read failed");
      return;
    }
    reads += read;
    totals += total;
    state.SetIterationTime(total / 1e3);
    faceCells = 0;
    for (const auto& entry : record.datums) {
      for (const TranslatedDatum& datum : entry.second) faceCells += datum.faceIds.size();
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["payload_read_ms"] = reads / iterations;
  state.counters["total_ms"] = totals / iterations;
  state.counters["beyond_read_ms"] = (totals - reads) / iterations;
  // 100 references of 50 triangles each: 5000 when every face was resolved.
  state.counters["referenced_cells"] = static_cast<double>(faceCells);
}

}  // namespace

BENCHMARK(BM_PayloadRead)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_BuildTranslatedStudy)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Saved().folder, ignored);
  return 0;
}

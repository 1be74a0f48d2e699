#pragma once
// Small voxel models for the analysis tests: a design level set whose flag
// bytes the test fills by hand, box-shaped regions, and a solver table that
// records the boundary conditions it is given.
#include <vtkPolyData.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "grid/MeshGrid.h"
#include "topoopt/analysis/AnalysisJobs.h"
#include "topoopt/model/GeoMesh.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TOVoxelData.h"
#include "topoopt/model/TopoOptModel.h"
#include "vesasolver/solver/EsaSolverApi.h"

namespace analysistest {

// A model over an nx x ny x nz grid of voxel size h at the origin o, all
// voxels empty until the test fills them. The level set's grid borrows the
// test's flag bytes, as it borrows those of its voxeliser in a run.
struct VoxelModel {
  std::vector<std::uint8_t> flags;
  TopoOptModel model;
  MeshGrid* grid = nullptr;

  VoxelModel(int nx, int ny, int nz, double h = 1.0, std::array<double, 3> origin = {0.0, 0.0, 0.0}) {
    BoundSurfaces* surface = GetMeshLibApi()->CreateLevelSetSurface(nx, ny, nz, h, origin.data(), nullptr);
    model.mDesignLevelSet = surface;
    grid = GetMeshLibApi()->GetSurfaceGrid(surface);
    flags.assign(static_cast<std::size_t>(grid->mCount), 0);
    grid->mFlags = flags.data();
    model.mMaxSolverThreads = 1;
  }

  int At(int i, int j, int k) const { return i + grid->mNx * (j + grid->mNy * k); }

  // Flag byte of every voxel of [i0, i1) x [j0, j1) x [k0, k1).
  void Fill(int i0, int i1, int j0, int j1, int k0, int k1, std::uint8_t flag = 255) {
    for (int k = k0; k < k1; ++k)
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) grid->mFlags[At(i, j, k)] = flag;
  }
  std::uint8_t Flag(int v) const { return grid->mFlags[v]; }
};

// A closed box surface with outward normals. Triangles: x- 0, 1; x+ 2, 3;
// y- 4, 5; y+ 6, 7; z- 8, 9; z+ 10, 11.
inline std::shared_ptr<GeoMesh> BoxRegion(std::array<double, 3> lo, std::array<double, 3> hi, bool rigid = true) {
  std::vector<double> points;
  for (int c = 0; c < 8; ++c)
    points.insert(points.end(), {c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2]});
  const std::vector<std::int32_t> triangles = {0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                                               2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6};
  auto region = std::make_shared<GeoMesh>();
  region->mesh = SurfaceArrays::ToPolyData(12, triangles, 8, points);
  region->externalRigid = rigid;
  return region;
}

// A surface from flat points and triangles.
inline std::shared_ptr<GeoMesh> SurfaceRegion(const std::vector<double>& points,
                                              const std::vector<std::int32_t>& triangles, bool rigid = true) {
  auto region = std::make_shared<GeoMesh>();
  region->mesh = SurfaceArrays::ToPolyData(static_cast<int>(triangles.size() / 3), triangles,
                                           static_cast<int>(points.size() / 3), points);
  region->externalRigid = rigid;
  return region;
}

inline FixedBoundary Fixture(std::shared_ptr<GeoMesh> region, std::int32_t code, std::vector<std::int32_t> faces = {},
                             std::vector<double> points = {}, std::vector<double> mask = {0.0, 0.0, 0.0},
                             double radius = 0.0) {
  return FixedBoundary(std::move(region), std::move(mask), code, std::move(faces), std::move(points), radius);
}

inline Load MakeLoad(std::shared_ptr<GeoMesh> region, std::int32_t code, std::vector<double> values,
                     std::vector<std::int32_t> faces = {}, std::vector<double> points = {}, double distance = 0.0) {
  return Load(std::move(region), std::move(values), code, std::move(faces), std::move(points), distance);
}

// One AddBoundaryValues record: voxel, axis (0 x, 1 y, 2 z), kind (1
// constraint, 2 load), value.
struct BoundaryRecord {
  int voxel;
  int axis;
  int kind;
  double value;
};

// A solver table that forwards every call to the solver library and records
// the boundary values and slip nodes it is given.
class RecordingTable {
 public:
  RecordingTable() {
    mTable = *GetEsaSolverTable();
    mTable.AddBoundaryValues = &RecordBoundaryValues;
    mTable.AddSlipNodes = &RecordSlipNodes;
    Current() = this;
    mPrevious = SetAnalysisSolverTable(&mTable);
  }
  ~RecordingTable() {
    SetAnalysisSolverTable(mPrevious);
    Current() = nullptr;
  }
  RecordingTable(const RecordingTable&) = delete;
  RecordingTable& operator=(const RecordingTable&) = delete;

  std::vector<BoundaryRecord> records;
  std::vector<int> slipVoxels;
  std::vector<double> slipNormals;
  std::mutex mutex;

  std::vector<BoundaryRecord> Loads() const {
    std::vector<BoundaryRecord> out;
    for (const BoundaryRecord& r : records)
      if (r.kind == 2) out.push_back(r);
    return out;
  }
  std::vector<BoundaryRecord> Constraints() const {
    std::vector<BoundaryRecord> out;
    for (const BoundaryRecord& r : records)
      if (r.kind == 1) out.push_back(r);
    return out;
  }

 private:
  static RecordingTable*& Current() {
    static RecordingTable* current = nullptr;
    return current;
  }
  static void RecordBoundaryValues(VoxelESASolver* s, int code, int count, const int* voxels, double value) {
    if (RecordingTable* t = Current()) {
      std::lock_guard<std::mutex> lock(t->mutex);
      for (int i = 0; i < count; ++i) t->records.push_back({voxels[i], (code >> 3) - 1, code & 7, value});
    }
    GetEsaSolverTable()->AddBoundaryValues(s, code, count, voxels, value);
  }
  static void RecordSlipNodes(VoxelESASolver* s, int count, const int* voxels, const double* normals) {
    if (RecordingTable* t = Current()) {
      std::lock_guard<std::mutex> lock(t->mutex);
      t->slipVoxels.insert(t->slipVoxels.end(), voxels, voxels + count);
      t->slipNormals.insert(t->slipNormals.end(), normals, normals + 3 * count);
    }
    GetEsaSolverTable()->AddSlipNodes(s, count, voxels, normals);
  }

  EsaSolverApi mTable;
  EsaSolverApi* mPrevious = nullptr;
};

// Maps one load case of the model onto its grid and gives it to a solver, as
// one job of an analysis run does, without solving. Returns the check result.
struct MappedCase {
  bool valid = false;
  bool conditionsSet = false;
  int loadVoxels = 0;
  double counts[3] = {0.0, 0.0, 0.0};
  const char* error = nullptr;
  std::int32_t regions = 0;
  TOVoxelData voxelData;
};

inline MappedCase MapAndSet(VoxelModel& m, std::size_t loadCase = 0) {
  MappedCase out;
  m.model.mGrid.AssignGeometry(*m.grid);
  out.voxelData.mGrid = &m.model.mGrid;
  std::vector<LoadCase> cases = {m.model.mLoadCases[loadCase]};
  std::vector<std::int32_t> elementVoxels;
  const double* values = GetMeshLibApi()->GetLevelSetValues(static_cast<BoundSurfaces*>(m.model.mDesignLevelSet));
  AnalysisContext context(cases, elementVoxels, out.voxelData, values, m.model.mSymmetryPlanes, false, 1);
  const std::array<double, 4> gravity = {0.0, 0.0, 0.0, 0.0};
  LoadCaseJob job(m.model.mParams, gravity, context);
  job.MapBoundaryConditions();
  job.CreateSolver();
  out.valid = context.mFirstInvalidLoadCase == 0;
  out.loadVoxels = context.mLoadVoxelCount;
  for (int a = 0; a < 3; ++a) out.counts[a] = context.mConstraintCounts[a];
  out.conditionsSet = job.SetSolverBoundaryConditions(cases[0]);
  out.error = context.mErrorText;
  out.regions = context.mRegionCount;
  m.model.mLoadCases[loadCase] = cases[0];
  return out;
}

}  // namespace analysistest

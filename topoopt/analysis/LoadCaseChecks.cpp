// Solid regions, the validity test of a load case, and the translation of a
// load case into the boundary conditions of a job's solver, with the clamping
// of regions that nothing holds.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/VoxelFlags.h"
#include "grid/VoxelUnionFind.h"
#include "topoopt/analysis/AnalysisJobs.h"
#include "vesasolver/solver/EsaSolverApi.h"

namespace {

// Numbers the connected solid regions, tests whether a load case is loaded and held enough to
// solve, and hands its fixtures and loads to the solver. LabelRegions has to run before
// SetSolverBoundaryConditions, which reads the region numbers and count to tally constraints and
// loads per region. Regions with too few constraints are then clamped, and a recorded error makes
// the call return false. CountConstraints and AddFixtureConstraints treat the fixture types alike,
// one counting per axis and the other adding to the solver, so a change to one belongs in both.
constexpr std::uint8_t kSolidBit = VoxelFlags::kSolidBit;
// Boundary codes: kind (1 constraint, 2 load) + 8 x axis (1 x, 2 y, 3 z).
constexpr int kConstraintCodes[3] = {BoundaryCode::Make(BoundaryCode::kConstraint, 1),
                                     BoundaryCode::Make(BoundaryCode::kConstraint, 2),
                                     BoundaryCode::Make(BoundaryCode::kConstraint, 3)};
constexpr int kLoadCodes[3] = {BoundaryCode::Make(BoundaryCode::kLoad, 1), BoundaryCode::Make(BoundaryCode::kLoad, 2),
                               BoundaryCode::Make(BoundaryCode::kLoad, 3)};
// A region whose fixtures add up to fewer constraint units floats.
constexpr int kHeldRegion = 9;

// The unit pin axis from the first to the second point; the raw difference
// when it has no length, zero without two points.
void PinDirection(const FixedBoundary& fixture, double d[3]) {
  d[0] = d[1] = d[2] = 0.0;
  if (fixture.fixedPoint.size() < 6) return;
  for (int a = 0; a < 3; ++a) d[a] = fixture.fixedPoint[3 + a] - fixture.fixedPoint[a];
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length > 0.0)
    for (int a = 0; a < 3; ++a) d[a] /= length;
}

// In fixedVector a 0 holds the direction and any other value leaves it free. A mask with fewer
// than three entries holds nothing for the fixture types that ask here.
bool FullMask(const FixedBoundary& fixture) { return fixture.fixedVector.size() >= 3; }

// For a pin the short mask means the opposite: it counts as fully fixed. The size test also guards
// the three reads.
bool PinFullyFixed(const FixedBoundary& fixture) {
  const std::vector<double>& m = fixture.fixedVector;
  return m.size() < 3 || (m[0] == 0.0 && m[1] == 0.0 && m[2] == 0.0);
}

}  // namespace

// Adds to counts without clearing them, so the caller zeroes them once and sums over its fixtures.
void FixedBoundary::CountConstraints(double counts[3]) const {
  const double n = static_cast<double>(voxels.size());
  const std::size_t normals = slidingNormals.size() / 3;
  if (fixedType == kFixtureCodePinType || fixedType == kFixtureCodeSlidingFaces) {
    // A slip normal holds a node in part along each axis: (0.6, 0.8, 0) adds 0.6 to x and 0.8 to
    // y.
    for (std::size_t k = 0; k < normals; ++k)
      for (int a = 0; a < 3; ++a) counts[a] += std::abs(slidingNormals[3 * k + a]);
  } else if (fixedType == kFixtureCodePin) {
    if (PinFullyFixed(*this)) {
      for (int a = 0; a < 3; ++a) counts[a] += n;
      return;
    }
    double d[3];
    PinDirection(*this, d);
    if (fixedVector[0] == 0.0)
      for (int a = 0; a < 3; ++a) counts[a] += std::abs(d[a]) * static_cast<double>(normals);
    if (fixedVector[1] == 0.0)
      for (std::size_t k = 0; k < normals; ++k)
        for (int a = 0; a < 3; ++a) counts[a] += std::abs(slidingNormals[3 * k + a]);
    if (fixedVector[2] == 0.0) {
      for (std::size_t k = 0; k < normals; ++k) {
        const double* u = &slidingNormals[3 * k];
        // The tangent around the pin. Its sign is opposite to the one built in AddPinConstraints,
        // which the absolute value below makes irrelevant.
        const double c[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
        for (int a = 0; a < 3; ++a) counts[a] += std::abs(c[a]);
      }
    }
  } else if (FullMask(*this)) {
    for (int a = 0; a < 3; ++a)
      if (fixedVector[static_cast<std::size_t>(a)] == 0.0) counts[a] += n;
  }
}

// Expects the voxel lists to be mapped already. It also records a type per voxel, 100 plus the
// load type or 200 plus the fixture type.
bool CheckLoadCase(const LoadCase& loadCase, TOVoxelData& voxelData, int& loadVoxels, double counts[3]) {
  loadVoxels = 0;
  counts[0] = counts[1] = counts[2] = 0.0;
  for (const Load& load : loadCase.loadPorts) {
    // emplace keeps an existing entry, so a voxel in both a load and a fixture stays marked as a
    // load.
    for (int v : load.voxels) voxelData.mVoxelTypes.emplace(v, 100 + load.loadType);
    loadVoxels += static_cast<int>(load.voxels.size());
  }
  for (const FixedBoundary& fixture : loadCase.fixedPorts) {
    for (int v : fixture.voxels) voxelData.mVoxelTypes.emplace(v, 200 + fixture.fixedType);
    fixture.CountConstraints(counts);
  }
  // Besides one unit per axis, six in total are needed: one fully fixed voxel gives 3 and fails,
  // two give 6 and pass.
  return loadVoxels >= 1 && counts[0] >= 1.0 && counts[1] >= 1.0 && counts[2] >= 1.0 &&
         counts[0] + counts[1] + counts[2] >= 6.0;
}

using voxelunion::Join;

void LoadCaseJob::LabelRegions() {
  // The regions are the face-connected parts of the solid voxels between the
  // first and the last layer, numbered from 1 in the order of their first
  // voxel; a solid voxel of those two layers takes the smallest number of the
  // regions beside it (it joins no two regions). The threads join the voxels
  // of a range of layers each, the joins across the ranges follow, and one
  // pass in voxel order turns the trees into numbers.
  const MeshGrid& g = mGrid;
  std::vector<std::int32_t>& labels = *mRegionLabels;
  std::int32_t& count = *mRegionCount;
  count = 0;
  const int voxels = std::max(0, g.mCount);
  // Zero stands for no region, and void voxels keep it.
  labels.assign(static_cast<std::size_t>(voxels), 0);
  const int begin = g.mNxy, end = g.mCount - g.mNxy;
  // With two layers or fewer nothing lies between the first and the last, so the count and the
  // labels stay 0.
  if (begin >= end) return;
  const std::uint8_t* flags = g.mFlags;
  // The label array doubles as the link array of the union-find trees until the numbering pass
  // overwrites it.
  std::int32_t* parent = labels.data();
  int faces[MeshGrid::kEdgeBegin - MeshGrid::kFaceBegin];
  for (int f = MeshGrid::kFaceBegin; f < MeshGrid::kEdgeBegin; ++f) faces[f - MeshGrid::kFaceBegin] = g.mOffsets[f];
  const int layers = (end - begin) / g.mNxy;
  auto joinFrom = [&](int u, int low, int high) {
    for (int d : faces) {
      // Looking only at larger neighbours meets a pair once, from its smaller voxel. The window
      // decides whether joins stay inside a range or cross a cut.
      const int w = u + d;
      if (w > u && w >= low && w < high && (flags[w] & kSolidBit)) Join(parent, u, w);
    }
  };
  std::vector<int> cuts;
#pragma omp parallel
  {
    const int team = omp_get_num_threads(), rank = omp_get_thread_num();
#pragma omp single
    // The barrier at the end of the single block makes the threads wait until cuts has its size
    // before they write to it.
    cuts.assign(static_cast<std::size_t>(team) + 1, 0);
    // Ten layers on three threads start at layers 0, 3 and 6, and the last range takes the
    // remaining four.
    const int from = begin + static_cast<int>(static_cast<long>(layers) * rank / team) * g.mNxy;
    const int to = rank + 1 == team ? end : begin + static_cast<int>(static_cast<long>(layers) * (rank + 1) / team) * g.mNxy;
    cuts[static_cast<std::size_t>(rank) + 1] = to;
    if (rank == 0) cuts[0] = from;
    // The whole range gets its self links before any join, since a join reaches ahead to larger
    // voxels.
    for (int v = from; v < to; ++v)
      if (flags[v] & kSolidBit) parent[v] = v;
    // Joins inside the range only: a thread writes the links of its own voxels.
    for (int v = from; v < to; ++v)
      if (flags[v] & kSolidBit) joinFrom(v, from, to);
  }
  // Joins across the cuts between the ranges.
  for (std::size_t t = 1; t + 1 < cuts.size(); ++t) {
    // Only the layer just before a cut has face neighbours beyond it. The window from cut to end
    // leaves out joins already made.
    const int cut = cuts[t];
    for (int v = std::max(begin, cut - g.mNxy); v < cut; ++v)
      if (flags[v] & kSolidBit) joinFrom(v, cut, end);
  }
  // Every link points to a smaller voxel, which already holds its number.
  for (int v = begin; v < end; ++v) {
    if (!(flags[v] & kSolidBit)) continue;
    // A root still links to itself when the pass reaches it and takes the next number. With links
    // 50 to 50, 51 to 50 and 60 to 51, voxel 50 gets 1 and the other two copy it.
    labels[static_cast<std::size_t>(v)] = parent[v] == v ? ++count : labels[static_cast<std::size_t>(parent[v])];
  }
  // The solid voxels of the first and the last layer.
  auto outer = [&](int w) {
    if (!(flags[w] & kSolidBit)) return;
    std::int32_t smallest = 0;
    for (int d : faces) {
      const int u = w - d;
      // Neighbours in the outer layers are ignored, so these voxels cannot pass labels to one
      // another. Without a solid inner neighbour the label stays 0.
      if (u < begin || u >= end || !(flags[u] & kSolidBit)) continue;
      const std::int32_t label = labels[static_cast<std::size_t>(u)];
      if (smallest == 0 || label < smallest) smallest = label;
    }
    labels[static_cast<std::size_t>(w)] = smallest;
  };
  for (int w = 0; w < begin; ++w) outer(w);
  for (int w = end; w < voxels; ++w) outer(w);
}

// Replaces the solver's boundary conditions with those of the load case. Slot 0 of both tallies
// collects voxels without a region. An empty port records an error but the loop goes on, so one
// call can report several.
bool LoadCaseJob::SetSolverBoundaryConditions(const LoadCase& loadCase) {
  AnalysisContext& c = *mContext;
  const int regions = *mRegionCount;
  std::vector<int> fixCount(static_cast<std::size_t>(regions) + 1, 0);
  std::vector<int> loadCount(static_cast<std::size_t>(regions) + 1, 0);
  mApi->ClearBoundaryConditions(mSolver);

  for (const FixedBoundary& fixture : loadCase.fixedPorts) {
    const int weight = AddFixtureConstraints(fixture);
    // Each voxel contributes the fixture's weight: four voxels held in three directions bring
    // their region to 12.
    for (int v : fixture.voxels) fixCount[RegionLabel(v)] += weight;
    if (fixture.voxels.empty()) c.RecordError(analysis_text::kPortZeroVoxels);
  }
  for (const Load& load : loadCase.loadPorts) {
    AddLoadValues(load);
    for (int v : load.voxels) loadCount[RegionLabel(v)] += 1;
    if (load.voxels.empty()) c.RecordError(analysis_text::kLoadZeroVoxels);
  }
  for (const BodyForceLoad& body : loadCase.bodyLoads) {
    double acceleration[3] = {0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < 3 && a < body.pressureVec.size(); ++a) acceleration[a] = body.pressureVec[a];
    mApi->AddBodyForce(mSolver, acceleration);
  }
  // A single region is not examined here. The return value reads the context afterwards, so errors
  // recorded while clamping count too.
  if (regions > 1) ClampFloatingRegions(loadCase, fixCount, loadCount);
  return !c.ErrorRecorded();
}

std::size_t LoadCaseJob::RegionLabel(int v) const {
  const std::vector<std::int32_t>& labels = *mRegionLabels;
  // An index outside the labels maps to slot 0, which the region loops, starting at 1, do not
  // read.
  return v >= 0 && static_cast<std::size_t>(v) < labels.size() ? static_cast<std::size_t>(labels[v]) : 0;
}

// Returns the number of directions held per voxel, which the caller tallies by region.
int LoadCaseJob::AddFixtureConstraints(const FixedBoundary& fixture) {
  const int n = static_cast<int>(fixture.voxels.size());
  const int* voxels = fixture.voxels.data();
  int weight = 0;
  const std::size_t normals = fixture.slidingNormals.size() / 3;
  if (fixture.fixedType == kFixtureCodePinType || fixture.fixedType == kFixtureCodeSlidingFaces) {
    // The call needs one normal per voxel, so a shorter list is not passed on.
    if (normals >= fixture.voxels.size()) mApi->AddSlipNodes(mSolver, n, voxels, fixture.slidingNormals.data());
    weight = 1;
  } else if (fixture.fixedType == kFixtureCodePin) {
    weight = AddPinConstraints(fixture);
  } else if (FullMask(fixture)) {
    for (int a = 0; a < 3; ++a) {
      if (fixture.fixedVector[static_cast<std::size_t>(a)] != 0.0) continue;
      mApi->AddBoundaryValues(mSolver, kConstraintCodes[a], n, voxels, 0.0);
      ++weight;
    }
  }
  return weight;
}

int LoadCaseJob::AddPinConstraints(const FixedBoundary& fixture) {
  const int n = static_cast<int>(fixture.voxels.size());
  const int* voxels = fixture.voxels.data();
  if (PinFullyFixed(fixture)) {
    for (int code : kConstraintCodes) mApi->AddBoundaryValues(mSolver, code, n, voxels, 0.0);
    return 3;
  }
  int weight = 0;
  const std::size_t normals = fixture.slidingNormals.size() / 3;
  double d[3];
  PinDirection(fixture, d);
  // Limits the radial and tangential constraints to voxels that have a normal.
  const std::size_t m = std::min(normals, fixture.voxels.size());
  if (fixture.fixedVector[0] == 0.0) {
    // No motion along the axis.
    std::vector<double> along;
    // The axis is the same for the whole pin and is repeated once per voxel to fit the slip
    // interface.
    for (int k = 0; k < n; ++k) along.insert(along.end(), d, d + 3);
    mApi->AddSlipNodes(mSolver, n, voxels, along.data());
    ++weight;
  }
  if (fixture.fixedVector[1] == 0.0) {
    // No radial motion.
    mApi->AddSlipNodes(mSolver, static_cast<int>(m), voxels, fixture.slidingNormals.data());
    ++weight;
  }
  if (fixture.fixedVector[2] == 0.0) {
    // No rotation about the axis.
    std::vector<double> tangents;
    for (std::size_t k = 0; k < m; ++k) {
      const double* u = &fixture.slidingNormals[3 * k];
      // Axis times radial direction: d = (0, 0, 1) and u = (1, 0, 0) give the tangent (0, 1, 0).
      tangents.insert(tangents.end(), {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2],
                                       d[0] * u[1] - d[1] * u[0]});
    }
    mApi->AddSlipNodes(mSolver, static_cast<int>(m), voxels, tangents.data());
    ++weight;
  }
  return weight;
}

// Loads with their own vectors are passed voxel by voxel; for the others the total in pressureVec
// is divided equally.
void LoadCaseJob::AddLoadValues(const Load& load) {
  const int n = static_cast<int>(load.voxels.size());
  if (load.loadType == kLoadCodePressure || load.loadType == kLoadCodePinned || load.loadType == kLoadCodeTorque) {
    const std::size_t m = std::min(load.voxels.size(), load.voxelLoadVectors.size());
    for (std::size_t k = 0; k < m; ++k) {
      for (int a = 0; a < 3; ++a) {
        // A loadValue of 2 and a vector (0, 0, -3) give a force of -6 along z. Zero components are
        // not sent.
        const double force = load.loadValue * load.voxelLoadVectors[k][static_cast<std::size_t>(a)];
        if (force != 0.0) mApi->AddBoundaryValues(mSolver, kLoadCodes[a], 1, &load.voxels[k], force);
      }
    }
  } else {
    for (int a = 0; a < 3 && static_cast<std::size_t>(a) < load.pressureVec.size(); ++a) {
      const double total = load.pressureVec[static_cast<std::size_t>(a)];
      if (total == 0.0) continue;
      // A total of 100 over four voxels gives 25 each. The test on n avoids dividing by zero for
      // an empty load.
      mApi->AddBoundaryValues(mSolver, kLoadCodes[a], n, load.voxels.data(), n > 0 ? total / n : total);
    }
  }
}

void LoadCaseJob::ClampFloatingRegions(const LoadCase& loadCase, const std::vector<int>& fixCount,
                                       const std::vector<int>& loadCount) {
  AnalysisContext& c = *mContext;
  const int regions = *mRegionCount;
  bool floating = false;
  for (int i = 1; i <= regions; ++i) {
    // Three voxels fixed in three directions reach the limit of 9.
    if (fixCount[static_cast<std::size_t>(i)] >= kHeldRegion) continue;
    floating = true;
    // A floating region without load is clamped without an error.
    if (loadCount[static_cast<std::size_t>(i)] < 1) continue;
    for (const Load& load : loadCase.loadPorts) {
      if (load.geometry && load.geometry->externalRigid) continue;
      const int n = static_cast<int>(load.voxels.size());
      int m = 0;
      for (int v : load.voxels) m += RegionLabel(v) == static_cast<std::size_t>(i) ? 1 : 0;
      // Reports a load with a noticeable share in this region. The division is integral: of 10
      // voxels 2 are enough, and below 4 the bound is 0, so m > 0 decides.
      if (m > 0 && m >= n / 4) c.RecordError(analysis_text::kFloatingRegion);
    }
  }
  if (!floating) return;
  // Every region that nothing holds is clamped, so the system stays solvable.
  std::vector<int> clamped;
  // The first and last layers are left out of the clamping, although their voxels can carry a
  // region number.
  for (int v = mGrid.mNxy; v < mGrid.mCount - mGrid.mNxy; ++v) {
    const std::size_t label = RegionLabel(v);
    if (label > 0 && fixCount[label] < kHeldRegion) clamped.push_back(v);
  }
  for (int code : kConstraintCodes)
    mApi->AddBoundaryValues(mSolver, code, static_cast<int>(clamped.size()), clamped.data(), 0.0);
}

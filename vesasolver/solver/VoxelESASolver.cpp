#include "vesasolver/solver/VoxelESASolver.h"

#include "grid/GridIndex.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/SolverTeam.h"
#include "grid/VoxelFlags.h"
#include "platform/Error.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const double kZeroOrigin[3] = {0.0, 0.0, 0.0};

// Upper and lower bounds of the values after the percentile walk: values above the
// mean are binned by the square root of their scaled distance from it into 101
// upper bins, the others into 101 lower bins. Walking the bins outwards, the first
// bin at which the count (with the other side included) passes the fraction gives
// a bound, taken only when it lies within half the distance to the extreme value.
template <class T>
void PercentileBounds(const T* values, int n, double fraction, T& lo, T& hi) {
  T minValue = values[0], maxValue = values[0], sum = 0;
  for (int i = 0; i < n; ++i) {
    minValue = std::min(minValue, values[i]);
    maxValue = std::max(maxValue, values[i]);
    sum += values[i];
  }
  const T mean = sum / static_cast<T>(n);
  const T scale = static_cast<T>(1e4);
  const T up = maxValue > mean ? scale / (maxValue - mean) : T(1);
  const T down = mean > minValue ? scale / (mean - minValue) : T(1);
  int upper[101] = {}, lower[101] = {};
  int above = 0, below = 0;
  for (int i = 0; i < n; ++i) {
    const T x = values[i];
    if (x > mean) {
      ++upper[std::min(100, static_cast<int>(std::sqrt((x - mean) * up)))];
      ++above;
    } else {
      ++lower[std::min(100, static_cast<int>(std::sqrt((mean - x) * down)))];
      ++below;
    }
  }
  const int threshold = static_cast<int>(n * fraction);
  int upperCount = below, lowerCount = above;
  for (int k = 0; k < 100; ++k) {
    const T k2 = static_cast<T>(k * k);
    upperCount += upper[k];
    if (upperCount > threshold) {
      const T c = mean + k2 / up;
      if (c - mean < (maxValue - mean) * T(0.5)) maxValue = c;
      upperCount = 0;
    }
    lowerCount += lower[k];
    if (lowerCount > threshold) {
      lowerCount = 0;
      const T c = mean - k2 / down;
      if (mean - c < (mean - minValue) * T(0.5)) minValue = c;
    }
  }
  lo = minValue;
  hi = maxValue;
}

template <class T>
int ClampValues(T* values, int n, double fraction) {
  if (n < 1 || !values) return std::max(n, 0);
  T lo, hi;
  PercentileBounds(values, n, fraction, lo, hi);
  for (int i = 0; i < n; ++i) {
    if (values[i] > hi) values[i] = hi;
    if (values[i] < lo) values[i] = lo;
  }
  return n;
}

}  // namespace

void VoxelESASolver::PercentileBoundsOf(const double* values, int n, double fraction, double& lo, double& hi) {
  if (n < 1 || !values) {
    lo = hi = 0.0;
    return;
  }
  PercentileBounds(values, n, fraction, lo, hi);
}

VoxelESASolver::VoxelESASolver(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin) {
  const double* o = origin ? origin : kZeroOrigin;
  mGrid = MeshGrid(flags, nx, ny, nz, h, o[0], o[1], o[2]);
}

VoxelESASolver::~VoxelESASolver() = default;

bool VoxelESASolver::Solve(int n, const int* voxels, const double* displacements) {
  if (!mReady) return false;
  // The team follows the cores idle now, so that a busy machine slows the
  // solve in proportion instead of stalling it at every barrier.
  const solverteam::ScopedSolveTeam team;
  SetInitialSolution(n, voxels, displacements);
  AssembleSystem();
  SolveSystem(false);
  mSolved = true;
  return !(mEquationSolver && mEquationSolver->SolveFailed());
}

bool VoxelESASolver::ContinueSolve() {
  if (!mReady || !mSolved) return false;
  const solverteam::ScopedSolveTeam team;
  SolveSystem(true);
  return !(mEquationSolver && mEquationSolver->SolveFailed());
}

void VoxelESASolver::GetNodalStressAndEnergy(int* voxels, double* vonMises, double* energy) {
  GetNodalResult(ResultCode::kVonMises, voxels, vonMises);
  GetResult(ResultCode::kEnergyDensity, energy);
}

void VoxelESASolver::Initialize(int, int, int) {
  NumberNodes();
  mDofCount = GetDofCount();
  mDofOrder.assign(static_cast<std::size_t>(mDofCount) + 1, 0);
  mSolution.resize(static_cast<std::size_t>(mDofCount) + 1, 0.0);
  mRhs.resize(static_cast<std::size_t>(mDofCount) + 1, 0.0);
}

double VoxelESASolver::GetMaxExtent() const {
  const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) {
    double length = n[a] * mGrid.mH;
    if (!(length > 0.0)) length = mGrid.mFarCorner[a] - mGrid.mOrigin[a];
    extent = a == 0 ? length : std::max(extent, length);
  }
  return extent;
}

void VoxelESASolver::GetBounds(double out[6]) const {
  const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  for (int a = 0; a < 3; ++a) {
    out[a] = mGrid.mOrigin[a] + mGrid.mH;
    out[3 + a] = mGrid.mOrigin[a] + (n[a] - 1) * mGrid.mH;
  }
}

int VoxelESASolver::GetNodeCoordinate(int axis, int node) const {
  const int v = mNodeToVoxel[node];
  const int nx = mGrid.mNx, ny = mGrid.mNy, nxy = mGrid.mNxy;
  switch (axis) {
    case 0:
      return (v % nxy) / nx + (v / nxy) * ny;
    case 1:
      return v % nx + (v / nxy) * nx;
    default:
      return v % nxy;
  }
}

int VoxelESASolver::GetLayerSize(int axis) const {
  if (axis == 0) return mGrid.mNz * mGrid.mNy;
  if (axis == 1) return mGrid.mNz * mGrid.mNx;
  return mGrid.mNxy;
}

void VoxelESASolver::GetElementVoxels(int* out) const { std::copy(mElements.begin(), mElements.end(), out); }

void VoxelESASolver::SetStopRequest(int value) {
  const auto byte = static_cast<std::uint8_t>(value & 0xFF);
  mStopRequest.store(byte);
  if (mEquationSolver) mEquationSolver->SetStopRequest(byte);
}

void VoxelESASolver::AddRecords(int code, int count, const int* voxels, const int* subCodes, double value) {
  const int kind = BoundaryCode::Kind(code);
  if ((kind != BoundaryCode::kConstraint && kind != BoundaryCode::kLoad) || count <= 0 || !voxels) return;
  // A record code is kind (bits 0-2), axis (bits 3-4) and extent (bits 5-8);
  // the caller gives kind and axis, the extent comes from the sub-codes (or is
  // the 8 corners). Anything else would land on another axis or extent, or be
  // dropped at assembly, so it is refused whole.
  constexpr int kFirstExtent = BoundaryCode::ExtentBits(BoundaryCode::kExtentFirstFace);
  constexpr int kCorners = BoundaryCode::ExtentBits(BoundaryCode::kExtentCorners);
  if (code & ~BoundaryCode::kCallerBits)
    throw tovrane::InvalidArgumentError("voxel solver: boundary code " + std::to_string(code) +
                                " has bits above the axis (only kind and axis, below 32, are given)");
  if (BoundaryCode::Axis(code) == 0)
    throw tovrane::InvalidArgumentError("voxel solver: boundary code " + std::to_string(code) +
                                " names no axis (bits 3 and 4 must give 1 x, 2 y or 3 z)");
  if (subCodes) {
    for (int i = 0; i < count; ++i) {
      const int sub = subCodes[i];
      if (sub < kFirstExtent || sub > kCorners || sub % kFirstExtent != 0)
        throw tovrane::InvalidArgumentError("voxel solver: boundary sub-code " + std::to_string(sub) +
                                    " is not an extent 32, 64, ..., 256 (1 to 8 times 32)");
    }
  }
  std::vector<BoundaryRecord>& list = kind == BoundaryCode::kConstraint ? mConstraints : mLoads;
  // Grow geometrically: a study adds its loads one call each, and reserving the
  // exact size on every call would copy the whole list each time.
  const std::size_t needed = list.size() + static_cast<std::size_t>(count);
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
  for (int i = 0; i < count; ++i) list.push_back({voxels[i], code + (subCodes ? subCodes[i] : kCorners), value});
}

void VoxelESASolver::AddBoundaryValues(int code, int count, const int* voxels, double value) {
  AddRecords(code, count, voxels, nullptr, value);
}

void VoxelESASolver::AddBoundaryValuesPerNode(int code, int count, const int* voxels, const int* subCodes,
                                              double value) {
  if (!subCodes) return;
  AddRecords(code, count, voxels, subCodes, value);
}

void VoxelESASolver::AddSlipNodes(int count, const int* voxels, const double* normals) {
  if (count <= 0 || !voxels || !normals) return;
  for (int i = 0; i < count; ++i) {
    const double* n = normals + 3 * i;
    const int axis = AlignedAxis(n);
    // A zero constraint on that axis at the voxel's 8 corners.
    if (axis >= 0)
      mConstraints.push_back({voxels[i],
                              BoundaryCode::Make(BoundaryCode::kConstraint, axis + 1) +
                                  BoundaryCode::ExtentBits(BoundaryCode::kExtentCorners),
                              0.0});
    else
      mSlipRecords.push_back({voxels[i], {n[0], n[1], n[2]}});
  }
}

int VoxelESASolver::AlignedAxis(const double normal[3]) {
  for (int a = 0; a < 3; ++a)
    if (normal[a] * normal[a] > kAxisAlignedSquare) return a;
  return -1;
}

void VoxelESASolver::AddBodyForce(const double acceleration[3]) {
  mBodyForces.push_back({1, {acceleration[0], acceleration[1], acceleration[2]}});
}

void VoxelESASolver::ClearBoundaryConditions() {
  mConstraints.clear();
  mLoads.clear();
  mSlipRecords.clear();
  mBodyForces.clear();
}

int VoxelESASolver::SetGravityAxis(int axis) {
  constexpr double kStandardGravity = 9.81;
  mGravityAxis = axis;
  mGravity[0] = mGravity[1] = mGravity[2] = 0.0;
  if (static_cast<unsigned>(axis) > 2u) {
    mGravityOn = false;
    return 0;
  }
  mGravity[axis] = -kStandardGravity;
  mGravityOn = true;
  return axis;
}

void VoxelESASolver::SetGravityVector(const double g[3]) {
  for (int a = 0; a < 3; ++a) mGravity[a] = g[a];
  mGravityOn = std::abs(g[0]) + std::abs(g[1]) + std::abs(g[2]) > 0.001;
}

void VoxelESASolver::SetMaterial(const SolverMaterial& material, int code) {
  mMaterial = material;
  mMaterialCode = code;
}

int VoxelESASolver::ClampToPercentile(double* values, double fraction) {
  return ClampValues(values, mNodeBound - 1, fraction);
}

int VoxelESASolver::ClampToPercentileFloat(float* values, double fraction) {
  return ClampValues(values, mNodeBound - 1, fraction);
}

void VoxelESASolver::NumberNodes() {
  const int count = mGrid.mCount;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz, nxy = mGrid.mNxy;
  std::uint8_t* flags = mGrid.mFlags;
  int corner[8];
  MeshGrid::CornerOffsets(mGrid, corner);

  // Every corner of an element must be a grid node inside the grid; check the whole
  // grid before anything is written into the caller's flags. Only a solid voxel of
  // the last layer towards +x, +y or +z fails; the first of them in index order is
  // reported.
  int bad = -1;
  auto consider = [&](int v) {
    if ((flags[v] & VoxelFlags::kSolidBit) && (bad < 0 || v < bad)) bad = v;
  };
  for (int k = 0; flags && k < nz; ++k) {
    const int layer = k * nxy;
    if (k == nz - 1) {
      for (int v = layer; v < layer + nxy; ++v) consider(v);
      continue;
    }
    for (int i = 0; i < nx; ++i) consider(layer + (ny - 1) * nx + i);
    for (int j = 0; j < ny; ++j) consider(layer + j * nx + nx - 1);
  }
  if (bad >= 0) {
    const auto [i, j, k] = CellOfIndex(bad, nx, nxy);
    throw tovrane::InvalidArgumentError("voxel solver: solid voxel " + std::to_string(bad) + " at (" +
                                        std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
                                        ") lies in the last layer towards +x, +y or +z; the grid needs one "
                                        "empty voxel layer there");
  }

  // The elements: the solid voxels below end, in index order, counted and
  // written by the threads range by range.
  const int end = count - (nxy + nx + 1);
  mElements.clear();
  if (flags && end > 0) {
    std::vector<int> starts(static_cast<std::size_t>(omp_get_max_threads()) + 1, 0);
#pragma omp parallel
    {
      const long team = omp_get_num_threads(), rank = omp_get_thread_num();
      const int from = static_cast<int>(end * rank / team), to = static_cast<int>(end * (rank + 1) / team);
      int solid = 0;
      for (int v = from; v < to; ++v) solid += (flags[v] & VoxelFlags::kSolidBit) ? 1 : 0;
      starts[static_cast<std::size_t>(rank) + 1] = solid;
#pragma omp barrier
#pragma omp single
      {
        for (long r = 0; r < team; ++r) starts[r + 1] += starts[r];
        mElements.resize(static_cast<std::size_t>(starts[team]));
      }
      int at = starts[rank];
      for (int v = from; v < to; ++v)
        if (flags[v] & VoxelFlags::kSolidBit) mElements[at++] = v;
    }
  }
  NumberElementCorners(corner, 8);
}

void VoxelESASolver::NumberElementCorners(const int* corners, int cornerCount) {
  const int count = std::max(mGrid.mCount, 0);
  std::uint8_t* flags = mGrid.mFlags;
  mVoxelToNode.assign(static_cast<std::size_t>(count), 0);
  mElementCount = static_cast<int>(mElements.size());
  // A voxel is a node when it is corner c of the element at voxel - offset c for
  // some c. The threads mark the voxels of a range each, then number their
  // marks from the count of the ranges before, so the nodes are numbered from 1
  // in voxel order.
  std::vector<std::uint8_t> element(static_cast<std::size_t>(count), 0);
  const int* elements = mElements.data();
#pragma omp parallel for schedule(static)
  for (int e = 0; e < mElementCount; ++e) element[static_cast<std::size_t>(elements[e])] = 1;
  std::vector<int> starts(static_cast<std::size_t>(omp_get_max_threads()) + 1, 0);
#pragma omp parallel
  {
    const long team = omp_get_num_threads(), rank = omp_get_thread_num();
    const int from = static_cast<int>(count * rank / team), to = static_cast<int>(count * (rank + 1) / team);
    int marked = 0;
    for (int w = from; w < to; ++w) {
      bool corner = false;
      for (int c = 0; c < cornerCount && !corner; ++c) {
        const long v = static_cast<long>(w) - corners[c];
        corner = v >= 0 && v < count && element[static_cast<std::size_t>(v)];
      }
      if (!corner) continue;
      if (!(flags[w] & VoxelFlags::kSolidBit)) flags[w] = kNodeFlag;
      mVoxelToNode[static_cast<std::size_t>(w)] = 1;
      ++marked;
    }
    starts[static_cast<std::size_t>(rank) + 1] = marked;
#pragma omp barrier
#pragma omp single
    {
      for (long r = 0; r < team; ++r) starts[r + 1] += starts[r];
      mNodeToVoxel.assign(static_cast<std::size_t>(starts[team]) + 2, 0);
      mNodeBound = starts[team] + 1;
    }
    int next = starts[rank];
    for (int w = from; w < to; ++w) {
      if (mVoxelToNode[static_cast<std::size_t>(w)] == 0) continue;
      mVoxelToNode[static_cast<std::size_t>(w)] = ++next;
      mNodeToVoxel[static_cast<std::size_t>(next)] = w;
    }
  }
}

void VoxelESASolver::SetInitialSolution(int, const int*, const double*) {
  std::fill(mDofOrder.begin(), mDofOrder.begin() + std::min<std::size_t>(mDofCount, mDofOrder.size()), 0);
  std::fill(mRhs.begin(), mRhs.end(), 0.0);
  std::fill(mSolution.begin(), mSolution.end(), 0.0);
}

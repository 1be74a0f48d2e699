#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "grid/GridIndex.h"
#include "vesasolver/kernels/NodeRowKernels.h"
#include "vesasolver/kernels/SolverLog.h"
#include "grid/VoxelFlags.h"
#include "platform/Error.h"

namespace {

// Levels with fewer nodes than this run their loops on the calling thread: the fork
// and join would cost more than the work. The results are the same either way. A
// level of 3,200 nodes (the level above the coarsest of a 3 M-DOF bracket) takes
// 0.009 s of a solve on eight threads against 0.019-0.033 s on one.
constexpr long kParallelNodes = 1024;
// A coarse element's Galerkin matrix takes microseconds (eight children's products):
// a few dozen are worth the team.
constexpr int kParallelCoarseElements = 32;

// Adds the wall-clock time of its scope to a counter (none for a null counter).
class PhaseTimer {
 public:
  explicit PhaseTimer(double& total) : PhaseTimer(&total) {}
  explicit PhaseTimer(double* total) : mTotal(total), mStart(total ? omp_get_wtime() : 0.0) {}
  ~PhaseTimer() {
    if (mTotal) *mTotal += omp_get_wtime() - mStart;
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  double* mTotal;
  double mStart;
};

}  // namespace

const int VoxelEqSolver8x3MG::kNeighbourOffsets[kRowSize][3] = {
    {0, 0, 0},                                                                    // the node itself
    {-1, 0, 0},   {1, 0, 0},   {0, -1, 0},  {0, 1, 0},  {0, 0, -1},  {0, 0, 1},   // edge midpoints
    {-1, -1, 0},  {1, -1, 0},  {-1, 1, 0},  {1, 1, 0},  {-1, 0, -1}, {1, 0, -1},  // face centres
    {-1, 0, 1},   {1, 0, 1},   {0, -1, -1}, {0, 1, -1}, {0, -1, 1},  {0, 1, 1},   //
    {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1},  // cell centres
    {-1, 1, 1},   {1, 1, 1}};

const double VoxelEqSolver8x3MG::kNeighbourWeights[kRowSize] = {
    1.0,  0.5,  0.5,  0.5,  0.5,  0.5,   0.5,   0.25,  0.25,  0.25,  0.25,  0.25,  0.25, 0.25,
    0.25, 0.25, 0.25, 0.25, 0.25, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125};

VoxelEqSolver8x3MG::VoxelEqSolver8x3MG(int level) : mLevel(level) {}

// The coarser levels go first (the unique pointer is released before the rest).
VoxelEqSolver8x3MG::~VoxelEqSolver8x3MG() { mCoarse.reset(); }

bool VoxelEqSolver8x3MG::Parallel(long work) const { return work >= kParallelNodes; }

void VoxelEqSolver8x3MG::SetRelaxationFactor(double factor) {
  VoxelEqSolver8x3::SetRelaxationFactor(factor);
  if (mCoarse) mCoarse->SetRelaxationFactor(factor);
}

void VoxelEqSolver8x3MG::SetupLevels() {
  if (mCoarse) mCoarse->SetupLevels();
}

bool VoxelEqSolver8x3MG::StrengthenPreconditioner() {
  if (mLevel != 0 || IsGpu() || !mCycle.exactCoarsest || !mCycle.strengthenCoarsest || !mCoarse) return false;
  VoxelEqSolver8x3MG* above = this;
  while (above->mCoarse->mCoarse) above = above->mCoarse.get();
  const VoxelEqSolver8x3MG* coarsest = above->mCoarse.get();
  // The finest level stays the finest, and only a factored coarsest level predicts
  // the size of the next factor.
  if (above == this || !coarsest->mFactor.Factored() || coarsest->mFreeCount <= 0) return false;
  const double ratio = static_cast<double>(above->mFreeCount) / coarsest->mFreeCount;
  const double predicted = static_cast<double>(coarsest->mFactor.FactorNonZeros()) * std::pow(ratio, 1.5);
  if (predicted > kStrengthenFactorNonZeros || predicted > kStrengthenFactorPerDof * mFreeCount) return false;
  above->mCoarse.reset();
  above->mFactorTried = false;
  // A new system starts from the hierarchy a rebuild gives, not this one.
  mSetupKeepable = false;
  if (mPrintFlags & kPrintProgress)
    SolverLine() << "multigrid: level " << above->mLevel << " (" << above->mFreeCount
                 << " free DOFs) is now the coarsest";
  return true;
}

int VoxelEqSolver8x3MG::MaxIterations() const { return 2 * std::max(mNx, std::max(mNy, mNz)); }

// ------------------------------------------------------------------ hierarchy

void VoxelEqSolver8x3MG::SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements,
                                   Vector* rhs, Vector* solution) {
  const bool keeping = mLevel == 0 && !IsGpu();
  if (keeping) {
    mSetupOrder = dofOrder;
    mSetupElements = elements;
    PhaseTimer timer(mTimes.setup);
    if (SetupServes(freeCount, dofOrder, elementCount, elements)) {
      KeepSetup(freeCount, dofOrder, elementCount, elements, rhs, solution);
      return;
    }
  }
  mSetupKeepable = false;
  mSetupReused = false;
  BuildLevel(freeCount, dofOrder, elementCount, elements, rhs, solution);
  if (keeping) {
    mSetupKey = CurrentSetupKey();
    mSetupKeepable = true;
  }
}

void VoxelEqSolver8x3MG::BuildSetup() {
  mSetupKeepable = false;
  mSetupReused = false;
  BuildLevel(mFreeCount, mSetupOrder, mElementCount, mSetupElements, mRhs, mSolution);
  mSetupKey = CurrentSetupKey();
  mSetupKeepable = true;
}

VoxelEqSolver8x3MG::SetupKey VoxelEqSolver8x3MG::CurrentSetupKey() const {
  SetupKey key;
  key.smootherType = mSmootherType;
  key.isa = mIsa;
  key.rowPath = mRowPathEnabled;
  key.stress = mStressStiffening;
  key.dofCount = mDofCount;
  key.flags = mGrid.mFlags;
  key.voxelToNode = mVoxelToNode;
  key.nodeToVoxel = mNodeToVoxel;
  return key;
}

bool VoxelEqSolver8x3MG::SetupServes(int freeCount, const int* dofOrder, int elementCount,
                                     const int* elements) const {
  if (!mSetupKeepable || mStressStiffening || !(CurrentSetupKey() == mSetupKey)) return false;
  if (freeCount != mFreeCount || elementCount != mElementCount || !dofOrder || !mGrid.mFlags) return false;
  if (elementCount > 0 && !elements) return false;
  const int slots = mDofCount / 3;
  if (mFreeMask.size() != static_cast<std::size_t>(slots)) return false;
  // The free DOFs: strictly ascending and each one free in the set-up; as many of
  // them as there, so the same set.
  const std::uint8_t* mask = mFreeMask.data();
  int bad = 0;
#pragma omp parallel for schedule(static) reduction(+ : bad) if (Parallel(freeCount / 3))
  for (int p = 0; p < freeCount; ++p) {
    const int d = dofOrder[p];
    if (d < 0 || d >= 3 * slots || (p > 0 && dofOrder[p - 1] >= d) || !((mask[d / 3] >> (d % 3)) & 1)) ++bad;
  }
  if (bad) return false;
  // The elements: the set-up's colour lists are the caller's list sorted stably by
  // colour.
  int next[8];
  for (int c = 0; c < 8; ++c) next[c] = mColourStart[c];
  for (int e = 0; e < elementCount; ++e) {
    const int v = elements[e];
    if (v < 0 || v >= mVoxelCount) return false;
    const GridCell cell = CellOfIndex(v, mNx, mNxy);
    const int c = (cell.i & 1) + 2 * (cell.j & 1) + 4 * (cell.k & 1);
    if (next[c] >= mColourStart[c + 1] || mElements[next[c]++] != v) return false;
  }
  // Their weights from the flag bytes and the node numbers of their corners.
  const std::uint8_t* flags = mGrid.mFlags;
  const int* toNode = mVoxelToNode;
  const int* corner = mCornerOffsets;
  const int* pairs = mPairDofs.data();
  const double* weights = mWeights.data();
  const int* listed = mElements;
#pragma omp parallel for schedule(static) reduction(+ : bad) if (Parallel(elementCount))
  for (int p = 0; p < elementCount; ++p) {
    const int v = listed[p];
    if ((flags[v] - 128) / 127.0 != weights[p]) ++bad;
    for (int m = 0; m < 4; ++m) {
      const int g = v + corner[2 * m];
      if (pairs[4 * p + m] != 3 * toNode[g] || toNode[g + 1] != toNode[g] + 1) ++bad;
    }
  }
  return bad == 0;
}

void VoxelEqSolver8x3MG::KeepSetup(int freeCount, int* dofOrder, int elementCount, const int* elements,
                                   Vector* rhs, Vector* solution) {
  // The caller's arrays, the fixed part of its DOF order list written again, and the
  // colour-sorted element list of the set-up in place of the caller's.
  VoxelEqSolver::SetSystem(freeCount, dofOrder, elementCount, elements, rhs, solution);
  mElements = mOwnElements.data();
  mRowNode = -1;
  mSetupReused = true;
  // A solve may leave a coarser level's smoother settings changed (the coarsest
  // level's Gauss-Seidel passes); a rebuild starts them as BuildLevel does.
  for (VoxelEqSolver8x3MG* level = mCoarse.get(); level; level = level->mCoarse.get()) {
    level->VoxelEqSolver8x3::SetRelaxationFactor(1.0);
    level->SetSmootherType(mSmootherType);
  }
}

bool VoxelEqSolver8x3MG::SlipTermsMatch(double penalty) const {
  if (std::memcmp(&penalty, &mSlipPenalty, sizeof(double)) != 0) return false;
  // The records as VoxelEqSolver8x3::SetupSlipPenalty takes them.
  const double s = std::sqrt(penalty);
  std::size_t k = 0;
  if (mSlipNodes) {
    for (const SlipNode& node : *mSlipNodes) {
      if (node.dof <= 0) continue;
      if (k >= mSlipDofs.size() || mSlipDofs[k] != node.dof) return false;
      for (int i = 0; i < 3; ++i) {
        const double scaled = node.normal[i] * s;
        if (std::memcmp(&scaled, &mSlipNormals[3 * k + i], sizeof(double)) != 0) return false;
      }
      ++k;
    }
  }
  return k == mSlipDofs.size();
}

void VoxelEqSolver8x3MG::InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel) {
  VoxelEqSolver8x3::InitGrid(grid, voxelToNode, nodeToVoxel);
  mSetupKeepable = false;
  mSetupReused = false;
}

void VoxelEqSolver8x3MG::SetDofCount(int n, int elementCapacity) {
  VoxelEqSolver8x3::SetDofCount(n, elementCapacity);
  mSetupKeepable = false;
  mSetupReused = false;
}

void VoxelEqSolver8x3MG::BuildLevel(int freeCount, int* dofOrder, int elementCount, const int* elements,
                                    Vector* rhs, Vector* solution) {
  PhaseTimer timer(mLevel == 0 ? &mTimes.setup : nullptr);
  VoxelEqSolver8x3::SetSystem(freeCount, dofOrder, elementCount, elements, rhs, solution);
  SolidIndexBounds();
  mFactor.Clear();
  mFactorTried = false;
  mGalerkinBuilt = false;
  mSpectrumBound = 0.0;
  mSingleReady = false;
  mElementMatrices.clear();
  // With an exact coarsest solve the hierarchy stops at the first level below the
  // finest that the factorisation takes at once.
  const bool smallEnough = mCycle.exactCoarsest && mLevel > 0 && mFreeCount <= mCycle.exactCoarsestDofs;
  if (std::max(mNx, std::max(mNy, mNz)) <= kCoarsestDimension || smallEnough) {
    // The coarsest level; a hierarchy of an earlier system does not outlive it.
    mCoarse.reset();
    return;
  }
  // A level of an earlier system is rebuilt in place: BuildCoarseLevel and the set-up
  // below replace all of its state, and its storage is kept rather than freed and
  // faulted in again at every assembly.
  VoxelEqSolver8x3MG* coarse = mCoarse ? mCoarse.get() : CreateCoarseLevel();
  coarse->VoxelEqSolver8x3::SetRelaxationFactor(1.0);
  coarse->SetCycle(mCycle);
  coarse->mFiner = this;
  coarse->SetSmootherType(mSmootherType);
  coarse->SetKernelIsa(mIsa);
  coarse->SetRowPathEnabled(mRowPathEnabled);
  coarse->BuildCoarseLevel(*this);
  coarse->MarkCoarseFixedDofs(*this, mFreeCount, mDofOrder);
  coarse->SetSystem(coarse->mFreeCount, coarse->mLevelOrder.data(),
                    static_cast<int>(coarse->mLevelElements.size()), coarse->mLevelElements.data(),
                    &coarse->mLevelRhs, &coarse->mLevelSolution);
}

VoxelEqSolver8x3MG* VoxelEqSolver8x3MG::CreateCoarseLevel() {
  mCoarse.reset();
  mCoarse.reset(new VoxelEqSolver8x3MG(mLevel + 1));
  return mCoarse.get();
}

void VoxelEqSolver8x3MG::SolidIndexBounds() {
  int x = 0, y = 0, z = 0;
  const int* elements = mElements;
#pragma omp parallel for schedule(static) reduction(max : x, y, z) if (Parallel(mElementCount))
  for (int p = 0; p < mElementCount; ++p) {
    const int v = elements[p];
    const GridCell c = CellOfIndex(v, mNx, mNxy);
    x = std::max(x, c.i);
    y = std::max(y, c.j);
    z = std::max(z, c.k);
  }
  mUpper[0] = x;
  mUpper[1] = y;
  mUpper[2] = z;
}

double VoxelEqSolver8x3MG::ElementWeightAt(int voxel) const {
  if (voxel < 0 || voxel >= mVoxelCount) return 0.0;
  const int node = mVoxelToNode[voxel];
  if (node <= 0 || node >= static_cast<int>(mNodeElementSlot.size())) return 0.0;
  const int p = mNodeElementSlot[node];
  return p < 0 ? 0.0 : mWeights[p];
}

void VoxelEqSolver8x3MG::BuildCoarseLevel(const VoxelEqSolver8x3MG& fine) {
  const int nx = fine.mUpper[0] / 2 + 2;
  const int ny = fine.mUpper[1] / 2 + 2;
  const int nz = fine.mUpper[2] / 2 + 2;
  const long count = static_cast<long>(nx) * ny * nz;
  mLevelFlags.assign(static_cast<std::size_t>(count), 0);
  mVoxelWeights.assign(static_cast<std::size_t>(count), 0.0);

  // Each coarse voxel but the last layer of every axis averages the 2 x 2 x 2 block of
  // finer voxels whose lowest corner is (2i, 2j, 2k).
  const int fnx = fine.mNx, fny = fine.mNy, fnz = fine.mNz;
  std::uint8_t* flags = mLevelFlags.data();
  double* weights = mVoxelWeights.data();
#pragma omp parallel for schedule(static) if (count >= kParallelNodes)
  for (int k = 0; k <= nz - 2; ++k) {
    for (int j = 0; j <= ny - 2; ++j) {
      for (int i = 0; i <= nx - 2; ++i) {
        const int fx = 2 * i, fy = 2 * j, fz = 2 * k;
        if (fx >= fnx || fy >= fny || fz >= fnz) continue;
        double sum = 0.0;
        for (int q = 0; q < 8; ++q) {
          const int cx = fx + (q & 1), cy = fy + ((q >> 1) & 1), cz = fz + ((q >> 2) & 1);
          if (cx >= fnx || cy >= fny || cz >= fnz) continue;
          sum += fine.ElementWeightAt(cx + fnx * cy + fine.mNxy * cz);
        }
        const double mean = sum * 0.125;
        if (mean > kSolidMeanWeight) {
          const long v = i + static_cast<long>(nx) * (j + static_cast<long>(ny) * k);
          flags[v] = VoxelFlags::kSolidBit;
          weights[v] = 2.0 * mean;
        }
      }
    }
  }

  MeshGrid grid;
  grid.Init(mLevelFlags.data(), nx, ny, nz, 2.0 * fine.mGrid.mH, fine.mGrid.mOrigin);

  // Elements are the solid voxels; their corners are the nodes, numbered from 1 in
  // voxel order.
  int corner[8];
  MeshGrid::CornerOffsets(grid, corner);
  mLevelElements.clear();
  mLevelVoxelToNode.assign(static_cast<std::size_t>(count), 0);
  for (long v = 0; v < count; ++v) {
    if (!flags[v]) continue;
    mLevelElements.push_back(static_cast<int>(v));
    for (int c : corner) mLevelVoxelToNode[v + c] = 1;
  }
  int nodes = 0;
  mLevelNodeToVoxel.assign(1, 0);
  for (long v = 0; v < count; ++v) {
    if (!mLevelVoxelToNode[v]) continue;
    mLevelVoxelToNode[v] = ++nodes;
    mLevelNodeToVoxel.push_back(static_cast<int>(v));
  }

  const int n = 3 * (nodes + 1);
  SetDofCount(n, static_cast<int>(mLevelElements.size()));
  InitGrid(grid, mLevelVoxelToNode.data(), mLevelNodeToVoxel.data());
  mLevelOrder.assign(static_cast<std::size_t>(n), 0);
  mLevelRhs.assign(static_cast<std::size_t>(n), 0.0);
  mLevelSolution.assign(static_cast<std::size_t>(n), 0.0);
  mLevelResidual.assign(static_cast<std::size_t>(n), 0.0);
  mPrecondInput = &mLevelRhs;
  mPrecondOutput = &mLevelSolution;
  mPrecondScratch = &mLevelResidual;

  mNeighbours.assign(static_cast<std::size_t>(kRowSize) * (nodes + 1), 0);
  int* rows = mNeighbours.data();
  const int* toVoxel = mLevelNodeToVoxel.data();
  const int nxy = nx * ny;
#pragma omp parallel for schedule(static) if (nodes >= kParallelNodes)
  for (int node = 1; node <= nodes; ++node) {
    const int v = toVoxel[node];
    const GridCell c = CellOfIndex(v, nx, nxy);
    fine.CoarseNodeNeighbours(c.i, c.j, c.k,
                              rows + kRowSize * static_cast<std::size_t>(node));
  }
}

void VoxelEqSolver8x3MG::CoarseNodeNeighbours(int x, int y, int z, int out[kRowSize]) const {
  for (int t = 0; t < kRowSize; ++t) {
    out[t] = 0;
    const int fx = 2 * x + kNeighbourOffsets[t][0];
    const int fy = 2 * y + kNeighbourOffsets[t][1];
    const int fz = 2 * z + kNeighbourOffsets[t][2];
    if (fx < 0 || fy < 0 || fz < 0 || fx >= mNx || fy >= mNy || fz >= mNz) continue;
    const int v = fx + mNx * fy + mNxy * fz;
    if (v > 0) out[t] = mVoxelToNode[v];
  }
}

int VoxelEqSolver8x3MG::FineNodeCoarseNodes(int voxel, int out[8]) const {
  const auto [x, y, z] = CellOfIndex(voxel, mNx, mNxy);
  const int odd[3] = {x & 1, y & 1, z & 1};
  const int count = 1 << (odd[0] + odd[1] + odd[2]);
  for (int i = 0; i < 8; ++i) out[i] = 0;
  const VoxelEqSolver8x3MG* c = mCoarse.get();
  if (!c) return count;
  const int base[3] = {x / 2, y / 2, z / 2};
  const int dims[3] = {c->mNx, c->mNy, c->mNz};
  if (base[0] >= dims[0] || base[1] >= dims[1] || base[2] >= dims[2]) return count;
  // Node of the coarse level at base + the steps of the mask (bit a: +1 along axis a).
  auto nodeAt = [&](int steps) {
    int p[3];
    for (int a = 0; a < 3; ++a) {
      p[a] = base[a] + ((steps >> a) & 1);
      if (p[a] >= dims[a]) return 0;
    }
    return c->mVoxelToNode[p[0] + c->mNx * p[1] + c->mNxy * p[2]];
  };
  out[0] = nodeAt(0);
  int axes[3];
  int odds = 0;
  for (int a = 0; a < 3; ++a)
    if (odd[a]) axes[odds++] = a;
  if (odds == 1) {
    out[1] = nodeAt(1 << axes[0]);
  } else if (odds == 2) {
    out[1] = nodeAt(1 << axes[0]);
    out[2] = nodeAt(1 << axes[1]);
    out[3] = nodeAt((1 << axes[0]) | (1 << axes[1]));
  } else if (odds == 3) {
    // +x, +y, +z, +x+y, +x+z, +y+z, +x+y+z
    const int steps[7] = {1, 2, 4, 3, 5, 6, 7};
    for (int i = 0; i < 7; ++i) out[1 + i] = nodeAt(steps[i]);
  }
  return count;
}

int VoxelEqSolver8x3MG::SolidVoxelsAround(int node) const {
  const int v = mNodeToVoxel[node];
  const auto [x, y, z] = CellOfIndex(v, mNx, mNxy);
  int solid = 0;
  for (int q = 0; q < 8; ++q) {
    const int cx = x - (q & 1), cy = y - ((q >> 1) & 1), cz = z - ((q >> 2) & 1);
    if (cx < 0 || cy < 0 || cz < 0 || cx >= mNx || cy >= mNy || cz >= mNz) continue;
    if (mGrid.mFlags[cx + mNx * cy + mNxy * cz] & VoxelFlags::kSolidBit) ++solid;
  }
  return solid;
}

bool VoxelEqSolver8x3MG::OnSolidBoundary(int node) const { return SolidVoxelsAround(node) < 8; }

void VoxelEqSolver8x3MG::MarkCoarseFixedDofs(const VoxelEqSolver8x3MG& fine, int fineFreeCount,
                                             const int* fineOrder) {
  std::vector<signed char> mark(static_cast<std::size_t>(mDofCount), 1);
  const int fineNodeSlots = fine.mDofCount / 3;
  int listed[8];
  for (int pos = fineFreeCount; pos < fine.mDofCount; ++pos) {
    const int d = fineOrder[pos];
    const int node = d / 3, component = d % 3;
    // The placeholder node 0 and the trailing DOF past the last node belong to no
    // grid node: they fix nothing below.
    if (node < 1 || node >= fineNodeSlots) continue;
    const int count = fine.FineNodeCoarseNodes(fine.mNodeToVoxel[node], listed);
    for (int i = 0; i < count; ++i) {
      const int m = listed[i];
      if (m <= 0) continue;
      // A fine node at a coarse cell centre fixes only the coarse nodes on the
      // boundary of the coarse solid.
      if (count == 8 && !OnSolidBoundary(m)) continue;
      mark[3 * static_cast<std::size_t>(m) + component] = -1;
    }
  }
  int free = 0;
  for (int d = 3; d < mDofCount; ++d)
    if (mark[d] > 0) mLevelOrder[free++] = d;
  mFreeCount = free;
}

void VoxelEqSolver8x3MG::TransferSlipNodes(const VoxelEqSolver8x3MG& fine) {
  if (fine.mSlipDofs.empty()) {
    MarkCoarseFixedDofs(fine, fine.mFreeCount, fine.mDofOrder);
  } else {
    const int fineNodeSlots = fine.mDofCount / 3;
    std::set<int> collected;
    int listed[8];
    for (int d : fine.mSlipDofs) {
      const int node = d / 3;
      if (node < 1 || node >= fineNodeSlots) continue;
      const int count = fine.FineNodeCoarseNodes(fine.mNodeToVoxel[node], listed);
      for (int i = 0; i < count; ++i) {
        if (listed[i] < 1) continue;
        const int solid = SolidVoxelsAround(listed[i]);
        if (solid >= 1 && solid <= 7) collected.insert(listed[i]);
      }
    }
    int kept = 0;
    for (int p = 0; p < mFreeCount; ++p) {
      const int d = mDofOrder[p];
      if (!collected.count(d / 3)) mDofOrder[kept++] = d;
    }
    mFreeCount = kept;
  }
  AppendFixedDofs();
  BuildFreeMasks();
}

// ------------------------------------------------------------------ set-up per level

void VoxelEqSolver8x3MG::SetupBoundaryData() {
  VoxelEqSolver8x3::SetupBoundaryData();
  BuildSweepTables();
}

void VoxelEqSolver8x3MG::BuildSweepTables() {
  const int slots = mDofCount / 3;  // node numbers 1 .. slots - 1
  // Nodes of this level are the corners of its elements: those with a node number that
  // has a voxel in the grid. Node 0 is no node; 8 marks no colour.
  const int limit = mNodeToVoxel ? std::max(slots, 0) : 0;
  std::vector<unsigned char> colour(static_cast<std::size_t>(std::max(limit, 1)), 8);
  unsigned char* col = colour.data();
  const bool parallel = Parallel(limit);
#pragma omp parallel for schedule(static) if (parallel)
  for (int node = 1; node < limit; ++node) {
    const int v = mNodeToVoxel[node];
    if (v < 0 || v >= mVoxelCount || mVoxelToNode[v] != node) continue;
    const auto [x, y, z] = CellOfIndex(v, mNx, mNxy);
    col[node] = static_cast<unsigned char>((x & 1) + 2 * (y & 1) + 4 * (z & 1));
  }
  // Each colour's list, ascending, by one scan per colour.
  int sizes[8] = {};
#pragma omp parallel for schedule(static) if (parallel)
  for (int c = 0; c < 8; ++c) {
    int count = 0;
    for (int node = 1; node < limit; ++node) count += col[node] == c;
    sizes[c] = count;
  }
  mNodeColourStart[0] = 0;
  for (int c = 0; c < 8; ++c) mNodeColourStart[c + 1] = mNodeColourStart[c] + sizes[c];
  mNodeColours.resize(static_cast<std::size_t>(mNodeColourStart[8]));
  int* list = mNodeColours.data();

  // Layer ranges: colour c holds the node layers z = c / 4 + 2L; nodes are numbered in
  // voxel order, so each layer is one run of the colour's list.
  int total = 0;
  for (int c = 0; c < 8; ++c) {
    mLayerBase[c] = total;
    total += (mNz - (c >> 2) + 1) / 2 + 1;
  }
  mLayerStart.assign(static_cast<std::size_t>(total), 0);
#pragma omp parallel for schedule(static) if (parallel)
  for (int c = 0; c < 8; ++c) {
    int p = mNodeColourStart[c];
    for (int node = 1; node < limit; ++node)
      if (col[node] == c) list[p++] = node;
    const int layers = (mNz - (c >> 2) + 1) / 2;
    int* start = &mLayerStart[mLayerBase[c]];
    p = mNodeColourStart[c];
    for (int layer = 0; layer < layers; ++layer) {
      start[layer] = p;
      const int z = (c >> 2) + 2 * layer;
      while (p < mNodeColourStart[c + 1] && mNodeToVoxel[list[p]] / mNxy == z) ++p;
    }
    start[layers] = mNodeColourStart[c + 1];
  }
  BuildFreeMasks();
}

void VoxelEqSolver8x3MG::BuildFreeMasks() {
  mFreeMask.assign(static_cast<std::size_t>(std::max(mDofCount / 3, 0)), 0);
  std::uint8_t* mask = mFreeMask.data();
  const int* order = mDofOrder;
  // Neighbouring positions may hold DOFs of one node: the bits are set atomically.
#pragma omp parallel for schedule(static) if (Parallel(mFreeCount / 3))
  for (int p = 0; p < mFreeCount; ++p) {
    const int d = order[p];
    const std::uint8_t bit = static_cast<std::uint8_t>(1 << (d % 3));
#pragma omp atomic
    mask[d / 3] |= bit;
  }
}

void VoxelEqSolver8x3MG::SetupElementWeights() {
  if (mLevel == 0) {
    VoxelEqSolver8x3::SetupElementWeights();
    return;
  }
  mWeights.resize(static_cast<std::size_t>(mElementCount));
  for (int p = 0; p < mElementCount; ++p) mWeights[p] = mVoxelWeights[mElements[p]];
  // The per-voxel means are not needed once the elements hold them.
  std::vector<double>().swap(mVoxelWeights);
}

void VoxelEqSolver8x3MG::SetElementStiffness(const double ke[576]) {
  if (mLevel == 0 && mSetupReused) {
    // The kept set-up holds this element matrix already; another one needs the
    // set-up in full (as a new system would build it).
    if (std::memcmp(ke, mKe, sizeof(mKe)) == 0) return;
    BuildSetup();
  }
  PhaseTimer timer(mLevel == 0 ? &mTimes.setup : nullptr);
  VoxelEqSolver8x3::SetElementStiffness(ke);
  mFactor.Clear();
  mFactorTried = false;
  mGalerkinBuilt = false;
  mSpectrumBound = 0.0;
  mSingleReady = false;
  for (int k = 0; k < 8; ++k) {
    const double* r = mKe + 24 * 3 * k + 3 * k;  // Ke[3k][3k]
    mBlockLower[k][0] = r[24];                   // Ke[3k+1][3k]
    mBlockLower[k][1] = r[48];                   // Ke[3k+2][3k]
    mBlockLower[k][2] = r[48 + 1];               // Ke[3k+2][3k+1]
    mBlockUpper[k][0] = r[1];                    // Ke[3k][3k+1]
    mBlockUpper[k][1] = r[2];                    // Ke[3k][3k+2]
    mBlockUpper[k][2] = r[24 + 2];               // Ke[3k+1][3k+2]
  }
  if (mCoarse) mCoarse->SetElementStiffness(ke);
}

void VoxelEqSolver8x3MG::SetupSlipPenalty(double penalty) {
  if (mLevel == 0 && mSetupReused) {
    // The kept diagonal and coarser levels hold the slip terms of the set-up; other
    // ones need the set-up in full, with the element matrix it had.
    if (SlipTermsMatch(penalty)) return;
    double ke[576];
    std::memcpy(ke, mKe, sizeof(ke));
    BuildSetup();
    SetElementStiffness(ke);
  }
  PhaseTimer timer(mLevel == 0 ? &mTimes.setup : nullptr);
  mSlipOfNode.clear();
  mSlipBlocks.clear();
  mFactor.Clear();
  mFactorTried = false;
  mGalerkinBuilt = false;
  mSpectrumBound = 0.0;
  mSingleReady = false;
  if (mLevel == 0) {
    VoxelEqSolver8x3::SetupSlipPenalty(penalty);
    if (!mSlipDofs.empty()) {
      mSlipOfNode.assign(static_cast<std::size_t>(mDofCount / 3 + 1), -1);
      for (std::size_t k = 0; k < mSlipDofs.size(); ++k) {
        int& index = mSlipOfNode[mSlipDofs[k] / 3];
        if (index < 0) {
          index = static_cast<int>(mSlipBlocks.size() / 9);
          mSlipBlocks.resize(mSlipBlocks.size() + 9, 0.0);
        }
        const double* s = &mSlipNormals[3 * k];
        double* block = &mSlipBlocks[9 * static_cast<std::size_t>(index)];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) block[3 * a + b] += s[a] * s[b];
      }
    }
  }
  if (mCoarse) {
    mCoarse->TransferSlipNodes(*this);
    mCoarse->SetupSlipPenalty(penalty);
  }
}

// ------------------------------------------------------------------ smoother

// Nodes of one colour share no element, so each colour could run in any order; the
// layers of one z parity are independent of each other too (their nodes are two
// layers apart), so each thread takes whole layers and runs the four colours of a
// layer one after the other while its data stays in cache.
void VoxelEqSolver8x3MG::Sweep(const Vector& b, Vector& x, double weight, bool forward) {
  nodekernels::SweepTables t;
  t.nodeToVoxel = mNodeToVoxel;
  t.voxelToNode = mVoxelToNode;
  t.elementSlot = mNodeElementSlot.data();
  t.pairDofs = mPairDofs.data();
  t.weights = mWeights.data();
  t.matrix = mFull.get();
  t.blockLower = mBlockLower;
  t.blockUpper = mBlockUpper;
  for (int k = 0; k < 8; ++k) t.nodeElementOffsets[k] = mNodeElementOffsets[k];
  t.voxelCount = mVoxelCount;
  t.diagonal = mDiagonal.data();
  t.freeMask = mFreeMask.data();
  if (!mSlipOfNode.empty()) {
    t.slipOfNode = mSlipOfNode.data();
    t.slipBlocks = mSlipBlocks.data();
  }
  const double* bb = b.data();
  double* xx = x.data();
  const int* list = mNodeColours.data();
  const Isa isa = mIsa;
  const bool parallel = Parallel(mNodeColourStart[8]);
  for (int step = 0; step < 2; ++step) {
    const int pz = forward ? step : 1 - step;
    const int layers = (mNz - pz + 1) / 2;
#pragma omp parallel for schedule(static) if (parallel)
    for (int layer = 0; layer < layers; ++layer) {
      for (int q = 0; q < 4; ++q) {
        const int c = 4 * pz + (forward ? q : 3 - q);
        const int* start = &mLayerStart[mLayerBase[c]];
        nodekernels::SweepNodes(isa, forward, t, list, start[layer], start[layer + 1], bb, xx, weight);
      }
    }
  }
}

void VoxelEqSolver8x3MG::ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) {
  if (zeroStart) SetFreeValues(x, 0.0);
  Sweep(b, x, weight, true);
}

void VoxelEqSolver8x3MG::BackwardGSRelaxation(const Vector& b, Vector& x, double weight) {
  Sweep(b, x, weight, false);
}

void VoxelEqSolver8x3MG::CalcAVect(const Vector& x, Vector& y) {
  PhaseTimer timer(mTimes.operatorProduct);
  if (mLevel == 0) ++mTimes.fineApplications;
  if (GalerkinLevel()) {
    ApplyElementMatrices(x, y);
    return;
  }
  VoxelEqSolver8x3::CalcAVect(x, y);
}

void VoxelEqSolver8x3MG::CalcResidual(const Vector& x, Vector& r) {
  // Otherwise the base calls CalcAVect, which counts itself.
  if (!RowPathActive() || !mSlipDofs.empty()) {
    VoxelEqSolver8x3::CalcResidual(x, r);
    return;
  }
  PhaseTimer timer(mTimes.operatorProduct);
  if (mLevel == 0) ++mTimes.fineApplications;
  VoxelEqSolver8x3::CalcResidual(x, r);
}

void VoxelEqSolver8x3MG::JacobiRelaxation(const Vector& b, Vector& x, Vector& w, double weight, bool zeroStart) {
  if (zeroStart || IsGpu() || !RowPathActive() || !mSlipDofs.empty() ||
      mFreeMask.size() < static_cast<std::size_t>(mDofCount / 3)) {
    VoxelEqSolver8x3::JacobiRelaxation(b, x, w, weight, zeroStart);
    return;
  }
  PhaseTimer timer(mTimes.operatorProduct);
  if (mLevel == 0) ++mTimes.fineApplications;
  RowEmit emit;
  emit.mode = RowEmit::kJacobi;
  emit.out = w.data();
  emit.b = b.data();
  emit.x = x.data();
  emit.diagonal = mDiagonal.data();
  emit.freeMask = mFreeMask.data();
  emit.weight = weight;
  ApplyRows(x.data(), emit);
  ZeroFixedDofs(w);
}

// ------------------------------------------------------------------ cycle

void VoxelEqSolver8x3MG::ResetPreconditioner() {
  VoxelEqSolver8x3::ResetPreconditioner();
  if (mCoarse) mCoarse->ResetPreconditioner();
}

void VoxelEqSolver8x3MG::ApplyPreconditioner() {
  if (mLevel == 0) {
    if (!mGalerkinBuilt) BuildGalerkinLevels();
    if (SinglePrecisionCycle()) {
      ApplySinglePrecisionCycle();
      return;
    }
    ResetPreconditioner();
  }
  if (!mCoarse) {
    SolveCoarsest();
    return;
  }
  {
    PhaseTimer timer(mTimes.smoother);
    // x is 0 on every level here (the cycle starts with ResetPreconditioner), so the
    // Gauss-Seidel pre-smoothing from zero needs no clearing of its own.
    const int steps = SweepsHere();
    for (int sweep = 0; sweep < steps; ++sweep) {
      if (ChebyshevSmoothing())
        ChebyshevStep(true, sweep == 0, SmoothingWeight(sweep, steps));
      else if (mSmootherType == kSmootherJacobi || mSmootherType == kSmootherSymmetricGS)
        Smoother(*mPrecondInput, *mPrecondOutput, true, sweep == 0);
      else
        Sweep(*mPrecondInput, *mPrecondOutput, mRelaxation, true);
    }
  }
  mCoarse->Restriction(*this);
  mCoarse->ApplyPreconditioner();
  mCoarse->Prolongation(*this);
  {
    // As many post-smoothing steps, each the adjoint of a pre-smoothing one, so the
    // cycle stays symmetric.
    PhaseTimer timer(mTimes.smoother);
    const int steps = SweepsHere();
    for (int sweep = 0; sweep < steps; ++sweep) {
      if (ChebyshevSmoothing())
        ChebyshevStep(false, false, SmoothingWeight(steps - 1 - sweep, steps));
      else
        Smoother(*mPrecondInput, *mPrecondOutput, false, false);
    }
  }
}

void VoxelEqSolver8x3MG::CoarseResidual() {
  if (!IsGpu() && RowPathActive() && mSlipDofs.empty()) {
    // input - K output in one pass; 0 at the fixed DOFs.
    PhaseTimer timer(mTimes.operatorProduct);
    if (mLevel == 0) ++mTimes.fineApplications;
    Vector& r = *mPrecondScratch;
    RowEmit emit;
    emit.mode = RowEmit::kResidual;
    emit.out = r.data();
    emit.b = mPrecondInput->data();
    ApplyRows(mPrecondOutput->data(), emit);
    ZeroFixedDofs(r);
    return;
  }
  CalcAVect(*mPrecondOutput, *mPrecondScratch);
  PhaseTimer timer(mTimes.transfer);
  Axpy(*mPrecondInput, *mPrecondScratch, -1.0, *mPrecondScratch);
}

void VoxelEqSolver8x3MG::Restriction(VoxelEqSolver8x3MG& fine) {
  fine.CoarseResidual();
  PhaseTimer timer(mTimes.transfer);
  RestrictResidual(fine.mPrecondScratch->data());
}

template <typename T>
void VoxelEqSolver8x3MG::RestrictResidual(const T* r) {
  double* bc = mLevelRhs.data();
  const int* rows = mNeighbours.data();
  const int slots = mDofCount / 3;
  if (mFreeMask.size() == static_cast<std::size_t>(slots)) {
    // Node by node: the row of a node is read once for its three components, and
    // every entry is written, 0 at the fixed DOFs. Each sum runs over the row in the
    // same order as the DOF-wise form below.
    const std::uint8_t* mask = mFreeMask.data();
#pragma omp parallel for schedule(static) if (Parallel(slots))
    for (int n = 0; n < slots; ++n) {
      double* out = bc + 3 * static_cast<std::size_t>(n);
      const unsigned m = mask[n];
      if (!m) {
        out[0] = out[1] = out[2] = 0.0;
        continue;
      }
      const int* row = rows + kRowSize * static_cast<std::size_t>(n);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0;
      for (int t = 0; t < kRowSize; ++t) {
        if (row[t] <= 0) continue;
        const double w = kNeighbourWeights[t];
        const T* v = r + 3 * static_cast<std::size_t>(row[t]);
        s0 += w * v[0];
        s1 += w * v[1];
        s2 += w * v[2];
      }
      out[0] = (m & 1) ? s0 : 0.0;
      out[1] = (m & 2) ? s1 : 0.0;
      out[2] = (m & 4) ? s2 : 0.0;
    }
    for (int d = 3 * slots; d < mDofCount; ++d) bc[d] = 0.0;
    return;
  }
  Fill(mLevelRhs, mDofCount, 0.0);
  const int* order = mDofOrder;
#pragma omp parallel for schedule(static) if (Parallel(mFreeCount / 3))
  for (int p = 0; p < mFreeCount; ++p) {
    const int d = order[p];
    const int* row = rows + kRowSize * static_cast<std::size_t>(d / 3);
    const int k = d % 3;
    double sum = 0.0;
    for (int t = 0; t < kRowSize; ++t)
      if (row[t] > 0) sum += kNeighbourWeights[t] * r[3 * static_cast<std::size_t>(row[t]) + k];
    bc[d] = sum;
  }
}

void VoxelEqSolver8x3MG::Prolongation(VoxelEqSolver8x3MG& fine) {
  PhaseTimer timer(mTimes.transfer);
  AddInterpolated(fine.mPrecondOutput->data());
  fine.ZeroFixedDofs(*fine.mPrecondOutput);
}

template <typename T>
void VoxelEqSolver8x3MG::AddInterpolated(T* xf) const {
  const double* xc = mLevelSolution.data();
  const int* rows = mNeighbours.data();
  const int* list = mNodeColours.data();
  // Nodes of one colour are two coarse cells apart: their rows touch disjoint fine
  // nodes, so each colour adds without atomics.
#pragma omp parallel if (Parallel(mNodeColourStart[8]))
  for (int c = 0; c < 8; ++c) {
#pragma omp for schedule(static)
    for (int p = mNodeColourStart[c]; p < mNodeColourStart[c + 1]; ++p) {
      const int n = list[p];
      const int* row = rows + kRowSize * static_cast<std::size_t>(n);
      const double v0 = xc[3 * n], v1 = xc[3 * n + 1], v2 = xc[3 * n + 2];
      for (int t = 0; t < kRowSize; ++t) {
        const int m = row[t];
        if (m <= 0) continue;
        const double w = kNeighbourWeights[t];
        T* target = xf + 3 * static_cast<std::size_t>(m);
        target[0] += w * v0;
        target[1] += w * v1;
        target[2] += w * v2;
      }
    }
  }
}

// ------------------------------------------------------------------ single-precision cycle

bool VoxelEqSolver8x3MG::SinglePrecisionCycle() const {
  return mLevel == 0 && mCycle.singlePrecisionSmoothing && mCoarse && ChebyshevSmoothing() && SweepsHere() > 0 &&
         !IsGpu() && RowPathActive() && mSlipDofs.empty() &&
         mFreeMask.size() >= static_cast<std::size_t>(mDofCount / 3);
}

void VoxelEqSolver8x3MG::ZeroFixedEntries(float* v) const {
  const int* order = mDofOrder;
#pragma omp parallel for schedule(static) if (Parallel((mDofCount - mFreeCount) / 3))
  for (int p = mFreeCount; p < mDofCount; ++p) v[order[p]] = 0.0f;
}

void VoxelEqSolver8x3MG::SingleJacobiStep(const float* b, float* x, float* w, double weight, double* wide) {
  PhaseTimer timer(mTimes.operatorProduct);
  ++mTimes.fineApplications;
  RowEmitF emit;
  emit.mode = RowEmitF::kJacobi;
  emit.out = w;
  emit.b = b;
  emit.x = x;
  emit.inverseDiagonal = SingleInverseDiagonal().data();
  emit.freeMask = mFreeMask.data();
  emit.weight = static_cast<float>(weight);
  emit.wide = wide;
  ApplyRows(x, emit);
}

void VoxelEqSolver8x3MG::ApplySinglePrecisionCycle() {
  const std::size_t n = static_cast<std::size_t>(mDofCount);
  // The cycle's scratch vector is free while it runs (the double cycle writes its
  // residual there): its n doubles hold the single-precision residual and input,
  // n floats each, so that only the output has storage of its own.
  Vector* scratch = mPrecondScratch;
  const bool shared = scratch && scratch != mPrecondInput && scratch != mPrecondOutput && scratch->size() >= n;
  if (!mSingleReady) {
    PhaseTimer timer(mTimes.setup);
    PrepareSingleRows();
    mSingleSolution.assign(n, 0.0f);
    mSingleReady = true;
  }
  if (shared) {
    std::vector<float>().swap(mSingleRhs);
    std::vector<float>().swap(mSingleResidual);
  } else if (mSingleRhs.size() != n || mSingleResidual.size() != n) {
    mSingleRhs.assign(n, 0.0f);
    mSingleResidual.assign(n, 0.0f);
  }
  mCoarse->ResetPreconditioner();
  const double* in = mPrecondInput->data();
  float* r = shared ? reinterpret_cast<float*>(scratch->data()) : mSingleResidual.data();
  float* b = shared ? r + n : mSingleRhs.data();
  float* x = mSingleSolution.data();
  const int steps = SweepsHere();
  // The input's scale is 2^-outputExponent, the output's 2^outputExponent.
  int outputExponent = 0;
  {
    PhaseTimer timer(mTimes.smoother);
    // The first step from x = 0 takes the input to single precision in the same pass:
    // x = weight b / D at the free DOFs, 0 elsewhere.
    const float first = static_cast<float>(SmoothingWeight(0, steps));
    const float* inverse = SingleInverseDiagonal().data();
    const std::uint8_t* mask = mFreeMask.data();
    const long nodeSlots = static_cast<long>(mFreeMask.size());
    const long count = mDofCount;
    auto convert = [&](double scale) {
      double largest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : largest) if (Parallel(count / 3))
      for (long i = 0; i < count; ++i) {
        const long node = i / 3;
        const bool free = node < nodeSlots && ((mask[node] >> (i - 3 * node)) & 1);
        largest = std::max(largest, std::abs(in[i]));
        b[i] = static_cast<float>(scale * in[i]);
        x[i] = free ? first * b[i] * inverse[i] : 0.0f;
      }
      return largest;
    };
    // Single precision spans about 1e-38 to 3e38, and the cycle's values reach the
    // input over the diagonal. An input far from 1 (loads in unusual units) is taken
    // again, scaled by a power of two to about 1, and the output scaled back at the
    // end: a power of two changes no digit, so the result is the one the cycle would
    // give in range, where it would otherwise overflow or lose its digits.
    const double largest = convert(1.0);
    if (std::isfinite(largest) && largest > 0.0 && (largest > kSingleInputHigh || largest < kSingleInputLow)) {
      outputExponent = std::ilogb(largest);
      convert(std::ldexp(1.0, -outputExponent));
    }
    for (int sweep = 1; sweep < steps; ++sweep) SingleJacobiStep(b, x, r, SmoothingWeight(sweep, steps));
  }
  {
    // r = b - K x, 0 at the fixed DOFs, restricted to the coarser level.
    {
      PhaseTimer timer(mTimes.operatorProduct);
      ++mTimes.fineApplications;
      RowEmitF emit;
      emit.mode = RowEmitF::kResidual;
      emit.out = r;
      emit.b = b;
      ApplyRows(x, emit);
      ZeroFixedEntries(r);
    }
    PhaseTimer timer(mCoarse->mTimes.transfer);
    mCoarse->RestrictResidual(r);
  }
  mCoarse->ApplyPreconditioner();
  {
    PhaseTimer timer(mCoarse->mTimes.transfer);
    mCoarse->AddInterpolated(x);
    ZeroFixedEntries(x);
  }
  {
    PhaseTimer timer(mTimes.smoother);
    // The last step stores the output in double precision as it goes; the DOFs of no
    // node, which no row reaches, are among the fixed ones.
    for (int sweep = 0; sweep < steps; ++sweep)
      SingleJacobiStep(b, x, r, SmoothingWeight(steps - 1 - sweep, steps),
                       sweep + 1 == steps ? mPrecondOutput->data() : nullptr);
    ZeroFixedDofs(*mPrecondOutput);
    if (outputExponent != 0) {
      double* out = mPrecondOutput->data();
      const double back = std::ldexp(1.0, outputExponent);
      const long count = mDofCount;
#pragma omp parallel for schedule(static) if (Parallel(count / 3))
      for (long i = 0; i < count; ++i) out[i] *= back;
    }
  }
}

void VoxelEqSolver8x3MG::SolveCoarsest() {
  if (mCycle.exactCoarsest && !mFactorTried) {
    PhaseTimer timer(mTimes.factor);
    mFactorTried = true;
    // A level that cannot be factored is smoothed instead (Factored() stays
    // false), as the geometric cycle does.
    static_cast<void>(FactorCoarsest());
  }
  PhaseTimer timer(mTimes.coarsest);
  if (mFactor.Factored()) {
    const int n = mFreeCount;
    const double* b = mPrecondInput->data();
    double* x = mPrecondOutput->data();
    const int* order = mDofOrder;
    for (int p = 0; p < n; ++p) mFactorRhs[p] = b[order[p]];
    mFactor.Solve(mFactorRhs.data(), mFactorSolution.data());
    for (int p = 0; p < n; ++p) x[order[p]] = mFactorSolution[p];
    return;
  }
  GSPasses();
}

bool VoxelEqSolver8x3MG::CoarsestFactored() const {
  const VoxelEqSolver8x3MG* level = this;
  while (level->mCoarse) level = level->mCoarse.get();
  return level->mFactor.Factored();
}

bool VoxelEqSolver8x3MG::FactorCoarsest() {
  mFactor.Clear();
  if (mFreeCount <= 0) return false;
  if (mStressStiffening) {
    // The factor would miss the stress term of the operator.
    SolverLine() << "multigrid: the coarsest level carries stress stiffening; it is solved by Gauss-Seidel passes";
    return false;
  }
  std::vector<int> freeIndex(static_cast<std::size_t>(mDofCount), -1);
  for (int p = 0; p < mFreeCount; ++p) freeIndex[mDofOrder[p]] = p;
  auto assemble = [&](auto& matrix) {
    if (mCycle.galerkinCoarsest && mFiner)
      AssembleGalerkinMatrix(*mFiner, freeIndex, matrix);
    else
      AssembleElementMatrix(freeIndex, matrix);
  };
  // The envelope in the order by position unless it would hold more entries than
  // the bound (a level of some ten thousand DOFs that is about as wide as it is
  // long); the sparse factor's fill-reducing order then keeps the memory down.
  bool factored = false;
  bool sparse = !mCycle.envelopeFactor;
  if (mCycle.envelopeFactor) {
    EnvelopeAssembly envelope(mFreeCount, BandOrder());
    assemble(envelope);
    if (envelope.Allocated())
      factored = mFactor.FactorEnvelope(envelope);
    else
      sparse = true;
  }
  if (sparse) {
    LowerAssembly matrix(mFreeCount);
    assemble(matrix);
    factored = mFactor.Factor(matrix);
  }
  if (!factored) {
    SolverLine() << "multigrid: the coarsest level (" << mFreeCount
                 << " free DOFs) is singular; it is solved by Gauss-Seidel passes";
    return false;
  }
  mFactorRhs.assign(static_cast<std::size_t>(mFreeCount), 0.0);
  mFactorSolution.assign(static_cast<std::size_t>(mFreeCount), 0.0);
  return true;
}

std::vector<int> VoxelEqSolver8x3MG::BandOrder() const {
  // The free DOFs sorted by their node's position, the axis of the nodes' longest
  // extent slowest: a DOF couples only with nodes one step away, so the rows reach
  // back about one cross-section of the level.
  const int n = mFreeCount;
  std::vector<std::array<int, 3>> cells(static_cast<std::size_t>(n));
  int low[3] = {INT_MAX, INT_MAX, INT_MAX}, high[3] = {INT_MIN, INT_MIN, INT_MIN};
  for (int p = 0; p < n; ++p) {
    const int node = mDofOrder[p] / 3;
    const GridCell c = CellOfIndex(mNodeToVoxel[node], mNx, mNxy);
    cells[p] = {c.i, c.j, c.k};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], cells[p][a]);
      high[a] = std::max(high[a], cells[p][a]);
    }
  }
  int axes[3] = {0, 1, 2};
  std::sort(axes, axes + 3, [&](int a, int b) { return high[a] - low[a] > high[b] - low[b]; });
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (int axis : axes)
      if (cells[a][axis] != cells[b][axis]) return cells[a][axis] < cells[b][axis];
    return mDofOrder[a] < mDofOrder[b];
  });
  std::vector<int> rank(static_cast<std::size_t>(n));
  for (int position = 0; position < n; ++position) rank[order[position]] = position;
  return rank;
}

void VoxelEqSolver8x3MG::ElementFreeIndices(const std::vector<int>& freeIndex, int p, int index[24]) const {
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) index[3 * k + a] = freeIndex[ElementDof(p, k) + a];
}

namespace {

// End of the pattern pass: the envelope's bound, which it may exceed and then take
// no values.
void EndPattern(LowerAssembly& matrix) { matrix.FinishPattern(); }
void EndPattern(EnvelopeAssembly& matrix) { matrix.FinishPattern(VoxelEqSolver8x3MG::kMaxEnvelopeEntries); }
bool TakesValues(const LowerAssembly&) { return true; }
bool TakesValues(const EnvelopeAssembly& matrix) { return matrix.Allocated(); }
// The value pass of the elements' 24 x 24 blocks, in element order (the envelope's
// on the team, each thread adding its own rows).
void AddElementBlocks(LowerAssembly& matrix, const int* index, const double* values, int blocks) {
  for (int b = 0; b < blocks; ++b) matrix.AddBlock(index + 24L * b, 24, values + 576L * b);
}
void AddElementBlocks(EnvelopeAssembly& matrix, const int* index, const double* values, int blocks) {
  matrix.AddBlocks(index, 24, values, blocks);
}

}  // namespace

template <class Assembly>
void VoxelEqSolver8x3MG::AssembleElementMatrix(const std::vector<int>& freeIndex, Assembly& out) const {
  // Slip terms s s^T of each record on its node's three DOFs.
  auto slipIndices = [&](std::size_t k, int index[3]) {
    for (int a = 0; a < 3; ++a) index[a] = freeIndex[mSlipDofs[k] + a];
  };
  auto slipBlock = [&](std::size_t k, double block[9]) {
    const double* sn = &mSlipNormals[3 * k];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) block[3 * a + b] = sn[a] * sn[b];
  };
  int index[24];
  for (int p = 0; p < mElementCount; ++p) {
    ElementFreeIndices(freeIndex, p, index);
    out.AddPattern(index, 24);
  }
  for (std::size_t k = 0; k < mSlipDofs.size(); ++k) {
    slipIndices(k, index);
    out.AddPattern(index, 3);
  }
  EndPattern(out);
  if (!TakesValues(out)) return;
  double block[576];
  for (int p = 0; p < mElementCount; ++p) {
    ElementFreeIndices(freeIndex, p, index);
    const double w = mWeights[p];
    for (int i = 0; i < 576; ++i) block[i] = w * mKe[i];
    out.AddBlock(index, 24, block);
  }
  for (std::size_t k = 0; k < mSlipDofs.size(); ++k) {
    slipIndices(k, index);
    slipBlock(k, block);
    out.AddBlock(index, 3, block);
  }
}

namespace {

// g = Q^T E Q over the corners of one child: Q[m][k] the weight of coarse corner k at
// the child's corner m; the rows and columns of E's fixed DOFs take no part. Q's
// rows of fixed DOFs are zeroed, so that every sum runs over all eight corners in
// their order (adding a zero leaves a sum as it is) and the products vectorise
// over the eight coarse corners.
void ChildProduct(const double q[8][8], const double* e, const bool fixedRow[24], double g[576]) {
  double qm[24][8];
  for (int m = 0; m < 8; ++m)
    for (int b = 0; b < 3; ++b)
      for (int k = 0; k < 8; ++k) qm[3 * m + b][k] = fixedRow[3 * m + b] ? 0.0 : q[m][k];
  // t = E Q, row r, column 3 k + b at t[r][b][k].
  double t[24][3][8] = {};
  for (int r = 0; r < 24; ++r)
    for (int m = 0; m < 8; ++m)
      for (int b = 0; b < 3; ++b) {
        const double x = e[24 * r + 3 * m + b];
#pragma omp simd
        for (int k = 0; k < 8; ++k) t[r][b][k] += x * qm[3 * m + b][k];
      }
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) {
      double sum[3][8] = {};
      for (int m = 0; m < 8; ++m) {
        const double w = qm[3 * m + a][k];
        for (int c = 0; c < 3; ++c)
#pragma omp simd
          for (int j = 0; j < 8; ++j) sum[c][j] += w * t[3 * m + a][c][j];
      }
      double* row = g + 24 * (3 * k + a);
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 8; ++j) row[3 * j + c] = sum[c][j];
    }
}

}  // namespace

void VoxelEqSolver8x3MG::BuildGalerkinBasis(const VoxelEqSolver8x3MG& fine, GalerkinBasis& basis) const {
  // The child is the fine voxel at offset (child & 1, child >> 1 & 1, child >> 2) in
  // the coarse cell; coordinates in fine steps, the coarse corners at 0 and 2.
  for (int child = 0; child < 8; ++child)
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < 8; ++k) {
        double w = 1.0;
        for (int axis = 0; axis < 3; ++axis) {
          const int pos = ((child >> axis) & 1) + ((m >> axis) & 1);
          w *= ((k >> axis) & 1) ? pos * 0.5 : 1.0 - pos * 0.5;
        }
        basis.q[child][m][k] = w;
      }
  const bool none[24] = {};
  for (int child = 0; child < 8; ++child) ChildProduct(basis.q[child], fine.mKe, none, basis.plain[child]);
}

void VoxelEqSolver8x3MG::CoarseElementMatrix(const VoxelEqSolver8x3MG& fine, const GalerkinBasis& basis, int p,
                                             double out[576]) const {
  const int* fineCorner = fine.mCornerOffsets;
  const std::uint8_t* fineMask = fine.mFreeMask.data();
  const bool fineGalerkin = fine.GalerkinLevel();
  const GridCell cell = CellOfIndex(mElements[p], mNx, mNxy);
  std::fill(out, out + 576, 0.0);
  double masked[576];
  double scaled[576];
  for (int child = 0; child < 8; ++child) {
    const int fx = 2 * cell.i + (child & 1), fy = 2 * cell.j + ((child >> 1) & 1), fz = 2 * cell.k + (child >> 2);
    if (fx >= fine.mNx || fy >= fine.mNy || fz >= fine.mNz) continue;
    const int fv = fx + fine.mNx * fy + fine.mNxy * fz;
    const int fineNode = fine.mVoxelToNode[fv];
    if (fineNode <= 0 || fineNode >= static_cast<int>(fine.mNodeElementSlot.size())) continue;
    const int position = fine.mNodeElementSlot[fineNode];
    if (position < 0) continue;
    const double w = fine.mWeights[position];
    if (w == 0.0 && !fineGalerkin) continue;
    // Fixed DOFs of the finer level take no part in the product (their rows of the
    // interpolation are zero, as the prolongation zeroes them).
    bool fixedRow[24];
    bool anyFixed = false;
    for (int m = 0; m < 8; ++m) {
      const int node = fine.mVoxelToNode[fv + fineCorner[m]];
      const std::uint8_t bits = node > 0 && node < static_cast<int>(fine.mFreeMask.size()) ? fineMask[node] : 0;
      for (int a = 0; a < 3; ++a) {
        fixedRow[3 * m + a] = !((bits >> a) & 1);
        anyFixed |= fixedRow[3 * m + a];
      }
    }
    if (fineGalerkin) {
      ChildProduct(basis.q[child], fine.ElementMatrix(position), fixedRow, masked);
      for (int i = 0; i < 576; ++i) out[i] += masked[i];
    } else if (anyFixed) {
      for (int i = 0; i < 576; ++i) scaled[i] = w * fine.mKe[i];
      ChildProduct(basis.q[child], scaled, fixedRow, masked);
      for (int i = 0; i < 576; ++i) out[i] += masked[i];
    } else {
      const double* g = basis.plain[child];
      for (int i = 0; i < 576; ++i) out[i] += w * g[i];
    }
  }
}

template <class Assembly>
void VoxelEqSolver8x3MG::AssembleGalerkinMatrix(const VoxelEqSolver8x3MG& fine, const std::vector<int>& freeIndex,
                                                Assembly& out) const {
  // Slip terms of the finer level: P^T s s^T P over the coarse nodes around each
  // slip node, with the interpolation weights of its position (the fine node sits
  // at the centre of the listed coarse nodes).
  int listed[8];
  int slipIndex[24];
  auto slipIndices = [&](std::size_t k) {
    const int node = fine.mSlipDofs[k] / 3;
    if (node < 1 || node >= fine.mDofCount / 3) return 0;
    const int count = fine.FineNodeCoarseNodes(fine.mNodeToVoxel[node], listed);
    for (int i = 0; i < count; ++i)
      for (int a = 0; a < 3; ++a) slipIndex[3 * i + a] = listed[i] > 0 ? freeIndex[3 * listed[i] + a] : -1;
    return count;
  };

  const int elements = mElementCount;
  std::vector<int> indices(static_cast<std::size_t>(std::max(elements, 0)) * 24);
  for (int p = 0; p < elements; ++p) {
    int* index = &indices[static_cast<std::size_t>(p) * 24];
    ElementFreeIndices(freeIndex, p, index);
    out.AddPattern(index, 24);
  }
  for (std::size_t k = 0; k < fine.mSlipDofs.size(); ++k) {
    const int count = slipIndices(k);
    out.AddPattern(slipIndex, 3 * count);
  }
  EndPattern(out);
  if (!TakesValues(out)) return;

  // The elements' matrices are independent of one another: computed on the team,
  // then summed in element order (AddElementBlocks).
  auto basis = std::make_unique<GalerkinBasis>();
  BuildGalerkinBasis(fine, *basis);
  std::vector<double> matrices(static_cast<std::size_t>(std::max(elements, 0)) * 576);
#pragma omp parallel for schedule(dynamic, 4) if (elements >= kParallelCoarseElements)
  for (int p = 0; p < elements; ++p) CoarseElementMatrix(fine, *basis, p, &matrices[static_cast<std::size_t>(p) * 576]);
  AddElementBlocks(out, indices.data(), matrices.data(), elements);
  std::vector<double>().swap(matrices);
  double block[576];
  for (std::size_t k = 0; k < fine.mSlipDofs.size(); ++k) {
    const int count = slipIndices(k);
    if (count <= 0) continue;
    const double share = 1.0 / count;
    const double* sn = &fine.mSlipNormals[3 * k];
    const int size = 3 * count;
    for (int i = 0; i < count; ++i)
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < count; ++j)
          for (int b = 0; b < 3; ++b) block[size * (3 * i + a) + 3 * j + b] = share * share * sn[a] * sn[b];
    out.AddBlock(slipIndex, size, block);
  }
}

void VoxelEqSolver8x3MG::BuildGalerkinLevels() {
  mGalerkinBuilt = true;
  const bool wanted = mCycle.exactCoarsest && mCycle.galerkinFromLevel > 0 && !IsGpu() && !mStressStiffening &&
                      mSmootherType == kSmootherJacobi;
  const VoxelEqSolver8x3MG* fine = this;
  for (VoxelEqSolver8x3MG* level = mCoarse.get(); level && level->mCoarse; level = level->mCoarse.get()) {
    if (wanted && level->mLevel >= mCycle.galerkinFromLevel) {
      PhaseTimer timer(mTimes.setup);
      if (!level->BuildGalerkinMatrices(*fine))
        SolverLine() << "multigrid: level " << level->mLevel
                     << " has a free DOF without stiffness in the Galerkin product; it stays re-discretised";
    } else if (level->GalerkinLevel()) {
      // A level that was a Galerkin one for an earlier cycle takes back its own
      // diagonal.
      level->mElementMatrices.clear();
      level->SetElementStiffness(level->mKe);
    }
    fine = level;
  }
}

bool VoxelEqSolver8x3MG::BuildGalerkinMatrices(const VoxelEqSolver8x3MG& fine) {
  auto basis = std::make_unique<GalerkinBasis>();
  BuildGalerkinBasis(fine, *basis);
  std::vector<double> matrices(576 * static_cast<std::size_t>(mElementCount));
  double* m = matrices.data();
  const GalerkinBasis& b = *basis;
#pragma omp parallel for schedule(dynamic, 64) if (Parallel(8L * mElementCount))
  for (int p = 0; p < mElementCount; ++p) CoarseElementMatrix(fine, b, p, m + 576 * static_cast<std::size_t>(p));

  // The diagonal of the assembled product, colour by colour (elements of one colour
  // share no node).
  std::vector<double> diagonal(static_cast<std::size_t>(mDofCount), 0.0);
  double* d = diagonal.data();
  for (int c = 0; c < 8; ++c) {
#pragma omp parallel for schedule(static) if (Parallel(mColourStart[c + 1] - mColourStart[c]))
    for (int p = mColourStart[c]; p < mColourStart[c + 1]; ++p) {
      const double* e = m + 576 * static_cast<std::size_t>(p);
      for (int k = 0; k < 8; ++k) {
        const int dof = ElementDof(p, k);
        for (int a = 0; a < 3; ++a) d[dof + a] += e[25 * (3 * k + a)];
      }
    }
  }
  for (int p = 0; p < mFreeCount; ++p)
    if (!(d[mDofOrder[p]] > 0.0)) {
      if (GalerkinLevel()) {
        mElementMatrices.clear();
        SetElementStiffness(mKe);
      }
      return false;
    }
  mElementMatrices.swap(matrices);
  mDiagonal.swap(diagonal);
  mSpectrumBound = 0.0;
  return true;
}

double VoxelEqSolver8x3MG::JacobiSpectrumBound() {
  if (mSpectrumBound > 0.0) return mSpectrumBound;
  double bound = 0.0;
  if (!GalerkinLevel()) {
    // x^T K x = sum_e w_e x_e^T Ke x_e <= (lmax(Ke) / Ke[0][0]) sum_e w_e Ke[0][0] |x_e|^2
    // = (lmax(Ke) / Ke[0][0]) x^T D x, every diagonal entry of Ke being Ke[0][0]; a slip
    // term (s.x)^2 <= 3 sum s_i^2 x_i^2 adds at most 3 to the ratio.
    double v[24], y[24];
    for (int i = 0; i < 24; ++i) v[i] = 1.0 + 0.01 * i * ((i & 1) ? -1.0 : 1.0);
    double lambda = 0.0;
    for (int it = 0; it < 500; ++it) {
      double norm = 0.0;
      for (int i = 0; i < 24; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 24; ++j) sum += mKe[24 * i + j] * v[j];
        y[i] = sum;
        norm += sum * sum;
      }
      norm = std::sqrt(norm);
      if (!(norm > 0.0)) break;
      double dot = 0.0;
      for (int i = 0; i < 24; ++i) dot += v[i] * y[i];
      lambda = dot;
      for (int i = 0; i < 24; ++i) v[i] = y[i] / norm;
    }
    bound = mKe[0] > 0.0 ? lambda / mKe[0] * 1.01 : 2.0;
    if (!mSlipDofs.empty()) bound = std::max(bound, 3.0);
  } else {
    // Power iterations on D^-1 K of the level, with a margin.
    Vector v(static_cast<std::size_t>(mDofCount), 0.0), w(static_cast<std::size_t>(mDofCount), 0.0);
    for (int p = 0; p < mFreeCount; ++p) v[mDofOrder[p]] = 1.0 + 0.37 * ((p * 7919) % 13) / 13.0;
    double lambda = 0.0;
    for (int it = 0; it < 20; ++it) {
      CalcAVect(v, w);
      double num = 0.0, den = 0.0;
      for (int p = 0; p < mFreeCount; ++p) {
        const int i = mDofOrder[p];
        num += w[i] * v[i];
        den += v[i] * v[i] * mDiagonal[i];
      }
      lambda = den > 0.0 ? num / den : 0.0;
      double norm = 0.0;
      for (int p = 0; p < mFreeCount; ++p) {
        const int i = mDofOrder[p];
        v[i] = w[i] / mDiagonal[i];
        norm = std::max(norm, std::fabs(v[i]));
      }
      if (!(norm > 0.0)) break;
      for (int p = 0; p < mFreeCount; ++p) v[mDofOrder[p]] /= norm;
    }
    bound = 1.1 * lambda;
  }
  mSpectrumBound = bound > 0.0 ? bound : 2.0;
  return mSpectrumBound;
}

void VoxelEqSolver8x3MG::ChebyshevStep(bool pre, bool zeroStart, double weight) {
  // The smoother of the level (a device level smooths on its device) with the step's
  // weight in place of the relaxation factor.
  const double relaxation = mRelaxation;
  mRelaxation = weight;
  Smoother(*mPrecondInput, *mPrecondOutput, pre, zeroStart);
  mRelaxation = relaxation;
}

double VoxelEqSolver8x3MG::SmoothingWeight(int step, int steps) {
  // The roots of the Chebyshev polynomial of degree `steps` on [lmax / range, lmax];
  // a Jacobi step with weight 1 / root removes that root's component.
  const double upper = JacobiSpectrumBound();
  const double lower = upper / std::max(mCycle.chebyshevRange, 1.0001);
  const double theta = 0.5 * (upper + lower), delta = 0.5 * (upper - lower);
  const double pi = 3.14159265358979323846;
  const double root = theta + delta * std::cos(pi * (2 * step + 1) / (2.0 * steps));
  return 1.0 / root;
}

void VoxelEqSolver8x3MG::ApplyElementMatrices(const Vector& x, Vector& y) {
  const long n = mDofCount;
  if (static_cast<long>(y.size()) < n || static_cast<long>(x.size()) < n)
    throw tovrane::InvalidArgumentError("voxel equation solver: vector shorter than the DOF count");
  const double* xx = x.data();
  double* yy = y.data();
  const double* matrices = mElementMatrices.data();
#pragma omp parallel if (Parallel(mElementCount))
  {
#pragma omp for schedule(static)
    for (long i = 0; i < n; ++i) yy[i] = 0.0;
    for (int c = 0; c < 8; ++c) {
#pragma omp for schedule(static)
      for (int p = mColourStart[c]; p < mColourStart[c + 1]; ++p) {
        int dofs[8];
        double xe[24];
        for (int k = 0; k < 8; ++k) {
          dofs[k] = ElementDof(p, k);
          for (int a = 0; a < 3; ++a) xe[3 * k + a] = xx[dofs[k] + a];
        }
        const double* e = matrices + 576 * static_cast<std::size_t>(p);
        for (int k = 0; k < 8; ++k)
          for (int a = 0; a < 3; ++a) {
            const double* row = e + 24 * (3 * k + a);
            double sum = 0.0;
            for (int j = 0; j < 24; ++j) sum += row[j] * xe[j];
            yy[dofs[k] + a] += sum;
          }
      }
    }
  }
  ZeroFixedDofs(y);
}

void VoxelEqSolver8x3MG::GSPasses() {
  VoxelEqSolver8x3::SetSmootherType(kSmootherGS);
  VoxelEqSolver8x3::SetRelaxationFactor(kCoarsestRelaxation);
  Vector& b = *mPrecondInput;
  Vector& x = *mPrecondOutput;
  for (int pass = 0; pass < kCoarsestPasses; ++pass) {
    Smoother(b, x, true, pass == 0);
    Smoother(b, x, false, false);
  }
}

// ------------------------------------------------------------------ accounting

std::size_t VoxelEqSolver8x3MG::MemoryBytes() const {
  std::size_t bytes =
      VoxelEqSolver8x3::MemoryBytes() + (sizeof(*this) - sizeof(VoxelEqSolver8x3)) +
      sizeof(int) * (mNodeColours.capacity() + mLayerStart.capacity() + mLevelVoxelToNode.capacity() +
                     mLevelNodeToVoxel.capacity() + mLevelElements.capacity() + mLevelOrder.capacity() +
                     mNeighbours.capacity()) +
      mFreeMask.capacity() + mLevelFlags.capacity() +
      sizeof(double) * (mVoxelWeights.capacity() + mLevelRhs.capacity() + mLevelSolution.capacity() +
                        mLevelResidual.capacity() + mFactorRhs.capacity() + mFactorSolution.capacity() +
                        mElementMatrices.capacity()) +
      sizeof(float) * (mSingleRhs.capacity() + mSingleSolution.capacity() + mSingleResidual.capacity()) +
      mFactor.MemoryBytes();
  if (mCoarse) bytes += mCoarse->MemoryBytes();
  return bytes;
}

MultigridTimes VoxelEqSolver8x3MG::Times() const {
  MultigridTimes total = mTimes;
  if (mCoarse) {
    const MultigridTimes below = mCoarse->Times();
    total.setup += below.setup;
    total.operatorProduct += below.operatorProduct;
    total.smoother += below.smoother;
    total.transfer += below.transfer;
    total.coarsest += below.coarsest;
    total.factor += below.factor;
    total.fineApplications += below.fineApplications;
  }
  return total;
}

void VoxelEqSolver8x3MG::ResetTimes() {
  mTimes = MultigridTimes();
  if (mCoarse) mCoarse->ResetTimes();
}

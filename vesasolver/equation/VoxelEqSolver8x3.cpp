#include "vesasolver/equation/VoxelEqSolver8x3.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "grid/GridIndex.h"
#include "vesasolver/kernels/HexElement.h"
#include "grid/VoxelFlags.h"
#include "platform/Error.h"

using elementkernels::MatrixTables;
using elementkernels::Part;
using elementkernels::RowTerm;

VoxelEqSolver8x3::VoxelEqSolver8x3()
    : mIsa(elementkernels::BestIsa()),
      mFull(new MatrixTables()),
      mLower(new MatrixTables()),
      mUpper(new MatrixTables()) {
  std::memset(mFull.get(), 0, sizeof(MatrixTables));
  std::memset(mLower.get(), 0, sizeof(MatrixTables));
  std::memset(mUpper.get(), 0, sizeof(MatrixTables));
}

VoxelEqSolver8x3::~VoxelEqSolver8x3() = default;

bool VoxelEqSolver8x3::SetKernelIsa(Isa isa) {
  if (!elementkernels::IsaSupported(isa)) return false;
  mIsa = isa;
  return true;
}

void VoxelEqSolver8x3::SetSmootherType(int type) {
  mSmootherType = type;
  if (type == kSmootherJacobi) mRelaxation = 2.0 / 3.0;
}

void VoxelEqSolver8x3::SetRelaxationFactor(double factor) {
  mRelaxation = factor > 1.7 ? 1.7 : (factor < 0.1 ? 0.1 : factor);
}

void VoxelEqSolver8x3::InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel) {
  VoxelEqSolver::InitGrid(grid, voxelToNode, nodeToVoxel);
  MeshGrid::CornerOffsets(mGrid, mCornerOffsets);
  MeshGrid::NodeElementOffsets(mGrid, mNodeElementOffsets);
}

void VoxelEqSolver8x3::SetDofCount(int n, int elementCapacity) {
  VoxelEqSolver::SetDofCount(n, elementCapacity);
  mPairDofs.resize(4 * static_cast<std::size_t>(std::max(elementCapacity, 0)));
}

void VoxelEqSolver8x3::SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements,
                                 Vector* rhs, Vector* solution) {
  VoxelEqSolver::SetSystem(freeCount, dofOrder, elementCount, elements, rhs, solution);
  SetupBoundaryData();
  SetupElementWeights();
}

void VoxelEqSolver8x3::SetupBoundaryData() {
  const int count = mElementCount;
  const int nodeSlots = mDofCount / 3;
  auto refuse = [](const std::string& what) {
    throw tovrane::InvalidArgumentError("voxel equation solver: " + what);
  };

  // Colour of every element; the voxel must leave a free layer towards +x, +y, +z.
  std::vector<unsigned char> colour(static_cast<std::size_t>(count));
  int sizes[8] = {};
  for (int e = 0; e < count; ++e) {
    const int v = mElements[e];
    if (v < 0 || v >= mVoxelCount) refuse("element voxel " + std::to_string(v) + " outside the grid");
    if (mGrid.mFlags && !(mGrid.mFlags[v] & VoxelFlags::kSolidBit))
      refuse("element voxel " + std::to_string(v) + " is not solid");
    const auto [x, y, z] = CellOfIndex(v, mNx, mNxy);
    if (x > mNx - 2 || y > mNy - 2 || z > mNz - 2)
      refuse("element voxel " + std::to_string(v) +
             " lies in the last layer towards +x, +y or +z; the grid needs one empty voxel layer there");
    colour[e] = static_cast<unsigned char>((x & 1) + 2 * (y & 1) + 4 * (z & 1));
    ++sizes[colour[e]];
  }
  mColourStart[0] = 0;
  for (int c = 0; c < 8; ++c) mColourStart[c + 1] = mColourStart[c] + sizes[c];

  // Colour lists in the caller's order within each colour.
  mOwnElements.resize(static_cast<std::size_t>(count));
  int next[8];
  for (int c = 0; c < 8; ++c) next[c] = mColourStart[c];
  for (int e = 0; e < count; ++e) mOwnElements[next[colour[e]]++] = mElements[e];
  mElements = mOwnElements.data();

  mNodeElementSlot.assign(static_cast<std::size_t>(std::max(nodeSlots, 0)), -1);
  for (int p = 0; p < count; ++p) {
    const int node = mVoxelToNode[mElements[p]];
    if (node <= 0 || node >= nodeSlots)
      refuse("element voxel " + std::to_string(mElements[p]) + " has no node");
    if (mNodeElementSlot[node] != -1)
      refuse("element voxel " + std::to_string(mElements[p]) + " listed twice");
    mNodeElementSlot[node] = p;
  }

  if (mPairDofs.size() < 4 * static_cast<std::size_t>(count))
    mPairDofs.resize(4 * static_cast<std::size_t>(count));
  int bad = 0;
  const int* toNode = mVoxelToNode;
  const int* corner = mCornerOffsets;
  int* pairs = mPairDofs.data();
  const int* elems = mElements;
#pragma omp parallel for schedule(static) reduction(+ : bad)
  for (int p = 0; p < count; ++p) {
    const int v = elems[p];
    for (int m = 0; m < 4; ++m) {
      const int g = v + corner[2 * m];
      const int n0 = toNode[g], n1 = toNode[g + 1];
      // Nodes are numbered in voxel order, so the corner one step along x carries the
      // next number; the kernels rely on it.
      if (n0 <= 0 || n1 != n0 + 1 || n1 >= nodeSlots) ++bad;
      pairs[4 * p + m] = 3 * n0;
    }
  }
  if (bad) refuse("element corners without node numbers in voxel order");
  mRowNode = -1;
  BuildRowLayout();
}

void VoxelEqSolver8x3::BuildRowLayout() {
  const int ny = mNy;
  mRowRange.assign(2 * static_cast<std::size_t>(std::max(ny, 0)) * std::max(mNz, 0), 0);
  for (std::size_t r = 0; r < mRowRange.size(); r += 2) {
    mRowRange[r] = INT_MAX;
    mRowRange[r + 1] = -1;
  }
  mRowZFirst = INT_MAX;
  mRowZLast = -1;
  const int nodeSlots = mDofCount / 3;
  std::vector<unsigned char> touched(static_cast<std::size_t>(std::max(nodeSlots, 1)), 0);
  for (int p = 0; p < mElementCount; ++p) {
    const int v = mElements[p];
    const GridCell c = CellOfIndex(v, mNx, mNxy);
    int* range = &mRowRange[2 * (static_cast<std::size_t>(c.j) + static_cast<std::size_t>(ny) * c.k)];
    range[0] = std::min(range[0], c.i);
    range[1] = std::max(range[1], c.i);
    mRowZFirst = std::min(mRowZFirst, c.k);
    mRowZLast = std::max(mRowZLast, c.k);
    for (int k = 0; k < 8; ++k) touched[ElementDof(p, k) / 3] = 1;
  }
  // The work of each element layer, summed from the first, for sharing them out.
  mRowLayerWork.assign(1, 0);
  for (int z = mRowZFirst; z <= mRowZLast; ++z) {
    long work = 0;
    for (int y = 0; y < ny; ++y) {
      const int* range = &mRowRange[2 * (static_cast<std::size_t>(y) + static_cast<std::size_t>(ny) * z)];
      // A node row is finished per element row too, and a row has its set-up.
      work += kRowOverhead + (range[0] <= range[1] ? range[1] - range[0] + 1 : 0);
    }
    mRowLayerWork.push_back(mRowLayerWork.back() + work);
  }
  // Every node must be a corner of an element (the rows write the nodes they reach),
  // and the DOFs of no node (the placeholder node 0, a trailing one) must be fixed.
  mRowNodesCovered = mElementCount > 0 &&
                     (mFreeCount == 0 || (mDofOrder[0] >= 3 && mDofOrder[mFreeCount - 1] < 3 * nodeSlots));
  for (int n = 1; n < nodeSlots && mRowNodesCovered; ++n) mRowNodesCovered = touched[n] != 0;
  // The rows' scratch now, with the system's long-lived arrays, rather than at the
  // first product: allocated later, above the temporaries of a solve's set-up, it
  // would keep their freed pages in the process.
  if (mRowNodesCovered && mRowPathEnabled && rowkernels::Supported(mIsa))
    ReserveRowScratch(mRowScratch, RowTeam());
}

long VoxelEqSolver8x3::RowScratchPerThread() const {
  const long width = mNx + rowkernels::kRowPadding;
  return 12 * width + 3 * width * mNy;
}

int VoxelEqSolver8x3::RowTeam() const { return mElementCount >= kRowParallelElements ? omp_get_max_threads() : 1; }

template <typename T>
void VoxelEqSolver8x3::ReserveRowScratch(std::vector<T>& store, int team) const {
  const std::size_t size = static_cast<std::size_t>(team) * RowScratchPerThread();
  if (store.size() < size) store.resize(size);
}

bool VoxelEqSolver8x3::RowPathActive() const {
  return mRowPathEnabled && mHadamard.valid && mRowNodesCovered && !mStressStiffening && rowkernels::Supported(mIsa);
}

void VoxelEqSolver8x3::ApplyRows(const double* x, const RowEmit& emit) {
  ApplyRowsOf(x, emit, mWeights.data(), static_cast<const double*>(nullptr), mHadamard, mRowScratch);
}

void VoxelEqSolver8x3::ApplyRows(const float* x, const RowEmitF& emit) {
  ApplyRowsOf(x, emit, static_cast<const float*>(nullptr), mVoxelWeightsF.data(), mHadamardF, mRowScratchF);
}

void VoxelEqSolver8x3::PrepareSingleRows() {
  mHadamardF = rowkernels::SinglePrecision(mHadamard);
  mVoxelWeightsF.assign(static_cast<std::size_t>(mVoxelCount), 0.0f);
  for (int p = 0; p < mElementCount; ++p) mVoxelWeightsF[mElements[p]] = static_cast<float>(mWeights[p]);
  mInverseDiagonalF.resize(mDiagonal.size());
  for (std::size_t i = 0; i < mDiagonal.size(); ++i)
    mInverseDiagonalF[i] = mDiagonal[i] != 0.0 ? static_cast<float>(1.0 / mDiagonal[i]) : 0.0f;
  ReserveRowScratch(mRowScratchF, RowTeam());
}

template <typename T>
void VoxelEqSolver8x3::ApplyRowsOf(const T* x, const BasicRowEmit<T>& emit, const T* weights, const T* voxelWeights,
                                   const rowkernels::BasicHadamardTables<T>& tables, std::vector<T>& scratchStore) {
  using Emit = BasicRowEmit<T>;
  const int nx = mNx, ny = mNy;
  const long nxy = mNxy;
  const int zfirst = mRowZFirst, zlast = mRowZLast;
  const int layers = zlast - zfirst + 1;
  const long width = nx + rowkernels::kRowPadding;
  const Isa isa = mIsa;
  const long perThread = RowScratchPerThread();
  const bool parallel = mElementCount >= kRowParallelElements;
  const int team = RowTeam();
  ReserveRowScratch(scratchStore, team);
  if (mRowThreadSpeed.size() < static_cast<std::size_t>(team)) mRowThreadSpeed.resize(team, 1.0);
  std::vector<double> rates(static_cast<std::size_t>(team), 0.0);
  int teamSize = 0;
  rowkernels::BasicRowInput<T> in;
  in.x = x;
  in.voxelToNode = mVoxelToNode;
  in.elementSlot = mNodeElementSlot.data();
  in.weights = weights;
  in.voxelWeights = voxelWeights;
  in.nx = nx;
  in.nxy = mNxy;
  in.tables = &tables;
  rowkernels::BasicJacobiUpdate<T> step;
  step.b = emit.b;
  step.diagonal = emit.diagonal;
  step.inverseDiagonal = emit.inverseDiagonal;
  step.wide = emit.wide;
  step.freeMask = emit.freeMask;
  step.weight = emit.weight;
  step.x = emit.x;
  const int* ranges = mRowRange.data();
  const int* toNode = mVoxelToNode;

  auto elementRow = [&](int y, int z, int& lo, int& hi) {
    lo = INT_MAX;
    hi = -1;
    if (y < 0 || y > ny - 2 || z < zfirst || z > zlast) return;
    const int* r = ranges + 2 * (static_cast<long>(y) + static_cast<long>(ny) * z);
    lo = r[0];
    hi = r[1];
  };
  // The x range of a node row: that of the four element rows around it, one wider.
  auto nodeRange = [&](int y, int z, int& lo, int& hi) {
    lo = INT_MAX;
    hi = -1;
    for (int dz = -1; dz <= 0; ++dz)
      for (int dy = -1; dy <= 0; ++dy) {
        int a, b;
        elementRow(y + dy, z + dz, a, b);
        if (a > b) continue;
        lo = std::min(lo, a);
        hi = std::max(hi, b + 1);
      }
  };
#pragma omp parallel num_threads(team) if (parallel)
  {
    const int t = omp_get_thread_num(), threads = omp_get_num_threads();
    // Layer ranges of equal time: thread s takes the share of the work that its
    // speed has of the team's, from the first layer whose work before it reaches the
    // shares of the threads before it. Every thread computes the same starts from the
    // speeds as they stand here; they are changed only once the team has left.
    const long* work = mRowLayerWork.data();
    const long total = layers > 0 ? work[layers] : 0;
    const double* speed = mRowThreadSpeed.data();
    double speedSum = 0.0;
    for (int s = 0; s < threads; ++s) speedSum += speed[s];
    auto rangeStart = [&](int thread) {
      if (layers <= 0 || thread <= 0) return zfirst;
      if (thread >= threads) return zlast + 1;
      double before = 0.0;
      for (int s = 0; s < thread; ++s) before += speed[s];
      const long share = static_cast<long>(static_cast<double>(total) * (before / speedSum));
      return zfirst + static_cast<int>(std::lower_bound(work, work + layers, share) - work);
    };
    const double started = parallel ? omp_get_wtime() : 0.0;
    const int a = rangeStart(t);
    const int b = rangeStart(t + 1);
    T* scratch = scratchStore.data() + t * perThread;
    // Buffers 0 and 1: node rows y and y + 1 of layer z; 2 and 3: of layer z + 1.
    T* rows[4][3];
    for (int q = 0; q < 4; ++q)
      for (int c = 0; c < 3; ++c) rows[q][c] = scratch + (3 * q + c) * width;
    // Per node row y the sums over the element layer below the node layer to finish
    // next, component by component; the thread's last ones are those of the first
    // node layer of the range above.
    auto below = [&](T* base, int y, int c) { return base + (3 * static_cast<long>(y) + c) * width; };
    T* layer = scratch + 12 * width;
    if (a < b) {
      std::fill(scratch, scratch + 12 * width, T(0));
      // The last range also finishes the node layer above the last element layer.
      const int end = b == zlast + 1 ? b + 1 : b;
      for (int z = a; z < end; ++z) {
        const bool first = z == a && a > zfirst;
        const int* layerNodes = toNode + nxy * z;
        for (int y = 0; y < ny; ++y) {
          int lo, hi;
          elementRow(y, z, lo, hi);
          if (lo <= hi) rowkernels::AccumulateRow(isa, in, static_cast<long>(nx) * y + nxy * z, lo, hi, rows);
          T* const sums[3] = {below(layer, y, 0), below(layer, y, 1), below(layer, y, 2)};
          nodeRange(y, z, lo, hi);
          if (lo <= hi) {
            const int* v2n = layerNodes + static_cast<long>(nx) * y;
            rowkernels::BasicBelow<T> under;
            if (z > zfirst) under.row = sums;
            if (first) {
              // The sums of the layer below come from the range below: the ones above
              // wait in the output until the barrier.
              rowkernels::StoreNodeRow(isa, v2n, lo, hi, rows[0], emit.out);
            } else if (emit.mode == Emit::kJacobi) {
              rowkernels::JacobiNodeRow(isa, v2n, lo, hi, under, rows[0], step, emit.out);
            } else {
              rowkernels::FinishNodeRow(isa, v2n, lo, hi, under, emit.mode == Emit::kResidual, rows[0], emit.b,
                                        emit.out);
            }
          }
          if (z <= zlast) {
            nodeRange(y, z + 1, lo, hi);
            if (lo <= hi) rowkernels::CopyRow(isa, lo, hi, rows[2], sums);
          }
          for (int c = 0; c < 3; ++c) {
            std::swap(rows[0][c], rows[1][c]);
            std::swap(rows[2][c], rows[3][c]);
          }
        }
      }
    }
    const double ended = parallel ? omp_get_wtime() : 0.0;
#pragma omp barrier
    if (parallel) {
      // Work done per second; read only after the team has left.
      const long done = a < b ? work[b - zfirst] - work[a - zfirst] : 0;
      const double seconds = ended - started;
      rates[t] = done > 0 && seconds > kRowTimedSeconds ? static_cast<double>(done) / seconds : 0.0;
      if (t == 0) teamSize = threads;
    }
    if (a < b && a > zfirst) {
      // The thread whose range ends at a (ranges below may be empty).
      int owner = t - 1;
      while (rangeStart(owner) == a) --owner;
      T* ownerLayer = scratchStore.data() + owner * perThread + 12 * width;
      const int* layerNodes = toNode + nxy * a;
      for (int y = 0; y < ny; ++y) {
        int lo, hi;
        nodeRange(y, a, lo, hi);
        if (lo > hi) continue;
        const int* v2n = layerNodes + static_cast<long>(nx) * y;
        T* const sums[3] = {below(ownerLayer, y, 0), below(ownerLayer, y, 1), below(ownerLayer, y, 2)};
        // Here the layer below is the part, the elements above are at the nodes.
        rowkernels::BasicBelow<T> under;
        under.nodes = emit.out;
        if (emit.mode == Emit::kJacobi)
          rowkernels::JacobiNodeRow(isa, v2n, lo, hi, under, sums, step, emit.out);
        else
          rowkernels::FinishNodeRow(isa, v2n, lo, hi, under, emit.mode == Emit::kResidual, sums, emit.b, emit.out);
      }
    }
  }
  if (parallel) LearnRowSpeeds(rates.data(), teamSize);
}

void VoxelEqSolver8x3::LearnRowSpeeds(const double* rates, int threads) {
  // Each timed thread's rate relative to the mean of the timed ones, blended into
  // its speed, so that one disturbed product moves the shares only a little; a
  // thread that had no work (or too little to time) drifts back to the mean.
  double sum = 0.0;
  int timed = 0;
  for (int t = 0; t < threads; ++t)
    if (rates[t] > 0.0) {
      sum += rates[t];
      ++timed;
    }
  if (timed < 2) return;
  const double mean = sum / timed;
  for (int t = 0; t < threads; ++t) {
    const double target = rates[t] > 0.0 ? rates[t] / mean : 1.0;
    double& speed = mRowThreadSpeed[t];
    speed = std::clamp((1.0 - kRowSpeedBlend) * speed + kRowSpeedBlend * target, kRowSpeedMin, kRowSpeedMax);
  }
}

void VoxelEqSolver8x3::SetupElementWeights() {
  mWeights.resize(static_cast<std::size_t>(mElementCount));
  const std::uint8_t* flags = mGrid.mFlags;
  for (int p = 0; p < mElementCount; ++p) mWeights[p] = (flags[mElements[p]] - 128) / 127.0;
}

void VoxelEqSolver8x3::SetElementStiffness(const double ke[576]) {
  std::memcpy(mKe, ke, sizeof(mKe));
  rowkernels::BuildHadamard(mKe, mHadamard);
  elementkernels::BuildTables(mKe, Part::kFull, *mFull);
  elementkernels::BuildTables(mKe, Part::kLower, *mLower);
  elementkernels::BuildTables(mKe, Part::kUpper, *mUpper);

  // Every diagonal entry of Ke equals Ke[0][0].
  mDiagonal.assign(static_cast<std::size_t>(mDofCount), 0.0);
  double* d = mDiagonal.data();
  const int* pairs = mPairDofs.data();
  const double* w = mWeights.data();
  const double k00 = mKe[0];
#pragma omp parallel
  for (int c = 0; c < 8; ++c) {
#pragma omp for schedule(static)
    for (int p = mColourStart[c]; p < mColourStart[c + 1]; ++p) {
      const double value = w[p] * k00;
      for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 6; ++i) d[pairs[4 * p + m] + i] += value;
    }
  }
}

void VoxelEqSolver8x3::SetElementShapeMatrix(const double table[384]) {
  std::memcpy(mStiffnessTable, table, sizeof(mStiffnessTable));
}

void VoxelEqSolver8x3::SetElementStressMatrix(const HexElement& element) {
  std::memcpy(mStressMatrix, element.PointMeanStressMatrix(), sizeof(mStressMatrix));
}

void VoxelEqSolver8x3::SetStressStiffening(bool on) {
  mStressStiffening = on;
  if (!on) return;
  mElementStresses.resize(6 * static_cast<std::size_t>(mElementCount));
  const double* u = mSolution->data();
  double* out = mElementStresses.data();
#pragma omp parallel for schedule(static)
  for (int p = 0; p < mElementCount; ++p) {
    double ue[24];
    for (int k = 0; k < 24; ++k) ue[k] = u[ElementDof(p, k / 3) + k % 3];
    for (int i = 0; i < 6; ++i) {
      double sum = 0.0;
      for (int j = 0; j < 24; ++j) sum += mStressMatrix[24 * i + j] * ue[j];
      out[6 * p + i] = sum;
    }
  }
}

void VoxelEqSolver8x3::SetupSlipPenalty(double penalty) {
  mSlipPenalty = penalty;
  mSlipDofs.clear();
  mSlipNormals.clear();
  const double s = std::sqrt(penalty);
  if (!mSlipNodes) return;
  for (const SlipNode& node : *mSlipNodes) {
    const int d = node.dof;
    if (d <= 0) continue;
    if (d + 2 >= mDofCount)
      throw tovrane::InvalidArgumentError("slip node DOF " + std::to_string(d) + " outside the system");
    for (int i = 0; i < 3; ++i) {
      const double scaled = node.normal[i] * s;
      mDiagonal[d + i] += scaled * scaled;
      mSlipNormals.push_back(scaled);
    }
    mSlipDofs.push_back(d);
  }
}

void VoxelEqSolver8x3::AddStressTerm(int p, const double* x, double* y) const {
  const double* sigma = &mElementStresses[6 * static_cast<std::size_t>(p)];
  double g[8][8];
  for (int k = 0; k < 8; ++k)
    for (int m = 0; m < 8; ++m) {
      const double* t = mStiffnessTable + (8 * k + m) * 6;
      double sum = 0.0;
      for (int i = 0; i < 6; ++i) sum += t[i] * sigma[i];
      g[k][m] = sum;
    }
  const double w = mWeights[p];
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int m = 0; m < 8; ++m) sum += g[k][m] * x[ElementDof(p, m) + c];
      y[ElementDof(p, k) + c] += w * sum;
    }
}

void VoxelEqSolver8x3::ApplyElementPart(const MatrixTables& tables, const Vector& x, Vector& y,
                                        bool withStress) {
  const long n = mDofCount;
  if (static_cast<long>(y.size()) < n || static_cast<long>(x.size()) < n)
    throw tovrane::InvalidArgumentError("voxel equation solver: vector shorter than the DOF count");
  const double* xx = x.data();
  double* yy = y.data();
  const int* pairs = mPairDofs.data();
  const double* w = mWeights.data();
  const Isa isa = mIsa;
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (long s = 0; s < n; s += 65536) std::memset(yy + s, 0, sizeof(double) * std::min(65536L, n - s));
    const long t = omp_get_thread_num(), threads = omp_get_num_threads();
    for (int c = 0; c < 8; ++c) {
      // The static share of this thread in the colour's elements.
      const long first = mColourStart[c], size = mColourStart[c + 1] - first;
      const int begin = static_cast<int>(first + size * t / threads);
      const int end = static_cast<int>(first + size * (t + 1) / threads);
      if (withStress) {
        for (int p = begin; p < end; ++p) {
          elementkernels::ApplyElements(isa, tables, pairs, w, p, p + 1, xx, yy);
          AddStressTerm(p, xx, yy);
        }
      } else {
        elementkernels::ApplyElements(isa, tables, pairs, w, begin, end, xx, yy);
      }
#pragma omp barrier
    }
  }
}

void VoxelEqSolver8x3::CalcAVect(const Vector& x, Vector& y) {
  if (RowPathActive()) {
    if (static_cast<long>(y.size()) < mDofCount || static_cast<long>(x.size()) < mDofCount)
      throw std::invalid_argument("voxel equation solver: vector shorter than the DOF count");
    RowEmit emit;
    emit.out = y.data();
    ApplyRows(x.data(), emit);
  } else {
    ApplyElementPart(*mFull, x, y, mStressStiffening);
  }
  // Slip penalty, in list order on this thread: y += s (s . x) at each slip node.
  const double* xx = x.data();
  double* yy = y.data();
  for (std::size_t k = 0; k < mSlipDofs.size(); ++k) {
    const int d = mSlipDofs[k];
    const double* s = &mSlipNormals[3 * k];
    const double t = s[0] * xx[d] + s[1] * xx[d + 1] + s[2] * xx[d + 2];
    for (int i = 0; i < 3; ++i) yy[d + i] += s[i] * t;
  }
  ZeroFixedDofs(y);
}

void VoxelEqSolver8x3::CalcDLVect(const Vector& x, Vector& y) { ApplyElementPart(*mLower, x, y, false); }

void VoxelEqSolver8x3::CalcDUVect(const Vector& x, Vector& y) { ApplyElementPart(*mUpper, x, y, false); }

void VoxelEqSolver8x3::CalcResidual(const Vector& x, Vector& r) {
  if (RowPathActive() && mSlipDofs.empty()) {
    if (static_cast<long>(r.size()) < mDofCount || static_cast<long>(x.size()) < mDofCount)
      throw std::invalid_argument("voxel equation solver: vector shorter than the DOF count");
    RowEmit emit;
    emit.mode = RowEmit::kResidual;
    emit.out = r.data();
    emit.b = mRhs->data();
    ApplyRows(x.data(), emit);
    // r = b at the fixed DOFs (among them those of no node, which no row reaches).
    const double* b = mRhs->data();
    double* rr = r.data();
    const int* order = mDofOrder;
#pragma omp parallel for schedule(static) if (mDofCount - mFreeCount > 65536)
    for (int p = mFreeCount; p < mDofCount; ++p) rr[order[p]] = b[order[p]];
    return;
  }
  CalcAVect(x, r);
  const long n = mDofCount;
  const double* b = mRhs->data();
  double* rr = r.data();
#pragma omp parallel for schedule(static)
  for (long i = 0; i < n; ++i) rr[i] = b[i] - rr[i];
}

double VoxelEqSolver8x3::SetTolerance(double tolerance) {
  // The prescribed values alone, in a vector of the iteration's when it has one: a
  // fresh one of the system's size costs its page faults and clearing at every solve.
  Vector own;
  Vector* scratch = SetupScratch();
  Vector& prescribed = scratch ? *scratch : own;
  Copy(mDofCount, *mSolution, prescribed);
  SetFreeValues(prescribed, 0.0);
  CalcResidual(prescribed, mWork);
  mRhsNorm = Norm(mWork);
  mAbsTolerance = tolerance * mRhsNorm;
  return mAbsTolerance;
}

double VoxelEqSolver8x3::NodeRowSum(const MatrixTables& tables, int dof, const double* v) {
  const int node = dof / 3;
  const int c = dof % 3;
  if (node != mRowNode) {
    // The elements of which this node is local node k: a voxel counts when it lies in
    // the grid and is an element (its node has an element slot).
    mRowNode = node;
    mRowCount = 0;
    const int g = mNodeToVoxel[node];
    for (int k = 0; k < 8; ++k) {
      const int ev = g + mNodeElementOffsets[k];
      if (ev < 0 || ev >= mVoxelCount) continue;
      const int en = mVoxelToNode[ev];
      if (en <= 0) continue;
      const int p = mNodeElementSlot[en];
      if (p < 0) continue;
      mRowCorner[mRowCount] = k;
      mRowElement[mRowCount] = p;
      ++mRowCount;
    }
  }
  RowTerm terms[8];
  for (int t = 0; t < mRowCount; ++t) {
    const int p = mRowElement[t];
    terms[t] = RowTerm{&mPairDofs[4 * static_cast<std::size_t>(p)], mWeights[p], 3 * mRowCorner[t] + c};
  }
  return elementkernels::RowSum(mIsa, tables, terms, mRowCount, v);
}

void VoxelEqSolver8x3::ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) {
  const double* bb = b.data();
  const double* d = mDiagonal.data();
  double* xx = x.data();
  if (zeroStart) {
    // Only the columns before the DOF's own: the DOFs already updated in this sweep.
    for (int p = 0; p < mFreeCount; ++p) {
      const int i = mDofOrder[p];
      xx[i] = weight * (bb[i] - NodeRowSum(*mLower, i, xx)) / d[i];
    }
    return;
  }
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = mDofOrder[p];
    xx[i] += weight * (bb[i] - NodeRowSum(*mFull, i, xx)) / d[i];
  }
}

void VoxelEqSolver8x3::BackwardGSRelaxation(const Vector& b, Vector& x, double weight) {
  const double* bb = b.data();
  const double* d = mDiagonal.data();
  double* xx = x.data();
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    xx[i] += weight * (bb[i] - NodeRowSum(*mFull, i, xx)) / d[i];
  }
}

void VoxelEqSolver8x3::ForwardSubstitute(const Vector& d, const Vector& r, Vector& y) {
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = mDofOrder[p];
    y[i] = (r[i] - NodeRowSum(*mLower, i, y.data())) / d[i];
  }
}

void VoxelEqSolver8x3::BackwardSubstitute(const Vector& d, const Vector& r, Vector& z) {
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    z[i] = (r[i] - NodeRowSum(*mUpper, i, z.data())) / d[i];
  }
}

void VoxelEqSolver8x3::BackwardSubstituteN(const Vector& d, const Vector& y, Vector& z) {
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    z[i] = y[i] - NodeRowSum(*mUpper, i, z.data()) / d[i];
  }
}

void VoxelEqSolver8x3::SymetryRelaxation(const Vector& b, Vector& x, Vector& y) {
  Fill(y, mDofCount, 0.0);
  DiagonalSolve(b, y);
  for (int k = 1; k <= 7; ++k) {
    const Vector& in = (k % 2 == 1) ? y : x;
    Vector& out = (k % 2 == 1) ? x : y;
    const double* src = in.data();
    double* dst = out.data();
#pragma omp parallel for schedule(static)
    for (int p = 0; p < mFreeCount; ++p) {
      const int i = mDofOrder[p];
      const int node = i / 3, c = i % 3;
      const int ev = mNodeToVoxel[node] + mNodeElementOffsets[k];
      if (ev < 0 || ev >= mVoxelCount) continue;
      const int en = mVoxelToNode[ev];
      if (en <= 0) continue;
      const int e = mNodeElementSlot[en];
      if (e < 0) continue;
      const int r = 3 * k + c;
      double sum = 0.0;
      for (int j = 0; j < 24; ++j) sum += mKe[24 * r + j] * src[ElementDof(e, j / 3) + j % 3];
      dst[i] = src[i] - mWeights[e] * (sum - mKe[24 * r + r] * src[i]) / mDiagonal[i];
    }
  }
}

void VoxelEqSolver8x3::ResetPreconditioner() {
  Fill(*mPrecondOutput, mDofCount, 0.0);
  mJacobiScratch = mPrecondScratch;
}

void VoxelEqSolver8x3::ApplyPreconditioner() {
  ResetPreconditioner();
  Smoother(*mPrecondInput, *mPrecondOutput, true, true);
  // A lone forward Gauss-Seidel sweep is not a symmetric preconditioner, and conjugate
  // gradients diverge with it on elastic systems; the backward sweep that follows
  // makes it symmetric Gauss-Seidel from zero, as pre- and post-smoothing do in a
  // multigrid cycle. The Jacobi and symmetric Gauss-Seidel passes are symmetric
  // already.
  if (mSmootherType != kSmootherJacobi && mSmootherType != kSmootherSymmetricGS)
    Smoother(*mPrecondInput, *mPrecondOutput, false, false);
}

void VoxelEqSolver8x3::Smoother(const Vector& b, Vector& x, bool pre, bool zeroStart) {
  const bool fromZero = pre && zeroStart;
  switch (mSmootherType) {
    case kSmootherJacobi:
      JacobiRelaxation(b, x, *mJacobiScratch, mRelaxation, fromZero);
      return;
    case kSmootherSymmetricGS:
      ForwardGSRelaxation(b, x, mRelaxation, fromZero);
      BackwardGSRelaxation(b, x, mRelaxation);
      return;
    default:
      if (pre)
        ForwardGSRelaxation(b, x, mRelaxation, zeroStart);
      else
        BackwardGSRelaxation(b, x, mRelaxation);
      return;
  }
}

double VoxelEqSolver8x3::ElementStrainEnergy(int position, const Vector& u) const {
  double ue[24];
  for (int j = 0; j < 24; ++j) ue[j] = u[ElementDof(position, j / 3) + j % 3];
  double energy = 0.0;
  for (int i = 0; i < 24; ++i) {
    double row = 0.0;
    for (int j = 0; j < 24; ++j) row += mKe[24 * i + j] * ue[j];
    energy += ue[i] * row;
  }
  return 0.5 * mWeights[position] * energy;
}

void VoxelEqSolver8x3::SolidIndexBounds(int out[6]) const {
  out[0] = mNx;
  out[1] = mNy;
  out[2] = mNz;
  out[3] = out[4] = out[5] = 0;
  for (int p = 0; p < mElementCount; ++p) {
    const int v = mElements[p];
    const GridCell cell = CellOfIndex(v, mNx, mNxy);
    const int c[3] = {cell.i, cell.j, cell.k};
    for (int a = 0; a < 3; ++a) {
      out[a] = std::min(out[a], c[a]);
      out[3 + a] = std::max(out[3 + a], c[a]);
    }
  }
}

std::size_t VoxelEqSolver8x3::MemoryBytes() const {
  return VoxelEqSolver::MemoryBytes() + (sizeof(*this) - sizeof(VoxelEqSolver)) + 3 * sizeof(MatrixTables) +
         sizeof(int) * (mPairDofs.capacity() + mNodeElementSlot.capacity() + mSlipDofs.capacity() +
                        mRowRange.capacity()) +
         sizeof(long) * mRowLayerWork.capacity() + sizeof(double) * mRowScratch.capacity() +
         sizeof(float) * (mRowScratchF.capacity() + mVoxelWeightsF.capacity() + mInverseDiagonalF.capacity()) +
         sizeof(double) * (mWeights.capacity() + mSlipNormals.capacity() + mElementStresses.capacity());
}

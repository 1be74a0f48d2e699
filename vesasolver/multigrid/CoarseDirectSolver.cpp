#include "vesasolver/multigrid/CoarseDirectSolver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// sum a[k] b[k] over k < n, in vector lanes; inlined into the kernels below, which
// carry the instruction sets (a call per column of the factor cost more than its
// arithmetic).
inline double DotInline(const double* a, const double* b, int n) {
  double s = 0.0;
#pragma omp simd reduction(+ : s)
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The same as a function of its own, one version per instruction set, the
// processor's chosen when the program starts.
__attribute__((target_clones("avx512f", "avx2", "default"))) double Dot(const double* a, const double* b, int n) {
  return DotInline(a, b, n);
}

// y[k] -= a[k] x over k < n.
__attribute__((target_clones("avx512f", "avx2", "default"))) void SubtractScaled(const double* a, double x,
                                                                                  double* y, int n) {
#pragma omp simd
  for (int k = 0; k < n; ++k) y[k] -= a[k] * x;
}

// Columns j0 .. j1 - 1 of row i of the envelope factor, whose rows are finished:
// w_ij = a_ij - sum_k w_ik l_jk over the columns both rows hold, l_ij = w_ij / d_j.
// w holds the row's w_ik by column.
__attribute__((target_clones("avx512f", "avx2", "default"))) void FactorColumns(int i, int j0, int j1,
                                                                                 const int* first,
                                                                                 const long* rowStart,
                                                                                 double* envelope,
                                                                                 const double* diagonal, double* w) {
  const int fi = first[i];
  double* li = envelope + rowStart[i];
  for (int j = j0; j < j1; ++j) {
    const int fj = first[j];
    const int k0 = std::max(fi, fj);
    w[j] = li[j - fi] - DotInline(w + k0, envelope + rowStart[j] + (k0 - fj), j - k0);
    li[j - fi] = w[j] / diagonal[j];
  }
}

// The pivot of row i once all its columns are done: d_i = a_ii - sum_k w_ik l_ik.
__attribute__((target_clones("avx512f", "avx2", "default"))) double FinishRow(int i, const int* first,
                                                                               const long* rowStart,
                                                                               const double* envelope,
                                                                               const double* diagonal,
                                                                               const double* w) {
  const int fi = first[i];
  return diagonal[i] - DotInline(w + fi, envelope + rowStart[i], i - fi);
}

// A thread whose next column's row is not finished yet: spins a little, then gives
// the processor up, since the thread it waits for may be waiting for a processor
// (more threads than free cores, or the passive wait policy, which let a woken
// team share cores for a while). A longer spin (4,096 rounds) made the factor of
// a 3,300-DOF level take 40-60 ms on a team of 16 on 8 cores and about 20 ms with
// the passive policy, against 1-3 ms after 64 rounds; a quiet team of one thread
// per core takes as long either way.
inline void WaitBriefly(int spins) {
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

LowerAssembly::LowerAssembly(int n) : mOrder(std::max(n, 0)) {}

void LowerAssembly::AddPattern(const int* index, int count) {
  for (int r = 0; r < count; ++r) {
    if (index[r] < 0) continue;
    for (int c = 0; c < count; ++c)
      if (index[c] >= 0 && index[c] <= index[r]) mPairs.emplace_back(index[c], index[r]);
  }
}

void LowerAssembly::FinishPattern() {
  // The pairs by column (a counting sort), then each column's rows sorted and
  // each kept once.
  std::vector<int> start(static_cast<std::size_t>(mOrder) + 1, 0);
  for (const auto& [column, row] : mPairs) ++start[static_cast<std::size_t>(column) + 1];
  for (int c = 0; c < mOrder; ++c) start[c + 1] += start[c];
  std::vector<int> rows(mPairs.size());
  std::vector<int> next(start.begin(), start.end() - 1);
  for (const auto& [column, row] : mPairs) rows[static_cast<std::size_t>(next[column]++)] = row;
  std::vector<std::pair<int, int>>().swap(mPairs);
  mStarts.assign(static_cast<std::size_t>(mOrder) + 1, 0);
  mRows.clear();
  mRows.reserve(rows.size() / 2);
  for (int c = 0; c < mOrder; ++c) {
    const auto first = rows.begin() + start[c], last = rows.begin() + start[c + 1];
    std::sort(first, last);
    mRows.insert(mRows.end(), first, std::unique(first, last));
    mStarts[c + 1] = static_cast<int>(mRows.size());
  }
  mValues.assign(mRows.size(), -0.0);
}

int LowerAssembly::Position(int row, int column) const {
  const int* first = mRows.data() + mStarts[column];
  const int* last = mRows.data() + mStarts[column + 1];
  return static_cast<int>(std::lower_bound(first, last, row) - mRows.data());
}

void LowerAssembly::AddBlock(const int* index, int count, const double* values) {
  for (int r = 0; r < count; ++r) {
    if (index[r] < 0) continue;
    for (int c = 0; c < count; ++c)
      if (index[c] >= 0 && index[c] <= index[r]) mValues[Position(index[r], index[c])] += values[count * r + c];
  }
}

struct CoarseDirectSolver::Impl {
  using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  Eigen::SimplicialLDLT<Matrix, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
  mutable Eigen::VectorXd rhs;
  mutable Eigen::VectorXd solution;
};

CoarseDirectSolver::CoarseDirectSolver() = default;
CoarseDirectSolver::~CoarseDirectSolver() = default;

void CoarseDirectSolver::Clear() {
  mImpl.reset();
  mOrder = 0;
  mEnvelope = EnvelopeAssembly(0, {});
  std::vector<double>().swap(mWork);
}

bool CoarseDirectSolver::CheckPivots(const double* d, int n) const {
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(d[i])) return false;
    largest = std::max(largest, d[i]);
    smallest = std::min(smallest, d[i]);
  }
  return largest > 0.0 && smallest > kSingularPivot * largest;
}

EnvelopeAssembly::EnvelopeAssembly(int n, std::vector<int> rank) : mOrder(std::max(n, 0)), mRank(std::move(rank)) {
  mValid = mOrder > 0 && static_cast<int>(mRank.size()) == mOrder;
  if (mValid) {
    std::vector<char> seen(static_cast<std::size_t>(mOrder), 0);
    for (int r : mRank) {
      if (r < 0 || r >= mOrder || seen[r]) {
        mValid = false;
        break;
      }
      seen[r] = 1;
    }
  }
  if (!mValid) return;
  mFirst.resize(static_cast<std::size_t>(mOrder));
  for (int i = 0; i < mOrder; ++i) mFirst[i] = i;
}

void EnvelopeAssembly::AddPattern(const int* index, int count) {
  if (!mValid) return;
  // Every pair of the block couples: each row reaches back to the block's first.
  int lowest = mOrder;
  for (int r = 0; r < count; ++r)
    if (index[r] >= 0) lowest = std::min(lowest, mRank[index[r]]);
  for (int r = 0; r < count; ++r)
    if (index[r] >= 0) {
      int& first = mFirst[mRank[index[r]]];
      first = std::min(first, lowest);
    }
}

void EnvelopeAssembly::FinishPattern(long maxEntries) {
  if (!mValid) return;
  mRowStart.assign(static_cast<std::size_t>(mOrder) + 1, 0);
  for (int i = 0; i < mOrder; ++i) mRowStart[i + 1] = mRowStart[i] + (i - mFirst[i]);
  mAllocated = mRowStart[mOrder] <= maxEntries;
  if (!mAllocated) return;
  mEnvelope.assign(static_cast<std::size_t>(mRowStart[mOrder]), 0.0);
  mDiagonal.assign(static_cast<std::size_t>(mOrder), 0.0);
}

void EnvelopeAssembly::AddBlock(const int* index, int count, const double* values) {
  if (!mAllocated) return;
  mBlockRanks.resize(static_cast<std::size_t>(std::max(count, 0)));
  AddBlockRows(index, count, values, 0, mOrder, mBlockRanks.data());
}

void EnvelopeAssembly::AddBlockRows(const int* index, int count, const double* values, int rowLo, int rowHi,
                                    int* rank) {
  // A position's row is the larger rank of its pair: none of the block's rows is
  // in the range unless its ranks reach into it.
  int lowest = mOrder, highest = -1;
  for (int r = 0; r < count; ++r) {
    rank[r] = index[r] >= 0 ? mRank[index[r]] : -1;
    if (rank[r] < 0) continue;
    lowest = std::min(lowest, rank[r]);
    highest = std::max(highest, rank[r]);
  }
  if (highest < rowLo || lowest >= rowHi) return;
  for (int r = 0; r < count; ++r) {
    if (rank[r] < 0) continue;
    for (int c = 0; c < count; ++c) {
      if (rank[c] < 0 || index[c] > index[r]) continue;
      const int a = rank[r], b = rank[c];
      const int hi = std::max(a, b), lo = std::min(a, b);
      if (hi < rowLo || hi >= rowHi) continue;
      const double v = values[count * r + c];
      if (a == b)
        mDiagonal[a] += v;
      else
        mEnvelope[static_cast<std::size_t>(mRowStart[hi] + (lo - mFirst[hi]))] += v;
    }
  }
}

void EnvelopeAssembly::AddBlocks(const int* index, int count, const double* values, int blocks) {
  if (!mAllocated || blocks <= 0) return;
  const int n = mOrder;
  // Rows split among the threads by their entries (the diagonal counted).
  auto weightBefore = [&](int row) { return mRowStart[row] + row; };
  const long total = weightBefore(n);
  const bool parallel = static_cast<long>(blocks) * count * count >= kParallelValues;
#pragma omp parallel if (parallel)
  {
    const int threads = omp_get_num_threads(), t = omp_get_thread_num();
    auto rowAt = [&](int share) {
      if (share <= 0) return 0;
      if (share >= threads) return n;
      const long target = total * share / threads;
      int lo = 0, hi = n;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (weightBefore(mid) < target)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    const int rowLo = rowAt(t), rowHi = rowAt(t + 1);
    std::vector<int> rank(static_cast<std::size_t>(count));
    for (int b = 0; b < blocks && rowLo < rowHi; ++b)
      AddBlockRows(index + static_cast<long>(count) * b, count, values + static_cast<long>(count) * count * b,
                   rowLo, rowHi, rank.data());
  }
}

bool CoarseDirectSolver::FactorEnvelope(EnvelopeAssembly& assembly) {
  Clear();
  if (!assembly.Valid() || !assembly.Allocated()) return false;
  const int n = assembly.Order();
  mEnvelope = std::move(assembly);
  assembly = EnvelopeAssembly(0, {});
  const int* first = mEnvelope.mFirst.data();
  const long* rowStart = mEnvelope.mRowStart.data();
  double* envelope = mEnvelope.mEnvelope.data();
  double* diagonal = mEnvelope.mDiagonal.data();
  // Rows go to the threads in turn; a row takes each column as soon as the row of
  // that column is finished, so the team works down the band as a pipeline. Every
  // row's arithmetic is the same whichever thread does it and however many there
  // are: the factor has the same bits on any team.
  // The whole team or none: a parallel region of fewer threads than the ones
  // around it puts the others to sleep, and waking them costs the next regions
  // more than the smaller team saves.
  const int team = mEnvelope.Entries() >= kParallelEntries ? std::max(1, omp_get_max_threads()) : 1;
  std::unique_ptr<std::atomic<int>[]> finished(new std::atomic<int>[static_cast<std::size_t>(n)]);
  for (int i = 0; i < n; ++i) finished[i].store(0, std::memory_order_relaxed);
  std::atomic<bool> failed{false};
  std::vector<double> work(static_cast<std::size_t>(team) * n);
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int threads = omp_get_num_threads();
    double* w = work.data() + static_cast<std::size_t>(omp_get_thread_num()) * n;
    for (int i = omp_get_thread_num(); i < n && !failed.load(std::memory_order_relaxed); i += threads) {
      int j = first[i];
      int spins = 0;
      while (j < i) {
        int k = j;
        while (k < i && finished[k].load(std::memory_order_acquire)) ++k;
        if (k > j) {
          FactorColumns(i, j, k, first, rowStart, envelope, diagonal, w);
          j = k;
          spins = 0;
          continue;
        }
        if (failed.load(std::memory_order_relaxed)) break;
        WaitBriefly(++spins);
      }
      if (j < i) break;
      const double d = FinishRow(i, first, rowStart, envelope, diagonal, w);
      if (!(d > 0.0) || !std::isfinite(d)) {
        failed.store(true, std::memory_order_relaxed);
        break;
      }
      diagonal[i] = d;
      finished[i].store(1, std::memory_order_release);
    }
  }
  if (failed.load() || !CheckPivots(diagonal, n)) {
    Clear();
    return false;
  }
  mWork.assign(static_cast<std::size_t>(n), 0.0);
  mOrder = n;
  return true;
}

bool CoarseDirectSolver::Factor(const LowerAssembly& lower) {
  Clear();
  const int n = lower.Order();
  if (n <= 0) return false;
  auto impl = std::make_unique<Impl>();
  const Eigen::Map<const Impl::Matrix> map(n, n, lower.NonZeros(), lower.Starts().data(), lower.Rows().data(),
                                           lower.Values().data());
  const Impl::Matrix a(map);
  impl->ldlt.compute(a);
  if (impl->ldlt.info() != Eigen::Success) return false;
  // A positive semi-definite matrix with a null space still factors, with pivots at
  // rounding level: those mark a singular system.
  const Eigen::VectorXd& d = impl->ldlt.vectorD();
  if (!CheckPivots(d.data(), static_cast<int>(d.size()))) return false;
  impl->rhs.resize(n);
  impl->solution.resize(n);
  mImpl = std::move(impl);
  mOrder = n;
  return true;
}

void CoarseDirectSolver::Solve(const double* b, double* x) const {
  if (!mImpl) {
    const int n = mOrder;
    double* z = mWork.data();
    const EnvelopeAssembly& f = mEnvelope;
    for (int i = 0; i < n; ++i) z[f.mRank[i]] = b[i];
    // L y = b row by row, then D, then L^T x = z column by column from the last.
    for (int i = 0; i < n; ++i) z[i] -= Dot(f.mEnvelope.data() + f.mRowStart[i], z + f.mFirst[i], i - f.mFirst[i]);
    for (int i = 0; i < n; ++i) z[i] /= f.mDiagonal[i];
    for (int i = n - 1; i >= 0; --i)
      SubtractScaled(f.mEnvelope.data() + f.mRowStart[i], z[i], z + f.mFirst[i], i - f.mFirst[i]);
    for (int i = 0; i < n; ++i) x[i] = z[f.mRank[i]];
    return;
  }
  for (int i = 0; i < mOrder; ++i) mImpl->rhs[i] = b[i];
  mImpl->solution = mImpl->ldlt.solve(mImpl->rhs);
  for (int i = 0; i < mOrder; ++i) x[i] = mImpl->solution[i];
}

long CoarseDirectSolver::FactorNonZeros() const {
  if (!mImpl) return mOrder > 0 ? mEnvelope.Entries() : 0;
  return mImpl ? static_cast<long>(mImpl->ldlt.matrixL().nestedExpression().nonZeros()) : 0;
}

std::size_t CoarseDirectSolver::MemoryBytes() const {
  if (!mImpl)
    return mOrder > 0 ? (static_cast<std::size_t>(mEnvelope.Entries()) + 2 * static_cast<std::size_t>(mOrder)) *
                                sizeof(double) +
                            static_cast<std::size_t>(mOrder) * (2 * sizeof(int) + sizeof(long))
                      : 0;
  // Values and row indexes of the factor, its column starts, the permutation and
  // the two work vectors.
  return static_cast<std::size_t>(FactorNonZeros()) * (sizeof(double) + sizeof(int)) +
         static_cast<std::size_t>(mOrder) * (3 * sizeof(int) + 3 * sizeof(double));
}

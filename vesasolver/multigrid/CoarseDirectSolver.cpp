#include "vesasolver/multigrid/CoarseDirectSolver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// sum a[k] b[k] over k < n, in vector lanes; one version per instruction set,
// the processor's chosen when the program starts.
__attribute__((target_clones("avx512f", "avx2", "default"))) double Dot(const double* a, const double* b, int n) {
  double s = 0.0;
#pragma omp simd reduction(+ : s)
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// y[k] -= a[k] x over k < n.
__attribute__((target_clones("avx512f", "avx2", "default"))) void SubtractScaled(const double* a, double x,
                                                                                  double* y, int n) {
#pragma omp simd
  for (int k = 0; k < n; ++k) y[k] -= a[k] * x;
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
  for (int r = 0; r < count; ++r) {
    if (index[r] < 0) continue;
    const int a = mRank[index[r]];
    for (int c = 0; c < count; ++c) {
      if (index[c] < 0 || index[c] > index[r]) continue;
      const int b = mRank[index[c]];
      const double v = values[count * r + c];
      if (a == b) {
        mDiagonal[a] += v;
      } else {
        const int hi = std::max(a, b), lo = std::min(a, b);
        mEnvelope[static_cast<std::size_t>(mRowStart[hi] + (lo - mFirst[hi]))] += v;
      }
    }
  }
}

bool CoarseDirectSolver::FactorEnvelope(EnvelopeAssembly& assembly) {
  Clear();
  if (!assembly.Valid() || !assembly.Allocated()) return false;
  const int n = assembly.Order();
  mEnvelope = std::move(assembly);
  assembly = EnvelopeAssembly(0, {});
  const std::vector<int>& first = mEnvelope.mFirst;
  const std::vector<long>& rowStart = mEnvelope.mRowStart;
  std::vector<double>& envelope = mEnvelope.mEnvelope;
  std::vector<double>& diagonal = mEnvelope.mDiagonal;
  // Row i: w_ij = a_ij - sum_k w_ik l_jk over the columns both rows hold,
  // l_ij = w_ij / d_j, d_i = a_ii - sum_k w_ik l_ik.
  std::vector<double> w(static_cast<std::size_t>(n));
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    const int fi = first[i];
    double* li = envelope.data() + rowStart[i];
    double* wi = w.data();
    for (int j = fi; j < i; ++j) {
      const int fj = first[j];
      const int k0 = std::max(fi, fj);
      s = Dot(wi + k0, envelope.data() + rowStart[j] + (k0 - fj), j - k0);
      wi[j] = li[j - fi] - s;
      li[j - fi] = wi[j] / diagonal[j];
    }
    diagonal[i] -= Dot(wi + fi, li, i - fi);
    if (!(diagonal[i] > 0.0) || !std::isfinite(diagonal[i])) {
      Clear();
      return false;
    }
  }
  if (!CheckPivots(diagonal.data(), n)) {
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

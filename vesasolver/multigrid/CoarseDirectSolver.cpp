#include "vesasolver/multigrid/CoarseDirectSolver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <limits>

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
}

bool CoarseDirectSolver::Factor(int n, const std::vector<Entry>& entries) {
  Clear();
  if (n <= 0) return false;
  auto impl = std::make_unique<Impl>();
  std::vector<Eigen::Triplet<double, int>> triplets;
  triplets.reserve(entries.size());
  for (const Entry& e : entries) triplets.emplace_back(e.row, e.column, e.value);
  Impl::Matrix a(n, n);
  a.setFromTriplets(triplets.begin(), triplets.end());
  std::vector<Eigen::Triplet<double, int>>().swap(triplets);
  impl->ldlt.compute(a);
  if (impl->ldlt.info() != Eigen::Success) return false;
  // A positive semi-definite matrix with a null space still factors, with pivots at
  // rounding level: those mark a singular system.
  const Eigen::VectorXd& d = impl->ldlt.vectorD();
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (!std::isfinite(d[i])) return false;
    largest = std::max(largest, d[i]);
    smallest = std::min(smallest, d[i]);
  }
  if (!(largest > 0.0) || !(smallest > kSingularPivot * largest)) return false;
  impl->rhs.resize(n);
  impl->solution.resize(n);
  mImpl = std::move(impl);
  mOrder = n;
  return true;
}

void CoarseDirectSolver::Solve(const double* b, double* x) const {
  for (int i = 0; i < mOrder; ++i) mImpl->rhs[i] = b[i];
  mImpl->solution = mImpl->ldlt.solve(mImpl->rhs);
  for (int i = 0; i < mOrder; ++i) x[i] = mImpl->solution[i];
}

long CoarseDirectSolver::FactorNonZeros() const {
  return mImpl ? static_cast<long>(mImpl->ldlt.matrixL().nestedExpression().nonZeros()) : 0;
}

std::size_t CoarseDirectSolver::MemoryBytes() const {
  if (!mImpl) return 0;
  // Values and row indexes of the factor, its column starts, the permutation and
  // the two work vectors.
  return static_cast<std::size_t>(FactorNonZeros()) * (sizeof(double) + sizeof(int)) +
         static_cast<std::size_t>(mOrder) * (3 * sizeof(int) + 3 * sizeof(double));
}

#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Sparse LDL^T factorisation of a symmetric positive definite matrix, for the exact
// solve on the coarsest multigrid level. The matrix is given once by its entries,
// factored once, and then solved against as often as needed.
class CoarseDirectSolver {
 public:
  struct Entry {
    int row;
    int column;
    double value;
  };

  CoarseDirectSolver();
  ~CoarseDirectSolver();
  CoarseDirectSolver(const CoarseDirectSolver&) = delete;
  CoarseDirectSolver& operator=(const CoarseDirectSolver&) = delete;

  // Factors the matrix of order n whose lower triangle (row >= column) the entries
  // hold; entries at one position are summed. Returns false when the matrix is not
  // positive definite to working precision: a pivot not above kSingularPivot times
  // the largest one (a part that nothing holds, a free rigid-body motion) or a
  // factorisation that failed. The solver then holds no factor.
  [[nodiscard]] bool Factor(int n, const std::vector<Entry>& entries);
  // x = A^-1 b for vectors of the matrix order; requires a factor.
  void Solve(const double* b, double* x) const;
  bool Factored() const { return mOrder > 0; }
  int Order() const { return mOrder; }
  // Non-zeros of the factor (0 without one).
  long FactorNonZeros() const;
  std::size_t MemoryBytes() const;
  void Clear();

  static constexpr double kSingularPivot = 1e-10;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  int mOrder = 0;
};

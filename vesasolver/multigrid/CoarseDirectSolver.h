#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// The lower triangle (row >= column) of a symmetric matrix of order n, assembled
// from dense blocks over index sets (element matrices, slip terms) in compressed
// columns, the rows of each column ascending. Two passes: every block's index set
// first (its pattern), then its values. Entries at one position are summed in the
// order their blocks come, starting from -0.0 (which adds no digit to any value),
// so the matrix has the bits that summing the blocks' entries in that order gives.
class LowerAssembly {
 public:
  explicit LowerAssembly(int n);
  // Pattern pass: the block over index[0 .. count - 1]; a negative index (a fixed
  // DOF) takes no part. Blocks may repeat positions.
  void AddPattern(const int* index, int count);
  // Ends the pattern pass; every position holds -0.0.
  void FinishPattern();
  // Value pass, after FinishPattern: values[count * r + c] is added at
  // (index[r], index[c]) for every pair with index[r] >= index[c] >= 0, the pairs
  // taken row by row; each pair must have come in the pattern pass.
  void AddBlock(const int* index, int count, const double* values);

  int Order() const { return mOrder; }
  long NonZeros() const { return static_cast<long>(mRows.size()); }
  const std::vector<int>& Starts() const { return mStarts; }
  const std::vector<int>& Rows() const { return mRows; }
  const std::vector<double>& Values() const { return mValues; }

 private:
  int Position(int row, int column) const;

  int mOrder = 0;
  // Pattern pass: (column, row) of every pair the blocks named, repeats included.
  std::vector<std::pair<int, int>> mPairs;
  std::vector<int> mStarts;
  std::vector<int> mRows;
  std::vector<double> mValues;
};

// The same matrix held in its envelope in a given order (rank[i]: the position of
// index i): per position its row of the lower triangle from the row's first
// non-zero column on, and the diagonal apart. The same two passes; the pattern pass
// keeps only each row's first column, the value pass adds straight into place.
class EnvelopeAssembly {
 public:
  // rank must be a permutation of 0 .. n - 1 (Valid() says whether it is).
  EnvelopeAssembly(int n, std::vector<int> rank);
  void AddPattern(const int* index, int count);
  // Ends the pattern pass. An envelope of more than maxEntries entries below the
  // diagonal is not allocated (Allocated() false) and the value pass adds nothing.
  void FinishPattern(long maxEntries);
  void AddBlock(const int* index, int count, const double* values);
  // The value pass of `blocks` blocks of one size at once, on the team: block b over
  // index[count * b ..], its values at values[count * count * b ..]. Each thread adds
  // the positions of its own rows, so that every position sums its blocks in their
  // order as AddBlock one by one would.
  void AddBlocks(const int* index, int count, const double* values, int blocks);

  bool Valid() const { return mValid; }
  bool Allocated() const { return mAllocated; }
  // AddBlocks runs on the team from this many block values on.
  static constexpr long kParallelValues = 1L << 15;
  int Order() const { return mOrder; }
  // Entries below the diagonal (known once the pattern pass has ended).
  long Entries() const { return mRowStart.empty() ? 0 : mRowStart.back(); }

 private:
  friend class CoarseDirectSolver;
  // The value pass of one block for the rows rowLo .. rowHi - 1 only; rank holds
  // count entries of scratch (the block's positions).
  void AddBlockRows(const int* index, int count, const double* values, int rowLo, int rowHi, int* rank);

  int mOrder = 0;
  bool mValid = false;
  bool mAllocated = false;
  std::vector<int> mRank;
  std::vector<int> mFirst;
  std::vector<long> mRowStart;
  std::vector<double> mEnvelope;
  std::vector<double> mDiagonal;
  // AddBlock's scratch for the positions of a block.
  std::vector<int> mBlockRanks;
};

// Sparse LDL^T factorisation of a symmetric positive definite matrix, for the exact
// solve on the coarsest multigrid level. The matrix is given once by its entries,
// factored once, and then solved against as often as needed.
class CoarseDirectSolver {
 public:
  CoarseDirectSolver();
  ~CoarseDirectSolver();
  CoarseDirectSolver(const CoarseDirectSolver&) = delete;
  CoarseDirectSolver& operator=(const CoarseDirectSolver&) = delete;

  // Factors the assembled matrix. Returns false when it is not positive definite to
  // working precision: a pivot not above kSingularPivot times the largest one (a
  // part that nothing holds, a free rigid-body motion) or a factorisation that
  // failed. The solver then holds no factor.
  [[nodiscard]] bool Factor(const LowerAssembly& lower);
  // The same by an LDL^T over the envelope, in place (the assembly is left empty):
  // row by row, each over the columns from its first non-zero on, the work dense
  // and contiguous; the rows go to the team's threads in turn, each row taking a
  // column once that column's row is finished (the same bits on any team). On a
  // level of a voxel grid in an order by position the envelope holds about as many
  // entries as the sparse factor after its fill-reducing order, and it factors two
  // to four times as fast on one thread. False also for an assembly that is not
  // valid or not allocated.
  [[nodiscard]] bool FactorEnvelope(EnvelopeAssembly& envelope);
  // x = A^-1 b for vectors of the matrix order; requires a factor.
  void Solve(const double* b, double* x) const;
  bool Factored() const { return mOrder > 0; }
  int Order() const { return mOrder; }
  // Non-zeros of the factor (0 without one; the envelope's entries for an envelope
  // factor).
  long FactorNonZeros() const;
  std::size_t MemoryBytes() const;
  void Clear();

  static constexpr double kSingularPivot = 1e-10;
  // An envelope of this many entries or more is factored on the team (below it the
  // pipeline gains nothing: some 600 DOFs, half a millisecond on one thread).
  static constexpr long kParallelEntries = 65536;

 private:
  struct Impl;
  bool CheckPivots(const double* d, int n) const;

  std::unique_ptr<Impl> mImpl;
  int mOrder = 0;
  // Envelope factor: the assembly taken over and factored in place (its envelope
  // the unit lower factor, its diagonal the pivots).
  EnvelopeAssembly mEnvelope{0, {}};
  mutable std::vector<double> mWork;
};

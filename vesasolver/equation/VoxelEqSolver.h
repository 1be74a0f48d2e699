#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "grid/MeshGrid.h"

// A node that may slide along a surface: the x DOF index of the node (3 x node
// number) and the unit normal of the surface. The voxel solver owns the list.
struct SlipNode {
  std::int32_t dof = 0;
  double normal[3] = {0.0, 0.0, 0.0};
};

// Root of the matrix-free equation solvers. It holds one linear system K u = b posed
// on a voxel grid without assembling K: the grid, the numbering of the degrees of
// freedom with the split into free and fixed ones, the element list, the caller's
// right-hand side and solution, a diagonal, a work vector, the tolerances and the
// counters of the last solve, and the vector algebra over the free DOFs.
//
// DOF order list: the caller's array of n entries whose first nfree entries are the
// free DOFs, strictly ascending; SetSystem appends every other DOF after them. All
// vector algebra walks the free part only, so the fixed entries of the solution keep
// the prescribed values the caller stored there.
//
// The operator (CalcAVect, CalcResidual) and the Gauss-Seidel sweeps come from the
// element classes; the iterations (Solve) from VoxelEqSolverPCG<T> and
// VoxelEqSolverBiCGStab<T>.
class VoxelEqSolver {
 public:
  using Vector = std::vector<double>;

  // Print flags of the iterations.
  static constexpr unsigned kPrintFinal = 1;
  static constexpr unsigned kPrintProgress = 2;
  static constexpr unsigned kPrintWarnings = 4;

  VoxelEqSolver();
  VoxelEqSolver(const VoxelEqSolver&) = delete;
  VoxelEqSolver& operator=(const VoxelEqSolver&) = delete;
  virtual ~VoxelEqSolver();

  // A new array of n doubles (ints) in *out, which the caller frees with delete[];
  // false and a null pointer when it cannot be had, a negative n among the cases.
  virtual bool AllocateDoubles(int n, double** out);
  virtual bool AllocateInts(int n, int** out);
  virtual void SetSmootherType(int /*type*/) {}
  virtual void SetStressStiffening(bool on) { mStressStiffening = on; }
  // Vectors that a device solver mirrors: n entries, uploaded or cleared. The
  // processor solvers only keep the list and return the host storage.
  virtual double* RegisterVector(Vector* v, int n, bool upload);
  virtual double* DevicePointer(double* v) { return v; }
  virtual bool IsGpu() const { return false; }
  virtual void Download() {}
  virtual void SetRelaxationFactor(double /*factor*/) {}
  virtual void UploadSystem() {}
  // The slip-node list stays the caller's; null when there is none.
  virtual void SetSlipNodes(const std::vector<SlipNode>* list) { mSlipNodes = list; }
  // Copies the grid geometry (the flag bytes stay shared) and borrows the two maps:
  // node number per voxel (0 = none) and voxel per node number.
  virtual void InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel);
  // out_i = in_i / D_i for every free i.
  virtual void DiagonalSolve(const Vector& in, Vector& out) const;
  virtual void SymetryRelaxation(const Vector& b, Vector& x, Vector& y);
  virtual void SetupLevels() {}
  // Called by the Krylov iteration after a number of steps without convergence: a
  // preconditioner that can be made stronger at a bounded cost does so and returns
  // true (the iteration then starts its search direction again).
  virtual bool StrengthenPreconditioner() { return false; }
  // n DOFs; the element capacity is for the element classes.
  virtual void SetDofCount(int n, int elementCapacity);
  virtual void ZeroWork();
  virtual double Solve(bool /*continueSolve*/) { return 0.0; }
  virtual void ReleaseDeviceMemory() {}
  // 5000 up to 10000 free DOFs, else half of them; never above the iteration limit.
  virtual int MaxIterations() const;
  // z = (D + U)^-1 D (D + L)^-1 r through the two substitutions.
  virtual void Precondition(const Vector& r, Vector& z, const Vector& d, Vector& y);
  virtual void ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) = 0;
  virtual void BackwardGSRelaxation(const Vector& b, Vector& x, double weight) = 0;
  // Weighted Jacobi over the free DOFs; w receives K x when not starting from zero.
  virtual void JacobiRelaxation(const Vector& b, Vector& x, Vector& w, double weight, bool zeroStart);
  virtual void SetFreeDofs(int freeCount, int* dofOrder);
  // Stores the system and completes the DOF order list with the fixed DOFs. The
  // order list, the element list and both vectors stay the caller's.
  virtual void SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                         Vector* solution);
  // y = K x, zero at every fixed DOF.
  virtual void CalcAVect(const Vector& x, Vector& y) = 0;
  virtual bool IsFinestLevel() const { return true; }
  // absTolerance = tol x |b - K u|; returns it.
  virtual double SetTolerance(double tolerance);
  virtual double Dot(const Vector& a, const Vector& b) const;
  // out_i = a_i + s b_i for every free i; out may be a or b.
  virtual void Axpy(const Vector& a, const Vector& b, double s, Vector& out) const;
  // The step of a Krylov iteration in one pass: u += s p and r -= s q over the
  // free DOFs, and the norm of the new r. The same values, bit for bit, as
  // Axpy (u, p, s, u), Axpy (r, q, -s, r) and Norm (r), with one parallel
  // region in place of three.
  virtual double StepAndResidualNorm(Vector& u, const Vector& p, double s, Vector& r, const Vector& q) const;
  // dst becomes a copy of the whole of src.
  virtual void Copy(int n, const Vector& src, Vector& dst) const;
  virtual void SetFreeValues(Vector& v, double value) const;
  virtual void ForwardSubstitute(const Vector& d, const Vector& r, Vector& y) = 0;
  virtual void BackwardSubstitute(const Vector& d, const Vector& r, Vector& z) = 0;
  virtual void BackwardSubstituteN(const Vector& d, const Vector& y, Vector& z) = 0;
  virtual void CalcDUVect(const Vector& x, Vector& y) = 0;
  virtual void CalcDLVect(const Vector& x, Vector& y) = 0;
  virtual void CalcSystemResidual() { CalcResidual(*mSolution, mWork); }
  // r = b - K x over all n entries (r_i = b_i at fixed DOFs).
  virtual void CalcResidual(const Vector& x, Vector& r) = 0;
  virtual double Norm(const Vector& v) const;
  // Binary state file of the system, to an open file: every integer a little-endian
  // int32, every real a little-endian float64, no header. The base items are the
  // voxel count and node map, the DOF count and node-to-voxel map, the free part of
  // the DOF order list, the element list, the diagonal, the right-hand side and the
  // solution; the element classes append theirs. WriteState returns false for a
  // null file, a solver without a system, state the file cannot carry, or a failed
  // write. ReadState reads the same layout into the solver's own storage and points
  // the system at it; the grid comes from InitGrid, which must have run with the
  // writer's voxel count. A null, short or inconsistent file returns false and
  // leaves the solver as it was.
  [[nodiscard]] virtual bool WriteState(std::FILE* file) const;
  [[nodiscard]] virtual bool ReadState(std::FILE* file);
  virtual void ZeroFixedDofs(Vector& v) const;
  virtual VoxelEqSolver* CoarseLevel() { return nullptr; }
  // A vector of the iteration's own, as long as the solution, whose contents are
  // rebuilt by every solve before they are read, so that the set-up before a solve
  // may use it; null when there is none.
  virtual Vector* SetupScratch() { return nullptr; }
  // Sets the first count entries to the value.
  virtual void Fill(Vector& v, int count, double value) const;

  void AppendFixedDofs();
  void SetTolerances(double absTolerance, double changeCriterion);
  double ResidualNorm();
  // x_i += a_i b_i for every free i.
  void MultiplyAdd(Vector& x, const Vector& a, const Vector& b) const;

  // Bytes of the storage this solver owns (its vectors and tables), not counting the
  // caller's arrays it borrows.
  virtual std::size_t MemoryBytes() const;

  // State of the last solve.
  unsigned Iterations() const { return mIterations; }
  double Residual() const { return mSumResidual; }
  double RhsNorm() const { return mRhsNorm; }
  double AbsTolerance() const { return mAbsTolerance; }
  double ChangeMeasure() const { return mChangeMeasure; }
  // True when the last solve ended with a value that is not finite in the solution
  // or as its residual; the solution is then not usable.
  bool SolveFailed() const { return mSolveFailed; }

  void SetIterationLimit(int limit) { mIterationLimit = limit; }
  int IterationLimit() const { return mIterationLimit; }
  void SetPrintFlags(unsigned flags) { mPrintFlags = flags; }
  // May be written from another thread while a solve runs; the BiCGStab iteration
  // ends when it is not 0.
  void SetStopRequest(std::uint8_t value) { mStopRequest.store(value); }
  std::uint8_t StopRequest() const { return mStopRequest.load(); }

  int DofCount() const { return mDofCount; }
  int FreeCount() const { return mFreeCount; }
  const int* DofOrder() const { return mDofOrder; }
  int ElementCount() const { return mElementCount; }
  const int* Elements() const { return mElements; }
  const Vector& Diagonal() const { return mDiagonal; }
  const MeshGrid& Grid() const { return mGrid; }
  const int* VoxelToNode() const { return mVoxelToNode; }
  const int* NodeToVoxel() const { return mNodeToVoxel; }
  const Vector* Rhs() const { return mRhs; }
  const Vector* Solution() const { return mSolution; }

 protected:
  // The free positions are cut into chunks of this many entries for reductions; the
  // partial sums are added in chunk order, so results do not depend on the threads.
  static constexpr int kReductionChunk = 8192;
  // Loops over fewer entries than this (a coarse level's vectors, the fixed DOFs)
  // run on the calling thread: a fork and join of the team costs about as much as
  // five thousand entries of such a loop on one thread (4-5 us for eight threads on
  // the virtual machine it was measured on), and a small level's many short loops
  // paid it each time.
  // The results are the same either way.
  static constexpr long kParallelEntries = 16384;

  // Whether every free entry of v is finite.
  bool FreeValuesFinite(const Vector& v) const;

  // The base items of the state file: written, read into StateItems (nothing of the
  // solver changes), and adopted once every item of the file has been read and checked.
  struct StateItems;
  [[nodiscard]] bool WriteBaseState(std::FILE* file) const;
  [[nodiscard]] bool ReadBaseState(std::FILE* file, StateItems& items) const;
  void AdoptBaseState(StateItems& items);

  MeshGrid mGrid;
  int mDofCount = 0;
  int mNx = 0;
  int mNy = 0;
  int mNz = 0;
  int mNxy = 0;
  int mVoxelCount = 0;
  const int* mVoxelToNode = nullptr;
  const int* mNodeToVoxel = nullptr;
  Vector mDiagonal;
  Vector* mRhs = nullptr;
  Vector* mSolution = nullptr;
  Vector mWork;
  int mFreeCount = 0;
  int* mDofOrder = nullptr;
  int mElementCount = 0;
  const int* mElements = nullptr;
  double mAbsTolerance = 0.0;
  double mChangeCriterion = 1.0;
  double mSumResidual = 1.0;
  double mRhsNorm = 0.0;
  unsigned mIterations = 0;
  double mChangeMeasure = 0.0;
  int mIterationLimit = 50000;
  int mStepsSinceReset = 0;
  unsigned mPrintFlags = 0;
  Vector* mPrecondInput = nullptr;
  Vector* mPrecondOutput = nullptr;
  Vector* mPrecondScratch = nullptr;
  std::atomic<std::uint8_t> mStopRequest{0};
  // Storage of a system read from a state file.
  Vector mOwnSolution;
  Vector mOwnRhs;
  std::vector<int> mOwnDofOrder;
  std::vector<int> mOwnElements;
  std::vector<int> mOwnVoxelToNode;
  std::vector<int> mOwnNodeToVoxel;
  std::vector<Vector*> mRegistered;
  const std::vector<SlipNode>* mSlipNodes = nullptr;
  bool mStressStiffening = false;
  bool mSolveFailed = false;

 private:
  mutable std::vector<double> mPartials;
};

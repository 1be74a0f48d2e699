/*
 * Does the part of the matrix-free solve that needs no knowledge of the elements: it stores the
 * system, completes the DOF order list and runs the vector algebra over the free DOFs. SetDofCount
 * must come before SetSystem, since the free list is checked against mDofCount. The loops over
 * free DOFs then walk mDofOrder up to mFreeCount, while the operator and the sweeps are reached
 * through virtual calls. mWork and mPartials are shared scratch: the tolerance and residual calls
 * overwrite the first, reductions of more than one chunk the second, so two reductions on one
 * solver must not overlap.
 */
#include "vesasolver/equation/VoxelEqSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/Error.h"

namespace {

// A sum over the free DOFs in fixed chunks: each chunk is summed in order
// (in parallel across chunks) and the chunk sums are added in order, so the
// result does not depend on the team size. chunkSum(begin, end) sums one chunk.
template <class ChunkSum>
double ChunkedSum(int count, int chunk, std::vector<double>& partials, const ChunkSum& chunkSum) {
  // Rounds up so that a partial last chunk counts: 20000 entries in chunks of 8192 give 28191 /
  // 8192 = 3 chunks, the last one covering 16384 to 20000.
  const int chunks = (count + chunk - 1) / chunk;
  // An empty range gives zero chunks and ends here too, with the sum of nothing.
  if (chunks <= 1) return chunkSum(0, count);
  partials.resize(static_cast<std::size_t>(chunks));
  double* partial = partials.data();
#pragma omp parallel for schedule(static)
  for (int c = 0; c < chunks; ++c) partial[c] = chunkSum(c * chunk, std::min(count, (c + 1) * chunk));
  double sum = 0.0;
  // Added on one thread on purpose: an OpenMP reduction may combine the parts in any order, and
  // rounding would then vary from run to run.
  for (int c = 0; c < chunks; ++c) sum += partial[c];
  return sum;
}

}  // namespace

VoxelEqSolver::VoxelEqSolver() = default;

VoxelEqSolver::~VoxelEqSolver() = default;

double* VoxelEqSolver::RegisterVector(Vector* v, int /*n*/, bool /*upload*/) {
  // A vector registered twice is kept once. The pointer returned below goes stale if the vector
  // later reallocates.
  if (std::find(mRegistered.begin(), mRegistered.end(), v) == mRegistered.end()) mRegistered.push_back(v);
  return v->data();
}

void VoxelEqSolver::InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel) {
  mGrid.CopyGeometry(grid);
  mNx = grid.mNx;
  mNy = grid.mNy;
  mNz = grid.mNz;
  mNxy = grid.mNxy;
  mVoxelCount = mNz * mNxy;
  // Only the pointers are kept, so both maps must outlive their use by this solver.
  mVoxelToNode = voxelToNode;
  mNodeToVoxel = nodeToVoxel;
}

// Entries of out at fixed DOFs are left as they are, and the diagonal must be nonzero at every
// free DOF because nothing is checked here. Each entry depends on itself alone, so in and out may
// be the same vector.
void VoxelEqSolver::DiagonalSolve(const Vector& in, Vector& out) const {
  const int* order = mDofOrder;
  const double* d = mDiagonal.data();
  const double* src = in.data();
  double* dst = out.data();
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = order[p];
    dst[i] = src[i] / d[i];
  }
}

void VoxelEqSolver::SymetryRelaxation(const Vector& b, Vector& x, Vector& /*y*/) {
  // The forward sweep starts from the current x, and the backward sweep then visits the DOFs in
  // reverse; the pair makes the smoother symmetric for a symmetric K, which conjugate gradients
  // need of a preconditioner.
  ForwardGSRelaxation(b, x, 1.0, false);
  BackwardGSRelaxation(b, x, 1.0);
}

void VoxelEqSolver::SetDofCount(int n, int /*elementCapacity*/) {
  mDofCount = n;
  // resize sets only added entries to zero, so a repeated call with the same n keeps the old work
  // vector and diagonal.
  mWork.resize(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  mDiagonal.resize(static_cast<std::size_t>(std::max(n, 0)), 0.0);
}

void VoxelEqSolver::ZeroWork() { Fill(mWork, mDofCount, 0.0); }

int VoxelEqSolver::MaxIterations() const {
  // The two branches meet at 10000 free DOFs, where half is also 5000. With the default limit of
  // 50000, 30000 free DOFs allow 15000 iterations and 200000 are cut to 50000.
  const int a = mFreeCount <= 10000 ? 5000 : mFreeCount / 2;
  return std::min(a, mIterationLimit);
}

void VoxelEqSolver::Precondition(const Vector& r, Vector& z, const Vector& d, Vector& y) {
  // y carries the result of the forward half to the backward half. It is passed on unscaled
  // because BackwardSubstituteN already contains the middle factor D.
  ForwardSubstitute(d, r, y);
  BackwardSubstituteN(d, y, z);
}

void VoxelEqSolver::JacobiRelaxation(const Vector& b, Vector& x, Vector& w, double weight, bool zeroStart) {
  const int* order = mDofOrder;
  const double* d = mDiagonal.data();
  const double* bb = b.data();
  double* xx = x.data();
  // With x = 0 the product K x vanishes, so the operator call is saved, w stays untouched and old
  // values of x are overwritten.
  if (zeroStart) {
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
    for (int p = 0; p < mFreeCount; ++p) {
      const int i = order[p];
      xx[i] = weight * bb[i] / d[i];
    }
    return;
  }
  // The product must be complete before any x changes, so that every update uses the old values
  // whatever the thread order.
  CalcAVect(x, w);
  const double* ww = w.data();
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = order[p];
    xx[i] += weight * (bb[i] - ww[i]) / d[i];
  }
}

void VoxelEqSolver::SetFreeDofs(int freeCount, int* dofOrder) {
  // Neither checks the list nor appends the fixed DOFs, so the array must already be complete if
  // ZeroFixedDofs is to be used.
  mFreeCount = freeCount;
  mDofOrder = dofOrder;
}

void VoxelEqSolver::SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements,
                              Vector* rhs, Vector* solution) {
  mFreeCount = freeCount;
  mDofOrder = dofOrder;
  mElementCount = elementCount;
  mElements = elements;
  mRhs = rhs;
  mSolution = solution;
  // Writes behind the free part, so the caller's array needs room for mDofCount entries, not just
  // freeCount.
  AppendFixedDofs();
}

void VoxelEqSolver::AppendFixedDofs() {
  if (mFreeCount < 0 || mFreeCount > mDofCount)
    throw tovrane::InvalidArgumentError("free DOF count " + std::to_string(mFreeCount) + " outside 0.." +
                                std::to_string(mDofCount));
  // The free part must be strictly ascending and inside [0, n); anything else would
  // write the fixed part past the end of the caller's array.
  int next = 0;
  // The gaps between free DOFs are the fixed ones. For n = 6 and free DOFs 1, 3, 4 the loop writes
  // 0 and 2, the tail loop writes 5, and the list becomes 1, 3, 4, 0, 2, 5.
  int write = mFreeCount;
  for (int p = 0; p < mFreeCount; ++p) {
    const int f = mDofOrder[p];
    if (f < next || f >= mDofCount)
      throw tovrane::InvalidArgumentError("free DOF list is not strictly ascending inside 0.." +
                                  std::to_string(mDofCount - 1) + " at position " + std::to_string(p));
    for (int i = next; i < f; ++i) mDofOrder[write++] = i;
    next = f + 1;
  }
  for (int i = next; i < mDofCount; ++i) mDofOrder[write++] = i;
}

double VoxelEqSolver::SetTolerance(double tolerance) {
  // The reference is the residual of the current solution, not the norm of b, so the starting
  // values must be in place first. A residual norm of 200 with tolerance 1e-6 gives 2e-4.
  CalcSystemResidual();
  mRhsNorm = Norm(mWork);
  mAbsTolerance = tolerance * mRhsNorm;
  return mAbsTolerance;
}

double VoxelEqSolver::Dot(const Vector& a, const Vector& b) const {
  const int* order = mDofOrder;
  const double* x = a.data();
  const double* y = b.data();
  return ChunkedSum(mFreeCount, kReductionChunk, mPartials, [&](int begin, int end) {
    double sum = 0.0;
    for (int p = begin; p < end; ++p) sum += x[order[p]] * y[order[p]];
    return sum;
  });
}

double VoxelEqSolver::Norm(const Vector& v) const { return std::sqrt(Dot(v, v)); }

bool VoxelEqSolver::FreeValuesFinite(const Vector& v) const {
  const int* order = mDofOrder;
  const double* x = v.data();
  // Counts instead of stopping at the first bad value, because an OpenMP for loop cannot be left
  // early.
  int bad = 0;
#pragma omp parallel for schedule(static) reduction(+ : bad) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) bad += std::isfinite(x[order[p]]) ? 0 : 1;
  return bad == 0;
}

void VoxelEqSolver::Axpy(const Vector& a, const Vector& b, double s, Vector& out) const {
  const int* order = mDofOrder;
  const double* x = a.data();
  const double* y = b.data();
  double* o = out.data();
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = order[p];
    o[i] = x[i] + s * y[i];
  }
}

double VoxelEqSolver::StepAndResidualNorm(Vector& u, const Vector& p, double s, Vector& r, const Vector& q) const {
  const int* order = mDofOrder;
  double* uu = u.data();
  const double* pp = p.data();
  double* rr = r.data();
  const double* qq = q.data();
  // Adding t * q repeats the expression Axpy evaluates for the factor -s, which keeps the rounding
  // identical.
  const double t = -s;
  return std::sqrt(ChunkedSum(mFreeCount, kReductionChunk, mPartials, [&](int begin, int end) {
    double sum = 0.0;
    for (int k = begin; k < end; ++k) {
      const int i = order[k];
      uu[i] = uu[i] + s * pp[i];
      rr[i] = rr[i] + t * qq[i];
      // Uses the residual just updated, in the same chunks as Dot, so the root equals Norm(r).
      sum += rr[i] * rr[i];
    }
    return sum;
  }));
}

void VoxelEqSolver::Copy(int /*n*/, const Vector& src, Vector& dst) const {
  if (&src == &dst) return;
  // Must precede dst.data() below, since growing may move the storage.
  dst.resize(src.size());
  const long count = static_cast<long>(src.size());
  const double* s = src.data();
  double* d = dst.data();
#pragma omp parallel for schedule(static) if (count >= kParallelEntries)
  for (long i = 0; i < count; ++i) d[i] = s[i];
}

void VoxelEqSolver::SetFreeValues(Vector& v, double value) const {
  const int* order = mDofOrder;
  double* x = v.data();
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) x[order[p]] = value;
}

void VoxelEqSolver::ZeroFixedDofs(Vector& v) const {
  const int* order = mDofOrder;
  double* x = v.data();
#pragma omp parallel for schedule(static) if (mDofCount - mFreeCount >= kParallelEntries)
  // Relies on the fixed DOFs that AppendFixedDofs placed after the free ones.
  for (int p = mFreeCount; p < mDofCount; ++p) x[order[p]] = 0.0;
}

void VoxelEqSolver::Fill(Vector& v, int count, double value) const {
  const long n = std::min(static_cast<long>(count), static_cast<long>(v.size()));
  double* x = v.data();
  // Negative zero is left to the loop below because its sign bit is set and cleared bytes would
  // lose it. For n = 150000 the slices start at 0, 65536 and 131072, the last with 18928 entries.
  if (value == 0.0 && !std::signbit(value)) {
    // Clear bytes, in slices so that each thread clears its own part of the array.
#pragma omp parallel for schedule(static) if (n > 65536)
    for (long s = 0; s < n; s += 65536) std::memset(x + s, 0, sizeof(double) * std::min(65536L, n - s));
    return;
  }
#pragma omp parallel for schedule(static) if (n >= kParallelEntries)
  for (long i = 0; i < n; ++i) x[i] = value;
}

void VoxelEqSolver::SetTolerances(double absTolerance, double changeCriterion) {
  mAbsTolerance = absTolerance;
  mChangeCriterion = changeCriterion;
}

double VoxelEqSolver::ResidualNorm() {
  // Recomputes the residual from the stored solution, which costs one operator application and
  // overwrites mWork.
  CalcResidual(*mSolution, mWork);
  return Norm(mWork);
}

void VoxelEqSolver::MultiplyAdd(Vector& x, const Vector& a, const Vector& b) const {
  const int* order = mDofOrder;
  double* xx = x.data();
  const double* aa = a.data();
  const double* bb = b.data();
#pragma omp parallel for schedule(static) if (mFreeCount >= kParallelEntries)
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = order[p];
    xx[i] += aa[i] * bb[i];
  }
}

std::size_t VoxelEqSolver::MemoryBytes() const {
  // Capacities are counted, not sizes, because reserved but unused room is held as well.
  return sizeof(*this) +
         sizeof(double) * (mDiagonal.capacity() + mWork.capacity() + mPartials.capacity() +
                           mOwnSolution.capacity() + mOwnRhs.capacity()) +
         sizeof(int) * (mOwnElements.capacity() + mOwnDofOrder.capacity() + mOwnVoxelToNode.capacity() +
                        mOwnNodeToVoxel.capacity()) +
         sizeof(Vector*) * mRegistered.capacity();
}

#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vesasolver/kernels/SolverLog.h"

// Preconditioned conjugate gradients over an equation-solver class T. The iteration
// works on any T through its operator (CalcAVect, CalcResidual), its preconditioner
// (ResetPreconditioner, ApplyPreconditioner) and its vector algebra over the free
// DOFs, so one text serves the single-level, multigrid and device solvers.
template <class T>
class VoxelEqSolverPCG : public T {
 public:
  using Vector = typename T::Vector;

  // Identifiers of the vectors for ResidualOf.
  static constexpr int kSolutionVector = 1;
  static constexpr int kResidualVector = 2;
  static constexpr int kZVector = 11;
  static constexpr int kPVector = 12;
  static constexpr int kQVector = 13;

  template <class... Args>
  explicit VoxelEqSolverPCG(Args&&... args) : T(std::forward<Args>(args)...) {}

  // On a device solver z, p and q live on the device: their host copies hold one entry.
  void SetDofCount(int n, int elementCapacity) override {
    T::SetDofCount(n, elementCapacity);
    const int size = this->IsGpu() ? std::min(n, 1) : n;
    for (Vector* v : {&mZ, &mP, &mQ}) v->assign(static_cast<std::size_t>(std::max(size, 0)), 0.0);
  }

  void ZeroWork() override {
    T::ZeroWork();
    for (Vector* v : {&mZ, &mP, &mQ}) {
      this->RegisterVector(v, this->mDofCount, false);
      this->Fill(*v, this->mDofCount, 0.0);
    }
    if (auto* coarse = this->CoarseLevel()) coarse->ZeroWork();
  }

  double Solve(bool continueSolve) override;

  std::size_t MemoryBytes() const override {
    return T::MemoryBytes() + (sizeof(*this) - sizeof(T)) +
           sizeof(double) * (mZ.capacity() + mP.capacity() + mQ.capacity());
  }

  // q = K p; returns p . q.
  double DirectionCurvature() {
    this->CalcAVect(mP, mQ);
    return this->Dot(mQ, mP);
  }

  // work = b - K (the vector with that identifier).
  void ResidualOf(int id) { this->CalcResidual(VectorOf(id), this->mWork); }

  double Alpha() const { return mAlpha; }

 protected:
  Vector& VectorOf(int id) {
    switch (id) {
      case kSolutionVector:
        return *this->mSolution;
      case kZVector:
        return mZ;
      case kPVector:
        return mP;
      case kQVector:
        return mQ;
      default:
        return this->mWork;
    }
  }

  // The end of every solve: a device solver copies the residual and the solution
  // back; a result that holds a value that is not finite is a failure, reported as
  // such and with a NaN residual.
  double Finish(double value) {
    this->Download();
    const bool finite = std::isfinite(value) && this->FreeValuesFinite(*this->mSolution);
    this->mSolveFailed = !finite;
    if (!finite) {
      this->mSumResidual = std::numeric_limits<double>::quiet_NaN();
      return this->mSumResidual;
    }
    return value;
  }

  Vector mZ;
  Vector mP;
  Vector mQ;
  double mAlpha = 1.0;
};

template <class T>
double VoxelEqSolverPCG<T>::Solve(bool continueSolve) {
  static const char* const kRestartText = "  Reinitial the iteration ";
  static const char* const kResidualText = "\tResidual: ";
  static const char* const kAlphaText = "   \tAlpha: ";
  static const char* const kFinalText = "No iters: ";
  static const char* const kErrorNormText = "\tError Norm: ";
  static const char* const kMatrixResidualText = "Matrix residual: ";
  static const char* const kFractionalChangeText = "Max fractional change: ";
  static const char* const kExceededText = " exceeded criterion ";

  this->mSolveFailed = false;
  if (this->mFreeCount < 1) return 0.0;
  const int n = this->mDofCount;
  const int m = this->MaxIterations();
  const int cap = (4 * m) / 3;
  // A device solver frees the device arrays of its previous solve and uploads the
  // system again; continuing, it refreshes the arrays it has.
  const bool gpu = this->IsGpu();
  if (gpu && !continueSolve) this->ReleaseDeviceMemory();
  if (!continueSolve) {
    this->mPrecondInput = &this->mWork;
    this->mPrecondOutput = &mZ;
    this->mPrecondScratch = &mQ;
    ZeroWork();
    this->SetupLevels();
  } else if (gpu) {
    this->UploadSystem();
  }
  Vector& u = *this->mSolution;
  Vector& r = this->mWork;
  const unsigned print = this->mPrintFlags;

  // Reference norm: the residual of the prescribed values alone.
  this->Copy(n, u, mZ);
  this->SetFreeValues(mZ, 0.0);
  ResidualOf(kZVector);
  this->mRhsNorm = this->Norm(r);
  if (this->mRhsNorm < 1e-27) {
    // Nothing drives the system: the solution is the prescribed values.
    this->SetFreeValues(u, 0.0);
    this->mIterations = 0;
    this->mSumResidual = 0.0;
    this->mChangeMeasure = 0.0;
    return Finish(0.0);
  }
  this->Fill(mZ, n, 0.0);

  ResidualOf(kSolutionVector);
  double cur = this->Norm(r);
  this->mChangeMeasure = 1.0;
  this->mSumResidual = cur;
  this->mIterations = 0;
  this->mStepsSinceReset = 0;
  mAlpha = 1.0;
  double e = 1.0;
  double best = cur;
  double maxRes = cur;
  double rhoPrev = 0.0;
  double printThreshold = 0.1 * cur;
  double history[1000];

  while (std::isfinite(cur)) {
    ++this->mStepsSinceReset;
    maxRes = std::max(maxRes, cur);
    bool restart = false;
    if (maxRes / cur > 1000.0) {
      // The residual has fallen far below its peak: recompute it from the solution.
      ResidualOf(kSolutionVector);
      maxRes = this->Norm(r);
      this->mSumResidual = maxRes;
      if (print & T::kPrintProgress) SolverLine() << "#" << this->mIterations << kRestartText;
      restart = true;
    }
    this->ApplyPreconditioner();
    const double rho = this->Dot(r, mZ);
    if (restart || this->mIterations == 0 || (e < 0.5 && this->mStepsSinceReset > 50)) {
      this->Copy(n, mZ, mP);
      this->mStepsSinceReset = 0;
    } else {
      this->Axpy(mZ, mP, rho / rhoPrev, mP);
    }
    const double pq = DirectionCurvature();
    if (std::abs(pq) < 1e-90) break;
    mAlpha = rho / pq;
    cur = this->StepAndResidualNorm(u, mP, mAlpha, r, mQ);
    rhoPrev = rho;
    this->mSumResidual = cur;
    const bool converged = cur < this->mAbsTolerance;
    if (converged) {
      const double norm = this->Norm(u);
      this->mChangeMeasure = norm > 0.0 ? this->Norm(mP) * mAlpha / norm : 0.0;
    }
    ++this->mIterations;
    const unsigned it = this->mIterations;
    if ((print & T::kPrintProgress) && cur < printThreshold) {
      SolverLine() << "#" << it << kResidualText << cur << kAlphaText << mAlpha;
      printThreshold *= 0.1;
    }
    bool lowered = false;
    if (cur < best) {
      best = 1.001 * cur;
      lowered = true;
    }
    // e follows the step length; after 100 iterations it is the mean of the last ten.
    e = 0.1 * std::abs(mAlpha) + 0.9 * e;
    if (it < 1000) {
      history[it] = mAlpha;
      if (it > 100) {
        double sum = 0.0;
        for (unsigned k = it - 10; k < it; ++k) sum += std::abs(history[k]);
        e = sum / 10.0;
      }
    }
    if (e < 0.01 || converged || static_cast<int>(it) >= cap || (static_cast<int>(it) > m && lowered)) break;
  }

  if (print & T::kPrintFinal) {
    SolverLine() << kFinalText << this->mIterations << kResidualText << this->mSumResidual << kErrorNormText
                 << this->mChangeMeasure;
  }
  if ((print & T::kPrintWarnings) && static_cast<int>(this->mIterations) >= cap) {
    if (this->mSumResidual > this->mAbsTolerance)
      SolverLine() << kMatrixResidualText << static_cast<float>(this->mSumResidual) << kExceededText
                   << static_cast<float>(this->mAbsTolerance);
    if (this->mChangeMeasure > this->mChangeCriterion)
      SolverLine() << kFractionalChangeText << static_cast<float>(this->mChangeMeasure) << kExceededText
                   << static_cast<float>(this->mChangeCriterion);
  }
  return Finish(this->mSumResidual);
}

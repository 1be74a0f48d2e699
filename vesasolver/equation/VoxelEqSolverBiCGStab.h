#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "vesasolver/kernels/SolverLog.h"

// Preconditioned BiCGStab over an equation-solver class T, written once for every T
// like VoxelEqSolverPCG. It restarts from a fresh shadow residual when the iteration
// stalls and from the prescribed values once after a NaN; a second NaN ends it.
template <class T>
class VoxelEqSolverBiCGStab : public T {
 public:
  using Vector = typename T::Vector;

  static constexpr int kSolutionVector = 1;
  static constexpr int kResidualVector = 2;
  static constexpr int kShadowVector = 21;
  static constexpr int kPVector = 22;
  static constexpr int kPHatVector = 23;
  static constexpr int kVVector = 24;
  static constexpr int kSHatVector = 25;
  static constexpr int kTVector = 26;

  template <class... Args>
  explicit VoxelEqSolverBiCGStab(Args&&... args) : T(std::forward<Args>(args)...) {}

  void SetDofCount(int n, int elementCapacity) override {
    T::SetDofCount(n, elementCapacity);
    for (Vector* v : Vectors()) v->assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  }

  void ZeroWork() override {
    T::ZeroWork();
    for (Vector* v : Vectors()) this->Fill(*v, this->mDofCount, 0.0);
    if (auto* coarse = this->CoarseLevel()) coarse->ZeroWork();
  }

  double Solve(bool continueSolve) override;

  std::size_t MemoryBytes() const override {
    return T::MemoryBytes() + (sizeof(*this) - sizeof(T)) +
           sizeof(double) * (mShadow.capacity() + mP.capacity() + mPHat.capacity() + mV.capacity() +
                             mSHat.capacity() + mT.capacity());
  }

  // Restarts the shadow residual when the residual has fallen by more than 1e5 from
  // its peak; true when it did (or when the residual is negative).
  bool CheckRestart(double& maxRes, double& rhoRef) {
    const double residual = this->mSumResidual;
    if (residual < 0.0) return true;
    if (residual > maxRes) maxRes = residual;
    if (maxRes / residual > 100000.0) {
      rhoRef = residual * residual;
      this->Copy(this->mDofCount, this->mWork, mShadow);
      maxRes = residual;
      if (this->mPrintFlags & T::kPrintProgress)
        SolverLine() << "#" << this->mIterations << "  Reinitial the iteration ";
      return true;
    }
    return false;
  }

  void ResidualOf(int id) { this->CalcResidual(VectorOf(id), this->mWork); }

  double Alpha() const { return mAlpha; }

 protected:
  std::array<Vector*, 6> Vectors() { return {&mShadow, &mP, &mPHat, &mV, &mSHat, &mT}; }

  Vector& VectorOf(int id) {
    switch (id) {
      case kSolutionVector:
        return *this->mSolution;
      case kShadowVector:
        return mShadow;
      case kPVector:
        return mP;
      case kPHatVector:
        return mPHat;
      case kVVector:
        return mV;
      case kSHatVector:
        return mSHat;
      case kTVector:
        return mT;
      default:
        return this->mWork;
    }
  }

  static double Ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

  double Finish(double value) {
    const bool finite = std::isfinite(value) && this->FreeValuesFinite(*this->mSolution);
    this->mSolveFailed = !finite;
    if (!finite) {
      this->mSumResidual = std::numeric_limits<double>::quiet_NaN();
      return this->mSumResidual;
    }
    return value;
  }

  Vector mShadow;
  Vector mP;
  Vector mPHat;
  Vector mV;
  Vector mSHat;
  Vector mT;
  double mAlpha = 1.0;
};

template <class T>
double VoxelEqSolverBiCGStab<T>::Solve(bool /*continueSolve*/) {
  static const char* const kAlphaNaN = "***** mAlpha is not a Number";
  static const char* const kAlphaNaNRestart = "***** mAlpha is not a Number, Initial mSysUnknowns";
  static const char* const kResidualNaN = "***** mSumResidual is not a Number";
  static const char* const kResidualNaNRestart1 =
      "***** mSumResidual is not a Number, Initial mSysUnknowns 1";
  static const char* const kResidualNaNRestart2 =
      "***** mSumResidual is not a Number, Initial mSysUnknowns 2";
  static const char* const kOmegaNaN = "***** lOmega is not a Number";
  static const char* const kOmegaNaNRestart = "***** lOmega is not a Number, Initial mSysUnknowns";

  this->mSolveFailed = false;
  if (this->mFreeCount < 1) return 0.0;
  const int n = this->mDofCount;
  const int m = this->MaxIterations();
  ZeroWork();
  this->SetupLevels();
  Vector& u = *this->mSolution;
  Vector& r = this->mWork;
  const unsigned print = this->mPrintFlags;
  auto isNaN = [](double v) { return !(v == 0.0 || v < 0.0 || v > 0.0); };

  // Reference norm: the residual of the prescribed values alone.
  this->Copy(n, u, mP);
  this->SetFreeValues(mP, 0.0);
  ResidualOf(kPVector);
  this->mRhsNorm = this->Norm(r);
  if (this->mRhsNorm < 1e-27) {
    // Nothing drives the system: the solution is the prescribed values.
    this->SetFreeValues(u, 0.0);
    this->mIterations = 0;
    this->mSumResidual = 0.0;
    this->mChangeMeasure = 0.0;
    return Finish(0.0);
  }
  this->Fill(mP, n, 0.0);

  ResidualOf(kSolutionVector);
  this->mSumResidual = this->Norm(r);
  bool nanRestarted = false;

  for (;;) {
    // (Re)start; after a NaN from the prescribed values alone.
    if (isNaN(this->mSumResidual)) {
      this->SetFreeValues(u, 0.0);
      ResidualOf(kSolutionVector);
      this->mSumResidual = this->Norm(r);
      nanRestarted = true;
    }
    this->Copy(n, r, mShadow);
    double maxRes = this->mSumResidual;
    double rhoRef = this->mSumResidual * this->mSumResidual;
    double omega = 1.0;
    double rhoPrev = 1.0;
    mAlpha = 1.0;
    this->mChangeMeasure = 1.0;
    this->mIterations = 0;
    double printThreshold = 0.1 * this->mSumResidual;

    for (;;) {
      bool restarted = CheckRestart(maxRes, rhoRef);
      double rho = this->Dot(r, mShadow);
      if (std::abs(rho / rhoRef) < 1e-39) {
        ResidualOf(kSolutionVector);
        this->mSumResidual = this->Norm(r);
        rho = this->mSumResidual * this->mSumResidual;
        rhoRef = rho;
        this->Copy(n, r, mShadow);
        if (print & T::kPrintProgress)
          SolverLine() << "#" << this->mIterations << "  Reinitial the iteration RoP";
        maxRes = this->mSumResidual;
        restarted = true;
      }
      if (this->mIterations == 0 || restarted) {
        this->Copy(n, r, mP);
      } else {
        const double beta = (rho * mAlpha) / (omega * rhoPrev);
        this->Axpy(r, mP, beta, mP);
        this->Axpy(mP, mV, -beta * omega, mP);
      }

      this->mPrecondInput = &mP;
      this->mPrecondOutput = &mPHat;
      this->mPrecondScratch = &mT;
      this->ApplyPreconditioner();
      this->CalcAVect(mPHat, mV);
      mAlpha = rho / this->Dot(mShadow, mV);
      if (isNaN(mAlpha)) {
        if (nanRestarted) {
          SolverLine() << kAlphaNaN;
          return Finish(mAlpha);
        }
        this->mSumResidual = mAlpha;
        SolverLine() << kAlphaNaNRestart;
        break;
      }

      // Half step: r becomes s.
      this->Axpy(r, mV, -mAlpha, r);
      this->Axpy(u, mPHat, mAlpha, u);
      this->mSumResidual = this->Norm(r);
      // An exact half step (s = 0) ends the iteration at once: the second half would
      // divide 0 by 0.
      if ((this->mSumResidual<this->mAbsTolerance&& this->mIterations> 1) || this->mSumResidual == 0.0) {
        this->mChangeMeasure = Ratio(this->Norm(mPHat) * mAlpha, this->Norm(u));
        goto done;
      }
      if (isNaN(this->mSumResidual)) {
        if (nanRestarted) {
          SolverLine() << kResidualNaN;
          return Finish(this->mSumResidual);
        }
        SolverLine() << kResidualNaNRestart1;
        break;
      }

      this->mPrecondInput = &r;
      this->mPrecondOutput = &mSHat;
      this->mPrecondScratch = &mT;
      this->ApplyPreconditioner();
      this->CalcAVect(mSHat, mT);
      omega = this->Dot(r, mT) / this->Dot(mT, mT);
      if (isNaN(omega)) {
        if (nanRestarted) {
          SolverLine() << kOmegaNaN;
          return Finish(omega);
        }
        this->mSumResidual = omega;
        SolverLine() << kOmegaNaNRestart;
        break;
      }

      this->Axpy(u, mSHat, omega, u);
      this->Axpy(r, mT, -omega, r);
      this->mSumResidual = this->Norm(r);
      const bool converged = this->mSumResidual<this->mAbsTolerance&& this->mIterations> 2;
      if (converged) this->mChangeMeasure = Ratio(this->Norm(mSHat) * mAlpha, this->Norm(u));
      rhoPrev = rho;
      if (isNaN(this->mSumResidual)) {
        if (nanRestarted) {
          SolverLine() << kResidualNaN;
          return Finish(this->mSumResidual);
        }
        SolverLine() << kResidualNaNRestart2;
        break;
      }

      ++this->mIterations;
      if ((print & T::kPrintProgress) && this->mSumResidual < printThreshold) {
        SolverLine() << "#" << this->mIterations << "\tResidual: " << this->mSumResidual;
        printThreshold *= 0.1;
      }
      if (static_cast<int>(this->mIterations) >= m || converged || this->StopRequest() != 0) goto done;
    }
  }

done:
  if (print & T::kPrintFinal) {
    SolverLine() << "No iters: " << this->mIterations << "\tResidual: " << this->mSumResidual
                 << "\tError Norm: " << this->mChangeMeasure;
  }
  return Finish(this->mSumResidual);
}

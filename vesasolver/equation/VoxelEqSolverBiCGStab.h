#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "vesasolver/kernels/SolverLog.h"

#include "vesasolver/equation/KrylovIteration.h"
#include "vesasolver/equation/TeamFollow.h"

// Preconditioned BiCGStab over an equation-solver class T, written once for every T
// like VoxelEqSolverPCG. It restarts from a fresh shadow residual when the iteration
// stalls and from the prescribed values once after a NaN; a second NaN ends it.
template <class T>
class VoxelEqSolverBiCGStab : public KrylovIteration<T, VoxelEqSolverBiCGStab<T>> {
  using Base = KrylovIteration<T, VoxelEqSolverBiCGStab<T>>;
  friend Base;

 public:
  using Vector = typename T::Vector;

  template <class... Args>
  explicit VoxelEqSolverBiCGStab(Args&&... args) : Base(std::forward<Args>(args)...) {}

  double Solve(bool continueSolve) override;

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

 protected:
  // BiCGStab runs on the processor: its vectors are whole on every solver.
  static constexpr bool kDeviceVectors = false;
  static constexpr std::array<Vector VoxelEqSolverBiCGStab::*, 6> OwnVectors() {
    return {&VoxelEqSolverBiCGStab::mShadow, &VoxelEqSolverBiCGStab::mP, &VoxelEqSolverBiCGStab::mPHat,
            &VoxelEqSolverBiCGStab::mV,      &VoxelEqSolverBiCGStab::mSHat, &VoxelEqSolverBiCGStab::mT};
  }

  // How a cycle of iterations (from one start of the shadow residual) ends.
  enum class CycleEnd { kDone, kNaNRestart, kFailed };

  // What a cycle carries from one step to the next besides the vectors.
  struct Cycle {
    double maxRes;  // peak residual since the shadow residual was set
    double rhoRef;  // r . shadow when it was set
    double omega;
    double rhoPrev;
    double printThreshold;
  };

  static bool IsNaN(double v) { return !(v == 0.0 || v < 0.0 || v > 0.0); }
  static double Ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

  Cycle StartCycle(bool& nanRestarted);
  CycleEnd RunCycle(bool& nanRestarted, int maxIterations);
  double NextRho(Cycle& c, bool& restarted);
  void NextDirection(const Cycle& c, double rho, bool restarted);
  CycleEnd HalfStep(bool nanRestarted, double rho, bool& converged);
  CycleEnd SecondHalfStep(Cycle& c, bool nanRestarted, double rho, bool& converged);
  void ReportEnd();

  static constexpr const char* kAlphaNaN = "***** mAlpha is not a Number";
  static constexpr const char* kAlphaNaNRestart = "***** mAlpha is not a Number, Initial mSysUnknowns";
  static constexpr const char* kResidualNaN = "***** mSumResidual is not a Number";
  static constexpr const char* kResidualNaNRestart1 = "***** mSumResidual is not a Number, Initial mSysUnknowns 1";
  static constexpr const char* kResidualNaNRestart2 = "***** mSumResidual is not a Number, Initial mSysUnknowns 2";
  static constexpr const char* kOmegaNaN = "***** lOmega is not a Number";
  static constexpr const char* kOmegaNaNRestart = "***** lOmega is not a Number, Initial mSysUnknowns";

  Vector mShadow;
  Vector mP;
  Vector mPHat;
  Vector mV;
  Vector mSHat;
  Vector mT;
};

template <class T>
double VoxelEqSolverBiCGStab<T>::Solve(bool /*continueSolve*/) {
  this->mSolveFailed = false;
  if (this->mFreeCount < 1) return 0.0;
  const int m = this->MaxIterations();
  this->ZeroWork();
  this->SetupLevels();
  if (!this->MeasureLoad(mP)) return this->Finish(0.0);

  this->ResidualOf(*this->mSolution);
  this->mSumResidual = this->Norm(this->mWork);
  bool nanRestarted = false;
  for (;;) {
    const CycleEnd end = RunCycle(nanRestarted, m);
    if (end == CycleEnd::kFailed) return this->Finish(std::numeric_limits<double>::quiet_NaN());
    if (end == CycleEnd::kDone) break;
  }
  ReportEnd();
  return this->Finish(this->mSumResidual);
}

// (Re)starts the shadow residual and the scalars; after a NaN from the prescribed
// values alone.
template <class T>
typename VoxelEqSolverBiCGStab<T>::Cycle VoxelEqSolverBiCGStab<T>::StartCycle(bool& nanRestarted) {
  Vector& r = this->mWork;
  if (IsNaN(this->mSumResidual)) {
    this->SetFreeValues(*this->mSolution, 0.0);
    this->ResidualOf(*this->mSolution);
    this->mSumResidual = this->Norm(r);
    nanRestarted = true;
  }
  this->Copy(this->mDofCount, r, mShadow);
  Cycle c;
  c.maxRes = this->mSumResidual;
  c.rhoRef = this->mSumResidual * this->mSumResidual;
  c.omega = 1.0;
  c.rhoPrev = 1.0;
  this->mAlpha = 1.0;
  this->mChangeMeasure = 1.0;
  this->mIterations = 0;
  c.printThreshold = 0.1 * this->mSumResidual;
  return c;
}

// Iterates from a fresh start until the solve ends or a NaN asks for a restart.
template <class T>
typename VoxelEqSolverBiCGStab<T>::CycleEnd VoxelEqSolverBiCGStab<T>::RunCycle(bool& nanRestarted,
                                                                              int maxIterations) {
  Cycle c = StartCycle(nanRestarted);
  for (;;) {
    FollowFreeCores();
    bool restarted = CheckRestart(c.maxRes, c.rhoRef);
    const double rho = NextRho(c, restarted);
    NextDirection(c, rho, restarted);
    bool converged = false;
    CycleEnd end = HalfStep(nanRestarted, rho, converged);
    if (converged || end != CycleEnd::kDone) return end;
    end = SecondHalfStep(c, nanRestarted, rho, converged);
    if (end != CycleEnd::kDone) return end;

    ++this->mIterations;
    double& printThreshold = c.printThreshold;
    if ((this->mPrintFlags & T::kPrintProgress) && this->mSumResidual < printThreshold) {
      SolverLine() << "#" << this->mIterations << "\tResidual: " << this->mSumResidual;
      printThreshold *= 0.1;
    }
    if (static_cast<int>(this->mIterations) >= maxIterations || converged || this->StopRequest() != 0)
      return CycleEnd::kDone;
  }
}

// rho = r . shadow; when it has fallen below 1e-39 of its reference the shadow
// residual starts again from the true residual.
template <class T>
double VoxelEqSolverBiCGStab<T>::NextRho(Cycle& c, bool& restarted) {
  Vector& r = this->mWork;
  double rho = this->Dot(r, mShadow);
  if (std::abs(rho / c.rhoRef) < 1e-39) {
    this->ResidualOf(*this->mSolution);
    this->mSumResidual = this->Norm(r);
    rho = this->mSumResidual * this->mSumResidual;
    c.rhoRef = rho;
    this->Copy(this->mDofCount, r, mShadow);
    if (this->mPrintFlags & T::kPrintProgress)
      SolverLine() << "#" << this->mIterations << "  Reinitial the iteration RoP";
    c.maxRes = this->mSumResidual;
    restarted = true;
  }
  return rho;
}

// p = r at the first step and after a restart, else p = r + beta (p - omega v).
template <class T>
void VoxelEqSolverBiCGStab<T>::NextDirection(const Cycle& c, double rho, bool restarted) {
  Vector& r = this->mWork;
  if (this->mIterations == 0 || restarted) {
    this->Copy(this->mDofCount, r, mP);
  } else {
    const double beta = (rho * this->mAlpha) / (c.omega * c.rhoPrev);
    this->Axpy(r, mP, beta, mP);
    this->Axpy(mP, mV, -beta * c.omega, mP);
  }
}

// pHat = M p, v = K pHat, alpha, and the half step: r becomes s, u += alpha pHat.
// An exact half step (s = 0) ends the iteration at once as converged: the second
// half would divide 0 by 0.
template <class T>
typename VoxelEqSolverBiCGStab<T>::CycleEnd VoxelEqSolverBiCGStab<T>::HalfStep(bool nanRestarted, double rho,
                                                                              bool& converged) {
  Vector& u = *this->mSolution;
  Vector& r = this->mWork;
  double& mAlpha = this->mAlpha;
  this->mPrecondInput = &mP;
  this->mPrecondOutput = &mPHat;
  this->mPrecondScratch = &mT;
  this->ApplyPreconditioner();
  this->CalcAVect(mPHat, mV);
  mAlpha = rho / this->Dot(mShadow, mV);
  if (IsNaN(mAlpha)) {
    if (nanRestarted) {
      SolverLine() << kAlphaNaN;
      return CycleEnd::kFailed;
    }
    this->mSumResidual = mAlpha;
    SolverLine() << kAlphaNaNRestart;
    return CycleEnd::kNaNRestart;
  }

  this->Axpy(r, mV, -mAlpha, r);
  this->Axpy(u, mPHat, mAlpha, u);
  this->mSumResidual = this->Norm(r);
  if ((this->mSumResidual < this->mAbsTolerance && this->mIterations > 1) || this->mSumResidual == 0.0) {
    this->mChangeMeasure = Ratio(this->Norm(mPHat) * mAlpha, this->Norm(u));
    converged = true;
    return CycleEnd::kDone;
  }
  if (IsNaN(this->mSumResidual)) {
    if (nanRestarted) {
      SolverLine() << kResidualNaN;
      return CycleEnd::kFailed;
    }
    SolverLine() << kResidualNaNRestart1;
    return CycleEnd::kNaNRestart;
  }
  return CycleEnd::kDone;
}

// sHat = M s, t = K sHat, omega, and the second half step: u += omega sHat,
// r -= omega t. converged when the residual is below the tolerance after the
// third iteration.
template <class T>
typename VoxelEqSolverBiCGStab<T>::CycleEnd VoxelEqSolverBiCGStab<T>::SecondHalfStep(Cycle& c, bool nanRestarted,
                                                                                    double rho, bool& converged) {
  Vector& u = *this->mSolution;
  Vector& r = this->mWork;
  double& omega = c.omega;
  this->mPrecondInput = &r;
  this->mPrecondOutput = &mSHat;
  this->mPrecondScratch = &mT;
  this->ApplyPreconditioner();
  this->CalcAVect(mSHat, mT);
  omega = this->Dot(r, mT) / this->Dot(mT, mT);
  if (IsNaN(omega)) {
    if (nanRestarted) {
      SolverLine() << kOmegaNaN;
      return CycleEnd::kFailed;
    }
    this->mSumResidual = omega;
    SolverLine() << kOmegaNaNRestart;
    return CycleEnd::kNaNRestart;
  }

  this->Axpy(u, mSHat, omega, u);
  this->Axpy(r, mT, -omega, r);
  this->mSumResidual = this->Norm(r);
  converged = this->mSumResidual < this->mAbsTolerance && this->mIterations > 2;
  if (converged) this->mChangeMeasure = Ratio(this->Norm(mSHat) * this->mAlpha, this->Norm(u));
  c.rhoPrev = rho;
  if (IsNaN(this->mSumResidual)) {
    if (nanRestarted) {
      SolverLine() << kResidualNaN;
      return CycleEnd::kFailed;
    }
    SolverLine() << kResidualNaNRestart2;
    return CycleEnd::kNaNRestart;
  }
  return CycleEnd::kDone;
}

template <class T>
void VoxelEqSolverBiCGStab<T>::ReportEnd() {
  if (this->mPrintFlags & T::kPrintFinal) {
    SolverLine() << "No iters: " << this->mIterations << "\tResidual: " << this->mSumResidual
              << "\tError Norm: " << this->mChangeMeasure;
  }
}

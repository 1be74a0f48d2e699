#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "vesasolver/kernels/SolverLog.h"

#include "vesasolver/equation/KrylovIteration.h"
#include "vesasolver/equation/TeamFollow.h"

// Preconditioned conjugate gradients over an equation-solver class T. The iteration
// works on any T through its operator (CalcAVect, CalcResidual), its preconditioner
// (ResetPreconditioner, ApplyPreconditioner) and its vector algebra over the free
// DOFs, so one text serves the single-level, multigrid and device solvers.
template <class T>
class VoxelEqSolverPCG : public KrylovIteration<T, VoxelEqSolverPCG<T>> {
  using Base = KrylovIteration<T, VoxelEqSolverPCG<T>>;
  friend Base;

 public:
  using Vector = typename T::Vector;

  template <class... Args>
  explicit VoxelEqSolverPCG(Args&&... args) : Base(std::forward<Args>(args)...) {}

  double Solve(bool continueSolve) override;

  // q = K p is taken anew in every step, the first one included, continued solves
  // too; between solves it holds nothing.
  Vector* SetupScratch() override {
    return this->mSolution && mQ.size() == this->mSolution->size() ? &mQ : nullptr;
  }

  // q = K p; returns p . q.
  double DirectionCurvature() {
    this->CalcAVect(mP, mQ);
    return this->Dot(mQ, mP);
  }

 protected:
  // On a device solver z, p and q live on the device.
  static constexpr bool kDeviceVectors = true;
  static constexpr std::array<Vector VoxelEqSolverPCG::*, 3> OwnVectors() {
    return {&VoxelEqSolverPCG::mZ, &VoxelEqSolverPCG::mP, &VoxelEqSolverPCG::mQ};
  }

  // What the iteration carries from one step to the next besides the vectors.
  struct State {
    int maxIterations;  // m
    int cap;            // 4 m / 3, the hard limit
    double cur;         // residual norm after the last step
    double start;       // residual norm of the starting solution
    double e;           // mean step length
    double best;        // 1.001 x the residual that last lowered it
    double maxRes;      // peak residual since the last restart
    double rhoPrev;
    double printThreshold;
    double history[1000];  // step lengths by iteration
  };

  void PrepareSystem(bool continueSolve);
  void Iterate();
  bool RestartIfFarBelowPeak(State& s);
  bool StrengthenIfSlow(const State& s);
  double NextDirection(const State& s, bool restart);
  bool TakeStep(State& s, double rho, double pq);
  bool StopAfterStep(State& s, bool converged);
  void TrackStepLength(State& s, unsigned it);
  void ReportEnd(const State& s);

  static constexpr const char* kRestartText = "  Reinitial the iteration ";
  // Every so many steps an iteration whose rate so far predicts more than
  // kSlowSteps steps in all asks the preconditioner to strengthen itself.
  static constexpr unsigned kStrengthenAfterSteps = 12;
  static constexpr double kSlowSteps = 20.0;
  static constexpr const char* kResidualText = "\tResidual: ";
  static constexpr const char* kAlphaText = "   \tAlpha: ";
  static constexpr const char* kFinalText = "No iters: ";
  static constexpr const char* kErrorNormText = "\tError Norm: ";
  static constexpr const char* kMatrixResidualText = "Matrix residual: ";
  static constexpr const char* kFractionalChangeText = "Max fractional change: ";
  static constexpr const char* kExceededText = " exceeded criterion ";

  Vector mZ;
  Vector mP;
  Vector mQ;
};

template <class T>
double VoxelEqSolverPCG<T>::Solve(bool continueSolve) {
  this->mSolveFailed = false;
  if (this->mFreeCount < 1) return 0.0;
  PrepareSystem(continueSolve);
  if (!this->MeasureLoad(mZ)) return this->Finish(0.0);
  Iterate();
  return this->Finish(this->mSumResidual);
}

// A device solver frees the device arrays of its previous solve and uploads the
// system again; continuing, it refreshes the arrays it has.
template <class T>
void VoxelEqSolverPCG<T>::PrepareSystem(bool continueSolve) {
  const bool gpu = this->IsGpu();
  if (gpu && !continueSolve) this->ReleaseDeviceMemory();
  if (!continueSolve) {
    this->mPrecondInput = &this->mWork;
    this->mPrecondOutput = &mZ;
    this->mPrecondScratch = &mQ;
    this->ZeroWork();
    this->SetupLevels();
  } else if (gpu) {
    this->UploadSystem();
  }
}

template <class T>
void VoxelEqSolverPCG<T>::Iterate() {
  Vector& r = this->mWork;
  this->ResidualOf(*this->mSolution);
  State s;
  s.maxIterations = this->MaxIterations();
  s.cap = (4 * s.maxIterations) / 3;
  s.cur = this->Norm(r);
  s.start = s.cur;
  this->mChangeMeasure = 1.0;
  this->mSumResidual = s.cur;
  this->mIterations = 0;
  this->mStepsSinceReset = 0;
  this->mAlpha = 1.0;
  s.e = 1.0;
  s.best = s.cur;
  s.maxRes = s.cur;
  s.rhoPrev = 0.0;
  s.printThreshold = 0.1 * s.cur;

  while (std::isfinite(s.cur)) {
    FollowFreeCores();
    ++this->mStepsSinceReset;
    bool restart = RestartIfFarBelowPeak(s);
    if (StrengthenIfSlow(s)) restart = true;
    const double rho = NextDirection(s, restart);
    const double pq = DirectionCurvature();
    if (std::abs(pq) < 1e-90) break;
    const bool converged = TakeStep(s, rho, pq);
    if (StopAfterStep(s, converged)) break;
  }
  ReportEnd(s);
}

// Once the residual has fallen far below its peak, recomputes it from the solution.
template <class T>
bool VoxelEqSolverPCG<T>::RestartIfFarBelowPeak(State& s) {
  s.maxRes = std::max(s.maxRes, s.cur);
  if (s.maxRes / s.cur <= 1000.0) return false;
  this->ResidualOf(*this->mSolution);
  s.maxRes = this->Norm(this->mWork);
  this->mSumResidual = s.maxRes;
  if (this->mPrintFlags & T::kPrintProgress) SolverLine() << "#" << this->mIterations << kRestartText;
  return true;
}

// Every kStrengthenAfterSteps steps: when the mean rate of the steps so far would
// take more than kSlowSteps steps to reach the tolerance, the preconditioner is
// asked to strengthen itself; true when it did.
template <class T>
bool VoxelEqSolverPCG<T>::StrengthenIfSlow(const State& s) {
  const unsigned it = this->mIterations;
  if (it == 0 || it % kStrengthenAfterSteps != 0) return false;
  const double reached = s.cur / s.start, wanted = this->mAbsTolerance / s.start;
  if (!(wanted < 1.0)) return false;
  const bool slow = !(reached < 1.0) || it * std::log(wanted) / std::log(reached) > kSlowSteps;
  return slow && this->StrengthenPreconditioner();
}

// z = M r and the new search direction p; returns rho = r . z. The direction starts
// again from z at a restart, at the first step and every 51 steps while steps are
// short.
template <class T>
double VoxelEqSolverPCG<T>::NextDirection(const State& s, bool restart) {
  this->ApplyPreconditioner();
  const double rho = this->Dot(this->mWork, mZ);
  if (restart || this->mIterations == 0 || (s.e < 0.5 && this->mStepsSinceReset > 50)) {
    this->Copy(this->mDofCount, mZ, mP);
    this->mStepsSinceReset = 0;
  } else {
    this->Axpy(mZ, mP, rho / s.rhoPrev, mP);
  }
  return rho;
}

// u += alpha p, r -= alpha q; true when the residual is below the tolerance.
template <class T>
bool VoxelEqSolverPCG<T>::TakeStep(State& s, double rho, double pq) {
  Vector& u = *this->mSolution;
  this->mAlpha = rho / pq;
  s.cur = this->StepAndResidualNorm(u, mP, this->mAlpha, this->mWork, mQ);
  s.rhoPrev = rho;
  this->mSumResidual = s.cur;
  const bool converged = s.cur < this->mAbsTolerance;
  if (converged) {
    const double norm = this->Norm(u);
    this->mChangeMeasure = norm > 0.0 ? this->Norm(mP) * this->mAlpha / norm : 0.0;
  }
  return converged;
}

// Counts the step and tells whether the iteration ends: converged, steps too short,
// the cap reached, or past m a step that lowers the best residual.
template <class T>
bool VoxelEqSolverPCG<T>::StopAfterStep(State& s, bool converged) {
  ++this->mIterations;
  const unsigned it = this->mIterations;
  const double cur = s.cur;
  const double mAlpha = this->mAlpha;
  double& printThreshold = s.printThreshold;
  if ((this->mPrintFlags & T::kPrintProgress) && cur < printThreshold) {
    SolverLine() << "#" << it << kResidualText << cur << kAlphaText << mAlpha;
    printThreshold *= 0.1;
  }
  bool lowered = false;
  if (cur < s.best) {
    s.best = 1.001 * cur;
    lowered = true;
  }
  TrackStepLength(s, it);
  const int m = s.maxIterations;
  return s.e < 0.01 || converged || static_cast<int>(it) >= s.cap || (static_cast<int>(it) > m && lowered);
}

// e follows the step length; after 100 iterations it is the mean of the last ten.
template <class T>
void VoxelEqSolverPCG<T>::TrackStepLength(State& s, unsigned it) {
  s.e = 0.1 * std::abs(this->mAlpha) + 0.9 * s.e;
  if (it < 1000) {
    s.history[it] = this->mAlpha;
    if (it > 100) {
      double sum = 0.0;
      for (unsigned k = it - 10; k < it; ++k) sum += std::abs(s.history[k]);
      s.e = sum / 10.0;
    }
  }
}

// The final line and, when the cap ended the solve, what it left unmet.
template <class T>
void VoxelEqSolverPCG<T>::ReportEnd(const State& s) {
  const unsigned print = this->mPrintFlags;
  const int cap = s.cap;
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
}

#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

// What the Krylov iterations over an equation-solver class T share: the storage of
// their own vectors, the reference norm that starts a solve, and the end of a solve.
// Derived (VoxelEqSolverPCG<T>, VoxelEqSolverBiCGStab<T>) names its vectors through
// a static OwnVectors() (pointers to its members) and says by kDeviceVectors
// whether a device solver keeps them on the device.
template <class T, class Derived>
class KrylovIteration : public T {
 public:
  using Vector = typename T::Vector;

  template <class... Args>
  explicit KrylovIteration(Args&&... args) : T(std::forward<Args>(args)...) {}

  // Vectors kept on the device have host copies of one entry on a device solver.
  void SetDofCount(int n, int elementCapacity) override {
    T::SetDofCount(n, elementCapacity);
    const int size = Derived::kDeviceVectors && this->IsGpu() ? std::min(n, 1) : n;
    for (auto member : Derived::OwnVectors())
      (Self().*member).assign(static_cast<std::size_t>(std::max(size, 0)), 0.0);
  }

  void ZeroWork() override {
    T::ZeroWork();
    for (auto member : Derived::OwnVectors()) {
      Vector& v = Self().*member;
      if (Derived::kDeviceVectors) this->RegisterVector(&v, this->mDofCount, false);
      this->Fill(v, this->mDofCount, 0.0);
    }
    if (auto* coarse = this->CoarseLevel()) coarse->ZeroWork();
  }

  std::size_t MemoryBytes() const override {
    const Derived& self = static_cast<const Derived&>(*this);
    std::size_t entries = 0;
    for (auto member : Derived::OwnVectors()) entries += (self.*member).capacity();
    return T::MemoryBytes() + (sizeof(Derived) - sizeof(T)) + sizeof(double) * entries;
  }

  // work = b - K x.
  void ResidualOf(const Vector& x) { this->CalcResidual(x, this->mWork); }

  double Alpha() const { return mAlpha; }

 protected:
  Derived& Self() { return static_cast<Derived&>(*this); }

  // Reference norm: the residual of the prescribed values alone, built in scratch,
  // which is left zero. False when nothing drives the system: the solution is then
  // the prescribed values and the solve ends at once.
  bool MeasureLoad(Vector& scratch) {
    const int n = this->mDofCount;
    this->Copy(n, *this->mSolution, scratch);
    this->SetFreeValues(scratch, 0.0);
    ResidualOf(scratch);
    this->mRhsNorm = this->Norm(this->mWork);
    if (this->mRhsNorm < 1e-27) {
      this->SetFreeValues(*this->mSolution, 0.0);
      this->mIterations = 0;
      this->mSumResidual = 0.0;
      this->mChangeMeasure = 0.0;
      return false;
    }
    this->Fill(scratch, n, 0.0);
    return true;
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

  double mAlpha = 1.0;
};

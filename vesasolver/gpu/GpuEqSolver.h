#pragma once
// The device half shared by the two GPU equation solvers. GpuEqSolver<Base> keeps a
// level's system on the device and runs there the operator, the residual, the
// Jacobi smoother and the vector algebra of the Krylov iteration; the set-up of the
// system stays Base's, on the processor.
//
// Vectors are host vectors that have a device copy once registered: each operation
// takes the host vectors and works on their device copies. An operation whose
// vectors are not all registered (the set-up before the first upload, the residual
// field of the results) runs Base's processor version on the host vectors, as does
// every operation inside a host pass (the tolerance set-up, the coarsest solve).
//
// Device arrays live from SetupLevels to the next ReleaseDeviceMemory. After a
// failed device call has reset the device they are gone: releasing them then only
// forgets the pointers, and a destructor never raises.
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vesasolver/gpu/VoxelEqSolverCuda.h"

template <class Base>
class GpuEqSolver : public Base {
 public:
  using Vector = typename Base::Vector;

  template <class... Args>
  explicit GpuEqSolver(Args&&... args) : Base(std::forward<Args>(args)...) {
    // Every level smooths with weighted Jacobi on the device.
    Base::SetSmootherType(Base::kSmootherJacobi);
  }
  ~GpuEqSolver() override { ReleaseQuietly(); }

  // The device smooths with weighted Jacobi whatever type is asked for.
  void SetSmootherType(int) override { Base::SetSmootherType(Base::kSmootherJacobi); }

  double* RegisterVector(Vector* v, int n, bool upload) override {
    NoteGeneration();
    double* copy = upload ? vesacuda::DeviceUpload(n, v->data()) : vesacuda::DeviceAllocate(n);
    // Appended even when already listed: entry i of both lists belong together.
    this->mRegistered.push_back(v);
    mDeviceCopies.push_back(copy);
    return copy;
  }

  double* DevicePointer(double* v) override { return ConstDevicePointer(v); }

  // The device copy of the first registered vector whose host storage is v; v itself
  // when none is registered.
  double* ConstDevicePointer(const double* v) const {
    for (std::size_t i = 0; i < this->mRegistered.size(); ++i)
      if (this->mRegistered[i]->data() == v) return mDeviceCopies[i];
    return const_cast<double*>(v);
  }

  bool IsGpu() const override { return true; }

  void Download() override {
    Vector* vectors[2] = {&this->mWork, this->mSolution};
    for (Vector* v : vectors)
      if (Registered(*v)) vesacuda::CopyDeviceToHost(static_cast<int>(v->size()), Dev(*v), v->data());
  }

  void SetupLevels() override {
    Base::SetupLevels();  // the multigrid base runs this on its coarser level first
    const int n = this->mDofCount;
    NoteGeneration();
    mDevInvDiag = vesacuda::DeviceUpload(n, this->mDiagonal.data());
    mDevRhs = vesacuda::DeviceUpload(n, this->mRhs->data());
    mDevWeights = vesacuda::DeviceUpload(static_cast<int>(this->mWeights.size()), this->mWeights.data());
    mDevFixedCount = n - this->mFreeCount;
    mDevFixed = vesacuda::DeviceUpload(mDevFixedCount, this->mDofOrder + this->mFreeCount);
    std::vector<int> table(8 * static_cast<std::size_t>(this->mElementCount));
    for (int e = 0; e < this->mElementCount; ++e)
      for (int k = 0; k < 8; ++k) table[8 * static_cast<std::size_t>(e) + k] = this->ElementDof(e, k);
    mDevElements = vesacuda::DeviceUpload(static_cast<int>(table.size()), table.data());
    UploadLevelTables();
    RegisterVector(&this->mWork, n, false);
    RegisterVector(this->mSolution, n, true);
    RegisterLevelVectors();
    mDevAxWork = AxWork();
    PrepareInverseDiagonal();
    if (this->IsFinestLevel()) UploadStiffness();
    mDevSlipCount = static_cast<int>(this->mSlipDofs.size());
    if (mDevSlipCount > 0) {
      mDevSlip = vesacuda::DeviceUpload(mDevSlipCount, this->mSlipDofs.data());
      mDevNormals = vesacuda::DeviceUpload(3 * mDevSlipCount, this->mSlipNormals.data());
    }
  }

  void UploadSystem() override {
    const int n = this->mDofCount;
    vesacuda::CopyHostToDevice(n, this->mDiagonal.data(), mDevInvDiag);
    vesacuda::CopyHostToDevice(n, this->mRhs->data(), mDevRhs);
    mDevAxWork = AxWork();
    PrepareInverseDiagonal();
    if (this->IsFinestLevel()) UploadStiffness();
    if (auto* coarse = this->CoarseLevel()) coarse->UploadSystem();
  }

  void ReleaseDeviceMemory() override {
    if (vesacuda::ResetGeneration() != mGeneration) {
      // A reset has freed them already.
      ForgetDeviceArrays();
      return;
    }
    for (double* copy : mDeviceCopies) vesacuda::DeviceFree(copy);
    mDeviceCopies.clear();
    for (void* p : OwnArrays()) vesacuda::DeviceFree(p);
    ForgetDeviceArrays();
  }

  void CalcAVect(const Vector& x, Vector& y) override {
    if (OnHost({&x, &y})) return Base::CalcAVect(x, y);
    ApplyOperator(Dev(x), Dev(y));
    vesacuda::LaunchSetVectorValue(mDevFixedCount, mDevFixed, Dev(y), 0.0);
  }

  double Dot(const Vector& a, const Vector& b) const override {
    if (OnHost({&a, &b})) return Base::Dot(a, b);
    return vesacuda::DeviceDot(this->mDofCount, Dev(a), Dev(b));
  }

  void Axpy(const Vector& a, const Vector& b, double s, Vector& out) const override {
    if (OnHost({&a, &b, &out})) return Base::Axpy(a, b, s, out);
    vesacuda::DeviceAxpy(this->mDofCount, Dev(a), Dev(b), s, Dev(out));
  }

  double StepAndResidualNorm(Vector& u, const Vector& p, double s, Vector& r,
                             const Vector& q) const override {
    if (OnHost({&u, &p, &r, &q})) return Base::StepAndResidualNorm(u, p, s, r, q);
    Axpy(u, p, s, u);
    Axpy(r, q, -s, r);
    return Norm(r);
  }

  void Copy(int n, const Vector& from, Vector& to) const override {
    if (OnHost({&from, &to})) return Base::Copy(n, from, to);
    vesacuda::DeviceCopy(n, Dev(from), Dev(to));
  }

  // Every entry: the inverse diagonal keeps the fixed DOFs out of the iteration.
  void SetFreeValues(Vector& v, double value) const override {
    if (OnHost({&v})) return Base::SetFreeValues(v, value);
    Fill(v, this->mDofCount, value);
  }

  // r = b - K x, and 0 at the fixed DOFs: the device's norms run over every entry,
  // and a load on a fixed DOF (a body force at a support) is a reaction that no
  // iteration can reduce; the processor leaves those entries out of its norms.
  void CalcResidual(const Vector& x, Vector& r) override {
    if (OnHost({&x, &r})) return Base::CalcResidual(x, r);
    CalcAVect(x, r);
    vesacuda::DeviceAxpy(this->mDofCount, mDevRhs, Dev(r), -1.0, Dev(r));
    vesacuda::LaunchSetVectorValue(mDevFixedCount, mDevFixed, Dev(r), 0.0);
  }

  double Norm(const Vector& v) const override {
    if (OnHost({&v})) return Base::Norm(v);
    return vesacuda::DeviceNorm(this->mDofCount, Dev(v));
  }

  void Fill(Vector& v, int count, double value) const override {
    if (OnHost({&v})) return Base::Fill(v, count, value);
    vesacuda::DeviceFill(Dev(v), count, value);
  }

  void ZeroFixedDofs(Vector& v) const override {
    if (OnHost({&v})) return Base::ZeroFixedDofs(v);
    vesacuda::LaunchSetVectorValue(mDevFixedCount, mDevFixed, Dev(v), 0.0);
  }

  // Weighted Jacobi: from zero x = w invD b, otherwise (further pre-smoothing steps
  // and the post-smoothing) x += w invD (b - K x); the fixed entries of invD are 0.
  void Smoother(const Vector& b, Vector& x, bool pre, bool zeroStart) override {
    if (OnHost({&b, &x})) return Base::Smoother(b, x, pre, zeroStart);
    const double w = this->mRelaxation;
    if (pre && zeroStart) {
      vesacuda::LaunchJacobi(this->mDofCount, w, Dev(b), Dev(x), mDevInvDiag, mDevAxWork, true);
      return;
    }
    ApplyOperator(Dev(x), mDevAxWork);
    vesacuda::LaunchJacobi(this->mDofCount, w, Dev(b), Dev(x), mDevInvDiag, mDevAxWork, false);
  }

  // The tolerance's reference residual is part of the set-up: the processor computes
  // it from the host vectors, whatever device copies an earlier solve left.
  double SetTolerance(double tolerance) override {
    HostPass pass(*this);
    return Base::SetTolerance(tolerance);
  }

  // Device arrays and registrations, for tests of the device path.
  int DeviceCopyCount() const { return static_cast<int>(mDeviceCopies.size()); }
  const std::vector<Vector*>& RegisteredVectors() const { return this->mRegistered; }
  const double* DeviceInverseDiagonal() const { return mDevInvDiag; }
  int SlipCount() const { return mDevSlipCount; }

 protected:
  // Routes every operation to the processor for its lifetime.
  class HostPass {
   public:
    explicit HostPass(GpuEqSolver& s) : mSolver(s), mWas(s.mHostPass) { s.mHostPass = true; }
    ~HostPass() { mSolver.mHostPass = mWas; }
    HostPass(const HostPass&) = delete;
    HostPass& operator=(const HostPass&) = delete;

   private:
    GpuEqSolver& mSolver;
    bool mWas;
  };

  // The multigrid class adds its neighbour table and node colours, and the vectors
  // of its coarse levels.
  virtual void UploadLevelTables() {}
  virtual void RegisterLevelVectors() {}
  virtual std::vector<void*> LevelArrays() { return {}; }
  virtual void ForgetLevelArrays() {}

  bool Registered(const Vector& v) const {
    for (const Vector* r : this->mRegistered)
      if (r->data() == v.data()) return true;
    return false;
  }

  bool OnHost(std::initializer_list<const Vector*> vectors) const {
    if (mHostPass) return true;
    for (const Vector* v : vectors)
      if (!Registered(*v)) return true;
    return false;
  }

  double* Dev(const Vector& v) const { return ConstDevicePointer(v.data()); }

  // Where the smoother puts K x: the device copy of the preconditioner's scratch
  // vector (none before an iteration has set the preconditioner's vectors).
  double* AxWork() { return this->mPrecondScratch ? DevicePointer(this->mPrecondScratch->data()) : nullptr; }

  // y = K x without the zeroing of the fixed entries.
  void ApplyOperator(const double* x, double* y) {
    vesacuda::LaunchAVect(this->mDofCount, mDevElements, x, y, mDevWeights, this->mColourStart);
    if (mDevSlipCount > 0) vesacuda::LaunchSlipTerm(mDevSlipCount, mDevSlip, mDevNormals, x, y);
  }

  void PrepareInverseDiagonal() {
    vesacuda::LaunchInvert(this->mDofCount, mDevInvDiag, mDevInvDiag);
    vesacuda::LaunchSetVectorValue(mDevFixedCount, mDevFixed, mDevInvDiag, 0.0);
  }

  void UploadStiffness() {
    static_assert(sizeof(this->mKe) == sizeof(double) * vesacuda::KeSize, "d_Ke holds the element stiffness");
    vesacuda::UploadElementStiffness(this->mKe);
  }

  // The device generation of the arrays, noted when the first of them is made.
  void NoteGeneration() {
    if (mDeviceCopies.empty() && !mDevInvDiag) mGeneration = vesacuda::ResetGeneration();
  }

  std::vector<void*> OwnArrays() {
    std::vector<void*> arrays = {mDevInvDiag,  mDevRhs,  mDevWeights, mDevFixed,
                                 mDevElements, mDevSlip, mDevNormals};
    for (void* p : LevelArrays()) arrays.push_back(p);
    return arrays;
  }

  void ForgetDeviceArrays() {
    mDeviceCopies.clear();
    this->mRegistered.clear();
    mDevInvDiag = mDevRhs = mDevWeights = mDevNormals = mDevAxWork = nullptr;
    mDevFixed = mDevElements = mDevSlip = nullptr;
    mDevFixedCount = mDevSlipCount = 0;
    ForgetLevelArrays();
  }

  // For destructors: frees what a reset has not, and never raises.
  void ReleaseQuietly() {
    if (vesacuda::ResetGeneration() == mGeneration) {
      for (double* copy : mDeviceCopies) vesacuda::DeviceFreeQuietly(copy);
      for (void* p : OwnArrays()) vesacuda::DeviceFreeQuietly(p);
    }
    ForgetDeviceArrays();
  }

  std::vector<double*> mDeviceCopies;
  double* mDevInvDiag = nullptr;
  double* mDevRhs = nullptr;
  double* mDevWeights = nullptr;
  int mDevFixedCount = 0;
  int* mDevFixed = nullptr;
  int* mDevElements = nullptr;
  int mDevSlipCount = 0;
  int* mDevSlip = nullptr;
  double* mDevNormals = nullptr;
  double* mDevAxWork = nullptr;
  unsigned mGeneration = 0;
  bool mHostPass = false;
};

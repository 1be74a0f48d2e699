/*
 * Picks the object that device calls go through: the installed back end if there is one, otherwise
 * the build's own. Installing stores the pointer that later lookups read and hands the same object
 * to the platform layer. Without TOVRANE_WITH_CUDA, the build's own back end still forwards
 * runtime calls through its base class, but throws on an upload, a launch or a vector operation.
 */
#include "vesasolver/gpu/DeviceBackend.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/Error.h"

namespace {

// Null means the build's own back end is in use. The pointer is not owned, so an installed object
// must outlive its installation.
std::atomic<DeviceBackend*> gInstalled{nullptr};

#ifndef TOVRANE_WITH_CUDA
// Back end of a build without the CUDA toolkit: its runtime has no device, so no
// device solver is ever created, and a launch cannot happen.
class NoToolkitBackend final : public ToolkitRuntimeBackend {
 public:
  int UploadElementStiffness(const double*, std::size_t) override { return Fail("UploadElementStiffness"); }
  void AVectCUDA(const Shape&, int, const double*, const int*, double*, double*, bool) override {
    Fail("AVectCUDA");
  }
  void AVectorSlipKernel(const Shape&, int, const int*, const double*, const double*, double*) override {
    Fail("AVectorSlipKernel");
  }
  void InvertKernel(const Shape&, int, double*, double*) override { Fail("InvertKernel"); }
  void JacobiRelaxationKernel(const Shape&, int, double, const double*, double*, double*) override {
    Fail("JacobiRelaxationKernel");
  }
  void JacobiRelaxationKernel2(const Shape&, int, double, const double*, double*, double*, double*) override {
    Fail("JacobiRelaxationKernel2");
  }
  void RestrictionKernel(const Shape&, int, const int*, double*, const double*) override {
    Fail("RestrictionKernel");
  }
  void ProlongationKernel2(const Shape&, int, const int*, const int*, const double*, double*) override {
    Fail("ProlongationKernel2");
  }
  void SetVectorValueKernel(const Shape&, int, const int*, double*, double) override {
    Fail("SetVectorValueKernel");
  }
  void DotProdKernel(const Shape&, int, const double*, const double*, double*) override {
    Fail("DotProdKernel");
  }
  void Norm2Kernel(const Shape&, int, const double*, double*) override { Fail("Norm2Kernel"); }
  void AddVectorsKernel(const Shape&, int, double, const double*, const double*, double*) override {
    Fail("AddVectorsKernel");
  }
  void ProlongationKernel(const Shape&, int, const int*, double*, double*) override {
    Fail("ProlongationKernel");
  }
  // The int result of Fail converts to double here, but the throw comes first and no value is
  // returned.
  double Dot(int, const double*, const double*) override { return Fail("DeviceDot"); }
  double Norm(int, const double*) override { return Fail("DeviceNorm"); }
  void Axpy(int, const double*, const double*, double, double*) override { Fail("DeviceAxpy"); }
  void Copy(int, const double*, double*) override { Fail("DeviceCopy"); }

 private:
  // Returns int only so that overrides with a result can write it in a return statement;
  // Fail("DeviceDot") throws with "DeviceDot: this build has no CUDA device code".
  [[noreturn]] static int Fail(const char* what) {
    throw tovrane::LogicError(std::string(what) + ": this build has no CUDA device code");
  }
};
#endif

}  // namespace

#ifndef TOVRANE_WITH_CUDA
DeviceBackend& BuildDeviceBackend() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static NoToolkitBackend backend;
  return backend;
}
#endif

DeviceBackend& ActiveDeviceBackend() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // installs in between.
  DeviceBackend* installed = gInstalled.load();
  return installed ? *installed : BuildDeviceBackend();
}

void InstallDeviceBackend(DeviceBackend* backend) {
  // This store and the platform call are two separate steps, so a solver running meanwhile could
  // pair one back end with the other's runtime.
  gInstalled = backend;
  platform::InstallCudaRuntime(backend);
}

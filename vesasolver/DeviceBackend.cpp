/*
 * Holds the process-wide choice of the back end that supplies device runtime calls and device
 * kernels. ActiveDeviceBackend returns the installed object, or the build's own when none is
 * installed, and InstallDeviceBackend changes that choice together with the platform's runtime.
 * Without the CUDA toolkit, the build's own back end forwards runtime calls to the platform's
 * toolkit runtime and throws on a kernel launch.
 */
#include "vesasolver/DeviceBackend.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

// Null means that nothing is installed. The pointer does not own its object: nothing here deletes
// it, so whoever installs a back end must keep it alive while it can still be used.
std::atomic<DeviceBackend*> gInstalled{nullptr};

#ifndef TOVRANE_WITH_CUDA
// Back end of a build without the CUDA toolkit: its runtime has no device, so no
// device solver is ever created, and a launch cannot happen.
class NoToolkitBackend final : public DeviceBackend {
 public:
  // The runtime's status code goes back to the caller unchanged, here and in the forwards below;
  // none of them turns a failure into an exception.
  int GetDeviceCount(int* count) override { return Runtime().GetDeviceCount(count); }
  int GetDeviceProperties(platform::CudaDeviceProperties* p, int device) override {
    return Runtime().GetDeviceProperties(p, device);
  }
  int SetDevice(int device) override { return Runtime().SetDevice(device); }
  int DeviceReset() override { return Runtime().DeviceReset(); }
  int DeviceSynchronize() override { return Runtime().DeviceSynchronize(); }
  int Malloc(void** pointer, std::size_t bytes) override { return Runtime().Malloc(pointer, bytes); }
  int Free(void* pointer) override { return Runtime().Free(pointer); }
  int Memset(void* pointer, int value, std::size_t bytes) override {
    return Runtime().Memset(pointer, value, bytes);
  }
  int Memcpy(void* d, const void* s, std::size_t bytes, platform::CudaCopyKind kind) override {
    return Runtime().Memcpy(d, s, bytes, kind);
  }
  int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override {
    return Runtime().MemGetInfo(freeBytes, totalBytes);
  }
  // Unlike the forwards above, this reports by exception and not by status code, so a caller that
  // tests only the result never gets one.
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
  // Fail's int result converts to double only to satisfy the signature; no value is ever returned.
  double Dot(int, const double*, const double*) override { return Fail("DeviceDot"); }
  double Norm(int, const double*) override { return Fail("DeviceNorm"); }
  void Axpy(int, const double*, const double*, double, double*) override { Fail("DeviceAxpy"); }
  void Copy(int, const double*, double*) override { Fail("DeviceCopy"); }

 private:
  static platform::CudaRuntime& Runtime() { return platform::ToolkitCudaRuntime(); }
  [[noreturn]] static int Fail(const char* what) {
    throw std::logic_error(std::string(what) + ": this build has no CUDA device code");
  }
};
#endif

}  // namespace

#ifndef TOVRANE_WITH_CUDA
// The static is built on the first call and then shared by all callers. A build that defines
// TOVRANE_WITH_CUDA must supply its own definition, since ActiveDeviceBackend needs it to link.
DeviceBackend& BuildDeviceBackend() {
  static NoToolkitBackend backend;
  return backend;
}
#endif

DeviceBackend& ActiveDeviceBackend() {
  // One load into a local keeps the null test and the dereference on the same pointer, even when
  // another thread installs in between.
  DeviceBackend* installed = gInstalled.load();
  return installed ? *installed : BuildDeviceBackend();
}

// Passing null brings back the build's own back end for ActiveDeviceBackend; the platform is
// handed the same null.
void InstallDeviceBackend(DeviceBackend* backend) {
  gInstalled = backend;
  platform::InstallCudaRuntime(backend);
}

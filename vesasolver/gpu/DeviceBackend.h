#pragma once
// The one interface through which the GPU equation solvers reach a device: the CUDA
// runtime calls, the upload of the element matrix into the device constant, one
// launch per kernel with its grid and block shape, and the Thrust-level vector
// operations. The CUDA back end runs the kernels on the current device; the host
// back end (HostDeviceBackend) runs the same kernel bodies on the processor.
#include <cstddef>

#include "platform/CudaRuntime.h"
#include "vesasolver/gpu/DeviceKernels.h"

class DeviceBackend : public platform::CudaRuntime {
 public:
  using Shape = devicekernels::LaunchShape;

  // 576 doubles of the element stiffness into d_Ke; returns the status code.
  virtual int UploadElementStiffness(const double* ke, std::size_t bytes) = 0;

  // Kernel launches; launch results are not reported.
  virtual void AVectCUDA(const Shape& s, int n, const double* x, const int* table, double* y, double* weights,
                         bool noAtomic) = 0;
  virtual void AVectorSlipKernel(const Shape& s, int n, const int* slip, const double* normals,
                                 const double* x, double* y) = 0;
  virtual void InvertKernel(const Shape& s, int n, double* d, double* invD) = 0;
  virtual void JacobiRelaxationKernel(const Shape& s, int n, double w, const double* b, double* x,
                                      double* invD) = 0;
  virtual void JacobiRelaxationKernel2(const Shape& s, int n, double w, const double* b, double* x,
                                       double* ax, double* invD) = 0;
  virtual void RestrictionKernel(const Shape& s, int n, const int* rows, double* out, const double* in) = 0;
  virtual void ProlongationKernel2(const Shape& s, int n, const int* list, const int* rows, const double* xc,
                                   double* xf) = 0;
  virtual void SetVectorValueKernel(const Shape& s, int n, const int* index, double* v, double value) = 0;
  virtual void DotProdKernel(const Shape& s, int n, const double* a, const double* b, double* partial) = 0;
  virtual void Norm2Kernel(const Shape& s, int n, const double* a, double* partial) = 0;
  virtual void AddVectorsKernel(const Shape& s, int n, double alpha, const double* a, const double* b,
                                double* out) = 0;
  virtual void ProlongationKernel(const Shape& s, int n, const int* rows, double* xc, double* xf) = 0;

  // Vector operations over n device doubles.
  virtual double Dot(int n, const double* a, const double* b) = 0;
  virtual double Norm(int n, const double* a) = 0;
  virtual void Axpy(int n, const double* x, const double* y, double a, double* z) = 0;
  virtual void Copy(int n, const double* from, double* to) = 0;
};

// A back end whose runtime calls go to the build's own CUDA runtime
// (platform::ToolkitCudaRuntime): the base of the build's back ends, which differ
// only in their launches.
class ToolkitRuntimeBackend : public DeviceBackend {
 public:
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

 private:
  static platform::CudaRuntime& Runtime() { return platform::ToolkitCudaRuntime(); }
};

// The back end in use: the CUDA one of this build (without a toolkit, one whose
// runtime has no device and whose launches raise std::logic_error), or the one a
// test installed. Installing also makes it the platform's CUDA runtime, so device
// counts agree; null restores the build's own. Install before any solver runs.
DeviceBackend& ActiveDeviceBackend();
void InstallDeviceBackend(DeviceBackend* backend);
// The build's own back end.
DeviceBackend& BuildDeviceBackend();

// Sets a back end for the life of a scope, then restores the build's own.
class ScopedDeviceBackend {
 public:
  explicit ScopedDeviceBackend(DeviceBackend& backend) { InstallDeviceBackend(&backend); }
  ~ScopedDeviceBackend() { InstallDeviceBackend(nullptr); }
  ScopedDeviceBackend(const ScopedDeviceBackend&) = delete;
  ScopedDeviceBackend& operator=(const ScopedDeviceBackend&) = delete;
};

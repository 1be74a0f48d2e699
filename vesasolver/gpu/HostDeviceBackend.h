#pragma once
// A device back end on the processor: device arrays live in host memory, and every
// launch runs the kernel bodies of DeviceKernels.h with the launch's grid and block
// shape, block after block and, within a block, phase after phase for all its
// threads, as a device runs them between barriers. Reductions add in index order.
// It presents a list of fake devices, counts launches, copies and resets, can fail
// the next call of a runtime operation with a given code, and refuses (with
// std::logic_error) a kernel argument or copy that is not device memory.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vesasolver/gpu/DeviceBackend.h"

class HostDeviceBackend final : public DeviceBackend {
 public:
  // Runtime operations that FailNext can fail.
  enum class Call {
    GetDeviceCount,
    GetDeviceProperties,
    SetDevice,
    Malloc,
    Free,
    Memset,
    MemcpyHostToDevice,
    MemcpyDeviceToHost,
    MemcpyDeviceToDevice,
    MemGetInfo,
    UploadElementStiffness,
    Count
  };

  // One launch, or one copy (kernel "cudaMemcpyHostToDevice", "cudaMemcpyDeviceToHost"
  // or "cudaMemcpyDeviceToDevice", n = bytes / 8), in call order.
  struct LaunchRecord {
    std::string kernel;
    devicekernels::LaunchShape shape;
    int n = 0;
  };

  // One fake device unless a list is given.
  HostDeviceBackend();
  explicit HostDeviceBackend(std::vector<platform::CudaDeviceProperties> devices);
  ~HostDeviceBackend() override;

  // A device like the ones the solvers are written for (SM 6.1, 20 processors).
  static platform::CudaDeviceProperties DefaultDevice();

  void SetDevices(std::vector<platform::CudaDeviceProperties> devices) { mDevices = std::move(devices); }
  void SetTotalMemory(std::size_t bytes) { mTotalMemory = bytes; }
  // The next call of that operation returns the code (and does nothing).
  void FailNext(Call call, int code) { mFailNext[static_cast<int>(call)] = code; }

  int CurrentDevice() const { return mCurrent; }
  int Resets() const { return mResets; }
  int Copies(platform::CudaCopyKind kind) const { return mCopies[static_cast<int>(kind)]; }
  int Launches(const std::string& kernel) const;
  const std::vector<LaunchRecord>& LaunchLog() const { return mLog; }
  std::size_t AllocatedBytes() const { return mAllocated; }
  std::size_t AllocationCount() const { return mBlocks.size(); }
  const double* ElementStiffness() const { return mKe; }
  // Clears the launch log and the counters of copies and resets.
  void ClearCounters();

  int GetDeviceCount(int* count) override;
  int GetDeviceProperties(platform::CudaDeviceProperties* properties, int device) override;
  int SetDevice(int device) override;
  int DeviceReset() override;
  int DeviceSynchronize() override { return 0; }
  int Malloc(void** pointer, std::size_t bytes) override;
  int Free(void* pointer) override;
  int Memset(void* pointer, int value, std::size_t bytes) override;
  int Memcpy(void* destination, const void* source, std::size_t bytes, platform::CudaCopyKind kind) override;
  int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override;
  int UploadElementStiffness(const double* ke, std::size_t bytes) override;

  void AVectCUDA(const Shape& s, int n, const double* x, const int* table, double* y, double* weights,
                 bool noAtomic) override;
  void AVectorSlipKernel(const Shape& s, int n, const int* slip, const double* normals, const double* x,
                         double* y) override;
  void InvertKernel(const Shape& s, int n, double* d, double* invD) override;
  void JacobiRelaxationKernel(const Shape& s, int n, double w, const double* b, double* x,
                              double* invD) override;
  void JacobiRelaxationKernel2(const Shape& s, int n, double w, const double* b, double* x, double* ax,
                               double* invD) override;
  void RestrictionKernel(const Shape& s, int n, const int* rows, double* out, const double* in) override;
  void ProlongationKernel2(const Shape& s, int n, const int* list, const int* rows, const double* xc,
                           double* xf) override;
  void SetVectorValueKernel(const Shape& s, int n, const int* index, double* v, double value) override;
  void DotProdKernel(const Shape& s, int n, const double* a, const double* b, double* partial) override;
  void Norm2Kernel(const Shape& s, int n, const double* a, double* partial) override;
  void AddVectorsKernel(const Shape& s, int n, double alpha, const double* a, const double* b,
                        double* out) override;
  void ProlongationKernel(const Shape& s, int n, const int* rows, double* xc, double* xf) override;

  double Dot(int n, const double* a, const double* b) override;
  double Norm(int n, const double* a) override;
  void Axpy(int n, const double* x, const double* y, double a, double* z) override;
  void Copy(int n, const double* from, double* to) override;

 private:
  // Returns the failure code armed for the call, clearing it, or 0.
  int Armed(Call call);
  // Throws std::logic_error unless [pointer, pointer + bytes) lies in one device array.
  void RequireDevice(const void* pointer, std::size_t bytes, const char* what) const;
  void Record(const char* kernel, const Shape& s, int n);
  template <class Body>
  void RunStrided(const Shape& s, Body body);
  void BlockReduce(const Shape& s, int n, const double* a, const double* b, double* partial);

  std::vector<platform::CudaDeviceProperties> mDevices;
  int mCurrent = 0;
  std::size_t mTotalMemory = std::size_t(8) << 30;
  std::size_t mAllocated = 0;
  // Device arrays by start address.
  std::map<std::uintptr_t, std::unique_ptr<unsigned char[]>> mBlocks;
  std::map<std::uintptr_t, std::size_t> mSizes;
  int mFailNext[static_cast<int>(Call::Count)] = {};
  int mResets = 0;
  int mCopies[3] = {};
  std::vector<LaunchRecord> mLog;
  double mKe[576] = {};
  double mProlScale[devicekernels::kProlongationScaleSize] = TOVRANE_PROLONGATION_SCALE;
};

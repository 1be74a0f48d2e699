// Built when no CUDA toolkit is available: a runtime with no device, whose every
// call fails as the toolkit's runtime fails on a machine without one.
#include "platform/CudaRuntime.h"

namespace platform {
namespace {

// cudaErrorNoDevice in the runtime's older numbering, whose names this build uses.
constexpr int kNoDevice = 38;

class NoDeviceRuntime final : public CudaRuntime {
 public:
  int GetDeviceCount(int* count) override {
    *count = 0;
    return kNoDevice;
  }
  int GetDeviceProperties(CudaDeviceProperties*, int) override { return kNoDevice; }
  int SetDevice(int) override { return kNoDevice; }
  int DeviceReset() override { return kNoDevice; }
  int DeviceSynchronize() override { return kNoDevice; }
  int Malloc(void** pointer, std::size_t) override {
    *pointer = nullptr;
    return kNoDevice;
  }
  int Free(void*) override { return kNoDevice; }
  int Memset(void*, int, std::size_t) override { return kNoDevice; }
  int Memcpy(void*, const void*, std::size_t, CudaCopyKind) override { return kNoDevice; }
  int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override {
    *freeBytes = *totalBytes = 0;
    return kNoDevice;
  }
};

}  // namespace

CudaRuntime& ToolkitCudaRuntime() {
  static NoDeviceRuntime runtime;
  return runtime;
}

std::string CudaErrorName(int code) { return LegacyCudaErrorName(code); }

}  // namespace platform

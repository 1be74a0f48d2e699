// The toolkit's CUDA runtime behind the program's runtime interface. With no driver
// or no device the runtime reports an error, which the callers turn into "no
// device" or into their error texts.
#include <cuda_runtime.h>

#include "platform/CudaRuntime.h"

namespace platform {
namespace {

cudaMemcpyKind ToCuda(CudaCopyKind kind) {
  switch (kind) {
    case CudaCopyKind::HostToDevice:
      return cudaMemcpyHostToDevice;
    case CudaCopyKind::DeviceToHost:
      return cudaMemcpyDeviceToHost;
    default:
      return cudaMemcpyDeviceToDevice;
  }
}

class ToolkitRuntime final : public CudaRuntime {
 public:
  int GetDeviceCount(int* count) override {
    *count = 0;
    const cudaError_t status = cudaGetDeviceCount(count);
    if (status != cudaSuccess) {
      cudaGetLastError();  // clear the sticky error state
      *count = 0;
    }
    return static_cast<int>(status);
  }
  int GetDeviceProperties(CudaDeviceProperties* out, int device) override {
    cudaDeviceProp prop;
    cudaError_t status = cudaGetDeviceProperties(&prop, device);
    if (status != cudaSuccess) return static_cast<int>(status);
    out->name = prop.name;
    out->major = prop.major;
    out->minor = prop.minor;
    out->multiProcessorCount = prop.multiProcessorCount;
    // The clock rate and the compute mode are no longer fields of the properties
    // record in current toolkits: they are device attributes.
    status = cudaDeviceGetAttribute(&out->clockRate, cudaDevAttrClockRate, device);
    if (status != cudaSuccess) return static_cast<int>(status);
    return static_cast<int>(cudaDeviceGetAttribute(&out->computeMode, cudaDevAttrComputeMode, device));
  }
  int SetDevice(int device) override { return static_cast<int>(cudaSetDevice(device)); }
  int DeviceReset() override { return static_cast<int>(cudaDeviceReset()); }
  int DeviceSynchronize() override { return static_cast<int>(cudaDeviceSynchronize()); }
  int Malloc(void** pointer, std::size_t bytes) override {
    return static_cast<int>(cudaMalloc(pointer, bytes));
  }
  int Free(void* pointer) override { return static_cast<int>(cudaFree(pointer)); }
  int Memset(void* pointer, int value, std::size_t bytes) override {
    return static_cast<int>(cudaMemset(pointer, value, bytes));
  }
  int Memcpy(void* destination, const void* source, std::size_t bytes, CudaCopyKind kind) override {
    return static_cast<int>(cudaMemcpy(destination, source, bytes, ToCuda(kind)));
  }
  int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override {
    return static_cast<int>(cudaMemGetInfo(freeBytes, totalBytes));
  }
};

}  // namespace

CudaRuntime& ToolkitCudaRuntime() {
  static ToolkitRuntime runtime;
  return runtime;
}

std::string CudaErrorName(int code) { return cudaGetErrorName(static_cast<cudaError_t>(code)); }

}  // namespace platform

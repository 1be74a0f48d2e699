#pragma once
// The CUDA runtime calls that the program makes outside kernel launches, behind one
// interface: the toolkit's runtime when the build has one, a runtime without devices
// when it has none, or a stand-in that a test installs. Every call returns the
// runtime's status code (0 = success).
#include <cstddef>
#include <string>

namespace platform {

// The device properties that device choice reads.
struct CudaDeviceProperties {
  std::string name;
  int major = 0;
  int minor = 0;
  int multiProcessorCount = 0;
  int clockRate = 0;  // kHz
  int computeMode = 0;
};

// Compute mode in which no thread may select the device.
constexpr int kCudaComputeModeProhibited = 2;
// Status codes that the program names itself.
constexpr int kCudaSuccess = 0;
constexpr int kCudaErrorMemoryAllocation = 2;

enum class CudaCopyKind { HostToDevice, DeviceToHost, DeviceToDevice };

class CudaRuntime {
 public:
  virtual ~CudaRuntime() = default;
  virtual int GetDeviceCount(int* count) = 0;
  virtual int GetDeviceProperties(CudaDeviceProperties* properties, int device) = 0;
  virtual int SetDevice(int device) = 0;
  virtual int DeviceReset() = 0;
  virtual int DeviceSynchronize() = 0;
  virtual int Malloc(void** pointer, std::size_t bytes) = 0;
  virtual int Free(void* pointer) = 0;
  virtual int Memset(void* pointer, int value, std::size_t bytes) = 0;
  virtual int Memcpy(void* destination, const void* source, std::size_t bytes, CudaCopyKind kind) = 0;
  virtual int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) = 0;
};

// The runtime of this build: the toolkit's, or without a toolkit one that has no
// device and fails every call with cudaErrorNoDevice.
CudaRuntime& ToolkitCudaRuntime();

// The runtime in use: the toolkit's unless another is installed. Installing null
// restores the toolkit's. Not thread-safe: install before any solver runs.
CudaRuntime& ActiveCudaRuntime();
void InstallCudaRuntime(CudaRuntime* runtime);

// Name of a runtime status code: the toolkit's own names when the build has the
// toolkit, otherwise the names of the runtime's older numbering (codes 0 to 51,
// 54 to 80, 127 and 10000), "<unknown>" for any other code.
std::string CudaErrorName(int code);
// The older numbering's names alone, whatever the build.
std::string LegacyCudaErrorName(int code);

}  // namespace platform

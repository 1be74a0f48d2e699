/*
 * Picks the CUDA device for the solver and makes it current. SelectCudaDevice takes either a
 * requested index, which gpuDeviceInit validates and sets, or a negative value, which leads to
 * scoring the devices by their properties and setting the best one. Failed runtime calls go
 * through CheckCudaError or vesacuda::CheckCuda, both of which reset the device before throwing,
 * so a failure here also destroys arrays already on the device.
 */
#include "vesasolver/gpu/helper_cuda.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/CudaRuntime.h"
#include "vesasolver/gpu/DeviceBackend.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"
#include "vesasolver/kernels/SolverLog.h"
#include "platform/Error.h"

namespace {

const char* const kCountText = "cudaGetDeviceCount(&device_count)";
const char* const kPropertiesText = "cudaGetDeviceProperties(&deviceProp, devID)";
const char* const kSetDeviceText = "cudaSetDevice(devID)";

const char* const kNoDeviceInit = "ERROR(5002): gpuDeviceInit() CUDA error: no devices supporting CUDA.\n";
const char* const kNotCuda = "ERROR(5003): gpuDeviceInit(): GPU device does not support CUDA.\n";
const char* const kNoDeviceMax =
    "ERROR(5004): gpuGetMaxGflopsDeviceId() CUDA error: no devices supporting CUDA.\n";
const char* const kAllProhibited =
    "ERROR(5005): gpuGetMaxGflopsDeviceId() CUDA error: all devices have compute mode prohibited.\n";

// A macro, so that __FILE__ and __LINE__ name the place of the call rather than CheckCudaError.
#define TOVRANE_CHECK_CUDA(call, text) CheckCudaError((call), (text), __FILE__, __LINE__)

int DeviceCount() {
  int count = 0;
  TOVRANE_CHECK_CUDA(ActiveDeviceBackend().GetDeviceCount(&count), kCountText);
  return count;
}

platform::CudaDeviceProperties Properties(int device) {
  platform::CudaDeviceProperties p;
  TOVRANE_CHECK_CUDA(ActiveDeviceBackend().GetDeviceProperties(&p, device), kPropertiesText);
  return p;
}

}  // namespace

void CheckCudaError(int code, const char* callText, const char* file, int line) {
  if (code == platform::kCudaSuccess) return;
  char buffer[1024];
  std::memset(buffer, 0, sizeof(buffer));
  std::snprintf(buffer, sizeof(buffer), "ERROR(5000): CUDA error at %s:%d code=%d(%s) \"%s\" \n", file, line,
                code, platform::CudaErrorName(code).c_str(), callText);
  vesacuda::ResetDeviceAndThrow(buffer);
}

int MapSMtoCores(int major, int minor) {
  struct Entry {
    int sm, cores;
  };
  static const Entry kTable[] = {{0x20, 32},  {0x21, 48},  {0x30, 192}, {0x32, 192}, {0x35, 192},
                                 {0x37, 192}, {0x50, 128}, {0x52, 128}, {0x53, 128}, {0x60, 64},
                                 {0x61, 128}, {0x62, 128}, {0x70, 64}};
  // Major version in the upper hex digit, minor in the lower: SM 3.5 becomes 0x35, which counts
  // 192 cores.
  const int sm = (major << 4) + minor;
  for (const Entry& e : kTable)
    if (e.sm == sm) return e.cores;
  constexpr int kDefaultCores = 64;
  SolverLine() << "MapSMtoCores for SM " << major << "." << minor << " is undefined.  Default to use "
               << kDefaultCores << " Cores/SM";
  return kDefaultCores;
}

double DeviceScore(const platform::CudaDeviceProperties& p) {
  if (p.computeMode == platform::kCudaComputeModeProhibited) return 0.0;
  // Version 9999.9999 counts one core and skips the table, so it prints no line about an undefined
  // version.
  const int cores = (p.major == 9999 && p.minor == 9999) ? 1 : MapSMtoCores(p.major, p.minor);
  // The cast widens the whole product: 1500000 x 80 x 64 is 7.68 billion, past the 32-bit range.
  const std::int64_t raw = static_cast<std::int64_t>(p.clockRate) * p.multiProcessorCount * cores;
  // Major versions 6 and up keep this 0.5: clock 1000000, 10 processors and 64 cores score
  // 320000000.
  double factor = 0.5;
  if (p.major <= 1)
    factor = 0.0;
  else if (p.major == 2)
    factor = 1.0 / 24.0;
  else if (p.major == 3)
    factor = 1.0 / 3.0;
  else if (p.major == 4 || p.major == 5)
    factor = 1.0 / 32.0;
  return static_cast<double>(raw) * factor;
}

int gpuDeviceInit(int id) {
  const int count = DeviceCount();
  if (count == 0) throw tovrane::RunError(kNoDeviceInit);
  // Neither this case nor the prohibited one below throws or selects a device; the negative return
  // is what tells the caller of the failure.
  if (id > count - 1) {
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, ">> %d CUDA capable GPU device(s) detected. <<\n", count);
    std::fprintf(stderr, ">> gpuDeviceInit (-device=%d) is not a valid GPU device. <<\n", id);
    std::fprintf(stderr, "\n");
    return -id;
  }
  const platform::CudaDeviceProperties p = Properties(id);
  if (p.computeMode == platform::kCudaComputeModeProhibited) {
    std::fprintf(
        stderr,
        "Error: device is running in <Compute Mode Prohibited>, no threads can use ::cudaSetDevice().\n");
    return -1;
  }
  if (p.major < 1) throw tovrane::RunError(kNotCuda);
  TOVRANE_CHECK_CUDA(ActiveDeviceBackend().SetDevice(id), kSetDeviceText);
  SolverLine() << "gpuDeviceInit() CUDA Device [" << id << "]: \"" << p.name;
  return id;
}

int gpuGetMaxGflopsDeviceId() {
  const int count = DeviceCount();
  if (count == 0) throw tovrane::RunError(kNoDeviceMax);
  std::vector<platform::CudaDeviceProperties> devices;
  int prohibited = 0;
  for (int d = 0; d < count; ++d) {
    // Kept, so the scoring loop needs no second query.
    devices.push_back(Properties(d));
    prohibited += devices.back().computeMode == platform::kCudaComputeModeProhibited;
  }
  if (prohibited == count) throw tovrane::RunError(kAllProhibited);
  int best = 0;
  std::uint64_t bestScore = 0;
  for (int d = 0; d < count; ++d) {
    const auto score = static_cast<std::uint64_t>(DeviceScore(devices[static_cast<std::size_t>(d)]));
    // The score loses its fraction here, and only a strictly higher one replaces the best, so ties
    // keep the lower index and all-zero scores give device 0.
    if (score > bestScore) {
      bestScore = score;
      best = d;
    }
  }
  return best;
}

int SelectCudaDevice(int id) {
  // A negative result from gpuDeviceInit is passed on unchanged.
  if (id >= 0) return gpuDeviceInit(id);
  const int device = gpuGetMaxGflopsDeviceId();
  vesacuda::CheckCuda(ActiveDeviceBackend().SetDevice(device), kSetDeviceText);
  return device;
}

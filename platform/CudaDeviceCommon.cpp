#include <atomic>

#include "platform/CudaDevice.h"

namespace platform {
namespace {
std::atomic<int> gDeviceCountOverride{-1};
}

void SetCudaDeviceCountOverride(int count) { gDeviceCountOverride = count; }

int CudaDeviceCount() {
  const int forced = gDeviceCountOverride.load();
  if (forced >= 0) return forced;
  return QueryCudaDeviceCount();
}

}  // namespace platform

// Device query through the CUDA runtime. With no driver or no device the
// runtime reports an error, which counts as 0 devices.
#include <cuda_runtime.h>

#include "platform/CudaDevice.h"

namespace platform {

int QueryCudaDeviceCount() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) {
    cudaGetLastError();  // clear the sticky error state
    return 0;
  }
  return count;
}

}  // namespace platform

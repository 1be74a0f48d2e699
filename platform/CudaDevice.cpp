// Built when no CUDA toolkit is available: there is never a device.
#include "platform/CudaDevice.h"

namespace platform {

int QueryCudaDeviceCount() { return 0; }

}  // namespace platform

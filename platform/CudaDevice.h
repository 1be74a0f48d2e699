#pragma once
// CUDA device queries. Without a toolkit or a device they report 0 devices.

namespace platform {

// Number of CUDA devices usable by this process (0 when there is no driver,
// no device or no toolkit).
int CudaDeviceCount();

// Tests can pretend a number of devices; a negative value restores the real
// query.
void SetCudaDeviceCountOverride(int count);

// The query of the active CUDA runtime (CudaRuntime.h: the toolkit's, or one a test
// installed), bypassing any override.
int QueryCudaDeviceCount();

}  // namespace platform

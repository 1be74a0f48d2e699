#pragma once
// Device side of the GPU equation solvers: the device-vector helpers, the launchers
// of the kernels with their shapes, and the check that turns a failed runtime call
// into an error. Everything goes through the active DeviceBackend.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vesasolver/gpu/DeviceKernels.h"

namespace vesacuda {

// Size of d_Ke: the 24 x 24 element stiffness.
constexpr int KeSize = 576;

// Throws std::runtime_error "ERROR: CUDA <code> (<name>) "<call>" \n" after
// resetting the device, when the code is not success.
void CheckCuda(int code, const char* callText);
// What every failed check ends with: the device reset, then the text thrown.
[[noreturn]] void ResetDeviceAndThrow(const char* text);

// Number of device resets that failed checks have made; device arrays made before
// a reset are gone and must not be freed again.
unsigned ResetGeneration();

// n + 1 cleared doubles; null for n = 0.
double* DeviceAllocate(int n);
// n + 1 elements, the n host values copied in; null for n = 0.
double* DeviceUpload(int n, const double* host);
int* DeviceUpload(int n, const int* host);
void CopyDeviceToHost(int count, const double* dSrcPtr, double* hDestPtr);
void CopyHostToDevice(int count, const double* hSrcPtr, double* dDestPtr);
void DeviceFree(void* aArrayPtr);
// Frees without checking: for arrays whose release may follow a device reset, and
// for destructors, which must not throw.
void DeviceFreeQuietly(void* pointer);
void UploadElementStiffness(const double* h_Ke);
void GetGpuMemoryInfo(std::size_t* aFree, std::size_t* aTotal);
// The first n entries set to the value: 0 by a memset, others copied up from the host.
void DeviceFill(double* v, int n, double value);
double DeviceDot(int n, const double* a, const double* b);
double DeviceNorm(int n, const double* a);
void DeviceAxpy(int n, const double* x, const double* y, double a, double* z);
void DeviceCopy(int n, const double* from, double* to);
// The device count of the back end's runtime, 0 when it reports an error.
int GetCudaDeviceCount();

// Launchers; groupStart holds the 9 offsets of the 8 colour groups.
void LaunchAVect(int aDOFSize, const int* table, const double* x, double* y, double* weights,
                 const int* groupStart);
void LaunchSlipTerm(int n, const int* slip, const double* normals, const double* x, double* y);
void LaunchInvert(int n, double* d, double* invD);
void LaunchJacobi(int dofCount, double w, const double* b, double* x, double* invD, double* ax,
                  bool fromZero);
void LaunchRestriction(int n, const int* rows, double* out, const double* in);
void LaunchProlongation(const int* list, const int* groupStart, const int* rows, const double* xc,
                        double* xf);
void LaunchSetVectorValue(int n, const int* index, double* v, double value);

// Shape of the one-dimensional kernels: 256 threads, min(ceil(n / 256), 1024) blocks.
devicekernels::LaunchShape StridedShape(int n);

}  // namespace vesacuda

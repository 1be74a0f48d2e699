// Host side of the device layer: checked runtime calls with the texts that name
// them, the device-vector helpers and the launch shapes of the kernels.
#include "vesasolver/gpu/VoxelEqSolverCuda.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/CudaDevice.h"
#include "vesasolver/gpu/DeviceBackend.h"
#include "platform/Error.h"

namespace vesacuda {
namespace {

using devicekernels::LaunchShape;

// Counts up by one per reset and never goes back, so an owner that noted the value when it
// allocated can tell later whether its arrays were lost.
std::atomic<unsigned> gResetGeneration{0};

DeviceBackend& Backend() { return ActiveDeviceBackend(); }

// These texts only label errors: the variable names in them need not match the arguments of the
// calls they accompany.
const char* const kMallocText = "cudaMalloc((void **)&d_Vector, mem_size)";
const char* const kMemsetText = "cudaMemset(d_Vector, 0, mem_size)";
const char* const kUploadText = "cudaMemcpy(d_Vector, h_Vector, mem_size, cudaMemcpyHostToDevice)";
const char* const kToHostText =
    "cudaMemcpy((void*)hDestPtr, (void*)dSrcPtr, count*sizeof(double), cudaMemcpyDeviceToHost)";
const char* const kToDeviceText =
    "cudaMemcpy((void*)dDestPtr, (void*)hSrcPtr, count*sizeof(double), cudaMemcpyHostToDevice)";
const char* const kFreeText = "cudaFree(aArrayPtr)";
const char* const kSymbolText = "cudaMemcpyToSymbol(d_Ke, h_Ke, KeSize * sizeof(double))";
const char* const kMemInfoText = "cudaMemGetInfo(aFree, aTotal)";
const char* const kAVectMemsetText = "cudaMemset(d_AVector, 0, aDOFSize*sizeof(double))";

template <class T>
T* UploadArray(int n, const T* host) {
  if (n <= 0) return nullptr;
  // Widened before the addition, so n + 1 cannot overflow an int; n = 10 doubles take 88 bytes.
  const std::size_t bytes = sizeof(T) * (static_cast<std::size_t>(n) + 1);
  void* pointer = nullptr;
  CheckCuda(Backend().Malloc(&pointer, bytes), kMallocText);
  // The spare last element is not read by any kernel; only the n values are copied.
  CheckCuda(Backend().Memcpy(pointer, host, sizeof(T) * static_cast<std::size_t>(n),
                             platform::CudaCopyKind::HostToDevice),
            kUploadText);
  return static_cast<T*>(pointer);
}

}  // namespace

void CheckCuda(int code, const char* callText) {
  if (code == platform::kCudaSuccess) return;
  char buffer[1024];
  std::memset(buffer, 0, sizeof(buffer));
  // Text beyond 1023 characters is cut off by snprintf, which still ends the string.
  std::snprintf(buffer, sizeof(buffer), "ERROR: CUDA %d (%s) \"%s\" \n", code,
                platform::CudaErrorName(code).c_str(), callText);
  ResetDeviceAndThrow(buffer);
}

void ResetDeviceAndThrow(const char* text) {
  Backend().DeviceReset();
  // Counted before the throw, so whoever catches the error already sees the new generation and can
  // skip freeing arrays the reset destroyed.
  ++gResetGeneration;
  throw tovrane::RunError(text);
}

unsigned ResetGeneration() { return gResetGeneration.load(); }

double* DeviceAllocate(int n) {
  if (n <= 0) return nullptr;
  const std::size_t bytes = sizeof(double) * (static_cast<std::size_t>(n) + 1);
  void* pointer = nullptr;
  CheckCuda(Backend().Malloc(&pointer, bytes), kMallocText);
  // If the clearing fails, the pointer is not freed here: the reset inside CheckCuda destroys the
  // device's allocations, this one included.
  CheckCuda(Backend().Memset(pointer, 0, bytes), kMemsetText);
  return static_cast<double*>(pointer);
}

double* DeviceUpload(int n, const double* host) { return UploadArray(n, host); }
int* DeviceUpload(int n, const int* host) { return UploadArray(n, host); }

void CopyDeviceToHost(int count, const double* dSrcPtr, double* hDestPtr) {
  // An empty copy returns before the runtime is called, so the null that DeviceAllocate and
  // DeviceUpload give for n = 0 is accepted here.
  if (count <= 0) return;
  CheckCuda(Backend().Memcpy(hDestPtr, dSrcPtr, sizeof(double) * static_cast<std::size_t>(count),
                             platform::CudaCopyKind::DeviceToHost),
            kToHostText);
}

void CopyHostToDevice(int count, const double* hSrcPtr, double* dDestPtr) {
  if (count <= 0) return;
  CheckCuda(Backend().Memcpy(dDestPtr, hSrcPtr, sizeof(double) * static_cast<std::size_t>(count),
                             platform::CudaCopyKind::HostToDevice),
            kToDeviceText);
}

void DeviceFree(void* aArrayPtr) {
  if (!aArrayPtr) return;
  CheckCuda(Backend().Free(aArrayPtr), kFreeText);
}

// The status is ignored: checking it would reset the device on a failure, taking the other arrays
// with it, and throw.
void DeviceFreeQuietly(void* pointer) {
  if (pointer) Backend().Free(pointer);
}

void UploadElementStiffness(const double* h_Ke) {
  CheckCuda(Backend().UploadElementStiffness(h_Ke, KeSize * sizeof(double)), kSymbolText);
}

void GetGpuMemoryInfo(std::size_t* aFree, std::size_t* aTotal) {
  CheckCuda(Backend().MemGetInfo(aFree, aTotal), kMemInfoText);
}

void DeviceFill(double* v, int n, double value) {
  if (n <= 0 || !v) return;
  // Negative zero compares equal to 0.0 but has its sign bit set, so clearing the bytes would lose
  // the sign; it takes the slice path below.
  if (value == 0.0 && !std::signbit(value)) {
    Backend().Memset(v, 0, sizeof(double) * static_cast<std::size_t>(n));  // not checked
    return;
  }
  // Any other value has no byte pattern to set: the values are copied up from the
  // host, a slice at a time.
  constexpr int kSlice = 1 << 16;
  // One host slice of at most 65536 values, or 512 KiB, serves every copy: n = 150000 goes up as
  // 65536, 65536 and 18928 entries.
  const std::vector<double> values(static_cast<std::size_t>(std::min(n, kSlice)), value);
  for (int begin = 0; begin < n; begin += kSlice)
    CopyHostToDevice(std::min(kSlice, n - begin), values.data(), v + begin);
}

double DeviceDot(int n, const double* a, const double* b) { return n > 0 ? Backend().Dot(n, a, b) : 0.0; }

double DeviceNorm(int n, const double* a) { return n > 0 ? Backend().Norm(n, a) : 0.0; }

void DeviceAxpy(int n, const double* x, const double* y, double a, double* z) {
  if (n <= 0) return;
  Backend().Axpy(n, x, y, a, z);
}

void DeviceCopy(int n, const double* from, double* to) {
  if (n <= 0 || from == to) return;
  Backend().Copy(n, from, to);
}

// An installed back end is the platform's active runtime too: the platform query serves.
int GetCudaDeviceCount() { return platform::QueryCudaDeviceCount(); }

LaunchShape StridedShape(int n) {
  LaunchShape s;
  s.block.x = devicekernels::kThreads;
  // Rounded up so that a partial block still gets threads. With 256 threads and a limit of 1024
  // blocks, n = 1000 gives 4 blocks, while n = 300000 would need 1172 and is held at 1024, leaving
  // fewer threads than entries.
  const int blocks = (n + devicekernels::kThreads - 1) / devicekernels::kThreads;
  s.grid.x = static_cast<unsigned>(std::min(std::max(blocks, 0), devicekernels::kMaxBlocks));
  return s;
}

void LaunchAVect(int aDOFSize, const int* table, const double* x, double* y, double* weights,
                 const int* groupStart) {
  // Eight-byte shared-memory banks are the only mode of the devices this build targets.
  CheckCuda(Backend().Memset(y, 0, sizeof(double) * static_cast<std::size_t>(aDOFSize)), kAVectMemsetText);
  Backend().DeviceSynchronize();
  for (int c = 0; c < 8; ++c) {
    const int begin = groupStart[c];
    const int size = groupStart[c + 1] - begin;
    // An empty group would give a grid of zero rows, so it is skipped.
    if (size <= 0) continue;
    LaunchShape s;
    s.block.x = devicekernels::kAVectElements;
    s.block.y = devicekernels::kAVectCorners;
    s.grid.x = devicekernels::kAVectGridX;
    const int perRow = devicekernels::kAVectGridX * devicekernels::kAVectElements;
    // Rounds up to whole rows of blocks: one element more than perRow gives two rows.
    s.grid.y = static_cast<unsigned>((size + perRow - 1) / perRow);
    // The table has eight entries per element and weights has one, so the group's offset is scaled
    // differently for each.
    Backend().AVectCUDA(s, size, x, table + 8 * static_cast<std::size_t>(begin), y, weights + begin, true);
    // Waits for the group to finish before the next one starts, since later groups add into the
    // same y.
    Backend().DeviceSynchronize();
  }
}

void LaunchSlipTerm(int n, const int* slip, const double* normals, const double* x, double* y) {
  if (n <= 0) return;
  Backend().AVectorSlipKernel(StridedShape(n), n, slip, normals, x, y);
  Backend().DeviceSynchronize();
}

void LaunchInvert(int n, double* d, double* invD) {
  if (n <= 0) return;
  Backend().InvertKernel(StridedShape(n), n, d, invD);
  Backend().DeviceSynchronize();
}

void LaunchJacobi(int dofCount, double w, const double* b, double* x, double* invD, double* ax,
                  bool fromZero) {
  if (dofCount <= 0) return;
  // A zero start makes the operator product zero, so that kernel is launched without ax and the
  // argument goes unread.
  if (fromZero)
    Backend().JacobiRelaxationKernel(StridedShape(dofCount), dofCount, w, b, x, invD);
  else
    Backend().JacobiRelaxationKernel2(StridedShape(dofCount), dofCount, w, b, x, ax, invD);
  Backend().DeviceSynchronize();
}

// Returns without synchronizing, unlike LaunchJacobi, so its return does not mean that the kernel
// has finished.
void LaunchRestriction(int n, const int* rows, double* out, const double* in) {
  if (n <= 0) return;
  Backend().RestrictionKernel(StridedShape(n), n, rows, out, in);
}

void LaunchProlongation(const int* list, const int* groupStart, const int* rows, const double* xc,
                        double* xf) {
  for (int c = 0; c < 8; ++c) {
    const int begin = groupStart[c];
    const int size = groupStart[c + 1] - begin;
    if (size <= 0) continue;
    LaunchShape s;
    s.block.x = devicekernels::kProlongThreads;
    s.grid.x =
        static_cast<unsigned>((size + devicekernels::kProlongNodes - 1) / devicekernels::kProlongNodes);
    // Only the node list is advanced to the colour group; rows is passed from its start for every
    // group.
    Backend().ProlongationKernel2(s, size, list + begin, rows, xc, xf);
  }
}

void LaunchSetVectorValue(int n, const int* index, double* v, double value) {
  if (n <= 0) return;
  Backend().SetVectorValueKernel(StridedShape(n), n, index, v, value);
}

}  // namespace vesacuda

/*
 * Carries out in host memory what a device does for the solvers: runtime calls, kernel launches
 * and vector operations. Runtime calls report trouble through a status code, 0 meaning success,
 * and those that can be made to fail ask Armed first. Kernel launches and vector operations return
 * no status, so they throw LogicError on a bad pointer or block shape. Malloc, Free and
 * DeviceReset maintain the table of arrays that RequireDevice searches, so an array has to come
 * from Malloc before a launch or copy may use it. Launches and copies also leave a record in mLog.
 */
#include "vesasolver/gpu/HostDeviceBackend.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/Error.h"

namespace dk = devicekernels;

namespace {
// Status of a call the runtime refuses (an unknown device or array).
constexpr int kInvalidValue = 1;
}  // namespace

HostDeviceBackend::HostDeviceBackend() : HostDeviceBackend({DefaultDevice()}) {}

// The list may be empty: GetDeviceCount then reports 0 and SetDevice refuses every index, as on a
// machine without a device.
HostDeviceBackend::HostDeviceBackend(std::vector<platform::CudaDeviceProperties> devices)
    : mDevices(std::move(devices)) {}

HostDeviceBackend::~HostDeviceBackend() = default;

platform::CudaDeviceProperties HostDeviceBackend::DefaultDevice() {
  platform::CudaDeviceProperties p;
  p.name = "Host back end";
  p.major = 6;
  p.minor = 1;
  p.multiProcessorCount = 20;
  p.clockRate = 1733000;
  p.computeMode = 0;
  return p;
}

// Reading the code also disarms it, so one FailNext fails exactly one call. Callers test it before
// they change any state, which is why a failed Malloc or Free leaves the table of arrays as it
// was.
int HostDeviceBackend::Armed(Call call) {
  int& code = mFailNext[static_cast<int>(call)];
  const int result = code;
  code = 0;
  return result;
}

// Copies can be counted here too, since Memcpy logs them under their runtime names.
int HostDeviceBackend::Launches(const std::string& kernel) const {
  int count = 0;
  for (const LaunchRecord& r : mLog) count += r.kernel == kernel;
  return count;
}

// Arrays, armed failures, the current device and the element stiffness stay as they are, so it can
// be called between two phases of a running solver.
void HostDeviceBackend::ClearCounters() {
  mLog.clear();
  mResets = 0;
  for (int& c : mCopies) c = 0;
}

// ------------------------------------------------------------------ runtime

int HostDeviceBackend::GetDeviceCount(int* count) {
  *count = 0;
  // The count is already 0 at this point, so a caller that ignores the status sees no devices.
  if (const int code = Armed(Call::GetDeviceCount)) return code;
  *count = static_cast<int>(mDevices.size());
  return 0;
}

int HostDeviceBackend::GetDeviceProperties(platform::CudaDeviceProperties* properties, int device) {
  if (const int code = Armed(Call::GetDeviceProperties)) return code;
  if (device < 0 || device >= static_cast<int>(mDevices.size())) return kInvalidValue;
  *properties = mDevices[static_cast<std::size_t>(device)];
  return 0;
}

// The index is only remembered. Arrays are not kept per device: one allocated under device 0 is
// still found after a switch to device 1.
int HostDeviceBackend::SetDevice(int device) {
  if (const int code = Armed(Call::SetDevice)) return code;
  if (device < 0 || device >= static_cast<int>(mDevices.size())) return kInvalidValue;
  mCurrent = device;
  return 0;
}

// A reset frees every array of the device, as the runtime does.
int HostDeviceBackend::DeviceReset() {
  ++mResets;
  // Dropping the blocks frees their memory, so every pointer handed out before is dangling from
  // here on. Both maps and the byte count are cleared together because Free and RequireDevice rely
  // on them agreeing.
  mBlocks.clear();
  mSizes.clear();
  mAllocated = 0;
  return 0;
}

// A refused request leaves the pointer null and the table unchanged. The fill pattern reads as
// about 1.38e306 in a double and 2139062143 in an int, so a sum or an index taken from unset
// memory stands out.
int HostDeviceBackend::Malloc(void** pointer, std::size_t bytes) {
  *pointer = nullptr;
  if (const int code = Armed(Call::Malloc)) return code;
  // Written as a subtraction because mAllocated + bytes could wrap round for a huge request and
  // pass. With 100 bytes in total and 60 in use, 40 still fit and 41 are refused.
  if (bytes > mTotalMemory - mAllocated) return platform::kCudaErrorMemoryAllocation;
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
  // Fresh device memory holds no particular value: fill it with a pattern that is
  // not zero, so that a missing clear shows.
  std::memset(block.get(), 0x7f, bytes);
  *pointer = block.get();
  const auto key = reinterpret_cast<std::uintptr_t>(block.get());
  mBlocks[key] = std::move(block);
  mSizes[key] = bytes;
  mAllocated += bytes;
  return 0;
}

// Only the start address that Malloc returned is accepted. A pointer into the middle of an array,
// or one already freed, is not a key of mSizes and gives kInvalidValue. Null succeeds without
// effect, though an armed failure is reported first.
int HostDeviceBackend::Free(void* pointer) {
  if (const int code = Armed(Call::Free)) return code;
  if (!pointer) return 0;
  const auto key = reinterpret_cast<std::uintptr_t>(pointer);
  auto it = mSizes.find(key);
  if (it == mSizes.end()) return kInvalidValue;
  mAllocated -= it->second;
  mSizes.erase(it);
  mBlocks.erase(key);
  return 0;
}

// Accepts pointers into the middle of an array, so a launch may work on part of one. For an array
// at 1000 of 80 bytes, address 1040 with 40 bytes ends at 1080 and passes; with 48 bytes it ends
// at 1088 and throws. A null pointer is refused even for 0 bytes, so an empty list still needs a
// device address.
void HostDeviceBackend::RequireDevice(const void* pointer, std::size_t bytes, const char* what) const {
  const auto address = reinterpret_cast<std::uintptr_t>(pointer);
  // upper_bound finds the first array that starts after the address, so the one before it is the
  // only array that can contain it. If there is none before it, the address lies below every
  // array.
  auto it = mSizes.upper_bound(address);
  if (it != mSizes.begin()) {
    --it;
    if (address >= it->first && address + bytes <= it->first + it->second) return;
  }
  throw tovrane::LogicError(std::string(what) + ": the pointer is not device memory of the host back end");
}

int HostDeviceBackend::Memset(void* pointer, int value, std::size_t bytes) {
  if (const int code = Armed(Call::Memset)) return code;
  RequireDevice(pointer, bytes, "cudaMemset");
  std::memset(pointer, value, bytes);
  return 0;
}

int HostDeviceBackend::Memcpy(void* destination, const void* source, std::size_t bytes,
                              platform::CudaCopyKind kind) {
  // Each direction has its own failure slot, so a test can fail a download and let the uploads
  // before it through.
  const Call call = kind == platform::CudaCopyKind::HostToDevice   ? Call::MemcpyHostToDevice
                    : kind == platform::CudaCopyKind::DeviceToHost ? Call::MemcpyDeviceToHost
                                                                   : Call::MemcpyDeviceToDevice;
  if (const int code = Armed(call)) return code;
  // Only the device side of a copy can be checked; nothing is known here about the extent of a
  // host array.
  if (kind != platform::CudaCopyKind::HostToDevice) RequireDevice(source, bytes, "cudaMemcpy source");
  if (kind != platform::CudaCopyKind::DeviceToHost)
    RequireDevice(destination, bytes, "cudaMemcpy destination");
  ++mCopies[static_cast<int>(kind)];
  // Indexed by the numeric value of the kind, as mCopies is, so the order of the names has to
  // follow that of the enumeration.
  static const char* const kNames[3] = {"cudaMemcpyHostToDevice", "cudaMemcpyDeviceToHost",
                                        "cudaMemcpyDeviceToDevice"};
  // The logged size is in doubles whatever was copied: a table of 8 ints is 32 bytes and is logged
  // as 4. The shape is left at its default because a copy has no grid.
  Record(kNames[static_cast<int>(kind)], Shape(), static_cast<int>(bytes / sizeof(double)));
  // A copy of 0 bytes is counted and logged, but memmove is not called, since it requires valid
  // pointers even for a length of 0.
  if (bytes) std::memmove(destination, source, bytes);
  return 0;
}

int HostDeviceBackend::MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) {
  if (const int code = Armed(Call::MemGetInfo)) return code;
  *totalBytes = mTotalMemory;
  *freeBytes = mTotalMemory - mAllocated;
  return 0;
}

// Fills the matrix that AVectCUDA multiplies with, which is all zeros until the first upload. It
// holds 576 doubles, 4608 bytes; a longer upload is refused and a shorter one replaces only the
// front. The upload is not counted as a copy.
int HostDeviceBackend::UploadElementStiffness(const double* ke, std::size_t bytes) {
  if (const int code = Armed(Call::UploadElementStiffness)) return code;
  if (bytes > sizeof(mKe)) return kInvalidValue;
  std::memcpy(mKe, ke, bytes);
  return 0;
}

// ------------------------------------------------------------------ launches

void HostDeviceBackend::Record(const char* kernel, const Shape& s, int n) { mLog.push_back({kernel, s, n}); }

// Runs kernels that have a single phase, so each thread can finish before the next one starts. The
// body gets the block, the thread and the number of blocks, from which it works out its own
// entries; the bodies are written for 256 threads, hence the check.
template <class Body>
void HostDeviceBackend::RunStrided(const Shape& s, Body body) {
  if (s.block.x != static_cast<unsigned>(dk::kThreads))
    throw tovrane::LogicError("strided kernels assume 256 threads per block");
  for (unsigned block = 0; block < s.grid.x; ++block)
    for (unsigned thread = 0; thread < s.block.x; ++thread) body(block, thread, s.grid.x);
}

// n counts the elements of the group, with 8 table entries and one weight each. How far x and y
// are reached depends on the table's entries and not on n, so only their first entry is checked.
void HostDeviceBackend::AVectCUDA(const Shape& s, int n, const double* x, const int* table, double* y,
                                  double* weights, bool noAtomic) {
  Record("AVectCUDA", s, n);
  if (s.block.x != static_cast<unsigned>(dk::kAVectElements) ||
      s.block.y != static_cast<unsigned>(dk::kAVectCorners))
    throw tovrane::LogicError("AVectCUDA runs with blocks of 32 x 8 threads");
  RequireDevice(table, sizeof(int) * 8 * static_cast<std::size_t>(n), "AVectCUDA element table");
  RequireDevice(weights, sizeof(double) * static_cast<std::size_t>(n), "AVectCUDA weights");
  RequireDevice(x, sizeof(double), "AVectCUDA x");
  RequireDevice(y, sizeof(double), "AVectCUDA y");
  // Stands for the block's shared memory and its threads' local variables. Both are reused from
  // block to block without being cleared.
  dk::AVectShared shared;
  dk::AVectThread threads[dk::kAVectElements * dk::kAVectCorners];
  for (unsigned by = 0; by < s.grid.y; ++by) {
    for (unsigned bx = 0; bx < s.grid.x; ++bx) {
      dk::Dim3 block;
      block.x = bx;
      // With n = 40, block 0 takes elements 0 to 31, block 1 starts at 32 and still runs, and
      // block 2 would start at 64 and is skipped.
      block.y = by;
      // A block whose first element is past the group only waits at the barriers.
      if (static_cast<long>((by * dk::kAVectGridX + bx)) * dk::kAVectElements >= n) continue;
      // Each of the four loops ends where the device has a barrier. All 256 threads must finish
      // one phase before any starts the next, because they exchange values through shared; merging
      // the loops would let a thread read entries not yet written.
      for (unsigned a = 0; a < s.block.y; ++a)
        for (unsigned t = 0; t < s.block.x; ++t)
          dk::AVectLoad(block, t, a, n, x, table, weights, shared, threads[a * s.block.x + t]);
      for (unsigned a = 0; a < s.block.y; ++a)
        for (unsigned t = 0; t < s.block.x; ++t)
          dk::AVectMultiply(t, a, n, mKe, shared, threads[a * s.block.x + t]);
      for (unsigned a = 0; a < s.block.y; ++a)
        for (unsigned t = 0; t < s.block.x; ++t) dk::AVectStage(t, a, n, shared, threads[a * s.block.x + t]);
      for (unsigned a = 0; a < s.block.y; ++a)
        for (unsigned t = 0; t < s.block.x; ++t)
          dk::AVectScatter(t, a, n, shared, threads[a * s.block.x + t], y, noAtomic);
    }
  }
}

// n is the number of slip nodes, each with 3 normal components. The solver launches this after
// AVectCUDA on the same y, to add the slip term to K x.
void HostDeviceBackend::AVectorSlipKernel(const Shape& s, int n, const int* slip, const double* normals,
                                          const double* x, double* y) {
  Record("AVectorSlipKernel", s, n);
  RequireDevice(slip, sizeof(int) * static_cast<std::size_t>(n), "AVectorSlipKernel nodes");
  RequireDevice(normals, sizeof(double) * 3 * static_cast<std::size_t>(n), "AVectorSlipKernel normals");
  RequireDevice(x, sizeof(double), "AVectorSlipKernel x");
  RequireDevice(y, sizeof(double), "AVectorSlipKernel y");
  RunStrided(s, [&](unsigned b, unsigned t, unsigned g) { dk::SlipBody(b, t, g, n, slip, normals, x, y); });
}

// d and invD may be one array: the solver inverts its diagonal in place.
void HostDeviceBackend::InvertKernel(const Shape& s, int n, double* d, double* invD) {
  Record("InvertKernel", s, n);
  RequireDevice(d, sizeof(double) * static_cast<std::size_t>(n), "InvertKernel d");
  RequireDevice(invD, sizeof(double) * static_cast<std::size_t>(n), "InvertKernel invD");
  RunStrided(s, [&](unsigned b, unsigned t, unsigned g) { dk::InvertBody(b, t, g, n, d, invD); });
}

void HostDeviceBackend::JacobiRelaxationKernel(const Shape& s, int n, double w, const double* b, double* x,
                                               double* invD) {
  Record("JacobiRelaxationKernel", s, n);
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
  RequireDevice(b, bytes, "JacobiRelaxationKernel b");
  RequireDevice(x, bytes, "JacobiRelaxationKernel x");
  RequireDevice(invD, bytes, "JacobiRelaxationKernel invD");
  RunStrided(s, [&](unsigned bl, unsigned t, unsigned g) { dk::JacobiBody(bl, t, g, n, w, b, x, invD); });
}

// ax must hold K x for the x before this step; the solver's Smoother applies the operator into
// that array first. All four arrays are full vectors of n entries, so they are checked over their
// whole length.
void HostDeviceBackend::JacobiRelaxationKernel2(const Shape& s, int n, double w, const double* b, double* x,
                                                double* ax, double* invD) {
  Record("JacobiRelaxationKernel2", s, n);
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
  RequireDevice(b, bytes, "JacobiRelaxationKernel2 b");
  RequireDevice(x, bytes, "JacobiRelaxationKernel2 x");
  RequireDevice(ax, bytes, "JacobiRelaxationKernel2 Ax");
  RequireDevice(invD, bytes, "JacobiRelaxationKernel2 invD");
  RunStrided(s,
             [&](unsigned bl, unsigned t, unsigned g) { dk::Jacobi2Body(bl, t, g, n, w, b, x, ax, invD); });
}

void HostDeviceBackend::RestrictionKernel(const Shape& s, int n, const int* rows, double* out,
                                          const double* in) {
  Record("RestrictionKernel", s, n);
  // n counts DOFs and there is one row per node of 3, rounded up: n = 6 needs 2 rows, n = 7 needs
  // 3.
  RequireDevice(rows, sizeof(int) * dk::kRowSize * static_cast<std::size_t>((n + 2) / 3),
                "RestrictionKernel rows");
  RequireDevice(out, sizeof(double) * static_cast<std::size_t>(n), "RestrictionKernel out");
  RequireDevice(in, sizeof(double), "RestrictionKernel in");
  RunStrided(s, [&](unsigned b, unsigned t, unsigned g) {
    dk::RestrictionBody(b, t, g, n, rows, out, in, mProlScale);
  });
}

// n is the length of the node list, which says nothing of the extent of rows, xc and xf, so those
// are checked at their first entry only. RunStrided does not fit, as the block has 224 threads and
// two phases.
void HostDeviceBackend::ProlongationKernel2(const Shape& s, int n, const int* list, const int* rows,
                                            const double* xc, double* xf) {
  Record("ProlongationKernel2", s, n);
  if (s.block.x != static_cast<unsigned>(dk::kProlongThreads))
    throw tovrane::LogicError("ProlongationKernel2 runs with blocks of 224 threads");
  RequireDevice(list, sizeof(int) * static_cast<std::size_t>(n), "ProlongationKernel2 node list");
  RequireDevice(rows, sizeof(int), "ProlongationKernel2 rows");
  RequireDevice(xc, sizeof(double), "ProlongationKernel2 xc");
  RequireDevice(xf, sizeof(double), "ProlongationKernel2 xf");
  dk::ProlongShared shared;
  for (unsigned block = 0; block < s.grid.x; ++block) {
    // The whole block loads its coarse values into shared before any thread adds, as with the
    // barrier on the device.
    for (unsigned t = 0; t < s.block.x; ++t) dk::ProlongLoad(block, t, n, list, xc, shared);
    for (unsigned t = 0; t < s.block.x; ++t) dk::ProlongAdd(block, t, n, list, rows, shared, xf, mProlScale);
  }
}

void HostDeviceBackend::SetVectorValueKernel(const Shape& s, int n, const int* index, double* v,
                                             double value) {
  Record("SetVectorValueKernel", s, n);
  // The solver passes its list of fixed DOFs here. Only the list has n entries; v is a full vector
  // reached through it.
  RequireDevice(index, sizeof(int) * static_cast<std::size_t>(n), "SetVectorValueKernel index list");
  RequireDevice(v, sizeof(double), "SetVectorValueKernel v");
  RunStrided(s, [&](unsigned b, unsigned t, unsigned g) { dk::SetValueBody(b, t, g, n, index, v, value); });
}

// The block sums of DotProdKernel and Norm2Kernel: the loads, the tree steps down to
// 64 entries, then the last warp: its step 32 and the shuffles by 16, 8, 4, 2 and 1,
// where a lane past the warp reads its own value.
void HostDeviceBackend::BlockReduce(const Shape& s, int n, const double* a, const double* b,
                                    double* partial) {
  if (s.block.x != static_cast<unsigned>(dk::kThreads))
    throw tovrane::LogicError("block sums run with 256 threads");
  double shared[dk::kThreads];
  for (unsigned block = 0; block < s.grid.x; ++block) {
    for (unsigned t = 0; t < s.block.x; ++t) shared[t] = dk::ReduceLoad(block, t, s.grid.x, n, a, b);
    // Runs with half = 128 and 64, which leaves 64 entries to add. The step of 32 follows
    // separately, because its results go into the lanes of the last warp.
    for (unsigned half = dk::kThreads / 2; half > 32; half >>= 1)
      for (unsigned t = 0; t < s.block.x; ++t) dk::ReduceTreeStep(t, half, shared);
    double lane[32];
    for (unsigned t = 0; t < 32; ++t) lane[t] = shared[t] + shared[t + 32];
    for (unsigned offset = 16; offset > 0; offset >>= 1) {
      double next[32];
      // Lanes past the end double their own value, but this never reaches lane 0. After the step
      // of 16, lanes 0 to 15 are right; after 8, lanes 0 to 7; and after 1, lane 0 alone holds the
      // sum of all 32.
      for (unsigned t = 0; t < 32; ++t) next[t] = lane[t] + (t + offset < 32 ? lane[t + offset] : lane[t]);
      std::memcpy(lane, next, sizeof(lane));
    }
    partial[block] = lane[0];
  }
}

// Leaves one sum per block in partial; adding the blocks together is left to the caller.
void HostDeviceBackend::DotProdKernel(const Shape& s, int n, const double* a, const double* b,
                                      double* partial) {
  Record("DotProdKernel", s, n);
  RequireDevice(partial, sizeof(double) * s.grid.x, "DotProdKernel partial");
  BlockReduce(s, n, a, b, partial);
}

// The same reduction with a as both factors, so partial holds sums of squares and no root is taken
// here.
void HostDeviceBackend::Norm2Kernel(const Shape& s, int n, const double* a, double* partial) {
  Record("Norm2Kernel", s, n);
  RequireDevice(partial, sizeof(double) * s.grid.x, "Norm2Kernel partial");
  BlockReduce(s, n, a, a, partial);
}

void HostDeviceBackend::AddVectorsKernel(const Shape& s, int n, double alpha, const double* a,
                                         const double* b, double* out) {
  Record("AddVectorsKernel", s, n);
  RequireDevice(out, sizeof(double) * static_cast<std::size_t>(n), "AddVectorsKernel out");
  RunStrided(s,
             [&](unsigned bl, unsigned t, unsigned g) { dk::AddVectorsBody(bl, t, g, n, alpha, a, b, out); });
}

// n counts the entries of xc; the rows decide which entries of xf are added to. Threads run one
// after another here, so additions to the same fine entry cannot collide.
void HostDeviceBackend::ProlongationKernel(const Shape& s, int n, const int* rows, double* xc, double* xf) {
  Record("ProlongationKernel", s, n);
  RequireDevice(xc, sizeof(double) * static_cast<std::size_t>(n), "ProlongationKernel xc");
  RequireDevice(xf, sizeof(double), "ProlongationKernel xf");
  RunStrided(s, [&](unsigned b, unsigned t, unsigned g) {
    dk::ProlongationAtomicBody(b, t, g, n, rows, xc, xf, mProlScale);
  });
}

// ------------------------------------------------------------------ vector operations

double HostDeviceBackend::Dot(int n, const double* a, const double* b) {
  RequireDevice(a, sizeof(double) * static_cast<std::size_t>(n), "DeviceDot a");
  RequireDevice(b, sizeof(double) * static_cast<std::size_t>(n), "DeviceDot b");
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double HostDeviceBackend::Norm(int n, const double* a) {
  RequireDevice(a, sizeof(double) * static_cast<std::size_t>(n), "DeviceNorm");
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * a[i];
  return std::sqrt(sum);
}

// z may be x or y, since each entry is read before it is written. The solver's residual relies on
// this with a = -1 and z = y: for b = 5 and K x = 3 the entry becomes 5 - 3 = 2.
void HostDeviceBackend::Axpy(int n, const double* x, const double* y, double a, double* z) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
  RequireDevice(x, bytes, "DeviceAxpy x");
  RequireDevice(y, bytes, "DeviceAxpy y");
  RequireDevice(z, bytes, "DeviceAxpy z");
  for (int i = 0; i < n; ++i) z[i] = x[i] + a * y[i];
}

// Works between two device arrays without going through Memcpy, so it neither raises the copy
// counters nor uses up an armed failure.
void HostDeviceBackend::Copy(int n, const double* from, double* to) {
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(n);
  RequireDevice(from, bytes, "DeviceCopy source");
  RequireDevice(to, bytes, "DeviceCopy destination");
  std::memmove(to, from, bytes);
}

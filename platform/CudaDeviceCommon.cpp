/*
 * Answers how many CUDA devices the program may use, chooses the runtime that its CUDA calls go
 * to, and names status codes in the older numbering. A count request first looks at a forced
 * count, then asks the active runtime, which is an installed one or else the build's own. Two
 * process-wide atomics hold these choices, and they are independent: a forced count changes only
 * what CudaDeviceCount reports, while calls still go to the active runtime.
 */
#include <atomic>

#include "platform/CudaDevice.h"
#include "platform/CudaRuntime.h"

namespace platform {
namespace {

// Negative means no override, so 0 stays free to pretend a machine without devices. The value is
// shared by all threads.
std::atomic<int> gDeviceCountOverride{-1};
// Null selects the build's own runtime. The pointer is not owned: nothing here deletes it, so
// whoever installs a runtime must keep it alive until another one, or null, replaces it.
std::atomic<CudaRuntime*> gInstalledRuntime{nullptr};

// The runtime's error names in its older numbering: codes 0 to 51, then 54 to 80.
const char* const kLegacyNames[] = {"cudaSuccess",
                                    "cudaErrorMissingConfiguration",
                                    "cudaErrorMemoryAllocation",
                                    "cudaErrorInitializationError",
                                    "cudaErrorLaunchFailure",
                                    "cudaErrorPriorLaunchFailure",
                                    "cudaErrorLaunchTimeout",
                                    "cudaErrorLaunchOutOfResources",
                                    "cudaErrorInvalidDeviceFunction",
                                    "cudaErrorInvalidConfiguration",
                                    "cudaErrorInvalidDevice",
                                    "cudaErrorInvalidValue",
                                    "cudaErrorInvalidPitchValue",
                                    "cudaErrorInvalidSymbol",
                                    "cudaErrorMapBufferObjectFailed",
                                    "cudaErrorUnmapBufferObjectFailed",
                                    "cudaErrorInvalidHostPointer",
                                    "cudaErrorInvalidDevicePointer",
                                    "cudaErrorInvalidTexture",
                                    "cudaErrorInvalidTextureBinding",
                                    "cudaErrorInvalidChannelDescriptor",
                                    "cudaErrorInvalidMemcpyDirection",
                                    "cudaErrorAddressOfConstant",
                                    "cudaErrorTextureFetchFailed",
                                    "cudaErrorTextureNotBound",
                                    "cudaErrorSynchronizationError",
                                    "cudaErrorInvalidFilterSetting",
                                    "cudaErrorInvalidNormSetting",
                                    "cudaErrorMixedDeviceExecution",
                                    "cudaErrorCudartUnloading",
                                    "cudaErrorUnknown",
                                    "cudaErrorNotYetImplemented",
                                    "cudaErrorMemoryValueTooLarge",
                                    "cudaErrorInvalidResourceHandle",
                                    "cudaErrorNotReady",
                                    "cudaErrorInsufficientDriver",
                                    "cudaErrorSetOnActiveProcess",
                                    "cudaErrorInvalidSurface",
                                    "cudaErrorNoDevice",
                                    "cudaErrorECCUncorrectable",
                                    "cudaErrorSharedObjectSymbolNotFound",
                                    "cudaErrorSharedObjectInitFailed",
                                    "cudaErrorUnsupportedLimit",
                                    "cudaErrorDuplicateVariableName",
                                    "cudaErrorDuplicateTextureName",
                                    "cudaErrorDuplicateSurfaceName",
                                    "cudaErrorDevicesUnavailable",
                                    "cudaErrorInvalidKernelImage",
                                    "cudaErrorNoKernelImageForDevice",
                                    "cudaErrorIncompatibleDriverContext",
                                    "cudaErrorPeerAccessAlreadyEnabled",
                                    "cudaErrorPeerAccessNotEnabled"};
// Entry i names code 54 + i, so the order of the entries is the numbering: index 0 is code 54 and
// index 26 is code 80. Leaving one out would shift the name of every later code.
const char* const kLegacyNamesFrom54[] = {"cudaErrorDeviceAlreadyInUse",
                                          "cudaErrorProfilerDisabled",
                                          "cudaErrorProfilerNotInitialized",
                                          "cudaErrorProfilerAlreadyStarted",
                                          "cudaErrorProfilerAlreadyStopped",
                                          "cudaErrorAssert",
                                          "cudaErrorTooManyPeers",
                                          "cudaErrorHostMemoryAlreadyRegistered",
                                          "cudaErrorHostMemoryNotRegistered",
                                          "cudaErrorOperatingSystem",
                                          "cudaErrorPeerAccessUnsupported",
                                          "cudaErrorLaunchMaxDepthExceeded",
                                          "cudaErrorLaunchFileScopedTex",
                                          "cudaErrorLaunchFileScopedSurf",
                                          "cudaErrorSyncDepthExceeded",
                                          "cudaErrorLaunchPendingCountExceeded",
                                          "cudaErrorNotPermitted",
                                          "cudaErrorNotSupported",
                                          "cudaErrorHardwareStackError",
                                          "cudaErrorIllegalInstruction",
                                          "cudaErrorMisalignedAddress",
                                          "cudaErrorInvalidAddressSpace",
                                          "cudaErrorInvalidPc",
                                          "cudaErrorIllegalAddress",
                                          "cudaErrorInvalidPtx",
                                          "cudaErrorInvalidGraphicsContext",
                                          "cudaErrorNvlinkUncorrectable"};

}  // namespace

// Looks the code up in two dense tables, then among two single codes. The gap between the tables
// and negative codes end in the fallback text, so no code indexes outside a table.
std::string LegacyCudaErrorName(int code) {
  // Both bounds come from the array sizes, 52 and 27 entries, so they follow the tables when a
  // name is appended.
  constexpr int kLow = static_cast<int>(sizeof(kLegacyNames) / sizeof(kLegacyNames[0]));
  constexpr int kHigh = static_cast<int>(sizeof(kLegacyNamesFrom54) / sizeof(kLegacyNamesFrom54[0]));
  if (code >= 0 && code < kLow) return kLegacyNames[code];
  // Code 71 reads index 17, cudaErrorNotSupported. Codes 52 and 53 fail both range tests and end
  // as unknown.
  if (code >= 54 && code < 54 + kHigh) return kLegacyNamesFrom54[code - 54];
  if (code == 127) return "cudaErrorStartupFailure";
  if (code == 10000) return "cudaErrorApiFailureBase";
  return "<unknown>";
}

// The pointer is loaded once into a local, so the null test and the dereference see the same value
// even if another thread installs a runtime in between. The atomic does not keep the object alive,
// so a reference taken here must not be used after that runtime is destroyed.
CudaRuntime& ActiveCudaRuntime() {
  CudaRuntime* installed = gInstalledRuntime.load();
  return installed ? *installed : ToolkitCudaRuntime();
}

// Replaces the pointer only: the earlier runtime is neither reset nor destroyed, and memory
// obtained from it must be freed through that same runtime, not through the new one.
void InstallCudaRuntime(CudaRuntime* runtime) { gInstalledRuntime = runtime; }

// Asks the runtime anew on each call and caches nothing, so a newly installed runtime shows in the
// next query.
int QueryCudaDeviceCount() {
  int count = 0;
  // A runtime without driver or device reports an error: no device.
  if (ActiveCudaRuntime().GetDeviceCount(&count) != kCudaSuccess) return 0;
  return count;
}

// Takes effect from the next CudaDeviceCount call; QueryCudaDeviceCount does not read it.
void SetCudaDeviceCountOverride(int count) { gDeviceCountOverride = count; }

// Reads the override once, so the value tested is the value returned. A forced 0 returns 0 without
// touching the runtime, and -1 falls through to the query.
int CudaDeviceCount() {
  const int forced = gDeviceCountOverride.load();
  if (forced >= 0) return forced;
  return QueryCudaDeviceCount();
}

}  // namespace platform

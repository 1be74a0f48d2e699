// Device choice and the error texts of the device layer, on the fake devices of the
// host back end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesasolver/solver/EsaSolverApi.h"
#include "vesasolver/gpu/HostDeviceBackend.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"
#include "vesasolver/gpu/helper_cuda.h"

namespace {

using platform::CudaDeviceProperties;

// Mode defaults to 0, which leaves the device usable. The name is built from the version, so a
// failing case tells which device it was.
CudaDeviceProperties Device(int major, int minor, int clockKHz, int processors, int mode = 0) {
  CudaDeviceProperties p;
  p.name = "Fake " + std::to_string(major) + "." + std::to_string(minor);
  p.major = major;
  p.minor = minor;
  p.clockRate = clockKHz;
  p.multiProcessorCount = processors;
  p.computeMode = mode;
  return p;
}

// Returns the text of the std::runtime_error that the call throws, or an empty string when it
// throws nothing, so comparing with a text also fails if no error came. Other exception types pass
// through to the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The score is clock rate * processors * cores per processor * an architecture factor. For SM 3.5,
// 192 cores and a factor of 1 / 3 give 1000 * 8 * 192 / 3 = 512000.
TEST(DeviceChoice, ScoresByClockProcessorsCoresAndArchitecture) {
  struct Case {
    CudaDeviceProperties device;
    double score;
  };
  const Case cases[] = {
      {Device(1, 3, 1000, 2), 0.0},                   // before SM 2: factor 0
      {Device(2, 0, 1200, 4), 1200.0 * 4 * 32 / 24},  // 32 cores, 1/24
      {Device(2, 1, 1200, 4), 1200.0 * 4 * 48 / 24},
      {Device(3, 5, 1000, 8), 1000.0 * 8 * 192 / 3},
      {Device(5, 2, 1000, 8), 1000.0 * 8 * 128 / 32},
      {Device(6, 0, 1000, 8), 1000.0 * 8 * 64 / 2},
      {Device(6, 1, 1000, 8), 1000.0 * 8 * 128 / 2},
      {Device(7, 0, 1000, 8), 1000.0 * 8 * 64 / 2},
      {Device(8, 0, 1000, 8), 1000.0 * 8 * 64 / 2},       // undefined SM: 64 cores
      {Device(9999, 9999, 1000, 8), 1000.0 * 8 * 1 / 2},  // emulation device: 1 core
      {Device(6, 1, 1000, 8, platform::kCudaComputeModeProhibited), 0.0},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_DOUBLE_EQ(DeviceScore(c.device), c.score) << c.device.name;
    // Ends the capture before the next round starts one. SM 1.3 scores 0 yet prints the line, so
    // the cores are looked up even when the factor is 0.
    const std::string out = testing::internal::GetCapturedStdout();
    // SM versions outside the table say so; the prohibited device is not looked up.
    if (c.device.major == 8 || c.device.major == 1)
      EXPECT_EQ(out, "MapSMtoCores for SM " + std::to_string(c.device.major) + "." +
                         std::to_string(c.device.minor) + " is undefined.  Default to use 64 Cores/SM\n");
    else
      EXPECT_EQ(out, "") << c.device.name;
  }
}

TEST(DeviceChoice, FastestUsableDeviceLowestIndexOnTies) {
  struct Case {
    std::vector<CudaDeviceProperties> devices;
    int chosen;
  };
  const int prohibited = platform::kCudaComputeModeProhibited;
  const Case cases[] = {
      {{Device(6, 1, 1000, 10), Device(8, 0, 1000, 40)}, 1},            // 640000 < 1280000
      {{Device(6, 1, 1000, 20), Device(8, 0, 1000, 40)}, 0},            // a tie: the lowest index
      {{Device(8, 6, 2000, 80, prohibited), Device(6, 1, 900, 4)}, 1},  // prohibited scores 0
      {{Device(1, 0, 1000, 4), Device(1, 1, 1000, 8)}, 0},              // all 0: device 0
      {{Device(3, 0, 1000, 8), Device(5, 0, 1000, 8), Device(3, 7, 1001, 8)}, 2},
  };
  for (const Case& c : cases) {
    HostDeviceBackend device(c.devices);
    // Declared after the backend, so it is destroyed first and the backend outlives its use.
    ScopedDeviceBackend use(device);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpuGetMaxGflopsDeviceId(), c.chosen);
    // With -1 the function makes the same choice itself and also makes that device current, which
    // CurrentDevice() confirms below.
    EXPECT_EQ(SelectCudaDevice(-1), c.chosen);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device.CurrentDevice(), c.chosen);
  }
  HostDeviceBackend none(std::vector<CudaDeviceProperties>{});
  ScopedDeviceBackend useNone(none);
  EXPECT_EQ(ErrorOf([] { gpuGetMaxGflopsDeviceId(); }),
            "ERROR(5004): gpuGetMaxGflopsDeviceId() CUDA error: no devices supporting CUDA.\n");
  EXPECT_EQ(ErrorOf([] { gpuDeviceInit(0); }),
            "ERROR(5002): gpuDeviceInit() CUDA error: no devices supporting CUDA.\n");
  // The list is exchanged while the backend stays in use. Being prohibited differs from merely
  // scoring 0: the SM 1 devices above score 0 as well, yet device 0 is returned for them instead
  // of an error.
  none.SetDevices({Device(6, 1, 1000, 8, prohibited), Device(7, 0, 1000, 8, prohibited)});
  EXPECT_EQ(ErrorOf([] { gpuGetMaxGflopsDeviceId(); }),
            "ERROR(5005): gpuGetMaxGflopsDeviceId() CUDA error: all devices have compute mode prohibited.\n");
  EXPECT_EQ(none.Resets(), 0);  // errors without a CUDA code leave the device alone
}

// Index 0 is usable, 1 is prohibited, and 2 has major version 0, which counts as no CUDA support.
// An index that is out of range or prohibited returns its negative after a text on stderr; the
// unsupported device throws.
TEST(DeviceChoice, GpuDeviceInitByIndex) {
  HostDeviceBackend device({Device(6, 1, 1000, 8),
                            Device(6, 1, 1000, 8, platform::kCudaComputeModeProhibited),
                            Device(0, 0, 1000, 8)});
  ScopedDeviceBackend use(device);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpuDeviceInit(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "gpuDeviceInit() CUDA Device [0]: \"Fake 6.1\n");
  // An index equal to the count: two ">>" lines, a negative result, no device chosen.
  testing::internal::CaptureStderr();
  EXPECT_EQ(gpuDeviceInit(3), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n>> 3 CUDA capable GPU device(s) detected. <<\n>> gpuDeviceInit (-device=3) is not a valid GPU "
            "device. "
            "<<\n\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(gpuDeviceInit(1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: device is running in <Compute Mode Prohibited>, no threads can use ::cudaSetDevice().\n");
  EXPECT_EQ(ErrorOf([] { gpuDeviceInit(2); }),
            "ERROR(5003): gpuDeviceInit(): GPU device does not support CUDA.\n");
  // The refused indexes left the earlier choice in place.
  EXPECT_EQ(device.CurrentDevice(), 0);

  // A failing runtime call inside the choice: the ERROR(5000) form, after a reset.
  device.FailNext(HostDeviceBackend::Call::GetDeviceProperties, 3);
  const std::string text = ErrorOf([] { gpuDeviceInit(0); });
  const std::string name = platform::CudaErrorName(3);
  // A source position stands between the fixed parts of the text, so start, file name and end are
  // checked separately.
  EXPECT_EQ(text.rfind("ERROR(5000): CUDA error at ", 0), 0u) << text;
  EXPECT_NE(text.find("helper_cuda.cpp:"), std::string::npos) << text;
  const std::string tail = " code=3(" + name + ") \"cudaGetDeviceProperties(&deviceProp, devID)\" \n";
  // With a shorter text the unsigned subtraction below would wrap, so the test stops here.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(device.Resets(), 1);
  device.FailNext(HostDeviceBackend::Call::GetDeviceCount, 3);
  EXPECT_NE(ErrorOf([] { SelectCudaDevice(-1); }).find("\"cudaGetDeviceCount(&device_count)\" \n"),
            std::string::npos);
  // The selection of the chosen device is checked with the other format.
  device.FailNext(HostDeviceBackend::Call::SetDevice, 3);
  // The choice runs to its end before cudaSetDevice fails, and scoring device 2 prints to stdout
  // on the way.
  testing::internal::CaptureStdout();
  // This format has no file name or line number, so the whole text can be compared.
  EXPECT_EQ(ErrorOf([] { SelectCudaDevice(-1); }),
            "ERROR: CUDA 3 (" + name + ") \"cudaSetDevice(devID)\" \n");
  testing::internal::GetCapturedStdout();  // the undefined-SM line of device 2
}

// The numbering has gaps: 52 and 81 are unknown although 54 and 127 have names, so a code cannot
// serve as a position in a dense list. A negative code gives the same placeholder.
TEST(DeviceChoice, ErrorNamesOfTheOlderNumbering) {
  EXPECT_EQ(platform::LegacyCudaErrorName(0), "cudaSuccess");
  EXPECT_EQ(platform::LegacyCudaErrorName(2), "cudaErrorMemoryAllocation");
  EXPECT_EQ(platform::LegacyCudaErrorName(38), "cudaErrorNoDevice");
  EXPECT_EQ(platform::LegacyCudaErrorName(51), "cudaErrorPeerAccessNotEnabled");
  EXPECT_EQ(platform::LegacyCudaErrorName(52), "<unknown>");
  EXPECT_EQ(platform::LegacyCudaErrorName(54), "cudaErrorDeviceAlreadyInUse");
  EXPECT_EQ(platform::LegacyCudaErrorName(80), "cudaErrorNvlinkUncorrectable");
  EXPECT_EQ(platform::LegacyCudaErrorName(81), "<unknown>");
  EXPECT_EQ(platform::LegacyCudaErrorName(127), "cudaErrorStartupFailure");
  EXPECT_EQ(platform::LegacyCudaErrorName(10000), "cudaErrorApiFailureBase");
  EXPECT_EQ(platform::LegacyCudaErrorName(-1), "<unknown>");
  // Codes 0 and 2 keep their names in either numbering.
  EXPECT_EQ(platform::CudaErrorName(2), "cudaErrorMemoryAllocation");
}

TEST(DeviceMemory, EntryTableReportsTheDeviceOrFailsWithoutOne) {
  const EsaSolverApi* api = GetEsaSolverTable();
  {
    HostDeviceBackend device;
    device.SetTotalMemory(1 << 20);
    ScopedDeviceBackend use(device);
    // The allocation takes one double more than asked for, 1001 * 8 = 8008 bytes, so 1048576 -
    // 8008 = 1040568 bytes stay free.
    double* held = vesacuda::DeviceAllocate(1000);
    std::uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_EQ(api->GetGpuMemory(&freeBytes, &totalBytes), 0);
    EXPECT_EQ(totalBytes, 1u << 20);
    EXPECT_EQ(freeBytes, totalBytes - 1001 * sizeof(double));
    vesacuda::DeviceFree(held);
  }
  // No device (the runtime of this build, with or without the toolkit).
  HostDeviceBackend none(std::vector<CudaDeviceProperties>{});
  // Code 38 is cudaErrorNoDevice in the older numbering.
  none.FailNext(HostDeviceBackend::Call::MemGetInfo, 38);
  // The build's own runtime has to go first, because the fake, once installed, stays in place
  // until the end of the test.
  for (bool fake : {false, true}) {
    if (fake) InstallDeviceBackend(&none);
    if (!fake && vesacuda::GetCudaDeviceCount() > 0) continue;  // a machine with a device
    std::uint64_t freeBytes = 0, totalBytes = 0;
    const std::string text = ErrorOf([&] { api->GetGpuMemory(&freeBytes, &totalBytes); });
    EXPECT_EQ(text.rfind("ERROR: CUDA ", 0), 0u) << text;
    EXPECT_NE(text.find("\"cudaMemGetInfo(aFree, aTotal)\" \n"), std::string::npos) << text;
  }
  // Takes the pointer to none out of use before none is destroyed.
  InstallDeviceBackend(nullptr);
}

}  // namespace

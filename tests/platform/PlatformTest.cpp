#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/CudaDevice.h"
#include "platform/CudaRuntime.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Uuid.h"

TEST(Platform, ExecutablePathNamesThisTest) {
  const std::string path = platform::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("platform_tests"), std::string::npos);
  EXPECT_GT(platform::ProcessId(), 0);
}

TEST(Platform, UuidsAreCanonicalLowerCaseAndDistinct) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  const std::string a = platform::NewUuid();
  const std::string b = platform::NewUuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

namespace {

// GPUs that the NVIDIA driver has found, read from the driver's own folder
// rather than through the CUDA runtime: 0 on a machine without the driver.
int DriverGpuCount() {
  std::error_code error;
  std::filesystem::directory_iterator gpus("/proc/driver/nvidia/gpus", error);
  if (error) return 0;
  return static_cast<int>(std::distance(gpus, std::filesystem::directory_iterator()));
}

// A runtime that answers the device count query with a fixed status and count.
class CountingRuntime final : public platform::CudaRuntime {
 public:
  CountingRuntime(int status, int count) : mStatus(status), mCount(count) {}
  int GetDeviceCount(int* count) override {
    *count = mCount;
    return mStatus;
  }
  int GetDeviceProperties(platform::CudaDeviceProperties*, int) override { return mStatus; }
  int SetDevice(int) override { return mStatus; }
  int DeviceReset() override { return mStatus; }
  int DeviceSynchronize() override { return mStatus; }
  int Malloc(void** pointer, std::size_t) override {
    *pointer = nullptr;
    return mStatus;
  }
  int Free(void*) override { return mStatus; }
  int Memset(void*, int, std::size_t) override { return mStatus; }
  int Memcpy(void*, const void*, std::size_t, platform::CudaCopyKind) override { return mStatus; }
  int MemGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) override {
    *freeBytes = *totalBytes = 0;
    return mStatus;
  }

 private:
  int mStatus;
  int mCount;
};

}  // namespace

// The query reports the devices the driver has, and none where there is no
// driver (the test machines, with or without the CUDA toolkit in the build).
// Devices hidden from the process can only make the count smaller.
TEST(Platform, CudaDeviceCountMatchesTheDriver) {
  const int gpus = DriverGpuCount();
  if (std::getenv("CUDA_VISIBLE_DEVICES") == nullptr) {
    EXPECT_EQ(platform::QueryCudaDeviceCount(), gpus);
  } else {
    EXPECT_LE(platform::QueryCudaDeviceCount(), gpus);
    EXPECT_GE(platform::QueryCudaDeviceCount(), 0);
  }
}

// The runtime's count is taken on success only: a failed query means no
// device, whatever the runtime left in the count.
TEST(Platform, CudaDeviceCountIsTheRuntimeAnswerOnSuccessOnly) {
  // cudaErrorNoDevice and cudaErrorInsufficientDriver, the answers of a
  // machine without a device or without a driver.
  constexpr int kNoDevice = 38;
  constexpr int kInsufficientDriver = 35;
  const struct {
    int status;
    int count;
    int expected;
  } cases[] = {{platform::kCudaSuccess, 3, 3}, {platform::kCudaSuccess, 0, 0}, {kNoDevice, 5, 0}, {kInsufficientDriver, 1, 0}};
  for (const auto& c : cases) {
    CountingRuntime runtime(c.status, c.count);
    platform::InstallCudaRuntime(&runtime);
    EXPECT_EQ(platform::QueryCudaDeviceCount(), c.expected) << "status " << c.status << ", count " << c.count;
    platform::SetCudaDeviceCountOverride(-1);
    EXPECT_EQ(platform::CudaDeviceCount(), c.expected) << "status " << c.status;
    platform::InstallCudaRuntime(nullptr);
  }
}

TEST(Platform, CudaDeviceCountCanBeInjected) {
  platform::SetCudaDeviceCountOverride(2);
  EXPECT_EQ(platform::CudaDeviceCount(), 2);
  platform::SetCudaDeviceCountOverride(-1);
  EXPECT_EQ(platform::CudaDeviceCount(), platform::QueryCudaDeviceCount());
}

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return !out.fail();
}

}  // namespace

TEST(Platform, ReplaceFileSwapsInACompleteFileOrLeavesTheEarlierOne) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tovrane_replace_" + std::to_string(platform::ProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string target = (folder / "out.txt").string();

  std::string seen;
  EXPECT_TRUE(platform::ReplaceFile(target, [&](const std::string& temporary) {
    seen = temporary;
    return WriteText(temporary, "first");
  }));
  EXPECT_NE(seen, target);
  EXPECT_EQ(std::filesystem::path(seen).parent_path(), folder) << "written beside the target";
  EXPECT_EQ(ReadAll(target), "first");

  // A writer that reports failure, or throws, leaves the earlier file and no
  // temporary behind.
  EXPECT_FALSE(platform::ReplaceFile(target, [](const std::string& t) { return WriteText(t, "half") && false; }));
  EXPECT_THROW(static_cast<void>(platform::ReplaceFile(target,
                                                       [](const std::string& t) -> bool {
                                                         WriteText(t, "half");
                                                         throw std::runtime_error("disk gone");
                                                       })),
               std::runtime_error);
  EXPECT_EQ(ReadAll(target), "first");

  // A target that cannot be replaced (a folder of that name) fails the same way.
  const std::string blocked = (folder / "blocked").string();
  std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
  EXPECT_FALSE(platform::ReplaceFile(blocked, [](const std::string& t) { return WriteText(t, "x"); }));
  EXPECT_TRUE(std::filesystem::is_directory(blocked));

  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "only the target and the folder remain";
  std::filesystem::remove_all(folder);
}

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "platform/CudaDevice.h"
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

TEST(Platform, CudaDeviceCountCanBeInjected) {
  // These machines have no GPU; the real query must report none, not fail.
  EXPECT_GE(platform::QueryCudaDeviceCount(), 0);
  platform::SetCudaDeviceCountOverride(2);
  EXPECT_EQ(platform::CudaDeviceCount(), 2);
  platform::SetCudaDeviceCountOverride(-1);
  EXPECT_EQ(platform::CudaDeviceCount(), platform::QueryCudaDeviceCount());
}

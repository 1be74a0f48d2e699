#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/CudaDevice.h"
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

TEST(Platform, CudaDeviceCountCanBeInjected) {
  // These machines have no GPU; the real query must report none, not fail.
  EXPECT_GE(platform::QueryCudaDeviceCount(), 0);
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
  EXPECT_THROW(platform::ReplaceFile(target,
                                     [](const std::string& t) -> bool {
                                       WriteText(t, "half");
                                       throw std::runtime_error("disk gone");
                                     }),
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

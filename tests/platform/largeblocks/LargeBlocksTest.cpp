// The program's operator new: large blocks on huge-page boundaries with the advice
// for huge pages, the rest as the C library gives them, and the failures of new as
// the language defines them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/largeblocks/LargeBlocks.h"

namespace {

// The VmFlags line of the mapping of /proc/self/smaps that holds the address.
std::string MappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = at >= begin && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

bool SystemOffersHugePages() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return !text.empty() && text.find("[never]") == std::string::npos;
}

bool OnHugePageBoundary(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % platform::kHugePageBytes == 0;
}

TEST(LargeBlocks, LargeVectorsStartOnHugePagesAndAreAdvised) {
  if (!platform::LargeBlocksActive()) GTEST_SKIP() << "the library's operator new in this build";
  const std::size_t count = 3 * platform::kLargeBlockBytes / sizeof(double) + 5;
  std::vector<double> values(count, 1.5);
  ASSERT_TRUE(OnHugePageBoundary(values.data()));
  for (std::size_t i = 0; i < count; i += 4096) values[i] += static_cast<double>(i);
  EXPECT_EQ(values[count - 1], 1.5);
  EXPECT_EQ(values[4096], 4097.5);
  if (SystemOffersHugePages()) {
    EXPECT_NE(MappingFlags(values.data()).find(" hg"), std::string::npos);
  }

  // Arrays, the non-throwing form, and a block just at the threshold.
  char* bytes = new char[platform::kLargeBlockBytes];
  EXPECT_TRUE(OnHugePageBoundary(bytes));
  bytes[platform::kLargeBlockBytes - 1] = 7;
  delete[] bytes;
  int* quiet = new (std::nothrow) int[platform::kLargeBlockBytes];
  ASSERT_NE(quiet, nullptr);
  EXPECT_TRUE(OnHugePageBoundary(quiet));
  quiet[0] = 3;
  delete[] quiet;

  // Small blocks come from the C library as before and stay usable.
  std::vector<std::vector<int>> small;
  for (int k = 0; k < 1000; ++k) small.emplace_back(static_cast<std::size_t>(k % 97 + 1), k);
  long sum = 0;
  for (const auto& v : small) sum += v.back();
  EXPECT_EQ(sum, 499500);
  int* none = new int[0];
  EXPECT_NE(none, nullptr);
  delete[] none;
}

TEST(LargeBlocks, ABlockThatCannotBeHadFailsAsNewMust) {
  // A sanitizer's allocator stops the program at such a size instead.
  if (!platform::LargeBlocksActive()) GTEST_SKIP() << "the library's operator new in this build";
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](impossible, std::nothrow), nullptr);
  // The new handler is called before new gives up; this one gives up at once.
  static int calls = 0;
  calls = 0;
  const std::new_handler previous = std::set_new_handler([] {
    ++calls;
    std::set_new_handler(nullptr);
  });
  EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);
  std::set_new_handler(previous);
  EXPECT_EQ(calls, 1);
}

}  // namespace

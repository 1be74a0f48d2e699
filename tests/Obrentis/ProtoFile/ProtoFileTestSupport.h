#pragma once
// Memory streams and file helpers for the record container tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Obrentis/ProtoFile/Streams.h"

namespace protofile_test {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Output of a shell command; its exit status goes to status.
inline std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = ::pclose(pipe);
  return output;
}

// A fresh folder for one test, under a folder of this process (so that test
// programs of several builds running at once never share files); the
// process's folder is removed when the program ends.
inline std::string TestFolder() {
  static const std::filesystem::path root = [] {
    const auto path = std::filesystem::path(::testing::TempDir()) / "tovrane_tests" / std::to_string(::getpid());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(::testing::TempDir()) / "tovrane_tests" /
                                      std::to_string(::getpid()),
                                  ignored);
    });
    return path;
  }();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path folder = root / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Output stream into memory that records the size of every Write.
class MemoryWriteStream final : public hlvn::ProtoFile::IWriteStream {
 public:
  hlvn::ProtoFile::StreamHandle Open(const std::string&) override { return MakeHandle(); }
  bool Close() override { return true; }
  bool Good() override { return true; }
  std::size_t Write(const char* data, std::size_t size) override {
    mBytes.append(data, size);
    mWrites.push_back(size);
    return size;
  }
  std::string mBytes;
  std::vector<std::size_t> mWrites;
};

// Input stream over bytes in memory; counts the reads it has answered.
class MemoryReadStream final : public hlvn::ProtoFile::IReadStream {
 public:
  explicit MemoryReadStream(std::string bytes) : mBytes(std::move(bytes)) {}
  hlvn::ProtoFile::StreamHandle Open(const std::string&) override { return MakeHandle(); }
  bool Close() override { return true; }
  bool Good() override { return mPosition < mBytes.size(); }
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t count = std::min(capacity, mBytes.size() - mPosition);
    std::copy_n(mBytes.data() + mPosition, count, buffer);
    mPosition += count;
    if (count > 0) ++mReads;
    return count;
  }
  bool Eof() override { return mPosition == mBytes.size(); }
  std::string mBytes;
  std::size_t mPosition = 0;
  int mReads = 0;
};

}  // namespace protofile_test

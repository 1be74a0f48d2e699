#include "platform/FileSystem.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

PathKind GetPathKind(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A failed query leaves the status unknown, which reads as missing.
  if (!fs::exists(status)) return PathKind::Missing;
  return fs::is_directory(status) ? PathKind::Folder : PathKind::File;
}

bool FileExists(const std::string& path) { return GetPathKind(path) == PathKind::File; }

bool IsRegularFile(const std::string& path) { return RegularFileSize(path).has_value(); }

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::status(path, error)) || error) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

bool FolderExists(const std::string& path) { return GetPathKind(path) == PathKind::Folder; }

bool CreateFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return !error;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveFileOrEmptyFolder(const std::string& path) {
  std::error_code error;
  return fs::remove(path, error) && !error;
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return names;
  while (!error && it != fs::directory_iterator()) {
    names.push_back(it->path().filename().string());
    it.increment(error);
  }
  return names;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  const bool same = fs::equivalent(first, second, error);
  return !error && same;
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return std::string();
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? std::string() : absolute.string();
}

std::string GetEnvironment(const char* name) { return FindEnvironment(name).value_or(std::string()); }

std::optional<std::string> FindEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write) {
  // The process id and a counter keep concurrent writers of one target, in
  // this process or another, off each other's temporary files.
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  bool written = false;
  try {
    written = write(temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace platform

#include "platform/FileSystem.h"

#include "platform/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <atomic>
#include <cstdint>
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

ReadFileResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& text,
                               std::uint64_t& size) {
  text.clear();
  size = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadFileResult::Missing : ReadFileResult::Failed;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return ReadFileResult::Failed;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return ReadFileResult::NotRegular;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit) {
    ::close(fd);
    return ReadFileResult::TooLarge;
  }
  // Read to the end, not to the size seen: a file that grows while it is read
  // is still held to the limit.
  text.reserve(static_cast<std::size_t>(size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      text.clear();
      return ReadFileResult::Failed;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > limit) {
      ::close(fd);
      size = text.size();
      text.clear();
      return ReadFileResult::TooLarge;
    }
  }
  ::close(fd);
  return ReadFileResult::Read;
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

namespace {
thread_local std::string lastReplaceFailure;

// The failure injection of kKillAtRenameVariable: counts the renames of the
// process and dies at the chosen one.
void KillAtInjectedRename() {
  static const long chosen = [] {
    const std::string text = GetEnvironment(kKillAtRenameVariable);
    char* end = nullptr;
    const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : 0;
  }();
  static std::atomic<long> renames{0};
  if (chosen > 0 && renames.fetch_add(1) + 1 == chosen) ::kill(::getpid(), SIGKILL);
}
}  // namespace

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write) {
  std::string reason;
  return ReplaceFile(path, write, reason);
}

std::string LastReplaceFileFailure() { return lastReplaceFailure; }

bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write,
                 std::string& reason) {
  // The process id and a counter keep concurrent writers of one target, in
  // this process or another, off each other's temporary files; a name that is
  // taken all the same (a leftover, a planted link) is skipped.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) {
    reason = SystemErrorText(errno);
    lastReplaceFailure = reason;
    return false;
  }
  ::close(descriptor);
  bool written = false;
  errno = 0;
  try {
    written = write(temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (written) KillAtInjectedRename();
  if (!written) {
    // The writer's last failing call left its error behind, when it made one.
    reason = errno != 0 ? SystemErrorText(errno) : std::string("the file could not be written");
  } else if (std::rename(temporary.c_str(), path.c_str()) == 0) {
    lastReplaceFailure.clear();
    return true;
  } else {
    reason = SystemErrorText(errno);
  }
  ::unlink(temporary.c_str());
  lastReplaceFailure = reason;
  return false;
}

bool IsReplaceFileTemporary(const std::string& name) {
  // ".tmp" digits "-" digits, at the end of the name.
  const std::string::size_type dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 == name.size()) return false;
  for (std::string::size_type i = dash + 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  std::string::size_type start = dash;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  if (start == dash || start < 4) return false;
  return name.compare(start - 4, 4, ".tmp") == 0;
}

long ReplaceFileTemporaryProcess(const std::string& name) {
  if (!IsReplaceFileTemporary(name)) return 0;
  const std::string::size_type dash = name.rfind('-');
  std::string::size_type start = dash;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  // At most 18 digits: a longer number is no process id.
  if (dash - start > 18) return 0;
  return std::strtol(name.substr(start, dash - start).c_str(), nullptr, 10);
}

bool IsLeftoverTemporary(const std::string& name) {
  const long process = ReplaceFileTemporaryProcess(name);
  if (process <= 0 || process > INT32_MAX) return false;
  if (process == static_cast<long>(::getpid())) return false;
  // Signal 0 only asks whether the process exists; EPERM means it does.
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string RealPath(const std::string& path) {
  if (path.empty()) return std::string();
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool IsWithinFolder(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size() || folder.back() == '/') return true;
  return path[folder.size()] == '/';
}

std::string CreateUniqueFolder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

std::string SystemErrorText(int error) { return std::system_category().message(error); }

FileLock::~FileLock() { Release(); }

FileLock::Result FileLock::Acquire(const std::string& path, std::string& reason, Cleanup cleanup) {
  Release();
  // A holder that removes the file on release may do so between our open and
  // our lock; then the lock is on a file no longer at the path, and the open
  // is tried again on the file that now stands there.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      reason = SystemErrorText(errno);
      return Result::Failed;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(descriptor);
      if (error == EWOULDBLOCK) return Result::Busy;
      reason = SystemErrorText(error);
      return Result::Failed;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(descriptor, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      mDescriptor = descriptor;
      mPath = path;
      mCleanup = cleanup;
      if (cleanup != Cleanup::Keep) {
        const std::string::size_type slash = path.find_last_of('/');
        const bool folder = cleanup == Cleanup::RemoveFileAndEmptyFolder && slash != std::string::npos && slash > 0;
        mSignalCleanup = RegisterSignalCleanup(path, folder ? path.substr(0, slash) : std::string());
      }
      return Result::Locked;
    }
    ::close(descriptor);
  }
  reason = "the lock file keeps being replaced";
  return Result::Failed;
}

void FileLock::Release() {
  if (mDescriptor < 0) return;
  UnregisterSignalCleanup(mSignalCleanup);
  mSignalCleanup = -1;
  if (mCleanup != Cleanup::Keep) {
    // Removed while still locked, so no other run can hold a lock on it.
    ::unlink(mPath.c_str());
    const std::string::size_type slash = mPath.find_last_of('/');
    if (mCleanup == Cleanup::RemoveFileAndEmptyFolder && slash != std::string::npos && slash > 0) {
      ::rmdir(mPath.substr(0, slash).c_str());  // only an empty folder goes
    }
  }
  // Closing the last descriptor of the open file drops its lock.
  ::close(mDescriptor);
  mDescriptor = -1;
  mPath.clear();
  mCleanup = Cleanup::Keep;
}

}  // namespace platform

#pragma once
// The file-system and environment calls of the program. Paths are narrow
// strings handed to the system as they are ('/' is the only separator); every
// query follows symbolic links, so a link counts as what it points to and a
// dangling link as missing. None of these functions throws for an ordinary
// failure: each answers with false, an empty text or an empty list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a path names, following links. Missing also covers a path that cannot
// be examined at all (empty, too long, a parent that may not be searched).
enum class PathKind {
  Missing,
  Folder,
  File,  // anything else that exists: a regular file, a device, a pipe or a socket
};
PathKind GetPathKind(const std::string& path);

// True when the path names an existing entry that is not a folder.
bool FileExists(const std::string& path);

// True when the path names a regular file once links are resolved: false for
// folders, devices (/dev/zero), pipes, sockets and dangling links. Readers ask
// this before opening a file from input, since a pipe or a device never ends.
bool IsRegularFile(const std::string& path);

// Size in bytes of the regular file the path names (links resolved); nothing
// for anything else, so no size is ever made up for a device or a pipe.
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// Reads a whole regular file into `text`. The file is opened without waiting
// (a pipe named like a document never blocks the caller) and examined through
// the open descriptor, so a name swapped between a check and the open cannot
// slip a device or a pipe in. `size` gets the file's size when it is a regular
// file. Nothing is read beyond `limit` bytes.
enum class ReadFileResult {
  Read,
  Missing,     // no such entry, or a dangling link
  NotRegular,  // a folder, device, pipe or socket
  TooLarge,    // more than `limit` bytes; `size` says how many
  Failed,      // the system refused the open or a read
};
ReadFileResult ReadRegularFile(const std::string& path, std::uint64_t limit, std::string& text,
                               std::uint64_t& size);

// True when the path names an existing folder.
bool FolderExists(const std::string& path);

// Creates the folder and every missing parent. True when no step failed (an
// existing folder is no failure); false for an empty path, for a path through an
// existing file or when the system refuses.
[[nodiscard]] bool CreateFolders(const std::string& path);

// Deletes a file; true on success. A folder is not deleted.
[[nodiscard]] bool DeleteFile(const std::string& path);

// Removes a file, a link (not what it points to) or an empty folder; true when
// something was removed. A folder that holds entries stays.
[[nodiscard]] bool RemoveFileOrEmptyFolder(const std::string& path);

// The names of a folder's entries, files and sub-folders alike, hidden ones
// included, "." and ".." left out, in the order the system gives them. A folder
// that cannot be opened gives no name; a read error part-way ends the list.
std::vector<std::string> FolderEntryNames(const std::string& folder);

// True when both paths name one existing file or folder (same device and file
// number). Devices, pipes and sockets never count as the same.
bool IsSameFile(const std::string& first, const std::string& second);

// The path made absolute against the current folder, without resolving links or
// "..": an absolute path comes back unchanged. Empty when the path is empty or
// the current folder cannot be read.
std::string AbsolutePath(const std::string& path);

// Value of an environment variable; empty when unset.
std::string GetEnvironment(const char* name);

// Value of an environment variable, or nothing when it is unset; a variable set
// to the empty text gives an empty value.
std::optional<std::string> FindEnvironment(const char* name);

// Writes a file in one piece. write fills a new file at the temporary name it
// is given (beside path, unique to this call) and returns whether every write
// and the close succeeded; only then is that file renamed over path. Any
// failure removes the temporary file, leaves an earlier file at path exactly as
// it was and returns false.
//
// The temporary file is created before write runs, exclusively and without
// following a link (a name planted there fails the call instead of being
// written through), so write opens a file of this call's own. The rename
// replaces whatever entry path names, a link included, and never writes
// through it. The temporary name is path + ".tmp<process id>-<counter>".
[[nodiscard]] bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write);
// As above; on failure `reason` holds the system's text for the step that
// failed ("No space left on device", ...).
[[nodiscard]] bool ReplaceFile(const std::string& path, const std::function<bool(const std::string& temporary)>& write,
                 std::string& reason);

// The reason of the latest failed ReplaceFile call on this thread, for the
// callers that reach it through writers that only answer yes or no; emptied
// by every call that succeeds.
std::string LastReplaceFileFailure();

// True when the name ends in the suffix ReplaceFile gives its temporary files
// (".tmp<digits>-<digits>").
bool IsReplaceFileTemporary(const std::string& name);

// The process id in a name that IsReplaceFileTemporary accepts; 0 for any
// other name.
long ReplaceFileTemporaryProcess(const std::string& name);

// True when the temporary file of an unfinished write, named as ReplaceFile
// names them, belongs to a writer that is gone: a process id that no running
// process has (a killed run's). A file of this process or of a live process
// is no leftover. False for any other name.
bool IsLeftoverTemporary(const std::string& name);

// Failure injection for tests of interrupted saves: when the environment
// variable TOVRANE_KILL_AT_RENAME holds a count k of 1 or more, the process
// kills itself with SIGKILL just before the k-th rename of ReplaceFile, as a
// `kill -9` at that point of a save would (its temporary file stays behind).
inline constexpr const char* kKillAtRenameVariable = "TOVRANE_KILL_AT_RENAME";

// True when the path itself is a symbolic link (the link is not followed).
bool IsSymbolicLink(const std::string& path);

// The canonical absolute path: links, "." and ".." resolved (realpath). Empty
// when the path does not exist or cannot be resolved.
std::string RealPath(const std::string& path);

// True when `path` is `folder` or lies below it, compared component by
// component on the texts as they are (no link is resolved).
bool IsWithinFolder(const std::string& folder, const std::string& path);

// Creates a new folder named prefix followed by six random characters, mode
// 0700, exclusively (mkdtemp): an existing entry of that name, a planted link
// included, is never taken over. The new folder's path, or "" when it could
// not be made.
std::string CreateUniqueFolder(const std::string& prefix);

// The system's text for an error number (strerror).
std::string SystemErrorText(int error);

// An exclusive lock on a file (flock), held until Release, destruction or
// the end of the process: the kernel drops it when the process dies, so a
// killed run never leaves a stale lock. The lock file is created when
// missing and never removed (removing it would let two runs lock two files).
class FileLock {
 public:
  enum class Result {
    Locked,  // this object holds the lock
    Busy,    // another open file holds it
    Failed,  // the file could not be opened or locked; see the reason
  };
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating it with mode 0644 when missing, never through a link)
  // and locks the file without waiting. Any lock held before is released. The
  // lock counts only while the path still names the locked file, so a holder
  // that removes the file on release never leaves a second lock on a new one.
  // What Release removes, while the lock is still held: nothing, the file, or
  // the file and then its folder when that is empty.
  enum class Cleanup { Keep, RemoveFile, RemoveFileAndEmptyFolder };
  Result Acquire(const std::string& path, std::string& reason, Cleanup cleanup = Cleanup::Keep);
  bool Held() const { return mDescriptor >= 0; }
  void Release();

 private:
  int mDescriptor = -1;
  std::string mPath;
  Cleanup mCleanup = Cleanup::Keep;
  // The registration with the stop signals' second-signal clean-up, which
  // removes what Release would when a second signal ends the process.
  int mSignalCleanup = -1;
};

}  // namespace platform

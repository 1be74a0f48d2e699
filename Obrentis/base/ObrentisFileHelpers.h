#pragma once
// Path and file helpers of the data-model framework. Paths are UTF-8 byte strings;
// both '\' and '/' are accepted as separators on input, and the helpers that add a
// separator add '/', the separator of this system. A folder path may or may not end
// in a separator, and a file name's extension runs from its last '.'.
#include <string>
#include <vector>

namespace obrentis {

// The separator that the helpers add.
constexpr char kPathSeparator = '/';

// SplitPath's result. For a file path the folder keeps its final separator and the
// extension its dot; for a folder path only the folder is set, without trailing
// separators.
struct PathParts {
  std::string mFolder;
  std::string mStem;
  std::string mExtension;
};

// True when the path names an existing file or folder. A file given with a trailing
// separator does not count; a folder counts with or without one.
bool PathExists(const std::string& path);

// True when the path names an existing folder.
bool IsDirectory(const std::string& path);

// Creates the folder and every missing parent. True when the folder exists
// afterwards; false when the path is empty or names an existing file, or when the
// folder cannot be created.
[[nodiscard]] bool CreateFolders(const std::string& folder);

// The folder, a separator unless the folder already ends in one, and the name.
// An empty folder gives the name alone.
std::string JoinFolderAndName(const std::string& folder, const std::string& name);

// Appends a separator to a non-empty text that does not already end in one.
void AppendSeparator(std::string& text);

// A copy without any trailing separators ("///" becomes "").
std::string RemoveTrailingSeparators(const std::string& path);

// Splits a path into folder, stem and extension; see PathParts. A path that names
// an existing folder, or a bare name without a separator or a dot, comes back as a
// folder alone.
PathParts SplitPath(const std::string& path);

// The entries of a folder whose names match the pattern ('*' any run of
// characters, '?' any one character), as the folder, a separator unless it ends in
// one, and the name. Files and sub-folders alike, hidden ones included, "." and ".."
// left out, in the order the system gives them. A missing folder gives no entry;
// the empty folder lists the current folder, as bare names.
std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern);

// True when the two texts are equal, or when both name the same existing file or
// folder (a folder written with and without its trailing separator included).
bool IsSameFile(const std::string& first, const std::string& second);

// Removes a file (not a folder); true on success.
[[nodiscard]] bool RemoveFile(const std::string& path);

// Copies the source file's contents to the target, or into the target folder under
// the source's name when the target is an existing folder. The copy is written
// beside the target and renamed over it, so an earlier target survives a failed
// copy and copying a file onto itself keeps its contents. False when the source
// cannot be read or the target cannot be written.
[[nodiscard]] bool CopyFileContents(const std::string& source, const std::string& target);

// Writes a whole document: the bytes go to a new file beside the target, every
// write and the close are checked, and only then is the file renamed over the
// target. A failure leaves an earlier target as it was and returns false. Every
// document of the data model is written through here.
[[nodiscard]] bool WriteFileContents(const std::string& path, const std::string& contents);

// The UTF-8 text as a wide string, up to its first NUL; malformed sequences become
// U+FFFD. Files are opened here by their UTF-8 paths; this serves callers that need
// the text in wide form.
std::wstring Utf8ToWide(const std::string& text);

}  // namespace obrentis

/*
 * Edits path strings and asks the platform layer about the files behind them. Both separators are
 * recognised when a path is searched or split, and ToBackslashes turns them into '/', which
 * ParentFolder relies on when it looks for '/' alone. JoinPath and, on request, ToBackslashPath
 * pass their result through CollapseDotDot. That step works on the text only and does not look at
 * the disk, so a symbolic link before a ".." is not followed.
 */
#include "appbase/PathUtils.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/FileSystem.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

const std::string& SlashText() {
  static const std::string text("/");
  return text;
}

const std::string& BackslashText() {
  static const std::string text("\\");
  return text;
}

bool FileExists(const std::string& path) {
  // On Linux fopen can open a folder for reading, so the kind of the entry is tested before the
  // trial open.
  if (!platform::FileExists(path)) return false;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

int DeleteFileAt(const std::string& path) { return platform::DeleteFile(path) ? 1 : 0; }

std::string ToUpperCopy(const std::string& text) {
  std::string result(text);
  // toupper is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char first.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string ToBackslashes(const std::string& path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string ToBackslashPath(const std::string& path, bool collapse) {
  const std::string result = ToBackslashes(path);
  return collapse ? CollapseDotDot(result) : result;
}

std::string CollapseDotDot(const std::string& path) {
  // Split into components; only whole ".." components are resolved, so a
  // ".." inside a file name is left alone.
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  bool hasDotDot = false;
  // The loop runs once more when start equals the size, so a trailing separator adds an empty last
  // part: "a/" gives "a" and "". For "a/b/../" the result "a/" then gets its separator from the
  // path.back() test.
  while (start <= path.size()) {
    std::string::size_type end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    parts.push_back(path.substr(start, end - start));
    if (parts.back() == "..") hasDotDot = true;
    start = end + 1;
  }
  if (!hasDotDot) return path;

  const bool rooted = !path.empty() && IsSeparator(path.front());
  bool trailingSeparator = IsSeparator(path.back());
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = (i + 1 == parts.size());
    // "." names the folder it stands in: it is dropped before any ".." is
    // resolved, so that a ".." always takes away a real component. As the
    // last component it names a folder, like a trailing "..".
    if (part == "." && last) trailingSeparator = true;
    // Empty parts come from doubled, leading or trailing separators; dropping them turns
    // "a//b/../c" into "a/c".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Kept ".." parts can only stand at the front, so a further one is added instead of
      // cancelling them: "../../x" stays as it is, while "/../x" becomes "/x" because nothing lies
      // above the root.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      // A resolved trailing ".." names a folder: keep a trailing separator.
      if (last) trailingSeparator = true;
    } else {
      kept.push_back(part);
    }
  }

  std::string result = rooted ? SlashText() : std::string();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += SlashText();
    result += kept[i];
  }
  // "a/.." leaves no part, and an empty text would no longer name a folder, so the current folder
  // is written out.
  if (kept.empty()) return rooted ? result : std::string("./");
  if (trailingSeparator) result += SlashText();
  return result;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A name already rooted in the folder comes back unchanged.
  if (name.compare(0, folder.size(), folder) == 0) {
    if (IsSeparator(folder.back())) return name;
    // The character after the prefix must be a separator, otherwise the folder "/data" would claim
    // "/database/x" as its own.
    if (name.size() > folder.size() && IsSeparator(name[folder.size()])) return name;
  }
  std::string result = folder;
  if (!IsSeparator(result.back())) result += SlashText();
  result += name;
  return CollapseDotDot(result);
}

std::string ParentFolder(const std::string& path, bool collapse) {
  std::string t = ToBackslashPath(path, collapse);
  if (t.empty()) return std::string();
  // Remove the last component and the separator before it; the root stays.
  if (t.size() > 1 && t.back() == '/') {
    t.pop_back();
    return t;
  }
  const std::string::size_type pos = t.find_last_of('/');
  if (pos == std::string::npos) return std::string();
  if (pos == 0) return SlashText();
  return t.substr(0, pos);
}

bool HasExtension(const std::string& path, const std::string& extension) {
  if (path.empty() || extension.empty()) return false;
  const std::string upperPath = ToUpperCopy(path);
  std::string upperExt = ToUpperCopy(extension);
  if (upperExt.front() != '.') upperExt.insert(upperExt.begin(), '.');
  const std::string::size_type dot = upperPath.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string::size_type sep = LastSeparator(upperPath);
  // A dot before the last separator belongs to a folder name: "v1.2/part" has no extension.
  if (sep != std::string::npos && sep > dot) return false;
  // Only as many characters as the extension has are compared, so "part.stlx" also passes for
  // "stl".
  return upperPath.compare(dot, upperExt.size(), upperExt) == 0;
}

std::string StripExtension(const std::string& path) {
  const std::string::size_type dot = path.find_last_of('.');
  if (dot == std::string::npos) return path;
  const std::string::size_type sep = LastSeparator(path);
  if (sep != std::string::npos && sep > dot) return path;
  return path.substr(0, dot);
}

bool IsFolder(const std::string& path) {
  const std::string folder = ToBackslashes(path);
  if (folder.empty()) return false;
  // The answer is whether the folder exists afterwards.
  static_cast<void>(platform::CreateFolders(folder));
  return platform::FolderExists(folder);
}

std::string AbsolutePath(const std::string& path) {
  const std::string native = ToBackslashes(path);
  if (native.empty()) return native;
  const std::string absolute = platform::AbsolutePath(native);
  return absolute.empty() ? native : absolute;
}

std::string GetTempFolder() {
  // The first variable set to a non-empty text wins; its folder is returned without a test that it
  // exists.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const std::string value = platform::GetEnvironment(name);
    if (!value.empty()) return value;
  }
  if (platform::GetPathKind("/tmp") != platform::PathKind::Missing) return "/tmp";
  return ".";
}

/*
 * Turns path texts with either separator into the '/' form handed to the platform layer, and
 * builds path tests, folder listing, copying and writing on it. Functions that ask the disk
 * convert their argument through SystemPath; the text helpers leave existing separators as they
 * came. Both writers give platform::ReplaceFile a callback that fills a temporary file and reports
 * by its result whether every step worked. Nothing is kept between calls, so an answer about the
 * disk holds only for the moment it was given.
 */
#include "Obrentis/base/ObrentisFileHelpers.h"

#include <algorithm>
#include <cstddef>
#include <fstream>

#include "platform/FileSystem.h"

namespace obrentis {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The path as the system takes it: every '\' becomes '/'.
std::string SystemPath(const std::string& path) {
  std::string copy(path);
  std::replace(copy.begin(), copy.end(), '\\', '/');
  return copy;
}

// Wildcard match of a file name: '*' any run of characters, '?' any one character.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // Only the latest '*' needs remembering: on a mismatch it takes one more character and the rest
  // is tried again. With "*.c" and "a.b.c", the '.' after "a" matches but 'b' does not, so the
  // star grows to "a.b" and ".c" then matches the end.
  std::size_t n = 0, p = 0;
  std::size_t starPattern = std::string::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match an empty run; other leftover pattern characters mean the name was too
  // short.
  return p == pattern.size();
}

// The last component of a path (after its last separator).
std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool PathExists(const std::string& path) {
  const std::string copy = SystemPath(path);
  const platform::PathKind kind = platform::GetPathKind(copy);
  if (kind == platform::PathKind::Missing) return false;
  // The empty test comes first because back() needs a non-empty string.
  if (kind == platform::PathKind::File && (copy.empty() || copy.back() == '/')) return false;
  return true;
}

bool IsDirectory(const std::string& path) { return platform::FolderExists(SystemPath(path)); }

bool CreateFolders(const std::string& folder) {
  std::string path = RemoveTrailingSeparators(folder);
  // Only the root is made of separators alone; stripping must not turn it into "".
  if (path.empty() && !folder.empty()) path = "/";
  // An existing path decides the result at once: true for a folder, false for a file in its place.
  if (PathExists(path)) return IsDirectory(path);
  if (path.empty()) return false;
  // The second test makes the result depend on the folder really being there, not only on the
  // call's own answer.
  return platform::CreateFolders(SystemPath(path)) && IsDirectory(path);
}

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
  std::string path(folder);
  AppendSeparator(path);
  return path + name;
}

void AppendSeparator(std::string& text) {
  // An empty text stays empty, since a lone separator would turn "the current folder" into the
  // root.
  if (!text.empty() && !IsSeparator(text.back())) text += kPathSeparator;
}

std::string RemoveTrailingSeparators(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

PathParts SplitPath(const std::string& path) {
  PathParts parts;
  if (path.empty()) return parts;
  // The disk decides before the text does: an existing folder "v1.2" would otherwise be split into
  // stem "v1" and extension ".2".
  if (IsDirectory(path)) {
    parts.mFolder = RemoveTrailingSeparators(path);
    return parts;
  }
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) {
    parts.mFolder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    // The last dot counts: "a/b.tar.gz" gives "a/", "b.tar" and ".gz". Without a dot, substr(0,
    // npos) takes the whole name as the stem.
    const std::size_t dot = name.rfind('.');
    parts.mStem = name.substr(0, dot);
    if (dot != std::string::npos) parts.mExtension = name.substr(dot);
    return parts;
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    parts.mFolder = path;
  } else {
    parts.mStem = path.substr(0, dot);
    parts.mExtension = path.substr(dot);
  }
  return parts;
}

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> entries;
  // The search runs on the folder joined with the pattern, so an empty folder means
  // the current one, and its entries come back as bare names.
  std::string prefix(folder);
  // The prefix keeps the caller's own separators, so "a\b" with the entry "c" comes back as
  // "a\b/c".
  AppendSeparator(prefix);
  for (const std::string& name :
       platform::FolderEntryNames(folder.empty() ? std::string(".") : SystemPath(folder))) {
    if (MatchesPattern(name, pattern)) entries.push_back(prefix + name);
  }
  return entries;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  // Equal texts count as the same file even when nothing exists under them.
  if (first == second) return true;
  // Device and file number name one file; its size and modification time then
  // agree by themselves.
  return platform::IsSameFile(SystemPath(first), SystemPath(second));
}

bool RemoveFile(const std::string& path) { return platform::DeleteFile(SystemPath(path)); }

bool CopyFileContents(const std::string& source, const std::string& target) {
  const std::string sourcePath = SystemPath(source);
  // A folder opens as a stream here; it is no file to copy.
  if (platform::FolderExists(sourcePath)) return false;
  // The source is opened before the target is touched, so an unreadable source fails without
  // leaving a temporary file.
  std::ifstream in(sourcePath, std::ios::binary);
  if (!in.is_open()) return false;

  std::string targetPath = SystemPath(target);
  if (IsDirectory(targetPath)) targetPath = JoinFolderAndName(targetPath, FileName(sourcePath));
  // This must follow the folder test: an existing folder has had a name added by now, so a path
  // still ending in '/' names no file.
  if (targetPath.empty() || targetPath.back() == '/') return false;

  return platform::ReplaceFile(targetPath, [&in](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    char buffer[1 << 16];
    // The last read usually comes up short and sets the fail state, yet its bytes still count:
    // 100000 bytes arrive as 65536 and then 34464. The gcount test passes over an empty final
    // read.
    while (in) {
      in.read(buffer, sizeof buffer);
      if (in.gcount() > 0) out.write(buffer, in.gcount());
    }
    // Closing before the check flushes the buffered bytes, so a disk that fills up at the end is
    // still noticed. For the input only bad() is tested, because reaching the end sets fail() too.
    out.close();
    return !in.bad() && !out.fail();
  });
}

bool WriteFileContents(const std::string& path, const std::string& contents) {
  const std::string targetPath = SystemPath(path);
  if (targetPath.empty() || targetPath.back() == '/') return false;
  return platform::ReplaceFile(targetPath, [&contents](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    // The explicit length writes NUL bytes inside the contents as well.
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    return !out.fail();
  });
}

// Gives one wide character per code point, so codes above U+FFFF need a 32-bit wchar_t.
std::wstring Utf8ToWide(const std::string& text) {
  constexpr wchar_t kReplacement = 0xFFFD;
  std::wstring wide;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size && text[i] != '\0') {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      wide += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot start a character. The variable least is the smallest
    // code that needs this many bytes. For E2 82 AC the lead gives 2, then 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, which is U+20AC.
    std::size_t length = 0;
    char32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    if (length == 0) {  // a stray continuation byte or a lead that no character has
      wide += kReplacement;
      ++i;
      continue;
    }
    // Stops at the first byte that is no continuation, which is then read as a new lead: E2 82 41
    // gives one U+FFFD and then 'A'. As the count starts at 1, the outer loop moves on each time.
    std::size_t taken = 1;
    while (taken < length && i + taken < size &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    const bool complete = taken == length;
    // Refuses cut-off sequences, overlong forms (E0 80 80 gives 0, below 0x800), surrogates and
    // codes past the Unicode range.
    const bool valid = complete && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    wide += valid ? static_cast<wchar_t>(code) : kReplacement;
    i += taken;
  }
  return wide;
}

}  // namespace obrentis

// Fuzz target for the path helpers that only compute on text (nothing here
// touches the file system). The input is split at its first zero byte into a
// folder and a name. Besides not crashing, the helpers must keep their
// promises: collapsing is idempotent and leaves no "." or inner ".."
// component, a join ends in the name, and an extension is stripped from the
// last component only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appbase/PathUtils.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "path helpers: %s [%s] [%s]\n", what, a.c_str(), b.c_str());
  std::abort();
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

bool HasComponent(const std::string& path, const char* name) {
  for (const std::string& part : Components(path))
    if (part == name) return true;
  return false;
}

void CheckCollapsed(const std::string& path) {
  const std::string collapsed = CollapseDotDot(path);
  if (CollapseDotDot(collapsed) != collapsed) Fail("collapsing twice changes the path", path, collapsed);
  if (!HasComponent(path, "..")) {
    if (collapsed != path) Fail("a path without \"..\" changed", path, collapsed);
    return;
  }
  // What is left: leading ".." of a relative path, then plain names.
  bool leading = collapsed.empty() || (collapsed.front() != '/' && collapsed.front() != '\\');
  for (const std::string& part : Components(collapsed)) {
    if (part == ".." && leading) continue;
    leading = false;
    if (part == "." && collapsed != "./") Fail("a \".\" component is left", path, collapsed);
    if (part == "..") Fail("an inner \"..\" is left", path, collapsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string::size_type split = input.find('\0');
  const std::string folder = input.substr(0, split);
  const std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);

  CheckCollapsed(folder);
  CheckCollapsed(ToBackslashPath(folder, false));
  if (ToBackslashPath(folder, true) != CollapseDotDot(ToBackslashes(folder))) {
    Fail("converting and collapsing disagree", folder, name);
  }

  const std::string joined = JoinPath(folder, name);
  if (!HasComponent(name, "..") && !HasComponent(folder, "..") && !name.empty() &&
      joined.compare(joined.size() >= name.size() ? joined.size() - name.size() : 0, std::string::npos, name) != 0) {
    Fail("a join does not end in the name", folder, name);
  }
  ParentFolder(folder, true);
  ParentFolder(folder, false);
  ToUpperCopy(folder);

  const std::string stripped = StripExtension(folder);
  if (folder.compare(0, stripped.size(), stripped) != 0) Fail("stripping changed the front", folder, stripped);
  const std::string::size_type lastSeparator = folder.find_last_of("/\\");
  if (lastSeparator != std::string::npos && stripped.size() <= lastSeparator && stripped != folder) {
    Fail("stripping reached into a folder name", folder, stripped);
  }
  if (stripped != folder && !HasExtension(folder, folder.substr(stripped.size()))) {
    Fail("the stripped extension is not the path's extension", folder, stripped);
  }
  if (!name.empty()) HasExtension(folder, name);
  return 0;
}

/*
 * Gives tests a scratch folder that lives as long as its TempDir object, and two ways to cut text
 * into lines, from a file or from a string, which drop the newline and add no empty entry after a
 * final one.
 */
#pragma once
// Small helpers shared by the application-layer tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    static int counter = 0;
    mPath = std::filesystem::temp_directory_path() /
            ("tovrane-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids come round again, so a killed run may have left a folder with this very name; it
    // is cleared first.
    std::filesystem::remove_all(mPath);
    std::filesystem::create_directories(mPath);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(mPath, ec);
  }
  std::string Str() const { return mPath.string(); }
  std::string File(const std::string& name) const { return (mPath / name).string(); }

 private:
  std::filesystem::path mPath;
};

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "a\n\nb" gives "a", "" and "b"; an empty text gives no lines.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testsupport

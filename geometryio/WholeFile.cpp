/*
 * Hands ReplaceFile a callback that streams the content and reports success.
 */
#include "geometryio/WholeFile.h"

#include <fstream>

#include "platform/FileSystem.h"

bool WriteWholeFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  return platform::ReplaceFile(path, [&write](const std::string& temporary) {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    write(out);
    // Closing flushes, so late write errors still count.
    out.close();
    return !out.fail();
  });
}

/*
 * Lets a callback fill a sibling ".partial" file and renames it over the path only if the flushed
 * stream is still good; failures return false.
 */
#include "export/WholeFile.h"

#include <cstdio>
#include <fstream>

bool WriteWholeFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::string partial = path + ".partial";
  {
    // The inner scope closes the stream before the rename below, so buffered bytes are out and no
    // open handle blocks it.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    write(out);
    out.flush();
    if (!out) {
      out.close();
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

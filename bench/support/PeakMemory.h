#pragma once
// Peak memory of the benchmark process, for the benchmarks' memory counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchsupport {

// Peak resident set of this process in bytes (VmHWM of /proc/self/status);
// 0 where the file cannot be read.
inline double PeakResidentBytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0.0;
  char line[256];
  double kb = 0.0;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
  }
  std::fclose(f);
  return kb * 1024.0;
}

}  // namespace benchsupport

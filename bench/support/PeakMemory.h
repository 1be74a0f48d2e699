#pragma once
// Memory of the benchmark process, for the benchmarks' memory counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchsupport {

// A "<field>: <n> kB" line of /proc/self/status in bytes; 0 where the file or
// the field cannot be read.
inline double StatusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0.0;
  const std::size_t length = std::strlen(field);
  char line[256];
  double kb = 0.0;
  while (std::fgets(line, sizeof(line), f)) {
    if (std::strncmp(line, field, length) == 0) kb = std::atof(line + length);
  }
  std::fclose(f);
  return kb * 1024.0;
}

// Peak resident set of this process in bytes (VmHWM).
inline double PeakResidentBytes() { return StatusBytes("VmHWM:"); }

// Current resident set of this process in bytes (VmRSS).
inline double ResidentBytes() { return StatusBytes("VmRSS:"); }

}  // namespace benchsupport

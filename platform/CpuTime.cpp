#include "platform/CpuTime.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The first bytes of a counters file (the files report a size of 0, so they
// are read until the end or the buffer is full).
bool ReadHead(const char* path, std::string* text) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char buffer[1024];
  const std::size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  text->assign(buffer, n);
  return true;
}

}  // namespace

bool ParseSystemCpuTicks(const std::string& text, unsigned long long* idle, unsigned long long* total) {
  unsigned long long v[10] = {};
  const int n = std::sscanf(text.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                            &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  if (n < 5) return false;
  *idle = v[3] + v[4];
  *total = 0;
  // guest and guest_nice are already part of user and nice.
  for (int i = 0; i < n && i < 8; ++i) *total += v[i];
  return true;
}

bool ParseProcessCpuTicks(const std::string& text, unsigned long long* ticks) {
  // The command name in parentheses may hold blanks: fields count from the
  // last ')'. utime and stime are fields 14 and 15, the 12th and 13th after it.
  const char* p = std::strrchr(text.c_str(), ')');
  if (!p) return false;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return false;
  *ticks = utime + stime;
  return true;
}

bool SystemCpuTicks(unsigned long long* idle, unsigned long long* total) {
  std::string text;
  return ReadHead("/proc/stat", &text) && ParseSystemCpuTicks(text, idle, total);
}

bool ProcessCpuTicks(unsigned long long* ticks) {
  std::string text;
  return ReadHead("/proc/self/stat", &text) && ParseProcessCpuTicks(text, ticks);
}

}  // namespace platform

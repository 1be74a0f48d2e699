#pragma once
// Processor time of the whole machine and of this process, in the system's clock
// ticks (100 per second and core on Linux), from which the load of a shared
// machine is measured. Each reader answers false when the system does not give
// the counters.
#include <string>

namespace platform {

// Idle ticks (idle and waiting for input/output) and total ticks of all cores
// since the machine started.
[[nodiscard]] bool SystemCpuTicks(unsigned long long* idle, unsigned long long* total);

// User and system ticks of this process, all its threads together.
[[nodiscard]] bool ProcessCpuTicks(unsigned long long* ticks);

// The readers' parsing of the counters' text: the first line of /proc/stat
// ("cpu user nice system idle iowait irq softirq steal guest guest_nice", at
// least the first five numbers) and the line of /proc/self/stat. guest and
// guest_nice are already counted in user and nice and are left out of the total.
[[nodiscard]] bool ParseSystemCpuTicks(const std::string& text, unsigned long long* idle, unsigned long long* total);
[[nodiscard]] bool ParseProcessCpuTicks(const std::string& text, unsigned long long* ticks);

}  // namespace platform

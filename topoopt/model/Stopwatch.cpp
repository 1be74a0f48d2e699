/*
 * Measures elapsed time by keeping one nanosecond reading of the steady clock and subtracting it
 * from a later one, so adjusting the system time does not disturb a measurement.
 */
#include "topoopt/model/Stopwatch.h"

#include <chrono>

Stopwatch::Stopwatch() : mStartNanoseconds(NowNanoseconds()) {}

void Stopwatch::Restart() { mStartNanoseconds = NowNanoseconds(); }

double Stopwatch::ElapsedMilliseconds() const {
  return static_cast<double>(NowNanoseconds() - mStartNanoseconds) / 1e6;
}

std::int64_t Stopwatch::TicksToNanoseconds(std::int64_t ticks, std::int64_t frequency) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  // Whole seconds and the remainder are scaled separately: 25 ticks at 10 per second give 2 * 1e9
  // + 5 * 1e9 / 10 = 2500000000. The frequency must not be zero.
  return ticks / frequency * kNanosecondsPerSecond + ticks % frequency * kNanosecondsPerSecond / frequency;
}

std::int64_t Stopwatch::NowNanoseconds() {
  using Clock = std::chrono::steady_clock;
  // The counter's frequency in ticks per second.
  constexpr std::int64_t kFrequency = Clock::period::den / Clock::period::num;
  static_assert(Clock::period::num == 1, "the counter ticks in whole fractions of a second");
  return TicksToNanoseconds(static_cast<std::int64_t>(Clock::now().time_since_epoch().count()), kFrequency);
}

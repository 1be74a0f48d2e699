#pragma once
// A stopwatch on the monotonic clock, used to time the manufacturing filters.
#include <cstdint>

class Stopwatch {
 public:
  // Starts at construction.
  Stopwatch();
  void Restart();
  // Milliseconds since the start.
  double ElapsedMilliseconds() const;

  // Nanoseconds of a counter reading at the given ticks per second, split so
  // that the product with 1e9 never leaves 64 bits for a realistic reading.
  static std::int64_t TicksToNanoseconds(std::int64_t ticks, std::int64_t frequency);

 private:
  static std::int64_t NowNanoseconds();

  std::int64_t mStartNanoseconds = 0;
};

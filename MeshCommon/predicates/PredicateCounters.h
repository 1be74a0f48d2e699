#pragma once
// Optional counts of how the exact predicates reached their answers: how many
// calls there were and how many the floating-point filter could not decide
// (adaptive stage) or that needed the full exact computation. A benchmark
// turns counting on to report the share of signs that needed the slow stages.
//
// Counting is off by default; then each predicate call only reads one flag.
// When on, every call adds to shared relaxed atomic counters, which costs
// some speed on many threads, so time a run with counting off.
#include <atomic>
#include <cstdint>

struct PredicateCounts {
  std::uint64_t inSphereCalls = 0;
  std::uint64_t inSphereAdaptive = 0;  // the filter was not certain
  std::uint64_t inSphereExact = 0;     // the adaptive stage was not certain either
  std::uint64_t orient3DCalls = 0;
  std::uint64_t orient3DAdaptive = 0;
  std::uint64_t orient3DExact = 0;
};

// Turns counting on or off for all threads; the counts are kept.
void SetPredicateCounting(bool on);
// The counts so far, summed over all threads.
PredicateCounts ReadPredicateCounts();
// Sets every count to zero.
void ResetPredicateCounts();

namespace predicate_counting {

enum Counter {
  kInSphereCalls,
  kInSphereAdaptive,
  kInSphereExact,
  kOrient3DCalls,
  kOrient3DAdaptive,
  kOrient3DExact,
  kCounterCount
};

extern std::atomic<bool> gCountingOn;
void Add(Counter counter);

// What the predicates call: one relaxed load when counting is off.
inline void Count(Counter counter) {
  if (gCountingOn.load(std::memory_order_relaxed)) Add(counter);
}

}  // namespace predicate_counting

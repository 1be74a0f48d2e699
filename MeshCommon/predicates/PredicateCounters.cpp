/*
 * Keeps one process-wide array of atomic tallies, indexed by Counter, which Add raises and the
 * public functions switch on or off, copy out and clear.
 */
#include "MeshCommon/predicates/PredicateCounters.h"

namespace predicate_counting {

std::atomic<bool> gCountingOn{false};

namespace {
std::atomic<std::uint64_t> gCounts[kCounterCount];
}  // namespace

void Add(Counter counter) { gCounts[counter].fetch_add(1, std::memory_order_relaxed); }

}  // namespace predicate_counting

void SetPredicateCounting(bool on) {
  predicate_counting::gCountingOn.store(on, std::memory_order_relaxed);
}

// Each counter is loaded separately, so a read while other threads run predicates is no single
// snapshot: an adaptive count may include calls the earlier-read call count missed.
PredicateCounts ReadPredicateCounts() {
  using namespace predicate_counting;
  auto read = [](Counter c) { return gCounts[c].load(std::memory_order_relaxed); };
  PredicateCounts counts;
  counts.inSphereCalls = read(kInSphereCalls);
  counts.inSphereAdaptive = read(kInSphereAdaptive);
  counts.inSphereExact = read(kInSphereExact);
  counts.orient3DCalls = read(kOrient3DCalls);
  counts.orient3DAdaptive = read(kOrient3DAdaptive);
  counts.orient3DExact = read(kOrient3DExact);
  return counts;
}

void ResetPredicateCounts() {
  for (auto& count : predicate_counting::gCounts) count.store(0, std::memory_order_relaxed);
}

#pragma once
// Fetching tetra records ahead of their use, and a walk over a whole tetra
// list that does so.
#include <cstddef>

#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmTetra.h"

// Starts fetching every line of the tetra's record (records are not aligned
// to cache lines).
inline void FetchTetraRecord(const MTmTetra* t) {
  const char* p = reinterpret_cast<const char*>(t);
  for (std::size_t offset = 0; offset < sizeof(MTmTetra); offset += 64) __builtin_prefetch(p + offset);
  __builtin_prefetch(p + sizeof(MTmTetra) - 1);
}

// How much of each tetra record a walk reads: its head (id, lock state,
// kind and nodes, the first 64 bytes) or the whole record (quality, volume
// and face normals lie further on, over three more cache lines).
enum class MTmTetraReach { kHead, kWhole };

// Calls fn for every tetra of the list in order, for walks that read the
// tetras and their nodes and change no list: a whole-model walk meets each
// tetra record and its nodes far apart in memory, so the records some steps
// ahead (the lines of them that kReach names) and the nodes of those a few
// steps ahead are fetched while the current one is worked on (the nodes only
// when kNodes is set).
template <bool kNodes = true, MTmTetraReach kReach = MTmTetraReach::kWhole, class Fn>
void ForEachTetraFetchingAhead(const MTmIdList<MTmTetra>& list, Fn&& fn) {
  constexpr int kRecordsAhead = 16;
  constexpr int kNodesAhead = 8;
  // The records are not aligned to cache lines: a span of bytes is fetched
  // from its first and last byte and every 64 bytes between.
  constexpr int kBytes = kReach == MTmTetraReach::kWhole ? static_cast<int>(sizeof(MTmTetra)) : 64;
  auto fetch = [](const MTmTetra* t) {
    const char* p = reinterpret_cast<const char*>(t);
    for (int offset = 0; offset < kBytes; offset += 64) __builtin_prefetch(p + offset);
    __builtin_prefetch(p + kBytes - 1);
  };
  const auto end = list.end();
  auto far = list.begin();
  auto near = far;
  for (int i = 0; i < kRecordsAhead && far != end; ++i, ++far) fetch(*far);
  if (kNodes) {
    for (int i = 0; i < kNodesAhead && near != end; ++i, ++near) {
      for (const MTmNode* n : (*near)->nodes) __builtin_prefetch(n);
    }
  }
  for (auto at = list.begin(); at != end; ++at) {
    if (far != end) {
      fetch(*far);
      ++far;
    }
    if (kNodes && near != end) {
      for (const MTmNode* n : (*near)->nodes) __builtin_prefetch(n);
      ++near;
    }
    fn(*at);
  }
}

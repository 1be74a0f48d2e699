#pragma once
// A walk over a whole tetra list that fetches ahead.
#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmTetra.h"

// Calls fn for every tetra of the list in order, for walks that read the
// tetras and their nodes and change no list: a whole-model walk meets each
// tetra record and its nodes far apart in memory, so the records some steps
// ahead and the nodes of those a few steps ahead are fetched while the
// current one is worked on (the nodes only when kNodes is set).
template <bool kNodes = true, class Fn>
void ForEachTetraFetchingAhead(const MTmIdList<MTmTetra>& list, Fn&& fn) {
  constexpr int kRecordsAhead = 16;
  constexpr int kNodesAhead = 8;
  const auto end = list.end();
  auto far = list.begin();
  auto near = far;
  for (int i = 0; i < kRecordsAhead && far != end; ++i, ++far) __builtin_prefetch(*far);
  if (kNodes) {
    for (int i = 0; i < kNodesAhead && near != end; ++i, ++near) {
      for (const MTmNode* n : (*near)->nodes) __builtin_prefetch(n);
    }
  }
  for (auto at = list.begin(); at != end; ++at) {
    if (far != end) {
      __builtin_prefetch(*far);
      ++far;
    }
    if (kNodes && near != end) {
      for (const MTmNode* n : (*near)->nodes) __builtin_prefetch(n);
      ++near;
    }
    fn(*at);
  }
}

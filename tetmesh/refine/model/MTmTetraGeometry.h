#pragma once
// Geometric functions of the refiner on tetra records.
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmTetra.h"

class MTmModel;
class MTmNode;

// The three nodes of the face opposite node i of the tetra, in face order
// (normal out of a positively oriented tetra); false for i outside 0..3.
bool TetraFaceNodes(const MTmTetra* tetra, int i, MTmNode* out[3]);

// Whether the node lies strictly inside the circumsphere of the tetra's four
// nodes (exact insphere predicate on the positively oriented tetra).
bool IsInCircumsphere(const MTmNode* node, const MTmTetra* tetra);

// Flags by node id (up to the model's node counter) for the nodes at an end
// of a tetra edge that may be longer than the limit: every edge whose length
// exceeds the limit is flagged (a few just below it may be too). A sweep that
// only acts on edges longer than the limit and changes no edge on the way
// can pass over the nodes not flagged.
std::vector<char> FlagNodesOfLongEdges(const MTmModel& model, double limit);
// The pieces of FlagNodesOfLongEdges, for walks that do more at each tetra:
// the squared length an edge must exceed for the limit, and the flags of the
// ends of the tetra's edges longer than that.
double LongEdgeThreshold(double limit);
void MarkLongEdgeEnds(const MTmTetra* t, double threshold, std::vector<char>& flags);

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

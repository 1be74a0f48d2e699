#pragma once
// A walk over a model's node list that fetches records ahead.
#include <algorithm>
#include <cstddef>

#include "tetmesh/records/ListGuess.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Starts the loads of the first lines (64 bytes each) of a node record.
inline void FetchNodeLines(const TetMesherNode* r, int lines) {
  const char* p = reinterpret_cast<const char*>(r);
  for (int i = 0; i < lines; ++i) __builtin_prefetch(p + 64 * i);
}

// Visits the model's nodes in list order, each step following the list's
// own links. The node records lie scattered over memory, and a plain walk
// waits on memory at every step; the passes walk the list many times while
// it changes little (new nodes come first, removed ones leave gaps), so the
// order met by the last walk over the same model is the guess of the records
// a stretch ahead, which are fetched early (ListGuessCursor): the nodes
// visited and their order are the list's own whatever the guess. visit may
// make nodes, which go to the head of the list, behind the walk; it must not
// take nodes out of the list or relink them, nor walk the list again.
template <class Visit>
void WalkNodeList(const TetMesherModel* model, Visit visit) {
  constexpr std::size_t kAhead = 16;
  ListGuess<TetMesherNode>& g = ListGuessOf<TetMesherNode>(model);
  ListGuessCursor<TetMesherNode> cursor(g.guess);
  g.StartMet(static_cast<std::size_t>(std::max(model->nodeCount, 0)));
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    g.met.push_back(n);
    // The record spans three cache lines; the passes read all of them.
    if (const TetMesherNode* r = cursor.Meet(n, kAhead)) FetchNodeLines(r, 3);
    visit(n);
  }
  g.guess.swap(g.met);
}

// For a walk along the node list that takes nodes out of it, which
// WalkNodeList forbids: told each node the walk meets, it fetches the
// records a stretch ahead from the order the last WalkNodeList met. Such
// walks mostly read a node's first two cache lines for a test, so those
// are fetched.
class NodeFetchAhead {
 public:
  explicit NodeFetchAhead(const TetMesherModel* model) : cursor_(ListGuessOf<TetMesherNode>(model).guess) {}
  void Meet(const TetMesherNode* n) {
    constexpr std::size_t kAhead = 16;
    if (const TetMesherNode* r = cursor_.Meet(n, kAhead)) FetchNodeLines(r, 2);
  }

 private:
  ListGuessCursor<TetMesherNode> cursor_;
};

}  // namespace tetmesher

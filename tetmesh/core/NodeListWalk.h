#pragma once
// A walk over a model's node list that fetches records ahead.
#include <cstddef>

#include "tetmesh/core/ListGuess.h"
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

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
  g.met.clear();
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    g.met.push_back(n);
    if (const TetMesherNode* r = cursor.Meet(n, kAhead)) {
      // The record spans three cache lines; the passes read all of them.
      const char* p = reinterpret_cast<const char*>(r);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 128);
    }
    visit(n);
  }
  g.guess.swap(g.met);
}

}  // namespace tetmesher

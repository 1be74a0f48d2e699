#pragma once
// A walk over a model's node list that fetches records ahead.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Visits the model's nodes in list order, each step following the list's
// own links. The node records lie scattered over memory, and a plain walk
// waits on memory at every step; the passes walk the list many times while
// it changes little (new nodes come first, removed ones leave gaps), so the
// order met by the last walk over the same model is kept as a guess of the
// records a stretch ahead, which are fetched early. A fetch never reads the
// record: a stale guess costs only its fetches, and the nodes visited and
// their order are the list's own whatever the guess. The walk finds its
// place in the guess again as WalkTetraList does (a short look ahead, and
// now and then a long one). visit may make nodes, which go to the head of
// the list, behind the walk; it must not take nodes out of the list or
// relink them, nor walk the list again.
struct NodeListGuess {
  std::vector<TetMesherNode*> guess, met;
};

// One guess per thread, for the model walked last: a walk over another
// model starts without one.
inline NodeListGuess& NodeListGuessOf(const TetMesherModel* model) {
  thread_local const TetMesherModel* owner = nullptr;
  thread_local NodeListGuess g;
  if (owner != model) {
    owner = model;
    g.guess.clear();
  }
  return g;
}

template <class Visit>
void WalkNodeList(const TetMesherModel* model, Visit visit) {
  constexpr std::size_t kAhead = 16, kWindow = 16, kFar = 4096, kFarEvery = 256;
  NodeListGuess& g = NodeListGuessOf(model);
  const std::vector<TetMesherNode*>& guess = g.guess;
  g.met.clear();
  std::size_t j = 0;       // the place in the guess of the record expected next
  std::size_t misses = 0;  // records in a row not at their expected place
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    g.met.push_back(n);
    if (j < guess.size() && guess[j] != n) {
      ++misses;
      const bool far = (misses & (misses - 1)) == 0 || misses % kFarEvery == 0;
      const std::size_t end = std::min(guess.size(), j + (far ? kFar : kWindow));
      for (std::size_t k = j + 1; k < end; ++k)
        if (guess[k] == n) {
          j = k;
          break;
        }
    }
    if (j < guess.size() && guess[j] == n) {
      misses = 0;
      ++j;
      if (j + kAhead < guess.size()) {
        // The record spans three cache lines; the passes read all of them.
        const char* r = reinterpret_cast<const char*>(guess[j + kAhead]);
        __builtin_prefetch(r);
        __builtin_prefetch(r + 64);
        __builtin_prefetch(r + 128);
      }
    }
    visit(n);
  }
  g.guess.swap(g.met);
}

}  // namespace tetmesher

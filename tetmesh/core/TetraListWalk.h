#pragma once
// A walk over a model's tetrahedron list that fetches records ahead.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Visits the model's tetrahedra in list order, each step following the
// list's own links. Before the list is laid out anew (the rebuild), its
// records lie scattered, and a plain walk waits on memory at every step: the
// order met by the last walk over the same model is kept and used as a guess
// of the records a stretch ahead, which are fetched early (a fetch never
// reads the record, so a stale guess costs only its fetches). Tetrahedra made
// since come first in the list and are not in the guess; deleted ones leave
// gaps in it: the walk finds its place again by looking a short way ahead in
// the guess. A pass often deletes a stretch of records made together, longer
// than that look (at the head of the guess, after the passes that made them):
// after one record without a place, two, four and so on, and then every
// kFarEvery, the walk looks kFar ahead instead, so that it is not lost for
// the rest of the list, while a long run of tetrahedra made since costs only
// a few such looks. It records the order it meets for the next walk.
// withNodes also fetches the node records of each tetrahedron reached,
// visiting it a few steps later. visit must not make, delete or relink
// tetrahedra, nor walk the list again.
struct TetraListGuess {
  std::vector<TetMesherTetra*> guess, met;
};
TetraListGuess& TetraListGuessOf(const TetMesherModel* model);
template <class Visit>
void WalkTetraList(const TetMesherModel* model, bool withNodes, Visit visit) {
  constexpr std::size_t kAhead = 16, kDelay = 8, kWindow = 16, kFar = 4096, kFarEvery = 256;
  TetraListGuess& g = TetraListGuessOf(model);
  const std::vector<TetMesherTetra*>& guess = g.guess;
  g.met.clear();
  TetMesherTetra* delayed[kDelay];
  std::size_t i = 0, j = 0;  // j: the place in the guess of the record expected next
  std::size_t misses = 0;    // records in a row not at their expected place
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next, ++i) {
    g.met.push_back(t);
    if (j < guess.size() && guess[j] != t) {
      ++misses;
      const bool far = (misses & (misses - 1)) == 0 || misses % kFarEvery == 0;
      const std::size_t end = std::min(guess.size(), j + (far ? kFar : kWindow));
      for (std::size_t k = j + 1; k < end; ++k)
        if (guess[k] == t) {
          j = k;
          break;
        }
    }
    if (j < guess.size() && guess[j] == t) {
      misses = 0;
      ++j;
      if (j + kAhead < guess.size()) {
        const TetMesherTetra* r = guess[j + kAhead];
        __builtin_prefetch(r);
        __builtin_prefetch(&r->next);
      }
    }
    if (!withNodes) {
      visit(t);
      continue;
    }
    for (const TetMesherNode* m : t->nodes) __builtin_prefetch(m);
    TetMesherTetra*& slot = delayed[i % kDelay];
    if (i >= kDelay) visit(slot);
    slot = t;
  }
  g.guess.swap(g.met);
  if (withNodes)
    for (std::size_t k = i > kDelay ? i - kDelay : 0; k < i; ++k) visit(delayed[k % kDelay]);
}

}  // namespace tetmesher

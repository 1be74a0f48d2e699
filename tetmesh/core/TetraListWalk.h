#pragma once
// A walk over a model's tetrahedron list that fetches records ahead.
#include <cstddef>

#include "tetmesh/core/ListGuess.h"
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Visits the model's tetrahedra in list order, each step following the
// list's own links. Before the list is laid out anew (the rebuild), its
// records lie scattered, and a plain walk waits on memory at every step: the
// order met by the last walk over the same model is the guess of the records
// a stretch ahead, which are fetched early (ListGuessCursor). Tetrahedra made
// since come first in the list and are not in the guess. It records the
// order it meets for the next walk. withNodes also fetches the node records
// of each tetrahedron reached, visiting it a few steps later. visit must not
// make, delete or relink tetrahedra, nor walk the list again.
template <class Visit>
void WalkTetraList(const TetMesherModel* model, bool withNodes, Visit visit) {
  constexpr std::size_t kAhead = 16, kDelay = 8;
  ListGuess<TetMesherTetra>& g = ListGuessOf<TetMesherTetra>(model);
  ListGuessCursor<TetMesherTetra> cursor(g.guess);
  g.met.clear();
  TetMesherTetra* delayed[kDelay];
  std::size_t i = 0;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next, ++i) {
    g.met.push_back(t);
    // The list link shares the record's first line with the fields the
    // walks read (see TetMesherTetra): one fetch brings both.
    if (const TetMesherTetra* r = cursor.Meet(t, kAhead)) __builtin_prefetch(r);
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

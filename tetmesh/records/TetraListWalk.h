#pragma once
// A walk over a model's tetrahedron list that fetches records ahead.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "tetmesh/records/ListGuess.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The lines of a tetrahedron record a list walk fetches ahead: the first
// holds the list link and what most walks read (state, id, nodes, ratio;
// see TetMesherTetra); a walk that also reads the neighbours, prev, visited
// or tag wants the second one too.
enum class TetraLines { kFirst, kBoth };

// Visits the model's tetrahedra in list order, each step following the
// list's own links. Before the list is laid out anew (the rebuild), its
// records lie scattered, and a plain walk waits on memory at every step: the
// order met by the last walk over the same model is the guess of the records
// a stretch ahead, which are fetched early (ListGuessCursor). Tetrahedra made
// since come first in the list and are not in the guess. It records the
// order it meets for the next walk. withNodes also fetches the node records
// of each tetrahedron reached, visiting it a few steps later. The records
// ahead are fetched by the lines given (see TetraLines). visit must not
// make, delete or relink tetrahedra, nor walk the list again.
template <class Visit>
void WalkTetraList(const TetMesherModel* model, bool withNodes, TetraLines lines, Visit visit) {
  constexpr std::size_t kAhead = 16, kDelay = 8;
  ListGuess<TetMesherTetra>& g = ListGuessOf<TetMesherTetra>(model);
  ListGuessCursor<TetMesherTetra> cursor(g.guess);
  g.StartMet(static_cast<std::size_t>(std::max(model->tetraCount, 0)));
  TetMesherTetra* delayed[kDelay];
  std::size_t i = 0;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next, ++i) {
    g.met.push_back(t);
    if (const TetMesherTetra* r = cursor.Meet(t, kAhead)) {
      __builtin_prefetch(r);
      if (lines == TetraLines::kBoth) __builtin_prefetch(r->neighbours);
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

template <class Visit>
void WalkTetraList(const TetMesherModel* model, bool withNodes, Visit visit) {
  WalkTetraList(model, withNodes, TetraLines::kFirst, std::move(visit));
}

}  // namespace tetmesher

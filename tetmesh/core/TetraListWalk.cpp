#include "tetmesh/core/TetraListWalk.h"

namespace tetmesher {

TetraListGuess& TetraListGuessOf(const TetMesherModel* model) {
  // One guess per thread, for the model walked last: a walk over another
  // model starts without one.
  thread_local const TetMesherModel* owner = nullptr;
  thread_local TetraListGuess g;
  if (owner != model) {
    owner = model;
    g.guess.clear();
  }
  return g;
}

}  // namespace tetmesher

#include "tetmesh/thickness/NodeMatching.h"

// The bookkeeping steps between the sweeps of the matching; the passes are
// in NodeMatchingSeeds.cpp, NodeMatchingPropagation.cpp and
// NodeMatchingCompletion.cpp.
namespace tetmesher {

void AgeNodePairs(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p; p = p->next)
    if (p->age == 0) p->age = 1;
  for (TetMesherNodePair* p = model->pairs; p; p = p->next)
    if (p->age == 2) p->age = 0;
}

void ResetPairDoneFlags(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p; p = p->next) p->done = p->kind == 1 ? 1 : 0;
}

}  // namespace tetmesher

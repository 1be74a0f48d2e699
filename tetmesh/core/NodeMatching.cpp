/*
 * Keeps the age and done marks of the model's pair list by walking it through next and writing in
 * place; no pair is made, freed or relinked here. The matching passes raise std::logic_error
 * through ThrowNotBuilt, so a caller gets no count from them.
 */
#include "tetmesh/core/NodeMatching.h"

#include "tetmesh/core/TetMesherNotBuilt.h"

namespace tetmesher {

void AgeNodePairs(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p; p = p->next)
    if (p->age == 0) p->age = 1;
  // This loop must come second: run first, it would turn a pair of age 2 into 0, and the other
  // loop would carry it on to 1, leaving no pair at age 0.
  for (TetMesherNodePair* p = model->pairs; p; p = p->next)
    if (p->age == 2) p->age = 0;
}

void ResetPairDoneFlags(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p; p = p->next) p->done = p->kind == 1 ? 1 : 0;
}

int FindSeedPair(TetMesherModel*) { ThrowNotBuilt("FindSeedPair"); }
int FindTerminalEdgePairs(TetMesherModel*) { ThrowNotBuilt("FindTerminalEdgePairs"); }
int ExtendTerminalPairs(TetMesherModel*) { ThrowNotBuilt("ExtendTerminalPairs"); }
int MatchNodesInMode(TetMesherModel*, int) { ThrowNotBuilt("MatchNodesInMode"); }
int MatchEdgesByDirection(TetMesherModel*) { ThrowNotBuilt("MatchEdgesByDirection"); }
int PropagateMatching(TetMesherModel*) { ThrowNotBuilt("PropagateMatching"); }
int ExtendFrontPairs(TetMesherModel*) { ThrowNotBuilt("ExtendFrontPairs"); }
int MatchCrossSections(TetMesherModel*) { ThrowNotBuilt("MatchCrossSections"); }
int MatchFromTBase(TetMesherModel*) { ThrowNotBuilt("MatchFromTBase"); }
int MatchOverHills(TetMesherModel*) { ThrowNotBuilt("MatchOverHills"); }
int MatchByNeighbours(TetMesherModel*) { ThrowNotBuilt("MatchByNeighbours"); }
int MatchUnmatchedEdges(TetMesherModel*) { ThrowNotBuilt("MatchUnmatchedEdges"); }

}  // namespace tetmesher

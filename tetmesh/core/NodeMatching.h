#pragma once
// Matching of opposite surface nodes across thin walls: seed pairs, terminal
// pairs on feature lines, class-by-class matching, the propagation rules
// that grow the pairing from its front, and the completion passes. Every
// pass makes node pairs (NodePairs.h) and returns how many it made unless
// said otherwise.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Bookkeeping between sweeps: pairs of age 0 become 1, then pairs of age 2
// (made in this sweep) become 0, the new front.
void AgeNodePairs(TetMesherModel* model);
// done 1 for pairs whose members share a surface triangle (kind 1), else 0.
void ResetPairDoneFlags(TetMesherModel* model);

// Seeding and matching.
int FindSeedPair(TetMesherModel* model);
int FindTerminalEdgePairs(TetMesherModel* model);
int ExtendTerminalPairs(TetMesherModel* model);
int MatchNodesInMode(TetMesherModel* model, int mode);
int MatchEdgesByDirection(TetMesherModel* model);
// Propagation: runs the rules of the current matching mode.
int PropagateMatching(TetMesherModel* model);
// Completion.
int ExtendFrontPairs(TetMesherModel* model);
int MatchCrossSections(TetMesherModel* model);
int MatchFromTBase(TetMesherModel* model);
int MatchOverHills(TetMesherModel* model);
int MatchByNeighbours(TetMesherModel* model);
int MatchUnmatchedEdges(TetMesherModel* model);

}  // namespace tetmesher

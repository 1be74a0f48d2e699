#pragma once
// Matching of opposite surface nodes across thin walls: seed pairs, terminal
// pairs on feature lines, class-by-class matching, the propagation rules
// that grow the pairing from its front, and the completion passes. Every
// pass makes node pairs (NodePairs.h) and returns how many it made unless
// said otherwise.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Surface nodes, pairs and the matching mode are read as the through-
// thickness sequence leaves them: kind 7 marks a surface node, surfaceClass
// 4 smooth, 5 corner, 6 feature line; pairs carry a kind from their
// members' classes and an age (2 new, 0 the front, 1 older).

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
// The pairs made in the current mode (3 corners, 4 feature nodes, 5 smooth
// nodes).
int MatchNodesByKind(TetMesherModel* model);
// Whether the candidate's class fits the model's current mode.
int NodeFitsMatchMode(const TetMesherNode* candidate, const TetMesherNode* node);
// The partner of a smooth neighbour of n nearest to it that has n's class
// and passes the pair test; null otherwise.
TetMesherNode* NearestCompatibleNode(TetMesherNode* n);
// False when one mean neighbour distance exceeds 10 times the other.
bool SimilarLocalSize(TetMesherNode* a, TetMesherNode* b);
// Propagation: runs the rules of the current matching mode.
int PropagateMatching(TetMesherModel* model);
// The rules, one sweep each.
int SplitEdgesForMatching(TetMesherModel* model);
int MatchSmoothAreaToCorners(TetMesherModel* model);
int ExtendEdgeNodePairs(TetMesherModel* model);
int ExtendMatchingBySwapping(TetMesherModel* model);
int ExtendMixedPairs(TetMesherModel* model);
int ExtendSmoothEdgePairs(TetMesherModel* model);
// Each smooth pair once in the model's life: pairs the neighbours la of a
// with those lb of b.
int SmoothPairSweep(TetMesherModel* model);
int ExtendPairNeighbours(TetMesherCell* la, TetMesherCell* lb, TetMesherNode* a, TetMesherNode* b);
// Helpers of the rules; each returns the pair made or null unless said
// otherwise. The model is that of the nodes.
// Splits the surface edge at its midpoint (a new feature node between its
// ends, every tetrahedron of the edge split) and pairs f with the new node.
TetMesherNodePair* SplitFeatureEdgeForPair(TetMesherModel* model, TetMesherSurfaceEdge* edge,
                                           TetMesherNode* f);
// The same for the edge a-b when the foot of f lies clear of both ends.
TetMesherNodePair* SplitFeatureEdgeIfCentred(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                             TetMesherNode* f);
TetMesherNodePair* PairFeatureNodes(TetMesherNode* s, TetMesherNode* t, TetMesherNode* q, TetMesherNode* r);
TetMesherNodePair* PairFeatureNodeWithCorner(TetMesherNode* f, TetMesherNode* c1, TetMesherNode* c2);
int MatchCornerNeighbours(TetMesherModel* model, TetMesherNode* corner, TetMesherNode* other);
TetMesherNode* NextFreeFeatureNeighbour(const TetMesherNode* n);
int MatchFacingTriangles(TetMesherTriangle* t, TetMesherTriangle* u, TetMesherNode* m, TetMesherNode* b,
                         TetMesherNode* o, TetMesherNode* c);
int SwapToMatchTriangles(TetMesherModel* model, TetMesherTriangle* t, TetMesherTriangle* u, TetMesherNode* m,
                         TetMesherNode* b, TetMesherNode* o, TetMesherNode* c);
int PairAlongFeatureLine(TetMesherNode* m, TetMesherNode* q, TetMesherNode* r);
TetMesherNodePair* PairSmoothNodeAtEdge(TetMesherNode* x, TetMesherNode* y, TetMesherNode* z,
                                        TetMesherNode* w);
TetMesherNodePair* PairSmoothWithFeatureNode(TetMesherNode* x, TetMesherNode* y);
TetMesherNodePair* PairCandidateNodes(TetMesherNode* x, TetMesherNode* y, TetMesherNode* a, TetMesherNode* b);
TetMesherNodePair* PairAcrossFeatureNode(TetMesherNode* x, TetMesherNode* y, TetMesherNode* a,
                                         TetMesherNode* b);
// Completion.
int ExtendFrontPairs(TetMesherModel* model);
int MatchCrossSections(TetMesherModel* model);
int MatchFromTBase(TetMesherModel* model);
int MatchOverHills(TetMesherModel* model);
int MatchByNeighbours(TetMesherModel* model);
int MatchUnmatchedEdges(TetMesherModel* model);
// Walks x's feature lines beside y's and pairs the nodes met; stops at
// corners and line ends, and after as many steps as the model has surface
// nodes (kind 7)
// (feature-neighbour lists need not be symmetric, so a line can close on
// itself without meeting x or y again). The pairs made.
int WalkFeatureLinePairs(TetMesherModel* model, TetMesherNode* x, TetMesherNode* y);
int PairUnmatchedNeighbours(TetMesherModel* model, TetMesherNode* x, TetMesherNode* y);
bool CanFaceAcross(TetMesherNode* x, TetMesherNode* k);
// A new pair from an unpaired node of a re-entrant feature edge to a free
// smooth node across from it, scanning from the node cursor (left after the
// node that gave it); null when the scan ends.
TetMesherNodePair* FindUnmatchedEdgeSeed(TetMesherModel* model);

}  // namespace tetmesher

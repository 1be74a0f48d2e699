#pragma once
// Node pairs: a surface node joined to the node opposite it across a thin
// wall, the spine of a through-thickness column (the two end nodes at layer
// 0, the centre node at the model's middle layer H, off-centre layer nodes
// in between). Creation with the pair's kind, deletion, the questions the
// layering passes ask about columns, and the removal of candidate nodes that
// were never inserted.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Pair kinds that creation assigns.
enum : int {
  kPairOther = 0,
  kPairSameTriangle = 1,
  kPairSmooth = 2,
  kPairCorners = 3,
  kPairFeatures = 4,
  kPairSmoothFeature = 5,
  kPairSmoothCorner = 6,
  kPairCornerFeature = 8,
  kPairInterior = 9,
};

// A new pair a-b at the head of the model's list (null when a is b or memory
// runs out). An interior b (no surface triangle) is not told about the pair.
TetMesherNodePair* CreateNodePair(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// Unpairs the end nodes, moves their firstPair references on and frees the pair.
void DeleteNodePair(TetMesherModel* model, TetMesherNodePair* pair);
// The node of the pair's column that follows x.
TetMesherNode* NextChainNode(const TetMesherNodePair* pair, const TetMesherNode* x);
// 1 when x belongs to the pair's column at its own layer.
int PairContainsNode(const TetMesherNodePair* pair, const TetMesherNode* x);
// 1 when x and y are in the same column (judged through the first pair of
// the one that is not an end node).
int NodesLinkedByPair(const TetMesherNode* x, const TetMesherNode* y);
// The node of x's column one layer nearer the middle, or null.
TetMesherNode* NextNodeTowardsMiddle(const TetMesherNode* x);
// An end node of p that also belongs to q's column, or null.
TetMesherNode* SharedPairEndNode(const TetMesherNodePair* p, const TetMesherNodePair* q);
// The partner of n whose direction is most nearly opposite d (pi minus the
// angle below bound), or null.
TetMesherNode* MostOppositePartner(const TetMesherNode* n, const double* d, double bound);
// Deletes every node of kind 15 (made and never inserted).
void RemoveUninsertedNodes(TetMesherModel* model);

}  // namespace tetmesher

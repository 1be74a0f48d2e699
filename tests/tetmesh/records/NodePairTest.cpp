// Node pairs: their kinds, their deletion, the column questions of the
// layering and the removal of nodes never inserted.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Two surface triangles facing each other across a gap of 1, and an
// interior node between them.
struct Wall {
  Wall() {
    for (int i = 0; i < 3; ++i) low[i] = m.Node(i == 1, i == 2, 0);
    for (int i = 0; i < 3; ++i) high[i] = m.Node(i == 1, i == 2, 1);
    CreateSurfaceTriangle(m.model->surface, low[0], low[2], low[1]);
    CreateSurfaceTriangle(m.model->surface, high[0], high[1], high[2]);
    inner = m.Node(0.3, 0.3, 0.5);
    for (TetMesherNode* n : {low[0], low[1], low[2], high[0], high[1], high[2]}) n->layer = 0;
  }
  EditModel m;
  TetMesherNode* low[3];
  TetMesherNode* high[3];
  TetMesherNode* inner;
};

TEST(NodePairs, KindFollowsTheClassesOfTheEnds) {
  struct Case {
    int a, b, kind;
  } cases[] = {
      {kClassSmooth, kClassSmooth, 2},  {kClassCorner, kClassCorner, 3},  {kClassFeature, kClassFeature, 4},
      {kClassSmooth, kClassFeature, 5}, {kClassFeature, kClassSmooth, 5}, {kClassSmooth, kClassCorner, 6},
      {kClassCorner, kClassSmooth, 6},  {kClassCorner, kClassFeature, 8}, {kClassFeature, kClassCorner, 8},
      {kClassNone, kClassSmooth, 0},    {kClassFeature, kClassNone, 0},   {11, 11, 0},
  };
  for (const Case& k : cases) {
    Wall w;
    w.low[0]->surfaceClass = k.a;
    w.high[0]->surfaceClass = k.b;
    w.low[1]->surfaceClass = k.a;
    w.low[2]->surfaceClass = k.b;
    TetMesherNodePair* across = CreateNodePair(w.m.model, w.low[0], w.high[0]);
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(across->kind, k.kind) << k.a << " " << k.b;
    // Two nodes of one triangle: kind 1 whatever their classes.
    EXPECT_EQ(CreateNodePair(w.m.model, w.low[1], w.low[2])->kind, 1) << k.a << " " << k.b;
  }
}

TEST(NodePairs, CreationLinksSurfaceEndsOnly) {
  Wall w;
  EXPECT_EQ(CreateNodePair(w.m.model, w.low[0], w.low[0]), nullptr);
  TetMesherNodePair* p = CreateNodePair(w.m.model, w.low[0], w.high[0]);
  EXPECT_EQ(p->id, 1);
  EXPECT_EQ(p->age, 2);
  EXPECT_EQ(w.m.model->pairs, p);
  EXPECT_EQ(w.low[0]->firstPair, p);
  EXPECT_EQ(w.high[0]->firstPair, p);
  EXPECT_TRUE(ListContains(w.low[0]->partners, w.high[0]));
  EXPECT_TRUE(ListContains(w.high[0]->partners, w.low[0]));

  // An interior end: kind 9, the interior node is not told, and the surface
  // node keeps the first pair it had.
  TetMesherNodePair* q = CreateNodePair(w.m.model, w.low[0], w.inner);
  EXPECT_EQ(q->kind, 9);
  EXPECT_EQ(q->id, 2);
  EXPECT_EQ(w.m.model->pairs, q);
  EXPECT_EQ(w.inner->partners, nullptr);
  EXPECT_EQ(w.inner->pairCount, 0);
  EXPECT_EQ(w.inner->firstPair, nullptr);
  EXPECT_EQ(w.low[0]->firstPair, p);
  EXPECT_EQ(w.low[0]->pairCount, 1);
  TetMesherNodePair* r = CreateNodePair(w.m.model, w.low[1], w.inner);
  EXPECT_EQ(w.low[1]->firstPair, r);  // it had none

  // A later pair takes over the first pair of its second end.
  TetMesherNodePair* s = CreateNodePair(w.m.model, w.low[2], w.high[0]);
  EXPECT_EQ(w.high[0]->firstPair, s);
  EXPECT_EQ(w.high[0]->pairCount, 2);
}

TEST(NodePairs, DeletingMovesFirstPairReferencesOn) {
  Wall w;
  TetMesherNodePair* first = CreateNodePair(w.m.model, w.low[1], w.high[1]);
  TetMesherNodePair* p = CreateNodePair(w.m.model, w.low[0], w.high[0]);
  TetMesherNodePair* other = CreateNodePair(w.m.model, w.high[1], w.low[0]);  // low[0]'s second partner
  TetMesherNodePair* last = CreateNodePair(w.m.model, w.high[2], w.high[0]);
  w.low[0]->firstPair = w.high[0]->firstPair = p;  // p first for both ends
  EXPECT_EQ(w.m.model->pairCount, 4);
  DeleteNodePair(w.m.model, p);
  EXPECT_EQ(w.m.model->pairCount, 3);
  // Each end now refers to the first pair of its first remaining partner.
  EXPECT_EQ(w.low[0]->firstPair, w.high[1]->firstPair);
  EXPECT_EQ(w.high[0]->firstPair, w.high[2]->firstPair);
  EXPECT_FALSE(ListContains(w.low[0]->partners, w.high[0]));
  EXPECT_FALSE(ListContains(w.high[0]->partners, w.low[0]));
  EXPECT_EQ(w.low[0]->pairCount, 1);
  EXPECT_EQ(w.high[0]->pairCount, 1);
  std::set<const TetMesherNodePair*> listed;
  for (const TetMesherNodePair* x = w.m.model->pairs; x != nullptr; x = x->next) listed.insert(x);
  EXPECT_EQ(listed, (std::set<const TetMesherNodePair*>{first, other, last}));
  // A pair whose ends have no partner left leaves them without a first pair.
  DeleteNodePair(w.m.model, last);
  EXPECT_EQ(w.high[2]->firstPair, nullptr);
  EXPECT_EQ(w.high[0]->firstPair, nullptr);
}

// A column low[0] - layer node (layer 1) - centre (layer 2 = H) - high[0],
// with tetrahedra joining each node to the next.
struct Column : Wall {
  Column() {
    m.model->middleLayer = 2;
    pair = CreateNodePair(m.model, low[0], high[0]);
    layer1 = m.Node(0, 0, 0.25);
    stray = m.Node(0.9, 0.9, 0.25);
    centre = m.Node(0, 0, 0.5);
    layer1->layer = 1;
    stray->layer = 1;
    centre->layer = 2;
    layer1->firstPair = stray->firstPair = centre->firstPair = pair;
    pair->centre = centre;
    pair->layerNodes = PushCell(m.model->pool, layer1, PushCell(m.model->pool, stray, nullptr));
    m.Tetra(low[0], low[1], low[2], layer1);
    m.Tetra(layer1, low[1], low[2], centre);
  }
  TetMesherNodePair* pair;
  TetMesherNode *layer1, *stray, *centre;
};

TEST(NodePairs, ColumnQuestions) {
  Column c;
  // Towards the middle: an end goes to the layer node it shares a tetrahedron
  // with (not the stray one listed first), layer H - 1 to the centre
  // whatever the layer nodes are, layer H nowhere.
  EXPECT_EQ(NextNodeTowardsMiddle(c.low[0]), c.layer1);
  EXPECT_EQ(NextNodeTowardsMiddle(c.layer1), c.centre);
  EXPECT_EQ(NextNodeTowardsMiddle(c.stray), c.centre);
  EXPECT_EQ(NextNodeTowardsMiddle(c.centre), nullptr);
  EXPECT_EQ(NextNodeTowardsMiddle(c.low[1]), nullptr);  // no pair

  EXPECT_EQ(NextChainNode(c.pair, c.low[0]), c.layer1);
  EXPECT_EQ(NextChainNode(c.pair, nullptr), c.centre);
  EXPECT_EQ(PairContainsNode(c.pair, c.high[0]), 1);
  EXPECT_EQ(PairContainsNode(c.pair, c.layer1), 1);
  EXPECT_EQ(PairContainsNode(c.pair, c.low[1]), 0);
  EXPECT_EQ(PairContainsNode(nullptr, c.low[0]), 0);
  c.layer1->layer = -1;
  EXPECT_EQ(PairContainsNode(c.pair, c.layer1), 0);
  c.layer1->layer = 1;

  // Same column, judged through the pair of the node that is not an end.
  EXPECT_EQ(NodesLinkedByPair(c.low[0], c.high[0]), 1);
  EXPECT_EQ(NodesLinkedByPair(c.low[0], c.layer1), 1);
  EXPECT_EQ(NodesLinkedByPair(c.layer1, c.high[0]), 1);
  EXPECT_EQ(NodesLinkedByPair(c.layer1, c.centre), 1);
  // Asymmetry: an end node paired elsewhere but whose firstPair is another
  // pair is still in the layer node's column, not the other way round.
  TetMesherNodePair* other = CreateNodePair(c.m.model, c.low[1], c.high[1]);
  c.centre->firstPair = other;
  EXPECT_EQ(NodesLinkedByPair(c.layer1, c.centre), 1);  // the centre of layer1's pair
  EXPECT_EQ(NodesLinkedByPair(c.centre, c.layer1), 0);  // not in the centre's (other) pair
  EXPECT_EQ(NodesLinkedByPair(c.low[0], c.centre), 0);  // judged by the centre's pair
  EXPECT_EQ(NodesLinkedByPair(c.centre, c.low[0]), 0);
  EXPECT_EQ(NodesLinkedByPair(c.low[1], c.layer1), 0);  // judged by layer1's pair
  EXPECT_EQ(NodesLinkedByPair(c.layer1, c.low[1]), 0);
  EXPECT_EQ(NodesLinkedByPair(c.inner, c.low[0]), 0);  // no first pair

  EXPECT_EQ(SharedPairEndNode(c.pair, c.pair), c.low[0]);
  EXPECT_EQ(SharedPairEndNode(c.pair, other), nullptr);
  EXPECT_EQ(SharedPairEndNode(nullptr, other), nullptr);
}

TEST(NodePairs, MostOppositePartnerTakesTheSmallestDeviation) {
  Wall w;
  CreateNodePair(w.m.model, w.low[0], w.high[0]);  // straight up
  CreateNodePair(w.m.model, w.low[0], w.high[1]);  // up and along x
  const double down[3] = {0, 0, -1};
  EXPECT_EQ(MostOppositePartner(w.low[0], down, 1.0), w.high[0]);
  EXPECT_EQ(MostOppositePartner(w.low[0], down, 0.0), nullptr);  // none strictly below 0
  const double slanted[3] = {-1 / std::sqrt(2.0), 0, -1 / std::sqrt(2.0)};
  EXPECT_EQ(MostOppositePartner(w.low[0], slanted, 10.0), w.high[1]);
}

TEST(NodePairs, RemoveUninsertedNodesDeletesExactlyKind15) {
  EditModel m;
  m.model->stage = 12;  // nodes made now get kind 15
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  m.model->stage = 5;
  TetMesherNode* c = m.Node(0, 1, 0);
  TetMesherNode* d = m.Node(0, 0, 1);
  ASSERT_EQ(a->kind, kNodeRecovery);
  d->kind = kNodeMesh;
  const int before = m.model->nodeCount;
  RemoveUninsertedNodes(m.model);
  EXPECT_EQ(m.model->nodeCount, before - 2);
  EXPECT_EQ(a->kind, kNodeDeleted);
  EXPECT_EQ(b->kind, kNodeDeleted);
  std::set<const TetMesherNode*> listed;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) listed.insert(n);
  EXPECT_EQ(listed, (std::set<const TetMesherNode*>{c, d}));
  EXPECT_EQ(m.Violations(), "");
}

}  // namespace

// Brims, terminals, T-shaped corners and large cores on thin plates whose
// inner columns are paired by hand and layered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/LayerFixtures.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/thickness/LayerNodes.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/thickness/ThicknessCorners.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

int NodesAfter(const TetMesherModel* model, int lastId, int kind) {
  int n = 0;
  for (const TetMesherNode* q = model->nodes; q != nullptr; q = q->next) n += q->id > lastId && q->kind == kind;
  return n;
}

// Centres and off-centre nodes for every pair of the model.
void Layer(EditModel& m) {
  m.model->matchingMode = 1;
  AddCentrePoints(m.model);
  AddOffCentrePoints(m.model, 1);
}

TEST(ThicknessCorners, BrimPairsJoinTheRimLinesAndBrimNodesFillTheRimFace) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  // The rim face is two elements wide: a row of smooth nodes halfway up.
  ThinPlate plate = MakeThinPlate(m, 9, 7, 0.5, 1.0, 21, 2);
  ASSERT_EQ(m.Violations(), "");
  int smoothRim = 0;
  for (const TetMesherNode* n : plate.rimMiddle) {
    const bool onVerticalEdge = (n->xyz[0] == 0.0 || n->xyz[0] == 4.0) && (n->xyz[1] == 0.0 || n->xyz[1] == 3.0);
    if (!onVerticalEdge) {
      EXPECT_EQ(n->surfaceClass, kClassSmooth);
      ++smoothRim;
    }
  }
  ASSERT_EQ(smoothRim, 24);
  const std::vector<TetMesherNodePair*> columns = PairColumns(m, plate, 0.3);
  Layer(m);
  const int pairsBefore = m.model->pairCount;
  const int found = FindBrimPairs(m.model);
  EXPECT_GT(found, 0);
  EXPECT_EQ(m.model->pairCount, pairsBefore + found);
  EXPECT_EQ(MessageCapture::Count("Found node pairs near brims: " + std::to_string(found) + ".\n"), 1);
  int brim = 0;
  for (const TetMesherNodePair* p = m.model->pairs; p != nullptr && brim < found; p = p->next, ++brim) {
    EXPECT_EQ(p->kind, kPairSameTriangle);
    EXPECT_EQ(p->nodeA->surfaceClass, kClassFeature);
    EXPECT_EQ(p->nodeB->surfaceClass, kClassFeature);
    // Both ends lie on the rim, one on each face of the plate.
    EXPECT_EQ(plate.RimDistance(p->nodeA->xyz), 0.0);
    EXPECT_EQ(plate.RimDistance(p->nodeB->xyz), 0.0);
    EXPECT_DOUBLE_EQ(p->nodeA->xyz[2] + p->nodeB->xyz[2], 1.0);
  }
  const int last = m.model->lastNodeId;
  const int made = CreateBrimNodes(m.model);
  EXPECT_GT(made, 0);
  EXPECT_EQ(NodesAfter(m.model, last, kNodeMesh), made);
  EXPECT_EQ(MessageCapture::Count("Created internal nodes near brims: " + std::to_string(made) + ".\n"), 1);
  for (const TetMesherNode* q = m.model->nodes; q != nullptr && q->id > last; q = q->next)
    if (q->kind == kNodeMesh) {
      EXPECT_TRUE(q->layer == 1 || q->layer == 2);
      EXPECT_EQ(q->sizeLock, 1);
    }
  EXPECT_EQ(m.Violations(), "");
  // Terminals: the brim pairs close towards the centres of their columns.
  const int beforeTerminals = m.model->lastNodeId;
  CreateTerminalNodes(m.model);
  EXPECT_EQ(m.Violations(), "");
  const int terminalNodes = NodesAfter(m.model, beforeTerminals, kNodeMesh);
  EXPECT_GT(terminalNodes, 0);
  EXPECT_EQ(MessageCapture::Count("Created internal nodes near terminals: "), 1);
  FreeLayerFractions(m);
}

TEST(ThicknessCorners, AKnifeEdgePairWithoutTargetMakesNoNode) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  ThinPlate plate = MakeThinPlate(m, 5, 4, 0.5, 0.5, 22);
  // A kind-1 pair on the rim and no column anywhere: no target, no node
  // across it.
  TetMesherNodePair* p = CreateNodePair(m.model, plate.Bottom(2, 0), plate.Top(2, 0));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->kind, kPairSameTriangle);
  EXPECT_EQ(FindTerminalTarget(m.model, p), nullptr);
  const int nodes = m.model->nodeCount;
  CreateTerminalNodes(m.model);
  EXPECT_EQ(m.model->nodeCount, nodes);
  EXPECT_EQ(p->done, 1);
  EXPECT_EQ(MessageCapture::Count("Created internal nodes near terminals: "), 0);
  FreeLayerFractions(m);
}

TEST(ThicknessCorners, TShapeCornerNeedsTwoTouchingColumnsOnDifferentEnds) {
  // The column (A, B) of feature kind shares A with one neighbouring column
  // and, in the second case, B with the other.
  for (bool differentEnds : {false, true}) {
    SCOPED_TRACE(differentEnds);
    MessageCapture capture;
    EditModel m;
    m.params.verbose = 1;
    ThinPlate plate = MakeThinPlate(m, 7, 7, 0.5, 0.5, 23);
    TetMesherNode* A = plate.Bottom(3, 3);
    TetMesherNode* B = plate.Top(3, 3);
    TetMesherNodePair* Q = CreateNodePair(m.model, A, B);
    CreateNodePair(m.model, A, plate.Top(2, 3));
    if (differentEnds) CreateNodePair(m.model, plate.Bottom(4, 3), B);
    else CreateNodePair(m.model, A, plate.Top(4, 3));
    m.model->matchingMode = 1;
    ASSERT_EQ(AddCentrePoints(m.model), 3);
    Q->kind = kPairFeatures;
    TetMesherNode* p = Q->centre;
    ASSERT_NE(p, nullptr);
    int touching = 0;
    TetMesherCell* around = CollectSameLayerNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next)
      touching += SharedPairEndNode(Q, static_cast<TetMesherNode*>(c->item)->firstPair) != nullptr;
    FreeCells(around);
    ASSERT_EQ(touching, 2);
    const int last = m.model->lastNodeId;
    CreateTShapeCornerNodes(m.model);
    EXPECT_EQ(m.Violations(), "");
    EXPECT_EQ(MessageCapture::Count("Created internal nodes at T-shape corners: 1.\n"), differentEnds ? 1 : 0);
    const int made = NodesAfter(m.model, last, kNodeMesh);
    if (differentEnds) {
      EXPECT_GT(made, 0);
    }
    else EXPECT_EQ(made, 0);
    for (const TetMesherNode* q = m.model->nodes; q != nullptr && q->id > last; q = q->next)
      if (q->kind == kNodeMesh) {
        EXPECT_EQ(q->layer, 3);
      }
    FreeLayerFractions(m);
  }
}

TEST(ThicknessCorners, LargeCores) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  ThinPlate plate = MakeThinPlate(m, 9, 7, 0.5, 0.5, 24);
  const std::vector<TetMesherNodePair*> columns = PairColumns(m, plate, 0.3);
  Layer(m);
  for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->depth = -1;
  // The centres of a layered sheet are joined by edges whose tetrahedra
  // reach into the other layers: no core.
  EXPECT_EQ(FindLargeCores(m.model), 0);
  EXPECT_EQ(MessageCapture::Count("Found large cores: "), 0);
  // Two neighbouring centres made partners by hand form one core, filled
  // once although each lists the other.
  TetMesherNode* q = columns[10]->centre;
  TetMesherNode* r = nullptr;
  TetMesherCell* around = CollectSameLayerNeighbours(q);
  for (const TetMesherCell* c = around; c != nullptr && r == nullptr; c = c->next)
    if (static_cast<TetMesherNode*>(c->item)->firstPair != nullptr) r = static_cast<TetMesherNode*>(c->item);
  FreeCells(around);
  ASSERT_NE(r, nullptr);
  q->partners = PushCell(m.model->pool, r, q->partners);
  r->partners = PushCell(m.model->pool, q, r->partners);
  q->depth = r->depth = 1;
  const int last = m.model->lastNodeId;
  EXPECT_EQ(InsertCoreNodes(m.model), 1);
  EXPECT_EQ(MessageCapture::Count("Inserted nodes in large cores: 1.\n"), 1);
  EXPECT_EQ(m.Violations(), "");
  int made = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr && n->id > last; n = n->next)
    if (n->kind == kNodeMesh) {
      ++made;
      EXPECT_EQ(n->layer, 3);
      EXPECT_EQ(n->depth, 1);
    }
  EXPECT_GE(made, 1);
  FreeLayerFractions(m);
}

TEST(ThicknessCorners, AThickCentreBlockHasCoresFilledOnce) {
  // A cube meshed through, every node on the centre layer of a column
  // running along z: the centre layer is a block, not a sheet.
  for (int numbered : {0, 1}) {
    SCOPED_TRACE(numbered);
    MessageCapture capture;
    EditModel m;
    m.params.verbose = 1;
    const std::vector<TetMesherNode*> nodes = m.CubeMesh(30, 3, 25);
    m.model->middleLayer = 3;
    for (TetMesherNode* n : nodes) {
      TetMesherNodePair* p = CreateNodePair(m.model, n, m.Node(n->xyz[0], n->xyz[1], n->xyz[2] + 2.0));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(n->firstPair, p);
      p->nodeA = m.Node(n->xyz[0], n->xyz[1], n->xyz[2] - 2.0);
      n->layer = 3;
      n->size = 0.05;
      // A node already in a core (depth above 0) starts none.
      n->depth = numbered != 0 ? 1 : -1;
    }
    const int cores = FindLargeCores(m.model);
    if (numbered != 0) {
      EXPECT_EQ(cores, 0);
      continue;
    }
    ASSERT_GT(cores, 0);
    EXPECT_EQ(MessageCapture::Count("Found large cores: " + std::to_string(cores) + ".\n"), 1);
    // Each core: two partners and the four nodes numbered with the core.
    std::vector<int> members(cores + 1, 0);
    int partnered = 0;
    for (const TetMesherNode* n : nodes) {
      if (n->depth > 0) ++members[n->depth];
      if (n->partners != nullptr) {
        ++partnered;
        const TetMesherNode* r = static_cast<const TetMesherNode*>(n->partners->item);
        EXPECT_EQ(r->depth, n->depth);
        EXPECT_TRUE(ListContains(r->partners, n));
      }
    }
    EXPECT_EQ(partnered, 2 * cores);
    for (int k = 1; k <= cores; ++k) EXPECT_GE(members[k], 2) << k;
    const int last = m.model->lastNodeId;
    const int filled = InsertCoreNodes(m.model);
    EXPECT_GT(filled, 0);
    EXPECT_LE(filled, cores);
    EXPECT_EQ(m.Violations(), "");
    int made = 0;
    for (const TetMesherNode* n = m.model->nodes; n != nullptr && n->id > last; n = n->next) made += n->tetras != nullptr;
    EXPECT_GE(made, filled);
  }
}

TEST(ThicknessCorners, CoreNeighboursAreTheFirstTwoOfTheSameDepth) {
  EditModel m;
  TetMesherNode* n = m.Node(0, 0, 0);
  TetMesherNode* a = m.Node(1, 0, 0);
  TetMesherNode* b = m.Node(0, 1, 0);
  TetMesherNode* c = m.Node(0, 0, 1);
  TetMesherNode* d = m.Node(1, 1, 1);
  m.Tetra(n, a, b, c);
  m.Tetra(a, b, c, d);
  for (TetMesherNode* x : {n, a, b, c, d}) x->layer = 3;
  struct Case {
    int depths[3];  // of a, b, c (n has depth 2)
    bool found;
  } cases[] = {{{2, 2, 2}, true}, {{2, 1, 2}, true}, {{2, 1, 1}, false}, {{1, 1, 1}, false}};
  for (const Case& k : cases) {
    n->depth = 2;
    a->depth = k.depths[0];
    b->depth = k.depths[1];
    c->depth = k.depths[2];
    TetMesherNode *x = nullptr, *y = nullptr;
    EXPECT_EQ(CoreNeighbours(n, &x, &y), k.found ? 1 : 0);
    if (k.found) {
      EXPECT_NE(x, y);
      EXPECT_EQ(x->depth, 2);
      EXPECT_EQ(y->depth, 2);
    }
  }
}

}  // namespace

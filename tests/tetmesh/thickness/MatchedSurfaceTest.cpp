// Unpaired smooth nodes next to the paired region joined to the centre layer
// along their inward normal, and the columns across the diagonals between
// knife-edge pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/LayerFixtures.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/thickness/LayerNodes.h"
#include "tetmesh/thickness/MatchedSurface.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/records/TetMesherParams.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

const double kUp[3] = {0.0, 0.0, 1.0};

TEST(MatchedSurface, RayFromTheBottomFindsTheCentreOrHalfTheWall) {
  EditModel m;
  ThinPlate plate = MakeThinPlate(m, 7, 6, 0.5, 0.5, 31);
  TetMesherNode* q = plate.Bottom(3, 2);
  // No centre layer yet: a new candidate halfway to the top face.
  TetMesherNode* x = FindMatchedSurfacePoint(m.model, q, kUp);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->kind, 15);
  EXPECT_EQ(x->tetras, nullptr);
  EXPECT_NEAR(x->xyz[0], q->xyz[0], 1e-12);
  EXPECT_NEAR(x->xyz[1], q->xyz[1], 1e-12);
  EXPECT_NEAR(x->xyz[2], 0.25, 1e-12);
  RemoveUninsertedNodes(m.model);
  // With the column's centre in the mesh the ray meets it.
  TetMesherNodePair* p = CreateNodePair(m.model, q, plate.Top(3, 2));
  m.model->matchingMode = 2;
  ASSERT_EQ(AddCentrePoints(m.model), 1);
  EXPECT_EQ(FindMatchedSurfacePoint(m.model, q, kUp), p->centre);
  // Pointing out of the solid, the ray meets no face of the node's ball.
  const double down[3] = {0.0, 0.0, -1.0};
  EXPECT_EQ(FindMatchedSurfacePoint(m.model, q, down), nullptr);
  FreeLayerFractions(m);
}

TEST(MatchedSurface, UnpairedSmoothNodesBesideThePairedRegionJoinTheCentreLayer) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  ThinPlate plate = MakeThinPlate(m, 9, 7, 0.5, 0.5, 32);
  // Every inner column but one is paired and has its centre.
  TetMesherNode* lone = plate.Bottom(4, 3);
  for (int j = 1; j < 6; ++j)
    for (int i = 1; i < 8; ++i)
      if (plate.Bottom(i, j) != lone) CreateNodePair(m.model, plate.Bottom(i, j), plate.Top(i, j));
  TetMesherNode* loneTop = plate.Top(4, 3);
  m.model->matchingMode = 2;
  ASSERT_EQ(AddCentrePoints(m.model), 34);
  const int pairs = m.model->pairCount;
  for (TetMesherTriangle* t = m.model->surface->triangles; t != nullptr; t = t->next) t->mark = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
    if (n->layer != 0 || n->partners == nullptr || n->surfaceClass != kClassSmooth) continue;
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
      static_cast<TetMesherTriangle*>(c->item)->mark = 1;
  }
  const int made = ExtendMatchedSurface(m.model);
  // The two nodes of the unpaired column, one from each face.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(m.model->pairCount, pairs + 2);
  EXPECT_EQ(m.Violations(), "");
  for (const TetMesherNode* end : {lone, loneTop}) {
    ASSERT_NE(end->firstPair, nullptr);
    const TetMesherNodePair* p = end->firstPair;
    EXPECT_EQ(p->nodeA, end);
    EXPECT_EQ(p->kind, kPairInterior);
    EXPECT_EQ(p->nodeB->layer, 3);
    EXPECT_EQ(p->nodeB->kind, kNodeMesh);
    EXPECT_NE(p->nodeB->tetras, nullptr);
    EXPECT_NEAR(p->nodeB->xyz[2], 0.25, 0.13);
    EXPECT_EQ(end->passMark, 2);
  }
  EXPECT_EQ(CapturedMessages(), std::vector<std::string>{"Inserted nodes by extending matched surface: 2.\n"});
  // Layer nodes of the new interior pairs: two on each surface side.
  const int last = m.model->lastNodeId;
  AddOffCentrePoints(m.model, 2);
  int inserted = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr && n->id > last; n = n->next)
    inserted += n->kind == kNodeMesh ? 1 : 0;
  EXPECT_EQ(inserted, 4);
  EXPECT_EQ(m.Violations(), "");
  FreeLayerFractions(m);
}

TEST(MatchedSurface, DiagonalPassWithoutKnifeEdgePairsDoesNothing) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  ThinPlate plate = MakeThinPlate(m, 6, 5, 0.5, 0.5, 33);
  PairColumns(m, plate, 0.3);
  // A knife-edge pair on the rim with no second one across from it.
  CreateNodePair(m.model, plate.Bottom(2, 0), plate.Top(2, 0));
  const std::string before = m.Digest();
  EXPECT_EQ(RemoveDiagonalEdges(m.model), 0);
  EXPECT_EQ(m.Digest(), before);
  EXPECT_TRUE(CapturedMessages().empty());
  FreeLayerFractions(m);
}

TEST(MatchedSurface, ABarOneElementSquareGetsAColumnAcrossEachDiagonal) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  // Every node lies on one of the bar's four long feature lines.
  ThinPlate bar = MakeThinPlate(m, 8, 2, 0.5, 0.5, 34);
  for (int i = 0; i < bar.nx; ++i)
    for (int j = 0; j < 2; ++j) {
      TetMesherNodePair* p = CreateNodePair(m.model, bar.Bottom(i, j), bar.Top(i, j));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->kind, kPairSameTriangle);
    }
  const int last = m.model->lastNodeId;
  const int made = RemoveDiagonalEdges(m.model);
  EXPECT_GT(made, 0);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_EQ(CapturedMessages(), std::vector<std::string>{"Removed diagonal edges: " + std::to_string(made) + "\n"});
  // Each midpoint joins a bottom node of one side and the top node of the
  // other side of the same cross-section.
  int middles = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr && n->id > last; n = n->next) {
    if (n->layer != 3 || n->kind != kNodeMesh) continue;
    ++middles;
    EXPECT_EQ(n->sizeLock, 1);
    bool found = false;
    for (int i = 0; i < bar.nx && !found; ++i)
      for (int j = 0; j < 2 && !found; ++j) {
        const TetMesherNode* a = bar.Bottom(i, j);
        const TetMesherNode* b = bar.Top(i, 1 - j);
        found = std::fabs(n->xyz[0] - 0.5 * (a->xyz[0] + b->xyz[0])) < 1e-12 &&
                std::fabs(n->xyz[1] - 0.5 * (a->xyz[1] + b->xyz[1])) < 1e-12 &&
                std::fabs(n->xyz[2] - 0.25) < 1e-12;
        if (found) {
          EXPECT_DOUBLE_EQ(n->size, 0.25 * std::sqrt(std::pow(a->xyz[0] - b->xyz[0], 2) + 0.5));
        }
      }
    EXPECT_TRUE(found) << n->xyz[0] << " " << n->xyz[1] << " " << n->xyz[2];
  }
  EXPECT_EQ(middles, made);
  // Both knife-edge pairs of every cross-section are marked done.
  for (const TetMesherNodePair* p = m.model->pairs; p != nullptr; p = p->next)
    if (p->nodeA->surfaceClass == kClassFeature) {
      EXPECT_EQ(p->done, 1);
    }
  FreeLayerFractions(m);
}

}  // namespace

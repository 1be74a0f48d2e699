// A cavity's node set follows its tetras through growth and shrinking: after
// every step it holds exactly the nodes of the cavity's tetras, in id order,
// also when a shrink drops nodes from a set that holds all the others and
// when the set lacked some of the kept tetras' nodes before the shrink.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes) {
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  }
  return nullptr;
}

// Whether the cavity's node set is the id-ordered set of its tetras' nodes.
::testing::AssertionResult NodesFollowTetras(const MTmCavity& cavity) {
  std::set<MTmNode*, MTmIdLess> expected;
  for (const MTmTetra* t : cavity.tetras) expected.insert(t->nodes, t->nodes + 4);
  const std::vector<MTmNode*> held(cavity.nodes.begin(), cavity.nodes.end());
  const std::vector<MTmNode*> wanted(expected.begin(), expected.end());
  if (held == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << held.size() << " nodes held, " << wanted.size() << " expected";
}

// Grows the centre's ball towards a point outside it, then shrinks it where
// a point near a corner fails. With lacking, one more tetra beyond the
// boundary joins the tetras without its nodes before the shrink.
void GrowThenShrink(bool lacking) {
  MTmModel model;
  AddCubes(model, Box(4, 4, 4));
  MTmCavity cavity;
  ASSERT_TRUE(cavity.CollectNodeBall(NodeAt(model, 2, 2, 2), false));
  ASSERT_TRUE(NodesFollowTetras(cavity));
  const double p[3] = {3.3, 2.6, 2.2};
  int rounds = 0;
  while (!cavity.MarkFailingFaces(p, 50.0, 0.0) && rounds < 10) {
    ASSERT_TRUE(cavity.GrowAcrossFailedFaces(false));
    ASSERT_TRUE(NodesFollowTetras(cavity)) << "round " << rounds;
    ++rounds;
  }
  ASSERT_GT(rounds, 0);
  if (lacking) {
    // A free tetra at the far corner, away from the grown cavity.
    MTmNode* corner = NodeAt(model, 0, 0, 0);
    ASSERT_FALSE(corner->tetras.empty());
    MTmTetra* extra = *corner->tetras.begin();
    ASSERT_EQ(extra->kind, 1);
    ASSERT_FALSE(cavity.nodes.contains(corner));
    extra->kind = 4;
    cavity.tetras.insert(extra);
  }
  const std::size_t grown = cavity.tetras.size();
  const std::size_t nodesBefore = cavity.nodes.size();
  const double q[3] = {0.5, 0.5, 0.5};
  for (MTmSurfaceTriangle* f : cavity.faces) f->status = 0;
  ASSERT_FALSE(cavity.MarkFailingFaces(q, 1e9, 0.0));
  ASSERT_TRUE(cavity.ShrinkAtFailedFaces());
  EXPECT_LT(cavity.tetras.size(), grown);
  EXPECT_TRUE(NodesFollowTetras(cavity));
  if (!lacking) {
    EXPECT_LT(cavity.nodes.size(), nodesBefore);
  }
  for (const MTmNode* n : model.nodes) EXPECT_EQ(n->visitMark, 0);
  cavity.Unmark();
  cavity.Clear();
}

TEST(CavityNodeSet, FollowsTheTetrasThroughGrowthAndShrinking) {
  for (const bool lacking : {false, true}) {
    SCOPED_TRACE(lacking ? "set lacking nodes before the shrink" : "set complete before the shrink");
    GrowThenShrink(lacking);
  }
}

}  // namespace

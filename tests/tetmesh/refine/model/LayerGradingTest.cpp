// Layer grading of the quality pass on rays built by hand through the nodes
// of a block of unit cubes: the graded fractions, the moves to the graded
// positions, and the lifting of layer nodes off their opposite faces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmQualityPass.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// A 4 x 4 x 4 block with one ray from (2, 2, 0) up through (2, 2, 1),
// (2, 2, 2) and (2, 2, 3) (three built layers) towards the target.
struct Column {
  MTmParameters parameters;
  MTmModel model;
  MTmRay* ray = nullptr;
  MTmNode* nodes[4] = {};

  Column(double ratio, double targetZ) {
    parameters.LayerGradingRatio = ratio;
    model.parameters = &parameters;
    std::vector<std::array<int, 3>> cubes;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) cubes.push_back({i, j, k});
    AddCubes(model, cubes);
    model.NumberLayers();
    for (int z = 0; z < 4; ++z) nodes[z] = At(2, 2, z);
    const double target[3] = {2, 2, targetZ};
    const double up[3] = {0, 0, 1};
    ray = model.AddRay(nodes[0], target, up);
    for (int z = 1; z < 4; ++z) ray->SetNode(z, nodes[z]);
    ray->layersBuilt = 3;
  }
  MTmNode* At(double x, double y, double z) const {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    return nullptr;
  }
  ::testing::AssertionResult Valid() const {
    ModelExpectation e;
    e.volume = 64.0;
    e.volumeTolerance = 1e-12 * 64.0;
    return ModelIsValid(model, e);
  }
};

TEST(LayerGrading, FractionsAndGradedPositions) {
  struct Case {
    double ratio;
    double fractions[3];
  };
  const Case cases[] = {{1.0, {1.0 / 3.0, 2.0 / 3.0, 1.0}}, {2.0, {1.0 / 7.0, 3.0 / 7.0, 1.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    Column w(c.ratio, 3.3);
    w.ray->active = false;
    MTmQualityPass pass(&w.model);
    pass.GradeLayers();
    EXPECT_TRUE(w.ray->active);
    ASSERT_EQ(w.ray->gradedFractions.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.ray->gradedFractions[i], c.fractions[i], 1e-15);
    // Layers 1 and 2 move to their graded places; the last built layer stays.
    for (int z = 1; z <= 2; ++z) {
      EXPECT_NEAR(w.nodes[z]->position[2], 3.3 * c.fractions[z - 1], 1e-12) << z;
      EXPECT_EQ(w.nodes[z]->position[0], 2.0);
      EXPECT_EQ(w.nodes[z]->settled, 2) << z;
    }
    EXPECT_EQ(w.nodes[3]->position[2], 3.0);
    EXPECT_EQ(w.ray->target[2], 3.3);
    EXPECT_TRUE(w.Valid());
  }
}

// A ray node that is not in the mesh cuts the ray back to its position: the
// layers before it are spread up to there, it and the later ones get
// fraction 1 and are not moved.
TEST(LayerGrading, NodeMissingFromTheMesh) {
  Column w(1.0, 3.3);
  const double ghostAt[3] = {2, 2, 2.5};
  MTmNode* ghost = w.model.AddNode(ghostAt);
  w.ray->SetNode(2, ghost);
  MTmQualityPass pass(&w.model);
  pass.GradeLayers();
  EXPECT_EQ(w.ray->target[2], 2.5);
  ASSERT_EQ(w.ray->gradedFractions.size(), 3u);
  EXPECT_EQ(w.ray->gradedFractions[0], 0.5);
  EXPECT_EQ(w.ray->gradedFractions[1], 1.0);
  EXPECT_EQ(w.ray->gradedFractions[2], 1.0);
  EXPECT_NEAR(w.nodes[1]->position[2], 1.25, 1e-12);
  EXPECT_EQ(ghost->position[2], 2.5);
  EXPECT_EQ(w.nodes[2]->position[2], 2.0);
  EXPECT_EQ(w.nodes[3]->position[2], 3.0);
  EXPECT_TRUE(w.Valid());
}

// MoveLayerNodes with fractions set by hand: a tip never moves; a node
// accepted at its first try is settled, one accepted after halving is not;
// a settled node (kind other than 2) is not moved again.
TEST(LayerGrading, MoveLayerNodesRules) {
  struct Case {
    const char* name;
    double fraction;
    int nodeClass;
    int settled;
    double expectedZ;
    int expectedSettled;
  };
  const Case cases[] = {
      {"first try", 0.4, 2, 0, 1.2, 2},
      // (2, 2, 3) is outside the ball, (2, 2, 2) is a node: (2, 2, 1.5).
      {"after halving", 1.0, 2, 0, 1.5, 0},
      {"tip", 0.4, 1, 0, 1.0, 0},
      {"settled", 0.4, 2, 2, 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Column w(1.0, 3.0);
    w.ray->gradedFractions = {c.fraction, 1.0, 1.0};
    w.nodes[1]->nodeClass = c.nodeClass;
    w.nodes[1]->settled = c.settled;
    MTmQualityPass pass(&w.model);
    EXPECT_EQ(pass.MoveLayerNodes(1), c.expectedZ != 1.0 ? 1 : 0);
    EXPECT_NEAR(w.nodes[1]->position[2], c.expectedZ, 1e-12);
    EXPECT_EQ(w.nodes[1]->settled, c.expectedSettled);
    EXPECT_EQ(pass.MoveLayerNodes(-1), 0);
    EXPECT_EQ(pass.MoveLayerNodes(3), 0);
    EXPECT_TRUE(w.Valid());
  }
}

// The layer node of bad caps is lifted off their opposite faces (several
// lifts over the iterations): by its height each time, or by a fifth of it
// when it is settled, unless its kind is 2. So the settled node rises less
// and a settled node of kind 2 exactly as far as a free one.
TEST(LayerGrading, LiftLayerNodesBySettledShare) {
  double rise[3] = {0.0, 0.0, 0.0};
  int index = 0;
  struct Case {
    const char* name;
    int settled;
    int kind;
  };
  const Case cases[] = {{"free", 0, 0}, {"settled", 2, 0}, {"settled, kind 2", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmParameters parameters;
    MTmModel model;
    model.parameters = &parameters;
    AddCubes(model, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}});
    model.NumberLayers();
    MTmNode* centre = nullptr;
    for (MTmNode* n : model.nodes)
      if (n->layerIndex == 1) centre = n;
    ASSERT_NE(centre, nullptr);
    centre->position[2] = 1.96;
    centre->UpdateTetras();
    centre->settled = c.settled;
    centre->kind = c.kind;
    // The first bad tetra in id order and the centre's height over its
    // opposite face there.
    model.UpdateQualityStats();
    MTmQualityPass pass(&model);
    const MTmTetra* bad = nullptr;
    for (const MTmTetra* t : model.tetras)
      if (!bad && pass.IsBad(t)) bad = t;
    ASSERT_NE(bad, nullptr);
    const int k = bad->NodeIndex(centre);
    ASSERT_GE(k, 0);
    double heights[4];
    bad->NodeHeights(heights);
    const double g = heights[k];
    const double down[3] = {bad->faceNormals[k][0], bad->faceNormals[k][1], bad->faceNormals[k][2]};
    const double start[3] = {centre->position[0], centre->position[1], centre->position[2]};
    pass.LiftLayerNodes();
    const double d[3] = {centre->position[0] - start[0], centre->position[1] - start[1],
                         centre->position[2] - start[2]};
    const double along = -(d[0] * down[0] + d[1] * down[1] + d[2] * down[2]);
    EXPECT_GT(g, 0.0);
    EXPECT_GT(along, 0.0);
    rise[index++] = along;
    ModelExpectation e;
    e.volume = 8.0;
    e.volumeTolerance = 1e-12 * 8.0;
    EXPECT_TRUE(ModelIsValid(model, e));
  }
  EXPECT_LT(rise[1], 0.5 * rise[0]);
  EXPECT_EQ(rise[2], rise[0]);
}

}  // namespace

// A node's version moves with every change of what its ball reads (the
// ball's tetras, their locks, links and node order, the places and rays of
// the ball's nodes) and stays put for changes elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes) {
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  }
  return nullptr;
}

// A tetra beside q's ball across a face opposite q.
MTmTetra* BesideBall(const MTmNode* q) {
  for (const MTmTetra* t : q->tetras) {
    MTmTetra* u = t->neighbours[t->NodeIndex(q)];
    if (u && u->NodeIndex(q) < 0) return u;
  }
  return nullptr;
}

// A tetra sharing no node with any tetra of q's ball.
MTmTetra* FarFrom(const MTmModel& model, const MTmNode* q) {
  for (MTmTetra* t : model.tetras) {
    bool near = false;
    for (const MTmNode* x : t->nodes) {
      for (const MTmTetra* b : q->tetras) near = near || b->NodeIndex(x) >= 0;
    }
    if (!near) return t;
  }
  return nullptr;
}

// A node of q's ball other than q.
MTmNode* BallNode(const MTmNode* q) {
  const MTmTetra* t = *q->tetras.begin();
  return t->nodes[0] == q ? t->nodes[1] : t->nodes[0];
}

TEST(NodeVersion, MovesWithWhatTheBallReadsOnly) {
  struct Case {
    std::string edit;
    bool moves;
    std::function<void(MTmModel&, MTmNode*)> apply;
  };
  const std::vector<Case> cases = {
      {"lock of a ball tetra", true, [](MTmModel&, MTmNode* q) { (*q->tetras.begin())->SetLock(2); }},
      {"lock set to the lock it has", false, [](MTmModel&, MTmNode* q) { (*q->tetras.begin())->SetLock(0); }},
      {"tetra beside the ball removed", true,
       [](MTmModel& model, MTmNode* q) {
         MTmTetra* u = BesideBall(q);
         model.EraseTetra(u);
         delete u;
       }},
      {"ball node moved", true,
       [](MTmModel&, MTmNode* q) {
         MTmNode* x = BallNode(q);
         x->position[0] += 0.01;
         x->UpdateTetras();
       }},
      {"ray added at a ball node", true,
       [](MTmModel& model, MTmNode* q) {
         const double direction[3] = {0.0, 0.0, 1.0};
         MTmNode* x = BallNode(q);
         const double target[3] = {x->position[0], x->position[1], x->position[2] + 1.0};
         model.AddRay(x, target, direction);
       }},
      {"lock of a far tetra", false, [](MTmModel& model, MTmNode* q) { FarFrom(model, q)->SetLock(2); }},
      {"far tetra removed", false,
       [](MTmModel& model, MTmNode* q) {
         MTmTetra* u = FarFrom(model, q);
         model.EraseTetra(u);
         delete u;
       }},
  };
  for (const Case& c : cases) {
    MTmModel model;
    AddCubes(model, Box(4, 4, 4));
    MTmNode* q = NodeAt(model, 1.0, 1.0, 1.0);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(BesideBall(q), nullptr);
    ASSERT_NE(FarFrom(model, q), nullptr);
    const std::uint64_t before = q->Version();
    c.apply(model, q);
    EXPECT_EQ(q->Version() != before, c.moves) << c.edit;
  }
}

}  // namespace

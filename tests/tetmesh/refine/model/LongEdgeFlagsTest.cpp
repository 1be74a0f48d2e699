// The flags of the nodes at the ends of long tetra edges, which the long-edge
// splits and the relaxation's flagging use to pass over nodes with nothing
// to do.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"

namespace {

double Length(const MTmNode* a, const MTmNode* b) {
  const double d[3] = {a->position[0] - b->position[0], a->position[1] - b->position[1],
                       a->position[2] - b->position[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Per node id its longest tetra edge.
std::map<int, double> LongestEdges(const MTmModel& model) {
  std::map<int, double> longest;
  for (const MTmTetra* t : model.tetras)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (i != j) {
          double& l = longest[t->nodes[i]->id];
          l = std::fmax(l, Length(t->nodes[i], t->nodes[j]));
        }
  return longest;
}

}  // namespace

// Unit cubes split along their diagonals: edges of 1, sqrt 2 and sqrt 3.
// Every node with an edge longer than the limit is flagged and no node whose
// edges all stay clearly below it.
TEST(LongEdgeFlags, FlagTheEndsOfTheEdgesLongerThanTheLimit) {
  MTmModel model;
  AddCubes(model, Box(2, 2, 1));
  // One node moved off the grid, so that lengths are not only the three.
  MTmNode* moved = nullptr;
  for (MTmNode* n : model.nodes)
    if (n->position[0] == 1.0 && n->position[1] == 1.0 && n->position[2] == 1.0) moved = n;
  ASSERT_NE(moved, nullptr);
  moved->position[2] = 1.3;
  const std::map<int, double> longest = LongestEdges(model);
  struct Case {
    double limit;
    int flagged;  // nodes flagged, -1: not counted
  };
  const Case cases[] = {{-1.0, 18}, {0.0, 18}, {0.5, 18}, {1.0, -1}, {1.2, -1}, {1.5, -1},
                        {std::sqrt(3.0), -1}, {1.9, -1}, {2.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::vector<char> flags = FlagNodesOfLongEdges(model, c.limit);
    ASSERT_EQ(flags.size(), static_cast<std::size_t>(model.nodeCounter) + 1);
    int count = 0;
    for (const auto& [id, length] : longest) {
      const bool flagged = flags[static_cast<std::size_t>(id)] != 0;
      count += flagged ? 1 : 0;
      if (length > c.limit) {
        EXPECT_TRUE(flagged) << "node " << id << " longest " << length;
      }
      if (length < c.limit * (1.0 - 1e-6)) {
        EXPECT_FALSE(flagged) << "node " << id << " longest " << length;
      }
    }
    if (c.flagged >= 0) {
      EXPECT_EQ(count, c.flagged);
    }
  }
}

// A model without tetrahedra flags nothing.
TEST(LongEdgeFlags, NoTetrahedraNoFlags) {
  MTmModel model;
  const double p[3] = {0.0, 0.0, 0.0};
  model.AddNode(p);
  const std::vector<char> flags = FlagNodesOfLongEdges(model, 1.0);
  for (char f : flags) EXPECT_EQ(f, 0);
}

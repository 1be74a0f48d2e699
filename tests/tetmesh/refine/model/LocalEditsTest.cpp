// The model's local edits on a block of 4 x 4 x 4 unit cubes: collapsing and
// splitting edges, splitting a tetra, smoothing and moving nodes. The checker
// runs after every edit; a refused edit must leave the model exactly as it
// was (positions, tetra nodes, links, kinds, locks and balls).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Everything an edit may touch, written out in id order.
std::string Snapshot(const MTmModel& model) {
  std::ostringstream out;
  out.precision(17);
  for (const MTmNode* n : model.nodes) {
    out << "n" << n->id << " " << n->position[0] << " " << n->position[1] << " " << n->position[2] << " m"
        << n->mark << " v" << n->visitMark << " b";
    for (const MTmTetra* t : n->tetras) out << " " << t->id;
    out << "\n";
  }
  for (const MTmTetra* t : model.tetras) {
    out << "t" << t->id << " k" << t->kind << " l" << t->lockState << " s" << t->layerStamp << " q" << t->quality;
    for (const MTmNode* n : t->nodes) out << " " << n->id;
    for (const MTmTetra* u : t->neighbours) out << " " << (u ? u->id : 0);
    out << "\n";
  }
  return out.str();
}

struct Block4 {
  MTmModel model;
  ModelExpectation expect;

  Block4() {
    std::vector<std::array<int, 3>> cubes;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) cubes.push_back({i, j, k});
    AddCubes(model, cubes);
    model.NumberLayers();
    expect.volume = 64.0;
  }
  MTmNode* At(double x, double y, double z) const {
    for (MTmNode* n : model.nodes) {
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    }
    return nullptr;
  }
  int ShellSize(const MTmNode* a, const MTmNode* b) const {
    int k = 0;
    for (const MTmTetra* t : a->tetras) k += t->NodeIndex(b) >= 0 ? 1 : 0;
    return k;
  }
};

double WorstOfBalls(const MTmNode* a, const MTmNode* b) {
  double worst = 0.0;
  for (const MTmNode* n : {a, b}) {
    for (const MTmTetra* t : n->tetras) worst = std::max(worst, t->quality);
  }
  return worst;
}

TEST(LocalEdits, CollapseEdgeLimits) {
  struct Row {
    const char* name;
    std::array<double, 3> a, b;
    // Moves a this far toward b first (0 = lattice).
    double squeeze;
    double x;
    bool collapses;
  };
  const std::vector<Row> rows = {
      // The lattice is as good as it gets: demanding an improvement fails.
      {"lattice, improvement demanded", {2, 2, 2}, {3, 3, 3}, 0.0, 0.0, false},
      {"lattice, worsening tolerated", {2, 2, 2}, {3, 3, 3}, 0.0, 1e3, true},
      // A node squeezed against its neighbour leaves a sliver ball that the
      // collapse improves by far more than 0.8.
      {"squeezed node, improvement demanded", {2, 2, 2}, {3, 3, 3}, 0.95, 0.0, true},
      {"squeezed node, negative x", {2, 2, 2}, {3, 3, 3}, 0.95, -1.0, true},
      {"a boundary node never collapses", {0, 2, 2}, {1, 3, 3}, 0.0, 1e3, false},
      {"nor onto a boundary node", {1, 2, 2}, {0, 2, 2}, 0.0, 1e3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block4 w;
    MTmNode* a = w.At(row.a[0], row.a[1], row.a[2]);
    MTmNode* b = w.At(row.b[0], row.b[1], row.b[2]);
    ASSERT_TRUE(a && b);
    ASSERT_GT(w.ShellSize(a, b), 0);
    if (row.squeeze > 0.0) {
      for (int i = 0; i < 3; ++i) a->position[i] += row.squeeze * (b->position[i] - a->position[i]);
      a->UpdateTetras();
    }
    const double worst = WorstOfBalls(a, b);
    const double limit = row.x > 0.0 ? std::max(row.x, 1.05 * worst) : 0.8 * worst;
    const std::size_t tetrasBefore = w.model.tetras.size();
    const std::string before = Snapshot(w.model);
    const bool collapsed = w.model.CollapseEdge(a, b, row.x, 0.0);
    EXPECT_EQ(collapsed, row.collapses);
    ASSERT_TRUE(ModelIsValid(w.model, w.expect));
    if (!collapsed) {
      EXPECT_EQ(Snapshot(w.model), before);
      continue;
    }
    EXPECT_TRUE(a->tetras.empty());
    EXPECT_LT(w.model.tetras.size(), tetrasBefore);
    // b sits at a quarter point of the old edge and its new ball is within the limit.
    for (const MTmTetra* t : b->tetras) EXPECT_LT(t->quality, limit);
  }
}

TEST(LocalEdits, SplitEdgeAddsOneTetraPerShellTetra) {
  struct Row {
    const char* name;
    std::array<double, 3> a, b;
  };
  const std::vector<Row> rows = {
      {"cube diagonal", {2, 2, 2}, {3, 3, 3}},
      {"face diagonal", {1, 2, 2}, {2, 3, 2}},
      {"axis edge", {2, 2, 2}, {2, 2, 3}},
      {"boundary edge", {0, 1, 1}, {0, 1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Block4 w;
    MTmNode* a = w.At(row.a[0], row.a[1], row.a[2]);
    MTmNode* b = w.At(row.b[0], row.b[1], row.b[2]);
    const int k = w.ShellSize(a, b);
    ASSERT_GT(k, 0);
    const std::size_t before = w.model.tetras.size();
    MTmNode* c = w.model.AddNodeOnSegment(a, b->position, 0.5);
    EXPECT_TRUE(w.model.SplitEdge(a, b, c));
    EXPECT_EQ(w.model.tetras.size(), before + static_cast<std::size_t>(k));
    EXPECT_EQ(w.ShellSize(a, b), 0);
    EXPECT_EQ(c->tetras.size(), 2u * static_cast<std::size_t>(k));
    EXPECT_TRUE(ModelIsValid(w.model, w.expect));
  }
}

TEST(LocalEdits, SplitTetraAtNodeOnABoundaryFace) {
  Block4 w;
  // A tetra with a face on the side x = 0.
  MTmTetra* t = nullptr;
  int i = -1;
  for (MTmTetra* s : w.model.tetras) {
    for (int k = 0; k < 4 && !t; ++k) {
      if (!s->neighbours[k] && s->faceNormals[k][0] < -0.5) {
        t = s;
        i = k;
      }
    }
    if (t) break;
  }
  ASSERT_TRUE(t);
  const std::string before = Snapshot(w.model);
  EXPECT_FALSE(w.model.SplitTetraAtNode(t, i, nullptr));
  EXPECT_FALSE(w.model.SplitTetraAtNode(t, i, t->nodes[(i + 1) % 4]));
  EXPECT_EQ(Snapshot(w.model), before);

  double centre[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 4; ++k) {
    if (k == i) continue;
    for (int d = 0; d < 3; ++d) centre[d] += t->nodes[k]->position[d] / 3.0;
  }
  MTmNode* p = w.model.AddNode(centre);
  MTmNode* v = t->nodes[i];
  const double volume = t->volume;
  ASSERT_TRUE(w.model.SplitTetraAtNode(t, i, p));
  ASSERT_EQ(p->tetras.size(), 3u);
  double sum = 0.0;
  for (MTmTetra* s : p->tetras) {
    EXPECT_GE(s->NodeIndex(v), 0);
    sum += s->volume;
  }
  EXPECT_NEAR(sum, volume, 1e-15);
  // The caller links the three.
  for (MTmTetra* s : std::vector<MTmTetra*>(p->tetras.begin(), p->tetras.end())) s->LinkNeighbours(true);
  EXPECT_TRUE(ModelIsValid(w.model, w.expect));
}

TEST(LocalEdits, SmoothAndMoveNodes) {
  Block4 w;
  MTmNode* n = w.At(2, 2, 2);
  const double offset[3] = {0.3, 0.2, 0.1};
  for (int i = 0; i < 3; ++i) n->position[i] += offset[i];
  n->UpdateTetras();
  const double worstBefore = n->WorstTetraQuality();

  // A locked tetra in the ball stops smoothing, not moving.
  (*n->tetras.begin())->lockState = 2;
  std::string before = Snapshot(w.model);
  EXPECT_FALSE(w.model.SmoothNode(n));
  EXPECT_EQ(Snapshot(w.model), before);
  ASSERT_TRUE(ModelIsValid(w.model, w.expect));

  // Back along the offset onto the lattice point.
  const double length = std::sqrt(0.14);
  const double back[3] = {-offset[0] / length, -offset[1] / length, -offset[2] / length};
  ASSERT_TRUE(w.model.MoveNodeAlong(n, back, length));
  ASSERT_TRUE(ModelIsValid(w.model, w.expect));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(n->position[i], 2.0, 1e-12);
  EXPECT_LT(n->WorstTetraQuality(), 0.95 * worstBefore);
  for (const MTmTetra* t : n->tetras) EXPECT_EQ(t->kind, 1);

  // Five units in any direction leave the ball; so does the same step toward
  // the farthest node: refused without a trace.
  before = Snapshot(w.model);
  EXPECT_FALSE(w.model.MoveNodeAlong(n, back, 5.0));
  EXPECT_EQ(Snapshot(w.model), before);

  // Unlocked and pushed off again, smoothing improves the ball.
  for (MTmTetra* t : n->tetras) t->lockState = 0;
  for (int i = 0; i < 3; ++i) n->position[i] += offset[i];
  n->UpdateTetras();
  ASSERT_TRUE(w.model.SmoothNode(n));
  ASSERT_TRUE(ModelIsValid(w.model, w.expect));
  EXPECT_LT(n->WorstTetraQuality(), 0.95 * worstBefore);
  for (const MTmTetra* t : n->tetras) EXPECT_EQ(t->kind, 1);
}

TEST(LocalEdits, ChecksChangeNothing) {
  Block4 w;
  MTmNode* a = w.At(2, 2, 2);
  MTmNode* b = w.At(3, 3, 3);
  const std::string before = Snapshot(w.model);
  struct Row {
    const char* name;
    std::array<double, 3> p;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"midpoint", {2.5, 2.5, 2.5}, true},
      {"at an end: on the plane of the opposite face", {3, 3, 3}, false},
      {"beyond an end", {3.5, 3.5, 3.5}, false},
      {"just off the plane, within 0.001 of the edge length", {2.9995, 2.9995, 2.9995}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(w.model.CanMoveEdgeToPoint(a, b, row.p.data(), 0.0), row.accepted) << row.name;
  }
  // A tight quality limit refuses the midpoint.
  const double mid[3] = {2.5, 2.5, 2.5};
  EXPECT_FALSE(w.model.CanMoveEdgeToPoint(a, b, mid, 1.0));

  double worst = -1.0;
  EXPECT_FALSE(w.model.CanCollapseNode(w.At(0, 2, 2), w.At(1, 2, 2), 0.0, worst));
  EXPECT_EQ(worst, -1.0);
  // A free node put in a's place: inside a's ball it can replace a, outside
  // not; the cube tetrahedra have no dihedral above 90 degrees, so a tiny
  // flatness limit passes only the lattice position itself.
  struct CollapseRow {
    const char* name;
    std::array<double, 3> p;
    double f;
    bool accepted;
  };
  const std::vector<CollapseRow> collapseRows = {
      {"at a's position", {2, 2, 2}, 1e-9, true},
      {"near a's position", {2.05, 2, 2}, 0.0, true},
      {"near, flatness limited", {2.05, 2, 2}, 1e-9, false},
      {"outside the ball", {4.5, 2, 2}, 0.0, false},
  };
  for (const CollapseRow& row : collapseRows) {
    MTmNode* free = w.model.AddNode(row.p.data());
    free->layerIndex = 1;
    worst = -1.0;
    EXPECT_EQ(w.model.CanCollapseNode(a, free, row.f, worst), row.accepted) << row.name;
    if (row.accepted && row.p == std::array<double, 3>{2, 2, 2}) {
      EXPECT_DOUBLE_EQ(worst, a->WorstTetraQuality());
    } else if (row.accepted) {
      // Off the centre the ball gets worse.
      EXPECT_GT(worst, a->WorstTetraQuality());
    }
    w.model.EraseNode(free);
    delete free;
  }
  EXPECT_EQ(Snapshot(w.model), before);
  EXPECT_TRUE(ModelIsValid(w.model, w.expect));
}

}  // namespace

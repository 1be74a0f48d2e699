// Feature edges on solids of unit cubes: every dihedral is 0 or 90 degrees,
// so the feature edges must be exactly the boundary edges whose two faces
// are not coplanar, found here from the free tetra faces alone; and hand-set
// feature lines that pruning must remove.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Cubes = std::vector<std::array<int, 3>>;
using EdgeKey = std::pair<int, int>;

EdgeKey Key(const MTmNode* a, const MTmNode* b) { return a->id < b->id ? EdgeKey{a->id, b->id} : EdgeKey{b->id, a->id}; }

// The boundary edges whose two free tetra faces have different outward
// normals.
std::set<EdgeKey> CreaseEdges(const MTmModel& model) {
  std::map<EdgeKey, std::vector<std::array<double, 3>>> normals;
  for (const MTmTetra* t : model.tetras) {
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k]) continue;
      const int* s = MTmTetra::kFaceNodes[k];
      const std::array<double, 3> n = {t->faceNormals[k][0], t->faceNormals[k][1], t->faceNormals[k][2]};
      for (int i = 0; i < 3; ++i) normals[Key(t->nodes[s[i]], t->nodes[s[(i + 1) % 3]])].push_back(n);
    }
  }
  std::set<EdgeKey> creases;
  for (const auto& [key, list] : normals) {
    if (list.size() != 2) continue;
    const double dot = list[0][0] * list[1][0] + list[0][1] * list[1][1] + list[0][2] * list[1][2];
    if (dot < 0.5) creases.insert(key);
  }
  return creases;
}

std::set<EdgeKey> FeatureEdges(const MTmModel& model) {
  std::set<EdgeKey> out;
  for (const MTmEdge* e : model.edges) out.insert(Key(e->a, e->b));
  return out;
}

Cubes Block(int n) {
  Cubes cubes;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) cubes.push_back({i, j, k});
  return cubes;
}

struct Solid {
  const char* name;
  Cubes cubes;
  int euler;
  std::vector<int> genera;
  std::size_t featureEdges;
};

TEST(FeatureEdges, ExactlyTheCreasesOfCubeSolids) {
  Cubes ring;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) ring.push_back({i, j, 0});
  const std::vector<Solid> solids = {
      // Twelve cube edges of two unit segments each.
      {"2 x 2 x 2 block", Block(2), 1, {0}, 24},
      {"4 x 4 x 4 block", Block(4), 1, {0}, 48},
      // The L outline (10 unit segments) on both sides and its six corners across.
      {"L three cubes high", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}, 1, {0}, 26},
      // Outer square (12 segments) and hole (4) on top and bottom, 8 vertical edges.
      {"ring of eight cubes", ring, 0, {1}, 40},
  };
  for (const Solid& s : solids) {
    SCOPED_TRACE(s.name);
    MTmModel model;
    AddCubes(model, s.cubes);
    AddBoundaryFaceRecords(model);
    ASSERT_TRUE(model.BuildFeatureEdges());
    ModelExpectation expect;
    expect.eulerCharacteristic = s.euler;
    expect.shellGenera = s.genera;
    expect.volume = static_cast<double>(s.cubes.size());
    EXPECT_TRUE(ModelIsValid(model, expect));
    const std::set<EdgeKey> creases = CreaseEdges(model);
    EXPECT_EQ(creases.size(), s.featureEdges);
    EXPECT_EQ(FeatureEdges(model), creases);
    // Counts, face slots and ends agree.
    std::map<const MTmNode*, int> count;
    for (const MTmEdge* e : model.edges) {
      ++count[e->a];
      ++count[e->b];
      ASSERT_TRUE(e->faceA && e->faceB);
      EXPECT_GE(e->faceA->EdgeIndex(e->a, e->b), 0);
      EXPECT_EQ(e->faceA->edges[e->faceA->EdgeIndex(e->a, e->b)], e);
      EXPECT_EQ(e->faceB->edges[e->faceB->EdgeIndex(e->a, e->b)], e);
    }
    for (const MTmNode* n : model.nodes) EXPECT_EQ(n->featureEdgeCount, count[n]) << n->id;
    // Building again from nothing gives the same edges.
    model.ClearEdges();
    ASSERT_TRUE(model.BuildFeatureEdges());
    EXPECT_EQ(FeatureEdges(model), creases);
  }
}

// Builds the feature edges of a block, then leaves only hand-picked lines and
// runs the detection on a flat block face: lines that pruning removes.
TEST(FeatureEdges, NodeDetectionOnFlatAndCreasedNodes) {
  MTmModel model;
  AddCubes(model, Block(2));
  AddBoundaryFaceRecords(model);
  auto at = [&](double x, double y, double z) -> MTmNode* {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    return nullptr;
  };
  // The centre of a side: flat all around, no edge.
  EXPECT_TRUE(model.BuildNodeFeatureEdges(at(1, 1, 0)));
  EXPECT_TRUE(model.edges.empty());
  // An inner node has no boundary-face neighbour.
  EXPECT_FALSE(model.BuildNodeFeatureEdges(at(1, 1, 1)));
  // The middle of a cube edge: two strong neighbours on the edge's line.
  EXPECT_TRUE(model.BuildNodeFeatureEdges(at(1, 0, 0)));
  EXPECT_EQ(model.edges.size(), 2u);
  EXPECT_EQ(at(1, 0, 0)->featureEdgeCount, 2);
  // A corner: three.
  EXPECT_TRUE(model.BuildNodeFeatureEdges(at(0, 0, 0)));
  EXPECT_EQ(at(0, 0, 0)->featureEdgeCount, 2 + 1);  // the edge to (1,0,0) already existed
  EXPECT_EQ(model.edges.size(), 4u);
}

// Hand-set lines on a flat side of the 4 x 4 x 4 block: an isolated edge, a
// straight line of two edges and a V of two: pruning removes all of them and
// leaves exactly the creases.
TEST(FeatureEdges, PruningRemovesFlatLines) {
  MTmModel model;
  AddCubes(model, Block(4));
  AddBoundaryFaceRecords(model);
  auto at = [&](double x, double y) -> MTmNode* {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == 0.0) return n;
    return nullptr;
  };
  ASSERT_TRUE(model.AddEdge(at(1, 1), at(2, 1)));
  ASSERT_TRUE(model.AddEdge(at(1, 3), at(2, 3)));
  ASSERT_TRUE(model.AddEdge(at(2, 3), at(3, 3)));
  ASSERT_TRUE(model.AddEdge(at(3, 1), at(3, 2)));
  ASSERT_TRUE(model.AddEdge(at(3, 2), at(2, 1)));
  ASSERT_EQ(model.edges.size(), 5u);
  ASSERT_TRUE(model.BuildFeatureEdges());
  EXPECT_EQ(FeatureEdges(model), CreaseEdges(model));
  EXPECT_EQ(model.edges.size(), 48u);
  for (double x : {1.0, 2.0, 3.0})
    for (double y : {1.0, 2.0, 3.0}) EXPECT_EQ(at(x, y)->featureEdgeCount, 0);
  ModelExpectation expect;
  expect.volume = 64.0;
  EXPECT_TRUE(ModelIsValid(model, expect));
}

// The detection reads only the boundary face records, so a hinge of four
// faces is enough: the hinge line p - r - q along y, one wing in the plane
// z = 0 towards +x, the other wing turned up from it so that the normals of
// the two wings meet at the fold angle. From the end node p the hinge is a
// lone candidate (strong: an edge; weak: none); from the middle node r it is
// two candidates that continue each other, so weak ones become strong too.
// The whole build then prunes the two hinge edges, each ending a line, when
// their faces meet at less than 45 degrees: a fold of exactly 45 degrees is
// weak to the detection, so r promotes it, but not below the pruning's limit,
// so it stays. A fold of 30 or 45 degrees is weak and one above 179 degrees
// is ignored. The wing corners are given exactly where the angle allows it.
TEST(FeatureEdges, FoldAngleDecidesStrongWeakOrIgnored) {
  struct Row {
    const char* name;
    double wing[3];  // the turned-up wing's far corner, seen from the hinge
    int fromEnd;
    int fromMiddle;
    std::size_t built;
  };
  const double kDeg = kPi / 180.0;
  const std::vector<Row> rows = {
      {"20 degrees, flat", {std::cos(160 * kDeg), 0.0, std::sin(160 * kDeg)}, 0, 0, 0},
      {"exactly 30 degrees, weak", {-std::sqrt(3.0), 0.0, 1.0}, 0, 2, 0},
      {"exactly 45 degrees, weak", {-1.0, 0.0, 1.0}, 0, 2, 2},
      {"46 degrees, strong", {std::cos(134 * kDeg), 0.0, std::sin(134 * kDeg)}, 1, 2, 2},
      {"exactly 90 degrees, strong", {0.0, 0.0, 1.0}, 1, 2, 2},
      {"178 degrees, strong", {std::cos(2 * kDeg), 0.0, std::sin(2 * kDeg)}, 1, 2, 2},
      {"179.5 degrees, ignored", {std::cos(0.5 * kDeg), 0.0, std::sin(0.5 * kDeg)}, 0, 0, 0},
      {"180 degrees, folded flat, ignored", {2.0, 0.0, 0.0}, 0, 0, 0},
  };
  enum Probe { kEnd, kMiddle, kWhole };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (Probe probe : {kEnd, kMiddle, kWhole}) {
      SCOPED_TRACE(probe == kEnd ? "end node" : probe == kMiddle ? "middle node" : "whole build");
      MTmModel model;
      const double p0[3] = {0, -1, 0}, r0[3] = {0, 0, 0}, q0[3] = {0, 1, 0}, c0[3] = {1, 0, 0};
      MTmNode* p = model.AddNode(p0);
      MTmNode* r = model.AddNode(r0);
      MTmNode* q = model.AddNode(q0);
      MTmNode* c = model.AddNode(c0);
      MTmNode* d = model.AddNode(row.wing);
      const std::array<std::array<MTmNode*, 3>, 4> faces = {{{p, r, c}, {r, q, c}, {r, p, d}, {q, r, d}}};
      for (const auto& f : faces) model.faces.push_back(new MTmFace(++model.faceCounter, f[0], f[1], f[2]));
      if (probe == kWhole) {
        ASSERT_TRUE(model.BuildFeatureEdges());
        EXPECT_EQ(model.edges.size(), row.built);
      } else {
        MTmNode* node = probe == kMiddle ? r : p;
        ASSERT_TRUE(model.BuildNodeFeatureEdges(node));
        EXPECT_EQ(node->featureEdgeCount, probe == kMiddle ? row.fromMiddle : row.fromEnd);
      }
      for (const MTmEdge* e : model.edges) EXPECT_TRUE(e->a == r || e->b == r);
    }
  }
}

// Half the hinge, at 90 degrees: its one crease is detected from both ends,
// but as an isolated edge (both ends with one feature edge) it is pruned,
// although it is strong.
TEST(FeatureEdges, IsolatedStrongEdgeIsPruned) {
  MTmModel model;
  const double p0[3] = {0, -1, 0}, r0[3] = {0, 0, 0}, c0[3] = {1, 0, 0}, d0[3] = {0, 0, 1};
  MTmNode* p = model.AddNode(p0);
  MTmNode* r = model.AddNode(r0);
  MTmNode* c = model.AddNode(c0);
  MTmNode* d = model.AddNode(d0);
  model.faces.push_back(new MTmFace(++model.faceCounter, p, r, c));
  model.faces.push_back(new MTmFace(++model.faceCounter, r, p, d));
  ASSERT_TRUE(model.BuildNodeFeatureEdges(p));
  ASSERT_TRUE(model.BuildNodeFeatureEdges(r));
  ASSERT_EQ(model.edges.size(), 1u);
  model.BuildNodeEdgeLists();
  ASSERT_EQ(p->featureEdges.size(), 1u);
  model.ClearEdges();
  // No node keeps a pointer to a deleted edge.
  EXPECT_TRUE(p->featureEdges.empty());
  EXPECT_TRUE(r->featureEdges.empty());
  ASSERT_TRUE(model.BuildFeatureEdges());
  EXPECT_TRUE(model.edges.empty());
  EXPECT_EQ(p->featureEdgeCount, 0);
  EXPECT_EQ(r->featureEdgeCount, 0);
}

// A long pyramid with its apex r at the origin and a flat rhombus base at
// x = 10 (corners (0, 0, +-h) and (0, +-w, 0) across): the base rim and the two
// blade edges from r to the wide corners are creases, the edges to the narrow
// corners are nearly flat. Seen from r the two blade edges leave at 2 atan(w / 10):
// below 3 degrees the line folds back on itself and loses both edges; a wider
// blade is a sharp V whose faces meet steeply, and it stays.
TEST(FeatureEdges, LineFoldingBackOnItselfIsPruned) {
  struct Row {
    const char* name;
    double w, h;
    int apexEdges;
  };
  for (const Row& row : {Row{"folds back (2.3 degrees)", 0.2, 0.04, 0}, Row{"sharp V (6.9 degrees)", 0.6, 0.12, 2}}) {
    SCOPED_TRACE(row.name);
    MTmModel model;
    const double apex[3] = {0, 0, 0};
    const double base[4][3] = {{10, 0, row.h}, {10, row.w, 0}, {10, 0, -row.h}, {10, -row.w, 0}};
    MTmNode* r = model.AddNode(apex);
    MTmNode* q[4];
    for (int i = 0; i < 4; ++i) q[i] = model.AddNode(base[i]);
    model.AddTetra(r, q[0], q[1], q[2], -1, 0);
    model.AddTetra(r, q[0], q[2], q[3], -1, 0);
    for (MTmTetra* t : model.tetras) t->LinkNeighbours(false);
    AddBoundaryFaceRecords(model);
    ModelExpectation expect;
    expect.volume = 10.0 * 2.0 * row.w * row.h / 3.0;
    ASSERT_TRUE(ModelIsValid(model, expect));
    // Detection alone gives the blade edges at r.
    ASSERT_TRUE(model.BuildNodeFeatureEdges(r));
    ASSERT_EQ(r->featureEdgeCount, 2);
    ASSERT_TRUE(r->FindEdgeTo(q[1]) && r->FindEdgeTo(q[3]));
    model.ClearEdges();

    ASSERT_TRUE(model.BuildFeatureEdges());
    EXPECT_EQ(r->featureEdgeCount, row.apexEdges);
    std::set<EdgeKey> rim;
    for (int i = 0; i < 4; ++i) rim.insert(Key(q[i], q[(i + 1) % 4]));
    std::set<EdgeKey> expected = rim;
    if (row.apexEdges) {
      expected.insert(Key(r, q[1]));
      expected.insert(Key(r, q[3]));
    }
    EXPECT_EQ(FeatureEdges(model), expected);
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// A gently curved open surface (a height field over a 5 x 3 grid, every
// dihedral below 30 degrees but one crease of 50 degrees from r to o) with
// feature lines set by hand: a line r - o - o2 whose end r dangles, and a
// loop round the grid through o2. r's sharpest unjoined edge leads to a loop
// node n whose loop runs on in the direction from r to o, so pruning joins r
// to n, and the join does not start another sweep:
// - n = t beside r: the join stays, r now turns a corner;
// - n = w just beyond o, 2.2 degrees off the line: the join folds r's line
//   back on itself, which a further sweep would prune together with the
//   crease r - o and then the whole line; since none runs, only the needle
//   face (r, o, w) then drops the join edge again.
TEST(FeatureEdges, LineEndJoinedToALoopWithoutAnotherSweep) {
  struct Row {
    const char* name;
    double tx;  // x of the grid node t (y = 1)
    std::map<std::string, double> heights;
    const char* joined;
    bool joinKept;
  };
  const std::vector<Row> rows = {
      {"joined beside",
       0.5,
       {{"a0", 0.933}, {"t", 0.692}, {"w3", -0.206}, {"a3", -1.566}, {"l", 0.904}, {"r", 0.554}, {"o", -0.16},
        {"w", -0.817}, {"w2", -1.652}, {"b0", 1.174}, {"b1", 0.823}, {"o2", -0.407}, {"b2", -1.436}, {"b3", -2.535}},
       "t",
       true},
      {"joined straight on",
       1.0,
       {{"a0", -2.916}, {"t", -0.474}, {"w3", 0.282}, {"a3", 0.646}, {"l", -2.125}, {"r", -0.536}, {"o", 0.651},
        {"w", 1.687}, {"w2", 2.709}, {"b0", -1.638}, {"b1", -0.355}, {"o2", 1.859}, {"b2", 2.738}, {"b3", 3.916}},
       "w",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::pair<std::string, std::array<double, 2>>> grid = {
        {"r", {0, 0}},     {"a0", {-1, 1}}, {"t", {row.tx, 1}}, {"w3", {2, 1}},  {"a3", {3, 1}},
        {"l", {-1, 0}},    {"o", {1, 0}},   {"w", {2, 0.06}},   {"w2", {3, 0.06}}, {"b0", {-1, -1}},
        {"b1", {0, -1}},   {"o2", {1, -1}}, {"b2", {2, -1}},    {"b3", {3, -1}}};
    MTmModel model;
    std::map<std::string, MTmNode*> at;
    for (const auto& [name, xy] : grid) {
      const double position[3] = {xy[0], xy[1], row.heights.at(name)};
      at[name] = model.AddNode(position);
    }
    // Counter-clockwise seen from above: every normal has a positive z.
    const char* triangles[][3] = {{"b0", "b1", "r"}, {"b0", "r", "l"},  {"b1", "o2", "o"}, {"b1", "o", "r"},
                                  {"o2", "b2", "w"}, {"o2", "w", "o"},  {"b2", "b3", "w2"}, {"b2", "w2", "w"},
                                  {"r", "o", "w"},   {"l", "r", "a0"},  {"r", "t", "a0"},  {"r", "w", "t"},
                                  {"w", "w3", "t"},  {"w", "w2", "a3"}, {"w", "a3", "w3"}};
    for (const auto& f : triangles) {
      model.faces.push_back(new MTmFace(++model.faceCounter, at[f[0]], at[f[1]], at[f[2]]));
      ASSERT_GT(model.faces.back()->normal[2], 0.0);
    }
    std::vector<std::pair<std::string, std::string>> lines = {
        {"r", "o"},   {"o", "o2"}, {"o2", "b2"}, {"w2", "a3"}, {"a3", "w3"}, {"w3", "t"},
        {"t", "a0"},  {"a0", "l"}, {"l", "b0"},  {"b0", "b1"}, {"b1", "o2"}};
    if (row.joinKept) {
      lines.push_back({"b2", "w2"});
    } else {
      lines.push_back({"b2", "w"});
      lines.push_back({"w", "w2"});
    }
    std::set<EdgeKey> handSet;
    for (const auto& [a, b] : lines) {
      ASSERT_TRUE(model.AddEdge(at[a], at[b]));
      handSet.insert(Key(at[a], at[b]));
    }
    MTmNode* r = at["r"];
    MTmNode* n = at[row.joined];
    ASSERT_GT(r->FaceAngleAcross(at["o"]), kPi / 4);
    ASSERT_GT(r->FaceAngleAcross(n), 3 * kPi / 180);
    ASSERT_EQ(r->featureEdgeCount, 1);
    // Seen from r, o and n lie far apart or 2.2 degrees apart.
    EXPECT_EQ(r->AngleAt(at["o"], n) < 3 * kPi / 180, !row.joinKept);

    ASSERT_TRUE(model.BuildFeatureEdges());
    std::set<EdgeKey> expected = handSet;
    if (row.joinKept) expected.insert(Key(r, n));
    EXPECT_EQ(FeatureEdges(model), expected);
    EXPECT_EQ(r->featureEdgeCount, row.joinKept ? 2 : 1);
  }
}

// A flat sliver glued on the top of a unit cube: its two lower faces lie on
// the cube's top triangles, which meet along the cube's face diagonal in a
// shallow valley (one corner lifted by 0.01); its two free faces meet along
// the other diagonal. The sliver goes and the boundary edge flips to the
// cube's diagonal, unless the new triangles would be worse shaped (the top
// made a kite whose cube diagonal is the long one). The cube's feature
// edges keep their face slots.
TEST(FlatSlivers, RemovedWithAnEdgeFlipUnlessWorse) {
  struct Row {
    const char* name;
    double pull;
    bool flips;
  };
  for (const Row& row : {Row{"square top", 0.0, true}, Row{"kite top", 0.25, false}}) {
    SCOPED_TRACE(row.name);
    MTmModel model;
    AddCubes(model, {{0, 0, 0}});
    MTmNode* lifted = nullptr;
    MTmNode* pulled = nullptr;
    MTmNode* top[4] = {};
    for (MTmNode* n : model.nodes) {
      const double* p = n->position;
      if (p[2] != 1.0) continue;
      if (p[0] == 0 && p[1] == 0) top[0] = n;
      if (p[0] == 1 && p[1] == 0) top[1] = lifted = n;
      if (p[0] == 1 && p[1] == 1) top[2] = n;
      if (p[0] == 0 && p[1] == 1) top[3] = pulled = n;
    }
    lifted->position[2] += 0.01;
    lifted->position[0] -= row.pull;
    lifted->position[1] += row.pull;
    pulled->position[0] += row.pull;
    pulled->position[1] -= row.pull;
    for (MTmTetra* t : model.tetras) t->UpdateGeometry();
    MTmTetra* sliver = model.AddTetra(top[0], top[1], top[2], top[3], -1, 0);
    for (MTmTetra* t : model.tetras) t->LinkNeighbours(true);
    model.MarkBoundaryNodes();
    AddBoundaryFaceRecords(model);
    ModelExpectation expect;
    expect.volume = -1.0;
    ASSERT_TRUE(ModelIsValid(model, expect));
    ASSERT_TRUE(sliver->neighbours[0] == nullptr || sliver->neighbours[1] == nullptr || sliver->neighbours[2] == nullptr ||
                sliver->neighbours[3] == nullptr);

    ASSERT_TRUE(model.BuildFeatureEdges());
    ASSERT_EQ(model.edges.size(), 12u);

    model.FlipFlatEdges();
    ASSERT_TRUE(ModelIsValid(model, expect));
    // The cube's twelve edges stay, each in the slots of its two faces.
    EXPECT_EQ(model.edges.size(), 12u);
    for (const MTmEdge* e : model.edges) {
      for (const MTmFace* f : {e->faceA, e->faceB}) {
        ASSERT_TRUE(f);
        const int k = f->EdgeIndex(e->a, e->b);
        ASSERT_GE(k, 0);
        EXPECT_EQ(f->edges[k], e);
      }
    }
    EXPECT_EQ(model.tetras.size(), row.flips ? 6u : 7u);
    // The face records: the free tetra faces, every one once, with
    // reciprocal neighbour links.
    std::set<std::array<int, 3>> free, records;
    for (const MTmTetra* t : model.tetras)
      for (int k = 0; k < 4; ++k)
        if (!t->neighbours[k]) {
          std::array<int, 3> key;
          for (int i = 0; i < 3; ++i) key[i] = t->nodes[MTmTetra::kFaceNodes[k][i]]->id;
          std::sort(key.begin(), key.end());
          free.insert(key);
        }
    for (const MTmFace* f : model.faces) {
      std::array<int, 3> key = {f->nodes[0]->id, f->nodes[1]->id, f->nodes[2]->id};
      std::sort(key.begin(), key.end());
      records.insert(key);
      for (int k = 0; k < 3; ++k) {
        const MTmFace* g = f->neighbours[k];
        ASSERT_TRUE(g);
        EXPECT_GE(g->EdgeIndex(f->nodes[(k + 1) % 3], f->nodes[(k + 2) % 3]), 0);
        EXPECT_EQ(g->neighbours[g->EdgeIndex(f->nodes[(k + 1) % 3], f->nodes[(k + 2) % 3])], f);
      }
    }
    EXPECT_EQ(records, free);
    EXPECT_EQ(records.size(), model.faces.size());
  }
}

}  // namespace

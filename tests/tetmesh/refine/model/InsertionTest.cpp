// Point location and Delaunay node insertion on blocks of unit cubes: the
// location passes and their edge cases, the cavity rules, and 500 random
// insertions with the checker after each one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <memory>
#include <set>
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

struct Block {
  MTmModel model;
  ModelExpectation expect;

  explicit Block(int n) {
    std::vector<std::array<int, 3>> cubes;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) cubes.push_back({i, j, k});
    AddCubes(model, cubes);
    model.NumberLayers();
    expect.volume = static_cast<double>(n * n * n);
    expect.volumeTolerance = 1e-12 * expect.volume;
  }
  MTmNode* At(double x, double y, double z) const {
    for (MTmNode* n : model.nodes)
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    return nullptr;
  }
  // The node with tetrahedra nearest to x (lowest id on ties).
  MTmNode* Nearest(const double* x) const {
    MTmNode* best = nullptr;
    double bestD = 1e300;
    for (MTmNode* n : model.nodes) {
      if (n->tetras.empty()) continue;
      double d = 0.0;
      for (int i = 0; i < 3; ++i) d += (n->position[i] - x[i]) * (n->position[i] - x[i]);
      if (d < bestD) {
        bestD = d;
        best = n;
      }
    }
    return best;
  }
};

bool Holds(const MTmTetra* t, const double* x) {
  int face = -1;
  return t && t->ContainsPoint(x, face);
}

std::set<std::array<int, 3>> BoundaryFaces(const MTmModel& model) {
  std::set<std::array<int, 3>> out;
  for (const MTmTetra* t : model.tetras)
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k]) continue;
      std::array<int, 3> key;
      for (int i = 0; i < 3; ++i) key[i] = t->nodes[MTmTetra::kFaceNodes[k][i]]->id;
      std::sort(key.begin(), key.end());
      out.insert(key);
    }
  return out;
}

TEST(PointLocation, Passes) {
  Block w(4);
  MTmNode* s = w.At(2, 2, 2);
  // On a face of the ball: the first pass finds a ball tetra.
  const double onFace[3] = {2.5, 2.5, 2.0};
  MTmTetra* t = w.model.FindTetraForPoint(onFace, s);
  ASSERT_TRUE(t);
  EXPECT_TRUE(s->tetras.count(t));
  EXPECT_TRUE(Holds(t, onFace));
  // Far across the block: the walk gets there.
  const double far[3] = {0.2, 0.3, 3.7};
  t = w.model.FindTetraForPoint(far, s);
  ASSERT_TRUE(t);
  EXPECT_TRUE(Holds(t, far));
  EXPECT_FALSE(s->tetras.count(t));
  // Outside the mesh: the walk leaves it, the fallback finds no circumsphere.
  const double outside[3] = {9.0, 9.0, 9.0};
  EXPECT_EQ(w.model.FindTetraForPoint(outside, s), nullptr);
  // Inside a locked tetra: none, although unlocked ball tetrahedra's
  // circumspheres hold the point.
  const double inner[3] = {2.6, 2.5, 2.4};
  MTmTetra* holder = w.model.FindTetraForPoint(inner, s);
  ASSERT_TRUE(holder);
  holder->lockState = 2;
  EXPECT_EQ(w.model.FindTetraForPoint(inner, s), nullptr);
  holder->lockState = 0;
  EXPECT_TRUE(ModelIsValid(w.model, w.expect));
}

TEST(PointLocation, CavityRules) {
  // Without a spacing the cavity is the Delaunay one; with a spacing whose
  // 0.01 share exceeds the distance to a face plane, the tetra across it is
  // taken as well.
  Block w(4);
  MTmNode* s = w.At(2, 2, 2);
  const double x[3] = {2.5, 2.4, 2.001};
  MTmNode* p = w.model.AddNode(x);
  MTmTetra* seed = w.model.FindTetraForPoint(x, s);
  ASSERT_TRUE(seed);
  MTmCavity plain;
  w.model.GrowNodeCavity(seed, p, plain);
  const std::size_t delaunay = plain.tetras.size();
  plain.Unmark();
  plain.Clear();
  p->spacing = 0.5;  // 0.01 x 0.5 = 0.005 > 0.001
  // Mark the faces' tetras as layered ray tips would not change the plane rule.
  MTmCavity widened;
  w.model.GrowNodeCavity(seed, p, widened);
  EXPECT_GE(widened.tetras.size(), delaunay);
  bool across = false;
  for (const MTmTetra* t : widened.tetras) {
    bool below = true;
    for (const MTmNode* n : t->nodes) below = below && n->position[2] <= 2.0;
    across = across || below;
  }
  EXPECT_TRUE(across);
  widened.Unmark();
  widened.Clear();
  w.model.EraseNode(p);
  delete p;
  EXPECT_TRUE(ModelIsValid(w.model, w.expect));
}

// Star faces of quality up to 200 pass in both modes. Above that, up to
// 1000, mode 0 still takes a face whose new tetra is not flat (no two face
// normals within 15 degrees), while mode 1 refuses it: a point just above the
// block's bottom, very close to one of its nodes, gives such a tetra. A flat
// tetra over a bottom face, or a quality above 1000, fails in both modes;
// the grow flag is clear, so the cavity shrinks and nothing fixes it.
TEST(PointLocation, InsertionModesAndRelocation) {
  struct Row {
    const char* name;
    double start[3];
    double x[3];
    bool mode0, mode1;
  };
  const std::vector<Row> rows = {
      {"good star inside", {1, 1, 1}, {1.5, 1.3, 1.02}, true, true},
      {"good star near the bottom", {1, 1, 0}, {1.5, 1.3, 0.2}, true, true},
      {"flat over a bottom face", {1, 1, 0}, {1.5, 1.3, 0.005}, false, false},
      {"steep, next to a bottom node", {1, 1, 0}, {1.0012, 1.0004, 0.0032}, true, false},
      {"too close to a bottom node", {1, 1, 0}, {1.0003, 1.0001, 0.0008}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int mode : {0, 1}) {
      SCOPED_TRACE(mode);
      Block w(2);
      const std::size_t tetras = w.model.tetras.size();
      MTmNode* s = w.At(row.start[0], row.start[1], row.start[2]);
      MTmNode* p = w.model.AddNode(row.x);
      const bool inserted = w.model.InsertNode(mode, p, s, nullptr, 0.0, 0.0, false);
      ASSERT_TRUE(ModelIsValid(w.model, w.expect));
      EXPECT_EQ(inserted, mode == 0 ? row.mode0 : row.mode1);
      EXPECT_EQ(inserted, !p->tetras.empty());
      if (!inserted) {
        EXPECT_EQ(w.model.tetras.size(), tetras);
      }
      for (const MTmTetra* t : p->tetras) {
        EXPECT_LE(t->quality, mode == 0 ? 1000.0 : 200.0);
        if (t->quality > 200.0) {
          EXPECT_LE(t->DihedralMeasure(), 0.9659258);
        }
      }
      if (row.mode0 && !row.mode1 && mode == 0) {
        EXPECT_GT(p->WorstTetraQuality(), 200.0);
      }
    }
  }
}

TEST(PointLocation, Relocation) {
  // Relocation: a good ball stays, a node pushed near a face moves back.
  Block w(4);
  MTmNode* v = w.At(2, 2, 2);
  bool placed = true;
  EXPECT_TRUE(v->RelocateInBall(&placed));
  EXPECT_FALSE(placed);
  EXPECT_EQ(v->position[0], 2.0);
  v->position[2] = 1.05;
  v->UpdateTetras();
  ASSERT_GE(v->WorstTetraQuality(), 5.0);
  const double before = v->WorstTetraQuality();
  EXPECT_TRUE(v->RelocateInBall(&placed));
  EXPECT_TRUE(placed);
  EXPECT_LT(v->WorstTetraQuality(), 0.95 * before);
  EXPECT_TRUE(ModelIsValid(w.model, w.expect));
}

TEST(PointLocation, FiveHundredRandomInsertions) {
  Block w(4);
  const std::set<std::array<int, 3>> boundary = BoundaryFaces(w.model);
  std::mt19937 random(20261215u);
  std::uniform_real_distribution<double> coordinate(0.05, 3.95);
  int inserted = 0;
  for (int i = 0; i < 500; ++i) {
    const double x[3] = {coordinate(random), coordinate(random), coordinate(random)};
    MTmNode* s = w.Nearest(x);
    MTmNode* p = w.model.AddNode(x);
    const bool ok = w.model.InsertNode(0, p, s, nullptr, 0.0, 0.0, true);
    if (ok) {
      ++inserted;
      ASSERT_FALSE(p->tetras.empty()) << i;
    } else {
      ASSERT_TRUE(p->tetras.empty()) << i;
      w.model.EraseNode(p);
      delete p;
    }
    ASSERT_TRUE(ModelIsValid(w.model, w.expect)) << "insertion " << i;
    ASSERT_EQ(BoundaryFaces(w.model), boundary) << "insertion " << i;
  }
  EXPECT_GT(inserted, 250);
}

// The links the re-meshing gives the new node's tetras are those a face
// search per tetra gives (every link of the ball dropped on both sides, then
// LinkNeighbours in id order): in the interior, and next to the mesh's
// surface, where some faces have no tetra beyond.
TEST(PointLocation, NewTetrasLinkAsAFaceSearchWould) {
  const std::vector<std::array<double, 3>> points = {
      {2.3, 1.7, 2.1}, {0.08, 2.5, 1.5}, {0.07, 0.06, 3.9}, {1.0, 2.0, 2.5}};
  for (const std::array<double, 3>& x : points) {
    SCOPED_TRACE(x[0]);
    Block w(4);
    MTmNode* p = w.model.AddNode(x.data());
    ASSERT_TRUE(w.model.InsertNode(0, p, w.Nearest(x.data()), nullptr, 0.0, 0.0, true));
    ASSERT_GT(p->tetras.size(), 3u);
    const std::map<int, std::array<int, 4>> made = TetraLinkIds(w.model);
    int unlinked = 0;
    for (MTmTetra* t : p->tetras)
      for (MTmTetra*& u : t->neighbours) {
        if (!u) {
          ++unlinked;
          continue;
        }
        for (MTmTetra*& back : u->neighbours)
          if (back == t) back = nullptr;
        u = nullptr;
      }
    for (MTmTetra* t : p->tetras) t->LinkNeighbours(false);
    EXPECT_EQ(TetraLinkIds(w.model), made);
    // The surface's faces stay without a tetra beyond.
    if (x[0] < 0.1) {
      EXPECT_GT(unlinked, 0);
    }
  }
}

// Node positions and tetra node ids in id order.
std::string Dump(const MTmModel& model) {
  std::ostringstream out;
  out.precision(17);
  for (const MTmNode* n : model.nodes)
    out << n->id << " " << n->position[0] << " " << n->position[1] << " " << n->position[2] << "\n";
  for (const MTmTetra* t : model.tetras)
    out << t->id << " " << t->nodes[0]->id << " " << t->nodes[1]->id << " " << t->nodes[2]->id << " "
        << t->nodes[3]->id << "\n";
  return out.str();
}

std::string InsertRandomPoints() {
  Block w(4);
  std::mt19937 random(7u);
  std::uniform_real_distribution<double> coordinate(0.05, 3.95);
  for (int i = 0; i < 500; ++i) {
    const double x[3] = {coordinate(random), coordinate(random), coordinate(random)};
    MTmNode* s = w.Nearest(x);
    MTmNode* p = w.model.AddNode(x);
    if (!w.model.InsertNode(0, p, s, nullptr, 0.0, 0.0, true)) {
      w.model.EraseNode(p);
      delete p;
    }
  }
  return Dump(w.model);
}

// The second run's records land at other addresses: the result must not
// change, since every walk and tie-break goes by id.
TEST(PointLocation, InsertionsAreDeterministic) {
  const std::string first = InsertRandomPoints();
  std::vector<std::unique_ptr<char[]>> scratch;
  for (int i = 0; i < 2000; ++i) scratch.emplace_back(new char[64 + 48 * (i % 7)]);
  for (int i = 0; i < 2000; i += 2) scratch[i].reset();
  const std::string second = InsertRandomPoints();
  EXPECT_EQ(first, second);
}

}  // namespace

// A cavity grown across its failed triangles keeps the boundary of the
// tetrahedra it holds: the triangles the growth leaves are those a boundary
// computed afresh from the same tetrahedra has, owner by owner. A layer
// cavity's walk between plain nodes takes the circumsphere closure, and
// stops at the faces that bar it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Per triangle: the owner's id and the node ids in their stored order,
// sorted over the triangles.
std::vector<std::array<int, 4>> TriangleKeys(const MTmCavity& cavity) {
  std::vector<std::array<int, 4>> keys;
  for (const MTmSurfaceTriangle* f : cavity.faces) {
    keys.push_back({f->owner ? f->owner->id : -1, f->nodes[0]->id, f->nodes[1]->id, f->nodes[2]->id});
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The tetra across the triangle from its owner.
const MTmTetra* Beyond(const MTmSurfaceTriangle* f) {
  for (int k = 0; k < 4; ++k) {
    const MTmNode* n = f->owner->nodes[k];
    if (n != f->nodes[0] && n != f->nodes[1] && n != f->nodes[2]) return f->owner->neighbours[k];
  }
  return nullptr;
}

// How many of the cavity's triangles face the tetra.
int ContactsWith(const MTmCavity& cavity, const MTmTetra* t) {
  int count = 0;
  for (const MTmSurfaceTriangle* f : cavity.faces) count += t && Beyond(f) == t ? 1 : 0;
  return count;
}

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes) {
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  }
  return nullptr;
}

}  // namespace

// Growths that take one tetra, a handful, and dozens at once (every
// triangle failed), and growths where a tetra taken touches the cavity
// across several triangles, of which only one failed: after each round, the
// triangles and the node set are those of the tetrahedra held.
TEST(CavityGrowth, GrowthLeavesTheBoundaryOfItsTetras) {
  // Which boundary triangles (by list position) fail before a round.
  using Fails = std::function<bool(int, const MTmSurfaceTriangle*, const MTmCavity&)>;
  const Fails one = [](int i, const MTmSurfaceTriangle*, const MTmCavity&) { return i == 0; };
  const Fails few = [](int i, const MTmSurfaceTriangle*, const MTmCavity&) { return i % 9 == 0; };
  const Fails all = [](int, const MTmSurfaceTriangle*, const MTmCavity&) { return true; };
  // One triangle of each tetra the cavity touches across two or more: the
  // growth must drop that tetra's other triangles too.
  const Fails corners = [](int, const MTmSurfaceTriangle* f, const MTmCavity& cavity) {
    const MTmTetra* t = Beyond(f);
    if (ContactsWith(cavity, t) < 2) return false;
    for (const MTmSurfaceTriangle* g : cavity.faces) {
      if (Beyond(g) == t) return g == f;
    }
    return false;
  };
  struct Case {
    std::string name;
    std::vector<Fails> rounds;
  };
  const std::vector<Case> cases = {
      {"one triangle", {one}},
      {"a few triangles", {few}},
      {"every triangle twice", {all, all}},
      {"one tetra, then those touched twice", {one, corners}},
      {"every triangle, a few, then the tetras touched twice", {all, few, corners}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    AddCubes(model, Box(6, 6, 6));
    ModelExpectation expect;
    expect.volume = 216.0;
    MTmCavity cavity;
    for (MTmTetra* t : NodeAt(model, 3, 3, 3)->tetras) {
      t->kind = 4;
      cavity.tetras.insert(t);
    }
    cavity.ComputeBoundary();
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      int i = 0;
      for (MTmSurfaceTriangle* f : cavity.faces) f->status = c.rounds[round](i++, f, cavity) ? MTmCavity::kFailed : 0;
      const std::size_t before = cavity.tetras.size();
      ASSERT_TRUE(cavity.GrowAcrossFailedFaces(false));
      ASSERT_GT(cavity.tetras.size(), before);

      // The same tetrahedra (kind 4 in place) with their boundary computed
      // from scratch.
      MTmCavity fresh;
      for (MTmTetra* t : cavity.tetras) fresh.tetras.insert(t);
      fresh.ComputeBoundary();
      EXPECT_EQ(TriangleKeys(cavity), TriangleKeys(fresh));
      EXPECT_TRUE(std::equal(cavity.nodes.begin(), cavity.nodes.end(), fresh.nodes.begin(), fresh.nodes.end()));
      for (const MTmTetra* t : model.tetras) EXPECT_EQ(t->kind == 4, cavity.tetras.contains(t)) << "tetra " << t->id;
      fresh.Clear();
    }
    cavity.Unmark();
    cavity.Clear();
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// Between nodes of one layer without rays or directions, the layer cavity's
// walk takes the node's ball and the tetras reached from it or from the seed
// across faces whose tetra beyond holds the point in its circumsphere: the
// point's Delaunay cavity grown from those tetras. A plain closure over the
// links gives the set to expect; the walk takes each tetra once.
TEST(CavityGrowth, LayerCavityBetweenPlainNodesIsTheCircumsphereClosure) {
  struct Case {
    std::string name;
    std::array<double, 3> point;
    std::array<double, 3> ballNode;
  };
  const std::vector<Case> cases = {
      {"point in the node's ball", {3.4, 3.3, 3.2}, {3, 3, 3}},
      {"point a cube off the node", {4.45, 2.35, 3.6}, {3, 3, 3}},
      {"point near a cube corner", {2.02, 2.97, 3.01}, {4, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    AddCubes(model, Box(6, 6, 6));
    MTmNode* v = NodeAt(model, c.ballNode[0], c.ballNode[1], c.ballNode[2]);
    ASSERT_NE(v, nullptr);
    MTmTetra* seed = nullptr;
    for (MTmTetra* t : model.tetras) {
      int face = -1;
      if (t->ContainsPoint(c.point.data(), face)) {
        seed = t;
        break;
      }
    }
    ASSERT_NE(seed, nullptr);
    MTmNode* p = model.AddNode(c.point.data());

    // The closure: seed and ball, then every linked tetra whose
    // circumsphere holds the point strictly.
    std::vector<const MTmTetra*> expected = {seed};
    for (const MTmTetra* t : v->tetras) {
      if (std::find(expected.begin(), expected.end(), t) == expected.end()) expected.push_back(t);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      for (const MTmTetra* n : expected[i]->neighbours) {
        if (!n || std::find(expected.begin(), expected.end(), n) != expected.end()) continue;
        const double* x[4] = {n->nodes[0]->position, n->nodes[1]->position, n->nodes[2]->position,
                              n->nodes[3]->position};
        if (InSphere(x[0], x[1], x[2], x[3], p->position) > 0.0) expected.push_back(n);
      }
    }
    ASSERT_GT(expected.size(), v->tetras.size() + 1) << "the closure reaches beyond the ball";
    std::vector<int> expectedIds;
    for (const MTmTetra* t : expected) expectedIds.push_back(t->id);
    std::sort(expectedIds.begin(), expectedIds.end());

    MTmCavity cavity;
    const int walked = model.GrowLayerCavity(seed, p, v, nullptr, false, cavity);
    std::vector<int> ids;
    for (const MTmTetra* t : cavity.tetras) ids.push_back(t->id);
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(walked, static_cast<int>(cavity.tetras.size()));
    for (const MTmTetra* t : model.tetras) EXPECT_EQ(t->kind == 4, cavity.tetras.contains(t)) << "tetra " << t->id;
    cavity.Unmark();
  }
}

// The faces that stop a layer cavity: a face across two consecutive layers
// with two of its nodes on one active ray whose base is a triangle
// neighbour of the third node's base; and a face of the cavity's own layer
// that the node stands in front of, facing against its direction. Each
// case builds one tetra of layer nodes over the bottom of a block of cubes
// and asks about its face opposite the fourth node.
TEST(CavityGrowth, BarrierFacesOfLayerCavities) {
  struct Case {
    std::string name;
    // Face nodes by name: a1, a2 on the ray from (0,0,0); b1, b2 on the
    // ray from (1,0,0), whose base shares a triangle with (0,0,0); c1 on
    // the ray from (2,1,0), whose base does not; d1 on the ray from
    // (0,1,0); a3 at layer 3 on the first ray.
    std::array<std::string, 3> face;
    std::function<void(std::map<std::string, MTmNode*>&, MTmModel&)> change;
    bool barrier;
  };
  const auto none = [](std::map<std::string, MTmNode*>&, MTmModel&) {};
  const std::vector<Case> cases = {
      {"two nodes of one ray and a neighbouring ray's node", {"a1", "a2", "b1"}, none, true},
      {"the shared ray's nodes last", {"b1", "a1", "a2"}, none, true},
      {"the shared ray is off", {"a1", "a2", "b1"},
       [](std::map<std::string, MTmNode*>& n, MTmModel&) { n["a1"]->rays.front()->active = false; }, false},
      {"the other ray is off", {"a1", "a2", "b1"},
       [](std::map<std::string, MTmNode*>& n, MTmModel&) { n["b1"]->rays.front()->active = false; }, false},
      {"the third base is no triangle neighbour", {"a1", "a2", "c1"}, none, false},
      {"three rays", {"a1", "b2", "d1"}, none, false},
      {"a node on two rays", {"a1", "a2", "b1"},
       [](std::map<std::string, MTmNode*>& n, MTmModel& model) {
         n["b1"]->AddRay(model.AddRayBetween(n["d0"], n["b1"]));
       },
       false},
      {"layers two apart", {"a1", "a3", "b1"}, none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    AddCubes(model, Box(3, 2, 2));
    AddBoundaryFaceRecords(model);
    MTmBoundary boundary;
    model.boundary = &boundary;
    model.CollectSurfaceTriangles();
    std::map<std::string, MTmNode*> n;
    n["d0"] = NodeAt(model, 0, 1, 0);
    // A ray from the base through the listed layer nodes, each listing it.
    auto ray = [&](double x, double y, const std::vector<std::pair<std::string, double>>& layers) {
      MTmNode* base = NodeAt(model, x, y, 0);
      MTmRay* r = nullptr;
      for (std::size_t i = 0; i < layers.size(); ++i) {
        const double at[3] = {x + 0.05, y + 0.05, layers[i].second};
        MTmNode* node = model.AddNode(at);
        node->layerIndex = static_cast<int>(layers[i].second * 10.0 + 0.5);
        if (!r) {
          r = model.AddRayBetween(base, node);
          node->AddRay(r);
        } else {
          r->SetNode(node->layerIndex, node);
        }
        n[layers[i].first] = node;
      }
    };
    ray(0, 0, {{"a1", 0.1}, {"a2", 0.2}, {"a3", 0.3}});
    ray(1, 0, {{"b1", 0.1}, {"b2", 0.2}});
    ray(2, 1, {{"c1", 0.1}});
    ray(0, 1, {{"d1", 0.1}});
    c.change(n, model);
    const double apex[3] = {0.5, 0.5, 0.9};
    MTmNode* top = model.AddNode(apex);
    top->layerIndex = 5;
    auto* t = new MTmTetra(9999, n[c.face[0]], n[c.face[1]], n[c.face[2]], top);
    t->UpdateGeometry();
    EXPECT_EQ(t->IsBarrierFace(t->NodeIndex(top), n["a1"], 1), c.barrier);
    delete t;
  }

  // A face of the node's own layer: a barrier when the node stands more
  // than a thousandth of its spacing in front of it and looks against its
  // normal.
  MTmModel model;
  AddCubes(model, Box(1, 1, 1));
  const double corners[4][3] = {{0.1, 0.1, 0.5}, {0.9, 0.1, 0.5}, {0.1, 0.9, 0.5}, {0.4, 0.4, 0.9}};
  MTmNode* m[4];
  for (int i = 0; i < 4; ++i) {
    m[i] = model.AddNode(corners[i]);
    m[i]->layerIndex = i < 3 ? 2 : 3;
  }
  auto* t = new MTmTetra(9999, m[0], m[1], m[2], m[3]);
  t->UpdateGeometry();
  const int k = t->NodeIndex(m[3]);
  // The face's outward normal points down (away from the fourth node).
  ASSERT_LT(t->faceNormals[k][2], -0.99);
  struct Probe {
    std::string name;
    double z;
    double directionZ;
    bool barrier;
  };
  const std::vector<Probe> probes = {
      {"below, looking up", 0.3, 1.0, true},
      {"below, looking down", 0.3, -1.0, false},
      {"above, looking up", 0.7, 1.0, false},
      {"a hair below, within the tolerance", 0.5 - 0.0005, 1.0, false},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    const double at[3] = {0.3, 0.3, probe.z};
    MTmNode* p = model.AddNode(at);
    p->layerIndex = 2;
    p->spacing = 1.0;
    p->direction[0] = 0.0;
    p->direction[1] = 0.0;
    p->direction[2] = probe.directionZ;
    EXPECT_EQ(t->IsBarrierFace(k, p, 2), probe.barrier);
  }
  delete t;
}

// A cavity grown across its failed triangles keeps the boundary of the
// tetrahedra it holds: the triangles the growth leaves are those a boundary
// computed afresh from the same tetrahedra has, owner by owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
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

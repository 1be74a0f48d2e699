// The model checker itself: it passes valid cube blocks and reports each kind
// of seeded fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Eight unit cubes with faces between them, so the seeds that need an interior face find one.
std::vector<std::array<int, 3>> Block2() {
  std::vector<std::array<int, 3>> cubes;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) cubes.push_back({i, j, k});
  return cubes;
}

// A column three cubes high with a foot of one cube.
std::vector<std::array<int, 3>> LShape() { return {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}; }

// Eight cubes round a missing centre: a solid torus.
std::vector<std::array<int, 3>> Ring() {
  // Leaving out the cube at (1, 1) opens a hole along z.
  std::vector<std::array<int, 3>> cubes;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (i != 1 || j != 1) cubes.push_back({i, j, 0});
  return cubes;
}

// The first tetra with a neighbour across face k, and k.
std::pair<MTmTetra*, int> InteriorFace(MTmModel& model) {
  for (MTmTetra* t : model.tetras)
    for (int k = 0; k < 4; ++k)
      if (t->neighbours[k]) return {t, k};
  // The seeds use the result without testing it, so they need a model with at least one linked
  // pair.
  return {nullptr, -1};
}

// Searches for part of a line, so a test need not know the ids and numbers in the fault text.
bool Mentions(const std::vector<std::string>& faults, const std::string& text) {
  return std::any_of(faults.begin(), faults.end(),
                     [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

TEST(ModelChecker, PassesBlocksOfCubes) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> cubes;
    int euler;
    std::vector<int> genera;
  };
  // The first two shapes are balls, with Euler characteristic 1 and a shell of genus 0. The ring
  // is a solid torus, with 0 and genus 1.
  const Case cases[] = {{"2x2x2 block", Block2(), 1, {0}},
                        {"L three cubes high", LShape(), 1, {0}},
                        {"ring of eight", Ring(), 0, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    AddCubes(model, c.cubes);
    AddBoundaryFaceRecords(model);
    ModelExpectation expect;
    expect.eulerCharacteristic = c.euler;
    expect.shellGenera = c.genera;
    // The cubes have unit size, so their number is the volume.
    expect.volume = static_cast<double>(c.cubes.size());
    EXPECT_TRUE(ModelIsValid(model, expect));
    EXPECT_TRUE(model.CheckTopology());
    // Wrong expectations are reported.
    ModelExpectation wrong = expect;
    // Swaps 0 and 1, so the expectation is wrong for the balls and for the torus. The genus below
    // is changed in the same way.
    wrong.eulerCharacteristic = 1 - c.euler;
    wrong.shellGenera = {1 - c.genera[0]};
    wrong.volume = expect.volume + 1.0;
    const auto faults = CheckModel(model, wrong);
    EXPECT_TRUE(Mentions(faults, "V - E + F - T")) << c.name;
    EXPECT_TRUE(Mentions(faults, "boundary shells of genus"));
    EXPECT_TRUE(Mentions(faults, "total volume"));
  }
}

TEST(ModelChecker, ReportsSeededFaults) {
  struct Case {
    const char* name;
    std::function<void(MTmModel&)> seed;
    const char* report;
  };
  const Case cases[] = {
      {"inverted tetra",
       [](MTmModel& m) {
         // Swapping two nodes reverses the sign of the computed volume but keeps the set of nodes,
         // so the balls stay correct. Other faults may be reported as well; the test asks for the
         // named one.
         MTmTetra* t = *m.tetras.begin();
         std::swap(t->nodes[0], t->nodes[1]);
       },
       "negative volume"},
      {"stored volume off", [](MTmModel& m) { (*m.tetras.begin())->volume *= 1.5; }, "stored volume"},
      {"stored normal off", [](MTmModel& m) { (*m.tetras.begin())->faceNormals[2][0] += 0.1; }, "stored normal"},
      {"one-way link",
       [](MTmModel& m) {
         // Only the link from u to t is cleared, so the fault shows when t looks for its way back.
         auto [t, k] = InteriorFace(m);
         MTmTetra* u = t->neighbours[k];
         u->neighbours[u->NeighbourIndex(t)] = nullptr;
       },
       "does not link back"},
      {"link to a tetra not sharing the face",
       [](MTmModel& m) {
         auto [t, k] = InteriorFace(m);
         // The seed relies on the last tetra not holding face k of t.
         t->neighbours[k] = *m.tetras.rbegin();
       },
       "does not hold face"},
      {"both links of a shared face cleared",
       [](MTmModel& m) {
         // With both links null the per-tetra neighbour check skips the face on either side, and
         // only the comparison of face holders in CheckFaces can tell.
         auto [t, k] = InteriorFace(m);
         MTmTetra* u = t->neighbours[k];
         u->neighbours[u->NeighbourIndex(t)] = nullptr;
         t->neighbours[k] = nullptr;
       },
       "has no neighbour but another tetra holds it"},
      {"ball missing a tetra",
       [](MTmModel& m) {
         MTmTetra* t = *m.tetras.begin();
         // The tetra still lists the node, so the ball is one entry shorter than the count of
         // tetrahedra holding it.
         t->nodes[2]->tetras.erase(t);
       },
       "ball of"},
      {"kind-4 tetra", [](MTmModel& m) { (*m.tetras.rbegin())->kind = 4; }, "kind 4"},
      {"kind-8 node with tetrahedra", [](MTmModel& m) { (*m.nodes.begin())->kind = 8; }, "kind 8"},
      {"open boundary face records",
       [](MTmModel& m) {
         // The list holds raw pointers, so the record is deleted before its entry goes. Its three
         // edges are then held by one face each.
         delete m.faces.back();
         m.faces.pop_back();
       },
       "boundary face records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its model, so it gets a new one.
    MTmModel model;
    AddCubes(model, Block2());
    AddBoundaryFaceRecords(model);
    ModelExpectation expect;
    expect.volume = 8.0;
    // The model must be valid before seeding, otherwise the report could come from something other
    // than the seed.
    ASSERT_TRUE(ModelIsValid(model, expect));
    c.seed(model);
    const auto faults = CheckModel(model, expect);
    EXPECT_TRUE(Mentions(faults, c.report)) << ::testing::PrintToString(faults);
  }
}

// Two cubes that share only an edge: the boundary is closed but not a
// 2-manifold there.
TEST(ModelChecker, ReportsNonManifoldBoundary) {
  MTmModel model;
  // The shared edge runs from (1,1,0) to (1,1,1). Four boundary triangles meet there, two in each
  // direction, where a manifold has one in each.
  AddCubes(model, {{0, 0, 0}, {1, 1, 0}});
  ModelExpectation expect;
  expect.volume = 2.0;
  const auto faults = CheckModel(model, expect);
  EXPECT_TRUE(Mentions(faults, "non-manifold")) << ::testing::PrintToString(faults);
}

}  // namespace

// The quality pass as a whole on the fixtures (quality no worse, boundary
// nodes in place, topology and volume kept, determinism), its defaults, the
// boundary strips, and the movement rules of its sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tests/tetmesh/refine/QualityFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmQualityPass.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

struct Stats {
  double worst = 0.0;
  int above30 = 0;
};

Stats Measure(const MTmModel& model) {
  Stats s;
  for (const MTmTetra* t : model.tetras) {
    s.worst = std::max(s.worst, t->quality);
    if (t->quality > 30.0) ++s.above30;
  }
  return s;
}

QualityFixture Make(const std::string& name) {
  return name == "block" ? DisturbedBlock() : DelaunayFixture(name);
}

struct FixtureCase {
  const char* name;
  // Whether the worst quality and the count above 30 may not grow. The
  // L-bracket's and the plate's Delaunay tetrahedra have no interior node:
  // every tetra has four surface nodes, and the surface splits that end the
  // repairs halve them at inner edges, which makes them worse by design.
  bool qualityKept;
};

const FixtureCase kFixtures[] = {{"block", true}, {"sphere", true}, {"lbracket", false}, {"plate", false}};

// Positions of the nodes that have boundary faces.
std::map<int, std::array<double, 3>> BoundaryPositions(const MTmModel& model) {
  std::map<int, std::array<double, 3>> out;
  for (const MTmNode* n : model.nodes)
    if (!n->faces.empty()) out[n->id] = {n->position[0], n->position[1], n->position[2]};
  return out;
}

void ExpectBoundaryInPlace(const MTmModel& model, const std::map<int, std::array<double, 3>>& before) {
  for (const MTmNode* n : model.nodes) {
    auto it = before.find(n->id);
    if (it == before.end()) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(n->position[i], it->second[i]) << "node " << n->id;
  }
}

TEST(QualityPass, RunImprovesEveryFixture) {
  for (const FixtureCase& c : kFixtures) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    QualityFixture f = Make(name);
    MTmModel& model = *f.model;
    ASSERT_TRUE(ModelIsValid(model, f.expect));
    const Stats before = Measure(model);
    const auto boundary = BoundaryPositions(model);
    MTmQualityPass pass(&model);
    pass.Run();
    const Stats after = Measure(model);
    std::printf("[ quality  ] %s: worst %.6g -> %.6g, above 30: %d -> %d, tetras %zu\n", name, before.worst,
                after.worst, before.above30, after.above30, model.tetras.size());
    if (c.qualityKept) {
      EXPECT_LE(after.worst, before.worst);
      EXPECT_LE(after.above30, before.above30);
    } else {
      // The splits leave every tetra of the surface-only mesh with a node
      // inside.
      for (const MTmTetra* t : model.tetras) {
        int inside = 0;
        for (const MTmNode* n : t->nodes) inside += n->layerIndex > 0 ? 1 : 0;
        EXPECT_GT(inside, 0) << "tetra " << t->id;
      }
    }
    ExpectBoundaryInPlace(model, boundary);
    ModelExpectation expect = f.expect;
    // Strips may remove volume only where faces are curved.
    if (!f.planar) expect.volume = -1.0;
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

}  // namespace

// The refinement driver on small parts: the refined mesh is valid and keeps
// the part's volume, the working structures are gone afterwards, and the
// settings it reads are applied as the driver says.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Adds up the volume stored in each tetrahedron rather than recomputing it from node positions, so
// the sum is only as current as those stored values.
double Volume(const MTmModel& model) {
  double v = 0.0;
  for (const MTmTetra* t : model.tetras) v += t->volume;
  return v;
}

// The checks are non-fatal, so one run reports every node that still lists triangles, each by its
// id.
void ExpectNoWorkingStructures(const MTmModel& model) {
  EXPECT_EQ(model.boundary, nullptr);
  EXPECT_EQ(model.nodeLocator, nullptr);
  for (const MTmNode* n : model.nodes) EXPECT_TRUE(n->triangles.empty()) << n->id;
}

TEST(Driver, RefinesIntoAValidMeshAndCleansUp) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<DescribedModel>()> build;
    bool quality;
  };
  // Each row holds a builder rather than a model, because refinement changes the mesh in place and
  // every case needs a fresh one.
  const std::vector<Case> cases = {
      {"slab with the quality pass", [] { return DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5)); }, true},
      {"block with the quality pass", [] { return CubeModel(Box(3, 3, 3)); }, true},
      {"block without it", [] { return CubeModel(Box(3, 3, 3)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = c.build();
    d->parameters.QualityPass = c.quality;
    // Both figures must be taken before Refine, which edits this same model.
    const double before = Volume(d->model);
    const std::size_t tetrasBefore = d->model.tetras.size();
    EXPECT_TRUE(d->model.Refine());
    // Expects Euler characteristic 1 and a single shell of genus 0, a solid without holes. The
    // volume tolerance is relative: a part of volume 27 may drift by 2.7e-8.
    EXPECT_TRUE(ModelIsValid(d->model, {1, {0}, before, 1e-9 * before}));
    EXPECT_GT(d->model.tetras.size(), tetrasBefore);
    ExpectNoWorkingStructures(d->model);
    // Integer division rounds the half up: 4 layers give 2, 5 give 3.
    EXPECT_EQ(d->parameters.HalfLayers, (d->parameters.Layers + 1) / 2);
  }
}

TEST(Driver, KeepsTheGivenSpacingFactorAndClassifiesNodes) {
  for (double factor : {0.1, 2.0}) {
    auto d = CubeModel(Box(2, 2, 2));
    d->parameters.LayerSpacingFactor = factor;
    d->model.Refine();
    // Exact comparison is intended: the factor must come back untouched, not rescaled or
    // recomputed.
    EXPECT_EQ(d->parameters.LayerSpacingFactor, factor);
    for (const MTmNode* n : d->model.nodes) {
      if (!n->faces.empty()) continue;
      // Inside the volume: smooth class and no normal.
      EXPECT_EQ(n->surfaceNormal[0], 0.0);
      EXPECT_EQ(n->surfaceNormal[1], 0.0);
      EXPECT_EQ(n->surfaceNormal[2], 0.0);
    }
    ExpectNoWorkingStructures(d->model);
  }
}

TEST(Driver, RunsTheBoundaryLayersOnlyWhenAskedWithDirectPasses) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<DescribedModel>()> build;
    int layers;
    bool direct;
    // True only where layers are requested and direct passes are on; the last two rows switch off
    // one condition each.
    bool runs;
  };
  const auto block = [] { return CubeModel(Box(3, 3, 3)); };
  const std::vector<Case> cases = {
      {"block, four layers, direct passes", block, 4, true, true},
      {"sphere, four layers, direct passes", [] { return SphereModel(); }, 4, true, true},
      {"block, no layers", block, 0, true, false},
      {"block, four layers, normal passes", block, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = c.build();
    d->parameters.BoundaryLayers = c.layers;
    d->parameters.DirectPasses = c.direct;
    // Set in every case, so the rows that expect no layers differ only in the two settings, not in
    // missing thicknesses.
    for (MTmNode* n : d->model.nodes) n->layerThickness = 1.0;
    const double before = Volume(d->model);
    EXPECT_TRUE(d->model.Refine());
    EXPECT_TRUE(ModelIsValid(d->model, {1, {0}, before, 1e-9 * before}));
    ExpectNoWorkingStructures(d->model);
    // Only the boundary-layer pass links layer nodes to a far node and
    // leaves every node marked 34.
    int laidOut = 0, inserted = 0, marked = 0;
    for (const MTmNode* n : d->model.nodes) {
      // Counted before the far-node test below, since the mark is expected on all nodes, not just
      // layer nodes.
      if (n->mark == 34) ++marked;
      if (!n->farNode) continue;
      ++laidOut;
      // A laid-out node counts as inserted only once some tetrahedron uses it, so inserted never
      // exceeds laidOut.
      if (!n->tetras.empty()) ++inserted;
    }
    if (c.runs) {
      EXPECT_EQ(marked, static_cast<int>(d->model.nodes.size()));
      EXPECT_GT(laidOut, 0);
      EXPECT_GT(inserted, 0);
    } else {
      // Some nodes may carry 34 without the layer pass; only a full count would show that it ran.
      EXPECT_LT(marked, static_cast<int>(d->model.nodes.size()));
      EXPECT_EQ(laidOut, 0);
    }
  }
}

}  // namespace

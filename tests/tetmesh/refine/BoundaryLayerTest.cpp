// The boundary-layer pass on blocks of unit cubes: where the layer nodes go
// along their rays, that the mesh stays valid and keeps its volume while
// they go in, and the settings that keep it from inserting anything.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tests/tetmesh/refine/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmBoundaryLayerPass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

double Volume(const MTmModel& model) {
  double v = 0.0;
  for (const MTmTetra* t : model.tetras) v += t->volume;
  return v;
}

// A described block whose nodes all carry the layer thickness.
std::unique_ptr<DescribedModel> LayeredBlock(const Cubes& cubes, int layers, double thickness) {
  auto d = CubeModel(cubes);
  d->parameters.BoundaryLayers = layers;
  d->parameters.DirectPasses = true;
  for (MTmNode* n : d->model.nodes) n->layerThickness = thickness;
  return d;
}

// What a pass left: the nodes it made, those of them in the mesh, and the
// largest distance of a layer node from its place on its ray.
struct LayerOutcome {
  int made = 0;
  int inserted = 0;
  double offRay = 0.0;
};

LayerOutcome Inspect(const MTmModel& model, int firstNewId, const std::vector<double>& offsets) {
  LayerOutcome out;
  for (const MTmNode* n : model.nodes) {
    if (n->id < firstNewId || n->nodeClass != 2) continue;
    ++out.made;
    if (!n->tetras.empty()) ++out.inserted;
    EXPECT_GE(n->layerIndex, 1) << n->id;
    EXPECT_LE(n->layerIndex, static_cast<int>(offsets.size())) << n->id;
    if (n->layerIndex < 1 || n->layerIndex > static_cast<int>(offsets.size()) || !n->farNode) continue;
    if (n->rays.empty()) continue;  // replaced on its ray by a node that stood close
    const MTmNode* base = n->rays[0]->nodes[0];
    const double f = offsets[n->layerIndex - 1];
    double error = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double expected = base->position[k] + f * (n->farNode->position[k] - base->position[k]);
      error = std::max(error, std::fabs(n->position[k] - expected));
    }
    out.offRay = std::max(out.offRay, error);
  }
  return out;
}

TEST(BoundaryLayers, OffsetsFollowTheLayerCountAndThickness) {
  struct Case {
    int layers;
    double thickness;
    std::vector<double> offsets;
  };
  const std::vector<Case> cases = {
      {1, 1.0, {0.25}},
      {2, 1.0, {0.2, 0.4}},
      {3, 1.0, {0.15, 0.3, 0.5}},
      {4, 1.0, {0.12, 0.24, 0.36, 0.5}},
      {4, 2.0, {0.24, 0.48, 0.72, 1.0}},
      {6, 1.0, {0.11, 0.22, 0.33, 0.44, 0.55, 0.66}},
      {0, 1.0, {}},
      {-2, 1.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layers);
    MTmParameters parameters;
    parameters.BoundaryLayers = c.layers;
    parameters.BoundaryLayerThickness = c.thickness;
    MTmModel model;
    model.parameters = &parameters;
    MTmBoundaryLayerPass pass(&model);
    EXPECT_EQ(pass.layerCount, c.layers);
    ASSERT_EQ(pass.offsets.size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) EXPECT_NEAR(pass.offsets[i], c.offsets[i], 1e-15) << i;
  }
}

TEST(BoundaryLayers, LayerNodesGoInAlongTheirRays) {
  struct Case {
    const char* name;
    Cubes cubes;
    int layers;
  };
  const std::vector<Case> cases = {
      {"cube, four layers", Box(3, 3, 3), 4},
      {"slab, six layers", Box(4, 3, 2), 6},
      {"L, four layers", LShape(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = LayeredBlock(c.cubes, c.layers, 1.0);
    MTmModel& model = d->model;
    const double volume = Volume(model);
    const std::size_t tetrasBefore = model.tetras.size();
    const int firstNewId = model.nodeCounter + 1;
    MTmBoundaryLayerPass pass(&model);
    pass.Run();
    EXPECT_TRUE(ModelIsValid(model, {1, {0}, volume, 1e-9 * volume}));
    const LayerOutcome out = Inspect(model, firstNewId, pass.offsets);
    EXPECT_GT(out.made, 0);
    EXPECT_GT(out.inserted, 0);
    EXPECT_LT(out.offRay, 1e-12);
    EXPECT_GT(model.tetras.size(), tetrasBefore);
    for (const MTmNode* n : model.nodes) {
      EXPECT_EQ(n->mark, MTmBoundaryLayerPass::kFinalMark) << n->id;
      EXPECT_TRUE(n->triangles.empty()) << n->id;
    }
    EXPECT_EQ(model.boundary, nullptr);
  }
}

TEST(BoundaryLayers, ANegativeThicknessInsertsNothing) {
  auto d = LayeredBlock(Box(3, 3, 3), 4, -1.0);
  MTmModel& model = d->model;
  const double volume = Volume(model);
  const std::size_t tetrasBefore = model.tetras.size();
  const int firstNewId = model.nodeCounter + 1;
  MTmBoundaryLayerPass pass(&model);
  pass.Run();
  const LayerOutcome out = Inspect(model, firstNewId, pass.offsets);
  // The rays are laid out, but none of their nodes enters the mesh.
  EXPECT_GT(out.made, 0);
  EXPECT_EQ(out.inserted, 0);
  EXPECT_EQ(model.tetras.size(), tetrasBefore);
  EXPECT_TRUE(ModelIsValid(model, {1, {0}, volume, 1e-9 * volume}));
}

}  // namespace

// The boundary-layer pass on blocks of unit cubes: where the layer nodes go
// along their rays, that the mesh stays valid and keeps its volume while
// they go in, and the settings that keep it from inserting anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmBoundaryLayerPass.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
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
    if (n->id < firstNewId) continue;
    ++out.made;
    EXPECT_EQ(n->nodeClass, 2) << n->id;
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

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes)
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  return nullptr;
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

TEST(BoundaryLayers, AReaimedRayAndTheRaysAfterItTakeOneLayerNode) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    std::vector<int> layerNodes;
  };
  const std::vector<Case> cases = {
      {"ordinary rays", {7, 7}, {4, 4}},
      {"re-aimed first", {4, 7}, {1, 1}},
      {"re-aimed second", {7, 4, 7}, {4, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = LayeredBlock(Box(3, 3, 3), 4, 1.0);
    MTmModel& model = d->model;
    // A face node with rays towards nodes of its ball inside the block.
    MTmNode* base = NodeAt(model, 1, 1, 0);
    const std::array<std::array<double, 3>, 3> places = {{{1, 1, 1}, {2, 2, 1}, {1, 2, 1}}};
    std::vector<MTmRay*> rays;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      MTmNode* end = NodeAt(model, places[i][0], places[i][1], places[i][2]);
      ASSERT_NE(end, nullptr);
      ASSERT_TRUE(base->SharesTetra(end));
      MTmRay* ray = model.AddRayBetween(base, end);
      ray->SetKind(c.kinds[i]);
      ray->spacing = 1.0;
      ray->active = false;
      rays.push_back(ray);
    }
    std::vector<MTmNode*> ends;
    for (const MTmRay* ray : rays) ends.push_back(ray->nodes[1]);
    MTmBoundaryLayerPass pass(&model);
    for (MTmNode* n : model.nodes) n->boundaryLayers = 4;
    pass.Prepare();
    pass.CreateColumns();
    for (std::size_t i = 0; i < rays.size(); ++i) {
      SCOPED_TRACE(i);
      const MTmRay* ray = rays[i];
      const int a = c.layerNodes[i];
      ASSERT_EQ(static_cast<int>(ray->nodes.size()), a + 2);
      EXPECT_EQ(ray->layersBuilt, a + 1);
      EXPECT_TRUE(ray->active);
      EXPECT_NEAR(ray->spacing, 0.12, 1e-15);
      const MTmNode* end = ray->nodes[a + 1];
      EXPECT_EQ(end, ends[i]);
      for (int k = 1; k <= a; ++k) {
        const MTmNode* n = ray->nodes[k];
        EXPECT_EQ(n->layerIndex, k);
        EXPECT_EQ(n->farNode, end);
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR(n->position[j], base->position[j] + pass.offsets[k - 1] * (end->position[j] - base->position[j]),
                      1e-15);
      }
    }
  }
}

TEST(BoundaryLayers, ARayTakesAnExistingNodeStandingCloseToItsLayerNode) {
  for (bool stopOnWall : {false, true}) {
    SCOPED_TRACE(stopOnWall);
    auto d = LayeredBlock(Box(3, 3, 3), 4, 1.0);
    MTmModel& model = d->model;
    MTmBoundaryLayerPass pass(&model);
    for (MTmNode* n : model.nodes) n->boundaryLayers = 4;
    pass.Prepare();
    pass.CreateColumns();
    MTmNode* base = NodeAt(model, 1, 1, 0);
    ASSERT_EQ(base->rays.size(), 1u);
    MTmRay* ray = base->rays[0];
    ray->stopOnWall = stopOnWall;
    MTmNode* planned = ray->GetNode(1);
    ASSERT_NE(planned, nullptr);
    // An inner node of the first layer a third of the planned node's spacing
    // away from it.
    const double x[3] = {planned->position[0] + 0.03, planned->position[1] + 0.02, planned->position[2] + 0.01};
    MTmNode* close = model.AddNode(x);
    ASSERT_TRUE(model.InsertNode(0, close, base, nullptr, 0.0, 0.0, true));
    close->layerIndex = 1;
    const double volume = Volume(model);
    EXPECT_GT(pass.InsertLayer(1), 0);
    EXPECT_EQ(ray->GetNode(1), close);
    EXPECT_TRUE(planned->tetras.empty());
    EXPECT_TRUE(planned->rays.empty());
    EXPECT_EQ(ray->active, !stopOnWall);
    EXPECT_TRUE(ModelIsValid(model, {1, {0}, volume, 1e-9 * volume}));
  }
}

TEST(BoundaryLayers, TheBorderOfAFlaggedRegionMovesInByOneLayer) {
  auto d = LayeredBlock(Box(4, 4, 3), 4, 1.0);
  MTmModel& model = d->model;
  MTmNode* centre = NodeAt(model, 2, 2, 0);
  centre->kind = 3;
  for (MTmNode* n : model.nodes) n->spacing = 1.0;
  const int firstNewId = model.nodeCounter + 1;
  const double volume = Volume(model);
  // The border nodes are the other nodes of the centre's faces.
  MTmNodeSet border;
  centre->CollectFaceNeighbours(border);
  ASSERT_FALSE(border.empty());
  MTmBoundaryLayerPass pass(&model);
  pass.Run();
  for (MTmNode* b : border) {
    SCOPED_TRACE(b->id);
    EXPECT_EQ(b->kind, 4);
    MTmRay* column = nullptr;
    for (MTmRay* r : b->rays)
      if (r->kind == MTmBoundaryLayerPass::kBorderRay) column = r;
    ASSERT_NE(column, nullptr);
    const MTmNode* first = column->GetNode(1);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->id, firstNewId);
    // Only the first layer of such a ray goes in, and it takes the border
    // node's place on the flagged faces.
    EXPECT_FALSE(first->tetras.empty());
    EXPECT_TRUE(column->GetNode(2)->tetras.empty());
    for (const MTmFace* f : centre->faces) EXPECT_LT(f->NodeIndex(b), 0);
  }
  // The flagged faces now lie a little inside: the mesh is smaller but valid.
  // Only the moved face records follow the layer nodes, so the boundary is
  // described anew from the tetrahedra first, as the driver does on its next
  // refinement.
  DescribeBoundary(model);
  EXPECT_TRUE(ModelIsValid(model, {1, {0}, -1.0}));
  EXPECT_LT(Volume(model), volume);
}

}  // namespace

namespace {

int FlatTetras(const MTmModel& model) {
  int flat = 0;
  for (const MTmTetra* t : model.tetras) flat += t->volume == 0.0 ? 1 : 0;
  return flat;
}

// The sphere's Delaunay tetrahedra after the surface pass and one round of
// long-edge splits (which gives the surface nodes interior nodes to aim
// their columns at) still hold a flat tetra of four surface nodes on one
// circle. The layer cavities around it are shrunk at the faces that fail the
// star test, which reads a flat tetra's faces with either normal; the mesh
// stays valid and keeps its volume, and the flat tetra goes.
TEST(BoundaryLayers, LayerNodesGoInAroundAFlatTetra) {
  auto d = SphereModel();
  d->parameters.BoundaryLayers = 4;
  d->parameters.DirectPasses = true;
  MTmModel& model = d->model;
  model.RunSurfacePass();
  MTmInteriorNodePass split(&model, d->parameters.Layers, d->parameters.Size, d->parameters.LayerSpacingFactor,
                            d->parameters.DirectPasses, 0.3 * model.faceSize, model.bounds);
  split.SplitLongEdges(4.0);
  split.Release();
  for (MTmNode* n : model.nodes) n->layerThickness = 0.05;
  const double volume = Volume(model);
  ASSERT_GT(FlatTetras(model), 0);
  ModelExpectation expect{1, {0}, volume, 1e-9 * volume};
  expect.allowZeroVolume = true;
  const int firstNewId = model.nodeCounter + 1;
  MTmBoundaryLayerPass pass(&model);
  pass.Run();
  EXPECT_TRUE(ModelIsValid(model, expect));
  EXPECT_GT(Inspect(model, firstNewId, pass.offsets).inserted, 0);
  EXPECT_EQ(FlatTetras(model), 0);
}

}  // namespace

// The whole interior node pass on small parts: rays, layers inserted into
// the mesh, and the closing steps; the mesh stays valid, keeps its volume
// and gains layer nodes, and a rerun gives the same mesh.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

double Volume(const MTmModel& model) {
  double v = 0.0;
  for (const MTmTetra* t : model.tetras) v += t->volume;
  return v;
}

struct Fixture {
  const char* name;
  std::function<std::unique_ptr<DescribedModel>()> build;
};

std::vector<Fixture> Fixtures() {
  return {
      {"slab", [] { return DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5)); }},
      {"block", [] { return CubeModel(Box(3, 3, 3)); }},
      {"L", [] { return CubeModel(LShape()); }},
      // The sphere's Delaunay tetrahedra include flat ones (four nodes on one
      // circle): a layer cavity that takes one passes the floating-point
      // star test, and only the exact overlap test keeps its star from
      // overlapping the mesh beside it and the volume from growing.
      {"sphere", [] { return SphereModel(); }},
  };
}

std::string Dump(const MTmModel& model) {
  std::ostringstream out;
  out.precision(17);
  for (const MTmNode* n : model.nodes)
    out << n->id << " " << n->position[0] << " " << n->position[1] << " " << n->position[2] << " " << n->layerIndex
        << "\n";
  for (const MTmTetra* t : model.tetras)
    out << t->id << " " << t->nodes[0]->id << " " << t->nodes[1]->id << " " << t->nodes[2]->id << " "
        << t->nodes[3]->id << " " << t->lockState << "\n";
  return out.str();
}

// The interior pass after the surface pass; volume = the volume between them.
std::string RunPass(DescribedModel& d, double* volume = nullptr) {
  d.model.RunSurfacePass();
  if (volume) *volume = Volume(d.model);
  MTmInteriorNodePass pass(&d.model, d.parameters.Layers, d.parameters.Size, d.parameters.LayerSpacingFactor,
                           d.parameters.DirectPasses, d.model.faceSize, d.model.bounds);
  pass.Run();
  pass.Release();
  return Dump(d.model);
}

// Two rounds of long-edge splits, the first handing its flags on to the
// second, against two rounds that each walk every tetra: the same mesh and
// the same locks. The edge scale is small, so that both rounds split.
TEST(InteriorClosing, LongEdgeRoundsHandOnTheirFlags) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    std::size_t counts[2][3] = {};
    std::string dumps[2];
    for (int handOn = 0; handOn < 2; ++handOn) {
      auto d = f.build();
      d->model.RunSurfacePass();
      MTmInteriorNodePass pass(&d->model, d->parameters.Layers, d->parameters.Size,
                               d->parameters.LayerSpacingFactor, d->parameters.DirectPasses,
                               0.3 * d->model.faceSize, d->model.bounds);
      counts[handOn][0] = d->model.nodes.size();
      if (handOn) {
        pass.SplitLongEdges(4.0, 2.5);
      } else {
        pass.SplitLongEdges(4.0);
      }
      counts[handOn][1] = d->model.nodes.size();
      d->model.CompactTetras();
      pass.SplitLongEdges(2.5);
      counts[handOn][2] = d->model.nodes.size();
      pass.Release();
      dumps[handOn] = Dump(d->model);
    }
    EXPECT_LT(counts[0][0], counts[0][1]);
    EXPECT_LT(counts[0][1], counts[0][2]);
    EXPECT_EQ(dumps[0], dumps[1]);
  }
}

// Long-edge splits straight after the surface pass, with no layer loop to
// replace the Delaunay tetrahedra first: the sphere's flat tetrahedra are
// still in place, and a split cavity that takes one must not be filled
// across it. Every round leaves a valid mesh of the same volume, whose
// links are all mutual.
TEST(InteriorClosing, LongEdgeSplitsKeepTheMeshValid) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    auto d = f.build();
    d->model.RunSurfacePass();
    const double volume = Volume(d->model);
    ModelExpectation expect{1, {0}, volume, 1e-9 * volume};
    expect.allowZeroVolume = true;
    MTmInteriorNodePass pass(&d->model, d->parameters.Layers, d->parameters.Size, d->parameters.LayerSpacingFactor,
                             d->parameters.DirectPasses, 0.3 * d->model.faceSize, d->model.bounds);
    for (double factor : {4.0, 2.5}) {
      SCOPED_TRACE(factor);
      const std::size_t nodes = d->model.nodes.size();
      pass.SplitLongEdges(factor);
      EXPECT_GT(d->model.nodes.size(), nodes);
      ASSERT_TRUE(ModelIsValid(d->model, expect));
    }
    pass.Release();
  }
}

TEST(InteriorPass, LayersGoIntoAValidMesh) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    auto d = f.build();
    const std::size_t nodesBefore = d->model.nodes.size();
    double before = 0.0;
    const std::string first = RunPass(*d, &before);
    EXPECT_TRUE(ModelIsValid(d->model, {1, {0}, before, 1e-9 * before}));
    int layerNodes = 0;
    for (const MTmNode* n : d->model.nodes) {
      if (n->layerIndex > 0 && !n->tetras.empty()) ++layerNodes;
    }
    EXPECT_GT(layerNodes, 0);
    EXPECT_GT(d->model.nodes.size(), nodesBefore);
    EXPECT_EQ(d->model.nodeLocator, nullptr);
    // The same input gives the same mesh.
    auto again = f.build();
    EXPECT_EQ(first, RunPass(*again));
  }
}

}  // namespace

namespace {

// A 4 x 4 x 4 block of cubes whose interior lattice nodes (2, 2, 2) and
// (3, 2, 2), an edge apart, are nodes of layer 1 with the given spacing.
std::unique_ptr<DescribedModel> TwoLayerNodes(double spacing, MTmNode*& s, MTmNode*& p) {
  auto d = CubeModel(Box(4, 4, 4));
  s = p = nullptr;
  for (MTmNode* n : d->model.nodes) {
    if (n->position[1] != 2.0 || n->position[2] != 2.0) continue;
    if (n->position[0] == 2.0) s = n;
    if (n->position[0] == 3.0) p = n;
  }
  for (MTmNode* n : {s, p}) {
    if (!n) continue;
    n->layerIndex = 1;
    n->spacing = spacing;
  }
  return d;
}

TEST(InteriorClosing, CloseNodesOfOneLayerMerge) {
  // Distances in spacings: the two nodes are 1 apart.
  struct Case {
    double distance;
    bool merged;
  };
  for (const Case& c : std::vector<Case>{{0.2, true}, {0.35, false}}) {
    SCOPED_TRACE(c.distance);
    MTmNode* s = nullptr;
    MTmNode* p = nullptr;
    auto d = TwoLayerNodes(1.0 / c.distance, s, p);
    ASSERT_TRUE(s && p);
    ASSERT_TRUE(s->SharesTetra(p));
    const double before = Volume(d->model);
    MTmInteriorNodePass pass(&d->model, 6, 1.0, 0.5, false, 1.0, d->model.bounds);
    pass.MergeCloseLayerNodes();
    // One of the two keeps the tetrahedra of both.
    EXPECT_EQ(s->tetras.empty() || p->tetras.empty(), c.merged);
    EXPECT_TRUE(ModelIsValid(d->model, {1, {0}, before, 1e-9 * before}));
  }
}

TEST(InteriorClosing, ShortRayGetsATipHalfwayToTheNodeAhead) {
  struct Case {
    double gap;
    bool extended;
  };
  // Gaps in spacings: the two nodes are 1 apart. At a spacing of 1 no node
  // of the lattice lies ahead far enough (the diagonal ones, 1.41 away at 45
  // degrees, are within 1.5 spacings too).
  for (const Case& c : std::vector<Case>{{4.0, true}, {1.0, false}}) {
    SCOPED_TRACE(c.gap);
    MTmNode* last = nullptr;
    MTmNode* ahead = nullptr;
    auto d = TwoLayerNodes(1.0 / c.gap, last, ahead);
    ASSERT_TRUE(last && ahead);
    ASSERT_TRUE(last->SharesTetra(ahead));
    last->direction[0] = 1.0;
    MTmNode* base = *d->model.nodes.begin();
    const double target[3] = {10, 2, 2};
    const double along[3] = {1, 0, 0};
    MTmRay* ray = d->model.AddRay(base, target, along);
    ray->SetNode(1, last);
    ray->layersBuilt = 1;
    ray->active = false;
    MTmInteriorNodePass pass(&d->model, 6, 1.0, 0.5, false, 1.0, d->model.bounds);
    double distance = 0.0;
    EXPECT_EQ(last->FindNodeAhead(distance) == ahead, c.extended);
    pass.ExtendShortRays();
    if (c.extended) {
      ASSERT_EQ(ray->layersBuilt, 2);
      const MTmNode* tip = ray->nodes[2];
      EXPECT_EQ(tip->nodeClass, 1);
      EXPECT_NEAR(tip->position[0], 2.5, 1e-12);
      EXPECT_NEAR(tip->spacing, 0.5, 1e-12);
      EXPECT_NEAR(last->spacing, 0.5, 1e-12);
      EXPECT_EQ(last->nextNode, tip);
    } else {
      EXPECT_EQ(ray->layersBuilt, 1);
    }
    EXPECT_TRUE(ModelIsValid(d->model, {1, {0}, -1.0}));
  }
}

}  // namespace

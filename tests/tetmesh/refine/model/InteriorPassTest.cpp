// The whole interior node pass on small parts: rays, layers inserted into
// the mesh, and the closing steps; the mesh stays valid, keeps its volume
// and gains layer nodes, and a rerun gives the same mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmCavity.h"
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

// The sphere straight after the surface pass, which leaves flat tetrahedra of
// four surface nodes on one circle, and what its model must keep: its
// volume, with flat tetrahedra allowed.
struct SphereAfterSurfacePass {
  std::unique_ptr<DescribedModel> d = SphereModel();
  MTmModel& model = d->model;
  ModelExpectation expect;
  SphereAfterSurfacePass() {
    model.RunSurfacePass();
    const double volume = Volume(model);
    expect = {1, {0}, volume, 1e-9 * volume};
    expect.allowZeroVolume = true;
  }
};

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

int FlatTetras(const MTmModel& model) {
  int flat = 0;
  for (const MTmTetra* t : model.tetras) flat += t->volume == 0.0 ? 1 : 0;
  return flat;
}

// Nodes inserted straight after the surface pass around the sphere's flat
// tetrahedra (four surface nodes on one circle): at their centres, just off
// their faces on either side, and at the middles of their edges and of
// their neighbours' edges. Delaunay cavities (no spacing) in both modes,
// grown or shrunk until the star test passes, take the flat tetrahedra and
// read their faces with either normal; the mesh stays valid, with every
// flat tetra gone.
TEST(InteriorPass, NodeInsertionsAroundFlatTetrasKeepTheMeshValid) {
  struct Case {
    int mode;
    bool grow;
  };
  for (const Case& c : std::vector<Case>{{1, true}, {1, false}, {2, true}, {2, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.grow ? " grow" : " shrink"));
    SphereAfterSurfacePass sphere;
    MTmModel& model = sphere.model;
    const ModelExpectation& expect = sphere.expect;
    ASSERT_GT(FlatTetras(model), 0);
    std::vector<std::array<double, 3>> points;
    std::vector<MTmNode*> from;
    for (MTmTetra* t : model.tetras) {
      bool flat = t->volume == 0.0;
      bool near = flat;
      for (const MTmTetra* u : t->neighbours) near = near || (u && u->volume == 0.0);
      if (!near) continue;
      for (int a = 0; a < 4; ++a) {
        for (int b = a + 1; b < 4; ++b) {
          std::array<double, 3> x;
          for (int i = 0; i < 3; ++i) x[i] = 0.5 * (t->nodes[a]->position[i] + t->nodes[b]->position[i]);
          points.push_back(x);
          from.push_back(t->nodes[a]);
        }
      }
      if (!flat) continue;
      std::array<double, 3> centre{};
      for (const MTmNode* n : t->nodes)
        for (int i = 0; i < 3; ++i) centre[i] += 0.25 * n->position[i];
      points.push_back(centre);
      from.push_back(t->nodes[0]);
      for (int k = 0; k < 4; ++k) {
        for (double offset : {-1e-3, 1e-3, -1e-9, 1e-9}) {
          std::array<double, 3> x;
          for (int i = 0; i < 3; ++i) x[i] = centre[i] + offset * t->faceNormals[k][i];
          points.push_back(x);
          from.push_back(t->nodes[k]);
        }
      }
    }
    int inserted = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      model.ResetTetraKinds();
      MTmNode* p = model.AddNode(points[i].data());
      p->spacing = 0.0;
      if (model.InsertNode(c.mode, p, from[i], nullptr, -1.0, 0.0, c.grow)) ++inserted;
    }
    EXPECT_GT(inserted, 0);
    EXPECT_EQ(FlatTetras(model), 0);
    ASSERT_TRUE(ModelIsValid(model, expect));
  }
}

// Thick-layer nodes at the middles of the long edges of the sphere straight
// after the surface pass, each through the thick-layer insphere cavity from
// one end, the way the thick-layer rays fill theirs: cavities grown across
// the flat tetrahedra of four surface nodes on one circle, whose faces the
// star test reads with either normal. Every sweep of fills leaves a valid
// mesh of the same volume; some fills took flat tetrahedra.
TEST(InteriorClosing, ThickLayerCavitiesKeepTheMeshValid) {
  SphereAfterSurfacePass sphere;
  auto& d = sphere.d;
  MTmModel& model = sphere.model;
  const ModelExpectation& expect = sphere.expect;
  const int flatBefore = FlatTetras(model);
  ASSERT_GT(flatBefore, 0);
  const double h = 0.3 * model.faceSize;
  MTmInteriorNodePass pass(&model, d->parameters.Layers, d->parameters.Size, d->parameters.LayerSpacingFactor,
                           d->parameters.DirectPasses, h, model.bounds);
  const double target[3] = {2, 0, 0};
  const double along[3] = {1, 0, 0};
  MTmRay* ray = model.AddRay(*model.nodes.begin(), target, along);
  // Each new node with the end it starts from.
  std::vector<std::pair<MTmNode*, MTmNode*>> made;
  std::vector<std::pair<MTmNode*, MTmNode*>> edges;
  for (MTmTetra* t : model.tetras) {
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) {
        MTmNode* x = t->nodes[a];
        MTmNode* y = t->nodes[b];
        if (x->id > y->id) std::swap(x, y);
        const double e[3] = {x->position[0] - y->position[0], x->position[1] - y->position[1],
                             x->position[2] - y->position[2]};
        if (!MTmNode::SharesFace(x, y) && std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) > 4.0 * h)
          edges.push_back({x, y});
      }
    }
  }
  std::sort(edges.begin(), edges.end(), [](const auto& u, const auto& v) {
    return u.first->id != v.first->id ? u.first->id < v.first->id : u.second->id < v.second->id;
  });
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (const auto& [x, y] : edges) {
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = 0.5 * (x->position[i] + y->position[i]);
    MTmNode* q = model.AddNode(m);
    q->layerIndex = 2;
    q->spacing = h;
    made.push_back({q, x});
  }
  int filled = 0;
  for (int sweep = 0; sweep < 5; ++sweep) {
    int count = 0;
    for (const auto& [q, from] : made) {
      if (!q->tetras.empty()) continue;
      model.ResetTetraKinds();
      ray->active = true;
      std::unique_ptr<MTmCavity> y = pass.PrepareInsphereLayerCavity(q, from, ray, 200.0, 0.1 * h);
      if (!y) continue;
      if (y->accepted && !y->chosenNode) {
        model.RemoveCavityTetras(*y);
        model.RetetrahedralizeCavity(*y, q, false);
        q->FreeTetras();
        ++count;
      } else {
        y->Unmark();
      }
    }
    filled += count;
    ASSERT_TRUE(ModelIsValid(model, expect)) << "sweep " << sweep;
    if (count == 0) break;
  }
  EXPECT_GT(filled, 0);
  EXPECT_LT(FlatTetras(model), flatBefore);
  pass.Release();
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

// The rays of the interior node pass: which rays the boundary nodes send,
// their layer plan (counts, spacings, tip sizes, balance, collisions), the
// rays filled between partner nodes, the meeting of opposite tips, and the
// pass's run up to its layer loop.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

Cubes Rib() {
  Cubes cubes = Box(4, 4, 1);
  for (int y = 0; y < 4; ++y) cubes.push_back({1, y, 1});
  return cubes;
}

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes)
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  return nullptr;
}

std::unique_ptr<MTmInteriorNodePass> MakePass(DescribedModel& d) {
  return std::make_unique<MTmInteriorNodePass>(&d.model, d.parameters.Layers, d.parameters.Size,
                                               d.parameters.LayerSpacingFactor, d.parameters.DirectPasses,
                                               d.model.faceSize, d.model.bounds);
}

// Runs the interior pass up to its layer loop.
void RunUntilTheLayerLoop(MTmInteriorNodePass& pass) { pass.PlanRays(); }

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

TEST(InteriorRays, CornersAndConcaveLines) {
  {
    SCOPED_TRACE("block: one bisector at each convex corner");
    auto block = CubeModel(Box(2, 2, 2));
    block->model.RunSurfacePass();
    auto pass = MakePass(*block);
    RunUntilTheLayerLoop(*pass);
    int corners = 0;
    for (const MTmNode* n : block->model.nodes) {
      if (n->featureEdgeCount != 3) continue;
      ++corners;
      ASSERT_EQ(n->rays.size(), 1u) << n->id;
      EXPECT_EQ(n->rays[0]->kind, 1);
      EXPECT_GT(Dot(n->rays[0]->direction, n->direction), 1 - 1e-12);
    }
    EXPECT_EQ(corners, 8);
    EXPECT_TRUE(ModelIsValid(block->model, {1, {0}, 8.0}));
  }
  {
    SCOPED_TRACE("L: two face rays and a bisector at each inner node of the re-entrant edge");
    auto l = CubeModel(LShape());
    l->model.RunSurfacePass();
    auto pass = MakePass(*l);
    RunUntilTheLayerLoop(*pass);
    for (double y : {1.0, 2.0}) {
      const MTmNode* n = NodeAt(l->model, 1, y, 1);
      ASSERT_TRUE(n);
      ASSERT_EQ(n->rays.size(), 3u);
      int faceRays = 0, bisectors = 0;
      for (const MTmRay* r : n->rays) {
        faceRays += r->kind == 3 ? 1 : 0;
        bisectors += r->kind == 1 ? 1 : 0;
        if (r->kind == 3) {
          // Along the inward normal of its own patch's faces.
          double normal[3];
          n->ComputeNormal(r->patch, normal);
          EXPECT_GT(r->patch, 0);
          EXPECT_GT(Dot(normal, r->direction), 1 - 1e-12);
        }
      }
      EXPECT_EQ(faceRays, 2);
      EXPECT_EQ(bisectors, 1);
    }
  }
}

// A corner whose depth is -1 keeps its ray, aimed at -1 x its direction.
TEST(InteriorRays, CornerWithoutDepth) {
  auto block = CubeModel(Box(2, 2, 2));
  block->model.RunSurfacePass();
  MTmNode* corner = NodeAt(block->model, 0, 0, 0);
  ASSERT_TRUE(corner);
  corner->depth = -1.0;
  auto pass = MakePass(*block);
  RunUntilTheLayerLoop(*pass);
  ASSERT_EQ(corner->rays.size(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(corner->rays[0]->target[i], -corner->direction[i]);
}

// Single rays: every smooth boundary node with a positive depth sends one
// along its direction, late when it was not settled (or is a convex feature
// node or a layer node).
TEST(InteriorRays, SingleRays) {
  auto slab = DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5));
  MTmModel& model = slab->model;
  model.RunSurfacePass();
  std::map<const MTmNode*, int> settled;
  for (const MTmNode* n : model.nodes) settled[n] = n->settled;
  auto pass = MakePass(*slab);
  RunUntilTheLayerLoop(*pass);
  int singles = 0, late = 0;
  for (const MTmNode* n : model.nodes) {
    if (n->nodeClass != 3 || n->faces.empty()) continue;
    if (!(n->depth > 0.0)) {
      EXPECT_TRUE(n->rays.empty()) << n->id;
      continue;
    }
    ASSERT_EQ(n->rays.size(), 1u) << n->id;
    const MTmRay* r = n->rays[0];
    EXPECT_EQ(r->kind, MTmRay::kOrdinary);
    EXPECT_EQ(r->lateInsertion, settled[n] != 2) << n->id;
    ++singles;
    late += r->lateInsertion ? 1 : 0;
  }
  EXPECT_GT(singles, 100);
  EXPECT_LT(late, singles);
  ASSERT_TRUE(ModelIsValid(model, {1, {0}, -1.0, 1e-9, true}));
}

// Rays on bare nodes (no tetrahedra) for the planning steps.
struct RayBench {
  MTmParameters parameters;
  MTmModel model;
  MTmBoundary boundary;
  RayBench() {
    parameters.UseNodeSizes = false;
    parameters.Size = 1.0;
    model.parameters = &parameters;
  }
  MTmNode* Node(double x, double y, double z, int nodeClass) {
    const double p[3] = {x, y, z};
    MTmNode* n = model.AddNode(p);
    n->nodeClass = nodeClass;
    n->localSize = 1.0;
    return n;
  }
  MTmRay* Ray(MTmNode* base, const double* direction, double length) {
    double target[3];
    for (int i = 0; i < 3; ++i) target[i] = base->position[i] + length * direction[i];
    for (int i = 0; i < 3; ++i) base->direction[i] = direction[i];
    return model.AddRay(base, target, direction);
  }
  std::unique_ptr<MTmInteriorNodePass> Pass(double factor, bool direct) {
    auto pass = std::make_unique<MTmInteriorNodePass>(&model, 1, 1.0, factor, direct, 1.0, model.bounds);
    pass->boundary = &boundary;
    return pass;
  }
};

TEST(RayPlanning, LayerCountsSpacingsAndTipSizes) {
  struct Case {
    const char* name;
    double length, farSize, factor;
    bool direct;
    int layers;
    double spacing;
    bool limited;
    double tipSize;
  };
  const Case cases[] = {
      {"shorter than 0.75 sizes: one layer", 0.5, -1, 0.75, false, 1, 0.5, false, 1.2},
      {"2.5 sizes: four layers of 0.75", 2.5, -1, 0.75, false, 4, 0.75, true, 1.2},
      {"direct mode: one layer more", 0.5, -1, 0.75, true, 2, 0.25, false, 1.2},
      {"factor 0.1 works as 0.2", 2.5, -1, 0.1, false, 13, 0.2, true, 1.2},
      {"factor 3.0 works as 1.5", 2.5, -1, 3.0, false, 2, 1.5, true, 1.2},
      {"a far size above twice the size is the tip size", 2.5, 3.0, 0.75, false, 4, 0.75, true, 3.0},
      {"a far size below twice the size is not", 2.5, 1.5, 0.75, false, 4, 0.75, true, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayBench bench;
    const double up[3] = {0, 0, 1};
    MTmRay* ray = bench.Ray(bench.Node(0, 0, 0, 0), up, c.length);
    ray->farSize = c.farSize;
    auto pass = bench.Pass(c.factor, c.direct);
    pass->PlanRayLayers();
    EXPECT_EQ(ray->layerCount, c.layers);
    EXPECT_NEAR(ray->spacing, c.spacing, 1e-12);
    EXPECT_EQ(ray->spacingLimited, c.limited);
    EXPECT_NEAR(ray->tipSize, c.tipSize, 1e-12);
    EXPECT_DOUBLE_EQ(ray->length, c.length);
    EXPECT_EQ(ray->layersBuilt, 0);
    EXPECT_TRUE(ray->active);
  }
  {
    SCOPED_TRACE("without a positive size a ray keeps spacing -1 and is inactive");
    RayBench bench;
    bench.parameters.UseNodeSizes = true;
    const double up[3] = {0, 0, 1};
    MTmNode* base = bench.Node(0, 0, 0, 0);
    base->localSize = -1.0;
    MTmRay* ray = bench.Ray(base, up, 2.0);
    bench.Pass(0.75, false)->PlanRayLayers();
    EXPECT_EQ(ray->spacing, -1.0);
    EXPECT_EQ(ray->layerCount, 3);
    EXPECT_FALSE(ray->active);
  }
}

TEST(RayPlanning, SpacingBalance) {
  {
    SCOPED_TRACE("three rays of a concave node: none above twice the smallest");
    RayBench bench;
    MTmNode* v = bench.Node(0, 0, 0, 5);
    bench.boundary.nodes.insert(v);
    const double dirs[3][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0.6, 0.8}};
    const double spacings[3] = {1, 3, 1.5};
    MTmRay* rays[3];
    for (int i = 0; i < 3; ++i) {
      rays[i] = bench.Ray(v, dirs[i], 5);
      rays[i]->spacing = spacings[i];
    }
    bench.Pass(0.75, false)->BalanceRaySpacing();
    EXPECT_EQ(rays[0]->spacing, 1.0);
    EXPECT_EQ(rays[1]->spacing, 2.0);
    EXPECT_EQ(rays[2]->spacing, 1.5);
    EXPECT_FALSE(rays[0]->spacingLimited);
    EXPECT_TRUE(rays[1]->spacingLimited);
    EXPECT_FALSE(rays[2]->spacingLimited);
  }
  {
    SCOPED_TRACE("a smooth node's ray meets the smallest neighbour spacing of its patch halfway");
    RayBench bench;
    const double up[3] = {0, 0, 1};
    MTmNode* centre = bench.Node(0, 0, 0, 3);
    MTmRay* own = bench.Ray(centre, up, 5);
    own->spacing = 4;
    const double spacings[3] = {2, 4, 0.5};
    for (int i = 0; i < 3; ++i) {
      MTmNode* w = bench.Node(i + 1.0, 0, 0, 3);
      w->patch = i < 2 ? 1 : 2;
      bench.Ray(w, up, 5)->spacing = spacings[i];
      centre->neighbours.insert(w);
    }
    centre->patch = 1;
    bench.Pass(0.75, false)->BalanceRaySpacing();
    EXPECT_EQ(own->spacing, 3.0);
  }
}

// A ray of base B whose tetra neighbour w sends a ray q of length 1 that
// leans over B: at length 1.1 nothing happens (1.2 x 1 >= 1.1); at length 2
// the ray is shortened to clear q by one of q's spacings, or dropped when B
// is within 1.5 of q's spacings of q's line.
TEST(RayPlanning, Collisions) {
  struct Case {
    double length, neighbourSpacing;
    bool active;
    double depth, newLength, spacing;
  };
  const Case cases[] = {{1.1, 0.25, true, 1.0, 1.1, 0.5}, {2.0, 0.25, true, 0.55, 0.55, 0.25},
                        {2.0, 0.6, false, -1.0, 2.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SCOPED_TRACE(c.neighbourSpacing);
    RayBench bench;
    MTmNode* b = bench.Node(0, 0, 0, 3);
    MTmNode* w = bench.Node(1, 0, 0, 3);
    bench.model.AddTetra(b, w, bench.Node(0, 1, 0, 3), bench.Node(0, 0, 1, 3), -1, 0);
    b->depth = w->depth = 1.0;
    const double up[3] = {0, 0, 1};
    const double lean[3] = {-0.6, 0, 0.8};
    MTmRay* r = bench.Ray(b, up, c.length);
    MTmRay* q = bench.Ray(w, lean, 1.0);
    r->spacing = 0.5;
    q->spacing = c.neighbourSpacing;
    bench.Pass(0.75, false)->ResolveRayCollisions();
    EXPECT_EQ(r->active, c.active);
    EXPECT_NEAR(b->depth, c.depth, 1e-12);
    EXPECT_NEAR(r->target[2], c.newLength, 1e-12);
    EXPECT_NEAR(r->spacing, c.spacing, 1e-12);
    EXPECT_TRUE(q->active);
    EXPECT_EQ(q->target[2], 0.8);
  }
}

// Beside a side face (thin-wall state 1) at a convex edge, a single ray is
// tilted so that its step of two spacings keeps between a quarter and a half
// of the other face's width (2 here) from the edge, measured in that face's
// plane; a ray already within those bounds stays.
TEST(RayPlanning, TiltBesideThinWalls) {
  struct Case {
    double direction[3];
    double spacing;
    double footprint;  // expected, -1: unchanged
  };
  const Case cases[] = {{{0.28, 0, -0.96}, 0.5, 0.5}, {{0.8, 0, -0.6}, 1.0, 1.0}, {{0.8, 0, -0.6}, 0.5, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction[0]);
    SCOPED_TRACE(c.spacing);
    RayBench bench;
    MTmModel& model = bench.model;
    MTmNode* v = bench.Node(0, 0, 0, 4);
    MTmNode* w = bench.Node(0, 1, 0, 4);
    MTmNode* apex = bench.Node(0, 0.5, -1, 3);
    MTmNode* across = bench.Node(2, 0.5, 0, 3);
    auto* side = new MTmFace(++model.faceCounter, v, w, apex);
    auto* other = new MTmFace(++model.faceCounter, v, w, across);
    model.faces = {side, other};
    side->thinWall = 1;
    other->thickness = 1.0;
    MTmEdge* edge = model.AddEdge(v, w);
    ASSERT_TRUE(edge && edge->faceA == side && edge->faceB == other);
    edge->convexity = MTmEdge::kConvex;
    MTmRay* ray = bench.Ray(v, c.direction, 5.0);
    ray->spacing = c.spacing;
    bench.Pass(0.75, false)->TiltFeatureEdgeRays();
    double step[3];
    for (int i = 0; i < 3; ++i) step[i] = 2 * ray->spacing * ray->direction[i];
    if (c.footprint < 0) {
      EXPECT_EQ(ray->spacing, c.spacing);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ray->direction[i], c.direction[i]);
    } else {
      // The other face lies in z = 0: the footprint is the step's x.
      EXPECT_NEAR(step[0], c.footprint, 1e-12);
      EXPECT_NEAR(step[2], 2 * c.spacing * c.direction[2], 1e-12);
      EXPECT_EQ(v->spacing, ray->spacing);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(v->direction[i], ray->direction[i]);
    }
  }
}

// Probe tips of opposite rays that choose each other meet at their midpoint:
// meeting layer 1 for directions more than 165 degrees apart, else the layer
// count - 3 (at least 2). A tip whose opposite prefers a third is left.
TEST(RayPlanning, OppositeTipsMeet) {
  const double s160 = std::sin(160 * M_PI / 180), c160 = std::cos(160 * M_PI / 180);
  struct Case {
    const char* name;
    double secondDirection[3];
    int layerCount;
    int meetingLayer;
  };
  const Case cases[] = {
      {"straight across", {0, 0, -1}, 3, 1},
      {"160 degrees apart", {s160, 0, c160}, 6, 3},
      {"160 degrees apart, few layers", {s160, 0, c160}, 3, 2},
  };
  const double up[3] = {0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayBench bench;
    MTmNode* a = bench.Node(0, 0, 0, 3);
    // The second base sits so that its tip lands 0.1 above the first tip.
    const double* d = c.secondDirection;
    MTmNode* b = bench.Node(-d[0], -d[1], 1.1 - d[2], 3);
    a->depth = b->depth = 1.0;
    MTmRay* r = bench.Ray(a, up, 1.0);
    MTmRay* s = bench.Ray(b, d, 1.0);
    r->layerCount = s->layerCount = c.layerCount;
    bench.Pass(0.75, false)->MatchRayTips();
    ASSERT_TRUE(r->probeTip && s->probeTip);
    EXPECT_EQ(r->meetingLayer, c.meetingLayer);
    EXPECT_EQ(s->meetingLayer, c.meetingLayer);
    EXPECT_EQ(r->tipState, 5);
    EXPECT_EQ(s->tipState, 5);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(r->probeTip->position[i], i == 2 ? 1.05 : 0.0, 1e-12);
      EXPECT_EQ(r->probeTip->position[i], s->probeTip->position[i]);
    }
    // Probe tips are not model nodes.
    EXPECT_EQ(bench.model.nodes.count(r->probeTip), 0u);
  }
  {
    SCOPED_TRACE("a tip whose opposite prefers a third tip");
    RayBench bench;
    const double down[3] = {0, 0, -1};
    MTmNode* a = bench.Node(0, 0, 0, 3);
    MTmNode* b = bench.Node(0, 0, 2.3, 3);
    MTmNode* third = bench.Node(0, 0, 0.2, 3);
    a->depth = b->depth = third->depth = 1.0;
    MTmRay* r = bench.Ray(a, up, 1.0);
    MTmRay* s = bench.Ray(b, down, 1.0);
    MTmRay* t = bench.Ray(third, up, 1.0);
    bench.Pass(0.75, false)->MatchRayTips();
    EXPECT_EQ(r->meetingLayer, 1000);
    EXPECT_EQ(r->tipState, 4);
    EXPECT_EQ(s->meetingLayer, 1);
    EXPECT_EQ(t->meetingLayer, 1);
    EXPECT_NEAR(s->probeTip->position[2], 1.25, 1e-12);
  }
}

// On the rib standing on a plate, with 5 layers (half layer count 3): each
// root node paired across the rib fills its face ray across the rib's foot
// to the common midpoint, 3 layers of equal spacing.
TEST(RayPlanning, PartnerRaysMeetAcrossTheRib) {
  auto rib = CubeModel(Rib());
  rib->parameters.Layers = 5;
  MTmModel& model = rib->model;
  model.RunSurfacePass();
  auto pass = MakePass(*rib);
  EXPECT_EQ(pass->halfLayerCount, 3);
  RunUntilTheLayerLoop(*pass);
  int filled = 0;
  for (double y : {1.0, 2.0, 3.0}) {
    const MTmNode* q = NodeAt(model, 1, y, 1);
    const MTmNode* r = NodeAt(model, 2, y, 1);
    ASSERT_TRUE(q && r);
    ASSERT_EQ(q->partner, r);
    for (const MTmNode* base : {q, r}) {
      const MTmRay* across = nullptr;
      for (const MTmRay* ray : base->rays)
        if (ray->layersBuilt == 3) across = ray;
      ASSERT_TRUE(across) << base->id;
      EXPECT_EQ(across->kind, 3);
      ASSERT_EQ(across->nodes.size(), 4u);
      const double middle[3] = {1.5, y, 1};
      for (int i = 1; i <= 3; ++i) {
        const MTmNode* n = across->nodes[i];
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(n->position[k], base->position[k] + i * (middle[k] - base->position[k]) / 3, 1e-12);
        EXPECT_EQ(n->layerIndex, i);
        EXPECT_EQ(n->nodeClass, i == 3 ? 1 : 2);
        EXPECT_NEAR(n->spacing, 0.5 / 3, 1e-12);
      }
      ++filled;
    }
  }
  EXPECT_EQ(filled, 6);
  EXPECT_TRUE(ModelIsValid(model, {1, {0}, 20.0}));
}

// The planning on the slab leaves every ray planned and no layer built.
TEST(RayPlanning, RunStopsAtTheLayerLoop) {
  auto slab = DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5));
  MTmModel& model = slab->model;
  model.RunSurfacePass();
  auto pass = MakePass(*slab);
  RunUntilTheLayerLoop(*pass);
  ASSERT_FALSE(model.rays.empty());
  int tips = 0;
  for (const MTmRay* r : model.rays) {
    EXPECT_EQ(r->layersBuilt, 0);
    EXPECT_GT(r->length, 0.0);
    if (r->active) {
      EXPECT_GT(r->spacing, 0.0);
      EXPECT_GE(r->layerCount, 1);
    }
    if (r->probeTip) {
      ++tips;
      EXPECT_TRUE(r->tipState == 4 || r->tipState == 5);
    }
  }
  // The smooth nodes of the top and bottom face each other straight across.
  EXPECT_GT(tips, 0);
  pass->Release();
  EXPECT_TRUE(model.patches.empty());
  EXPECT_EQ(model.nodeLocator, nullptr);
  EXPECT_TRUE(ModelIsValid(model, {1, {0}, -1.0, 1e-9, true}));
}

std::string Dump(const MTmModel& model) {
  std::ostringstream out;
  out.precision(17);
  for (const MTmNode* n : model.nodes)
    out << "n" << n->id << " " << n->depth << " " << n->farSize << " " << n->settled << " " << n->surfaceNormal[0]
        << " " << n->surfaceNormal[1] << " " << n->surfaceNormal[2] << " " << n->direction[0] << " "
        << n->direction[1] << " " << n->direction[2] << " " << n->spacing << "\n";
  for (const MTmFace* f : model.faces) out << "f" << f->id << " " << f->thinWall << " " << f->thickness << "\n";
  for (const MTmRay* r : model.rays) {
    out << "r" << r->id << " " << r->base->id << " " << r->kind << " " << r->patch << " " << r->active << " "
        << r->spacing << " " << r->layerCount << " " << r->meetingLayer << " " << r->tipState << " " << r->target[0]
        << " " << r->target[1] << " " << r->target[2] << " " << r->nodes.size() << "\n";
  }
  return out.str();
}

std::string BothPasses(const std::function<std::unique_ptr<DescribedModel>()>& build) {
  auto described = build();
  described->model.RunSurfacePass();
  auto pass = MakePass(*described);
  pass->PlanRays();
  return Dump(described->model);
}

TEST(RayPlanning, Deterministic) {
  const double plate[3] = {1, 1, 0.2};
  const std::vector<std::function<std::unique_ptr<DescribedModel>()>> fixtures = {
      [] { return DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5)); },
      [] { return DelaunayModel(BoxSurfacePoints(20, 20, 10, 22, 2, 5)); },
      [&plate] { return CubeModel(Box(10, 10, 1), plate); },
      [] { return SphereModel(); },
      [] { return CubeModel(Box(2, 2, 2)); },
      [] { return CubeModel(LShape()); },
      [] { return CubeModel(Rib()); },
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string first = BothPasses(fixtures[i]);
    std::vector<std::unique_ptr<char[]>> scratch;
    for (int k = 0; k < 2000; ++k) scratch.emplace_back(new char[64 + 48 * (k % 7)]);
    for (int k = 0; k < 2000; k += 2) scratch[k].reset();
    EXPECT_EQ(first, BothPasses(fixtures[i])) << "fixture " << i;
  }
}

}  // namespace

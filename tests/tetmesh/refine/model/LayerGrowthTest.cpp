// The layer loop of the interior node pass on hand-made rays: how far each
// layer steps, how rays that run into each other end or turn, how face rays
// bend toward the bisector at a concave line, and the turn at the meeting
// layer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmRay.h"

namespace {

double Distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A model without tetrahedra that holds only boundary nodes and their rays.
struct RayBench {
  explicit RayBench(int layers) {
    parameters.Layers = layers;
    model.parameters = &parameters;
    const double bounds[6] = {-20, 20, -20, 20, -20, 20};
    pass = std::make_unique<MTmInteriorNodePass>(&model, layers, 1.0, 1.0, true, 1.0, bounds);
  }
  MTmNode* Base(double x, double y, double z) {
    const double p[3] = {x, y, z};
    MTmNode* n = model.AddNode(p);
    n->localSize = 0.25;
    return n;
  }
  // A ray of `length` along the direction (normalised here), spacing 1.
  MTmRay* Ray(MTmNode* base, std::vector<double> direction, double length, int kind = 7, int patch = 0) {
    const double l = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    double d[3], target[3];
    for (int k = 0; k < 3; ++k) {
      d[k] = direction[k] / l;
      target[k] = base->position[k] + length * d[k];
    }
    MTmRay* ray = model.AddRay(base, target, d);
    ray->SetKind(kind);
    ray->patch = patch;
    ray->spacing = 1.0;
    ray->layersBuilt = 0;
    ray->layerCount = parameters.Layers;
    ray->length = length;
    return ray;
  }
  // Grows layers until one grows nothing; returns the number of layers grown.
  int GrowAll() {
    int layer = 1;
    while (layer <= 49 && pass->GrowLayer(layer) > 0) ++layer;
    return layer - 1;
  }
  MTmParameters parameters;
  MTmModel model;
  std::unique_ptr<MTmInteriorNodePass> pass;
};

TEST(LayerGrowth, StepsAlongAStraightRay) {
  struct Case {
    const char* name;
    int layers;
    bool spacingLimited;
    double tipSize;
    std::vector<double> distances;
  };
  const std::vector<Case> cases = {
      // Half the layers at the base spacing, then 1.2 times the previous
      // step; a node is placed while half a step remains, so the last one
      // lies past the target.
      {"growth after half the layers", 5, false, -1.0, {1, 2, 3, 4, 5.2, 6.64, 8.368, 10.4416}},
      {"tip size caps the steps", 5, false, 1.5, {1, 2, 3, 4, 5.2, 6.64, 8.14, 9.64}},
      {"spacing limited: even steps for layers 1 to 3 only", 10, true, -1.0, {1, 2, 3, 4, 5.2, 6.64, 8.368, 10.4416}},
      {"not limited: even steps for half of 10 layers", 10, false, -1.0, {1, 2, 3, 4, 5, 6, 7.2, 8.64, 10.368}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RayBench bench(c.layers);
    MTmNode* base = bench.Base(0, 0, 0);
    MTmRay* ray = bench.Ray(base, {0, 0, 1}, 10.0);
    ray->spacingLimited = c.spacingLimited;
    ray->tipSize = c.tipSize;
    EXPECT_EQ(bench.GrowAll(), static_cast<int>(c.distances.size()));
    EXPECT_FALSE(ray->active);
    ASSERT_EQ(ray->nodes.size(), c.distances.size() + 1);
    EXPECT_EQ(ray->layersBuilt, static_cast<int>(c.distances.size()));
    for (std::size_t i = 1; i < ray->nodes.size(); ++i) {
      const MTmNode* n = ray->nodes[i];
      EXPECT_NEAR(n->position[2], c.distances[i - 1], 1e-9) << "layer " << i;
      EXPECT_EQ(n->position[0], 0.0);
      EXPECT_EQ(n->layerIndex, static_cast<int>(i));
      EXPECT_EQ(n->nodeClass, 2);
      EXPECT_EQ(n->localSize, 0.25);
      EXPECT_EQ(ray->nodes[i - 1]->nextNode, n);
      ASSERT_EQ(n->rays.size(), 1u);
      EXPECT_EQ(n->rays[0], ray);
      if (c.tipSize > 0) {
        EXPECT_LE(n->spacing, c.tipSize);
      }
    }
    // Each layer's locator is gone with its step.
    EXPECT_EQ(bench.model.nodeLocator, nullptr);
    EXPECT_EQ(bench.pass->nodeLocator, nullptr);
  }
}

TEST(LayerGrowth, RayThatCannotStepStops) {
  RayBench bench(6);
  MTmRay* shortRay = bench.Ray(bench.Base(0, 0, 0), {1, 0, 0}, 0.4);
  MTmRay* tip = bench.Ray(bench.Base(5, 0, 0), {1, 0, 0}, 10.0);
  EXPECT_EQ(bench.pass->GrowLayer(1), 1);
  EXPECT_FALSE(shortRay->active);
  EXPECT_EQ(shortRay->nodes.size(), 1u);
  // A ray whose last node is a tip grows no further, but stays active.
  tip->nodes.back()->nodeClass = 1;
  EXPECT_EQ(bench.pass->GrowLayer(2), 0);
  EXPECT_TRUE(tip->active);
  EXPECT_EQ(tip->layersBuilt, 1);
}

// Two rays from opposite walls whose second nodes come within half a
// spacing: one common tip halfway between their first nodes.
TEST(LayerGrowth, OpposingRaysEndInOneTip) {
  RayBench bench(6);
  MTmRay* a = bench.Ray(bench.Base(0, 0, 0), {1, 0, 0}, 10.0);
  MTmRay* b = bench.Ray(bench.Base(4.4, 0, 0), {-1, 0, 0}, 10.0);
  EXPECT_EQ(bench.GrowAll(), 2);
  EXPECT_FALSE(b->active);
  ASSERT_EQ(a->nodes.size(), 3u);
  const MTmNode* tip = a->nodes[2];
  EXPECT_EQ(tip->nodeClass, 1);
  EXPECT_NEAR(tip->position[0], 2.2, 1e-12);
  EXPECT_NEAR(tip->spacing, 1.2, 1e-12);
  EXPECT_NEAR(tip->localSize, 1.2, 1e-12);
  EXPECT_NEAR(tip->direction[0], 1.0, 1e-12);
  EXPECT_EQ(b->nodes[1]->nextNode, tip);
  EXPECT_EQ(a->nodes[1]->nextNode, tip);
}

// A concave feature node with two face rays (+x long, +y short) and their
// bisector, and a stray ray from elsewhere whose second node lands next to
// one of them.
struct ConcaveNode {
  explicit ConcaveNode(double localSize = 0.25) : bench(6) {
    q = bench.Base(0, 0, 0);
    q->featureEdgeCount = 2;
    q->nodeClass = 5;
    q->localSize = localSize;
    longFace = bench.Ray(q, {1, 0, 0}, 10.0, 3, 1);
    shortFace = bench.Ray(q, {0, 1, 0}, 6.0, 3, 2);
    bisector = bench.Ray(q, {1, 1, 0}, 10.0, 1, 0);
  }
  RayBench bench;
  MTmNode* q;
  MTmRay* longFace;
  MTmRay* shortFace;
  MTmRay* bisector;
};

TEST(LayerGrowth, BisectorMeetingAnotherRayFollowsTheLongestFaceRay) {
  ConcaveNode c;
  // Its second node lands 0.087 from the bisector's second node.
  MTmRay* stray = c.bench.Ray(c.bench.Base(1.5, 3.4, 0), {0, -1, 0}, 10.0);
  const double second[3] = {std::sqrt(2.0), std::sqrt(2.0), 0};
  EXPECT_EQ(c.bench.pass->GrowLayer(1), 4);
  EXPECT_EQ(c.bench.pass->GrowLayer(2), 4);
  const MTmNode* o = c.bisector->nodes[1];
  const MTmNode* t = c.bisector->nodes[2];
  EXPECT_TRUE(c.bisector->reaimed);
  EXPECT_EQ(c.bisector->meetingLayer, 2);
  // Halfway to the other node, then along the face ray, 9 beyond layer 1.
  EXPECT_NEAR(t->position[0], 0.5 * (second[0] + 1.5), 1e-12);
  EXPECT_NEAR(t->position[1], 0.5 * (second[1] + 1.4), 1e-12);
  EXPECT_NEAR(t->direction[0], 1.0, 1e-12);
  EXPECT_NEAR(c.bisector->target[0], o->position[0] + 9.0, 1e-12);
  EXPECT_NEAR(c.bisector->target[1], o->position[1], 1e-12);
  // The stray ray is no bisector: it goes on.
  EXPECT_TRUE(stray->active);
  EXPECT_FALSE(c.longFace->reaimed);
}

TEST(LayerGrowth, FaceRayMeetingAnotherRayTurnsTheBisector) {
  ConcaveNode c;
  MTmRay* stray = c.bench.Ray(c.bench.Base(2.1, 2.0, 0), {0, -1, 0}, 10.0);
  c.bench.pass->GrowLayer(1);
  c.bench.pass->GrowLayer(2);
  const MTmNode* d = c.shortFace->nodes[1];
  const MTmNode* p = c.bisector->nodes[1];
  const MTmNode* e = c.bisector->nodes[2];
  EXPECT_FALSE(stray->active);
  EXPECT_TRUE(c.bisector->reaimed);
  EXPECT_EQ(c.bisector->meetingLayer, 2);
  // The bisector now runs beside the short face ray: one of its steps from
  // layer 1, aimed as far as the face ray still has to go (5).
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(p->direction[k], d->direction[k], 1e-12);
    EXPECT_NEAR(e->direction[k], d->direction[k], 1e-12);
    EXPECT_NEAR(e->position[k], p->position[k] + d->direction[k], 1e-12);
    EXPECT_NEAR(c.bisector->target[k], p->position[k] + 5.0 * d->direction[k], 1e-12);
  }
  EXPECT_EQ(e->nodeClass, 2);
}

TEST(LayerGrowth, FaceRaysBendTowardTheBisector) {
  struct Case {
    const char* name;
    double localSize;
    bool bisectorReaimed;
    bool bends;
  };
  const std::vector<Case> cases = {
      {"bends", 0.25, false, true},
      {"bisector node within twice the local size", 1.2, false, false},
      {"re-aimed bisector", 0.25, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConcaveNode node(c.localSize);
    for (int layer = 1; layer <= 3; ++layer) node.bench.pass->GrowLayer(layer);
    node.bisector->reaimed = c.bisectorReaimed;
    const MTmNode* r = node.bisector->nodes[3];
    std::vector<std::vector<double>> before;
    std::vector<double> reach;
    for (MTmRay* face : {node.longFace, node.shortFace}) {
      before.push_back({face->nodes[3]->position[0], face->nodes[3]->position[1], face->nodes[3]->position[2]});
      reach.push_back(Distance(face->target, face->nodes[2]->position));
    }
    node.bench.pass->BendFaceRays(3);
    int f = 0;
    for (MTmRay* face : {node.longFace, node.shortFace}) {
      const MTmNode* p = face->nodes[3];
      const MTmNode* q = face->nodes[2];
      const double moved = Distance(p->position, before[f].data());
      EXPECT_EQ(face->reaimed, c.bends);
      if (!c.bends) {
        EXPECT_EQ(moved, 0.0);
        ++f;
        continue;
      }
      // The node moved toward the bisector's node by the length of its
      // previous node's offset along that line (here less than a quarter of
      // the gap), and the ray keeps its remaining reach.
      const double gap = Distance(r->position, before[f].data());
      const double newGap = Distance(r->position, p->position);
      EXPECT_GT(moved, 0.0);
      EXPECT_LE(moved, 0.25 * gap + 1e-12);
      EXPECT_NEAR(newGap, gap - moved, 1e-12);
      EXPECT_NEAR(Distance(face->target, q->position), reach[f], 1e-12);
      const double step = Distance(p->position, q->position);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p->direction[k], (p->position[k] - q->position[k]) / step, 1e-12);
        EXPECT_NEAR(q->direction[k], p->direction[k], 1e-12);
      }
      ++f;
    }
  }
}

TEST(LayerGrowth, MeetingLayerTurnsTheRayTowardItsTip) {
  struct Case {
    const char* name;
    int layerCount;
    bool active;
  };
  for (const Case& c : std::vector<Case>{{"spreads over the remaining layers", 5, true},
                                          {"one layer left: the rest in one step", 2, true},
                                          {"count below the layer: stops", 0, false},
                                          {"count equal to the layer: stops", 1, false}}) {
    SCOPED_TRACE(c.name);
    RayBench bench(6);
    MTmNode* base = bench.Base(0, 0, 0);
    base->nodeClass = 3;
    MTmRay* ray = bench.Ray(base, {0, 0, 1}, 10.0);
    ray->layerCount = c.layerCount;
    ray->meetingLayer = 1;
    const double tip[3] = {0, 3, 5};
    ray->probeTip = new MTmNode(1000, tip);
    bench.pass->GrowLayer(1);
    bench.pass->ReaimAtMeetingLayer(1);
    const MTmNode* last = ray->nodes.back();
    EXPECT_TRUE(ray->reaimed);
    EXPECT_EQ(ray->active, c.active);
    EXPECT_EQ(Distance(ray->target, tip), 0.0);
    const double way = Distance(tip, last->position);
    EXPECT_NEAR(last->direction[1], 3.0 / way, 1e-12);
    EXPECT_NEAR(ray->direction[2], 4.0 / way, 1e-12);
    if (c.active) {
      EXPECT_NEAR(last->spacing, way / (c.layerCount - 1), 1e-12);
    } else {
      EXPECT_TRUE(std::isfinite(last->spacing));
    }
  }
}

}  // namespace

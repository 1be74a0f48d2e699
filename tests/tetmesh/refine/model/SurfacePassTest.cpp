// The surface pass: walks through the tetrahedra, node normals and depths,
// face thickness and thin walls, the patch steps, on slabs, plates, cube
// blocks and the sphere. The model checker runs after every pass (the pass
// moves no node and changes no tetra).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmSurfacePass.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTraceState.h"

namespace {

double Length(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

MTmNode* NodeAt(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes)
    if (std::fabs(n->position[0] - x) < 1e-6 && std::fabs(n->position[1] - y) < 1e-6 &&
        std::fabs(n->position[2] - z) < 1e-6)
      return n;
  return nullptr;
}

ModelExpectation Delaunay() {
  ModelExpectation expect;
  // The Delaunay tetrahedra of grid points hold a few flat ones.
  expect.allowZeroVolume = true;
  return expect;
}

// Every boundary node: unit normal and direction, both pointing to the inside
// point given.
void ExpectUnitInward(const MTmModel& model, const double* inside) {
  for (const MTmNode* n : model.nodes) {
    if (n->faces.empty()) continue;
    EXPECT_NEAR(Length(n->surfaceNormal), 1.0, 1e-12) << n->id;
    EXPECT_NEAR(Length(n->direction), 1.0, 1e-12) << n->id;
    const double towards[3] = {inside[0] - n->position[0], inside[1] - n->position[1], inside[2] - n->position[2]};
    EXPECT_GT(towards[0] * n->surfaceNormal[0] + towards[1] * n->surfaceNormal[1] + towards[2] * n->surfaceNormal[2],
              0.0)
        << n->id;
    EXPECT_GT(towards[0] * n->direction[0] + towards[1] * n->direction[1] + towards[2] * n->direction[2], 0.0)
        << n->id;
  }
}

TEST(SurfacePass, SlabNormalsAndDepths) {
  auto slab = DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5));
  MTmModel& model = slab->model;
  ASSERT_TRUE(model.RunSurfacePass());
  ASSERT_TRUE(ModelIsValid(model, Delaunay()));
  const double centre[3] = {10, 10, 5};
  ExpectUnitInward(model, centre);
  int inner = 0;
  for (const MTmNode* n : model.nodes) {
    const double* p = n->position;
    if (p[0] < 4 || p[0] > 16 || p[1] < 4 || p[1] > 16 || (p[2] != 0 && p[2] != 10)) continue;
    ++inner;
    EXPECT_NEAR(n->depth, 5.0, 0.05) << n->id;
    EXPECT_EQ(n->settled, 2) << n->id;
  }
  EXPECT_EQ(inner, 2 * 49);
  // The surface triangles of the pass stay: one per boundary face.
  EXPECT_EQ(slab->boundary.triangles.size(), model.faces.size());
}

// With node sizes in use, the depth of a bottom node under a smooth top node
// follows the ratio of the top's and the bottom's local sizes; the top node
// sees it the other way round.
TEST(SurfacePass, FarSizesScaleTheDepth) {
  struct Case {
    int bottom, top;
    double x;
    double bottomDepth, topDepth;
  };
  const Case cases[] = {
      {22, 2, 10.0, 2.5, 7.5},   // top squares 11 times the bottom's
      {10, 5, 8.0, 3.75, 6.25},  // twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bottom);
    auto slab = DelaunayModel(BoxSurfacePoints(20, 20, 10, c.bottom, c.top, 5));
    slab->parameters.UseNodeSizes = true;
    MTmModel& model = slab->model;
    model.RunSurfacePass();
    ASSERT_TRUE(ModelIsValid(model, Delaunay()));
    const MTmNode* below = NodeAt(model, c.x, c.x, 0);
    const MTmNode* above = NodeAt(model, c.x, c.x, 10);
    ASSERT_TRUE(below && above);
    EXPECT_NEAR(below->depth, c.bottomDepth, 1e-6);
    EXPECT_NEAR(below->farSize, above->localSize, 1e-12);
    EXPECT_NEAR(above->depth, c.topDepth, 1e-6);
    EXPECT_NEAR(above->farSize, below->localSize, 1e-12);
    // The measurement of the ray pass scales whatever the setting.
    slab->parameters.UseNodeSizes = false;
    MTmNode* bottom = NodeAt(model, c.x, c.x, 0);
    const double up[3] = {0, 0, 1};
    double far = -1.0;
    EXPECT_NEAR(bottom->MeasureDepth(up, far), c.bottomDepth, 1e-6);
    EXPECT_NEAR(far, above->localSize, 1e-12);
  }
}

// An L (a column 2 wide and 6 high on a foot 2 wide and 2 high, 2 deep): a
// walk from the foot's bottom that passes the re-entrant corner 4.4 degrees
// off keeps its depth but is not settled; straight up it is settled.
TEST(SurfacePass, WalkPastAnInnerCornerIsNotSettled) {
  Cubes l;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x)
      for (int z = 0; z < 6; ++z) l.push_back({x, y, z});
    for (int x = 2; x < 4; ++x)
      for (int z = 0; z < 2; ++z) l.push_back({x, y, z});
  }
  auto described = CubeModel(l);
  MTmModel& model = described->model;
  model.RunSurfacePass();
  MTmSurfacePass pass(&model, 1, 1.0, model.bounds);
  MTmNode* s = NodeAt(model, 3, 1, 0);
  ASSERT_TRUE(s);
  struct Case {
    double direction[3];
    double depth;
    int settled;
  };
  const double r = std::sqrt(34.0);
  const Case cases[] = {{{0, 0, 1}, 1.0, 2}, {{-3 / r, 0, 5 / r}, 0.5 * r, 0}};
  for (const Case& c : cases) {
    s->settled = 0;
    s->depth = -1;
    EXPECT_TRUE(pass.TraceNodeDepth(s, c.direction));
    EXPECT_NEAR(s->depth, c.depth, 1e-9);
    EXPECT_EQ(s->settled, c.settled);
  }
  EXPECT_TRUE(ModelIsValid(model, {}));
}

// A node without a depth of its own takes half the distance to the nearest
// layer-0 tetra neighbour whose surface faces its own, unless its own depth
// is smaller.
TEST(SurfacePass, DepthFromTheOpposingNeighbour) {
  auto described = CubeModel(Box(3, 3, 1));
  MTmModel& model = described->model;
  model.RunSurfacePass();
  MTmSurfacePass pass(&model, 1, 1.0, model.bounds);
  MTmNode* top = NodeAt(model, 1, 1, 1);
  ASSERT_TRUE(top);
  const double cases[][2] = {{-1.0, 0.5}, {0.3, 0.3}, {0.8, 0.5}};
  for (const auto& c : cases) {
    top->depth = c[0];
    pass.DepthFromOpposingNeighbour(top);
    EXPECT_DOUBLE_EQ(top->depth, c[1]) << c[0];
  }
}

// The walk primitives on one unit cube, from its corner at the origin.
TEST(SurfacePass, WalkSteps) {
  auto described = CubeModel({{0, 0, 0}});
  MTmModel& model = described->model;
  model.RunSurfacePass();
  MTmNode* origin = NodeAt(model, 0, 0, 0);
  MTmNode* x100 = NodeAt(model, 1, 0, 0);
  MTmNode* x110 = NodeAt(model, 1, 1, 0);
  MTmNode* x111 = NodeAt(model, 1, 1, 1);
  ASSERT_TRUE(origin && x100 && x110 && x111);
  struct Case {
    const char* name;
    double towards[3];
    int kind;
    const MTmNode* node;
    bool endFlag;
  };
  const Case cases[] = {
      {"1.5 degrees off a node snaps to it", {1, 1, 1.05}, MTmTraceState::kAtNode, x111, false},
      {"the middle of a face diagonal", {1, 0.5, 0.5}, MTmTraceState::kOnEdge, nullptr, false},
      {"0.6 degrees off the diagonal", {1, 0.505, 0.495}, MTmTraceState::kOnEdge, nullptr, false},
      {"inside a boundary face", {1, 0.55, 0.45}, MTmTraceState::kOnFace, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double d[3] = {c.towards[0], c.towards[1], c.towards[2]};
    const double length = Length(d);
    for (double& v : d) v /= length;
    MTmTraceState current(origin, d, 0.05);
    MTmTraceState next;
    ASSERT_TRUE(model.TraceRayStep(current, next));
    EXPECT_EQ(next.kind, c.kind);
    EXPECT_EQ(next.endFlag, c.endFlag);
    if (c.kind == MTmTraceState::kAtNode) {
      EXPECT_EQ(next.node, c.node);
    }
    if (c.kind == MTmTraceState::kOnEdge) {
      EXPECT_TRUE((next.edge[0] == x100 && next.edge[1] == x111) || (next.edge[0] == x111 && next.edge[1] == x100));
    }
    if (c.kind == MTmTraceState::kOnFace) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(next.position[i], c.towards[i], 1e-12);
      EXPECT_EQ(next.nextTetra, nullptr);
    }
  }
  // A triangle that does not face the ray is never hit.
  double d[3] = {1, 0.55, 0.45};
  const double length = Length(d);
  for (double& v : d) v /= length;
  MTmTraceState state(origin, d, 0.05);
  EXPECT_TRUE(origin->HitFace(origin->position, x100, x110, x111, state));
  EXPECT_EQ(state.node, nullptr);
  EXPECT_EQ(state.edge[0], nullptr);
  EXPECT_FALSE(origin->HitFace(origin->position, x100, x111, x110, state));
  EXPECT_TRUE(ModelIsValid(model, {}));
}

// The snap limits of a face hit, just inside and just outside each: a corner
// within the distance tolerance of the hit point, a corner within 3 degrees
// of it seen from the walking node, and a hit point within the tolerance of
// an edge's line near its end. The triangle lies in the plane x = 1 and
// faces +x; no node has surface triangles.
TEST(SurfacePass, HitFaceSnapLimits) {
  struct Case {
    const char* name;
    double from[3];
    double target[3];
    double tolerance;
    int corner;  // the corner hit, -1 for none
    bool edge;   // the edge (a, b) hit
    bool hit;
  };
  // a = (1, -1, 0), b = (1, 1, 0), c = (1, 0, 1); the corner tests walk from
  // next to b (the hit point is more than 3 degrees off b) and from straight
  // in front of c (beyond the distance tolerance of c).
  const double below29 = 1.0 - 10.0 * std::tan(2.9 * M_PI / 180.0);
  const double below31 = 1.0 - 10.0 * std::tan(3.1 * M_PI / 180.0);
  const Case cases[] = {
      {"0.99 tolerance from a corner", {0.99, 1, 0}, {1, 1.00099, 0}, 0.001, 1, false, true},
      {"1.01 tolerance from a corner", {0.99, 1, 0}, {1, 1.00101, 0}, 0.001, -1, false, false},
      {"2.9 degrees off a corner", {-9, 0, 1}, {1, 0, below29}, 0.001, 2, false, true},
      {"3.1 degrees off a corner", {-9, 0, 1}, {1, 0, below31}, 0.001, -1, false, true},
      {"0.99 tolerance off an edge", {0, 0.9, -1}, {1, 0.9, -0.00099}, 0.001, -1, true, true},
      {"1.01 tolerance off an edge", {0, 0.9, -1}, {1, 0.9, -0.00101}, 0.001, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    const double pa[3] = {1, -1, 0}, pb[3] = {1, 1, 0}, pc[3] = {1, 0, 1};
    MTmNode* s = model.AddNode(c.from);
    MTmNode* corners[3] = {model.AddNode(pa), model.AddNode(pb), model.AddNode(pc)};
    double d[3] = {c.target[0] - c.from[0], c.target[1] - c.from[1], c.target[2] - c.from[2]};
    const double length = Length(d);
    for (double& v : d) v /= length;
    MTmTraceState state(s, d, c.tolerance);
    EXPECT_EQ(s->HitFace(s->position, corners[0], corners[1], corners[2], state), c.hit);
    EXPECT_EQ(state.node, c.corner < 0 ? nullptr : corners[c.corner]);
    EXPECT_EQ(state.edge[0] != nullptr, c.edge);
    if (c.edge) {
      EXPECT_TRUE(state.edge[0] == corners[0] && state.edge[1] == corners[1]);
    }
    const double* reached = c.corner < 0 ? c.target : corners[c.corner]->position;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(state.position[i], reached[i], 1e-12);
  }
}

// Every boundary node of the sphere walks across to the far side: half the
// diameter, within the facets' deviation from the sphere.
TEST(SurfacePass, SphereDepthsAreTheRadius) {
  auto sphere = SphereModel();
  MTmModel& model = sphere->model;
  model.RunSurfacePass();
  ASSERT_TRUE(ModelIsValid(model, Delaunay()));
  const double centre[3] = {0, 0, 0};
  ExpectUnitInward(model, centre);
  for (const MTmNode* n : model.nodes) {
    if (n->faces.empty()) continue;
    EXPECT_NEAR(n->depth, 1.0, 0.03) << n->id;
  }
}

// Feature-edge thickness: a block's 90-degree edges are measured from both
// faces (each face is half the block thick); the 45-degree edges of a wedge
// are not measured.
TEST(SurfacePass, FeatureEdgeThickness) {
  auto block = CubeModel(Box(2, 2, 2));
  block->model.RunSurfacePass();
  ASSERT_EQ(block->model.edges.size(), 24u);
  for (const MTmEdge* e : block->model.edges) {
    EXPECT_NEAR(e->thickness, 1.0, 1e-9) << e->id;
    EXPECT_NEAR(e->faceA->thickness, 1.0, 1e-9);
    EXPECT_NEAR(e->faceB->thickness, 1.0, 1e-9);
  }

  // A prism over the right triangle (0,0), (1,0), (1,1): 45-degree edges at
  // (0,0) and (1,1), a 90-degree one at (1,0).
  auto wedge = std::make_unique<DescribedModel>();
  ReadTetraArrays(wedge->model, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1},
                  {0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5});
  DescribeBoundary(wedge->model);
  wedge->model.RunSurfacePass();
  int measured = 0, skipped = 0;
  for (const MTmEdge* e : wedge->model.edges) {
    ASSERT_TRUE(e->faceA && e->faceB);
    const double* a = e->faceA->normal;
    const double* b = e->faceB->normal;
    if (std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) < 0.5) {
      EXPECT_GT(e->thickness, 0.0) << e->id;
      ++measured;
    } else {
      EXPECT_EQ(e->thickness, -1.0) << e->id;
      ++skipped;
    }
  }
  EXPECT_EQ(skipped, 2);
  EXPECT_GT(measured, 0);
  EXPECT_TRUE(ModelIsValid(wedge->model, {}));
}

bool OnRim(const MTmNode* n) {
  const double* p = n->position;
  return p[0] == 0 || p[0] == 10 || p[1] == 0 || p[1] == 10;
}

// A plate 10 x 10 x 0.2: along every rim line the large faces (0.1 thick
// across) are thin faces and the rim faces (far thicker across the plate)
// their side faces; the patch counters follow; the feature edges are as
// before. With a size of 0.005 no edge is thin (it is 20 sizes thick).
TEST(SurfacePass, ThinPlateRims) {
  for (double size : {1.0, 0.005}) {
    SCOPED_TRACE(size);
    const double scale[3] = {1, 1, 0.2};
    auto plate = CubeModel(Box(10, 10, 1), scale);
    plate->parameters.Size = size;
    MTmModel& model = plate->model;
    std::map<const MTmNode*, int> counts;
    for (const MTmNode* n : model.nodes) counts[n] = n->featureEdgeCount;
    const std::size_t edgeCount = model.edges.size();
    model.RunSurfacePass();
    ASSERT_TRUE(ModelIsValid(model, {1, {0}, 20.0}));
    EXPECT_EQ(model.edges.size(), edgeCount);
    for (const MTmNode* n : model.nodes) EXPECT_EQ(n->featureEdgeCount, counts[n]) << n->id;
    std::map<const MTmPatch*, std::array<int, 2>> perPatch;
    for (const MTmFace* f : model.faces) {
      const bool large = std::fabs(f->normal[2]) > 0.5;
      // A large face with an edge on a rim line (not just across a corner).
      bool rimEdge = false;
      for (int k = 0; k < 3; ++k) {
        const MTmNode* a = f->nodes[(k + 1) % 3];
        const MTmNode* b = f->nodes[(k + 2) % 3];
        rimEdge = rimEdge || ((a->position[0] == b->position[0] && (a->position[0] == 0 || a->position[0] == 10)) ||
                              (a->position[1] == b->position[1] && (a->position[1] == 0 || a->position[1] == 10)));
      }
      int expected = 0;
      if (size == 1.0) expected = !large ? MTmSurfacePass::kSideFace : rimEdge ? MTmSurfacePass::kThinFace : 0;
      // A rim face at a vertical corner of the plate may stay unmarked: the
      // large corner triangle beside it already belongs to the other rim line.
      bool atCorner = false;
      for (const MTmNode* n : f->nodes) atCorner = atCorner || (OnRim(n) && (n->position[0] == 0 || n->position[0] == 10) &&
                                                               (n->position[1] == 0 || n->position[1] == 10));
      if (!(atCorner && !large && f->thinWall == 0)) {
        EXPECT_EQ(f->thinWall, expected) << f->id;
      }
      if (f->thinWall == 2) ++perPatch[f->patchRecord][0];
      if (f->thinWall == 1) ++perPatch[f->patchRecord][1];
    }
    for (const MTmPatch* p : model.patches) {
      EXPECT_EQ(p->thinFaceCount, perPatch[p][0]) << p->id;
      EXPECT_EQ(p->sideFaceCount, perPatch[p][1]) << p->id;
    }
    // The thin rim lines run into the plate's corners, except where a rim
    // face beside a corner stayed unmarked: there the line ends one cell
    // short, on the top and the bottom rim alike, ends that face each other
    // (these were joined for the spreading by the temporary edges, now gone).
    MTmSurfacePass pass(&model, 1, size, model.bounds);
    std::vector<MTmSurfacePass::ThinLineEnd> ends;
    pass.CollectThinLineEnds(ends);
    EXPECT_EQ(ends.size(), size == 1.0 ? 4u : 0u);
    for (const auto& end : ends) {
      const double* p = end.node->position;
      double nearest = 1e9;
      for (double x : {0.0, 10.0})
        for (double y : {0.0, 10.0}) nearest = std::min(nearest, std::hypot(p[0] - x, p[1] - y));
      EXPECT_DOUBLE_EQ(nearest, 1.0);
      int facing = 0;
      for (const auto& other : ends)
        facing += other.sidePatch == end.sidePatch && other.normal[2] * end.normal[2] < -0.99 ? 1 : 0;
      EXPECT_EQ(facing, 1);
    }
    int walked = 0;
    for (const MTmEdge* e : model.edges) walked += e->kind == 5 ? 1 : 0;
    EXPECT_EQ(walked > 0, size == 1.0);
  }
}

// A path of face neighbours runs along a row of the top face.
TEST(SurfacePass, StraightPathAlongFaceNeighbours) {
  auto block = CubeModel(Box(4, 4, 1));
  MTmModel& model = block->model;
  model.RunSurfacePass();
  MTmSurfacePass pass(&model, 1, 1.0, model.bounds);
  std::vector<MTmNode*> path;
  EXPECT_EQ(pass.FindStraightPath(NodeAt(model, 0, 1, 1), NodeAt(model, 2, 1, 1), path), 3);
  ASSERT_EQ(path.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(path[i], NodeAt(model, i, 1, 1)) << i;
  // At most 20 steps.
  path.clear();
  EXPECT_LE(pass.FindStraightPath(NodeAt(model, 0, 1, 1), NodeAt(model, 4, 3, 1), path), 21);
  EXPECT_EQ(path.front(), NodeAt(model, 0, 1, 1));
}

// The boundary walk, taken step by step up to the limit: the answer, the
// place reached and the node noted as the walking node's partner. Whether
// the steps came back to a place already met is noted.
bool WalkStepByStep(MTmNode* s, MTmTraceState& state, int maxSteps, bool& looped) {
  struct Place {
    const MTmNode* node;
    const MTmNode* edge;
    const MTmNode* face;
    double position[3];
  };
  std::vector<Place> places;
  for (int step = 0;; ++step) {
    if (state.node) {
      if (state.node != s && !state.node->triangles.empty()) return true;
    } else if (state.edge[0]) {
      if (state.edge[0]->SharesTriangle(state.edge[1])) return true;
    } else if (state.face[0] && state.endFlag) {
      return true;
    }
    if (step >= maxSteps) return false;
    const Place place{
        state.node, state.edge[0], state.face[0], {state.position[0], state.position[1], state.position[2]}};
    for (const Place& p : places) {
      looped = looped || (p.node == place.node && p.edge == place.edge && p.face == place.face &&
                          std::equal(p.position, p.position + 3, place.position));
    }
    places.push_back(place);
    bool stepped = false;
    if (state.node) {
      stepped = s->TraceFromNode(state.node, state);
    } else if (state.edge[0]) {
      stepped = s->TraceFromEdge(state.edge[0], state.edge[1], state.position, state);
    } else if (state.face[0]) {
      stepped = s->TraceFromFace(state.face[0], state.face[1], state.face[2], state.position, state);
    }
    if (!stepped) return false;
  }
}

void ExpectSameWalkEnd(const MTmTraceState& walked, const MTmTraceState& expected) {
  EXPECT_EQ(walked.node, expected.node);
  EXPECT_EQ(walked.edge[0], expected.edge[0]);
  EXPECT_EQ(walked.edge[1], expected.edge[1]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(walked.face[k], expected.face[k]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(walked.position[k], expected.position[k]);
}

// The boundary walk ends as the steps taken one by one do: from every
// boundary node of a slab along its normal tilted within an axis plane, and
// from a place on the edge of a thin wall where the walk from a far node
// snaps back and forth between two edges until the limit. The walk skips
// whole turns of such a loop: limits one step apart end it on either edge.
TEST(SurfacePass, WalkToBoundaryMatchesTheStepsOneByOne) {
  auto slab = DelaunayModel(BoxSurfacePoints(6, 6, 2, 6, 5, 3));
  MTmModel& model = slab->model;
  model.RunSurfacePass();
  int reached = 0;
  for (MTmNode* s : model.nodes) {
    if (s->triangles.empty()) continue;
    s->nodeClass = 3;
    for (int i = 0; i < 24; ++i) {
      double d[3] = {s->surfaceNormal[0], s->surfaceNormal[1], s->surfaceNormal[2]};
      const double tilts[6] = {0.02, 0.05, 0.1, -0.02, -0.05, -0.1};
      d[i % 3] += tilts[i / 4];
      const double length = Length(d);
      for (double& v : d) v /= length;
      SCOPED_TRACE(testing::Message() << "node " << s->id << " direction " << i);
      s->partner = nullptr;
      MTmTraceState expected(s, d, 0.01 * s->localSize);
      bool looped = false;
      const bool end = WalkStepByStep(s, expected, 100, looped);
      MTmNode* expectedPartner = s->partner;
      s->partner = nullptr;
      MTmTraceState walked(s, d, 0.01 * s->localSize);
      double farSize = -1.0;
      ASSERT_EQ(walked.WalkToBoundary(s, 100, nullptr, farSize), end);
      reached += end ? 1 : 0;
      EXPECT_EQ(s->partner, expectedPartner);
      ExpectSameWalkEnd(walked, expected);
    }
  }
  EXPECT_GT(reached, 0);

  // The tetras around the two edges, in their id order, and the walking node
  // far below them.
  const double points[][3] = {
      {2.3794276785338297e-05, 0.22002767026424408, 0.78230071067810059},
      {1.3065562598058023e-05, 0.2444738894701004, 0.78231054544448853},
      {0.0001426874368917197, 0.19560202956199646, 0.80668777227401733},
      {8.3990198618266732e-05, 0.22003850340843201, 0.80673724412918091},
      {7.3646457167342305e-05, 0.24448472261428833, 0.80674684047698975},
      {0.00033805554267019033, 0.19566243886947632, 0.83107596635818481},
      {0.00028328443295322359, 0.22009912133216858, 0.83112430572509766},
      {0.00027389288879930973, 0.2445453405380249, 0.83113354444503784},
      {0.00067354342900216579, 0.1958620548248291, 0.85532665252685547},
      {0.00062623206758871675, 0.2202993780374527, 0.85537207126617432},
      {0.14696615934371948, 0.17181070148944855, 1.0015063285827637},
      {0.17120826244354248, 0.17147250473499298, 1.001819372177124},
      {0.14695866405963898, 0.19620537757873535, 1.0016652345657349},
      {0.17120464146137238, 0.1958620548248291, 1.0020005702972412},
      {0.19559057056903839, 0.19566243886947632, 1.0021957159042358},
      {0.14695684611797333, 0.22064404189586639, 1.0017117261886597},
      {0.17120365798473358, 0.2202993780374527, 1.0020546913146973},
      {0.19559018313884735, 0.22009912133216858, 1.0022540092468262},
      {0.22002653777599335, 0.22003850340843201, 1.0023140907287598},
      {0.17120350897312164, 0.24474574625492096, 1.0020639896392822},
      {0.19559012353420258, 0.2445453405380249, 1.0022642612457275},
      {0.22002653777599335, 0.24448472261428833, 1.0023249387741089},
  };
  const int corners[][4] = {
      {6, 17, 16, 3},  {11, 13, 5, 14}, {5, 11, 10, 13}, {12, 16, 9, 6},  {4, 7, 16, 6},   {21, 1, 17, 18},
      {16, 9, 15, 12}, {16, 15, 7, 19}, {20, 16, 7, 19}, {2, 0, 18, 3},   {8, 5, 12, 6},   {15, 16, 7, 6},
      {15, 7, 9, 6},   {13, 17, 16, 6}, {16, 15, 9, 6},  {8, 5, 10, 13},  {8, 10, 12, 13}, {5, 8, 12, 13},
      {6, 13, 17, 3},  {4, 6, 16, 3},   {20, 7, 16, 4},  {17, 20, 16, 4}, {21, 20, 17, 4}, {21, 17, 1, 4},
      {5, 14, 13, 2},  {8, 12, 9, 6},   {13, 16, 12, 6}, {13, 12, 5, 6},  {0, 17, 18, 3},  {18, 1, 17, 0},
      {4, 16, 17, 3},  {0, 1, 17, 3},   {4, 17, 1, 3},   {14, 2, 18, 3},  {14, 18, 17, 3}, {2, 14, 13, 3},
      {14, 17, 13, 3}, {2, 13, 5, 3},   {13, 6, 5, 3},
  };
  MTmModel wall;
  std::vector<MTmNode*> nodes;
  for (const auto& p : points) nodes.push_back(wall.AddNode(p));
  for (const auto& c : corners) wall.AddTetra(nodes[c[0]], nodes[c[1]], nodes[c[2]], nodes[c[3]], -1, 0);
  for (MTmTetra* t : wall.tetras) t->LinkNeighbours(false);
  const double from[3] = {0.098464496433734894, 0.22002829611301422, -0.0003496797289699316};
  const double d[3] = {-0.052995716659439543, 8.073165381076655e-05, 0.99859473636613583};
  const double onEdge[3] = {0.051934900753001279, 0.2200991775247062, 0.87640437250156844};
  MTmNode* s = wall.AddNode(from);
  s->nodeClass = 3;
  auto start = [&] {
    MTmTraceState state(s, d, 0.00027236403700451483);
    state.node = nullptr;
    state.edge[0] = nodes[17];
    state.edge[1] = nodes[6];
    state.face[0] = nodes[3];
    state.face[1] = nodes[17];
    state.face[2] = nodes[6];
    for (int k = 0; k < 3; ++k) state.position[k] = onEdge[k];
    return state;
  };
  const MTmNode* lastEdges[2] = {nullptr, nullptr};
  for (int maxSteps : {1000, 1001}) {
    SCOPED_TRACE(maxSteps);
    MTmTraceState expected = start();
    bool looped = false;
    EXPECT_FALSE(WalkStepByStep(s, expected, maxSteps, looped));
    EXPECT_TRUE(looped);
    MTmTraceState walked = start();
    double farSize = -1.0;
    EXPECT_FALSE(walked.WalkToBoundary(s, maxSteps, nullptr, farSize));
    ExpectSameWalkEnd(walked, expected);
    lastEdges[maxSteps - 1000] = walked.edge[0];
  }
  EXPECT_NE(lastEdges[0], lastEdges[1]);
}

// The patch steps on hand-made patches.
struct PatchFixture {
  std::vector<std::unique_ptr<MTmNode>> nodes;
  MTmPatch patch{1, 1, nullptr};
  MTmNode* Add(double depth, int settled, bool feature) {
    const double p[3] = {double(nodes.size()), 0, 0};
    nodes.push_back(std::make_unique<MTmNode>(static_cast<int>(nodes.size()) + 1, p));
    MTmNode* n = nodes.back().get();
    n->depth = depth;
    n->settled = settled;
    n->featureEdgeCount = feature ? 2 : 0;
    n->patch = feature ? 0 : 1;
    patch.nodes.insert(n);
    return n;
  }
  static void Join(MTmNode* a, MTmNode* b) {
    a->neighbours.insert(b);
    b->neighbours.insert(a);
  }
};

TEST(PatchSteps, SpreadAndSeedDepths) {
  {
    SCOPED_TRACE("no settled smooth node: nothing happens");
    PatchFixture f;
    MTmNode* a = f.Add(-1, 0, false);
    MTmNode* b = f.Add(2, 0, false);
    MTmNode* c = f.Add(3, 2, true);
    PatchFixture::Join(a, b);
    PatchFixture::Join(b, c);
    f.patch.SpreadSizes();
    EXPECT_EQ(a->depth, -1);
    for (const MTmNode* n : {a, b, c}) EXPECT_EQ(n->settled, n == c ? 2 : 0);
  }
  {
    SCOPED_TRACE("a neighbour depth 10 times the smallest is capped at 1.2 x 4 x the smallest");
    PatchFixture f;
    MTmNode* n = f.Add(-1, 0, false);
    MTmNode* deep = f.Add(10, 2, false);
    MTmNode* shallow = f.Add(1, 2, false);
    MTmNode* lonely = f.Add(-1, 0, false);
    MTmNode* feature = f.Add(-1, 0, true);
    PatchFixture::Join(n, deep);
    PatchFixture::Join(n, shallow);
    f.patch.SpreadSizes();
    EXPECT_DOUBLE_EQ(n->depth, 1.2 * 4 * 1);
    // Without sized neighbours the depth stays unset; everything is settled.
    EXPECT_EQ(lonely->depth, -1);
    for (const MTmNode* m : {n, deep, shallow, lonely, feature}) EXPECT_EQ(m->settled, 2);
  }
  {
    SCOPED_TRACE("seeding from settled feature nodes of depths 2 and 3");
    PatchFixture f;
    MTmNode* f2 = f.Add(2, 2, true);
    MTmNode* s1 = f.Add(-1, 0, false);
    MTmNode* s2 = f.Add(-1, 0, false);
    MTmNode* s3 = f.Add(5, 0, false);
    MTmNode* f3 = f.Add(3, 2, true);
    PatchFixture::Join(f2, s1);
    PatchFixture::Join(s1, s2);
    PatchFixture::Join(s2, s3);
    PatchFixture::Join(s3, f3);
    f.patch.SpreadSizes();
    EXPECT_EQ(s1->settled, 0);
    f.patch.SeedFromFeatures();
    for (const MTmNode* s : {s1, s2, s3}) EXPECT_GE(s->depth, 2.0) << s->id;
    // The larger neighbour depth spreads: s2 sees s3's 5.
    EXPECT_GT(s2->depth, 2.0);
    // Feature nodes without faces keep their depth.
    EXPECT_EQ(f2->depth, 2);
    EXPECT_EQ(f3->depth, 3);
  }
}

// A feature node with faces takes the mean of its depth and the patch's
// neighbouring depth stretched by the tilt; with the patch turned against its
// normal it keeps its depth.
TEST(PatchSteps, FeatureDepthFollowsTheTilt) {
  for (double sign : {1.0, -1.0}) {
    PatchFixture f;
    MTmNode* feature = f.Add(3, 2, true);
    MTmNode* s = f.Add(1, 2, false);
    MTmNode* o = f.Add(-1, 0, false);
    o->position[0] = 0;
    o->position[1] = 1;
    PatchFixture::Join(feature, s);
    MTmFace face(1, feature, s, o);
    face.patch = 1;
    feature->surfaceNormal[2] = sign * face.normal[2];
    f.patch.AdjustFeatureSizes();
    EXPECT_DOUBLE_EQ(feature->depth, sign > 0 ? 2.0 : 3.0);
    for (MTmNode* n : {feature, s, o}) n->faces.clear();
  }
}

TEST(PatchSteps, DirectionsBlendTowardConvexFeatureNodes) {
  for (int thin : {0, 2}) {
    PatchFixture f;
    MTmNode* n = f.Add(1, 2, false);
    MTmNode* ridge = f.Add(1, 2, true);
    MTmNode* other = f.Add(1, 2, false);
    other->position[1] = 1;
    ridge->nodeClass = 4;
    PatchFixture::Join(n, ridge);
    n->direction[2] = 1;
    ridge->direction[0] = 1;
    n->spacing = 0.5;
    MTmFace face(1, n, ridge, other);
    face.thinWall = thin;
    f.patch.SmoothDirections();
    if (thin == 2) {
      EXPECT_EQ(n->direction[0], 0.0);
      EXPECT_EQ(n->direction[2], 1.0);
    } else {
      EXPECT_GT(n->direction[0], 0.0);
      EXPECT_GT(n->direction[2], n->direction[0]);
      EXPECT_NEAR(Length(n->direction), 1.0, 1e-12);
    }
    EXPECT_DOUBLE_EQ(n->spacing, 0.5);
    for (MTmNode* m : {n, ridge, other}) m->faces.clear();
  }
}

}  // namespace

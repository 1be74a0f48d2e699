// Surface repair passes and surface edge swaps on closed surfaces with one
// small defect each: the defect is removed, the surface stays closed, linked
// both ways and consistently oriented, and each pass reports its count only
// when it changed something.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/repair/InletRefinement.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/repair/SmoothSurfaceNodes.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/repair/SurfaceRepair.h"
#include "tetmesh/repair/SurfaceSwaps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

std::string Joined() {
  std::string all;
  for (const std::string& t : gTexts) all += t;
  return all;
}

// The index of the point at (x, y, z), or -1.
int PointAt(const SurfaceArrays& s, double x, double y, double z) {
  for (std::size_t i = 0; i < s.xyz.size() / 3; ++i)
    if (std::fabs(s.xyz[3 * i] - x) < 1e-12 && std::fabs(s.xyz[3 * i + 1] - y) < 1e-12 &&
        std::fabs(s.xyz[3 * i + 2] - z) < 1e-12)
      return static_cast<int>(i);
  return -1;
}

// Splits triangle k (a, b, c) into three at a new point p.
void SplitAt(SurfaceArrays* s, int k, double x, double y, double z) {
  const int w = s->AddPoint(x, y, z);
  const int a = s->triangles[3 * k], b = s->triangles[3 * k + 1], c = s->triangles[3 * k + 2];
  s->triangles[3 * k + 2] = w;
  s->AddTriangle(b, c, w);
  s->AddTriangle(c, a, w);
}

// The first triangle with every point on z = 0 and, when interiorEdge, its
// edge 0-1 off the cube's edges; else with edge 0-1 on the line y = 0.
int FaceTriangle(const SurfaceArrays& s, bool interiorEdge, int* a, int* b, int* c) {
  auto p = [&](int i, int d) { return s.xyz[3 * i + d]; };
  for (std::size_t k = 0; k < s.triangles.size() / 3; ++k) {
    const int* t = &s.triangles[3 * k];
    if (p(t[0], 2) != 0 || p(t[1], 2) != 0 || p(t[2], 2) != 0) continue;
    for (int r = 0; r < 3; ++r) {
      const int u = t[r], v = t[(r + 1) % 3], w = t[(r + 2) % 3];
      const double mx = (p(u, 0) + p(v, 0)) / 2, my = (p(u, 1) + p(v, 1)) / 2;
      const bool interior = mx > 0 && mx < 1 && my > 0 && my < 1;
      const bool onEdge = p(u, 1) == 0 && p(v, 1) == 0;
      if ((interiorEdge && interior) || (!interiorEdge && onEdge)) {
        *a = u;
        *b = v;
        *c = w;
        return static_cast<int>(k);
      }
    }
  }
  return -1;
}

class SurfaceRepair : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.verbose = 1;
    params.messageCallback = Collect;
    gTexts.clear();
  }
  void TearDown() override {
    if (model != nullptr) TetMesherFreeModel(model);
  }
  // The model as the driver prepares it for the repair sequence, classified.
  TetMesherModel* Build(const SurfaceArrays& s) {
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                static_cast<int>(s.triangles.size()), s.triangles.data(), &params);
    model->surface->linked = 1;
    ComputeBoundaryEdgeStats(model->surface);
    UpdateTriangleShapes(model);
    ComputeSurfaceCentroid(model->surface);
    OrientSurfaceOutward(model->surface);
    model->stage = 1;
    ClassifySurfaceNodes(model);
    gTexts.clear();
    return model;
  }
  TetMesherNode* Node(int id) {
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->id == id) return n;
    return nullptr;
  }
  int TriangleCount() const {
    int count = 0;
    for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) ++count;
    return count;
  }
  // Faults of a closed oriented surface: a missing neighbour, a neighbour
  // that does not run the shared edge the other way or does not link back, a
  // node list out of step with the triangles, an Euler characteristic other
  // than 2.
  std::string SurfaceFaults(int euler = 2) const {
    std::string faults;
    int triangles = 0;
    for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
      ++triangles;
      for (int k = 0; k < 3; ++k) {
        const TetMesherNode* b = t->nodes[(k + 1) % 3];
        const TetMesherNode* e = t->nodes[(k + 2) % 3];
        const TetMesherTriangle* nb = t->neighbours[k];
        if (nb == nullptr) {
          faults += "open edge; ";
          continue;
        }
        const int ib = TriangleNodeIndex(nb, b), ie = TriangleNodeIndex(nb, e);
        if (ib < 0 || ie < 0 || (ie + 1) % 3 != ib) faults += "edge not reversed; ";
        if (ib >= 0 && ie >= 0 && nb->neighbours[3 - ib - ie] != t) faults += "not linked back; ";
        if (!ListContains(t->nodes[k]->triangles, t)) faults += "triangle missing in node list; ";
      }
    }
    int nodes = 0;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->triangles == nullptr) continue;
      ++nodes;
      for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
        if (TriangleNodeIndex(static_cast<const TetMesherTriangle*>(c->item), n) < 0)
          faults += "stale node list; ";
    }
    if (nodes - triangles * 3 / 2 + triangles != euler)
      faults += "Euler characteristic " + std::to_string(euler) + " missed; ";
    return faults;
  }
  // The smallest distance between two surface nodes.
  double ClosestPair() const {
    double best = 1e37;
    for (const TetMesherNode* a = model->nodes; a != nullptr; a = a->next)
      for (const TetMesherNode* b = a->next; b != nullptr; b = b->next)
        if (a->triangles != nullptr && b->triangles != nullptr)
          best = std::fmin(best, Distance(a->xyz, b->xyz));
    return best;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

// Every pass on a clean cube: nothing changes and nothing is reported. The
// one exception is the edge swap, which turns the diagonals of the corner
// squares whose three nodes all lie on creases; a second sweep then finds
// nothing.
TEST_F(SurfaceRepair, CleanSurfaceIsLeftAloneAndSilent) {
  const std::vector<std::pair<const char*, std::function<void(TetMesherModel*)>>> passes = {
      {"MergeCloseNodes", MergeCloseNodes},
      {"ResolveOverlaps", ResolveOverlaps},
      {"SwapBoundaryFaces", [](TetMesherModel* m) { SwapBoundaryFaces(m); }},
      {"SwapSharpBoundaryFaces", [](TetMesherModel* m) { SwapSharpBoundaryFaces(m); }},
      {"FixFoldedAreas", [](TetMesherModel* m) { FixFoldedAreas(m); }},
      {"FixShortEdgesAtSoftCorners", [](TetMesherModel* m) { FixShortEdgesAtSoftCorners(m); }},
      {"FixLineElements", FixLineElements},
      {"AddNodesOnSmoothSurface", [](TetMesherModel* m) { AddNodesOnSmoothSurface(m); }},
      {"ResolveCollapsedFacets", ResolveCollapsedFacets},
  };
  for (const auto& [name, pass] : passes) {
    SCOPED_TRACE(name);
    if (model != nullptr) TetMesherFreeModel(model);
    Build(SubdividedCube(3));
    if (std::string(name) == "SwapBoundaryFaces") {
      const int trianglesBefore = TriangleCount();
      EXPECT_EQ(SwapBoundaryFaces(model), 12);
      EXPECT_EQ(Joined(), "Boundary faces swapped: 12\n");
      EXPECT_EQ(TriangleCount(), trianglesBefore);
      EXPECT_EQ(SurfaceFaults(), "");
      gTexts.clear();
    }
    const std::string before = ModelDigest(model);
    pass(model);
    EXPECT_EQ(ModelDigest(model), before);
    EXPECT_TRUE(gTexts.empty()) << Joined();
  }
}

struct MergeCase {
  const char* name;
  std::function<SurfaceArrays()> make;
  int mode;
  int removedId;   // the node that must be gone
  int receiverId;  // the node that must be left where it was (-1: any)
};

// One defect each; the ids are point indices of the fixture.
std::vector<MergeCase> MergeCases() {
  std::vector<MergeCase> cases;
  {
    // Two nodes 1e-9 apart joined by an edge on a flat face.
    SurfaceArrays s = SubdividedCube(2);
    int a, b, c;
    const int k = FaceTriangle(s, true, &a, &b, &c);
    double dir[3], len = 0;
    for (int d = 0; d < 3; ++d) {
      dir[d] = (s.xyz[3 * a + d] + s.xyz[3 * b + d] + s.xyz[3 * c + d]) / 3 - s.xyz[3 * a + d];
      len += dir[d] * dir[d];
    }
    len = std::sqrt(len);
    const int w = static_cast<int>(s.xyz.size() / 3);
    SplitAt(&s, k, s.xyz[3 * a] + 1e-9 * dir[0] / len, s.xyz[3 * a + 1] + 1e-9 * dir[1] / len,
            s.xyz[3 * a + 2] + 1e-9 * dir[2] / len);
    cases.push_back({"near-coincident", [s] { return s; }, 0, w, -1});
  }
  {
    // A crease node 32 times nearer to one crease neighbour than the other.
    SurfaceArrays s = SubdividedCube(2);
    const int m = PointAt(s, 0.5, 0, 0);
    s.xyz[3 * m] = 0.03;
    cases.push_back({"crease", [s] { return s; }, 0, m, PointAt(s, 0, 0, 0)});
  }
  {
    // A smooth node with three triangles in the middle of a face triangle.
    SurfaceArrays s = SubdividedCube(2);
    int a, b, c;
    const int k = FaceTriangle(s, true, &a, &b, &c);
    const int w = static_cast<int>(s.xyz.size() / 3);
    double p[3];
    for (int d = 0; d < 3; ++d) p[d] = (s.xyz[3 * a + d] + s.xyz[3 * b + d] + s.xyz[3 * c + d]) / 3;
    SplitAt(&s, k, p[0], p[1], p[2]);
    cases.push_back({"smooth three-triangle", [s] { return s; }, 0, w, -1});
  }
  return cases;
}

TEST_F(SurfaceRepair, MergeCloseNodesRemovesOneDefectNodeEach) {
  for (const MergeCase& mc : MergeCases()) {
    SCOPED_TRACE(mc.name);
    if (model != nullptr) TetMesherFreeModel(model);
    params.mode = mc.mode;
    Build(mc.make());
    const int trianglesBefore = TriangleCount();
    double receiver[3] = {0, 0, 0};
    if (mc.receiverId >= 0) Copy(Node(mc.receiverId)->xyz, receiver);
    MergeCloseNodes(model);
    EXPECT_EQ(Joined(), "Merged close nodes: 1\n");
    EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
    const TetMesherNode* removed = Node(mc.removedId);
    EXPECT_TRUE(removed == nullptr || removed->triangles == nullptr);
    if (mc.receiverId >= 0) {
      ASSERT_NE(Node(mc.receiverId), nullptr);
      EXPECT_EQ(Distance(Node(mc.receiverId)->xyz, receiver), 0.0);
      EXPECT_NE(Node(mc.receiverId)->triangles, nullptr);
    }
    EXPECT_GT(ClosestPair(), 1e-3);
    EXPECT_EQ(SurfaceFaults(), "");
    EXPECT_TRUE(CheckModel(model).empty());
  }
}

// A triangle made obtuse by a node next to its long edge: swapped on a flat
// face, left alone where the edge lies on the cube's crease.
TEST_F(SurfaceRepair, ObtuseTriangleSwappedOnlyOnFlatPatch) {
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "crease");
    if (model != nullptr) TetMesherFreeModel(model);
    SurfaceArrays s = SubdividedCube(2);
    int a, b, c;
    const int k = FaceTriangle(s, flat, &a, &b, &c);
    ASSERT_GE(k, 0);
    double p[3];
    for (int d = 0; d < 3; ++d) p[d] = 0.49 * (s.xyz[3 * a + d] + s.xyz[3 * b + d]) + 0.02 * s.xyz[3 * c + d];
    SplitAt(&s, k, p[0], p[1], p[2]);
    Build(s);
    const int swaps = SwapBoundaryFaces(model);
    const bool edgeKept = FindTriangleWithNodes(Node(a), Node(b)) != nullptr;
    if (flat) {
      EXPECT_GT(swaps, 0);
      EXPECT_FALSE(edgeKept);
      EXPECT_EQ(Joined(), "Boundary faces swapped: " + std::to_string(swaps) + "\n");
    } else {
      EXPECT_TRUE(edgeKept);
    }
    EXPECT_EQ(SurfaceFaults(), "");
    EXPECT_TRUE(CheckModel(model).empty());
  }
}

// A node on a face, 1e-4 off the long edge of its triangle: the line
// triangle is swapped where the edge lies inside the face and collapsed where
// the edge is a crease of the cube.
TEST_F(SurfaceRepair, LineElementSwappedOrCollapsed) {
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "crease");
    if (model != nullptr) TetMesherFreeModel(model);
    SurfaceArrays s = SubdividedCube(2);
    int a, b, c;
    const int k = FaceTriangle(s, flat, &a, &b, &c);
    ASSERT_GE(k, 0);
    double p[3];
    for (int d = 0; d < 3; ++d)
      p[d] = 0.4999 * (s.xyz[3 * a + d] + s.xyz[3 * b + d]) + 0.0002 * s.xyz[3 * c + d];
    const int w = static_cast<int>(s.xyz.size() / 3);
    SplitAt(&s, k, p[0], p[1], p[2]);
    Build(s);
    const int trianglesBefore = TriangleCount();
    FixLineElements(model);
    EXPECT_EQ(Joined(), "Fixed line elements: 1\n");
    // Swapped, the long edge is gone; collapsed, the node is gone and the
    // triangle it split is back.
    EXPECT_EQ(FindTriangleWithNodes(Node(a), Node(b)) == nullptr, flat);
    if (flat) {
      EXPECT_EQ(TriangleCount(), trianglesBefore);
    } else {
      EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
      EXPECT_TRUE(Node(w) == nullptr || Node(w)->triangles == nullptr);
    }
    EXPECT_EQ(SurfaceFaults(), "");
  }
}

// Two cubes touching in one corner: the shared node is split into two nodes,
// one per cube, which are then moved apart.
TEST_F(SurfaceRepair, BowTieNodeSplitAndMovedApart) {
  SurfaceArrays s = SubdividedCube(2);
  const SurfaceArrays second = SubdividedCube(2);
  const int shared = PointAt(s, 1, 1, 1);
  std::vector<int> map;
  for (std::size_t i = 0; i < second.xyz.size() / 3; ++i) {
    const double* q = &second.xyz[3 * i];
    map.push_back(q[0] == 0 && q[1] == 0 && q[2] == 0 ? shared : s.AddPoint(q[0] + 1, q[1] + 1, q[2] + 1));
  }
  for (std::size_t k = 0; k < second.triangles.size(); k += 3)
    s.AddTriangle(map[second.triangles[k]], map[second.triangles[k + 1]], map[second.triangles[k + 2]]);
  Build(s);
  const int lastId = model->lastNodeId;
  ResolveCollapsedFacets(model);
  EXPECT_EQ(Joined(), "Resolved collapsed facets: 1\n");
  // The copy is the newest node; its triangles are those of one cube, the
  // original keeps the other's, and each copy moved into its own cube.
  TetMesherNode* copy = model->nodes;
  ASSERT_EQ(copy->id, lastId + 1);
  TetMesherNode* original = Node(shared);
  ASSERT_NE(copy->triangles, nullptr);
  ASSERT_NE(original->triangles, nullptr);
  const int firstCubePoints = static_cast<int>(SubdividedCube(2).xyz.size() / 3);
  auto cubeOf = [&](const TetMesherNode* n) {
    std::set<bool> second;
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
      for (const TetMesherNode* q : static_cast<const TetMesherTriangle*>(c->item)->nodes)
        if (q != n) second.insert(q->id >= firstCubePoints);
    return second;
  };
  const std::set<bool> copyCube = cubeOf(copy), originalCube = cubeOf(original);
  ASSERT_EQ(copyCube.size(), 1u);
  ASSERT_EQ(originalCube.size(), 1u);
  EXPECT_NE(*copyCube.begin(), *originalCube.begin());
  for (const TetMesherNode* n : {copy, original}) {
    const bool inSecond = *cubeOf(n).begin();
    for (int d = 0; d < 3; ++d) EXPECT_EQ(n->xyz[d] > 1.0, inSecond);
  }
  EXPECT_EQ(SurfaceFaults(4), "");
}

// A sliver along a straight crease: the crease edge R-Q of the cube is
// replaced by the path R-N-Q, N slightly off both faces, and the sliver
// (R, Q, N) tilted against the face y = 0. The crease swap turns R-Q into N-X
// (X across it on the face y = 0) and clears the three nodes' classes.
// The fixture of the test below: point ids of N, R and Q.
SurfaceArrays CreaseSliver(int* n, int* r, int* q) {
  SurfaceArrays s = SubdividedCube(4);
  *r = PointAt(s, 0.25, 0, 0);
  *q = PointAt(s, 0.5, 0, 0);
  auto p = [&](int i, int d) { return s.xyz[3 * i + d]; };
  int k = -1, slot = -1;
  for (std::size_t t = 0; t < s.triangles.size() / 3 && k < 0; ++t)
    for (int j = 0; j < 3; ++j) {
      const int a = s.triangles[3 * t + j], b = s.triangles[3 * t + (j + 1) % 3];
      const int c = s.triangles[3 * t + (j + 2) % 3];
      if (((a == *r && b == *q) || (a == *q && b == *r)) && p(c, 2) == 0) {
        k = static_cast<int>(t);
        slot = j;
      }
    }
  const int a = s.triangles[3 * k + slot], b = s.triangles[3 * k + (slot + 1) % 3];
  const int c = s.triangles[3 * k + (slot + 2) % 3];
  *n = s.AddPoint(0.375, -0.003, 0.006);
  s.triangles[3 * k] = a;
  s.triangles[3 * k + 1] = *n;
  s.triangles[3 * k + 2] = c;
  s.AddTriangle(*n, b, c);
  s.AddTriangle(a, b, *n);
  return s;
}

TEST_F(SurfaceRepair, SliverAlongStraightCreaseIsSwapped) {
  int n, r, q;
  const SurfaceArrays s = CreaseSliver(&n, &r, &q);
  Build(s);
  ASSERT_EQ(Node(n)->surfaceClass, kClassFeature);
  ASSERT_TRUE(ListContains(Node(n)->featureNeighbours, Node(r)));
  ASSERT_TRUE(ListContains(Node(n)->featureNeighbours, Node(q)));
  const int swaps = SwapSharpBoundaryFaces(model);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(Joined(), "Boundary faces with sharp edges swapped: 1\n");
  EXPECT_EQ(FindTriangleWithNodes(Node(r), Node(q)), nullptr);
  for (int id : {n, r, q}) {
    EXPECT_EQ(Node(id)->surfaceClass, 0);
    EXPECT_EQ(Node(id)->featureCount, 0);
  }
  EXPECT_EQ(SurfaceFaults(), "");
}

// A face node pushed just across the far edge of one of its triangles: that
// triangle lies folded onto both its neighbours at the node, whose two
// folded edges make it a crease node. The node is merged away and the face is
// flat and consistently oriented again.
TEST_F(SurfaceRepair, FoldedTriangleIsRemoved) {
  SurfaceArrays s = SubdividedCube(4);
  const int n = PointAt(s, 0.5, 0.5, 0);
  ASSERT_GE(n, 0);
  int k = -1;
  for (std::size_t t = 0; t < s.triangles.size() / 3 && k < 0; ++t)
    for (int j = 0; j < 3; ++j)
      if (s.triangles[3 * t + j] == n) k = static_cast<int>(t);
  ASSERT_GE(k, 0);
  double mid[3];
  for (int d = 0; d < 3; ++d) {
    mid[d] = 0;
    for (int j = 0; j < 3; ++j)
      if (s.triangles[3 * k + j] != n) mid[d] += 0.5 * s.xyz[3 * s.triangles[3 * k + j] + d];
  }
  for (int d = 0; d < 3; ++d) s.xyz[3 * n + d] += 1.1 * (mid[d] - s.xyz[3 * n + d]);
  Build(s);
  ASSERT_EQ(Node(n)->featureCount, 2);
  const int trianglesBefore = TriangleCount();
  EXPECT_EQ(FixFoldedAreas(model), 1);
  EXPECT_EQ(Joined(), "Fixed folded areas: 1\n");
  EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
  EXPECT_TRUE(Node(n) == nullptr || Node(n)->triangles == nullptr);
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    if (t->nodes[0]->xyz[2] == 0 && t->nodes[1]->xyz[2] == 0 && t->nodes[2]->xyz[2] == 0)
      EXPECT_NEAR(t->normal[2], -1.0, 1e-12);
  EXPECT_EQ(SurfaceFaults(), "");
}

// A prism whose top face is a strip between two creases triangulated only
// between crease nodes: a wide triangle (a, n, b) at a slightly bent crease
// node n, then (a, b, g) and (a, g, x) with ever longer cross edges. The
// top of x is raised by lift (a bend of the strip's third triangle).
SurfaceArrays StripPrism(double lift) {
  const double poly[5][2] = {{0, 0.1}, {1, 0}, {2, 0.1}, {3.5, 0.6}, {-2, 0.6}};  // a n b g x
  SurfaceArrays s;
  for (int i = 0; i < 5; ++i) s.AddPoint(poly[i][0], poly[i][1], i == 4 ? 1 + lift : 1);
  for (int i = 0; i < 5; ++i) s.AddPoint(poly[i][0], poly[i][1], 0);
  s.AddTriangle(0, 1, 2);
  s.AddTriangle(0, 2, 3);
  s.AddTriangle(0, 3, 4);
  s.AddTriangle(5, 7, 6);
  s.AddTriangle(5, 8, 7);
  s.AddTriangle(5, 9, 8);
  for (int i = 0; i < 5; ++i) {
    const int j = (i + 1) % 5;
    s.AddTriangle(5 + i, 5 + j, j);
    s.AddTriangle(5 + i, j, i);
  }
  return s;
}

// The bottom face is the same strip, always flat: it gets its node whatever
// the lift; the top only when flat.
TEST_F(SurfaceRepair, FlatCreaseStripGetsOneSmoothNode) {
  for (const double lift : {0.0, 0.1}) {
    SCOPED_TRACE(lift);
    if (model != nullptr) TetMesherFreeModel(model);
    Build(StripPrism(lift));
    ASSERT_EQ(Node(1)->surfaceClass, kClassFeature);
    ASSERT_EQ(Node(6)->surfaceClass, kClassFeature);
    const int lastId = model->lastNodeId;
    const int expected = lift > 0 ? 1 : 2;
    EXPECT_EQ(AddNodesOnSmoothSurface(model), expected);
    EXPECT_EQ(Joined(), "Add nodes on smooth surface: " + std::to_string(expected) + "\n");
    // The front edge g-x of each walk is split at its midpoint.
    std::set<double> heights;
    for (const TetMesherNode* m = model->nodes; m != nullptr; m = m->next) {
      if (m->id <= lastId) continue;
      ASSERT_NE(m->triangles, nullptr);
      EXPECT_NEAR(m->xyz[0], 0.75, 1e-12);
      EXPECT_NEAR(m->xyz[1], 0.6, 1e-12);
      heights.insert(m->xyz[2]);
      EXPECT_EQ(m->surfaceClass, kClassSmooth);
      EXPECT_EQ(m->kind, kNodeRecovery);
    }
    const std::set<double> expectedHeights = lift > 0 ? std::set<double>{0.0} : std::set<double>{0.0, 1.0};
    EXPECT_EQ(heights, expectedHeights);
    EXPECT_EQ(SurfaceFaults(), "");
  }
}

// A flat spike folded back onto the face: the thin face triangle (A, B, C)
// is replaced by (A, B, N), (B, C, N), (C, A, N) with N in the face beyond
// C, so the spike's two sides lie exactly on each other along the creases
// N-A and N-B. N is merged into C and the face is whole again.
TEST_F(SurfaceRepair, SheetsLyingOnEachOtherAreResolved) {
  SurfaceArrays s = SubdividedCube(4);
  int a, b, d;
  const int k = FaceTriangle(s, true, &a, &b, &d);
  ASSERT_GE(k, 0);
  double mid[3], c[3], n[3];
  for (int i = 0; i < 3; ++i) {
    mid[i] = 0.5 * (s.xyz[3 * a + i] + s.xyz[3 * b + i]);
    c[i] = mid[i] + 0.05 * (s.xyz[3 * d + i] - mid[i]);
    n[i] = mid[i] + 0.4 * (s.xyz[3 * d + i] - mid[i]);
  }
  const int ci = s.AddPoint(c[0], c[1], c[2]);
  const int ni = s.AddPoint(n[0], n[1], n[2]);
  s.triangles[3 * k] = b;
  s.triangles[3 * k + 1] = d;
  s.triangles[3 * k + 2] = ci;
  s.AddTriangle(d, a, ci);
  s.AddTriangle(a, b, ni);
  s.AddTriangle(b, ci, ni);
  s.AddTriangle(ci, a, ni);
  Build(s);
  ASSERT_EQ(Node(ni)->surfaceClass, kClassFeature);
  const int trianglesBefore = TriangleCount();
  ResolveOverlaps(model);
  EXPECT_EQ(Joined(), "Resolved overlaps: 1\n");
  EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
  EXPECT_TRUE(Node(ni) == nullptr || Node(ni)->triangles == nullptr);
  ASSERT_NE(Node(ci), nullptr);
  EXPECT_NE(FindTriangleWithNodes(Node(a), Node(b)), nullptr);
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    if (t->nodes[0]->xyz[2] == 0 && t->nodes[1]->xyz[2] == 0 && t->nodes[2]->xyz[2] == 0)
      EXPECT_NEAR(t->normal[2], -1.0, 1e-12);
  EXPECT_EQ(SurfaceFaults(), "");
}

// The repair passes in the driver's order (without the node centring) on a
// cube with a face node dragged over its neighbours, a near-coincident node
// and a marked inlet node: the digest of the result and the messages, the
// same twice in one process and in a child.
std::string RepairedDigest() {
  SurfaceArrays s = SubdividedCube(4);
  int a, b, c;
  const int k = FaceTriangle(s, true, &a, &b, &c);
  SplitAt(&s, k, s.xyz[3 * a] + 1e-9, s.xyz[3 * a + 1] + 2e-9, s.xyz[3 * a + 2]);
  const int n = PointAt(s, 0.5, 0.5, 1);
  const int m = PointAt(s, 0.25, 0.75, 1);
  s.xyz[3 * n] = 0.22;  // dragged across its neighbours: its triangles overlap others
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.verbose = 1;
  params.messageCallback = Collect;
  gTexts.clear();
  TetMesherModel* model =
      TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                          s.triangles.data(), &params);
  model->surface->linked = 1;
  ComputeBoundaryEdgeStats(model->surface);
  UpdateTriangleShapes(model);
  ComputeSurfaceCentroid(model->surface);
  OrientSurfaceOutward(model->surface);
  model->stage = 1;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next)
    if (p->id == m) {
      p->sizeLock = 2;
      p->size = 0.05;
    }
  ClassifySurfaceNodes(model);
  MergeCloseNodes(model);
  ResolveOverlaps(model);
  AddNodesOnSmoothSurface(model);
  SwapBoundaryFaces(model);
  SwapSharpBoundaryFaces(model);
  FixFoldedAreas(model);
  ResolveCollapsedFacets(model);
  FixShortEdgesAtSoftCorners(model);
  FixLineElements(model);
  ClassifySurfaceNodes(model);
  RefineNearInlets(model);
  UpdateTriangleShapes(model);
  std::string out = Joined() + ModelDigest(model);
  TetMesherFreeModel(model);
  return out;
}

TEST(SurfaceRepairRun, RepairIsDeterministic) {
  const std::string first = RepairedDigest();
  EXPECT_NE(first.find("Merged close nodes: 1\n"), std::string::npos) << first.substr(0, 300);
  EXPECT_NE(first.find("Inserted node on surface near inlets: "), std::string::npos);
  EXPECT_EQ(RepairedDigest(), first);
  EXPECT_EQ(InChildProcess(RepairedDigest), first);
}

// A face node split into two nodes 2 x 0.0219 apart across the line of
// two of its neighbours N and D, with the slivers (at N and D, 10 degrees)
// between the halves: the short edge is not short against the slivers' mean
// edge length, so only mode 5, which drops that limit, merges it.
SurfaceArrays SplitFaceNode() {
  SurfaceArrays s = SubdividedCube(4);
  const double delta = 0.25 * std::tan(5 * 3.14159265358979323846 / 180);
  const int v2 = PointAt(s, 0.5, 0.5, 0);
  const int ends[2] = {PointAt(s, 0.75, 0.5, 0), PointAt(s, 0.25, 0.5, 0)};
  const int v1 = s.AddPoint(0.5, 0.5 - delta, 0);
  s.xyz[3 * v2 + 1] = 0.5 + delta;
  std::vector<int> sliver;
  const std::size_t count = s.triangles.size() / 3;
  for (std::size_t t = 0; t < count; ++t) {
    int* tri = &s.triangles[3 * t];
    const int j = tri[0] == v2 ? 0 : tri[1] == v2 ? 1 : tri[2] == v2 ? 2 : -1;
    if (j < 0) continue;
    double y = 0;
    for (int i = 0; i < 3; ++i) y += i == j ? 0.5 : s.xyz[3 * tri[i] + 1];
    if (y / 3 >= 0.5) continue;
    tri[j] = v1;
    // The directed edge between v1 and an end decides the sliver's order.
    for (int x : ends)
      for (int i = 0; i < 3; ++i) {
        if (tri[i] == v1 && tri[(i + 1) % 3] == x) sliver.insert(sliver.end(), {x, v1, v2});
        if (tri[i] == x && tri[(i + 1) % 3] == v1) sliver.insert(sliver.end(), {v1, x, v2});
      }
  }
  for (std::size_t i = 0; i < sliver.size(); i += 3) s.AddTriangle(sliver[i], sliver[i + 1], sliver[i + 2]);
  return s;
}

TEST_F(SurfaceRepair, ModeFiveDropsTheShortEdgeLimit) {
  for (const int mode : {0, 5}) {
    SCOPED_TRACE(mode);
    if (model != nullptr) TetMesherFreeModel(model);
    params.mode = mode;
    Build(SplitFaceNode());
    ASSERT_EQ(SurfaceFaults(), "");
    const int trianglesBefore = TriangleCount();
    MergeCloseNodes(model);
    if (mode == 5) {
      EXPECT_EQ(Joined(), "Merged close nodes: 1\n");
      EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
    } else {
      EXPECT_TRUE(gTexts.empty()) << Joined();
      EXPECT_EQ(TriangleCount(), trianglesBefore);
    }
    EXPECT_EQ(SurfaceFaults(), "");
  }
}

// On a tetrahedron every swap would join two nodes that already share a
// triangle: refused whatever the normal limit, by both tests' callers.
TEST_F(SurfaceRepair, SwapNeverCreatesAnExistingEdge) {
  Build(Tetrahedron());
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SurfaceSwapAllowed(t, i, 3.2), 0);
  const std::string before = ModelDigest(model);
  EXPECT_EQ(SwapBoundaryFaces(model), 0);
  EXPECT_EQ(ModelDigest(model), before);
  EXPECT_TRUE(gTexts.empty());
}

// A crease node with three triangles where the crease bends softly (166
// degrees) goes into its first crease neighbour, which straightens the
// crease; it stays when its third neighbour Y sees the crease neighbours
// at more than 120 degrees (147 with Y at height 0.05).
TEST_F(SurfaceRepair, SoftCornerNodeMergedIntoItsCreaseNeighbour) {
  struct Case {
    double height;
    int fixed;
  };
  for (const Case c : {Case{0.5, 1}, Case{0.05, 0}}) {
    SCOPED_TRACE(c.height);
    if (model != nullptr) TetMesherFreeModel(model);
    Build(SoftCorner(0.02, c.height, 0.0));
    ASSERT_EQ(SurfaceFaults(), "");
    TetMesherNode* n = Node(0);
    ASSERT_EQ(n->featureCount, 2);
    ASSERT_EQ(ListLength(n->triangles), 3);
    const int trianglesBefore = TriangleCount();
    EXPECT_EQ(FixShortEdgesAtSoftCorners(model), c.fixed);
    EXPECT_EQ(SurfaceFaults(), "");
    if (c.fixed == 0) {
      EXPECT_TRUE(gTexts.empty()) << Joined();
      EXPECT_EQ(TriangleCount(), trianglesBefore);
      continue;
    }
    EXPECT_EQ(Joined(), "Fixed short edges at soft corners: 1\n");
    EXPECT_EQ(TriangleCount(), trianglesBefore - 2);
    // N stays in the node list without triangles; the crease runs straight
    // from P0 to P1, whose classes are cleared.
    EXPECT_EQ(Node(0), n);
    EXPECT_EQ(n->triangles, nullptr);
    EXPECT_EQ(Node(1)->surfaceClass, 0);
    EXPECT_EQ(Node(2)->surfaceClass, 0);
    for (const TetMesherNode* p = model->nodes; p != nullptr; p = p->next)
      if (p->triangles != nullptr) EXPECT_GE(p->xyz[1], 0.0) << p->id;
  }
}

}  // namespace

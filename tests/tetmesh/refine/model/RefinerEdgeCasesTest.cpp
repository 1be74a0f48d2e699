// The edge cases of the geometry kernel, the model records and the element
// operations, as one table: each row builds what it needs and checks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct P {
  double x, y, z;
  operator const double*() const { return &x; }
};

MTmNode* Node(MTmModel& m, double x, double y, double z) {
  const double p[3] = {x, y, z};
  return m.AddNode(p);
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether every stored face normal points away from the node opposite it.
bool NormalsPointOut(const MTmTetra* t) {
  for (int k = 0; k < 4; ++k) {
    const double* on = t->nodes[(k + 1) % 4]->position;
    const double* off = t->nodes[k]->position;
    const double d[3] = {off[0] - on[0], off[1] - on[1], off[2] - on[2]};
    if (!(Dot(d, t->faceNormals[k]) < 0.0)) return false;
  }
  return true;
}

// A corner tetra (0,0,0), (1,0,0), (0,1,0), (0,0,1) in the given node order.
struct Corner {
  MTmModel model;
  MTmNode* o = Node(model, 0, 0, 0);
  MTmNode* x = Node(model, 1, 0, 0);
  MTmNode* y = Node(model, 0, 1, 0);
  MTmNode* z = Node(model, 0, 0, 1);
};

// Two tetrahedra over the triangle (x, y, z): one with o, one with the far
// point f.
struct Pair : Corner {
  MTmNode* f = Node(model, 1, 1, 1);
  MTmTetra* a = model.AddTetraLinked(o, x, y, z, -1);
  MTmTetra* b = model.AddTetraLinked(f, x, y, z, -1);
};

struct Case {
  const char* name;
  std::function<void()> check;
};

const Case kCases[] = {
    // Geometry kernel.
    {"shape ratio of collinear, equilateral and not-a-number triangles",
     [] {
       EXPECT_EQ(TriangleShapeRatio(P{0, 0, 0}, P{1, 0, 0}, P{3, 0, 0}), 100000.0);
       EXPECT_NEAR(TriangleShapeRatio(P{0, 0, 0}, P{1, 0, 0}, P{0.5, std::sqrt(0.75), 0}), 2.0 / std::sqrt(3.0),
                   1e-12);
       const double nan = std::numeric_limits<double>::quiet_NaN();
       EXPECT_EQ(TriangleShapeRatio(P{0, 0, 0}, P{1, nan, 0}, P{0, 1, 0}), -1.0);
     }},
    {"triangle normal and area",
     [] {
       double n[3] = {7, 7, 7};
       EXPECT_EQ(TriangleNormal(P{0, 0, 0}, P{1, 1, 1}, P{2, 2, 2}, n), 0.0);
       EXPECT_EQ(n[0], 0.0);
       EXPECT_EQ(n[1], 0.0);
       EXPECT_EQ(n[2], 0.0);
       EXPECT_DOUBLE_EQ(TriangleNormal(P{0, 0, 0}, P{2, 0, 0}, P{0, 3, 0}, n), 6.0);
       EXPECT_EQ(n[2], 1.0);
       EXPECT_DOUBLE_EQ(TriangleArea(P{0, 0, 0}, P{2, 0, 0}, P{0, 3, 0}), 3.0);
       double v[3] = {0, 0, 0};
       EXPECT_EQ(NormalizeVector(v), 0.0);
       EXPECT_EQ(Normalize(v), 0.0);
       double w[3] = {3, 0, 4};
       EXPECT_EQ(Normalize(w), 5.0);
       EXPECT_DOUBLE_EQ(w[2], 0.8);
     }},
    {"vector angle of near-parallel, opposite and perpendicular vectors",
     [] {
       const double tiny = VectorAngle(P{1, 0, 0}, P{1, 1e-9, 0});
       EXPECT_FALSE(std::isnan(tiny));
       EXPECT_GE(tiny, 0.0);
       EXPECT_LT(tiny, 1e-7);
       EXPECT_EQ(VectorAngle(P{1, 2, 3}, P{-2, -4, -6}), kPi);
       EXPECT_EQ(VectorAngle(P{1, 0, 0}, P{0, 5, 0}), kPi / 2);
       EXPECT_EQ(VectorAngle(P{0, 0, 0}, P{0, 5, 0}), kPi / 2);
     }},
    {"projection onto a line: ends first, then the unclamped foot",
     [] {
       double q[3];
       EXPECT_EQ(ProjectPointToLine(P{0.5, 0.01, 0}, P{0, 0, 0}, P{1, 0, 0}, q, 2.0), 0.0);
       EXPECT_EQ(q[0], 1.0);  // b is tested before a
       EXPECT_DOUBLE_EQ(ProjectPointToLine(P{3, 1, 0}, P{0, 0, 0}, P{2, 0, 0}, q, 1e-6), 1.0);
       EXPECT_DOUBLE_EQ(q[0], 3.0);
       EXPECT_NEAR(q[1], 0.0, 1e-15);
       EXPECT_EQ(ProjectPointToLine(P{0, 0, 0}, P{0, 0, 0}, P{2, 0, 0}, q, 0.0), 0.0);
       EXPECT_EQ(q[0], 0.0);
     }},
    {"point in triangle: corners and edges inside, outside point not",
     [] {
       const P a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
       for (const P& p : {a, b, c, P{1, 0, 0}, P{1, 1, 0}, P{0, 1, 0}, P{0.5, 0.5, 3}})
         EXPECT_TRUE(IsPointInTriangle(p, a, b, c));
       EXPECT_FALSE(IsPointInTriangle(P{1.5, 1.5, 0}, a, b, c));
       EXPECT_FALSE(IsPointInTriangle(P{-0.1, 0.5, 0}, a, b, c));
       double n[3];
       TriangleNormal(a, b, c, n);
       EXPECT_TRUE(IsPointInsideTriangle(P{0.5, 0.5, 0}, a, b, c, n));
       EXPECT_FALSE(IsPointInsideTriangle(P{1.5, 1.5, 0}, a, b, c, n));
     }},
    {"wide corner is strict at 135 degrees",
     [] {
       // (1, 0, 0) and (-1, 1, 0) seen from the origin: exactly 135 degrees.
       EXPECT_FALSE(IsWideCorner(P{0, 0, 0}, P{1, 0, 0}, P{-1, 1, 0}));
       EXPECT_FALSE(IsWideCorner(P{0, 0, 0}, P{1, 0, 0}, P{-1, 1.0001, 0}));
       EXPECT_TRUE(IsWideCorner(P{0, 0, 0}, P{1, 0, 0}, P{-1, 0.9999, 0}));
     }},
    {"point on edge beyond b is seen along the edge from a",
     [] {
       double angle = -1.0;
       EXPECT_TRUE(IsPointOnEdge(P{5, 0, 0}, P{0, 0, 0}, P{1, 0, 0}, &angle, 1e-3, 1e-9));
       EXPECT_EQ(angle, 0.0);
       EXPECT_FALSE(IsPointOnEdge(P{0.5, 0.1, 0}, P{0, 0, 0}, P{1, 0, 0}, &angle, 1e-3, 0.5));
       // Near the line but outside both angle tolerances: the last angle is b's.
       EXPECT_FALSE(IsPointOnEdge(P{0.5, 1e-4, 0}, P{0, 0, 0}, P{1, 0, 0}, &angle, 1e-3, 1e-6));
       EXPECT_NEAR(angle, 2e-4, 1e-9);
     }},
    {"projection onto a plane, line intersection, closest points",
     [] {
       double q[3], qa[3], qb[3], mid[3];
       ProjectPointToPlane(P{1, 2, 5}, P{0, 0, 1}, P{1, 0, 1}, P{0, 1, 1}, q);
       EXPECT_DOUBLE_EQ(q[2], 1.0);
       EXPECT_DOUBLE_EQ(q[1], 2.0);
       ProjectPointToPlane(P{1, 2, 5}, P{0, 0, 0}, P{1, 1, 1}, P{2, 2, 2}, q);
       EXPECT_EQ(q[2], 5.0);
       // Line A the x axis, line B from (3, 4, 0) through (3, 2, 0).
       EXPECT_DOUBLE_EQ(IntersectLines(P{0, 0, 0}, P{1, 0, 0}, P{3, 2, 0}, P{3, 4, 0}, q, 1e-9), 2.0);
       EXPECT_NEAR(q[0], 3.0, 1e-12);
       EXPECT_NEAR(q[1], 0.0, 1e-12);
       // Lines that meet at (2, 0, 0), each reached along the ray from its
       // second point through its first, as the construction goes.
       ClosestPointsOfLines(P{4, 0, 0}, P{1, 0, 0}, P{2, 1, 0}, P{2, 3, 0}, qa, qb, mid, 1e-9);
       for (const double* r : {qa, qb, mid}) {
         EXPECT_NEAR(r[0], 2.0, 1e-12);
         EXPECT_NEAR(r[1], 0.0, 1e-12);
       }
     }},
    // Records and model operations.
    {"tetra quality and volume: regular, coplanar, signed",
     [] {
       double v = 0.0;
       const P a{1, 1, 1}, b{1, -1, -1}, c{-1, 1, -1}, d{-1, -1, 1};
       const double q = TetraQualityAndVolume(a, b, c, d, &v);
       EXPECT_NEAR(q, 1.0, 1e-6);
       EXPECT_NEAR(std::fabs(v), 8.0 / 3.0, 1e-12);
       double w = 0.0;
       TetraQualityAndVolume(b, a, c, d, &w);
       EXPECT_EQ(w, -v);
       EXPECT_EQ(TetraQualityAndVolume(P{0, 0, 0}, P{1, 0, 0}, P{0, 1, 0}, P{1, 1, 0}, &v), 1000000.0);
       EXPECT_EQ(v, 0.0);
       // A needle: capped, never above 1e6.
       EXPECT_LE(TetraQualityAndVolume(P{0, 0, 0}, P{1, 0, 0}, P{0, 1, 0}, P{0.3, 0.3, 1e-300}, &v), 1000000.0);
     }},
    {"inverted tetra is stored with nodes and neighbour slots 0 and 1 swapped",
     [] {
       Corner c;
       MTmTetra* t = c.model.AddTetra(c.x, c.o, c.y, c.z, -1, 0);  // positively oriented as given
       ASSERT_EQ(t->nodes[0], c.x);
       MTmTetra* u = c.model.AddTetra(c.x, c.y, c.z, Node(c.model, 1, 1, 1), -1, 0);
       u->LinkNeighbours(false);
       ASSERT_EQ(t->neighbours[1], u);  // across (x, y, z), opposite o
       // The same tetra given inverted: o first, its neighbour in slot 0.
       std::swap(t->nodes[0], t->nodes[1]);
       std::swap(t->neighbours[0], t->neighbours[1]);
       t->UpdateGeometry();
       EXPECT_EQ(t->nodes[0], c.x);
       EXPECT_EQ(t->nodes[1], c.o);
       EXPECT_EQ(t->neighbours[0], nullptr);
       EXPECT_EQ(t->neighbours[1], u);
       EXPECT_DOUBLE_EQ(t->volume, 1.0 / 6.0);
       EXPECT_TRUE(NormalsPointOut(t));
       ModelExpectation expect;
       expect.volume = 1.0 / 6.0 + 1.0 / 3.0;
       EXPECT_TRUE(ModelIsValid(c.model, expect));
       // Through AddTetra: (o, x, y, z) is negatively oriented and stored as (x, o, y, z).
       MTmModel m;
       MTmNode* n[4] = {Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 0, 1, 0), Node(m, 0, 0, 1)};
       MTmTetra* w = m.AddTetra(n[0], n[1], n[2], n[3], -1, 0);
       EXPECT_EQ(w->nodes[0], n[1]);
       EXPECT_EQ(w->nodes[1], n[0]);
       EXPECT_DOUBLE_EQ(w->volume, 1.0 / 6.0);
       EXPECT_TRUE(NormalsPointOut(w));
     }},
    {"tetra face nodes and the circumsphere test",
     [] {
       Corner c;
       MTmTetra* t = c.model.AddTetra(c.o, c.x, c.y, c.z, -1, 0);
       MTmNode* face[3] = {nullptr, nullptr, nullptr};
       EXPECT_FALSE(TetraFaceNodes(t, 4, face));
       EXPECT_FALSE(TetraFaceNodes(t, -1, face));
       ASSERT_TRUE(TetraFaceNodes(t, 0, face));
       EXPECT_EQ(face[0], t->nodes[1]);
       EXPECT_EQ(face[1], t->nodes[3]);
       EXPECT_EQ(face[2], t->nodes[2]);
       double n[3];
       TriangleNormal(face[0]->position, face[1]->position, face[2]->position, n);
       EXPECT_EQ(n[0], t->faceNormals[0][0]);
       EXPECT_TRUE(IsInCircumsphere(Node(c.model, 0.25, 0.25, 0.25), t));
       EXPECT_FALSE(IsInCircumsphere(Node(c.model, 2, 2, 2), t));
       // (1, 1, 1) lies on the sphere through the corner tetra's nodes.
       EXPECT_FALSE(IsInCircumsphere(Node(c.model, 1, 1, 1), t));
       EXPECT_TRUE(IsInCircumsphere(Node(c.model, 1, 1, 0.999999), t));
     }},
    {"stored face normals equal the triangle normals bit for bit",
     [] {
       // Random tetras far from the origin (so that the differences round),
       // one with a degenerate face and one so small that the squared cross
       // products underflow to a zero length and stay unnormalised.
       MTmModel m;
       std::mt19937 random(11u);
       std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
       std::vector<MTmTetra*> made;
       for (int i = 0; i < 200; ++i) {
         MTmNode* n[4];
         for (MTmNode*& node : n) node = Node(m, 1e3 + coordinate(random), coordinate(random), coordinate(random));
         made.push_back(m.AddTetra(n[0], n[1], n[2], n[3], -1, 0));
       }
       made.push_back(m.AddTetra(Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 2, 0, 0), Node(m, 0, 1, 1), -1, 0));
       made.push_back(m.AddTetra(Node(m, 0, 0, 0), Node(m, 1e-160, 0, 0), Node(m, 0, 1e-160, 0),
                                 Node(m, 0, 0, 1e-160), -1, 0));
       for (const MTmTetra* t : made) {
         for (int k = 0; k < 4; ++k) {
           double n[3];
           TriangleNormal(t->nodes[MTmTetra::kFaceNodes[k][0]]->position,
                          t->nodes[MTmTetra::kFaceNodes[k][1]]->position,
                          t->nodes[MTmTetra::kFaceNodes[k][2]]->position, n);
           for (int i = 0; i < 3; ++i) ASSERT_EQ(n[i], t->faceNormals[k][i]) << "tetra " << t->id << " face " << k;
         }
       }
       // The tiny tetra's normals are its cross products, not unit vectors.
       EXPECT_GT(made.back()->faceNormals[3][2], 0.0);
       EXPECT_LT(made.back()->faceNormals[3][2], 1e-300);
     }},
    {"ids keep growing after deletions",
     [] {
       MTmModel m;
       MTmNode* n[4] = {Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 0, 1, 0), Node(m, 0, 0, 1)};
       MTmTetra* fifth = nullptr;
       for (int i = 0; i < 10; ++i) {
         MTmTetra* t = m.AddTetra(n[0], n[1], n[2], n[3], -1, 0);
         if (t->id == 5) fifth = t;
       }
       ASSERT_NE(fifth, nullptr);
       EXPECT_TRUE(m.EraseTetra(fifth));
       delete fifth;
       EXPECT_EQ(m.AddTetra(n[0], n[1], n[2], n[3], -1, 0)->id, 11);
       EXPECT_EQ(m.tetras.size(), 10u);
       EXPECT_EQ(n[0]->tetras.size(), 10u);
       EXPECT_EQ(Node(m, 2, 2, 2)->id, 5);
     }},
    {"layers of a single tetra and of a block",
     [] {
       Corner c;
       MTmTetra* t = c.model.AddTetra(c.o, c.x, c.y, c.z, 7, 0);
       EXPECT_EQ(c.model.NumberLayers(), 1);
       for (MTmNode* n : c.model.nodes) EXPECT_EQ(n->layerIndex, 0);
       EXPECT_EQ(t->layerStamp, 1);
       // A 3x3x3 block: only the centre node is inside.
       MTmModel block;
       std::vector<std::array<int, 3>> cubes;
       for (int i = 0; i < 3; ++i)
         for (int j = 0; j < 3; ++j)
           for (int k = 0; k < 3; ++k) cubes.push_back({i, j, k});
       AddCubes(block, cubes);
       // Layer 1 holds the eight inner nodes; the second sweep stamps the
       // centre cube's tetrahedra and gives no node a layer.
       EXPECT_EQ(block.NumberLayers(), 2);
       int inner = 0;
       for (MTmNode* n : block.nodes) inner += n->layerIndex == 1;
       EXPECT_EQ(inner, 8);
       for (MTmTetra* s : block.tetras) EXPECT_GE(s->layerStamp, 1);
     }},
    {"topology check: open and three-face edges fail, closed passes",
     [] {
       MTmModel m;
       MTmNode* a = Node(m, 0, 0, 0);
       MTmNode* b = Node(m, 1, 0, 0);
       MTmNode* c = Node(m, 0, 1, 0);
       MTmNode* d = Node(m, 0, 0, 1);
       EXPECT_TRUE(m.CheckTopology());  // no face records
       m.faces.push_back(new MTmFace(++m.faceCounter, a, b, c));
       EXPECT_FALSE(m.CheckTopology());  // every edge held once
       m.faces.push_back(new MTmFace(++m.faceCounter, a, d, b));
       m.faces.push_back(new MTmFace(++m.faceCounter, b, d, c));
       m.faces.push_back(new MTmFace(++m.faceCounter, c, d, a));
       EXPECT_TRUE(m.CheckTopology());
       // A closed pair of faces on (a, b) as well: (a, b) is held by four faces.
       MTmNode* e = Node(m, 1, 1, -1);
       m.faces.push_back(new MTmFace(++m.faceCounter, a, b, e));
       m.faces.push_back(new MTmFace(++m.faceCounter, b, a, e));
       EXPECT_FALSE(m.CheckTopology());
     }},
    {"quality statistics",
     [] {
       MTmModel m;
       EXPECT_FALSE(m.UpdateQualityStats());
       MTmNode* a = Node(m, 0, 0, 0);
       MTmNode* b = Node(m, 1, 0, 0);
       MTmNode* c = Node(m, 0, 1, 0);
       m.AddTetra(a, b, c, Node(m, 0.1, 0.1, 1e-5), -1, 0);
       m.AddTetra(a, b, c, Node(m, 0.1, 0.1, -1e-5), -1, 0);
       ASSERT_TRUE(m.UpdateQualityStats());
       EXPECT_GT(m.worstQuality, 1000.0);
       EXPECT_EQ(m.bestQuality, 1000.0);
       MTmTetra* good = m.AddTetra(a, b, c, Node(m, 0.3, 0.3, 0.8), -1, 0);
       ASSERT_TRUE(m.UpdateQualityStats());
       EXPECT_EQ(m.bestQuality, good->quality);
       double sum = 0.0, worst = 0.0;
       for (MTmTetra* t : m.tetras) {
         sum += t->quality;
         worst = std::max(worst, t->quality);
       }
       EXPECT_EQ(m.worstQuality, worst);
       EXPECT_DOUBLE_EQ(m.meanQuality, sum / 3.0);
     }},
    {"orphan nodes, boundary marks and layer-zero neighbours",
     [] {
       Pair p;
       // The lone node is deleted: only its id is looked for afterwards.
       const int lone = Node(p.model, 5, 5, 5)->id;
       p.model.RemoveOrphanNodes();
       for (const MTmNode* n : p.model.nodes) EXPECT_NE(n->id, lone);
       EXPECT_EQ(p.model.nodes.size(), 5u);
       for (MTmNode* n : p.model.nodes) n->layerIndex = 3;
       p.model.MarkBoundaryNodes();
       for (MTmNode* n : p.model.nodes) EXPECT_EQ(n->layerIndex, 0);
       // In a 2x2x2 block the diagonal of the cube at (1, 0, 0) runs inside from
       // (1, 0, 0) to (2, 1, 1); every other edge at (1, 0, 0) lies on the
       // boundary or ends at the centre node (layer 1).
       MTmModel block;
       AddCubes(block, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
       block.NumberLayers();
       auto at = [&](double x, double y, double z) {
         for (MTmNode* n : block.nodes)
           if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
         return static_cast<MTmNode*>(nullptr);
       };
       MTmNodeSet inner;
       EXPECT_EQ(block.CollectLayerZeroNeighbours(at(1, 0, 0), inner), 1);
       EXPECT_EQ(*inner.begin(), at(2, 1, 1));
       EXPECT_FALSE(at(1, 0, 0)->IsInnerEdge(at(2, 0, 1)));
       EXPECT_TRUE(at(1, 0, 0)->IsInnerEdge(at(1, 1, 1)));
     }},
    {"rays: AddRay, AddRayBetween, GetNode, Contains, SetNode, ReplaceNode",
     [] {
       Corner c;
       const double target[3] = {0, 0, 5}, dir[3] = {0, 0, 1};
       MTmRay* r = c.model.AddRay(c.o, target, dir);
       EXPECT_EQ(r->id, 1);
       EXPECT_EQ(r->GetNode(0), c.o);
       EXPECT_EQ(r->GetNode(1), nullptr);
       EXPECT_EQ(r->GetNode(-1), nullptr);
       EXPECT_EQ(c.o->rays.size(), 1u);
       EXPECT_EQ(r->base, c.o);
       EXPECT_EQ(r->start[2], 0.0);
       EXPECT_EQ(r->kind, 7);
       EXPECT_FALSE(r->stopOnWall);
       r->SetNode(5, c.x);  // past the end: appended
       EXPECT_EQ(r->GetNode(1), c.x);
       r->SetNode(1, c.y);  // below the count: replaced
       EXPECT_EQ(r->nodes.size(), 2u);
       EXPECT_EQ(r->GetNode(1), c.y);
       EXPECT_TRUE(r->Contains(c.y));
       EXPECT_EQ(c.y->rays.front(), r);
       r->ReplaceNode(c.o, c.z);  // entry 0 is never replaced
       EXPECT_EQ(r->GetNode(0), c.o);
       EXPECT_TRUE(c.z->rays.empty());
       r->ReplaceNode(c.y, c.z);
       EXPECT_EQ(r->GetNode(1), c.z);
       EXPECT_TRUE(c.y->rays.empty());
       EXPECT_EQ(c.z->rays.size(), 1u);
       MTmRay* s = c.model.AddRayBetween(c.x, c.y);
       EXPECT_EQ(s->id, 2);
       EXPECT_EQ(s->GetNode(1), c.y);
       EXPECT_TRUE(c.y->rays.empty());
       EXPECT_EQ(c.x->rays.back(), s);
       EXPECT_NEAR(s->direction[0], -std::sqrt(0.5), 1e-15);
       EXPECT_EQ(c.model.rays.size(), 2u);
     }},
    {"node: worst tetra and ray-plane intersection",
     [] {
       Corner c;
       MTmTetra* good = c.model.AddTetra(c.o, c.x, c.y, c.z, -1, 0);
       double value = 1.0;
       int fa = 0, fb = 0;
       // The corner tetra's largest normal dot product is 0 (right angles).
       EXPECT_EQ(c.o->FindWorstTetra(value, fa, fb), nullptr);
       EXPECT_EQ(value, 0.0);
       MTmTetra* flat = c.model.AddTetra(c.o, c.x, c.y, Node(c.model, 0.5, 0.5, 0.01), -1, 0);
       EXPECT_EQ(c.o->FindWorstTetra(value, fa, fb), flat);
       EXPECT_GT(value, 0.9);
       EXPECT_NE(good, flat);
       const double d[3] = {0, 0, 2}, n[3] = {0, 0, 1};
       double point[3];
       ASSERT_TRUE(c.o->IntersectRayWithPlane(d, c.z, n, point));
       EXPECT_EQ(point[2], 1.0);
       ASSERT_TRUE(c.o->IntersectRayWithPlane(d, c.x, n, point));  // x lies in o's plane
       EXPECT_EQ(point[2], 0.0);
       const double along[3] = {1, 0, 0};
       EXPECT_FALSE(c.o->IntersectRayWithPlane(along, c.z, n, point));
     }},
    {"parameters and fresh records",
     [] {
       MTmParameters p;
       EXPECT_EQ(p.Layers, 6);
       EXPECT_EQ(p.HalfLayers, 3);
       EXPECT_EQ(p.LayerSpacingFactor, 0.5);
       EXPECT_EQ(p.LayerGrowth, 1.2);
       EXPECT_TRUE(p.OutwardFaces);
       EXPECT_FALSE(p.DirectPasses);
       Corner c;
       EXPECT_EQ(c.o->state, 1);
       EXPECT_EQ(c.o->depth, -1.0);
       EXPECT_EQ(c.o->layerThickness, -1.0);
       EXPECT_EQ(c.model.faceSize, -1.0);
       MTmTetra* t = new MTmTetra(1, c.o, c.x, c.y, c.z);
       EXPECT_EQ(t->kind, 1);
       EXPECT_EQ(t->layerStamp, -1);
       EXPECT_EQ(t->quality, 0.0);
       EXPECT_EQ(c.o->tetras.count(t), 1u);
       delete t;
       EXPECT_TRUE(c.o->tetras.empty());
     }},
    // Element operations.
    {"linking keeps, replaces or clears a stale neighbour both ways",
     [] {
       // Moves tetra t's node from old to fresh without relinking anything.
       auto move = [](MTmTetra* t, MTmNode* old, MTmNode* fresh) {
         t->nodes[t->NodeIndex(old)] = fresh;
         old->tetras.erase(t);
         fresh->tetras.insert(t);
         t->UpdateGeometry();
       };
       Pair p;
       ASSERT_EQ(p.a->neighbours[p.a->NodeIndex(p.o)], p.b);
       ASSERT_EQ(p.b->neighbours[p.b->NodeIndex(p.f)], p.a);
       // Breaking the shared face through ReplaceNode leaves both slots empty.
       p.b->ReplaceNode(p.y, Node(p.model, 0.2, 1.5, 0.3));
       EXPECT_EQ(p.a->NeighbourIndex(p.b), -1);
       EXPECT_EQ(p.b->NeighbourIndex(p.a), -1);
       // A stale one-way link stays without verification and goes with it.
       const int slot = p.a->NodeIndex(p.o);
       p.a->neighbours[slot] = p.b;
       p.a->LinkNeighbours(false);
       EXPECT_EQ(p.a->neighbours[slot], p.b);
       p.a->LinkNeighbours(true);
       EXPECT_EQ(p.a->neighbours[slot], nullptr);
       // With another tetra on the face, verification links that one both
       // ways and drops the stale link back.
       Pair q;
       move(q.b, q.y, Node(q.model, 0.2, 1.5, 0.3));
       MTmTetra* c = q.model.AddTetra(Node(q.model, 2, 1, 1), q.x, q.y, q.z, -1, 0);
       const int qs = q.a->NodeIndex(q.o);
       ASSERT_EQ(q.a->neighbours[qs], q.b);
       q.a->LinkNeighbours(true);
       EXPECT_EQ(q.a->neighbours[qs], c);
       EXPECT_NE(c->NeighbourIndex(q.a), -1);
       EXPECT_EQ(q.b->NeighbourIndex(q.a), -1);
     }},
    {"surface triangle of a tetra face faces into the tetra",
     [] {
       Corner c;
       MTmTetra* t = c.model.AddTetra(c.o, c.x, c.y, c.z, -1, 0);
       EXPECT_EQ(t->MakeSurfaceTriangle(4, 1), nullptr);
       EXPECT_EQ(t->MakeSurfaceTriangle(-1, 1), nullptr);
       for (int k = 0; k < 4; ++k) {
         std::unique_ptr<MTmSurfaceTriangle> s(t->MakeSurfaceTriangle(k, 10 + k));
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->id, 10 + k);
         EXPECT_EQ(s->owner, t);
         EXPECT_EQ(s->kind, 1);
         EXPECT_EQ(s->status, 0);
         EXPECT_EQ(s->cachedQuality, -1.0);
         EXPECT_TRUE(c.o->triangles.empty());
         double own[3];
         TriangleNormal(s->nodes[0]->position, s->nodes[1]->position, s->nodes[2]->position, own);
         for (int i = 0; i < 3; ++i) EXPECT_NEAR(s->normal[i], own[i], 1e-15);
         // The opposite node lies in front of it.
         double q = 0.0;
         EXPECT_TRUE(s->QualityWithApex(t->nodes[k]->position, q));
         EXPECT_NEAR(q, t->quality, 1e-12);
       }
     }},
    {"apex quality needs the apex beyond 1e-12 in front",
     [] {
       Corner c;
       MTmSurfaceTriangle s(1, c.o, c.x, c.y);  // normal +z
       double q = -5.0;
       EXPECT_FALSE(s.QualityWithApex(P{0.2, 0.2, 0}, q));
       EXPECT_FALSE(s.QualityWithApex(P{0.2, 0.2, -1}, q));
       EXPECT_FALSE(s.QualityWithApex(P{0.2, 0.2, 1e-12}, q));
       EXPECT_EQ(q, -5.0);
       EXPECT_TRUE(s.QualityWithApex(P{0.2, 0.2, 1e-6}, q));
       EXPECT_GT(q, 1000.0);
     }},
    {"surface triangle node changes",
     [] {
       Corner c;
       MTmBoundary boundary;
       MTmSurfaceTriangle* s = boundary.AddTriangle(c.o, c.x, c.y);
       EXPECT_EQ(boundary.FindTriangle(c.y, c.o, c.x), s);
       EXPECT_EQ(boundary.FindTriangle(c.y, c.o, c.z), nullptr);
       EXPECT_EQ(boundary.FindTriangle(nullptr, c.o, c.x), nullptr);
       // Worse shape within 5 and a turn under 3 degrees: accepted.
       MTmNode* near = Node(c.model, 1.6, 0.02, 0.03);
       EXPECT_GT(TriangleShapeRatio(c.o->position, near->position, c.y->position),
                 TriangleShapeRatio(c.o->position, c.x->position, c.y->position));
       EXPECT_TRUE(s->CanReplaceNode(1, near));
       EXPECT_FALSE(s->CanReplaceNode(1, Node(c.model, 1, 0, 0.2)));  // turns the normal
       EXPECT_FALSE(s->CanReplaceNode(1, Node(c.model, 12, 0, 0)));   // ratio above 5 and worse
       s->ReplaceNode(c.z, c.x);  // z is not in it: nothing happens
       EXPECT_EQ(s->nodes[1], c.x);
       s->ReplaceNode(c.x, near);
       EXPECT_EQ(s->nodes[1], near);
       EXPECT_EQ(near->triangles.count(s), 1u);
       EXPECT_TRUE(c.x->triangles.empty());
       EXPECT_EQ(s->normal[2], 1.0);  // not refreshed
       EXPECT_NEAR(s->UpdateNormal(), std::sqrt(2.5609), 1e-12);
       EXPECT_NEAR(s->SetNode(1, c.x), 1.0, 1e-15);
       EXPECT_EQ(near->triangles.count(s), 1u);  // SetNode leaves the sets alone
       c.o->state = 1;
       boundary.CollectNodes();
       EXPECT_EQ(boundary.nodes.size(), 3u);
       EXPECT_EQ(c.o->state, 5);
       near->triangles.erase(s);  // SetNode left it there
       boundary.Clear();
       EXPECT_TRUE(c.o->triangles.empty());
       EXPECT_TRUE(c.x->triangles.empty());
       EXPECT_EQ(boundary.AddTriangle(c.o, c.x, c.y)->id, 1);
     }},
    {"largest dihedral, its measure and the smallest node size",
     [] {
       MTmModel m;
       MTmTetra* regular = m.AddTetra(Node(m, 1, 1, 1), Node(m, 1, -1, -1), Node(m, -1, 1, -1), Node(m, -1, -1, 1),
                                      -1, 0);
       double dot = 0.0;
       int pair[4];
       regular->LargestDihedral(dot, pair);
       EXPECT_NEAR(dot, -1.0 / 3.0, 1e-12);
       EXPECT_EQ(pair[0], -1);
       EXPECT_EQ(pair[1], -1);
       EXPECT_EQ(pair[2], 0);
       EXPECT_EQ(pair[3], 1);
       EXPECT_EQ(regular->DihedralMeasure(), 0.0);
       Corner c;
       MTmNode* apex = Node(c.model, 0.5, 0.5, 0.01);
       MTmTetra* flat = c.model.AddTetra(c.o, c.x, c.y, apex, -1, 0);
       flat->LargestDihedral(dot, pair);
       EXPECT_GT(dot, 0.9);
       // The flattest pair: two of the three nearly level faces at the apex.
       EXPECT_NE(pair[2], flat->NodeIndex(apex));
       EXPECT_NE(pair[3], flat->NodeIndex(apex));
       EXPECT_EQ(flat->DihedralMeasure(), dot);
       // Normals set by hand: the first pair that reaches the largest dot
       // product wins, a not-a-number is passed over, and no pair is named
       // when none exceeds -1 (the measure is at least 0).
       struct NormalsCase {
         const char* name;
         double normals[4][3];
         double dot;
         int first, second;
       };
       const double nan = std::nan("");
       const NormalsCase normalsCases[] = {
           {"a later pair larger", {{1, 0, 0}, {0, 1, 0}, {0, 0.6, 0.8}, {0, 0, 1}}, 0.8, 2, 3},
           {"two pairs tie", {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}}, 1.0, 0, 1},
           {"a not-a-number pair", {{nan, 0, 0}, {0, 1, 0}, {0, 0.6, 0.8}, {0, 0, 1}}, 0.8, 2, 3},
           {"every pair below -1", {{2, 0, 0}, {-2, 0, 0}, {nan, 0, 0}, {nan, 0, 0}}, -1.0, -1, -1},
       };
       MTmTetra* probe = m.AddTetra(Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 0, 1, 0), Node(m, 0, 0, 1), -1, 0);
       for (const NormalsCase& nc : normalsCases) {
         SCOPED_TRACE(nc.name);
         for (int k = 0; k < 4; ++k)
           for (int i = 0; i < 3; ++i) probe->faceNormals[k][i] = nc.normals[k][i];
         probe->LargestDihedral(dot, pair);
         EXPECT_EQ(dot, nc.dot);
         EXPECT_EQ(pair[2], nc.first);
         EXPECT_EQ(pair[3], nc.second);
         EXPECT_EQ(probe->DihedralMeasure(), std::max(nc.dot, 0.0));
       }
       EXPECT_EQ(flat->MinNodeSize(), -1.0);  // no node has a positive step
       c.x->spacing = 0.4;
       apex->spacing = 0.7;
       EXPECT_EQ(flat->MinNodeSize(), 0.4);
       const double t[3] = {0, 0, 1}, d[3] = {0, 0, 1};
       MTmRay* r = c.model.AddRay(c.x, t, d);
       r->spacing = -1.0;  // a negative ray spacing falls back to the node's
       EXPECT_EQ(flat->MinNodeSize(), 0.4);
       r->spacing = 0.2;
       EXPECT_EQ(flat->MinNodeSize(), 0.2);
       EXPECT_EQ(flat->NeighbourIndex(regular), -1);
     }},
    // Boundary faces and feature edges.
    {"face geometry: equilateral and degenerate",
     [] {
       MTmModel m;
       MTmFace f(1, Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 0.5, std::sqrt(0.75), 0));
       EXPECT_NEAR(f.shape, 2.0 / std::sqrt(3.0), 1e-12);
       for (double a : f.angles) EXPECT_NEAR(a, kPi / 3, 1e-12);
       EXPECT_EQ(f.normal[2], 1.0);
       EXPECT_NEAR(f.MeanEdgeLength(), 1.0, 1e-15);
       double h[3];
       EXPECT_NEAR(f.HeightDirection(2, h), std::sqrt(0.75), 1e-15);
       EXPECT_NEAR(h[1], 1.0, 1e-15);
       MTmFace g(2, Node(m, 0, 0, 0), Node(m, 1, 0, 0), Node(m, 3, 0, 0));
       EXPECT_EQ(g.area, 0.0);
       EXPECT_EQ(g.shape, 1e5);
       EXPECT_EQ(g.normal[0], 0.0);
       EXPECT_EQ(g.normal[1], 0.0);
       EXPECT_EQ(g.normal[2], 0.0);
       EXPECT_EQ(g.angles[0], 0.0);
       EXPECT_EQ(g.angles[1], kPi);
       for (MTmNode* n : m.nodes) n->faces.clear();
     }},
    {"faces link across shared edges; indices; node replacement",
     [] {
       MTmModel m;
       MTmNode* a = Node(m, 0, 0, 0);
       MTmNode* b = Node(m, 1, 0, 0);
       MTmNode* c = Node(m, 0, 1, 0);
       MTmNode* d = Node(m, 1, 1, 0);
       MTmNode* e = Node(m, 0.5, -1, 1);
       auto* f = new MTmFace(1, a, b, c);
       auto* g = new MTmFace(2, b, d, c);
       m.faces = {f, g};
       EXPECT_EQ(f->neighbours[0], g);  // across (b, c), opposite a
       EXPECT_EQ(g->neighbours[1], f);  // across (c, b), opposite d
       EXPECT_EQ(f->EdgeIndex(c, b), 0);
       EXPECT_EQ(f->EdgeIndex(a, d), -1);
       EXPECT_EQ(f->NodeIndex(c), 2);
       EXPECT_EQ(f->NodeIndex(d), -1);
       EXPECT_EQ(f->AngleTo(g), 0.0);
       // A third face on (a, b) and one on (b, c): the first face of the
       // first node's list that holds the second node is linked.
       auto* h = new MTmFace(3, a, e, b);
       m.faces.push_back(h);
       EXPECT_EQ(f->neighbours[2], h);
       EXPECT_EQ(f->ReplaceNode(d, e), -1);  // absent: unchanged
       EXPECT_EQ(f->nodes[0], a);
       EXPECT_EQ(g->ReplaceNode(d, e), 1);
       EXPECT_EQ(g->nodes[1], e);
       EXPECT_TRUE(d->faces.empty());
       EXPECT_EQ(e->faces.back(), g);
       auto* flipped = new MTmFace(4, a, c, b);
       m.faces.push_back(flipped);
       EXPECT_EQ(f->AngleTo(flipped), kPi);
     }},
    {"feature edges: linking, convexity, counts",
     [] {
       // A ridge: two faces meeting at (a, b) with normals into the part
       // (the part lies below both, under the roof).
       MTmModel m;
       MTmNode* a = Node(m, 0, 0, 0);
       MTmNode* b = Node(m, 1, 0, 0);
       MTmNode* left = Node(m, 0.5, -1, -1);
       MTmNode* right = Node(m, 0.5, 1, -1);
       auto* f = new MTmFace(1, a, b, left);
       auto* g = new MTmFace(2, b, a, right);
       m.faces = {f, g};
       ASSERT_LT(f->normal[2], 0.0);  // into the part
       MTmEdge* ridge = m.AddEdge(a, b);
       ASSERT_NE(ridge, nullptr);
       EXPECT_EQ(ridge->faceA, f);
       EXPECT_EQ(ridge->faceB, g);
       EXPECT_EQ(f->edges[2], ridge);
       EXPECT_EQ(g->edges[2], ridge);
       EXPECT_EQ(a->featureEdgeCount, 1);
       EXPECT_EQ(a->FindEdgeTo(b), ridge);
       EXPECT_EQ(m.AddEdge(b, a), nullptr);  // already joined
       EXPECT_EQ(m.AddEdge(a, a), nullptr);
       EXPECT_EQ(m.AddEdge(a, nullptr), nullptr);
       EXPECT_TRUE(ridge->IsConvex());
       EXPECT_FALSE(ridge->IsConcave());
       ridge->convexity = MTmEdge::kConcave;
       EXPECT_FALSE(ridge->IsConvex());
       EXPECT_TRUE(ridge->IsConcave());
       ridge->convexity = MTmEdge::kUnknown;
       // A valley: the other face turned up.
       right->position[2] = 2;
       g->UpdateGeometry();
       EXPECT_FALSE(ridge->IsConvex());
       EXPECT_TRUE(ridge->IsConcave());
       // One face only: both.
       MTmEdge* open = m.AddEdge(a, left);
       ASSERT_NE(open, nullptr);
       EXPECT_EQ(open->faceB, nullptr);
       EXPECT_TRUE(open->IsConvex());
       EXPECT_TRUE(open->IsConcave());
       EXPECT_EQ(a->featureEdgeCount, 2);
       m.EraseEdge(open);
       delete open;
       EXPECT_EQ(a->featureEdgeCount, 1);
       EXPECT_EQ(f->edges[1], nullptr);
       a->nodeClass = 4;
       m.ClearEdges();
       EXPECT_TRUE(m.edges.empty());
       EXPECT_EQ(f->edges[2], nullptr);
       EXPECT_EQ(a->featureEdgeCount, 0);
       EXPECT_EQ(a->nodeClass, 0);
       EXPECT_EQ(m.AddEdge(a, b)->id, 3);
     }},
};

TEST(RefinerEdgeCases, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace

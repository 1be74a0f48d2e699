// The local-remeshing cavity on blocks of unit cubes: its boundary, the star
// tests, growth and shrinking around failed triangles, and the node and ray
// queries. After each step the boundary is checked against the cavity's
// tetrahedra, and after each case the model (with the cavity given back) is
// checked in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using Cubes = std::vector<std::array<int, 3>>;

Cubes Block(int n) {
  Cubes cubes;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) cubes.push_back({i, j, k});
  return cubes;
}

double Det(const double* a, const double* b, const double* c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// The boundary of the cavity, recomputed from its tetrahedra: every triangle
// belongs to a cavity tetra (kind 4) across whose face lies no cavity tetra;
// every such face has exactly one triangle; the triangles form a closed
// surface with each edge run once each way; their normals point into the
// cavity (the volume they enclose, taken with inward normals, is minus the
// tetrahedra's); the node set is the tetrahedra's nodes; worstQuality their
// largest quality.
::testing::AssertionResult BoundaryIsClosedAndInward(const MTmModel& model, const MTmCavity& cavity) {
  for (const MTmTetra* t : model.tetras) {
    const bool inside = cavity.tetras.count(const_cast<MTmTetra*>(t)) != 0;
    if (inside != (t->kind == 4))
      return ::testing::AssertionFailure() << "tetra " << t->id << " kind " << t->kind << " in cavity " << inside;
  }
  std::map<std::array<int, 3>, int> expectedFaces;
  MTmNodeSet expectedNodes;
  double volume = 0.0, worst = 0.0;
  for (const MTmTetra* t : cavity.tetras) {
    volume += t->volume;
    worst = std::max(worst, t->quality);
    for (int k = 0; k < 4; ++k) {
      expectedNodes.insert(t->nodes[k]);
      const MTmTetra* n = t->neighbours[k];
      if (n && n->kind == 4) continue;
      std::array<int, 3> key;
      for (int i = 0; i < 3; ++i) key[i] = t->nodes[MTmTetra::kFaceNodes[k][i]]->id;
      std::sort(key.begin(), key.end());
      ++expectedFaces[key];
    }
  }
  std::map<std::pair<int, int>, int> directedEdges;
  double enclosed = 0.0;
  for (const MTmSurfaceTriangle* f : cavity.faces) {
    if (!f->owner || cavity.tetras.count(f->owner) == 0)
      return ::testing::AssertionFailure() << "triangle " << f->id << " without a cavity owner";
    std::array<int, 3> key = {f->nodes[0]->id, f->nodes[1]->id, f->nodes[2]->id};
    std::sort(key.begin(), key.end());
    if (--expectedFaces[key] != 0) return ::testing::AssertionFailure() << "triangle " << f->id << " not one boundary face";
    for (int i = 0; i < 3; ++i) ++directedEdges[{f->nodes[i]->id, f->nodes[(i + 1) % 3]->id}];
    enclosed += Det(f->nodes[0]->position, f->nodes[1]->position, f->nodes[2]->position) / 6.0;
    // The normal is the unit normal of the node order and points to the owner's far node.
    double n[3];
    const double* a = f->nodes[0]->position;
    const double* b = f->nodes[1]->position;
    const double* c = f->nodes[2]->position;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) {
      if (std::fabs(n[i] / len - f->normal[i]) > 1e-12)
        return ::testing::AssertionFailure() << "triangle " << f->id << ": stored normal differs";
    }
  }
  for (const auto& [key, count] : expectedFaces) {
    if (count != 0) return ::testing::AssertionFailure() << "boundary face missing or repeated";
  }
  for (const auto& [edge, count] : directedEdges) {
    auto back = directedEdges.find({edge.second, edge.first});
    if (count != 1 || back == directedEdges.end() || back->second != 1)
      return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " not closed";
  }
  if (std::fabs(enclosed + volume) > 1e-9 * std::max(1.0, volume))
    return ::testing::AssertionFailure() << "enclosed volume " << enclosed << " for tetra volume " << volume;
  if (!std::equal(expectedNodes.begin(), expectedNodes.end(), cavity.nodes.begin(), cavity.nodes.end())) return ::testing::AssertionFailure() << "node set differs";
  if (worst != cavity.worstQuality) return ::testing::AssertionFailure() << "worst quality " << cavity.worstQuality;
  return ::testing::AssertionSuccess();
}

// A block of unit cubes with a cavity taken from it.
struct World {
  MTmModel model;
  ModelExpectation expect;
  MTmCavity cavity;

  explicit World(const Cubes& cubes) {
    AddCubes(model, cubes);
    expect.volume = static_cast<double>(cubes.size());
  }
  MTmNode* NodeAt(double x, double y, double z) const {
    for (MTmNode* n : model.nodes) {
      if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
    }
    return nullptr;
  }
  // The node's ball as the cavity.
  void TakeBall(MTmNode* node) {
    for (MTmTetra* t : node->tetras) {
      t->kind = 4;
      cavity.tetras.insert(t);
    }
    cavity.ComputeBoundary();
  }
  // The ball of the node at (2, 2, 2) as the cavity, the node moved off the
  // lattice to the given point so that the star's tetras differ in shape;
  // null when there is no such node.
  MTmNode* TakeBallMovedTo(const double* at) {
    MTmNode* centre = NodeAt(2, 2, 2);
    if (!centre) return nullptr;
    TakeBall(centre);
    for (int i = 0; i < 3; ++i) centre->position[i] = at[i];
    return centre;
  }
  void TakeTetra(MTmTetra* t) {
    t->kind = 4;
    cavity.tetras.insert(t);
    cavity.ComputeBoundary();
  }
  int FailedCount() const {
    int count = 0;
    for (const MTmSurfaceTriangle* f : cavity.faces) count += f->status == MTmCavity::kFailed ? 1 : 0;
    return count;
  }
  // Gives the cavity back to the mesh and checks the model.
  ::testing::AssertionResult Release() {
    cavity.Unmark();
    cavity.Clear();
    return ModelIsValid(model, expect);
  }
};

TEST(Cavity, BallOfTheBlockCentre) {
  World w(Block(2));
  MTmNode* centre = w.NodeAt(1, 1, 1);
  w.TakeBall(centre);
  // Two cubes give all six tetrahedra, the six others two each.
  EXPECT_EQ(w.cavity.tetras.size(), 24u);
  EXPECT_EQ(w.cavity.faces.size(), 24u);
  EXPECT_EQ(w.cavity.faceCounter, 24);
  // The centre and its 14 neighbours.
  EXPECT_EQ(w.cavity.nodes.size(), 15u);
  EXPECT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
  for (const MTmNode* n : w.model.nodes) EXPECT_EQ(n->visitMark, 0);

  EXPECT_TRUE(w.cavity.HasInteriorNode());
  for (const MTmNode* n : w.cavity.nodes) EXPECT_EQ(w.cavity.IsInteriorNode(n), n == centre) << n->id;
  double distance = -1.0;
  EXPECT_EQ(w.cavity.NearestNode(centre, distance), centre);
  EXPECT_EQ(distance, 0.0);
  EXPECT_EQ(w.cavity.NearestInteriorNode(w.NodeAt(0, 0, 0), -1, distance), centre);
  EXPECT_DOUBLE_EQ(distance, std::sqrt(3.0));
  EXPECT_EQ(w.cavity.NearestInteriorNode(w.NodeAt(0, 0, 0), 3, distance), nullptr);
  EXPECT_EQ(distance, 1e100);
  double c[3] = {-1, -1, -1};
  w.cavity.Centroid(c);
  for (double x : c) EXPECT_DOUBLE_EQ(x, 1.0);

  // The centre forms the original tetrahedra again: every star test passes
  // with the worst of their qualities.
  double worst = -1.0;
  ASSERT_TRUE(w.cavity.EvaluateStar(centre->position, 1e6, 0.0, worst));
  EXPECT_DOUBLE_EQ(worst, w.cavity.worstQuality);
  EXPECT_TRUE(w.cavity.StarQuality(centre, worst));
  EXPECT_DOUBLE_EQ(worst, w.cavity.worstQuality);
  EXPECT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst));
  EXPECT_DOUBLE_EQ(worst, w.cavity.worstQuality);
  EXPECT_TRUE(w.cavity.MarkFailingFaces(centre->position, 1e6, 0.0));
  EXPECT_EQ(w.FailedCount(), 0);
  // The cube tetrahedra have right dihedral angles: measure 0.
  EXPECT_TRUE(w.cavity.CheckDihedrals(centre, 1e-9));
  EXPECT_EQ(w.cavity.WorstDihedral(), 0.0);
  EXPECT_TRUE(w.Release());
}

// One tetra (0,0,0)-(1,0,0)-(1,1,0)-(1,1,1) of the first cube.
MTmTetra* CornerTetra(World& w) {
  for (MTmTetra* t : w.model.tetras) {
    bool match = true;
    const MTmNode* want[4] = {w.NodeAt(0, 0, 0), w.NodeAt(1, 0, 0), w.NodeAt(1, 1, 0), w.NodeAt(1, 1, 1)};
    for (const MTmNode* n : want) match = match && t->NodeIndex(n) >= 0;
    if (match) return t;
  }
  return nullptr;
}

struct EdgeCase {
  std::string name;
  std::function<void(World&)> run;
};

TEST(Cavity, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"no triangles fails every test",
       [](World& w) {
         MTmNode* n = w.NodeAt(1, 1, 1);
         double worst = 7.0;
         EXPECT_FALSE(w.cavity.EvaluateStar(n->position, 1e6, 0.0, worst));
         EXPECT_FALSE(w.cavity.CheckStar(n->position, 1e6));
         EXPECT_FALSE(w.cavity.MarkFailingFaces(n->position, 1e6, 0.0));
         EXPECT_FALSE(w.cavity.EvaluateStarAt(n, 1e6, 0.0, true, worst));
         EXPECT_FALSE(w.cavity.StarQuality(n, worst));
         EXPECT_FALSE(w.cavity.CheckDihedrals(n, 0.0));
         EXPECT_FALSE(w.cavity.HasInteriorNode());
         EXPECT_EQ(worst, 7.0);
         double c[3] = {5, 5, 5};
         w.cavity.Centroid(c);
         EXPECT_EQ(c[0], 5.0);
       }},
      {"on the plane and within 1e-12 refused, beyond accepted",
       [](World& w) {
         w.TakeTetra(CornerTetra(w));
         ASSERT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
         // The face z = 0 of the tetra: its triangle's normal is +z.
         const double onPlane[3] = {0.75, 0.5, 0.0};
         const double tooClose[3] = {0.75, 0.5, 0.5e-12};
         const double inside[3] = {0.75, 0.5, 0.25};
         double worst = 0.0;
         for (const double* p : {onPlane, tooClose}) {
           EXPECT_FALSE(w.cavity.EvaluateStar(p, 1e9, 0.0, worst));
           EXPECT_FALSE(w.cavity.CheckStar(p, 1e9));
           EXPECT_FALSE(w.cavity.MarkFailingFaces(p, 1e9, 0.0));
           EXPECT_EQ(w.FailedCount(), 1);
           for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = 0;
         }
         EXPECT_TRUE(w.cavity.EvaluateStar(inside, 1e9, 0.0, worst));
         EXPECT_TRUE(w.cavity.CheckStar(inside, 1e9));
       }},
      {"a quality equal to the limit fails EvaluateStar and passes CheckStar",
       [](World& w) {
         w.TakeBall(w.NodeAt(1, 1, 1));
         const double p[3] = {1.1, 0.95, 1.05};
         double worst = 0.0;
         ASSERT_TRUE(w.cavity.EvaluateStar(p, 1e6, 0.0, worst));
         ASSERT_GT(worst, 1.0);
         double again = 0.0;
         EXPECT_FALSE(w.cavity.EvaluateStar(p, worst, 0.0, again));
         EXPECT_EQ(again, 0.0);
         EXPECT_TRUE(w.cavity.CheckStar(p, worst));
         EXPECT_FALSE(w.cavity.CheckStar(p, std::nextafter(worst, 0.0)));
         EXPECT_TRUE(w.cavity.MarkFailingFaces(p, worst, 0.0));
         EXPECT_FALSE(w.cavity.MarkFailingFaces(p, std::nextafter(worst, 0.0), 0.0));
         EXPECT_GE(w.FailedCount(), 1);
       }},
      {"an excluded triangle is skipped by CheckStar and MarkFailingFaces, not by EvaluateStar",
       [](World& w) {
         w.TakeTetra(CornerTetra(w));
         // A point on the face z = 0, strictly inside the three others.
         const double p[3] = {0.75, 0.5, 0.0};
         for (MTmSurfaceTriangle* f : w.cavity.faces) {
           if (f->normal[2] > 0.5) f->kind = 3;
         }
         double worst = 0.0;
         EXPECT_FALSE(w.cavity.EvaluateStar(p, 1e9, 0.0, worst));
         EXPECT_TRUE(w.cavity.CheckStar(p, 1e9));
         EXPECT_TRUE(w.cavity.MarkFailingFaces(p, 1e9, 0.0));
         EXPECT_EQ(w.FailedCount(), 0);
       }},
      {"EvaluateStarAt: flatness rescues a quality above the limit, not one above 1000",
       [](World& w) {
         MTmNode* centre = w.NodeAt(1, 1, 1);
         w.TakeBall(centre);
         double worst = -1.0;
         EXPECT_FALSE(w.cavity.EvaluateStarAt(centre, 0.5, 0.0, true, worst));
         EXPECT_EQ(w.FailedCount(), 24);
         EXPECT_EQ(worst, 0.0);
         for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = 0;
         EXPECT_TRUE(w.cavity.EvaluateStarAt(centre, 0.5, 0.5, true, worst));
         EXPECT_DOUBLE_EQ(worst, w.cavity.worstQuality);
         for (const MTmSurfaceTriangle* f : w.cavity.faces) EXPECT_GT(f->cachedQuality, 1.0);
         // Just above a triangle's plane the quality exceeds 1000.
         const double saved[3] = {centre->position[0], centre->position[1], centre->position[2]};
         centre->position[2] = 1e-6;
         EXPECT_FALSE(w.cavity.EvaluateStarAt(centre, 1e9, 1.0, true, worst));
         EXPECT_GT(w.FailedCount(), 0);
         for (int i = 0; i < 3; ++i) centre->position[i] = saved[i];
       }},
      {"EvaluateStarAt without recompute takes a cached quality untested",
       [](World& w) {
         MTmNode* centre = w.NodeAt(1, 1, 1);
         w.TakeBall(centre);
         double worst = 0.0;
         ASSERT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst));
         const double cachedWorst = worst;
         centre->position[0] = 5.0;  // outside the cavity
         EXPECT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, false, worst));
         EXPECT_EQ(worst, cachedWorst);
         EXPECT_EQ(w.FailedCount(), 0);
         EXPECT_FALSE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst));
         EXPECT_GT(w.FailedCount(), 0);
         double q = 0.0;
         EXPECT_FALSE(w.cavity.StarQuality(centre, q));
         centre->position[0] = 1.0;
       }},
      {"triangles of kind 5 and those at the node are skipped by EvaluateStarAt",
       [](World& w) {
         // The ball of a corner node of the block centre's cube, tested at the centre.
         MTmNode* corner = w.NodeAt(0, 0, 0);
         MTmNode* centre = w.NodeAt(1, 1, 1);
         w.TakeBall(corner);
         double worst = 0.0;
         // The centre lies on the cavity boundary: the triangles holding it are skipped,
         // those it lies on the plane of fail.
         const bool passes = w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst);
         int failing = w.FailedCount();
         EXPECT_EQ(passes, failing == 0);
         for (MTmSurfaceTriangle* f : w.cavity.faces) {
           if (f->status == MTmCavity::kFailed) f->kind = 5;
           f->status = 0;
         }
         EXPECT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst));
         w.cavity.MarkFacesAtNode(centre);
         int atNode = 0;
         for (const MTmSurfaceTriangle* f : w.cavity.faces) {
           const bool holds = f->nodes[0] == centre || f->nodes[1] == centre || f->nodes[2] == centre;
           EXPECT_EQ(f->kind == 6, holds);
           atNode += holds ? 1 : 0;
         }
         EXPECT_GT(atNode, 0);
       }},
      {"growth refuses locked, layered and outside tetrahedra",
       [](World& w) {
         MTmNode* centre = w.NodeAt(1, 1, 1);
         w.TakeBall(centre);
         for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = MTmCavity::kFailed;
         for (MTmTetra* t : w.model.tetras) {
           if (t->kind == 1) t->lockState = 2;
         }
         EXPECT_FALSE(w.cavity.GrowAcrossFailedFaces(false));
         for (MTmTetra* t : w.model.tetras) {
           t->lockState = 0;
           if (t->kind == 1) t->layerStamp = 0;
         }
         EXPECT_FALSE(w.cavity.GrowAcrossFailedFaces(true));
         EXPECT_EQ(w.cavity.tetras.size(), 24u);
         EXPECT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
         // Without the layer rule the cavity grows layer by layer until it
         // holds the block; the failed triangles on the block's sides stay.
         int rounds = 0;
         while (w.cavity.GrowAcrossFailedFaces(false)) {
           ASSERT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
           for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = MTmCavity::kFailed;
           ++rounds;
         }
         EXPECT_GT(rounds, 0);
         EXPECT_EQ(w.cavity.tetras.size(), w.model.tetras.size());
         const std::size_t faces = w.cavity.faces.size();
         EXPECT_FALSE(w.cavity.GrowAcrossFailedFaces(false));
         EXPECT_EQ(w.cavity.faces.size(), faces);
         // The block's sides: 24 unit squares of two triangles.
         EXPECT_EQ(faces, 48u);
       }},
      {"shrinking without failed triangles changes nothing",
       [](World& w) {
         w.TakeBall(w.NodeAt(1, 1, 1));
         std::vector<const MTmSurfaceTriangle*> before(w.cavity.faces.begin(), w.cavity.faces.end());
         EXPECT_FALSE(w.cavity.ShrinkAtFailedFaces());
         std::vector<const MTmSurfaceTriangle*> after(w.cavity.faces.begin(), w.cavity.faces.end());
         EXPECT_EQ(before, after);
         EXPECT_EQ(w.cavity.tetras.size(), 24u);
       }},
      {"NearestNode returns p itself",
       [](World& w) {
         MTmNode* corner = w.NodeAt(0, 0, 0);
         w.TakeTetra(CornerTetra(w));
         double distance = 1.0;
         EXPECT_EQ(w.cavity.NearestNode(corner, distance), corner);
         EXPECT_EQ(distance, 0.0);
         // No interior node in one tetra.
         EXPECT_FALSE(w.cavity.HasInteriorNode());
         EXPECT_EQ(w.cavity.NearestInteriorNode(corner, -1, distance), nullptr);
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    World w(Block(2));
    c.run(w);
    EXPECT_TRUE(w.Release());
  }
}

// Grows a cavity from the centre's ball towards a point that lies outside it,
// then shrinks it back where the point still fails: the boundary stays closed
// with inward normals through every step.
TEST(Cavity, GrowAndShrinkKeepAClosedBoundary) {
  World w(Block(4));
  w.expect.volume = 64.0;
  w.TakeBall(w.NodeAt(2, 2, 2));
  const double p[3] = {3.3, 2.6, 2.2};
  int rounds = 0;
  while (!w.cavity.MarkFailingFaces(p, 50.0, 0.0) && rounds < 10) {
    ASSERT_TRUE(w.cavity.GrowAcrossFailedFaces(false));
    ASSERT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
    ++rounds;
  }
  ASSERT_GT(rounds, 0);
  double worst = 0.0;
  EXPECT_TRUE(w.cavity.EvaluateStar(p, 50.0, 0.0, worst));
  const std::size_t grown = w.cavity.tetras.size();

  // A point near a corner of the grown cavity fails there: shrinking gives
  // those tetrahedra back.
  const double q[3] = {0.5, 0.5, 0.5};
  for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = 0;
  ASSERT_FALSE(w.cavity.MarkFailingFaces(q, 1e9, 0.0));
  ASSERT_TRUE(w.cavity.ShrinkAtFailedFaces());
  EXPECT_LT(w.cavity.tetras.size(), grown);
  EXPECT_FALSE(w.cavity.tetras.empty());
  EXPECT_TRUE(BoundaryIsClosedAndInward(w.model, w.cavity));
  for (const MTmNode* n : w.model.nodes) EXPECT_EQ(n->visitMark, 0);
  EXPECT_TRUE(w.Release());
}

// The ray from a node straight down onto the face z = 0 of one tetra: a hit
// inside, a hit a rounding error beyond the hypotenuse (still on the edge),
// and a hit clearly beyond it.
TEST(Cavity, RayHitAcceptsEdgeHitsSeenWide) {
  struct Row {
    double x, y;
    bool hits;
  };
  const double e = 1e-9;
  // The tetra's face z = 0 is (0,0,0), (1,0,0), (1,1,0); its hypotenuse is x = y.
  const std::vector<Row> rows = {{0.75, 0.25, true}, {0.5 - e, 0.5 + e, true}, {0.45, 0.55, false}};
  for (const Row& row : rows) {
    World w(Block(2));
    MTmTetra* t = CornerTetra(w);
    w.TakeTetra(t);
    const double position[3] = {row.x, row.y, 0.4};
    MTmNode* probe = w.model.AddNode(position);
    probe->direction[2] = -1.0;
    double distance = -1.0;
    const MTmSurfaceTriangle* hit = w.cavity.RayHit(probe, distance);
    EXPECT_EQ(hit != nullptr, row.hits) << row.x << " " << row.y;
    if (hit) {
      EXPECT_DOUBLE_EQ(hit->normal[2], 1.0);
      EXPECT_DOUBLE_EQ(distance, 0.4);
    } else {
      EXPECT_EQ(distance, -1.0);
    }
    EXPECT_TRUE(w.Release());
  }
}

TEST(Cavity, ApexMeasuresOfATriangle) {
  World w(Block(1));
  MTmTetra* t = CornerTetra(w);
  w.TakeTetra(t);
  for (const MTmSurfaceTriangle* f : w.cavity.faces) {
    // The tetra's own far node gives its dihedral measure back.
    const MTmNode* far = nullptr;
    for (const MTmNode* n : t->nodes) {
      if (n != f->nodes[0] && n != f->nodes[1] && n != f->nodes[2]) far = n;
    }
    EXPECT_NEAR(f->ApexDihedralMeasure(far->position), t->DihedralMeasure(), 1e-15);
    EXPECT_TRUE(f->IsWithinCones(far->position, 0.0));
    double mirrored[3];
    for (int i = 0; i < 3; ++i) mirrored[i] = far->position[i] - 2.0 * f->normal[i];
    EXPECT_FALSE(f->IsWithinCones(mirrored, 0.0));
  }
  // A flat apex near the triangle's plane gives a measure near 1.
  const MTmSurfaceTriangle* f = w.cavity.faces.front();
  double p[3];
  for (int i = 0; i < 3; ++i)
    p[i] = (f->nodes[0]->position[i] + f->nodes[1]->position[i] + f->nodes[2]->position[i]) / 3.0 + 1e-3 * f->normal[i];
  EXPECT_GT(f->ApexDihedralMeasure(p), 0.99);
  EXPECT_TRUE(w.Release());
}

}  // namespace

// Removing a cavity's tetras leaves every ball holding exactly the remaining
// tetras at its node, in id order, leaves no link to a removed tetra, and
// moves the version of every node whose ball lost a tetra or whose ball's
// tetra lost a link. Cavities of one tetra, one ball and two overlapping
// balls (whose nodes lose several tetras each, from anywhere in their balls).
TEST(Cavity, RemovalLeavesBallsAndLinksOfTheRest) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 3>> balls;
    bool oneTetra;
  };
  const Case cases[] = {{"one tetra", {{2, 2, 2}}, true},
                        {"one ball", {{2, 2, 2}}, false},
                        {"two balls", {{2, 2, 2}, {2, 2, 1}}, false},
                        {"three balls", {{1, 2, 2}, {2, 2, 2}, {3, 2, 2}}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(Block(4));
    for (const auto& at : c.balls) {
      MTmNode* node = w.NodeAt(at[0], at[1], at[2]);
      ASSERT_NE(node, nullptr);
      for (MTmTetra* t : node->tetras) {
        t->kind = 4;
        w.cavity.tetras.insert(t);
        if (c.oneTetra) break;
      }
    }
    w.cavity.ComputeBoundary();
    const std::set<const MTmTetra*> removed(w.cavity.tetras.begin(), w.cavity.tetras.end());
    // The nodes whose version must move: those of the removed tetras and
    // those of the tetras linked to one.
    std::map<const MTmNode*, std::uint64_t> before;
    for (const MTmTetra* t : removed) {
      for (const MTmNode* n : t->nodes) before[n] = n->Version();
      for (const MTmTetra* u : t->neighbours) {
        if (!u || removed.count(u)) continue;
        for (const MTmNode* n : u->nodes) before[n] = n->Version();
      }
    }
    w.model.RemoveCavityTetras(w.cavity);
    EXPECT_TRUE(w.cavity.tetras.empty());
    std::map<const MTmNode*, std::vector<int>> expectedBalls;
    for (const MTmTetra* t : w.model.tetras) {
      EXPECT_EQ(removed.count(t), 0u) << "tetra " << t->id << " still listed";
      for (const MTmNode* n : t->nodes) expectedBalls[n].push_back(t->id);
      for (const MTmTetra* u : t->neighbours) EXPECT_EQ(removed.count(u), 0u) << "tetra " << t->id;
    }
    for (const MTmNode* n : w.model.nodes) {
      std::vector<int> ball;
      for (const MTmTetra* t : n->tetras) ball.push_back(t->id);
      std::vector<int> expected = expectedBalls[n];
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(ball, expected) << "node " << n->id;
    }
    for (const auto& [n, version] : before) EXPECT_NE(n->Version(), version) << "node " << n->id;
    w.cavity.Clear();
  }
}

// Removing a cavity's tetras notes, on each boundary triangle, the tetra
// across it (none on the mesh boundary); re-meshing the cavity from its node
// links each new tetra to that tetra, and the model is whole again.
TEST(Cavity, RemeshLinksToTheTetrasNotedBeyondTheTriangles) {
  struct Case {
    const char* name;
    double at[3];
    bool onBoundary;
  };
  const Case cases[] = {{"inner node", {2, 2, 2}, false}, {"node on a block face", {2, 2, 0}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(Block(4));
    MTmNode* node = w.NodeAt(c.at[0], c.at[1], c.at[2]);
    ASSERT_NE(node, nullptr);
    w.TakeBall(node);
    std::map<const MTmSurfaceTriangle*, const MTmTetra*> beyond;
    for (const MTmSurfaceTriangle* f : w.cavity.faces) {
      const MTmTetra* across = nullptr;
      for (int j = 0; j < 4; ++j) {
        const MTmNode* n = f->owner->nodes[j];
        if (n != f->nodes[0] && n != f->nodes[1] && n != f->nodes[2]) across = f->owner->neighbours[j];
      }
      beyond[f] = across;
    }
    w.model.RemoveCavityTetras(w.cavity);
    int noted = 0;
    for (const MTmSurfaceTriangle* f : w.cavity.faces) {
      EXPECT_EQ(f->outside, beyond[f]) << "triangle " << f->id;
      noted += f->outside ? 1 : 0;
    }
    // Inside the block every triangle has a tetra across it; at the block's
    // face the triangles on it have none.
    const int faces = static_cast<int>(w.cavity.faces.size());
    if (c.onBoundary) {
      EXPECT_GT(noted, 0);
      EXPECT_LT(noted, faces);
    } else {
      EXPECT_EQ(noted, faces);
    }
    w.model.RetetrahedralizeCavity(w.cavity, node, true);
    for (const MTmTetra* t : node->tetras) {
      const int k = t->NodeIndex(node);
      const MTmTetra* across = t->neighbours[k];
      bool matched = false;
      for (const MTmSurfaceTriangle* f : w.cavity.faces) {
        if (f->nodes[0] == node || f->nodes[1] == node || f->nodes[2] == node) continue;
        if (t->NodeIndex(f->nodes[0]) >= 0 && t->NodeIndex(f->nodes[1]) >= 0 && t->NodeIndex(f->nodes[2]) >= 0) {
          EXPECT_EQ(across, f->outside) << "tetra " << t->id;
          matched = true;
        }
      }
      EXPECT_TRUE(matched) << "tetra " << t->id;
    }
    w.cavity.Clear();
    EXPECT_TRUE(ModelIsValid(w.model, w.expect));
  }
}

// Re-meshing the ball of w from its neighbour v, whose ball keeps the tetras
// without w (an edge removal), links the ball as a face search per ball
// tetra in id order does, and moves the versions of the same nodes: the
// edit is made in one world, and in a twin one by the tetras' insertion and
// that search. Inside the block, and at its face and edge, where some faces
// of the ball have no tetra beyond.
TEST(Cavity, RemeshOfAKeptBallLinksAsAFaceSearch) {
  struct Case {
    const char* name;
    double v[3];
    double w[3];
  };
  const Case cases[] = {{"inner edge", {2, 2, 2}, {2, 2, 1}},
                        {"edge to the block face", {2, 2, 1}, {2, 2, 0}},
                        {"edge along the block face", {2, 1, 0}, {2, 2, 0}},
                        {"edge along the block edge", {0, 0, 1}, {0, 0, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World fast(Block(4));
    World twin(Block(4));
    std::map<int, std::uint64_t> fastBefore, twinBefore;
    for (const MTmNode* n : fast.model.nodes) fastBefore[n->id] = n->Version();
    for (const MTmNode* n : twin.model.nodes) twinBefore[n->id] = n->Version();
    MTmNode* v[2] = {fast.NodeAt(c.v[0], c.v[1], c.v[2]), twin.NodeAt(c.v[0], c.v[1], c.v[2])};
    MTmNode* w[2] = {fast.NodeAt(c.w[0], c.w[1], c.w[2]), twin.NodeAt(c.w[0], c.w[1], c.w[2])};
    ASSERT_TRUE(v[0] && v[1] && w[0] && w[1]);
    fast.TakeBall(w[0]);
    twin.TakeBall(w[1]);
    ASSERT_GT(v[0]->tetras.size(), fast.cavity.tetras.size() / 2);
    fast.model.RemoveCavityTetras(fast.cavity);
    twin.model.RemoveCavityTetras(twin.cavity);
    const std::size_t kept = v[0]->tetras.size();
    ASSERT_GT(kept, 0u);
    fast.model.RetetrahedralizeCavity(fast.cavity, v[0], true);
    ASSERT_GT(v[0]->tetras.size(), kept);
    for (const MTmSurfaceTriangle* f : twin.cavity.faces) {
      if (f->kind == 3 || f->nodes[0] == v[1] || f->nodes[1] == v[1] || f->nodes[2] == v[1]) continue;
      MTmTetra* t = twin.model.AddTetra(f->nodes[0], f->nodes[1], f->nodes[2], v[1], -1, 0);
      if (f->outside) t->LinkFaceTo(3, f->outside);
    }
    for (MTmTetra* t : v[1]->tetras) t->LinkNeighbours(false);
    EXPECT_EQ(TetraLinkIds(fast.model), TetraLinkIds(twin.model));
    for (const MTmNode* n : fast.model.nodes) {
      const MTmNode* m = nullptr;
      for (const MTmNode* x : twin.model.nodes)
        if (x->id == n->id) m = x;
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(n->Version() != fastBefore[n->id], m->Version() != twinBefore[m->id]) << "node " << n->id;
    }
    fast.cavity.Clear();
    twin.cavity.Clear();
  }
}

// The tetra noted beyond a triangle is an outside one: none is noted across
// a triangle that faces a tetra of the cavity itself, or on a triangle whose
// owner is no longer in the cavity (the tetras of a cavity may change after
// its boundary was made).
TEST(Cavity, RemovalNotesOnlyTetrasOutsideTheCavity) {
  enum class Change { kTetraBeyondJoins, kOwnerLeaves };
  for (const Change change : {Change::kTetraBeyondJoins, Change::kOwnerLeaves}) {
    SCOPED_TRACE(change == Change::kTetraBeyondJoins ? "tetra beyond joins" : "owner leaves");
    World w(Block(4));
    MTmNode* node = w.NodeAt(2, 2, 2);
    ASSERT_NE(node, nullptr);
    w.TakeBall(node);
    auto across = [](const MTmSurfaceTriangle* f) {
      for (int j = 0; j < 4; ++j) {
        const MTmNode* n = f->owner->nodes[j];
        if (n != f->nodes[0] && n != f->nodes[1] && n != f->nodes[2]) return f->owner->neighbours[j];
      }
      return static_cast<MTmTetra*>(nullptr);
    };
    const MTmSurfaceTriangle* first = w.cavity.faces.front();
    MTmTetra* changed = nullptr;
    if (change == Change::kTetraBeyondJoins) {
      changed = across(first);
      ASSERT_NE(changed, nullptr);
      changed->kind = 4;
      w.cavity.tetras.insert(changed);
    } else {
      changed = first->owner;
      w.cavity.EraseTetra(changed);
    }
    const std::set<const MTmTetra*> inCavity(w.cavity.tetras.begin(), w.cavity.tetras.end());
    std::map<const MTmSurfaceTriangle*, const MTmTetra*> expected;
    int facingChange = 0;
    for (const MTmSurfaceTriangle* f : w.cavity.faces) {
      const MTmTetra* beyond = across(f);
      const bool outside = inCavity.count(f->owner) != 0 && beyond && inCavity.count(beyond) == 0;
      expected[f] = outside ? beyond : nullptr;
      facingChange += (beyond == changed || f->owner == changed) ? 1 : 0;
    }
    ASSERT_GT(facingChange, 0);
    w.model.RemoveCavityTetras(w.cavity);
    for (const MTmSurfaceTriangle* f : w.cavity.faces) EXPECT_EQ(f->outside, expected[f]) << "triangle " << f->id;
    w.cavity.Clear();
  }
}

// The star test at a node keeps, per passing triangle, the quality and
// signed volume of the tetra (triangle, node) beside each other; they count
// as current only for the node it tested and at the position it tested, and
// only on triangles that passed.
TEST(Cavity, StarShapesHoldOnlyForTheTestedNodeAndPoint) {
  struct Case {
    const char* name;
    // Applied to the node after the test.
    double moveAfter[3];
    // The test is made at a second node at the same point.
    bool otherNode;
    // A second test without recompute after the node moved.
    bool retestMoved;
    // A quality limit that some triangles fail.
    bool tightLimit;
  };
  const Case cases[] = {
      {"same node and point", {0, 0, 0}, false, false, false},
      {"node moved after the test", {0.01, 0, 0}, false, false, false},
      {"tested at another node", {0, 0, 0}, true, false, false},
      {"cached qualities taken at a new point", {0.01, 0, 0}, false, true, false},
      {"failing triangles", {0, 0, 0}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(Block(4));
    const double start[3] = {2.1, 1.95, 2.05};
    MTmNode* centre = w.TakeBallMovedTo(start);
    ASSERT_NE(centre, nullptr);
    MTmNode* tested = c.otherNode ? w.model.AddNode(start) : centre;
    double worst = 0.0;
    double limit = 1e6;
    if (c.tightLimit) {
      // The median quality of the star: about half the triangles fail it.
      ASSERT_TRUE(w.cavity.EvaluateStarAt(tested, limit, 0.0, true, worst));
      std::vector<double> qualities;
      for (const MTmSurfaceTriangle* f : w.cavity.faces) qualities.push_back(f->cachedQuality);
      std::sort(qualities.begin(), qualities.end());
      limit = qualities[qualities.size() / 2];
    }
    const bool passed = w.cavity.EvaluateStarAt(tested, limit, 0.0, true, worst);
    EXPECT_EQ(passed, !c.tightLimit);
    for (int i = 0; i < 3; ++i) centre->position[i] += c.moveAfter[i];
    if (c.retestMoved) {
      EXPECT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, false, worst));
    }
    const bool expectShapes = !c.otherNode && c.moveAfter[0] == 0.0 && !c.retestMoved;
    int held = 0;
    for (const MTmSurfaceTriangle* f : w.cavity.faces) {
      const bool failed = f->status == MTmCavity::kFailed;
      EXPECT_EQ(w.cavity.HasStarShape(f, centre), expectShapes && !failed) << "triangle " << f->id;
      if (!w.cavity.HasStarShape(f, centre)) continue;
      ++held;
      double volume = 0.0;
      const double q = TetraQualityAndVolume(f->nodes[0]->position, f->nodes[1]->position, f->nodes[2]->position,
                                             centre->position, &volume);
      EXPECT_EQ(f->cachedQuality, q) << "triangle " << f->id;
      EXPECT_EQ(f->cachedVolume, volume) << "triangle " << f->id;
    }
    if (expectShapes) {
      EXPECT_GT(held, 0);
    }
    if (c.tightLimit) {
      EXPECT_LT(held, static_cast<int>(w.cavity.faces.size()));
    }
    for (MTmSurfaceTriangle* f : w.cavity.faces) f->status = 0;
    for (int i = 0; i < 3; ++i) centre->position[i] = start[i];
    if (c.otherNode) {
      w.model.EraseNode(tested);
      delete tested;
    }
    w.cavity.Unmark();
    w.cavity.Clear();
  }
}

// The tetras the re-meshing makes carry the quality and volume of their
// triangle's nodes and the node, in that order, bit for bit: taken from the
// star test when it was made at the node's position, computed anew when the
// node moved after it.
TEST(Cavity, RemeshFromTheStarTestMatchesTheNodesGeometry) {
  for (const double shift : {0.0, 0.02}) {
    SCOPED_TRACE(shift);
    World w(Block(4));
    const double at[3] = {2.1, 1.95, 2.05};
    MTmNode* centre = w.TakeBallMovedTo(at);
    ASSERT_NE(centre, nullptr);
    double worst = 0.0;
    ASSERT_TRUE(w.cavity.EvaluateStarAt(centre, 1e6, 0.0, true, worst));
    centre->position[1] += shift;
    w.model.RemoveCavityTetras(w.cavity);
    w.model.RetetrahedralizeCavity(w.cavity, centre, true);
    int matched = 0;
    for (const MTmSurfaceTriangle* f : w.cavity.faces) {
      const MTmTetra* made = nullptr;
      for (const MTmTetra* t : centre->tetras) {
        if (t->NodeIndex(f->nodes[0]) >= 0 && t->NodeIndex(f->nodes[1]) >= 0 && t->NodeIndex(f->nodes[2]) >= 0)
          made = t;
      }
      ASSERT_NE(made, nullptr) << "triangle " << f->id;
      double volume = 0.0;
      const double q = TetraQualityAndVolume(f->nodes[0]->position, f->nodes[1]->position, f->nodes[2]->position,
                                             centre->position, &volume);
      EXPECT_EQ(made->quality, q) << "tetra " << made->id;
      EXPECT_EQ(made->volume, std::fabs(volume)) << "tetra " << made->id;
      ++matched;
    }
    EXPECT_EQ(matched, static_cast<int>(centre->tetras.size()));
    w.cavity.Clear();
    EXPECT_TRUE(ModelIsValid(w.model, w.expect));
  }
}

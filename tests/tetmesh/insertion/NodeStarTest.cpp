// Node stars: the acceptance test of a star, the growth of the cavity through
// bad faces, the centroid of the cavity's boundary and the rebuilding of a
// node's ball, on hand-made tetrahedra and small Delaunay meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/NodeStarRebuild.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Used as the upper dihedral bound, which excludes nothing because no dihedral angle exceeds pi.
constexpr double kPi = 3.14159265358979323846;

// Makes exactly these tetrahedra the current cavity of the model. The old cavity is cleared first
// so that nothing from an earlier step stays in it, and the normals come last because they are
// computed on the faces that BuildCavityFaces makes.
void MakeCavity(TetMesherModel* model, const std::vector<TetMesherTetra*>& tetras) {
  ClearCavity(model);
  for (TetMesherTetra* t : tetras) AddTetraToCavity(model, t);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
}

// Copies the node's list of tetrahedra into a vector, so a test can still reach the old ball after
// a rebuild has changed the node's own list.
std::vector<TetMesherTetra*> Ball(const TetMesherNode* n) {
  std::vector<TetMesherTetra*> ball;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    ball.push_back(static_cast<TetMesherTetra*>(c->item));
  return ball;
}

// An interior node of a random Delaunay mesh with a full ball.
TetMesherNode* InteriorNode(EditModel& m, const std::vector<TetMesherNode*>& nodes) {
  // The first interior node wins. A mesh without one gives null, so each caller asserts the result
  // before using it.
  for (TetMesherNode* n : nodes)
    if (m.IsInterior(n)) return n;
  return nullptr;
}

// Each case takes the unit corner tetrahedron as the whole cavity and asks whether a loose node p
// can be joined to its four faces.
TEST(NodeStar, CheckStarFromNodeTable) {
  struct Case {
    const char* name;
    double x, y, z;
    int stage;
    double minAngle;
    double aspectLimit;
    int expected;
  };
  const double third = 1.0 / 3.0;
  // The slanted face lies in x + y + z = 1. The point (0.2, 0.2, 0.2) sums to 0.6 and is inside,
  // (1, 1, 1) sums to 3 and is beyond it, and three thirds sum to 1, which gives a flat
  // tetrahedron that passes a limit of 2e6 but not 1e5. A lower bound of pi / 2 cannot be met,
  // since the six dihedral angles of a tetrahedron sum to less than 3 pi.
  const Case cases[] = {
      {"inside", 0.2, 0.2, 0.2, 5, 0.0, 1e9, 1},
      {"beyond a face", 1, 1, 1, 24, 0.0, 1e9, 0},
      {"in a face's plane, aspect cap allowed", third, third, third, 24, 0.0, 2e6, 1},
      {"in a face's plane, aspect cap refused", third, third, third, 24, 0.0, 1e5, 0},
      {"inside, ratio above the limit", 0.2, 0.2, 0.2, 24, 0.0, 1.0, 0},
      {"dihedral bounds impossible", 0.2, 0.2, 0.2, 5, kPi / 2, 1e9, 0},
      {"dihedral bounds skipped in stage 24", 0.2, 0.2, 0.2, 24, kPi / 2, 1e9, 1},
      {"dihedral bounds skipped in stage 53", 0.2, 0.2, 0.2, 53, kPi / 2, 1e9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditModel m;
    TetMesherNode* a = m.Node(0, 0, 0);
    TetMesherNode* b = m.Node(1, 0, 0);
    TetMesherNode* cc = m.Node(0, 1, 0);
    TetMesherNode* d = m.Node(0, 0, 1);
    TetMesherTetra* t = m.Tetra(a, b, cc, d);
    TetMesherNode* p = m.Node(c.x, c.y, c.z);
    MakeCavity(m.model, {t});
    // The stage decides whether the dihedral bounds count, so it is set before the check.
    m.model->stage = c.stage;
    EXPECT_EQ(CheckStarFromNode(m.model, p, 0, c.minAngle, kPi, c.aspectLimit), c.expected);
    // A corner of the cavity: with its own faces left out it sees the
    // opposite face; with them, its flat tetrahedra hit the aspect limit.
    m.model->stage = 24;
    EXPECT_EQ(CheckStarFromNode(m.model, a, 1, 0.0, kPi, 1e5), 1);
    EXPECT_EQ(CheckStarFromNode(m.model, a, 0, 0.0, kPi, 1e5), 0);
    ClearCavity(m.model);
  }
}

TEST(NodeStar, CavityBoundaryCentroidIgnoresHullFaces) {
  EditModel m;
  TetMesherNode* a = m.Node(0, 0, 0);
  TetMesherNode* b = m.Node(1, 0, 0);
  TetMesherNode* c = m.Node(0, 1, 0);
  TetMesherNode* d = m.Node(0, 0, 1);
  TetMesherNode* e = m.Node(0.3, 0.3, -1);
  TetMesherTetra* upper = m.Tetra(a, b, c, d);
  // With e below the shared face, b and c change places so that both tetrahedra have the same
  // orientation.
  TetMesherTetra* lower = m.Tetra(a, c, b, e);
  double out[3];
  ClearCavity(m.model);
  EXPECT_EQ(CavityBoundaryCentroid(m.model, out), 0);  // empty cavity
  MakeCavity(m.model, {upper});
  ASSERT_EQ(CavityBoundaryCentroid(m.model, out), 1);
  // Only the face a-b-c has a tetrahedron behind it, so its centroid (1/3, 1/3, 0) is the result.
  // Averaging the centroids of all four faces would give z = 0.25.
  EXPECT_NEAR(out[0], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(out[1], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(out[2], 0.0, 1e-15);
  // With both tetrahedra in the cavity the shared face is no longer on its boundary.
  MakeCavity(m.model, {upper, lower});
  EXPECT_EQ(CavityBoundaryCentroid(m.model, out), 0);  // only hull faces
  ClearCavity(m.model);
}

TEST(NodeStar, GrowthTakesOnlyMarkedNeighbours) {
  EditModel m;
  const std::vector<TetMesherNode*> nodes = m.RandomDelaunay(40, 7);
  TetMesherNode* n = InteriorNode(m, nodes);
  ASSERT_NE(n, nullptr);
  const std::vector<TetMesherTetra*> ball = Ball(n);
  MakeCavity(m.model, ball);
  // Every other neighbour across the ball's boundary is marked.
  std::set<TetMesherTetra*> marked, unmarked;
  bool mark = true;
  for (const TetMesherCavityFace* f = m.model->cavityFaces; f != nullptr; f = f->next) {
    TetMesherTetra* v = f->outside;
    // Hull faces have no outside tetrahedron, and one neighbour can lie behind several faces, so
    // each is sorted into a set only once.
    if (v == nullptr || marked.count(v) != 0 || unmarked.count(v) != 0) continue;
    (mark ? marked : unmarked).insert(v);
    if (mark) v->state = 4;
    mark = !mark;
  }
  // Both sets must hold something, or the checks on them below would pass without testing
  // anything.
  ASSERT_FALSE(marked.empty());
  ASSERT_FALSE(unmarked.empty());
  // Bounds no tetrahedron meets: every face is bad.
  GrowCavityByFaceQuality(m.model, n, kPi / 2, kPi, 1e9);
  std::set<TetMesherTetra*> cavity;
  for (const TetMesherCell* c = m.model->cavityTetras; c != nullptr; c = c->next)
    cavity.insert(static_cast<TetMesherTetra*>(c->item));
  // The exact size also shows that growth did not run on past the marked neighbours.
  EXPECT_EQ(cavity.size(), ball.size() + marked.size());
  for (TetMesherTetra* v : marked) {
    EXPECT_EQ(cavity.count(v), 1u);
    // Joining the cavity keeps the earlier state in savedState.
    EXPECT_EQ(v->savedState, 4);
  }
  for (TetMesherTetra* v : unmarked) EXPECT_EQ(cavity.count(v), 0u);
  // Puts the states back while the cavity is still known; the marked tetrahedra go to 0, so the
  // test's mark does not survive.
  for (TetMesherTetra* t : cavity) t->state = t->savedState == 4 ? 0 : t->savedState;
  ClearCavity(m.model);
}

TEST(NodeStar, ReconnectRebuildsTheBallOrRestoresEveryState) {
  EditModel m;
  // The widest dihedral bounds, so that the aspect limit passed to each call makes the difference.
  m.params.minDihedralAngle = 0.0;
  m.params.maxDihedralAngle = kPi;
  const std::vector<TetMesherNode*> nodes = m.RandomDelaunay(40, 11);
  TetMesherNode* n = InteriorNode(m, nodes);
  ASSERT_NE(n, nullptr);
  const std::vector<TetMesherTetra*> ball = Ball(n);
  const double volume = m.Volume();
  const std::string before = m.Digest();

  // Refused: no tetrahedron has an aspect ratio of 1 or less.
  EXPECT_EQ(ReconnectNodeStar(m.model, n, ball.front(), 1.0), 0);
  EXPECT_EQ(m.Digest(), before);
  // A refusal must leave no tetrahedron in state 8, and no cavity faces either.
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) EXPECT_NE(t->state, 8);
  EXPECT_EQ(m.model->cavityFaces, nullptr);
  ClearCavity(m.model);

  // Accepted with T in the ball: the same number of tetrahedra around the
  // node, T among the deleted ones, volume kept, the tag copied.
  n->tag = 5;
  TetMesherTetra* t = ball.front();
  EXPECT_EQ(ReconnectNodeStar(m.model, n, t, 1e9), 1);
  ClearCavity(m.model);
  // Reads the record after its deletion, so this relies on deleted tetrahedra staying in memory.
  EXPECT_EQ(t->state, kTetraDeleted);
  // Each tetrahedron around an interior node has one face opposite it, and those faces bound the
  // ball. One new tetrahedron per face therefore gives the old count.
  EXPECT_EQ(m.TetraCountAt(n), static_cast<int>(ball.size()));
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    EXPECT_EQ(static_cast<const TetMesherTetra*>(c->item)->tag, 5);
  EXPECT_NEAR(m.Volume(), volume, 1e-12 * volume);
  EXPECT_EQ(m.Violations(), "");
}

// Does in separate steps what a reconnection needs: cavity from the ball, check of the star, then
// the fill.
TEST(NodeStar, FillFromTheNodeReplacesItsBall) {
  EditModel m;
  const std::vector<TetMesherNode*> nodes = m.RandomDelaunay(40, 3);
  TetMesherNode* n = InteriorNode(m, nodes);
  ASSERT_NE(n, nullptr);
  const std::vector<TetMesherTetra*> ball = Ball(n);
  const double volume = m.Volume();
  MakeCavity(m.model, ball);
  m.model->stage = 24;
  // The 0 leaves out no faces. Unlike the corner in the table test, an interior node lies on none
  // of its ball's boundary faces, so no flat tetrahedra arise.
  ASSERT_EQ(CheckStarFromNode(m.model, n, 0, 0.0, kPi, 1e9), 1);
  // Set before the fill, because the new tetrahedra take their tag from the node.
  n->tag = 9;
  EXPECT_EQ(FillCavityFromNode(m.model, n, 0), 1);
  ClearCavity(m.model);
  for (TetMesherTetra* t : ball) EXPECT_EQ(t->state, kTetraDeleted);
  EXPECT_EQ(m.TetraCountAt(n), static_cast<int>(ball.size()));
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    EXPECT_EQ(static_cast<const TetMesherTetra*>(c->item)->tag, 9);
  EXPECT_NEAR(m.Volume(), volume, 1e-12 * volume);
  EXPECT_EQ(m.Violations(), "");
}

}  // namespace

// Tetrahedron shape measures and the degenerate-shape tests.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/queries/TetraShape.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

class Shape : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    model = TetMesherCreateModel();
    model->params = &params;
    model->surface->flatAngle = 0.1;
    model->surface->tolerance = 1e-10;
    model->surface->angleTolerance = 1e-6;
    model->surface->mergeDistance = 1e-3;
  }
  void TearDown() override {
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    TetMesherFreeModel(model);
  }
  // A positively oriented tetrahedron on four fresh nodes.
  TetMesherTetra* Tet(std::vector<std::vector<double>> p) {
    TetMesherNode* n[4];
    for (int k = 0; k < 4; ++k) n[k] = AddNode(model, p[k][0], p[k][1], p[k][2], ++model->lastNodeId);
    return AddTetra(model, n[0], n[1], n[2], n[3]);
  }
  TetMesherTetra* Regular() {
    const double h = std::sqrt(2.0 / 3.0), r = 1.0 / std::sqrt(3.0);
    return Tet({{r, 0, 0}, {-r / 2, 0.5, 0}, {-r / 2, -0.5, 0}, {0, 0, h}});
  }
  int IndexAt(const TetMesherTetra* t, double x, double y, double z) {
    for (int k = 0; k < 4; ++k)
      if (std::fabs(t->nodes[k]->xyz[0] - x) + std::fabs(t->nodes[k]->xyz[1] - y) +
              std::fabs(t->nodes[k]->xyz[2] - z) <
          1e-12)
        return k;
    return -1;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

}  // namespace

// The shapes as one table: what each test says of a regular tetrahedron, a
// sliver, a needle (node on an edge of its opposite face), a cap and a wedge.
TEST_F(Shape, DegenerateShapeTable) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> points;
    int sliver, onEdge, cap;
  };
  const std::vector<Case> cases = {
      {"regular", {}, 0, 0, 0},
      {"sliver", {{0, 0, 0}, {1, 0, 0.001}, {1, 1, 0}, {0, 1, 0.001}}, 1, 0, 0},
      {"needle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 1e-4}}, 0, 1, 0},
      {"cap", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.0 / 3, 1.0 / 3, 1e-3}}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesherTetra* t = c.points.empty() ? Regular() : Tet(c.points);
    int a = -1, b = -1, f = -1, e = -1;
    EXPECT_EQ(IsSliverTetra(t, &a, &b, &f, &e), c.sliver);
    int k = -1, i = -1, j = -1;
    EXPECT_EQ(FindNodeOnFaceEdge(t, &k, &i, &j), c.onEdge);
    int cap = -1;
    EXPECT_EQ(FindCapNode(t, &cap), c.cap);
    for (int n = 0; n < 4; ++n) {
      int c0 = 7, m = 7, r0 = 7, r1 = 7;
      EXPECT_EQ(IsWedgeAtNode(t, t->nodes[n], &c0, &m, &r0, &r1), 0);
    }
    if (c.sliver) {
      // The flat pairs are the faces along the two diagonals.
      EXPECT_GT(TetraFaceDihedral(t, a, b), 175 * kDegree);
      EXPECT_GT(TetraFaceDihedral(t, f, e), 170 * kDegree);
      EXPECT_LT(f, e);
      double x[3] = {-1, -1, -1};
      const int d0 = IndexAt(t, 0, 0, 0), d2 = IndexAt(t, 1, 1, 0);
      EXPECT_EQ(CrossingPointOfOppositeEdges(model, t, d0, d2, x), 1);
      EXPECT_NEAR(x[0], 0.5, 1e-9);
      EXPECT_NEAR(x[1], 0.5, 1e-9);
    }
    if (c.onEdge) {
      const int apex = IndexAt(t, 0.5, 0, 1e-4);
      EXPECT_EQ(k, apex);
      EXPECT_EQ(std::set<int>({i, j}), std::set<int>({IndexAt(t, 0, 0, 0), IndexAt(t, 1, 0, 0)}));
      int u = -1, v = -1;
      EXPECT_EQ(ClassifyApexOverFace(model, t, apex, &u, &v), 4);
      EXPECT_EQ(std::set<int>({u, v}), std::set<int>({i, j}));
    }
    if (c.cap) {
      const int apex = IndexAt(t, 1.0 / 3, 1.0 / 3, 1e-3);
      EXPECT_EQ(cap, apex);
      int u = -1, v = -1;
      EXPECT_EQ(ClassifyApexOverFace(model, t, apex, &u, &v), 1);
      EXPECT_EQ(IsCapOverFace(model->surface, t, apex), 1);
      EXPECT_EQ(IsCapOverFace(model->surface, t, (apex + 1) % 4), 0);
    }
  }
}

TEST_F(Shape, RegularTetrahedron) {
  TetMesherTetra* t = Regular();
  int i = -1, j = -1;
  double lo = 0, hi = 0;
  TetraDihedralRange(t, &i, &j, &lo, &hi, 0);
  EXPECT_NEAR(lo, std::acos(1.0 / 3.0), 1e-12);
  EXPECT_NEAR(hi, std::acos(1.0 / 3.0), 1e-12);
  EXPECT_EQ(i, -1);  // written with mode 2 only
  TetraDihedralRange(t, &i, &j, &lo, &hi, 2);
  EXPECT_TRUE(i >= 0 && j > i);
  EXPECT_NEAR(TetraMeanEdgeLength(t), 1.0, 1e-12);
  EXPECT_NEAR(TetraLongestEdge(t, &i, &j), 1.0, 1e-12);
  for (int c = 0; c < 4; ++c) {
    int u = -1, v = -1;
    EXPECT_EQ(ClassifyApexOverFace(model, t, c, &u, &v), 1) << c;
    EXPECT_EQ(IsCapOverFace(model->surface, t, c), 0) << c;
  }
  // Opposite edges of a regular tetrahedron are seen from the crossing point
  // under about 70 degrees: not between both pairs.
  double x[3] = {0, 0, 0};
  const int before = model->nodeCount;
  EXPECT_EQ(CrossingPointOfOppositeEdges(model, t, 0, 1, x), 0);
  EXPECT_EQ(model->nodeCount, before + 1);  // the auxiliary node, without tetrahedra
  EXPECT_EQ(model->nodes->tetras, nullptr);
}

TEST_F(Shape, ApexAtNodeBeforeEdgeAndOutside) {
  // Apex within 0.001 mean edge lengths of a base node: 3, before any edge test.
  TetMesherTetra* t = Tet({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1e-4, 0, 1e-5}});
  const int apex = IndexAt(t, 1e-4, 0, 1e-5);
  int u = -1, v = -1;
  EXPECT_EQ(ClassifyApexOverFace(model, t, apex, &u, &v), 3);
  EXPECT_EQ(u, IndexAt(t, 0, 0, 0));
  // An apex beyond the base's edge: outside.
  TetMesherTetra* s = Tet({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0.5}});
  EXPECT_EQ(ClassifyApexOverFace(model, s, IndexAt(s, 2, 2, 0.5), &u, &v), 2);
}

TEST_F(Shape, LongestEdgeOfCoincidentNodesAndFaceOrder) {
  TetMesherNode* n = AddNode(model, 1, 1, 1, 1);
  TetMesherTetra t{};
  for (auto& slot : t.nodes) slot = n;
  int i = -5, j = -5;
  EXPECT_EQ(TetraLongestEdge(&t, &i, &j), 0.0);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(j, -5);

  int order[4];
  EXPECT_EQ(SortFacesByNeighbour(&t, order), 4);
  EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{0, 1, 2, 3}));
  for (auto& nb : t.neighbours) nb = &t;
  EXPECT_EQ(SortFacesByNeighbour(&t, order), 0);
  EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{3, 2, 1, 0}));
  t.neighbours[1] = t.neighbours[3] = nullptr;
  EXPECT_EQ(SortFacesByNeighbour(&t, order), 2);
  EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{1, 3, 2, 0}));
  t.nodes[0] = nullptr;  // a deleted record is no cap
  EXPECT_EQ(IsCapOverFace(model->surface, &t, 0), 0);
}

TEST_F(Shape, WedgeAtNode) {
  // A node and its neighbour 0.3 apart, both 10 away from a long edge, with
  // a dihedral angle of about 1.7 degrees along that edge.
  struct Case {
    double halfEdge;
    int result;
  };
  for (const Case& c : {Case{10.0, 1}, Case{1.0, 0}}) {
    SCOPED_TRACE(c.halfEdge);
    TetMesherTetra* t = Tet({{-c.halfEdge, 0, 0}, {c.halfEdge, 0, 0}, {0, 10, 0}, {0, 10, 0.3}});
    const int node = IndexAt(t, 0, 10, 0), other = IndexAt(t, 0, 10, 0.3);
    int cc = 7, m = 7, r0 = 7, r1 = 7;
    EXPECT_EQ(IsWedgeAtNode(t, t->nodes[node], &cc, &m, &r0, &r1), c.result);
    if (c.result == 1) {
      EXPECT_EQ(cc, node);
      EXPECT_EQ(m, other);
      EXPECT_LT(r0, r1);
      EXPECT_EQ(std::set<int>({r0, r1}), std::set<int>({IndexAt(t, -10, 0, 0), IndexAt(t, 10, 0, 0)}));
    } else {
      // The edge is too short: every output is -1.
      EXPECT_EQ(std::vector<int>({cc, m, r0, r1}), std::vector<int>(4, -1));
    }
  }
  TetMesherTetra* t = Regular();
  TetMesherNode* stranger = AddNode(model, 5, 5, 5, 99);
  int cc = 7, m = 7, r0 = 7, r1 = 7;
  EXPECT_EQ(IsWedgeAtNode(t, stranger, &cc, &m, &r0, &r1), 0);
  EXPECT_EQ(cc, 7);
}

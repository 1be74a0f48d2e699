// Classification of surface nodes: exact class counts on cubes and open
// boxes, smooth closed surfaces, and the crease rules on hand-made fans.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/kernel/GeometryKernel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

class Classification : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    gTexts.clear();
  }
  void TearDown() override {
    if (model != nullptr) TetMesherFreeModel(model);
  }
  TetMesherModel* Build(const SurfaceArrays& s) {
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                                s.triangles.data(), &params);
    return model;
  }
  TetMesherNode* Node(int id) {
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->id == id) return n;
    return nullptr;
  }
  // The largest dihedral deviation over the surface's linked edges.
  double LargestDeviation() {
    double largest = 0.0;
    for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
      for (const TetMesherTriangle* nb : t->neighbours) largest = std::fmax(largest, VectorAngle(t->normal, nb->normal));
    return largest;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

// A fan of triangles (centre, ring i, ring i+1) around a centre at the origin;
// ring node i at azimuth angles[i] (degrees), radius 1, height z[i]. The
// centre is point 0, ring node i is point i + 1.
SurfaceArrays Fan(const std::vector<double>& angles, const std::vector<double>& z) {
  SurfaceArrays s;
  s.AddPoint(0, 0, 0);
  for (std::size_t i = 0; i < angles.size(); ++i)
    s.AddPoint(std::cos(angles[i] * kDegree), std::sin(angles[i] * kDegree), z[i]);
  const int k = static_cast<int>(angles.size());
  for (int i = 0; i < k; ++i) s.AddTriangle(0, 1 + i, 1 + (i + 1) % k);
  return s;
}

// A roof: two planes meeting along the y axis with a dihedral deviation of
// theta degrees; crease neighbours 1 and 3, side neighbours 2 and 4.
SurfaceArrays Roof(double theta) {
  const double h = std::tan(theta / 2 * kDegree);
  SurfaceArrays s;
  s.AddPoint(0, 0, 0);
  s.AddPoint(0, 1, 0);
  s.AddPoint(-1, 0, -h);
  s.AddPoint(0, -1, 0);
  s.AddPoint(1, 0, -h);
  for (int i = 0; i < 4; ++i) s.AddTriangle(0, 1 + i, 1 + (i + 1) % 4);
  return s;
}

std::vector<int> FeatureIds(const TetMesherNode* n) {
  std::vector<int> ids;
  for (const TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next)
    ids.push_back(static_cast<const TetMesherNode*>(c->item)->id);
  return ids;
}

}  // namespace

TEST_F(Classification, CubeClassCounts) {
  params.verbose = 1;  // no unclassified node: no message even when verbose
  for (int n : {1, 3}) {
    Build(SubdividedCube(n));
    ClassifySurfaceNodes(model);
    std::map<int, int> count;
    for (const TetMesherNode* m = model->nodes; m != nullptr; m = m->next) {
      ++count[m->surfaceClass];
      const int features = ListLength(m->featureNeighbours);
      const int expected = m->surfaceClass == 5 ? 3 : m->surfaceClass == 6 ? 2 : 0;
      EXPECT_EQ(features, expected) << "class " << m->surfaceClass;
      EXPECT_EQ(m->featureCount, m->surfaceClass == 5 ? 3 : m->surfaceClass == 6 ? 2 : 1);
    }
    EXPECT_EQ(count[5], 8) << n;
    EXPECT_EQ(count[6], 12 * (n - 1)) << n;
    EXPECT_EQ(count[4], 6 * (n - 1) * (n - 1)) << n;
    EXPECT_EQ(model->nodeCount, 8 + 12 * (n - 1) + 6 * (n - 1) * (n - 1));
    EXPECT_TRUE(gTexts.empty());
    TetMesherFreeModel(model);
    model = nullptr;
  }
}

TEST_F(Classification, SmoothClosedSurfacesAreAllSmooth) {
  const struct {
    const char* name;
    SurfaceArrays s;
  } surfaces[] = {{"sphere", UvSphere(1.0, 24, 48)}, {"torus", Torus(3.0, 1.0, 48, 32)}};
  for (const auto& k : surfaces) {
    Build(k.s);
    ASSERT_LT(LargestDeviation(), 15 * kDegree) << k.name;
    ClassifySurfaceNodes(model);
    for (const TetMesherNode* m = model->nodes; m != nullptr; m = m->next) {
      EXPECT_EQ(m->surfaceClass, 4) << k.name << " node " << m->id;
      EXPECT_EQ(m->featureNeighbours, nullptr);
    }
    TetMesherFreeModel(model);
    model = nullptr;
  }
}

TEST_F(Classification, OpenBoxRimIsACrease) {
  const int n = 3;
  Build(OpenBox(n));
  ClassifySurfaceNodes(model);
  for (const TetMesherNode* m = model->nodes; m != nullptr; m = m->next) {
    const double x = m->xyz[0], y = m->xyz[1], z = m->xyz[2];
    auto onSide = [](double v) { return v == 0.0 || v == 1.0; };
    const int sides = onSide(x) + onSide(y) + (z == 0.0);
    const bool rim = z == 1.0;
    int expected = 4;
    if (rim) expected = sides == 2 ? 5 : 6;  // the rim's corners and its edges
    else if (sides == 3) expected = 5;
    else if (sides == 2) expected = 6;
    EXPECT_EQ(m->surfaceClass, expected) << x << " " << y << " " << z;
  }
}

TEST_F(Classification, CreaseRulesOnFans) {
  struct Case {
    const char* name;
    SurfaceArrays s;
    int result;
    int surfaceClass;
    std::vector<int> features;  // ids, newest first
  };
  const Case cases[] = {
      {"flat", Fan({0, 72, 144, 216, 288}, {0, 0, 0, 0, 0}), 1, 4, {}},
      {"right-angle crease", Roof(90), 2, 6, {1, 3}},
      {"rounded crease of 20 degrees", Roof(20), 1, 4, {}},
      {"rounded crease of 35 degrees", Roof(35), 2, 6, {1, 3}},
      {"four creases (pyramid apex)", Fan({0, 90, 180, 270}, {-1, -1, -1, -1}), 1, 0, {}},
      {"three creases (corner)", Fan({0, 120, 240}, {-1.5, -1.5, -1.5}), 3, 5, {3, 1, 2}},
  };
  for (const Case& k : cases) {
    Build(k.s);
    TetMesherNode* centre = Node(0);
    EXPECT_EQ(ClassifySurfaceNode(centre), k.result) << k.name;
    EXPECT_EQ(centre->surfaceClass, k.surfaceClass) << k.name;
    EXPECT_EQ(centre->featureCount, k.result) << k.name;
    EXPECT_EQ(FeatureIds(centre), k.features) << k.name;
    TetMesherFreeModel(model);
    model = nullptr;
  }
}

TEST_F(Classification, NeighboursThatListTheNodeMakeCreases) {
  // A flat fan whose neighbours 1 and 2 (1 degree apart) list the centre as
  // a feature neighbour: two creases leaving in almost the same direction
  // are no crease. With 1 and 3 (opposite) the centre is a feature node.
  for (int partner : {2, 3}) {
    Build(Fan({0, 1, 180, 270}, {0, 0, 0, 0}));
    TetMesherNode* centre = Node(0);
    for (int id : {1, partner}) Node(id)->featureNeighbours = PushCell(model->pool, centre, nullptr);
    const int r = ClassifySurfaceNode(centre);
    if (partner == 2) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(centre->surfaceClass, 4);
      EXPECT_EQ(centre->featureNeighbours, nullptr);
    } else {
      EXPECT_EQ(r, 2);
      EXPECT_EQ(centre->surfaceClass, 6);
      EXPECT_EQ(FeatureIds(centre), (std::vector<int>{1, 3}));
    }
    TetMesherFreeModel(model);
    model = nullptr;
  }
}

TEST_F(Classification, UnclassifiedNodeKeepsItsClassAndIsReported) {
  // Three sharp edges (52, 87 and 85 degrees) and two moderate ones (17 and
  // 30 degrees, the larger above half the smallest sharp one).
  const std::vector<double> z = {0.5, 0.9, -1.2, -1.4, 1.0, -0.2};
  Build(Fan({0, 60, 120, 180, 240, 300}, z));
  TetMesherNode* centre = Node(0);
  std::vector<double> deviations;
  for (int id = 1; id <= 6; ++id) {
    const TetMesherTriangle* t = FindTriangleWithNodes(centre, Node(id));
    deviations.push_back(VectorAngle(t->normal, NeighbourTriangleAcross(t, centre, Node(id))->normal) / kDegree);
  }
  int sharp = 0, moderate = 0;
  double minSharp = 180, maxModerate = 0;
  for (double d : deviations) {
    if (d > 45) {
      ++sharp;
      minSharp = std::fmin(minSharp, d);
    } else if (d >= 15) {
      ++moderate;
      maxModerate = std::fmax(maxModerate, d);
    }
  }
  ASSERT_EQ(sharp, 3);
  ASSERT_EQ(moderate, 2);
  ASSERT_GE(maxModerate, 0.5 * minSharp);

  centre->surfaceClass = 6;
  params.verbose = 1;
  // Only the centre is on trial: the ring nodes of the open fan are smooth.
  for (TetMesherNode* m = model->nodes; m != nullptr; m = m->next)
    if (m != centre) m->surfaceClass = 4;
  ClassifySurfaceNodes(model);
  EXPECT_EQ(centre->featureCount, -1);
  EXPECT_EQ(centre->surfaceClass, 6);
  EXPECT_EQ(ListLength(centre->featureNeighbours), 3);
  EXPECT_EQ(gTexts, (std::vector<std::string>{"Unclassified nodes on surface: 1\n"}));

  // Silent at verbose 0.
  gTexts.clear();
  params.verbose = 0;
  ClassifySurfaceNodes(model);
  EXPECT_TRUE(gTexts.empty());
}

TEST_F(Classification, NeighbourhoodQueries) {
  Build(SubdividedCube(3));
  ClassifySurfaceNodes(model);
  UpdateTriangleShapes(model);
  EXPECT_NEAR(model->worstTriangleShape, 2.0, 1e-12);  // right isosceles: diagonal^2 / (2 area)
  EXPECT_NEAR(model->meanTriangleShape, 2.0, 1e-12);

  // A feature node in the middle of the edge x = 0, y = 0.
  TetMesherNode* f = nullptr;
  for (TetMesherNode* m = model->nodes; m != nullptr; m = m->next)
    if (m->xyz[0] == 0 && m->xyz[1] == 0 && std::fabs(m->xyz[2] - 1.0 / 3) < 1e-12) f = m;
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->surfaceClass, 6);
  TetMesherNode* x0 = nullptr;
  TetMesherNode* x1 = nullptr;
  EXPECT_EQ(FindFeatureCrossNeighbours(f, &x0, &x1), 1);
  ASSERT_NE(x0, nullptr);
  ASSERT_NE(x1, nullptr);
  // One straight across on each face beside the crease: (1/3, 0, 1/3) and (0, 1/3, 1/3).
  EXPECT_NEAR(x0->xyz[2], 1.0 / 3, 1e-12);
  EXPECT_NEAR(x1->xyz[2], 1.0 / 3, 1e-12);
  EXPECT_NEAR(x0->xyz[0] + x0->xyz[1] + x1->xyz[0] + x1->xyz[1], 2.0 / 3, 1e-12);
  EXPECT_NE(x0->xyz[0] == 0, x1->xyz[0] == 0);

  TetMesherCell* across = NodesAcrossFeature(f, x0);
  for (const TetMesherCell* c = across; c != nullptr; c = c->next) {
    const TetMesherNode* q = static_cast<const TetMesherNode*>(c->item);
    // Beyond the crease: on the other face than x0.
    EXPECT_EQ(q->xyz[0] == 0, x0->xyz[0] != 0) << q->id;
  }
  EXPECT_GT(ListLength(across), 0);
  FreeCells(across);

  TetMesherCell* marked = CollectCornerOrFeatureNeighbours(f);
  EXPECT_EQ(ListLength(marked), 2);  // the two crease neighbours
  FreeCells(marked);
  double d = 0;
  EXPECT_NE(NearestNeighbour(f, &d), nullptr);
  EXPECT_NEAR(d, 1.0 / 3, 1e-12);
  EXPECT_GT(MeanNeighbourDistance(f), 1.0 / 3);
  EXPECT_NEAR(NodeWorstTriangleShape(f), 2.0, 1e-12);
  // Opposite the crease edge: the 45-degree corners of the two half squares
  // (each square is split along the diagonal from its first corner).
  TetMesherNode* crease = static_cast<TetMesherNode*>(f->featureNeighbours->item);
  EXPECT_NEAR(EdgeOppositeAngle(f, crease), kPi / 4, 1e-12);

  ResetNeighbourhoodClasses(f);
  EXPECT_EQ(f->surfaceClass, 0);
  EXPECT_EQ(crease->surfaceClass, 0);
  ClearNodeClassification(f);
  EXPECT_EQ(f->featureNeighbours, nullptr);
  EXPECT_EQ(f->featureCount, 0);

  TetMesherNode* lone = AddNode(model, 9, 9, 9, 1000);
  EXPECT_EQ(NearestNeighbour(lone, &d), nullptr);
  EXPECT_EQ(d, 1e37);
  EXPECT_EQ(MeanNeighbourDistance(lone), 0.0);
  EXPECT_EQ(ClassifySurfaceNode(lone), 1);
  EXPECT_EQ(lone->surfaceClass, 4);
}

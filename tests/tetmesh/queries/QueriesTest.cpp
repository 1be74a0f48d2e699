// Node neighbourhoods, surface queries and geometric measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

class Queries : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    gTexts.clear();
    Use(SurfaceArrays());
  }
  void TearDown() override { TetMesherFreeModel(model); }
  void Use(const SurfaceArrays& s) {
    if (model != nullptr) TetMesherFreeModel(model);
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                                s.triangles.data(), &params);
  }
  TetMesherNode* At(double x, double y, double z) {
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (std::fabs(n->xyz[0] - x) < 1e-12 && std::fabs(n->xyz[1] - y) < 1e-12 && std::fabs(n->xyz[2] - z) < 1e-12)
        return n;
    return nullptr;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

std::multiset<int> Ids(TetMesherCell* list) {
  std::multiset<int> ids;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) ids.insert(static_cast<TetMesherNode*>(c->item)->id);
  FreeCells(list);
  return ids;
}

}  // namespace

TEST_F(Queries, ModelBounds) {
  EXPECT_EQ(ComputeModelBounds(model, 1.5), 1);
  EXPECT_EQ(gTexts, (std::vector<std::string>{"Error: Can not find node.\n"}));  // at verbose 0
  for (double& b : model->bounds) EXPECT_EQ(b, -1e38);

  for (int i = 0; i <= 10; ++i) AddNode(model, i, 2, -1, i);
  EXPECT_EQ(ComputeModelBounds(model, 1.5), 0);
  const double expected[6] = {-2.5, 12.5, 0.5, 3.5, -2.5, 0.5};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(model->bounds[i], expected[i], 1e-12) << i;
}

TEST_F(Queries, TetraNeighbourCollectors) {
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  TetMesherNode* lone = AddNode(model, 5, 5, 5, 8);
  n[1]->visited = 7;
  for (auto collect : {CollectTetraNeighbours, CollectSameLayerNeighbours, CollectNextDepthNeighbours,
                       CollectSurfaceNeighboursOffTriangles, CollectInteriorNeighbours})
    EXPECT_EQ(collect(lone), nullptr);
  EXPECT_EQ(CollectEdgeRingNodes(lone, n[0]), nullptr);
  EXPECT_EQ(n[1]->visited, 7);

  // Corner 0 lies in four of the five tetrahedra: each neighbour once.
  EXPECT_EQ(Ids(CollectTetraNeighbours(n[0])), (std::multiset<int>{1, 2, 3, 4, 5, 6}));
  // The gathered neighbours are the collected list read backwards, with
  // the same marks left behind.
  for (TetMesherNode* centre : {n[0], n[5], n[7]}) {
    std::vector<int> listed, gathered;
    for (TetMesherNode* m : n) m->visited = 5;
    TetMesherCell* list = CollectTetraNeighbours(centre);
    for (const TetMesherCell* c = list; c != nullptr; c = c->next)
      listed.insert(listed.begin(), static_cast<TetMesherNode*>(c->item)->id);
    FreeCells(list);
    std::vector<int> marksAfterCollect;
    for (const TetMesherNode* m : n) marksAfterCollect.push_back(m->visited);
    for (TetMesherNode* m : n) m->visited = 5;
    std::vector<TetMesherNode*> around{lone};
    GatherTetraNeighbours(centre, around);
    for (const TetMesherNode* m : around) gathered.push_back(m->id);
    EXPECT_EQ(gathered, listed);
    std::vector<int> marksAfterGather;
    for (const TetMesherNode* m : n) marksAfterGather.push_back(m->visited);
    EXPECT_EQ(marksAfterGather, marksAfterCollect);
  }
  std::vector<TetMesherNode*> none{n[0]};
  GatherTetraNeighbours(lone, none);
  EXPECT_TRUE(none.empty());
  // The diagonal 0-5 is shared by three tetrahedra.
  EXPECT_EQ(Ids(CollectEdgeRingNodes(n[0], n[5])), (std::multiset<int>{1, 3, 4, 6}));
  n[3]->layer = n[0]->layer = 2;
  EXPECT_EQ(Ids(CollectSameLayerNeighbours(n[0])), (std::multiset<int>{3}));
  n[0]->depth = 1;
  n[6]->depth = n[2]->depth = 2;
  EXPECT_EQ(Ids(CollectNextDepthNeighbours(n[0])), (std::multiset<int>{2, 6}));
  EXPECT_EQ(NearestNextDepthNeighbour(n[0]), n[2]);
  EXPECT_EQ(n[0]->size, 1.0);
  n[0]->sizeLock = 2;
  n[0]->size = -1.0;
  EXPECT_EQ(NearestNextDepthNeighbour(n[0]), n[2]);
  EXPECT_EQ(n[0]->size, -1.0);
  EXPECT_EQ(NearestNeighbourDistance(n[0]), 1.0);
  EXPECT_EQ(NearestNeighbourDistance(lone), 1e37);
  double far = -1;
  EXPECT_EQ(FarthestNeighbour(n[0], &far), nullptr);  // no neighbour has a size
  EXPECT_EQ(far, 0.0);
  n[5]->size = n[1]->size = 1.0;
  EXPECT_EQ(FarthestNeighbour(n[0], &far), n[5]);  // (1, 1, 1) from (0, 1, 0)
  EXPECT_NEAR(far, std::sqrt(2.0), 1e-15);

  // Surface nodes (after the rebuild): the interior diagonal 0-7 does not
  // exist, so no tetra neighbour of 0 is off its triangles.
  RebuildSurfaceFromTetras(model);
  EXPECT_TRUE(Ids(CollectSurfaceNeighboursOffTriangles(n[0])).empty());
  EXPECT_TRUE(Ids(CollectInteriorNeighbours(n[0])).empty());

  EXPECT_TRUE(NodesShareTetra(n[0], n[5]));
  EXPECT_FALSE(NodesShareTetra(n[0], n[7]));
  EXPECT_FALSE(NodesShareTetra(nullptr, n[7]));
  EXPECT_FALSE(NodeInSpecialTetra(n[0], n[5]));
  TetMesherTetra* worst = WorstTetraAtEdge(n[0], n[5]);
  ASSERT_NE(worst, nullptr);
  for (const TetMesherCell* c = n[0]->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    EXPECT_LE(t->aspectRatio, worst->aspectRatio);
  }
  worst->state = 3;
  EXPECT_TRUE(NodeInSpecialTetra(n[0], n[5]));
  EXPECT_NE(WorstTetraAtEdge(n[0], n[5]), worst);
  worst->state = 0;
  EXPECT_EQ(WorstTetraAtEdge(n[0], n[7]), nullptr);
}

TEST(QueriesLargeBall, GatheredNeighboursOfNodesInManyTetrahedraMatchTheCollectedList) {
  // A node at the centre of 150 points on a small sphere joins all of them
  // in the Delaunay mesh: its ball goes past the size where the gathering
  // turns to marks, and must still give the collected list backwards and
  // its marks, as every smaller ball around it.
  EditModel m;
  FiveTetraCube(m.model);
  m.model->lastNodeId = 7;
  TetMesherNode* hub = m.Node(0.5, 0.5, 0.5);
  ASSERT_EQ(InsertNodeDelaunay(m.model, hub), 1);
  constexpr int kRim = 150;
  for (int i = 0; i < kRim; ++i) {
    // A spiral of nearly even points on the sphere of radius 0.1.
    const double z = 1.0 - (2.0 * i + 1.0) / kRim;
    const double r = std::sqrt(1.0 - z * z), a = 2.399963229728653 * i;
    ASSERT_EQ(InsertNodeDelaunay(m.model, m.Node(0.5 + 0.1 * r * std::cos(a), 0.5 + 0.1 * r * std::sin(a), 0.5 + 0.1 * z)), 1);
  }
  std::size_t largest = 0;
  for (TetMesherNode* centre = m.model->nodes; centre != nullptr; centre = centre->next) {
    std::vector<int> listed;
    for (TetMesherNode* x = m.model->nodes; x != nullptr; x = x->next) x->visited = 5;
    TetMesherCell* list = CollectTetraNeighbours(centre);
    for (const TetMesherCell* c = list; c != nullptr; c = c->next)
      listed.insert(listed.begin(), static_cast<TetMesherNode*>(c->item)->id);
    FreeCells(list);
    std::vector<int> marksAfterCollect, marksAfterGather;
    for (const TetMesherNode* x = m.model->nodes; x != nullptr; x = x->next) marksAfterCollect.push_back(x->visited);
    for (TetMesherNode* x = m.model->nodes; x != nullptr; x = x->next) x->visited = 5;
    std::vector<TetMesherNode*> around;
    GatherTetraNeighbours(centre, around);
    std::vector<int> gathered;
    for (const TetMesherNode* x : around) gathered.push_back(x->id);
    for (const TetMesherNode* x = m.model->nodes; x != nullptr; x = x->next) marksAfterGather.push_back(x->visited);
    ASSERT_EQ(gathered, listed) << centre->id;
    ASSERT_EQ(marksAfterGather, marksAfterCollect) << centre->id;
    largest = std::max(largest, around.size());
  }
  EXPECT_EQ(largest, static_cast<std::size_t>(kRim));
}

TEST_F(Queries, InteriorEdgesBetweenSurfaceNodes) {
  // The cube's five tetrahedra use only surface edges.
  FiveTetraCube(model);
  RebuildSurfaceFromTetras(model);
  TetMesherStats stats = {};
  stats.problemCount = -5;
  model->stats = &stats;
  EXPECT_EQ(CheckSurfaceEdges(model), 0);
  EXPECT_EQ(stats.problemCount, -5);
  TetMesherFreeModel(model);

  // Three tetrahedra around the axis of a bipyramid: the axis joins two
  // surface nodes through the inside.
  model = TetMesherCreateModel();
  model->params = &params;
  TetMesherNode* up = AddNode(model, 0, 0, 1, 0);
  TetMesherNode* down = AddNode(model, 0, 0, -1, 1);
  TetMesherNode* a = AddNode(model, 1, 0, 0, 2);
  TetMesherNode* b = AddNode(model, -0.5, 0.8, 0, 3);
  TetMesherNode* c = AddNode(model, -0.5, -0.8, 0, 4);
  AddTetra(model, up, down, a, b);
  AddTetra(model, up, down, b, c);
  AddTetra(model, up, down, c, a);
  RebuildSurfaceFromTetras(model);
  EXPECT_TRUE(CheckModel(model).empty());
  EXPECT_EQ(model->surface->triangleCount, 6);
  model->stats = &stats;
  EXPECT_EQ(CheckSurfaceEdges(model), 1);
  EXPECT_EQ(stats.problemCount, 1);
  EXPECT_EQ(Ids(CollectSurfaceNeighboursOffTriangles(up)), (std::multiset<int>{1}));
  model->stats = nullptr;
  EXPECT_EQ(CheckTetraList(model), 0);
}

TEST_F(Queries, SurfaceEdgesSizesAndFans) {
  Use(SubdividedCube(1));
  TetMesherSurface* s = model->surface;
  EXPECT_EQ(BuildSurfaceEdges(s), 1);
  EXPECT_EQ(s->edgeCount, 18);  // twelve cube edges and six diagonals
  int edges = 0;
  for (const TetMesherSurfaceEdge* e = s->edges; e != nullptr; e = e->next, ++edges) {
    EXPECT_NE(e->triangle1, nullptr);
    EXPECT_NE(e->triangle2, nullptr);
    EXPECT_EQ(FindSurfaceEdge(s, e->b, e->a), e);
  }
  EXPECT_EQ(edges, 18);
  ComputeNodeSizes(s);
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    // Three cube edges of length 1 and the diagonals of length sqrt(2).
    std::set<const TetMesherNode*> others;
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
      for (const TetMesherNode* m : static_cast<const TetMesherTriangle*>(c->item)->nodes)
        if (m != n) others.insert(m);
    const double diagonals = static_cast<double>(others.size()) - 3;
    EXPECT_NEAR(n->size, (3 + diagonals * std::sqrt(2.0)) / (3 + diagonals), 1e-12);
  }

  TetMesherNode* corner = model->nodes;
  const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(corner->triangles->item);
  EXPECT_EQ(NeighbourTriangleAcross(t, corner, corner), nullptr);
  EXPECT_FALSE(IsFlatNode(corner, 80 * kDegree));
  EXPECT_TRUE(IsFlatNode(corner, 91 * kDegree));
  TetMesherNode* lone = AddNode(model, 9, 9, 9, 99);
  EXPECT_FALSE(IsFlatNode(lone, kPi));
  EXPECT_TRUE(IsRightAngleFeatureFan(lone));
  double up[3] = {0, 0, 1};
  EXPECT_EQ(NeighbourClosestToDirection(lone, up), nullptr);
  TetMesherNode* origin = At(0, 0, 0);
  EXPECT_EQ(NeighbourClosestToDirection(origin, up), At(0, 0, 1));
  EXPECT_FALSE(NeighbourHasPartner(origin));
  At(0, 0, 1)->partners = PushCell(model->pool, origin, nullptr);
  EXPECT_TRUE(NeighbourHasPartner(origin));
}

TEST_F(Queries, ElevationAndFlatFaces) {
  Use(SubdividedCube(3));
  TetMesherNode* n = At(1.0 / 3, 1.0 / 3, 0);  // on the face z = 0, normal -z
  ASSERT_NE(n, nullptr);
  // 45 degrees above the face (outside), in a direction inside one triangle
  // corner at n; straight out there is no corner and the answer is pi/2.
  TetMesherNode* c = AddNode(model, n->xyz[0] + 0.1, n->xyz[1] + 0.05, -std::hypot(0.1, 0.05), 100);
  EXPECT_NEAR(ElevationAngle(n, c), kPi / 4, 1e-12);
  TetMesherNode* straight = AddNode(model, n->xyz[0], n->xyz[1], -0.5, 101);
  EXPECT_NEAR(ElevationAngle(n, straight), kPi / 2, 1e-15);

  model->surface->flatAngle = 0.001;
  TetMesherNode* a = AddNode(model, 0, 0, 5, 200);
  TetMesherNode* b = AddNode(model, 1, 0, 5, 201);
  TetMesherNode* d = AddNode(model, 0, 1, 5, 202);
  TetMesherNode* e = AddNode(model, 0.3, 0.3, 5.001, 203);
  TetMesherNode* top = AddNode(model, 0.3, 0.3, 6, 204);
  TetMesherTetra* flat = AddTetra(model, a, b, d, e);
  TetMesherTetra* fine = AddTetra(model, a, b, d, top);
  int pair[2] = {-1, -1};
  EXPECT_FALSE(FindFlatFaces(model, flat, pair));  // 0.001 rad is tighter than this sliver
  model->stage = 36;                                // 3 degrees
  EXPECT_TRUE(FindFlatFaces(model, flat, pair));
  EXPECT_LT(pair[0], pair[1]);
  EXPECT_FALSE(FindFlatFaces(model, fine, pair));
}

TEST_F(Queries, TriangleTests) {
  TetMesherNode* t0 = AddNode(model, 0, 0, 0, 0);
  TetMesherNode* t1 = AddNode(model, 1, 0, 0, 1);
  TetMesherNode* t2 = AddNode(model, 0, 1, 0, 2);
  const double mean = (1 + 1 + std::sqrt(2.0)) / 3;
  struct Side {
    double p[3];
    int onSide;
  } sides[] = {{{0.5, 0, 0}, 1}, {{0.5, 0.01 * mean, 0}, 0}, {{0.5, 0.0002 * mean, 0}, 1}, {{1.5, 0, 0}, 0}};
  for (const Side& k : sides) EXPECT_EQ(PointOnTriangleSide(k.p, t0, t1, t2), k.onSide) << k.p[1];

  struct Prism {
    double p[3];
    int inside;
    int edge;
  } prisms[] = {
      {{0.2, 0.2, 3}, 1, -1},    // above the interior
      {{0.5, -0.5, 0}, 0, 2},    // beyond (t0, t1) only
      {{0.8, 0.8, 0}, 0, 0},     // beyond (t1, t2)
      {{-0.5, 0.5, 0}, 0, 1},    // beyond (t2, t0)
      {{0.5, 0, 0}, 0, -1},      // on a side: index not written
  };
  for (const Prism& k : prisms) {
    int edge = -1;
    EXPECT_EQ(PointInsideTrianglePrism(k.p, t0, t1, t2, &edge), k.inside) << k.p[0];
    EXPECT_EQ(edge, k.edge) << k.p[0];
  }

  // Near the edge t0-t1 (5 degrees from it) a tilt of 1 degree out of the
  // plane puts the angles out by more than 0.001.
  const double inCorner[3] = {0.3 * std::cos(5 * kDegree), 0.3 * std::sin(5 * kDegree), 0};
  const double tilted[3] = {inCorner[0], inCorner[1], 0.3 * std::tan(kDegree)};
  const double outside[3] = {-0.3, 0.2, 0};
  const double onEdge[3] = {0.4, 0, 0};
  EXPECT_EQ(PointInCorner(inCorner, t0, t1, t2), 1);
  EXPECT_EQ(PointInCorner(tilted, t0, t1, t2), 0);
  EXPECT_EQ(PointInCorner(outside, t0, t1, t2), 0);
  EXPECT_EQ(PointInCorner(onEdge, t0, t1, t2), 0);

  TetMesherNode* high = AddNode(model, 0.25, 0.25, 2, 3);
  TetMesherNode* low = AddNode(model, 0.25, 0.25, -1, 4);
  EXPECT_NEAR(DistanceToPlane(high, t0, t1, t2), 2.0, 1e-15);
  EXPECT_NEAR(DepthBelowPlane(low->xyz, t0, t1, t2), 1.0, 1e-15);
  EXPECT_NEAR(DepthBelowPlane(high->xyz, t0, t1, t2), -2.0, 1e-15);
  double q[3];
  ProjectOntoTrianglePlane(high->xyz, t0, t1, t2, q);
  EXPECT_NEAR(q[2], 0.0, 1e-15);
  EXPECT_NEAR(DistanceToLine(high->xyz, t0, t1), std::hypot(0.25, 2.0), 1e-12);
  EXPECT_EQ(ClosestCornerNode(t0, t1, t2, nullptr), nullptr);
  TetMesherCell* list = PushCell(model->pool, high, PushCell(model->pool, t2, nullptr));
  TetMesherNode* flatInCorner = AddNode(model, 0.3, 0.2, 0.0, 5);
  list = PushCell(model->pool, flatInCorner, list);
  EXPECT_EQ(ClosestCornerNode(t0, t1, t2, list), flatInCorner);
  const double probe[3] = {0.2, 0.2, 1.9};
  EXPECT_EQ(NearestListNode(list, probe), high);
  EXPECT_EQ(NearestListNode(nullptr, probe), nullptr);
  FreeCells(list);

  TetMesherTriangle* tri = CreateSurfaceTriangle(model->surface, t0, t1, t2);
  EXPECT_EQ(NodeOnTriangle(flatInCorner, tri, 1e-9, 1e-6), 1);
  EXPECT_EQ(NodeOnTriangle(high, tri, 1e-9, 1e-6), 0);
  EXPECT_EQ(NodeOnTriangle(t0, tri, 1e-9, 1e-6), 0);
  EXPECT_EQ(NodeOnTriangle(high, nullptr, 1e-9, 1e-6), 0);

  // Ties go to b.
  TetMesherNode* left = AddNode(model, -1, 0, 0, 6);
  TetMesherNode* right = AddNode(model, 1, 0, 0, 7);
  const double middle[3] = {0, 0, 0};
  EXPECT_EQ(NearerNode(middle, left, right), right);
  EXPECT_EQ(FartherNode(t0, left, right), right);
  EXPECT_EQ(FartherNode(t0, t2, AddNode(model, 0, 0.5, 0, 8)), t2);
  EXPECT_EQ(AngleAtNode(t0, t1, t2), kPi / 2);
  EXPECT_EQ(EndAnglesBelow175(t2, t0, t1), 1);
  EXPECT_EQ(EndAnglesBelow175(AddNode(model, 0.5, 0.01, 0, 9), t0, t1), 1);
  EXPECT_EQ(EndAnglesBelow175(AddNode(model, 2, 0.01, 0, 10), t0, t1), 0);
}

TEST_F(Queries, FeetAndNormals) {
  Use(OpenBox(1));
  model->surface->tolerance = 1e-6;
  TetMesherNode* a = At(0, 0, 0);
  TetMesherNode* b = At(1, 0, 0);
  TetMesherNode* nearA = AddNode(model, 1e-7, 0, 1e-7, 100);
  double f[3];
  FootOnNodeLine(a, b, nearA, f);
  EXPECT_LT(std::hypot(f[0], f[1], f[2]), 1e-6);  // a, within the tolerance
  TetMesherNode* behind = AddNode(model, -0.5, 1, 0, 101);
  FootOnNodeLine(a, b, behind, f);
  EXPECT_NEAR(f[0], -0.5, 1e-12);
  EXPECT_NEAR(FootOnLine(behind, a, b, f), 1.0, 1e-15);
  EXPECT_NEAR(f[0], -0.5, 1e-12);

  // The bottom edge y = 0 has two faces; the rim edge z = 1 has one.
  double d1[3], d2[3];
  EXPECT_EQ(EdgeFaceDirections(a, b, d1, d2), 1);
  EXPECT_NEAR(d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2], 0.0, 1e-12);  // the faces meet at a right angle
  EXPECT_NEAR(std::fabs(d1[1]) + std::fabs(d2[1]), 1.0, 1e-12);
  EXPECT_EQ(EdgeFaceDirections(At(0, 0, 1), At(1, 0, 1), d1, d2), 0);
  double normal[3];
  EXPECT_EQ(SurfaceEdgeNormal(a, b, normal), 1);
  EXPECT_NEAR(normal[1], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(normal[2], -std::sqrt(0.5), 1e-12);
  EXPECT_EQ(SurfaceEdgeNormal(At(0, 0, 1), At(1, 0, 1), normal), 0);
  EXPECT_EQ(FeatureEdgeNormal(a, normal), 0);
  ClassifySurfaceNodes(model);
  EXPECT_EQ(FeatureEdgeNormal(a, normal), 1);
  EXPECT_EQ(MeanSurfaceNormal(At(0.0, 0.0, 0.0), normal), 1);
  EXPECT_NEAR(normal[0] + normal[1] + normal[2], -std::sqrt(3.0), 1e-12);  // over (-1, -1, -1)

  double u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, w[3];
  EXPECT_NEAR(Bisector(u, v, w), std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(w[0], std::sqrt(0.5), 1e-15);
  double minus[3] = {-1, 0, 0};
  EXPECT_EQ(Bisector(u, minus, w), 0.0);
  EXPECT_EQ(UnitVectorAngle(u, u), 0.0);
  EXPECT_EQ(UnitVectorAngle(u, minus), kPi);
  EXPECT_NEAR(UnitVectorAngle(u, v), kPi / 2, 1e-15);

  const double probe[3] = {0.9, 0.1, -0.2};
  EXPECT_EQ(NearestSurfaceNeighbour(a, probe), b);
  const double atA[3] = {0, 0, 0};
  EXPECT_EQ(NearestSurfaceNeighbour(a, atA), a);
}

TEST_F(Queries, FeatureFansAndLoops) {
  // Thirty-two sides: the vertical edges turn by 11.25 degrees (smooth), the
  // rims are right-angle creases.
  Use(Cylinder(32));
  ClassifySurfaceNodes(model);
  TetMesherNode* top = At(0, 0, 1);
  TetMesherNode* bottom = At(0, 0, 0);
  TetMesherNode* rim = At(1, 0, 1);
  ASSERT_EQ(top->surfaceClass, 4);
  ASSERT_EQ(rim->surfaceClass, 6);
  EXPECT_TRUE(IsRightAngleFeatureFan(top));
  EXPECT_TRUE(IsRightAngleFeatureFan(bottom));
  EXPECT_FALSE(IsRightAngleFeatureFan(rim));
  EXPECT_TRUE(IsFlatNode(top, 1e-9));

  // Across each cap triangle's rim edge lies a side triangle whose third
  // node is on the other rim: that rim is the closed loop found.
  TetMesherCell* loop = FeatureLoopAroundNode(top);
  EXPECT_EQ(ListLength(loop), 32);
  std::set<const TetMesherNode*> distinct;
  for (const TetMesherCell* c = loop; c != nullptr; c = c->next) {
    const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
    EXPECT_EQ(m->xyz[2], 0.0);
    EXPECT_EQ(m->surfaceClass, 6);
    distinct.insert(m);
  }
  EXPECT_EQ(distinct.size(), 32u);
  FreeCells(loop);

  // A break in the rim (a node no longer a feature node) opens the loop.
  At(-1, 0, 0)->surfaceClass = 4;
  EXPECT_EQ(FeatureLoopAroundNode(top), nullptr);
  EXPECT_EQ(FeatureLoopAroundNode(AddNode(model, 5, 5, 5, 1000)), nullptr);
}

// The marks of nodes that may hold a tetrahedron above a ratio: exactly the
// nodes of such tetrahedra at first, then kept true where ratios change.
TEST_F(Queries, HighRatioNodeMarks) {
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->aspectRatio = 2.0;
  TetMesherTetra* bad = model->tetras;
  bad->aspectRatio = 500.0;
  TetMesherTetra* edge = bad->next;
  edge->aspectRatio = 100.0;  // at the threshold: not above it
  auto markedIds = [&n](const HighRatioNodes& high) {
    std::set<int> ids;
    for (const TetMesherNode* m : n)
      if (high.Marked(m)) ids.insert(m->id);
    return ids;
  };
  auto idsOf = [](const TetMesherTetra* t) {
    return std::set<int>{t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id, t->nodes[3]->id};
  };
  HighRatioNodes high(model, 100.0);
  EXPECT_EQ(markedIds(high), idsOf(bad));

  // A node of the other tetrahedra moved: every node of its ball is marked.
  TetMesherNode* mover = nullptr;
  for (TetMesherNode* m : n)
    if (!high.Marked(m)) mover = m;
  ASSERT_NE(mover, nullptr);
  high.MarkBall(mover);
  std::set<int> expected = idsOf(bad);
  for (const TetMesherCell* c = mover->tetras; c != nullptr; c = c->next) {
    const std::set<int> ball = idsOf(static_cast<const TetMesherTetra*>(c->item));
    expected.insert(ball.begin(), ball.end());
  }
  EXPECT_EQ(markedIds(high), expected);

  // Tetrahedra made afterwards: only those above the threshold mark their
  // nodes; a node made after the marks counts as marked.
  HighRatioNodes fresh(model, 100.0);
  TetMesherNode* extra = AddNode(model, 2, 2, 2, 8);
  EXPECT_TRUE(fresh.Marked(extra));
  TetMesherTetra* low = AddTetra(model, n[1], n[2], n[3], n[4]);
  low->aspectRatio = 3.0;
  TetMesherTetra* high2 = AddTetra(model, n[5], n[6], n[7], n[2]);
  high2->aspectRatio = 900.0;
  fresh.MarkNewTetras(model);
  std::set<int> expectedFresh = idsOf(bad);
  const std::set<int> added = idsOf(high2);
  expectedFresh.insert(added.begin(), added.end());
  EXPECT_EQ(markedIds(fresh), expectedFresh);
  // Looked at once: a ratio raised later on a new tetrahedron is not seen.
  low->aspectRatio = 900.0;
  fresh.MarkNewTetras(model);
  EXPECT_EQ(markedIds(fresh), expectedFresh);
}

TEST(QueriesNodeListWalk, VisitsTheLiveListInOrderAfterEditsAndAcrossModels) {
  // The same for the node list: nodes made (at the head), taken out (at the
  // head and in the middle, more than the short look ahead in a row) and a
  // walk over another model in between.
  auto listed = [](const TetMesherModel* model) {
    std::vector<const TetMesherNode*> order;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) order.push_back(n);
    return order;
  };
  auto walked = [](const TetMesherModel* model) {
    std::vector<const TetMesherNode*> order;
    WalkNodeList(model, [&order](const TetMesherNode* n) { order.push_back(n); });
    return order;
  };
  EditModel big, small;
  big.RandomDelaunay(60, 3);
  FiveTetraCube(small.model);
  EXPECT_EQ(walked(big.model), listed(big.model));
  EXPECT_EQ(walked(big.model), listed(big.model));
  for (int i = 0; i < 3; ++i) AddNode(big.model, 5.0 + i, 5.0, 5.0, big.model->lastNodeId + 1);
  EXPECT_EQ(walked(big.model), listed(big.model));
  TetMesherNode* middle = big.model->nodes;
  for (int i = 0; i < 20; ++i) middle = middle->next;
  for (int i = 0; i < 20; ++i) {
    TetMesherNode* next = middle->next;
    TetMesherUnlinkNode(big.model, middle);
    middle = next;
  }
  TetMesherUnlinkNode(big.model, big.model->nodes);
  EXPECT_EQ(walked(big.model), listed(big.model));
  EXPECT_EQ(walked(small.model), listed(small.model));
  AddNode(big.model, 9.0, 9.0, 9.0, big.model->lastNodeId + 1);
  EXPECT_EQ(walked(big.model), listed(big.model));
  ASSERT_GT(listed(big.model).size(), 40u);
}

TEST(QueriesTetraListWalk, VisitsTheLiveListInOrderAfterEditsAndAcrossModels) {
  // The walk keeps the order of its last walk as a guess of what lies ahead:
  // after tetrahedra are made and deleted (at the head and in the middle),
  // after a walk over another model, and on a list shorter than the delay of
  // the node fetches, it must still visit exactly the list as it stands.
  auto listed = [](const TetMesherModel* model) {
    std::vector<const TetMesherTetra*> order;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) order.push_back(t);
    return order;
  };
  auto walked = [](const TetMesherModel* model, bool withNodes) {
    std::vector<const TetMesherTetra*> order;
    WalkTetraList(model, withNodes, [&order](const TetMesherTetra* t) { order.push_back(t); });
    return order;
  };
  for (const bool withNodes : {false, true}) {
    SCOPED_TRACE(withNodes ? "with nodes" : "records only");
    EditModel big, small;
    big.RandomDelaunay(30, 7);
    FiveTetraCube(small.model);
    ASSERT_GT(big.model->tetraCount, 40);
    EXPECT_EQ(walked(big.model, withNodes), listed(big.model));
    EXPECT_EQ(walked(big.model, withNodes), listed(big.model));  // the guess matches throughout

    ASSERT_EQ(InsertNodeDelaunay(big.model, big.Node(0.31, 0.62, 0.47)), 1);
    EXPECT_EQ(walked(big.model, withNodes), listed(big.model));
    TetMesherTetra* middle = big.model->tetras;
    for (int i = 0; i < big.model->tetraCount / 2; ++i) middle = middle->next;
    TetMesherDeleteTetra(big.model, middle);
    TetMesherDeleteTetra(big.model, big.model->tetras);
    EXPECT_EQ(walked(big.model, withNodes), listed(big.model));

    EXPECT_EQ(walked(small.model, withNodes), listed(small.model));
    ASSERT_EQ(listed(small.model).size(), 5u);
    ASSERT_EQ(InsertNodeDelaunay(big.model, big.Node(0.72, 0.18, 0.55)), 1);
    EXPECT_EQ(walked(big.model, withNodes), listed(big.model));
  }
}

// Delaunay insertion into the enclosing box, and the bin grid that finds its
// start tetrahedra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

class Insertion : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    model = CreateUnitBoxModel(&params);
  }
  void TearDown() override {
    ExpectValid();
    TetMesherFreeModel(model);
  }
  void ExpectValid() {
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
  }
  TetMesherNode* Insert(double x, double y, double z) {
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    last = InsertNodeDelaunay(model, n);
    return n;
  }
  double TotalVolume() {
    double sum = 0;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      const double v =
          TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
      EXPECT_GT(v, 0.0) << t->id;
      sum += v;
    }
    return sum;
  }
  // Every interior face is locally Delaunay: the node beyond it is not
  // strictly inside the circumsphere.
  int NonDelaunayFaces() {
    int bad = 0;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
      for (const TetMesherTetra* nb : t->neighbours) {
        if (nb == nullptr) continue;
        for (const TetMesherNode* x : nb->nodes) {
          if (x == t->nodes[0] || x == t->nodes[1] || x == t->nodes[2] || x == t->nodes[3]) continue;
          if (InSphere(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz, x->xyz) > 0)
            ++bad;
        }
      }
    return bad;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
  int last = -1;
};

}  // namespace

TEST_F(Insertion, RandomPointsStayDelaunay) {
  EXPECT_EQ(model->tetraCount, 5);
  EXPECT_NEAR(TotalVolume(), 1.0, 1e-12);
  std::mt19937 random(20260512);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    const double x = uniform(random), y = uniform(random), z = uniform(random);
    TetMesherNode* n = Insert(x, y, z);
    ASSERT_EQ(last, 1) << i;
    EXPECT_EQ(n->kind, kNodeJustInserted);
    EXPECT_NE(n->tetras, nullptr);
    ASSERT_EQ(model->cavityTetras, nullptr);
    ASSERT_EQ(model->cavityFaces, nullptr);
    if (i % 50 == 0) ExpectValid();
  }
  EXPECT_EQ(NonDelaunayFaces(), 0);
  EXPECT_NEAR(TotalVolume(), 1.0, 1e-12);
}

TEST_F(Insertion, CosphericalLattice) {
  int inserted = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        Insert((i + 0.5) / 5, (j + 0.5) / 5, (k + 0.5) / 5);
        inserted += last;
      }
  EXPECT_EQ(inserted, 125);
  EXPECT_NEAR(TotalVolume(), 1.0, 1e-12);
  EXPECT_EQ(NonDelaunayFaces(), 0);
}

TEST_F(Insertion, StartTetrahedronAndStageRules) {
  // Without hint and bins the walk tests the newest tetrahedron first.
  TetMesherBinGrid* grid = model->bins;
  model->bins = nullptr;
  TetMesherNode* probe = AddNode(model, 0.5, 0.5, 0.5, 900);
  ++model->stampCounter;
  const TetMesherTetra* head = model->tetras;
  ASSERT_GT(InSphere(head->nodes[0]->xyz, head->nodes[1]->xyz, head->nodes[2]->xyz, head->nodes[3]->xyz,
                     probe->xyz),
            0.0);
  EXPECT_EQ(LocateConflictTetra(model, probe), head);
  // A node outside every circumsphere: no start at all, nothing changes.
  TetMesherNode* far = AddNode(model, 50, 50, 50, 901);
  std::string before = ModelDigest(model);
  EXPECT_EQ(InsertNodeDelaunay(model, far), 0);
  EXPECT_EQ(ModelDigest(model), before);
  model->bins = grid;

  // A deleted hint is not taken as the start: the node is located through
  // the bins, but the cavity cannot hold the hint, so the insertion is
  // refused without a change; without the hint it goes in.
  Insert(0.3, 0.3, 0.3);
  ASSERT_EQ(last, 1);
  TetMesherTetra* dead = TetMesherNewTetra(model);
  dead->state = kTetraDeleted;
  TetMesherNode* hinted = AddNode(model, 0.7, 0.6, 0.4, ++model->lastNodeId);
  hinted->tetraHint = dead;
  before = ModelDigest(model);
  EXPECT_EQ(InsertNodeDelaunay(model, hinted), 0);
  EXPECT_EQ(ModelDigest(model), before);
  EXPECT_EQ(dead->state, kTetraDeleted);
  hinted->tetraHint = nullptr;
  EXPECT_EQ(InsertNodeDelaunay(model, hinted), 1);

  struct Case {
    const char* name;
    int stage;
    double size;
    double offset;
    int expected;
  };
  // Near the node at (0.3, 0.3, 0.3): the cavity holds some of its tetrahedra.
  const std::vector<Case> cases = {
      {"stage 25, size -1 never refuses", 25, -1.0, 0.05, 1},
      {"stage 25, too close for the size", 25, 1.0, 0.05, 0},
      {"stage 25, far enough", 25, 0.1, 0.05, 1},
  };
  double shift = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->stage = c.stage;
    shift += 0.1;
    TetMesherNode* n = AddNode(model, 0.3 + c.offset, 0.3 + shift, 0.3, ++model->lastNodeId);
    n->size = c.size;
    before = ModelDigest(model);
    EXPECT_EQ(InsertNodeDelaunay(model, n), c.expected);
    EXPECT_EQ(model->cavityTetras, nullptr);
    EXPECT_EQ(model->cavityFaces, nullptr);
    EXPECT_EQ(model->cavityNodes, nullptr);
    if (c.expected == 0) {
      EXPECT_EQ(ModelDigest(model), before);
      EXPECT_EQ(n->tetras, nullptr);
    }
    ExpectValid();
  }
  model->stage = 5;
}

TEST_F(Insertion, StageEightRefusesSwallowingANode) {
  // A cavity made of every tetrahedron of node a, for a point next to a:
  // acceptable in stage 5, refused in stage 8 (a would be swallowed).
  TetMesherNode* a = Insert(0.5, 0.5, 0.5);
  ASSERT_EQ(last, 1);
  TetMesherNode* b = AddNode(model, 0.5 + 1e-3, 0.5, 0.5, ++model->lastNodeId);
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next)
    AddTetraToCavity(model, static_cast<TetMesherTetra*>(c->item));
  BuildCavityFaces(model);
  for (int stage : {5, 8}) {
    SCOPED_TRACE(stage);
    model->stage = stage;
    EXPECT_EQ(CheckCavity(model, b), stage == 5 ? 1 : 0);
  }
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    t->state = t->savedState;
  }
  ClearCavity(model);
  model->stage = 5;
}

// In a shrinking stage the repair drops the inside tetrahedron of every
// refused face, pass after pass. The check must end with the cavity and the
// face list (in order) that dropping and rebuilding the whole face list on
// every pass gives. The cavities are balls of tetrahedra around a point
// that many of their faces do not see, so that most take several passes.
TEST_F(Insertion, ShrinkingRepairMatchesRebuildingEveryPass) {
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> uniform(0.05, 0.95);
  for (int i = 0; i < 400; ++i) {
    Insert(uniform(random), uniform(random), uniform(random));
    ASSERT_EQ(last, 1) << i;
  }
  model->stage = 14;
  using Faces = std::vector<std::vector<const TetMesherNode*>>;
  const auto faceList = [this] {
    Faces faces;
    for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
      faces.push_back({f->nodes[0], f->nodes[1], f->nodes[2]});
    return faces;
  };
  const auto inCavity = [this] {
    std::vector<const TetMesherTetra*> in;
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      if (t->state == kTetraInCavity) in.push_back(t);
    }
    return in;
  };
  int repaired = 0, severalPasses = 0;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    TetMesherNode* n = AddNode(model, uniform(random), uniform(random), uniform(random), ++model->lastNodeId);
    const double radius = 0.08 + 0.004 * trial;
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      double c[3] = {0, 0, 0};
      for (const TetMesherNode* m : t->nodes)
        for (int k = 0; k < 3; ++k) c[k] += 0.25 * m->xyz[k];
      if (std::hypot(c[0] - n->xyz[0], c[1] - n->xyz[1], c[2] - n->xyz[2]) < radius) AddTetraToCavity(model, t);
    }
    if (model->cavityTetras == nullptr) continue;
    // The reference: every refused face drops its inside tetrahedron, and
    // the faces are built again from the whole cavity.
    int passes = 0;
    for (;; ++passes) {
      BuildCavityFaces(model);
      bool changed = false;
      for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
        if (CheckInsertionFace(n->xyz, f->nodes, nullptr) == 0) {
          f->inside->state = f->inside->savedState;
          changed = true;
        }
      if (!changed) break;
    }
    ASSERT_LE(passes, 20);
    const std::vector<const TetMesherTetra*> kept = inCavity();
    const Faces faces = faceList();
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->state = kTetraInCavity;
    BuildCavityFaces(model);
    EXPECT_EQ(CheckCavity(model, n), faces.empty() ? 0 : 1);
    EXPECT_EQ(inCavity(), kept);
    EXPECT_EQ(faceList(), faces);
    repaired += passes > 0;
    severalPasses += passes > 1;
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      if (t->state == kTetraInCavity) t->state = t->savedState;
    }
    ClearCavity(model);
  }
  // The balls have to exercise the repair, over more than one pass.
  EXPECT_GT(repaired, 20);
  EXPECT_GT(severalPasses, 5);
  model->stage = 5;
}

TEST_F(Insertion, StageThirtyThreeHintJoinsTheCavity) {
  Insert(0.5, 0.5, 0.5);
  ASSERT_EQ(last, 1);
  model->stage = 33;
  TetMesherNode* n = AddNode(model, 0.52, 0.5, 0.5, ++model->lastNodeId);
  ++model->stampCounter;
  TetMesherTetra* start = LocateConflictTetra(model, n);
  ASSERT_NE(start, nullptr);
  // The hint: a neighbour of the start whose circumsphere misses the node.
  TetMesherTetra* hint = nullptr;
  std::set<const TetMesherTetra*> grown;
  model->stampCounter += 2;
  GrowCavity(model, n, start);
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
    grown.insert(static_cast<const TetMesherTetra*>(c->item));
  for (const TetMesherTetra* g : grown)
    for (TetMesherTetra* nb : g->neighbours)
      if (nb != nullptr && grown.count(nb) == 0 && hint == nullptr) hint = nb;
  for (const TetMesherTetra* g : grown) const_cast<TetMesherTetra*>(g)->state = g->savedState;
  ClearCavity(model);
  ASSERT_NE(hint, nullptr);
  model->tetraHint = hint;
  ++model->stampCounter;
  GrowCavity(model, n, start);
  bool holds = false;
  int count = 0;
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next, ++count) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    holds = holds || t == hint;
    t->state = t->savedState;
  }
  EXPECT_TRUE(holds);
  EXPECT_EQ(count, static_cast<int>(grown.size()) + 1);  // the hint's own neighbours are not examined
  ClearCavity(model);
  model->tetraHint = nullptr;
  model->stage = 5;
}

TEST_F(Insertion, BinGrid) {
  TetMesherBinGrid* g = model->bins;
  EXPECT_EQ(g->binCount, 1000);
  EXPECT_NEAR(g->binSize[0], (1 + 3e-7) / 9, 1e-15);
  EXPECT_EQ(g->origin[1], -1.5e-7);
  auto binsOf = [&](const TetMesherNode* n) {
    std::multiset<int> where;
    for (int b = 0; b < g->binCount; ++b)
      for (int s = 0; s < g->fill[b]; ++s)
        if (g->bins[b][s] == n) where.insert(b);
    return where;
  };
  auto index = [&](int ix, int iy, int iz) { return (iz * 10 + iy) * 10 + ix; };
  const double wall = g->origin[0] + 3 * g->binSize[0];
  const double mid = g->origin[0] + 4.5 * g->binSize[0];
  TetMesherNode* onWall = AddNodeToBins(g, AddNode(model, wall, mid, mid, 1001));
  EXPECT_EQ(binsOf(onWall), (std::multiset<int>{index(2, 4, 4), index(3, 4, 4)}));
  TetMesherNode* onCorner = AddNodeToBins(g, AddNode(model, wall, wall, wall, 1002));
  EXPECT_EQ(binsOf(onCorner).size(), 8u);
  TetMesherNode* upper = AddNodeToBins(g, AddNode(model, 1.0, mid, mid, 1003));
  EXPECT_EQ(binsOf(upper), (std::multiset<int>{index(8, 4, 4)}));
  TetMesherNode* beyond = AddNodeToBins(g, AddNode(model, 5.0, mid, -3.0, 1004));
  EXPECT_EQ(binsOf(beyond), (std::multiset<int>{index(9, 4, 0)}));
  EXPECT_EQ(AddNodeToBins(nullptr, beyond), nullptr);
  // Box corners sit in the corner bins of the box: (0, 0, 0) in bin 0 only.
  EXPECT_EQ(binsOf(model->boxCorners[2]), (std::multiset<int>{0}));

  // Nearest: the first of equally near nodes, in the node's own bin only.
  const double c = g->origin[0] + 5.5 * g->binSize[0], h = 0.25 * g->binSize[0];
  TetMesherNode* p = AddNode(model, c, c, c, 1010);
  TetMesherNode* first = AddNodeToBins(g, AddNode(model, c + h, c, c, 1011));
  AddNodeToBins(g, AddNode(model, c - h, c, c, 1012));
  TetMesherNode* nextBin = AddNodeToBins(g, AddNode(model, c, c, c + 0.6 * g->binSize[0], 1013));
  EXPECT_EQ(FindNearestBinNode(g, p), first);
  (void)nextBin;  // nearer than first is not, but lies in the next bin: never seen
  TetMesherNode* lonely = AddNode(model, g->origin[0] + 7.5 * g->binSize[0], c, c, 1014);
  EXPECT_EQ(FindNearestBinNode(g, lonely), nullptr);
  first->kind = kNodeDeleted;
  EXPECT_NE(FindNearestBinNode(g, p), first);
  first->kind = 0;
  TetMesherNode* outside = AddNode(model, 0.5, 0.5, 20.0, 1015);
  EXPECT_EQ(FindNearestBinNode(g, outside), nullptr);

  // The copied coordinates give the same answers, the kind read at search
  // time; a node added to a bin after its copy was made is found too.
  BinNodeCoordinates copy;
  EXPECT_EQ(copy.Nearest(g, p), first);
  EXPECT_EQ(copy.Nearest(g, lonely), nullptr);
  EXPECT_EQ(copy.Nearest(g, outside), nullptr);
  first->kind = kNodeDeleted;
  EXPECT_EQ(copy.Nearest(g, p), FindNearestBinNode(g, p));
  EXPECT_NE(copy.Nearest(g, p), first);
  first->kind = 0;
  TetMesherNode* nearer = AddNodeToBins(g, AddNode(model, c, c + 0.5 * h, c, 1016));
  EXPECT_EQ(FindNearestBinNode(g, p), nearer);
  EXPECT_EQ(copy.Nearest(g, p), nearer);
  RemoveOrphanNodes(model);  // the bin-only nodes belong to nothing
  EXPECT_EQ(model->nodeCount, 8);
  // The bins still point at released nodes: drop the grid before they are read.
  FreeBinGrid(model->bins);
  model->bins = nullptr;
}

// The copied bins answer as the node search does: the first of the nodes
// whose distance (the root of the square) is least, a node of equal root
// and larger square included; deleted nodes and the query skipped.
TEST_F(Insertion, CopiedBinsAnswerAsTheNodeSearch) {
  TetMesherBinGrid* g = model->bins;
  // Differences from 0.25 of points near it are exact, so the squares are
  // those of multiples of h = 2^-54.
  const double q = 0.25, h = std::ldexp(1.0, -54);
  TetMesherNode* query = AddNode(model, q, q, q, 2000);
  const auto square = [q](double x, double y) { return ((x - q) * (x - q) + (y - q) * (y - q)) + 0.0; };
  // Two points at the same root with different squares (found among the
  // neighbours of one point on the 2^-54 grid): the larger square goes into
  // the bin first.
  double ax = q + 0.01, ay = q + 0.0137, bx = 0.0, by = 0.0;
  bool found = false;
  for (int i = -300; i < 300 && !found; ++i)
    for (int j = -300; j < 300 && !found; ++j) {
      bx = ax + i * h;
      by = ay + j * h;
      const double sa = square(ax, ay), sb = square(bx, by);
      found = sa != sb && std::sqrt(sa) == std::sqrt(sb);
      if (found && sb < sa) {
        std::swap(ax, bx);
        std::swap(ay, by);
      }
    }
  ASSERT_TRUE(found);
  TetMesherNode* larger = AddNodeToBins(g, AddNode(model, bx, by, q, 2001));
  TetMesherNode* smaller = AddNodeToBins(g, AddNode(model, ax, ay, q, 2002));
  BinNodeCoordinates copy;
  EXPECT_EQ(FindNearestBinNode(g, query), larger);
  EXPECT_EQ(copy.Nearest(g, query), larger);
  larger->kind = kNodeDeleted;
  EXPECT_EQ(copy.Nearest(g, query), smaller);
  larger->kind = 0;

  // Many nodes of the same bin, with repeated points, deleted nodes and the
  // query itself among them, against queries that sit on nodes, between
  // them and at equal distances from several.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> in(0.23, 0.32);
  std::vector<TetMesherNode*> nodes{larger, smaller};
  for (int k = 0; k < 400; ++k) {
    const TetMesherNode* twin = nodes[random() % nodes.size()];
    const bool repeat = k % 7 == 0;
    TetMesherNode* n = AddNode(model, repeat ? twin->xyz[0] : in(random), repeat ? twin->xyz[1] : in(random),
                               repeat ? twin->xyz[2] : in(random), 2003 + k);
    nodes.push_back(AddNodeToBins(g, n));
    if (k % 11 == 0) n->kind = kNodeDeleted;
    if (k % 13 == 0) n->kind = kNodeUnlinked;
  }
  AddNodeToBins(g, query);
  for (int k = 0; k < 300; ++k) {
    const TetMesherNode* at = nodes[random() % nodes.size()];
    const double shift = k % 3 == 0 ? 0.0 : (k % 3 == 1 ? 1e-3 : 0.25 * (in(random) - q));
    query->xyz[0] = at->xyz[0] + shift;
    query->xyz[1] = at->xyz[1];
    query->xyz[2] = k % 5 == 0 ? q : at->xyz[2];
    SCOPED_TRACE(k);
    // The query's bin may be a neighbour of theirs: the searches agree anyway.
    ASSERT_EQ(copy.Nearest(g, query), FindNearestBinNode(g, query));
  }
  FreeBinGrid(model->bins);
  model->bins = nullptr;
  RemoveOrphanNodes(model);
}

TEST_F(Insertion, FailedAllocationInTheFillLeavesTheMeshAsItWas) {
  for (const auto& p : {std::vector<double>{0.3, 0.4, 0.5}, std::vector<double>{0.6, 0.5, 0.4},
                        std::vector<double>{0.5, 0.7, 0.3}}) {
    Insert(p[0], p[1], p[2]);
    ASSERT_EQ(last, 1);
  }
  TetMesherNode* n = AddNode(model, 0.45, 0.5, 0.45, ++model->lastNodeId);
  // The faces the fill builds first, counted on the same cavity.
  ++model->stampCounter;
  TetMesherTetra* start = LocateConflictTetra(model, n);
  ASSERT_NE(start, nullptr);
  GrowCavity(model, n, start);
  BuildCavityFaces(model);
  int faces = 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) ++faces;
  ASSERT_GT(faces, 3);
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    t->state = t->savedState;
  }
  ClearCavity(model);
  const std::string before = ModelDigest(model);
  const int tetras = model->tetraCount;
  // The fill allocates its faces, then one new tetrahedron per face: the
  // first, a middle and the last of those fails in turn.
  for (int failing : {1, faces / 2, faces}) {
    SCOPED_TRACE(failing);
    const long live = model->pool->LiveRecords();
    ++model->stampCounter;
    GrowCavity(model, n, LocateConflictTetra(model, n));
    const long withCavity = model->pool->LiveRecords();
    model->pool->FailAllocation(faces + failing);
    EXPECT_EQ(FillCavity(model, n), 0);
    model->pool->FailAllocation(0);
    EXPECT_EQ(model->pool->LiveRecords(), withCavity);  // the blocks made went back
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
      EXPECT_NE(static_cast<const TetMesherTetra*>(c->item)->state, kTetraInCavity);
    EXPECT_EQ(model->cavityFaces, nullptr);
    ClearCavity(model);
    EXPECT_EQ(model->pool->LiveRecords(), live);
    EXPECT_EQ(model->tetraCount, tetras);
    EXPECT_EQ(n->tetras, nullptr);
    EXPECT_EQ(ModelDigest(model), before);
    ExpectValid();
  }
  EXPECT_EQ(InsertNodeDelaunay(model, n), 1);
  EXPECT_GT(model->tetraCount, tetras);
}

// The star's ratios come from the face checks where those test the ratio
// (mode 4) and are computed for the final faces otherwise (mode 0).
class RatioCeiling : public Insertion, public ::testing::WithParamInterface<int> {};

TEST_P(RatioCeiling, RefusesAStarWithAWorseTetrahedron) {
  model->params->mode = GetParam();
  for (const auto& p : {std::vector<double>{0.3, 0.4, 0.5}, std::vector<double>{0.6, 0.5, 0.4},
                        std::vector<double>{0.5, 0.7, 0.3}}) {
    Insert(p[0], p[1], p[2]);
    ASSERT_EQ(last, 1);
  }
  // A point close to the three: its star holds tetrahedra far from regular.
  TetMesherNode* n = AddNode(model, 0.45, 0.55, 0.41, ++model->lastNodeId);
  // The worst ratio of the star the insertion would make, from its checked
  // cavity.
  ++model->stampCounter;
  GrowCavity(model, n, LocateConflictTetra(model, n));
  BuildCavityFaces(model);
  ASSERT_EQ(CheckCavity(model, n), 1);
  double star = 0.0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
    star = std::max(star, TetraAspectRatio(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, n->xyz));
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    t->state = t->savedState;
  }
  ClearCavity(model);
  ASSERT_GT(star, 1.5);

  // Just below that worst the node stays out and nothing changes.
  const std::string before = ModelDigest(model);
  EXPECT_EQ(InsertNodeDelaunay(model, n, star * (1.0 - 1e-9)), 0);
  EXPECT_EQ(ModelDigest(model), before);
  EXPECT_EQ(n->tetras, nullptr);
  EXPECT_EQ(model->cavityTetras, nullptr);
  EXPECT_EQ(model->cavityFaces, nullptr);
  ExpectValid();
  // At the worst it goes in, with that star.
  EXPECT_EQ(InsertNodeDelaunay(model, n, star), 1);
  double worst = 0.0;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    worst = std::max(worst, TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
  }
  EXPECT_DOUBLE_EQ(worst, star);
}

INSTANTIATE_TEST_SUITE_P(Modes, RatioCeiling, ::testing::Values(0, 4));

TEST(CavityGrowth, StopsAfterTwoHundredSweeps) {
  // A ring of tetrahedra around the edge from (0, 0, -1) to (0, 0, 1), all
  // with the unit sphere as circumsphere: from one of them the cavity of the
  // centre grows by the two ring neighbours per sweep. A ring of 300 is
  // swallowed whole in 150 sweeps; of 500, the growth stops after 200 sweeps
  // with 1 + 2 x 199 tetrahedra in the cavity and the last two found still
  // unmarked on its list.
  const double pi = 3.14159265358979323846;
  struct Case {
    int ring;
    int marked;
    int listed;
  };
  for (const Case& c : {Case{300, 300, 300}, Case{500, 399, 401}}) {
    SCOPED_TRACE(c.ring);
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    TetMesherModel* model = TetMesherCreateModel();
    model->params = &params;
    model->stage = 5;
    TetMesherNode* a = AddNode(model, 0, 0, -1, 0);
    TetMesherNode* b = AddNode(model, 0, 0, 1, 1);
    std::vector<TetMesherNode*> around;
    for (int i = 0; i < c.ring; ++i)
      around.push_back(AddNode(model, std::cos(2 * pi * i / c.ring), std::sin(2 * pi * i / c.ring), 0, 2 + i));
    TetMesherTetra* start = nullptr;
    for (int i = 0; i < c.ring; ++i) {
      TetMesherTetra* t = AddTetra(model, a, b, around[i], around[(i + 1) % c.ring]);
      if (i == 0) start = t;
    }
    TetMesherNode* centre = AddNode(model, 0, 0, 0, 9999);
    ++model->stampCounter;
    EXPECT_EQ(GrowCavity(model, centre, start), 1);
    int marked = 0, listed = 0;
    for (const TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next, ++listed)
      marked += static_cast<const TetMesherTetra*>(cell->item)->state == kTetraInCavity;
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(listed, c.listed);
    for (const TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(cell->item);
      if (t->state == kTetraInCavity) t->state = t->savedState;
    }
    ClearCavity(model);
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    TetMesherFreeModel(model);
  }
}

TEST(BulkInsertion, SameMeshWithFewerRecords) {
  // The same random points into two boxes, one of them inside a bulk
  // insertion: the same tetrahedra in the same order with the same aspect
  // ratios, while the deleted tetrahedra's records went back to the pool.
  // Without a ratio ceiling the new tetrahedra wait for their ratios; with
  // one the face checks' ratios are kept, and must be the same values.
  for (const double ceiling : {0.0, 1e9}) {
    SCOPED_TRACE(ceiling);
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    TetMesherModel* models[2];
    long kept = 0;
    for (int bulk = 0; bulk < 2; ++bulk) {
      TetMesherModel* model = CreateUnitBoxModel(&params);
      if (bulk) BeginBulkInsertion(model);
      std::mt19937 random(7);
      std::uniform_real_distribution<double> uniform(0.0, 1.0);
      for (int i = 0; i < 400; ++i) {
        const double x = uniform(random), y = uniform(random), z = uniform(random);
        ASSERT_EQ(InsertNodeDelaunay(model, AddNode(model, x, y, z, ++model->lastNodeId), ceiling), 1);
        if (bulk && ceiling == 0.0) {
          ASSERT_EQ(model->tetras->aspectRatio, -1.0);
        }
        if (bulk) kept += model->tetras->aspectRatio >= 0.0;
      }
      // With a ceiling every new tetrahedron has its ratio: the end of the
      // bulk insertion has nothing left to compute.
      if (bulk && ceiling > 0.0) {
        EXPECT_EQ(model->pendingRatios, 0);
      }
      if (bulk) EndBulkInsertion(model);
      for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
      models[bulk] = model;
    }
    EXPECT_EQ(ModelDigest(models[1]), ModelDigest(models[0]));
    std::vector<double> ratios[2];
    for (int bulk = 0; bulk < 2; ++bulk)
      for (const TetMesherTetra* t = models[bulk]->tetras; t != nullptr; t = t->next)
        ratios[bulk].push_back(t->aspectRatio);
    EXPECT_EQ(ratios[1], ratios[0]);
    EXPECT_EQ(models[1]->bulkInsertion, 0);
    EXPECT_LT(models[1]->pool->LiveRecords(), models[0]->pool->LiveRecords() - 1000);
    if (ceiling > 0.0) {
      EXPECT_GT(kept, 300);
    }
    for (TetMesherModel* model : models) TetMesherFreeModel(model);
  }
}

TEST(BulkInsertion, CavityOfThousandsOfTetrasSameAsPlain) {
  // Nodes spread over a sphere, then its centre, which lies in the
  // circumsphere of every tetrahedron inside the sphere: a cavity of a few
  // thousand tetrahedra, more than a bulk insertion's first block of list
  // cells holds. A few nodes after it take the cells again. Inside a bulk
  // insertion the mesh must be that of plain insertions.
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  TetMesherModel* models[2];
  for (int bulk = 0; bulk < 2; ++bulk) {
    TetMesherModel* model = CreateUnitBoxModel(&params);
    if (bulk) BeginBulkInsertion(model);
    constexpr int kSphereNodes = 1200;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < kSphereNodes; ++i) {
      const double z = 1.0 - (2.0 * i + 1.0) / kSphereNodes;
      const double r = std::sqrt(1.0 - z * z);
      const double x = 0.5 + 0.4 * r * std::cos(golden * i), y = 0.5 + 0.4 * r * std::sin(golden * i);
      ASSERT_EQ(InsertNodeDelaunay(model, AddNode(model, x, y, 0.5 + 0.4 * z, ++model->lastNodeId)), 1);
    }
    const int before = model->tetraCount;
    TetMesherNode* centre = AddNode(model, 0.5, 0.5, 0.5, ++model->lastNodeId);
    ASSERT_EQ(InsertNodeDelaunay(model, centre), 1);
    // The new node's star has one tetrahedron per cavity face, and a
    // cavity of c tetrahedra with f faces leaves the count at before - c + f.
    int star = 0;
    for (const TetMesherCell* c = centre->tetras; c != nullptr; c = c->next) ++star;
    EXPECT_GT(before - (model->tetraCount - star), 2000);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(0.2, 0.8);
    for (int i = 0; i < 50; ++i) {
      const double x = uniform(random), y = uniform(random), z = uniform(random);
      ASSERT_EQ(InsertNodeDelaunay(model, AddNode(model, x, y, z, ++model->lastNodeId)), 1);
    }
    if (bulk) EndBulkInsertion(model);
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    models[bulk] = model;
  }
  EXPECT_EQ(ModelDigest(models[1]), ModelDigest(models[0]));
  for (TetMesherModel* model : models) TetMesherFreeModel(model);
}

TEST(BulkInsertion, TheModelHintTetraIsNeverReused) {
  // The model's hint tetrahedron is compared by address after an insertion:
  // once a bulk fill deletes it, its record must stay a deleted record and
  // never come back as one of the new tetrahedra.
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  TetMesherModel* model = CreateUnitBoxModel(&params);
  TetMesherTetra* hint = model->tetras;
  model->tetraHint = hint;
  BeginBulkInsertion(model);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    const double x = uniform(random), y = uniform(random), z = uniform(random);
    ASSERT_EQ(InsertNodeDelaunay(model, AddNode(model, x, y, z, ++model->lastNodeId)), 1);
  }
  EndBulkInsertion(model);
  EXPECT_EQ(hint->state, kTetraDeleted);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) ASSERT_NE(t, hint);
  for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
  model->tetraHint = nullptr;
  TetMesherFreeModel(model);
}

TEST(BulkInsertion, NodeRuleRefusalsMatchTheGrowth) {
  // Stage 26 refuses a node whose cavity has no node that is its opposite
  // or shares it, or that has a node too near. Inside a bulk insertion the
  // outcomes and the mesh must be those of plain insertions. The nodes take
  // as opposite a random node (mostly far: refused), the nearest one
  // (mostly a partner), or the opposite shared by a few carriers, placed
  // near one of them (a partner through the shared opposite, the carriers
  // made before the bulk insertion or inserted in it).
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  TetMesherModel* models[2];
  std::vector<int> outcomes[2];
  for (int bulk = 0; bulk < 2; ++bulk) {
    TetMesherModel* model = CreateUnitBoxModel(&params);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(0.05, 0.95);
    std::vector<TetMesherNode*> anchors;
    for (int i = 0; i < 150; ++i) {
      TetMesherNode* n = AddNode(model, uniform(random), uniform(random), uniform(random), ++model->lastNodeId);
      if (InsertNodeDelaunay(model, n) == 1) anchors.push_back(n);
    }
    TetMesherNode* shared = anchors[0];
    std::vector<TetMesherNode*> carriers;
    for (std::size_t j = 5; j < anchors.size(); j += 10) {
      anchors[j]->opposite = shared;
      carriers.push_back(anchors[j]);
    }
    model->stage = 26;
    if (bulk) BeginBulkInsertion(model);
    for (int i = 0; i < 400; ++i) {
      double p[3] = {uniform(random), uniform(random), uniform(random)};
      TetMesherNode* opposite = anchors[random() % anchors.size()];
      if (i % 3 == 1) {
        for (TetMesherNode* a : anchors)
          if (Distance(a->xyz, p) < Distance(opposite->xyz, p)) opposite = a;
      } else if (i % 3 == 2) {
        const TetMesherNode* near = carriers[random() % carriers.size()];
        for (int k = 0; k < 3; ++k) p[k] = near->xyz[k] + 0.12 * (uniform(random) - 0.5);
        opposite = shared;
      }
      TetMesherNode* n = AddNode(model, p[0], p[1], p[2], ++model->lastNodeId);
      n->size = 0.05;
      n->opposite = opposite;
      const int inserted = InsertNodeDelaunay(model, n);
      outcomes[bulk].push_back(inserted * 3 + i % 3);
      if (inserted == 1 && opposite == shared) carriers.push_back(n);
    }
    if (bulk) EndBulkInsertion(model);
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    models[bulk] = model;
  }
  EXPECT_EQ(outcomes[1], outcomes[0]);
  EXPECT_EQ(ModelDigest(models[1]), ModelDigest(models[0]));
  // Each kind of opposite meets both outcomes.
  for (int kind = 0; kind < 3; ++kind)
    for (int inserted = 0; inserted < 2; ++inserted)
      EXPECT_NE(std::count(outcomes[0].begin(), outcomes[0].end(), inserted * 3 + kind), 0) << kind << inserted;
  for (TetMesherModel* model : models) TetMesherFreeModel(model);
}

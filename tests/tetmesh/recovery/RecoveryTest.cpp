// Boundary recovery on models: which edges count as missing, the stage-11
// flip of a surface diagonal, the listings of the last attempt, the extra
// points, and failed attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/recovery/BoundaryRecovery.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/recovery/EdgeRecovery.h"
#include "tetmesh/recovery/FaceRecovery.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/edits/NodeRelocation.h"
#include "tetmesh/recovery/RecoveryNodes.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/TetraSwaps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

// Prepare, then the box and the insertion of the surface nodes.
TetMesherModel* Insert(const SurfaceArrays& s, TetMesherParams* params) {
  TetMesherModel* model = PrepareModel(s, params);
  model->stage = 4;
  EXPECT_EQ(ComputeModelBounds(model, params->boxScale), 0);
  CreateEnclosingBox(model);
  InsertBoundaryNodes(model);
  return model;
}

TetMesherNode* NodeWithId(TetMesherModel* model, int id) {
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->id == id) return n;
  return nullptr;
}

class Recovery : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    params.recoveryReportCallback = Collect;
    gTexts.clear();
  }
  void Use(TetMesherModel* m) {
    model = m;
    TetMesherGlobalSlots().message = Collect;
    TetMesherGlobalSlots().recoveryReport = Collect;
  }
  void TearDown() override {
    if (model == nullptr) return;
    for (const std::string& p : CheckModel(model)) ADD_FAILURE() << p;
    FreeItemList(model->extraPoints);
    model->extraPoints = nullptr;
    TetMesherFreeModel(model);
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
};

}  // namespace

TEST_F(Recovery, ASurfaceWithAllEdgesPresentEntersNoEdgeStage) {
  params.verbose = 1;
  Use(Insert(Tetrahedron(), &params));
  gTexts.clear();
  model->stage = 9;
  EXPECT_EQ(RecoverBoundary(model, 0), 1);
  // Straight to the replacement of patched triangles, which finds none.
  EXPECT_EQ(model->stage, 18);
  EXPECT_EQ(gTexts, std::vector<std::string>{"Search for patched boundary faces.\n"});
  EXPECT_EQ(model->missingEdgeCount, 0);
}

TEST_F(Recovery, AnEdgeCoveredByCollinearNodesIsMissingOnlyInTheSwapStages) {
  Use(Insert(Tetrahedron(), &params));
  TetMesherNode* a = NodeWithId(model, 1);
  TetMesherNode* b = NodeWithId(model, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two nodes on the edge a-b, put into the mesh.
  for (double t : {0.3, 0.6}) {
    const double p[3] = {a->xyz[0] + t * (b->xyz[0] - a->xyz[0]), a->xyz[1] + t * (b->xyz[1] - a->xyz[1]),
                         a->xyz[2] + t * (b->xyz[2] - a->xyz[2])};
    TetMesherNode* n = TetMesherCreateNode(model, p, model->lastNodeId + 1);
    ASSERT_EQ(InsertNodeDelaunay(model, n), 1);
  }
  for (int stage : {10, 11, 12, 13, 14, 15}) {
    model->stage = stage;
    EXPECT_EQ(IsEdgeMissing(model, a, b), stage <= 11 ? 1 : 0) << stage;
  }
  TetMesherSurfaceEdge* edge = FindSurfaceEdge(model->surface, a, b);
  if (edge == nullptr) {
    BuildSurfaceEdges(model->surface);
    edge = FindSurfaceEdge(model->surface, a, b);
  }
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(TrimMissingEdge(model, edge), nullptr);
}

TEST_F(Recovery, NodesNearlyOnTopOfEachOtherEndTheWalks) {
  // Two nodes within tolerance of each other on the segment: each walk may
  // step only strictly nearer to the far end, so it ends instead of going
  // back and forth.
  Use(TetMesherCreateModel());
  model->params = &params;
  model->surface->tolerance = 1e-10;
  model->surface->angleTolerance = 1e-6;
  TetMesherNode* a = AddNode(model, 0, 0, 0, 1);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 2);
  TetMesherNode* m1 = AddNode(model, 0.5, 0, 0, 3);
  TetMesherNode* m2 = AddNode(model, 0.5 + 1e-13, 0, 0, 4);
  TetMesherNode* top = AddNode(model, 0.5, 1, 0, 5);
  TetMesherNode* up = AddNode(model, 0.5, 0, 1, 6);
  AddTetra(model, a, m1, top, up);
  AddTetra(model, m1, m2, top, up);
  AddTetra(model, m2, b, top, up);
  model->stage = 12;
  EXPECT_EQ(IsEdgeOnCollinearPath(model, a, b), 1);
  TetMesherSurfaceEdge edge{a, b, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(TrimMissingEdge(model, &edge), nullptr);
  // Without the last tetrahedron the walk stops at the nearer middle node.
  TetMesherDeleteTetra(model, model->tetras);
  EXPECT_EQ(IsEdgeOnCollinearPath(model, a, b), 0);
  TetMesherSurfaceEdge* trimmed = TrimMissingEdge(model, &edge);
  ASSERT_NE(trimmed, nullptr);
  ASSERT_NE(trimmed, &edge);
  EXPECT_EQ(trimmed->a, m2);
  EXPECT_EQ(trimmed->b, b);
  TetMesherPool::Release(trimmed);
}

namespace {

// A quad u, q1, v, q2 in the plane z = 0 (q1 lifted by lift), surface
// triangles T1 = (u, v, q1) and T2 = (v, u, q2), tetrahedra around the mesh
// diagonal q1-q2 with apexes above and below. The surface edge u-v is
// missing; the diagonal q1-q2 is locked so that no swap can remove it.
struct FlipCase {
  TetMesherNode *u, *v, *q1, *q2;
  TetMesherSurfaceEdge* edge;
};

FlipCase BuildFlipCase(TetMesherModel* model, double lift) {
  FlipCase c{};
  c.u = AddNode(model, 0, 0, 0, 1);
  c.v = AddNode(model, 2, 0, 0, 2);
  c.q1 = AddNode(model, 1, 1, lift, 3);
  c.q2 = AddNode(model, 1, -1, 0, 4);
  TetMesherNode* top = AddNode(model, 1, 0, 3, 5);
  TetMesherNode* bottom = AddNode(model, 1, 0, -3, 6);
  for (TetMesherNode* end : {c.u, c.v})
    for (TetMesherNode* apex : {top, bottom}) AddTetra(model, c.q1, c.q2, end, apex);
  CreateSurfaceTriangle(model->surface, c.u, c.v, c.q1);
  CreateSurfaceTriangle(model->surface, c.v, c.u, c.q2);
  model->surface->tolerance = 1e-10;
  model->surface->angleTolerance = 1e-6;
  model->surface->flatAngle = 0.001;
  BuildSurfaceEdges(model->surface);
  c.edge = FindSurfaceEdge(model->surface, c.u, c.v);
  LinkLayerNodes(c.q1, c.q2);
  return c;
}

int RunShell(TetMesherModel* model, const FlipCase& c) {
  TetMesherShell* shell = CreateShell(model);
  shell->start = c.u;
  shell->target = c.v;
  TetMesherShellEntry* entry = PoolNew<TetMesherShellEntry>(model->pool);
  entry->edge = c.edge;
  entry->xyz[0] = 1.0;
  shell->entries = entry;
  SetShellEdge(shell, c.q1, c.q2);
  const int result = RecoverEdgeByShell(model, shell);
  FreeShell(shell);
  return result;
}

}  // namespace

TEST_F(Recovery, StageElevenFlipsACoplanarDiagonalOnly) {
  for (double lift : {0.0, 0.3}) {
    SCOPED_TRACE(lift);
    TetMesherModel* m = TetMesherCreateModel();
    m->params = &params;
    const FlipCase c = BuildFlipCase(m, lift);
    ASSERT_NE(c.edge, nullptr);
    m->stage = 11;
    const int result = RunShell(m, c);
    if (lift == 0.0) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(FindTriangleWithNodes(c.u, c.v), nullptr);
      EXPECT_NE(FindTriangleWithNodes(c.q1, c.q2), nullptr);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_NE(FindTriangleWithNodes(c.u, c.v), nullptr);
      EXPECT_EQ(FindTriangleWithNodes(c.q1, c.q2), nullptr);
    }
    EXPECT_EQ(m->surface->triangleCount, 2);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    TetMesherFreeModel(m);
  }
}

namespace {

// A fan of three triangles around point 0: seven edges.
SurfaceArrays Fan() {
  SurfaceArrays s;
  s.AddPoint(0, 0, 0);
  s.AddPoint(1, 0, 0);
  s.AddPoint(1, 1, 0.1);
  s.AddPoint(0, 1, 0.2);
  s.AddPoint(-1, 1, 0.1);
  s.AddTriangle(0, 1, 2);
  s.AddTriangle(0, 2, 3);
  s.AddTriangle(0, 3, 4);
  return s;
}

}  // namespace

TEST_F(Recovery, SevenMissingEdgesOnTheLastAttemptAreListedFiveToALine) {
  // Without tetrahedra nothing can be recovered: every edge stays missing.
  Use(PrepareModel(Fan(), &params));
  model->stage = 9;
  gTexts.clear();
  EXPECT_EQ(RecoverBoundary(model, 1), 0);
  ASSERT_EQ(gTexts.size(), 9u);
  for (int i : {0, 1, 2, 3, 4, 6, 7}) {
    int x = 0, y = 0;
    EXPECT_EQ(std::sscanf(gTexts[i].c_str(), "  [N%d N%d]", &x, &y), 2) << gTexts[i];
  }
  EXPECT_EQ(gTexts[5], "\n");
  EXPECT_EQ(gTexts[8], "\n");
  int first = 0, second = 0;
  std::sscanf(gTexts[0].c_str(), "  [N%d N%d]", &first, &second);
  EXPECT_EQ(model->errorKind, 5);
  EXPECT_EQ(model->errorNodeId, first);
  EXPECT_EQ(model->abortFlag, 0);
  // One point per triangle of each edge record: two inner edges with two.
  EXPECT_EQ(ListLength(model->extraPoints), 9);
}

TEST_F(Recovery, StagesThirteenAndFourteenStopAfterARepetitionThatChangedNothing) {
  // Without tetrahedra no stage can change anything: one repetition of the
  // two stages, not five, and the edges stay missing.
  params.verbose = 1;
  Use(PrepareModel(Fan(), &params));
  model->stage = 9;
  gTexts.clear();
  EXPECT_EQ(RecoverBoundary(model, 0), 0);
  EXPECT_EQ(std::count(gTexts.begin(), gTexts.end(), "Split tetra extra.\n"), 1);
  EXPECT_EQ(std::count(gTexts.begin(), gTexts.end(), "Insert Extra.\n"), 1);
  EXPECT_EQ(model->stage, 14);
  EXPECT_GT(model->missingEdgeCount, 0);
}

TEST_F(Recovery, AnEdgeRecordWithoutTrianglesGivesNoExtraPoint) {
  Use(TetMesherCreateModel());
  model->params = &params;
  TetMesherNode* a = AddNode(model, 0, 0, 0, 1);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 2);
  TetMesherSurfaceEdge edge{a, b, nullptr, nullptr, nullptr, nullptr};
  AddEdgeExtraPoints(model, &edge);
  EXPECT_EQ(model->extraPoints, nullptr);
}

TEST_F(Recovery, MissingFacesAreListedThreeToALineWithTheSmallestId) {
  Use(TetMesherCreateModel());
  model->params = &params;
  std::vector<TetMesherNode*> n;
  for (int i = 0; i < 6; ++i) n.push_back(AddNode(model, i, i * i, 0.5 * i, 20 - i));
  for (int k = 0; k < 4; ++k) {
    TetMesherTriangle* t = CreateSurfaceTriangle(model->surface, n[k], n[k + 1], n[k + 2]);
    model->missingFaces = PushCell(model->pool, t, model->missingFaces);
  }
  ListMissingFaces(model);
  // The list runs newest first.
  const std::vector<std::string> expected = {"  [N17 N16 N15]", "  [N18 N17 N16]", "  [N19 N18 N17]", "\n",
                                             "  [N20 N19 N18]", "\n"};
  EXPECT_EQ(gTexts, expected);
  EXPECT_EQ(model->errorKind, 5);
  EXPECT_EQ(model->errorNodeId, 15);
  FreeCells(model->missingFaces);
  model->missingFaces = nullptr;
}

TEST_F(Recovery, AFailedAttemptLeavesExtraPointsAndTheNextOneInsertsThem) {
  // The Schoenhardt-like failure of a surface without tetrahedra stands in
  // for any failed recovery: its extra points are handed to a new model
  // whose insertion makes nodes of them.
  Use(PrepareModel(Fan(), &params));
  model->stage = 9;
  EXPECT_EQ(RecoverBoundary(model, 0), 0);
  EXPECT_TRUE(gTexts.empty() || gTexts.front().find("[N") == std::string::npos);
  TetMesherCell* carried = model->extraPoints;
  model->extraPoints = nullptr;
  ASSERT_NE(carried, nullptr);
  TetMesherModel* next = PrepareModel(Tetrahedron(), &params);
  next->extraPoints = carried;
  next->stage = 4;
  ASSERT_EQ(ComputeModelBounds(next, params.boxScale), 0);
  CreateEnclosingBox(next);
  const int before = next->lastNodeId;
  InsertBoundaryNodes(next);
  EXPECT_GT(next->lastNodeId, before);
  FreeItemList(next->extraPoints);
  next->extraPoints = nullptr;
  TetMesherFreeModel(next);
}

TEST_F(Recovery, ASelfCrossingSurfaceFailsTheLastAttemptWithAnErrorNode) {
  SurfaceArrays s = SubdividedCube(1);
  const SurfaceArrays other = SubdividedCube(1);
  const int base = static_cast<int>(s.xyz.size() / 3);
  for (std::size_t i = 0; i < other.xyz.size(); i += 3)
    s.AddPoint(other.xyz[i] + 0.5, other.xyz[i + 1] + 0.3, other.xyz[i + 2] + 0.2);
  for (std::size_t i = 0; i < other.triangles.size(); i += 3)
    s.AddTriangle(base + other.triangles[i], base + other.triangles[i + 1], base + other.triangles[i + 2]);
  Use(PrepareModel(s, &params));
  EXPECT_EQ(RunMeshAttempt(model, 1), 0);
  EXPECT_TRUE(model->errorKind == 4 || model->errorKind == 5) << model->errorKind;
  EXPECT_NE(NodeWithId(model, model->errorNodeId), nullptr) << model->errorNodeId;
}

TEST_F(Recovery, RemovingRecoveryNodesWithoutAnyChangesNothing) {
  params.verbose = 1;
  Use(Insert(Tetrahedron(), &params));
  gTexts.clear();
  model->worstAspectRatio = -7.0;
  model->meanAspectRatio = -8.0;
  const std::string before = ModelDigest(model);
  EXPECT_EQ(RemoveRecoveryNodes(model, 0.0), 1);
  EXPECT_EQ(model->stage, 23);
  EXPECT_TRUE(gTexts.empty());
  EXPECT_EQ(model->worstAspectRatio, -7.0);
  EXPECT_EQ(model->meanAspectRatio, -8.0);
  EXPECT_EQ(ModelDigest(model), before);
}

TEST_F(Recovery, ARecoveryNodeWhoseWorstShapeEqualsTheLimitStays) {
  // The prism cannot be meshed without a node on its surface; the node
  // the recovery adds is examined against a limit equal to its own worst
  // triangle shape.
  SurfaceArrays s;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 3; ++i) s.AddPoint(std::cos(2 * pi * i / 3), std::sin(2 * pi * i / 3), 0.0);
  for (int i = 0; i < 3; ++i) s.AddPoint(std::cos(2 * pi * i / 3 + pi / 6), std::sin(2 * pi * i / 3 + pi / 6), 1.0);
  s.AddTriangle(0, 2, 1);
  s.AddTriangle(3, 4, 5);
  for (int i = 0; i < 3; ++i) {
    s.AddTriangle(i, (i + 1) % 3, 3 + (i + 1) % 3);
    s.AddTriangle(i, 3 + (i + 1) % 3, 3 + i);
  }
  params.recoveryNodeLimit = 1e30;  // nothing merged inside the attempt
  Use(PrepareModel(s, &params));
  ASSERT_EQ(RunMeshAttempt(model, 1), 1);
  UpdateTriangleShapes(model);
  TetMesherNode* added = nullptr;
  for (TetMesherNode* n = model->nodes; n != nullptr && added == nullptr; n = n->next)
    if (n->kind == kNodeRecovery && n->triangles != nullptr) added = n;
  ASSERT_NE(added, nullptr);
  double worst = 0.0;
  for (const TetMesherCell* c = added->triangles; c != nullptr; c = c->next)
    worst = std::max(worst, static_cast<const TetMesherTriangle*>(c->item)->shapeRatio);
  EXPECT_EQ(RemoveRecoveryNodes(model, worst), 1);
  EXPECT_EQ(added->kind, kNodeRecovery);
  EXPECT_NE(added->triangles, nullptr);
}

TEST_F(Recovery, APipeIsSwappedInTheSwapStagesAndSplitInStageThirteen) {
  // Two tetrahedra on a shared face; the edge between their apexes pierces
  // it.
  for (int stage : {10, 13}) {
    SCOPED_TRACE(stage);
    TetMesherModel* m = TetMesherCreateModel();
    m->params = &params;
    m->surface->tolerance = 1e-10;
    m->surface->angleTolerance = 1e-6;
    m->surface->flatAngle = 0.001;
    TetMesherNode* f0 = AddNode(m, 0, 0, 0, 1);
    TetMesherNode* f1 = AddNode(m, 1, 0, 0, 2);
    TetMesherNode* f2 = AddNode(m, 0, 1, 0, 3);
    TetMesherNode* s = AddNode(m, 0.3, 0.3, 1, 4);
    TetMesherNode* t = AddNode(m, 0.3, 0.3, -1, 5);
    AddTetra(m, f0, f1, f2, s);
    AddTetra(m, f0, f1, f2, t);
    TetMesherSurfaceEdge edge{s, t, nullptr, nullptr, nullptr, nullptr};
    m->stage = stage;
    const int nodesBefore = m->nodeCount;
    EXPECT_EQ(RecoverEdgeBySwaps(m, &edge), 1);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    if (stage == 10) {
      EXPECT_EQ(m->nodeCount, nodesBefore);
      EXPECT_TRUE(NodesShareTetra(s, t));
      EXPECT_EQ(m->tetraCount, 3);
    } else {
      EXPECT_EQ(m->nodeCount, nodesBefore + 1);
      EXPECT_FALSE(NodesShareTetra(s, t));
      EXPECT_EQ(IsEdgeOnCollinearPath(m, s, t), 1);
      EXPECT_EQ(m->nodes->kind, kNodeRecovery);
    }
    TetMesherFreeModel(m);
  }
}

TEST_F(Recovery, ATriangleSplitAtANodeOnItsEdgeIsAPatchThatStageEighteenReplaces) {
  Use(Insert(Tetrahedron(), &params));
  TetMesherNode* a = NodeWithId(model, 1);
  TetMesherNode* b = NodeWithId(model, 2);
  const double mid[3] = {0.5 * (a->xyz[0] + b->xyz[0]), 0.5 * (a->xyz[1] + b->xyz[1]), 0.5 * (a->xyz[2] + b->xyz[2])};
  TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
  ASSERT_EQ(InsertNodeDelaunay(model, m), 1);
  ASSERT_FALSE(NodesShareTetra(a, b));
  model->stage = 15;
  EXPECT_EQ(CollectMissingFaces(model), 0);
  TetMesherTriangle* split = FindTriangleWithNodes(a, b);
  ASSERT_NE(split, nullptr);
  TetMesherCell* patch = FindFacePatch(model, split);
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(ListLength(patch), 2);
  FreeFacePatch(patch);
  model->stage = 18;
  EXPECT_EQ(ReplacePatchedFaces(model), 2);
  EXPECT_EQ(model->missingFaceCount, 0);
  EXPECT_EQ(model->surface->triangleCount, 6);
  EXPECT_EQ(FindTriangleWithNodes(a, b), nullptr);
  for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    bool inMesh = false;
    for (const TetMesherCell* c = t->nodes[0]->tetras; c != nullptr; c = c->next) {
      const TetMesherTetra* q = static_cast<const TetMesherTetra*>(c->item);
      inMesh = inMesh || (TetraHasNode(q, t->nodes[1]) && TetraHasNode(q, t->nodes[2]));
    }
    EXPECT_TRUE(inMesh);
  }
  // The whole surface still closes up around the tetrahedra of the solid.
  model->stage = 20;
  EXPECT_EQ(CollectMissingEdges(model), 0);
}

TEST_F(Recovery, ATriangleSplitAtAnInnerNodeIsAPatchThatNeverFoldsBack) {
  // A surface triangle a-b-c split at its centroid d: six tetrahedra, three
  // above and three below. Around each inner edge of the patch both other
  // patch nodes are candidates; the one on the side of the triangle already
  // in the patch would fold the patch back onto itself and is refused
  // (planes at 165 degrees or less). The candidates come in the order of
  // the tetrahedra, so the table makes them in several orders.
  struct Case {
    int rotate;    // of the triangle's nodes
    bool reverse;  // order of the tetrahedra
    bool belowFirst;
  };
  const Case cases[] = {{0, false, false}, {1, false, false}, {2, false, false},
                        {0, true, false},  {1, true, true},   {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rotate << " " << c.reverse << " " << c.belowFirst);
    TetMesherModel* m = TetMesherCreateModel();
    m->params = &params;
    m->surface->tolerance = 1e-10;
    m->surface->angleTolerance = 0.001;
    std::vector<TetMesherNode*> corner = {AddNode(m, 0, 0, 0, 1), AddNode(m, 1, 0, 0, 2), AddNode(m, 0.2, 0.9, 0, 3)};
    std::rotate(corner.begin(), corner.begin() + c.rotate, corner.end());
    TetMesherNode* d = AddNode(m, 0.4, 0.3, 0, 4);
    TetMesherNode* above = AddNode(m, 0.3, 0.3, 1, 5);
    TetMesherNode* below = AddNode(m, 0.4, 0.35, -1, 6);
    std::vector<std::vector<TetMesherNode*>> tetras;
    for (TetMesherNode* apex : c.belowFirst ? std::vector<TetMesherNode*>{below, above}
                                            : std::vector<TetMesherNode*>{above, below})
      for (int i = 0; i < 3; ++i) tetras.push_back({corner[i], corner[(i + 1) % 3], d, apex});
    if (c.reverse) std::reverse(tetras.begin(), tetras.end());
    for (const auto& t : tetras) AddTetra(m, t[0], t[1], t[2], t[3]);
    TetMesherTriangle* F = CreateSurfaceTriangle(m->surface, corner[0], corner[1], corner[2]);
    m->stage = 15;
    TetMesherCell* patch = FindFacePatch(m, F);
    std::vector<std::vector<const TetMesherNode*>> found;
    for (const TetMesherCell* pc = patch; pc != nullptr; pc = pc->next) {
      const TetMesherCavityFace* T = static_cast<const TetMesherCavityFace*>(pc->item);
      std::vector<const TetMesherNode*> key(T->nodes, T->nodes + 3);
      std::sort(key.begin(), key.end());
      found.push_back(key);
    }
    FreeFacePatch(patch);
    std::vector<std::vector<const TetMesherNode*>> expected;
    for (int i = 0; i < 3; ++i) {
      std::vector<const TetMesherNode*> key = {corner[i], corner[(i + 1) % 3], d};
      std::sort(key.begin(), key.end());
      expected.push_back(key);
    }
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    TetMesherFreeModel(m);
  }
}

TEST_F(Recovery, ANodeOnAMissingEdgeGrowsItsCavityAlongTheSegmentButNeverAcrossASurfaceTriangle) {
  // Three tetrahedra in a row along the segment s-t; the face between the
  // second and the third is a surface triangle in one case.
  for (bool surfaceFace : {false, true}) {
    SCOPED_TRACE(surfaceFace);
    TetMesherModel* m = TetMesherCreateModel();
    m->params = &params;
    m->surface->tolerance = 1e-10;
    m->surface->angleTolerance = 1e-6;
    TetMesherNode* s = AddNode(m, 0.3, 0.3, 2, 1);
    TetMesherNode* a0 = AddNode(m, 0, 0, 1, 2);
    TetMesherNode* a1 = AddNode(m, 1, 0, 1, 3);
    TetMesherNode* a2 = AddNode(m, 0, 1, 1, 4);
    TetMesherNode* b0 = AddNode(m, 0, 0, 0, 5);
    TetMesherNode* b1 = AddNode(m, 1, 0, 0, 6);
    TetMesherNode* b2 = AddNode(m, 0, 1, 0, 7);
    TetMesherNode* t = AddNode(m, 0.3, 0.3, -1, 8);
    AddTetra(m, a0, a1, a2, s);
    // The slab between the two triangles, as three tetrahedra.
    AddTetra(m, a0, a1, a2, b0);
    AddTetra(m, a1, a2, b0, b1);
    AddTetra(m, a2, b0, b1, b2);
    AddTetra(m, b0, b1, b2, t);
    if (surfaceFace) CreateSurfaceTriangle(m->surface, b0, b1, b2);
    const double point[3] = {0.3, 0.3, 0.5};
    TetMesherNode* n = InsertNodeOnMissingEdge(m, s, t, point);
    ASSERT_NE(n, nullptr);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    // Across the surface triangle the tetrahedron at t stays as it was.
    EXPECT_EQ(NodesShareTetra(n, t), !surfaceFace);
    EXPECT_TRUE(NodesShareTetra(n, b0));
    TetMesherFreeModel(m);
  }
}

TEST_F(Recovery, MovingANodeAlongADirectionShrinksTheStepOrGivesUp) {
  struct Case {
    double step;
    int sizeLock;
    int result;
    double x;  // the node's x afterwards
  };
  // 0.1 fits; 5 and its four shrunk steps all leave the cube; a locked
  // node reports success and stays.
  for (const Case& c : {Case{0.1, 0, 1, 0.6}, Case{5.0, 0, 0, 0.5}, Case{0.1, 2, 1, 0.5}}) {
    SCOPED_TRACE(c.step);
    TetMesherModel* m = TetMesherCreateModel();
    params.insertionAspectLimit = 200.0;  // as the passes that move nodes set it
    m->params = &params;
    m->surface->tolerance = 1e-10;
    m->surface->mergeDistance = 1e-5;
    FiveTetraCube(m);
    const double centre[3] = {0.5, 0.5, 0.5};
    TetMesherNode* n = TetMesherCreateNode(m, centre, 100);
    ASSERT_EQ(InsertNodeDelaunay(m, n), 1);
    n->sizeLock = c.sizeLock;
    const double direction[3] = {1.0, 0.0, 0.0};
    EXPECT_EQ(MoveNodeAlong(n, direction, c.step, 1e9), c.result);
    EXPECT_DOUBLE_EQ(n->xyz[0], c.x);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    TetMesherFreeModel(m);
  }
}

bool HasBoxCorner(const TetMesherTetra* t) {
  for (const TetMesherNode* n : t->nodes)
    if (n->kind == kNodeBoxCorner) return true;
  return false;
}

TEST_F(Recovery, AFaceMissingAfterTheRecoveryFailsTheAttemptAsAFailedRecoveryDoes) {
  // The recovery succeeds; then the solid's tetrahedron T at a surface
  // triangle F is carved out, its three other faces made surface triangles
  // (present, as faces of the tetrahedra beyond them), so that F alone is
  // missing when the attempt is completed.
  struct Case {
    bool plant;
    int lastAttempt;
    int result;
  };
  TetMesherGlobalSlots().message = Collect;
  TetMesherGlobalSlots().recoveryReport = Collect;
  for (const Case& c : {Case{false, 1, 1}, Case{true, 0, 0}, Case{true, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.plant << " " << c.lastAttempt);
    TetMesherModel* m = Insert(SubdividedCube(3), &params);
    m->stage = 9;
    ASSERT_EQ(RecoverBoundary(m, c.lastAttempt), 1);
    std::string listed;
    if (c.plant) {
      TetMesherTetra* carved = nullptr;
      const TetMesherTriangle* F = nullptr;
      for (F = m->surface->triangles; F != nullptr && carved == nullptr; F = F->next) {
        for (const TetMesherCell* tc = F->nodes[0]->tetras; tc != nullptr && carved == nullptr; tc = tc->next) {
          TetMesherTetra* t = static_cast<TetMesherTetra*>(tc->item);
          if (HasBoxCorner(t) || !TetraHasNode(t, F->nodes[1]) || !TetraHasNode(t, F->nodes[2])) continue;
          bool inner = true;
          for (int k = 0; k < 4; ++k) {
            const TetMesherNode* off = t->nodes[k];
            if (off != F->nodes[0] && off != F->nodes[1] && off != F->nodes[2]) continue;  // F itself
            inner = inner && t->neighbours[k] != nullptr && !HasBoxCorner(t->neighbours[k]);
          }
          if (inner) carved = t;
        }
        if (carved != nullptr) break;
      }
      ASSERT_NE(carved, nullptr);
      char text[64];
      std::snprintf(text, sizeof text, "  [N%d N%d N%d]", F->nodes[0]->id, F->nodes[1]->id, F->nodes[2]->id);
      listed = text;
      TetMesherNode* faces[3][3];
      int count = 0;
      for (int k = 0; k < 4; ++k) {
        TetMesherNode* off = carved->nodes[k];
        if (off != F->nodes[0] && off != F->nodes[1] && off != F->nodes[2]) continue;
        TetMesherTetraFaceNodes(carved, k, faces[count++]);
      }
      ASSERT_EQ(count, 3);
      TetMesherDeleteTetra(m, carved);
      for (auto& f : faces) CreateSurfaceTriangle(m->surface, f[0], f[1], f[2]);
    }
    gTexts.clear();
    EXPECT_EQ(CompleteMeshAttempt(m, c.lastAttempt), c.result);
    // Extra points for the next attempt; the listing and error kind 5 only
    // on the last one.
    EXPECT_EQ(m->extraPoints != nullptr, c.plant);
    const bool isListed = std::find(gTexts.begin(), gTexts.end(), listed) != gTexts.end();
    EXPECT_EQ(isListed, c.plant && c.lastAttempt != 0) << listed << testing::PrintToString(gTexts);
    EXPECT_EQ(m->errorKind, c.plant && c.lastAttempt != 0 ? 5 : 0);
    EXPECT_GT(m->tetraCount, 0);
    for (const std::string& p : CheckModel(m)) ADD_FAILURE() << p;
    FreeItemList(m->extraPoints);
    m->extraPoints = nullptr;
    TetMesherFreeModel(m);
  }
}

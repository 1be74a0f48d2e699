// The insertion face checks, the dihedral-angle bounds and the refinement
// marks of the through-thickness refinement.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Runs the insertion face checks, the dihedral-angle bounds and the refinement marks on tetrahedra
// small enough to work out by hand. SetUp gives each test a fresh model holding only three face
// nodes. A test adds what it needs, then steers the code under test through model->stage, the
// fixture's params and fields written straight into the records. Most decisions are laid out as
// tables of cases, each placed just on one side of a limit. TearDown checks the whole model, so a
// test that bends links by hand must put them back before it ends.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

class InsertionCheck : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    model = TetMesherCreateModel();
    // The model holds the address of the fixture's own params, so a test changes mode or
    // insertionAspectLimit there and the next call sees it. TearDown frees the model while params
    // still exists.
    model->params = &params;
    model->surface->tolerance = 1e-10;
    model->surface->mergeDistance = 1e-3;
    // The unit right triangle in z = 0 with its normal up: a new apex must
    // lie below it.
    face[0] = AddNode(model, 0, 0, 0, 1);
    face[1] = AddNode(model, 1, 0, 0, 2);
    face[2] = AddNode(model, 0, 1, 0, 3);
  }
  void TearDown() override {
    // Every inconsistency the checker returns becomes a failure of the test that left it behind.
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    TetMesherFreeModel(model);
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
  TetMesherNode* face[3];
};

}  // namespace

// Depth below the face and aspect ratio are judged differently from stage to stage, so the same
// few points are tried under several stages.
TEST_F(InsertionCheck, FaceCheckAcrossStages) {
  const double flat[3] = {0.3, 0.3, 0.0};
  const double shallow[3] = {0.3, 0.3, -1e-5};  // between tolerance and mergeDistance
  const double thin[3] = {0.3, 0.3, -0.004};    // aspect ratio about 290
  const double good[3] = {0.3, 0.3, -0.5};
  const double above[3] = {0.3, 0.3, 0.5};
  const double thinRatio = TetraAspectRatio(face[0]->xyz, face[1]->xyz, face[2]->xyz, thin);
  ASSERT_GT(thinRatio, 250.0);
  ASSERT_LT(thinRatio, 350.0);
  struct Case {
    int stage, mode;
    double stageLimit;  // insertionAspectLimit
    const double* point;
    int accepted;
  };
  // How to read the rows: thin, with a ratio near 290, passes at stages 5 and 12 in mode 0 but
  // fails at 25, 33 and 53, and at stage 5 in mode 4. Stage 43 follows insertionAspectLimit: 500
  // accepts thin, 100 refuses it, and 0 refuses even the good point.
  const std::vector<Case> cases = {
      {5, 0, 0, flat, 0},     {12, 0, 0, flat, 0},   {25, 0, 0, flat, 0},   {43, 0, 1e9, flat, 0},
      {5, 4, 0, flat, 0},     {5, 0, 0, above, 0},   {5, 0, 0, shallow, 1}, {12, 0, 0, shallow, 0},
      {25, 0, 0, shallow, 0}, {5, 0, 0, thin, 1},    {12, 0, 0, thin, 1},   {25, 0, 0, thin, 0},
      {5, 4, 0, thin, 0},     {43, 0, 500, thin, 1}, {43, 0, 100, thin, 0}, {43, 0, 0, good, 0},
      {25, 0, 0, good, 1},    {5, 4, 0, good, 1},    {33, 0, 0, thin, 0},   {53, 0, 0, thin, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " mode " << c.mode << " z " << c.point[2]);
    model->stage = c.stage;
    params.mode = c.mode;
    params.insertionAspectLimit = c.stageLimit;
    // A start value that is neither a ratio nor the 1e6 of a refusal, so a call that leaves the
    // output unwritten is caught.
    double aspect = -7;
    EXPECT_EQ(CheckInsertionFace(c.point, face, &aspect), c.accepted);
    if (c.accepted)
      EXPECT_DOUBLE_EQ(aspect, TetraAspectRatio(face[0]->xyz, face[1]->xyz, face[2]->xyz, c.point));
    else
      EXPECT_EQ(aspect, 1e6);
    // Without a place for the ratio the decision is the same.
    EXPECT_EQ(CheckInsertionFace(c.point, face, nullptr), c.accepted);
  }
}

TEST_F(InsertionCheck, FaceOfTetraWithinLimitAndAroundEdge) {
  model->stage = 5;
  TetMesherNode* apex = AddNode(model, 0.2, 0.2, -0.6, 4);
  TetMesherTetra* t = AddTetra(model, face[0], face[1], face[2], apex);
  // Finds the apex by search instead of assuming AddTetra keeps the order of its arguments. Face k
  // is the one opposite nodes[k], here the triangle in z = 0.
  int k = 0;
  while (t->nodes[k] != apex) ++k;
  // A node moved on the apex's side of the face opposite it, and one beyond.
  TetMesherNode* x = AddNode(model, 0.3, 0.3, -0.4, 5);
  TetMesherNode* beyond = AddNode(model, 0.3, 0.3, 0.4, 6);
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(t, k, f);
  const double r = TetraAspectRatio(f[0]->xyz, f[1]->xyz, f[2]->xyz, x->xyz);
  // The division rounds, so the two loops step through neighbouring doubles to the smallest limit
  // with 0.8 * limit >= r. One step lower must then be refused, which pins the comparison as
  // inclusive.
  double limit = r / 0.8;
  while (0.8 * limit < r) limit = std::nextafter(limit, 1e300);
  while (0.8 * std::nextafter(limit, 0.0) >= r) limit = std::nextafter(limit, 0.0);
  EXPECT_EQ(0.8 * limit, r);
  EXPECT_EQ(FaceAcceptsPointWithin(t, k, x, limit), 1);  // exactly 0.8 L
  EXPECT_EQ(FaceAcceptsPointWithin(t, k, x, std::nextafter(limit, 0.0)), 0);
  EXPECT_EQ(FaceAcceptsPointWithin(t, k, beyond, 1e9), 0);

  // Around the edge (face[0], face[1]): the faces opposite those two nodes
  // see an inner point and refuse an outer one.
  double worst = -1;
  // An empty list is accepted, and worst is still written: 0 replaces the -1.
  EXPECT_EQ(WorstAspectAroundEdge(nullptr, face[0], face[1], x->xyz, &worst), 1);
  EXPECT_EQ(worst, 0.0);
  TetMesherCell* list = PushCell(model->pool, t, nullptr);
  const double inner[3] = {0.2, 0.2, -0.2};
  EXPECT_EQ(WorstAspectAroundEdge(list, face[0], face[1], inner, &worst), 1);
  double expected = 0;
  // Recomputes the expected value by hand. Only the faces opposite an end of the edge count; the
  // two faces that contain the whole edge are skipped.
  for (int j = 0; j < 4; ++j) {
    if (t->nodes[j] != face[0] && t->nodes[j] != face[1]) continue;
    TetMesherTetraFaceNodes(t, j, f);
    expected = std::max(expected, TetraAspectRatio(f[0]->xyz, f[1]->xyz, f[2]->xyz, inner));
  }
  EXPECT_DOUBLE_EQ(worst, expected);
  const double outer[3] = {-0.5, 0.2, -0.2};  // beyond the face opposite face[1]
  worst = -1;
  EXPECT_EQ(WorstAspectAroundEdge(list, face[0], face[1], outer, &worst), 0);
  // On refusal only the overwriting of -1 is checked, not which ratio was reached.
  EXPECT_GE(worst, 0.0);
  FreeCells(list);
}

TEST_F(InsertionCheck, DihedralAngleBounds) {
  // A regular tetrahedron on an equilateral face, the apex below it.
  const double h = std::sqrt(2.0 / 3.0), r = 1.0 / std::sqrt(3.0);
  // The corners lie at distance r from the origin, which makes the sides 1 long; with h = 0.816
  // the slanted edges are 1 as well.
  TetMesherNode* eq[3] = {AddNode(model, r, 0, 0, 11), AddNode(model, -r / 2, 0.5, 0, 12),
                          AddNode(model, -r / 2, -0.5, 0, 13)};
  double n[3];
  const double e1[3] = {eq[1]->xyz[0] - eq[0]->xyz[0], eq[1]->xyz[1] - eq[0]->xyz[1], 0};
  const double e2[3] = {eq[2]->xyz[0] - eq[0]->xyz[0], eq[2]->xyz[1] - eq[0]->xyz[1], 0};
  n[0] = 0;
  n[1] = 0;
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  ASSERT_GT(n[2], 0.0);  // normal up
  n[2] = 1.0;
  TetMesherNode* below = AddNode(model, 0, 0, -h, 14);
  // The face centre is r / 2 = 0.289 from each side, so the angles along the base are about
  // atan(0.001 / 0.289) = 0.2 degrees, under the lower bound of 1. The huge aspect limit in its
  // row leaves the refusal to the angles.
  TetMesherNode* flatApex = AddNode(model, 0, 0, -0.001, 15);
  TetMesherNode* aboveApex = AddNode(model, 0, 0, h, 16);
  struct Case {
    TetMesherNode* node;
    double lo, hi, limit;
    // Expected results of the two functions; -1 in cavity means the cavity check is not called for
    // that row.
    int face, cavity;
  };
  const std::vector<Case> cases = {
      {below, 1 * kDegree, 178 * kDegree, 200, 1, 1},
      {below, 71 * kDegree, 178 * kDegree, 200, 0, 0},  // every angle is about 70.53 degrees
      {below, 1 * kDegree, 70 * kDegree, 200, 0, 0},
      {below, 1 * kDegree, 178 * kDegree, 0.9, 0, 1},     // aspect limit: the face test only
      {flatApex, 1 * kDegree, 178 * kDegree, 1e9, 0, 0},  // flattened: angles near 0 and 180
      {aboveApex, 1 * kDegree, 178 * kDegree, 200, 0, -1},
  };
  // The cavity face is filled in by hand and carries its normal with it, whereas TetraAnglesWithin
  // gets only the nodes.
  TetMesherCavityFace cf{};
  for (int i = 0; i < 3; ++i) cf.nodes[i] = eq[i];
  for (int i = 0; i < 3; ++i) cf.normal[i] = n[i];
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << c.node->id << " [" << c.lo << ", " << c.hi << "]");
    EXPECT_EQ(TetraAnglesWithin(eq, c.node, c.lo, c.hi, c.limit), c.face);
    if (c.cavity >= 0) {
      EXPECT_EQ(CavityFaceAnglesWithin(&cf, c.node, c.lo, c.hi), c.cavity);
    }
  }
}

TEST_F(InsertionCheck, RefinementMarksByStage) {
  TetMesherModel* m = model;
  std::vector<TetMesherNode*> n = FiveTetraCube(m);
  TetMesherTetra* corner = nullptr;  // a tetrahedron with three free faces
  TetMesherTetra* inner = nullptr;
  for (TetMesherTetra* t = m->tetras; t != nullptr; t = t->next) {
    int used = 0;
    for (auto* nb : t->neighbours) used += nb != nullptr;
    // In the five-tetrahedra cube a corner tetrahedron touches just the inner one, and the inner
    // one touches all four corners.
    if (used == 1 && corner == nullptr) corner = t;
    if (used == 4) inner = t;
  }
  ASSERT_NE(corner, nullptr);
  ASSERT_NE(inner, nullptr);
  int usedFace = 0;
  while (corner->neighbours[usedFace] == nullptr) ++usedFace;
  // The node opposite the only used face is where the three free faces meet; its class decides the
  // mark at stages 32 and 33.
  TetMesherNode* apex = corner->nodes[usedFace];
  // Clears old marks and gives every tetrahedron a harmless ratio, so the count returned by the
  // next call comes only from what the case sets afterwards.
  auto reset = [&] {
    for (TetMesherTetra* t = m->tetras; t != nullptr; t = t->next) {
      t->state = 0;
      t->aspectRatio = 1.5;
    }
  };
  struct Case {
    const char* name;
    int stage;
    double cornerRatio;
    int apexClass;
    int expected;
  };
  // The limits differ in kind: stage 32 needs a ratio above 1000, so 1000 itself is not marked,
  // while stage 34 marks at 1000 and stage 36 at aspectLimit, here 300.
  const std::vector<Case> cases = {
      {"32 smooth apex of three free faces", 32, 2000, kClassSmooth, 1},
      {"33 smooth apex of three free faces", 33, 2000, kClassSmooth, 1},
      {"32 feature apex", 32, 2000, kClassFeature, 0},
      {"32 ratio not over 1000", 32, 1000, kClassSmooth, 0},
      {"34 at 1000", 34, 1000, kClassNone, 1},
      {"34 below", 34, 999, kClassNone, 0},
      {"36 at the aspect limit", 36, 300, kClassNone, 1},
      {"other stage", 35, 1e6, kClassSmooth, 0},
  };
  m->aspectLimit = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    m->stage = c.stage;
    corner->aspectRatio = c.cornerRatio;
    apex->surfaceClass = c.apexClass;
    EXPECT_EQ(MarkTetrasForRefinement(m), c.expected);
    EXPECT_EQ(corner->state, c.expected);
  }
  apex->surfaceClass = kClassNone;

  // Stage 36 leaves state 2 alone.
  reset();
  m->stage = 36;
  corner->aspectRatio = 1e6;
  corner->state = 2;
  EXPECT_EQ(MarkTetrasForRefinement(m), 0);

  // Two free faces: the edge where they meet joins u and v, the nodes facing
  // the used faces. Feature neighbours of each other without class 4: no mark.
  reset();
  m->stage = 32;
  int freeFace = (usedFace + 1) % 4;
  // Only this side of the link is set; inner does not point back through a matching slot.
  corner->neighbours[freeFace] = inner;  // a second used slot, undone below
  inner->aspectRatio = 1.5;
  corner->aspectRatio = 2000;
  TetMesherNode* u = corner->nodes[usedFace];
  TetMesherNode* v = corner->nodes[freeFace];
  EXPECT_EQ(MarkTetrasForRefinement(m), 1);  // not feature neighbours
  reset();
  corner->aspectRatio = 2000;
  u->featureNeighbours = PushCell(m->pool, v, u->featureNeighbours);
  EXPECT_EQ(MarkTetrasForRefinement(m), 1);  // only one way
  reset();
  corner->aspectRatio = 2000;
  v->featureNeighbours = PushCell(m->pool, u, v->featureNeighbours);
  EXPECT_EQ(MarkTetrasForRefinement(m), 0);
  // No reset is needed before this call, since the one before marked nothing and the ratio is
  // still 2000.
  v->surfaceClass = kClassSmooth;
  EXPECT_EQ(MarkTetrasForRefinement(m), 1);
  v->surfaceClass = kClassNone;
  // Restores the free face before TearDown checks the model.
  corner->neighbours[freeFace] = nullptr;
  FreeCells(u->featureNeighbours);
  FreeCells(v->featureNeighbours);
  // The cells are already released, so the heads are cleared to keep later readers off them.
  u->featureNeighbours = v->featureNeighbours = nullptr;

  // Two nearly coplanar faces are marked whatever the ratio.
  reset();
  m->surface->flatAngle = 0.1;
  // Four corners of a unit square, lifted alternately by 0.001. The stage is still 32 and the
  // ratio of 2 is far below 1000, so only the flatness can cause the mark.
  TetMesherTetra* sliver = AddTetra(m, AddNode(m, 5, 5, 0, 20), AddNode(m, 6, 5, 0.001, 21),
                                    AddNode(m, 6, 6, 0, 22), AddNode(m, 5, 6, 0.001, 23));
  sliver->aspectRatio = 2;
  EXPECT_EQ(MarkTetrasForRefinement(m), 1);
  EXPECT_EQ(sliver->state, 1);
  sliver->state = 0;
  (void)n;
}

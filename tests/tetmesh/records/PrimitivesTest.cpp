// Tetrahedron primitives, cavity work lists and surface triangle operations,
// each followed by the model checker.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

class Primitives : public testing::Test {
 protected:
  void SetUp() override { model = TetMesherCreateModel(); }
  void TearDown() override { TetMesherFreeModel(model); }
  void ExpectValid() {
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
  }
  TetMesherTetra* Inner() {
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
      if (t->neighbours[0] && t->neighbours[1] && t->neighbours[2] && t->neighbours[3]) return t;
    return nullptr;
  }
  TetMesherModel* model = nullptr;
};

}  // namespace

TEST_F(Primitives, RegistrationOrientsCountsAndMarks) {
  TetMesherNode* a = AddNode(model, 0, 0, 0, 0);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 1);
  TetMesherNode* c = AddNode(model, 0, 1, 0, 2);
  TetMesherNode* up = AddNode(model, 0, 0, 1, 3);
  TetMesherNode* down = AddNode(model, 0, 0, -1, 4);
  // (a, b, c, up) is negative: stored as (b, a, c, up).
  TetMesherTetra* t = AddTetra(model, a, b, c, up);
  EXPECT_EQ(t->nodes[0], b);
  EXPECT_EQ(t->nodes[1], a);
  EXPECT_EQ(t->id, 1);
  EXPECT_EQ(t->inMatchedRegion, 0);
  EXPECT_NEAR(t->aspectRatio, TetraAspectRatio(a->xyz, b->xyz, c->xyz, up->xyz), 1e-15);
  ExpectValid();

  model->stage = 25;
  model->changed = 0;
  TetMesherTetra* s = AddTetra(model, a, b, c, down);  // positive as given
  EXPECT_EQ(s->nodes[0], a);
  EXPECT_EQ(s->inMatchedRegion, 1);
  EXPECT_EQ(s->id, 2);
  EXPECT_EQ(model->changed, 1);
  EXPECT_EQ(model->tetras, s);
  EXPECT_EQ(model->tetraCount, 2);
  EXPECT_EQ(t->neighbours[3], s);  // across (a, b, c)
  EXPECT_EQ(s->neighbours[3], t);
  ExpectValid();

  // Zero volume keeps the order and gets the cap of the aspect ratio.
  TetMesherNode* mid = AddNode(model, 0.3, 0.3, 0, 5);
  TetMesherNode* const coplanar[4] = {a, b, c, mid};
  TetMesherTetra* flat = TetMesherAddTetra(model, coplanar, 1, TetMesherNewTetra(model));
  EXPECT_EQ(flat->nodes[0], a);
  EXPECT_EQ(flat->nodes[1], b);
  EXPECT_EQ(flat->aspectRatio, 1000000.0);
  EXPECT_EQ(flat->neighbours[3], nullptr);  // not linked
}

TEST_F(Primitives, LinkingSkipsDeletedAndUnlinkedButNotCavityTetras) {
  TetMesherNode* a = AddNode(model, 0, 0, 0, 0);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 1);
  TetMesherNode* c = AddNode(model, 0, 1, 0, 2);
  TetMesherNode* up = AddNode(model, 0, 0, 1, 3);
  TetMesherNode* down = AddNode(model, 0, 0, -1, 4);
  TetMesherTetra* t = AddTetra(model, a, b, c, up);
  AddTetraToCavity(model, t);
  EXPECT_EQ(t->state, 8);
  TetMesherTetra* s = AddTetra(model, a, b, c, down);
  EXPECT_EQ(s->neighbours[3], t);
  EXPECT_EQ(t->neighbours[3], s);
  t->state = t->savedState;
  ClearCavity(model);
  ExpectValid();

  for (int state : {6, 7}) {
    TetMesherUnlinkTetra(model, s);
    --model->tetraCount;
    // A tetrahedron marked 6 or 7 while still in its nodes' lists.
    t->state = state;
    t->neighbours[3] = nullptr;
    s = AddTetra(model, a, b, c, down);
    EXPECT_EQ(s->neighbours[3], nullptr) << state;
    EXPECT_EQ(t->neighbours[3], nullptr) << state;
    t->state = 0;
  }
}

TEST_F(Primitives, CavityFacesNormalsNodesAndDeletion) {
  FiveTetraCube(model);
  TetMesherTetra* inner = Inner();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(DeleteCavityTetras(model, nullptr), 0);

  AddTetraToCavity(model, inner);
  AddTetraToCavity(model, inner);  // already in: nothing
  EXPECT_EQ(ListLength(model->cavityTetras), 1);
  BuildCavityFaces(model);
  int faces = 0;
  std::set<TetMesherTetra*> outside;
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next, ++faces) {
    EXPECT_EQ(f->inside, inner);
    outside.insert(f->outside);
  }
  EXPECT_EQ(faces, 4);
  EXPECT_EQ(outside, std::set<TetMesherTetra*>(inner->neighbours, inner->neighbours + 4));

  TetMesherTetra* corner = inner->neighbours[0];
  AddTetraToCavity(model, corner);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
  faces = 0;
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next, ++faces) {
    EXPECT_TRUE(f->outside == nullptr || f->outside->state != 8);
    // Outward: the normal points away from the owner's fourth node.
    int index = -1;
    const TetMesherNode* off = NodeOffFace(f->inside, f, &index);
    ASSERT_NE(off, nullptr);
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = f->nodes[0]->xyz[i] - off->xyz[i];
    EXPECT_GT(w[0] * f->normal[0] + w[1] * f->normal[1] + w[2] * f->normal[2], 0.0);
    EXPECT_NEAR(std::hypot(f->normal[0], f->normal[1], f->normal[2]), 1.0, 1e-12);
  }
  EXPECT_EQ(faces, 6);  // the shared face is not a cavity face
  CollectCavityNodes(model);
  EXPECT_EQ(ListLength(model->cavityNodes), 5);

  // All tetrahedra in state 0: nothing deleted.
  TetMesherCell* list = nullptr;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (t->state != 8) list = PushCell(model->pool, t, list);
  EXPECT_EQ(DeleteCavityTetras(model, list), 1);
  EXPECT_EQ(model->tetraCount, 5);
  FreeCells(list);

  EXPECT_EQ(DeleteCavityTetras(model, model->cavityTetras), 1);
  EXPECT_EQ(model->tetraCount, 3);
  EXPECT_EQ(inner->state, 6);
  EXPECT_EQ(inner->nodes[0], nullptr);
  ClearCavity(model);
  ExpectValid();
}

// Deleting a cavity whole, tetrahedron by tetrahedron, leaves no link into
// it: neither from the tetrahedra around it nor between its own records,
// whichever of two neighbours in it goes first.
TEST_F(Primitives, CavityDeletionLeavesNoLinkIntoTheCavity) {
  for (int order = 0; order < 2; ++order) {
    TearDown();
    SetUp();
    FiveTetraCube(model);
    TetMesherTetra* inner = Inner();
    ASSERT_NE(inner, nullptr);
    TetMesherTetra* corner = inner->neighbours[0];
    AddTetraToCavity(model, order == 0 ? inner : corner);
    AddTetraToCavity(model, order == 0 ? corner : inner);
    const TetMesherTetra* gone[2] = {inner, corner};
    for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
      TetMesherDeleteCavityTetra(model, static_cast<TetMesherTetra*>(c->item));
    EXPECT_EQ(model->tetraCount, 3);
    for (const TetMesherTetra* t : gone) {
      EXPECT_EQ(t->state, 6);
      for (const TetMesherTetra* nb : t->neighbours) EXPECT_EQ(nb, nullptr);
    }
    int links = 0;
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
      for (const TetMesherTetra* nb : t->neighbours) {
        EXPECT_TRUE(nb != inner && nb != corner);
        links += nb != nullptr;
      }
    EXPECT_EQ(links, 0);  // the three corners left touched only the two deleted
    ClearCavity(model);
    ExpectValid();
  }
}

TEST_F(Primitives, FaceQueriesAndNodeReplacement) {
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  TetMesherTetra* inner = Inner();
  TetMesherNode* face[3];
  TetMesherTetraFaceNodes(inner, 3, face);
  EXPECT_EQ(face[0], inner->nodes[0]);
  EXPECT_EQ(face[1], inner->nodes[1]);
  EXPECT_EQ(face[2], inner->nodes[2]);
  TetMesherCavityFace cf = {};
  for (int i = 0; i < 3; ++i) cf.nodes[i] = face[i];
  int index = -1;
  EXPECT_EQ(NodeOffFace(inner, &cf, &index), inner->nodes[3]);
  EXPECT_EQ(index, 3);
  cf.nodes[2] = n[1] == inner->nodes[3] ? n[2] : n[1];  // shares only two nodes
  EXPECT_EQ(NodeOffFace(inner, &cf, &index), nullptr);
  EXPECT_EQ(NodeFacingNeighbour(inner, inner->neighbours[2]), inner->nodes[2]);
  EXPECT_EQ(NodeFacingNeighbour(inner, inner), nullptr);

  const std::string digest = ModelDigest(model);
  TetMesherNode* spare = AddNode(model, 0.5, 0.5, 0.5, 8);
  TetMesherTetra* outer = inner->neighbours[0];
  TetMesherNode* absent = nullptr;
  for (TetMesherNode* m : n)
    if (m != outer->nodes[0] && m != outer->nodes[1] && m != outer->nodes[2] && m != outer->nodes[3]) absent = m;
  EXPECT_EQ(ReplaceTetraNode(model, outer, absent, spare), 0);
  EXPECT_EQ(ModelDigest(model), digest);

  // Moving the tip of a corner tetrahedron through its face with the inner
  // one flips it: stored reoriented and linked to the inner one again.
  TetMesherNode* tip = NodeFacingNeighbour(outer, inner);
  double centre[3] = {0, 0, 0};
  for (TetMesherNode* m : outer->nodes)
    if (m != tip)
      for (int i = 0; i < 3; ++i) centre[i] += m->xyz[i] / 3.0;
  TetMesherNode* mirror =
      AddNode(model, 2 * centre[0] - tip->xyz[0], 2 * centre[1] - tip->xyz[1], 2 * centre[2] - tip->xyz[2], 9);
  outer->state = 3;
  model->changed = 0;
  EXPECT_EQ(ReplaceTetraNode(model, outer, tip, mirror), 1);
  EXPECT_EQ(outer->state, 0);
  EXPECT_EQ(model->changed, 1);
  EXPECT_GT(TetraSignedVolume(outer->nodes[0]->xyz, outer->nodes[1]->xyz, outer->nodes[2]->xyz,
                              outer->nodes[3]->xyz),
            0.0);
  EXPECT_EQ(NodeFacingNeighbour(outer, inner), mirror);
  // The cell that left tip's list heads mirror's (head insertion, as for a
  // new tetrahedron): the lists keep the order every walk relies on.
  ASSERT_NE(mirror->tetras, nullptr);
  EXPECT_EQ(mirror->tetras->item, outer);
  EXPECT_EQ(mirror->tetras, TetraCellOf(outer, mirror));
  EXPECT_EQ(TetraCellOf(outer, tip), nullptr);
  ExpectValid();
}

TEST_F(Primitives, SurfaceTriangleRecordsListsAndQueries) {
  TetMesherSurface* s = model->surface;
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  TetMesherTriangle* t = CreateSurfaceTriangle(s, n[2], n[3], n[0]);
  EXPECT_EQ(t->id, 1);
  EXPECT_NEAR(t->normal[2], 1.0, 1e-15);  // (0,0,0), (1,0,0), (0,1,0)
  ExpectValid();
  FreeSurfaceTriangle(s, t);
  EXPECT_EQ(s->triangleCount, 0);
  EXPECT_EQ(n[2]->triangles, nullptr);
  ExpectValid();
  TetMesherTriangle* again = CreateSurfaceTriangle(s, n[0], n[1], n[3]);
  EXPECT_EQ(again, t);  // the released record is reused
  EXPECT_EQ(again->id, 2);
  ExpectValid();

  EXPECT_EQ(NodesShareTriangle(n[0], n[0]), 0);
  EXPECT_EQ(NodesShareTriangle(n[0], n[3]), 1);
  EXPECT_EQ(NodesShareTriangle(n[0], n[7]), 0);
  EXPECT_EQ(ThirdNode(again, n[0], n[1]), n[3]);
  EXPECT_EQ(ThirdNode(again, n[0], n[7]), n[1]);  // x not in T: the node after a
  EXPECT_EQ(ThirdNode(nullptr, n[0], n[1]), nullptr);
  EXPECT_EQ(TriangleNodeIndex(again, n[7]), -1);
  EXPECT_EQ(FindTriangleWithEdge(n[3], n[0], n[1]), again);
  EXPECT_EQ(FindSurfaceEdge(s, n[0], n[1]), nullptr);  // shares a triangle, no record
  double lo = 0, hi = 0;
  EXPECT_NEAR(TriangleAngleRange(again, &lo, &hi), std::atan(1.0), 1e-12);
  EXPECT_NEAR(hi, 2 * std::atan(1.0), 1e-12);
  n[0]->surfaceClass = 5;
  n[3]->surfaceClass = 6;
  EXPECT_EQ(CountCornerOrFeatureNodes(again), 2);

  ReplaceTriangleNode(again, n[1], n[2]);
  EXPECT_EQ(again->nodes[1], n[2]);
  EXPECT_EQ(n[1]->triangles, nullptr);
  ExpectValid();
  FreeNodeTriangles(s, n[0]);
  EXPECT_EQ(s->triangleCount, 0);
  ExpectValid();

  // Restoring the hull faces of a corner node of the cube: its three
  // squares' triangles at that node, then nothing more on a second call.
  RestoreNodeTriangles(s, n[7]);
  const int made = s->triangleCount;
  EXPECT_EQ(made, 3);
  ExpectValid();
  RestoreNodeTriangles(s, n[7]);
  EXPECT_EQ(s->triangleCount, made);
  for (TetMesherTriangle* tri = s->triangles; tri != nullptr; tri = tri->next) {
    const double c[3] = {0.5, 0.5, 0.5};
    EXPECT_GT(TetraSignedVolume(tri->nodes[0]->xyz, tri->nodes[1]->xyz, tri->nodes[2]->xyz, c), 0.0);
  }
}

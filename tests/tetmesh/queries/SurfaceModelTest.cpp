// The input model: nodes and linked triangles from arrays, the orientation
// step, and the outward surface of a tetrahedral mesh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Models are built from flat coordinate and index arrays, then their links, orientation and
// derived surface are checked. Each test fills a parameter block, builds a model, queries or
// alters it, runs the model checker and frees the model. The message callback appends to this
// list, which is shared by the whole file and emptied by no helper, so a test that compares it
// must clear it first.
std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

// The callback is set after the fill, so the filled-in values cannot replace it.
TetMesherParams DefaultParams() {
  TetMesherParams p;
  FillTetMesherParams(&p, 1.0);
  p.messageCallback = Collect;
  return p;
}

// Both counts are array lengths, not numbers of points or triangles: 8 points are passed as 24.
// The model keeps the pointer p, so the parameters must outlive it.
TetMesherModel* Build(const SurfaceArrays& s, TetMesherParams* p) {
  return TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                             s.triangles.data(), p);
}

// Adds one non-fatal failure per violation, so the caller still goes on to free the model.
void ExpectValid(const TetMesherModel* model) {
  for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
}

// Whether every triangle's normal points away from the centre.
bool AllOutward(const TetMesherSurface* s, const double* centre) {
  for (const TetMesherTriangle* t = s->triangles; t != nullptr; t = t->next) {
    double w[3];
    // One corner is enough, because every point of the triangle's plane gives the same product
    // with its normal. The test suits shapes like the cube, whose faces all look away from the
    // centre; the inner side of a torus would fail it.
    for (int i = 0; i < 3; ++i) w[i] = t->nodes[0]->xyz[i] - centre[i];
    // Written as a negated "greater than" so that a zero or NaN product also counts as not
    // outward.
    if (!(w[0] * t->normal[0] + w[1] * t->normal[1] + w[2] * t->normal[2] > 0.0)) return false;
  }
  return true;
}

}  // namespace

TEST(MesherSurfaceModel, ClosedSurfacesAreFullyLinked) {
  TetMesherParams p = DefaultParams();
  const struct {
    const char* name;
    SurfaceArrays s;
  } surfaces[] = {{"cube", SubdividedCube(2)}, {"sphere", UvSphere(1.0, 8, 12)}, {"torus", Torus(2.0, 0.5, 12, 8)}};
  for (const auto& k : surfaces) {
    TetMesherModel* model = Build(k.s, &p);
    ASSERT_NE(model, nullptr);
    const int points = static_cast<int>(k.s.xyz.size() / 3);
    EXPECT_EQ(model->nodeCount, points) << k.name;
    // This field follows the coordinate count, not the highest id: with 8 points the ids run from
    // 0 to 7 and lastNodeId is 24.
    EXPECT_EQ(model->lastNodeId, static_cast<int>(k.s.xyz.size())) << k.name;
    EXPECT_EQ(model->surface->triangleCount, static_cast<int>(k.s.triangles.size() / 3)) << k.name;
    EXPECT_EQ(model->nodes->id, points - 1) << k.name;  // newest first
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) EXPECT_EQ(n->kind, 7);
    for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
      for (int i = 0; i < 3; ++i) {
        // Fatal, because the next line reads through the neighbour. On a closed surface no slot
        // may be empty.
        ASSERT_NE(t->neighbours[i], nullptr) << k.name;
        // Slot i lies opposite node i, so its neighbour must contain the other two nodes; slot 2
        // goes with the edge of nodes 0 and 1.
        EXPECT_EQ(TriangleEdgeSlot(t->neighbours[i], t->nodes[(i + 1) % 3], t->nodes[(i + 2) % 3]) >= 0, true);
      }
    ExpectValid(model);
    TetMesherFreeModel(model);
  }
}

TEST(MesherSurfaceModel, BuildCopiesCallbacksAndSkipsBadTriangles) {
  TetMesherParams p = DefaultParams();
  // Both slots are made non-null first, so finding them null below shows that the build resets
  // them.
  TetMesherGlobalSlots().spare = &p;
  TetMesherGlobalSlots().newline = TetMesherPrintNewline;
  SurfaceArrays s = SubdividedCube(1);
  s.AddTriangle(0, 1, 8);   // names a missing point
  s.AddTriangle(0, -1, 2);  // so does a negative index
  TetMesherModel* model = Build(s, &p);
  // 14 triangles go in and the two with bad indices are dropped without failing the build.
  EXPECT_EQ(model->surface->triangleCount, 12);
  EXPECT_EQ(TetMesherGlobalSlots().message, &Collect);
  EXPECT_EQ(TetMesherGlobalSlots().recoveryReport, &TetMesherPrint);
  EXPECT_EQ(TetMesherGlobalSlots().progress, p.progressCallback);
  EXPECT_EQ(TetMesherGlobalSlots().spare, nullptr);
  EXPECT_EQ(TetMesherGlobalSlots().newline, nullptr);
  EXPECT_EQ(model->params, &p);
  EXPECT_EQ(model->stats, nullptr);

  ComputeSurfaceCentroid(model->surface);
  for (double c : model->surface->centroid) EXPECT_NEAR(c, 0.5, 1e-15);

  // Edge queries on the linked cube.
  TetMesherNode* a = model->nodes;
  TetMesherTriangle* t = static_cast<TetMesherTriangle*>(a->triangles->item);
  // With no second node to exclude, this gives some corner of t other than a, so a-b is a real
  // edge of the surface.
  TetMesherNode* b = ThirdNode(t, a, nullptr);
  TetMesherSurfaceEdge* edge = NewSurfaceEdge(a, b);
  EXPECT_EQ(FindEdgeTriangles(edge), 1);
  EXPECT_NE(edge->triangle1, nullptr);
  EXPECT_NE(edge->triangle2, nullptr);
  EXPECT_EQ(edge->triangle1->neighbours[TriangleEdgeSlot(edge->triangle1, a, b)], edge->triangle2);
  EXPECT_EQ(FindEdgeTriangles(nullptr), 0);
  // Unlinked by hand, linked again across the edge.
  const int slot = TriangleEdgeSlot(edge->triangle1, a, b);
  // Only one direction is cut; triangle2 still points back, and linking must restore the missing
  // half.
  edge->triangle1->neighbours[slot] = nullptr;
  EXPECT_EQ(LinkTrianglesAcrossEdge(a, b), 1);
  EXPECT_EQ(edge->triangle1->neighbours[slot], edge->triangle2);
  // An edge from a node to itself is no edge: nothing is linked and no slot is found.
  EXPECT_EQ(LinkTrianglesAcrossEdge(a, a), 0);
  EXPECT_EQ(TriangleEdgeSlot(t, a, a), -1);
  ExpectValid(model);
  TetMesherFreeModel(model);
}

TEST(MesherSurfaceModel, OrientationStepReversesOnlyAnInwardSurface) {
  TetMesherParams p = DefaultParams();
  for (bool inward : {false, true}) {
    SurfaceArrays s = SubdividedCube(2);
    if (inward) s.Reverse();
    TetMesherModel* model = Build(s, &p);
    ComputeSurfaceCentroid(model->surface);
    // Fixed by hand rather than read from the surface, so the check does not lean on the computed
    // centroid.
    const double centre[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(AllOutward(model->surface, centre), !inward);
    const std::string before = ModelDump(model);
    // The result tells whether the surface was reversed. Reversal must carry the neighbours along:
    // if nodes 1 and 2 trade places, so must neighbours 1 and 2.
    EXPECT_EQ(OrientSurfaceOutward(model->surface), inward ? 1 : 0);
    EXPECT_TRUE(AllOutward(model->surface, centre)) << inward;
    EXPECT_GT(SurfaceOrientationSum(model->surface), 0.0);
    if (!inward) {
      EXPECT_EQ(ModelDump(model), before);
    }
    ExpectValid(model);  // the reversed slots still match their edges
    TetMesherFreeModel(model);
  }
}

TEST(MesherSurfaceModel, RebuildGivesTheOutwardHullOfACube) {
  TetMesherParams p = DefaultParams();
  p.reportBoundary = 1;
  // Empty arrays give a model without nodes or triangles, to be filled by hand.
  TetMesherModel* model = Build(SurfaceArrays(), &p);
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  // Belongs to no tetrahedron, so the rebuild must leave it off the boundary and out of the
  // reported 8 nodes.
  TetMesherNode* loose = AddNode(model, 3, 3, 3, 8);
  gTexts.clear();
  EXPECT_EQ(RebuildSurfaceFromTetras(model), 1);
  EXPECT_EQ(gTexts, (std::vector<std::string>{"Number of boundary nodes / tris: 8 / 12\n"}));
  // Five tetrahedra have 20 faces; the inner one shares its 4 with the others, which removes 8 and
  // leaves 12 outside.
  EXPECT_EQ(model->surface->triangleCount, 12);
  EXPECT_EQ(model->surface->linked, 1);
  for (TetMesherNode* m : n) {
    EXPECT_EQ(m->kind, 7);
    EXPECT_EQ(m->layer, 0);
  }
  EXPECT_EQ(loose->kind, 9);
  EXPECT_EQ(loose->layer, -1);
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    // The owner is the one tetrahedron holding the face; its fourth node
    // lies behind the triangle.
    int owners = 0;
    for (const TetMesherTetra* tet = model->tetras; tet != nullptr; tet = tet->next) {
      int shared = 0;
      const TetMesherNode* fourth = nullptr;
      for (const TetMesherNode* m : tet->nodes) {
        if (TriangleNodeIndex(t, m) >= 0) ++shared;
        else fourth = m;
      }
      // Only a tetrahedron holding all three corners has this face, and then fourth is set to its
      // remaining node.
      if (shared != 3) continue;
      ++owners;
      // The volume is positive when the fourth point lies on the side the normal points away from:
      // (0,0,0), (1,0,0), (0,1,0) with (0,0,-1) gives +1/6.
      EXPECT_GT(TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, fourth->xyz), 0.0);
    }
    // Two owners would mean that an inner face had been taken into the surface.
    EXPECT_EQ(owners, 1);
    for (const TetMesherTriangle* nb : t->neighbours) EXPECT_NE(nb, nullptr);
  }
  ExpectValid(model);
  TetMesherFreeModel(model);
}

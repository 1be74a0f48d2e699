// Star rebuilding around bad tetrahedra and the aspect-ratio passes built on
// it: every change keeps the volume and a valid mesh, every refusal leaves the
// mesh as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tetmesh/quality/QualityControl.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/insertion/NodeStarRebuild.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Two tetrahedra on the triangle (0,0,0), (1,0,0), (0,1,0): A with apex r
// above, B with apex s below.
struct Pair {
  Pair(double rz, double sz) {
    f0 = m.Node(0, 0, 0);
    f1 = m.Node(1, 0, 0);
    f2 = m.Node(0, 1, 0);
    top = m.Node(0.3, 0.3, rz);
    bottom = m.Node(0.3, 0.3, sz);
    A = m.Tetra(f0, f1, f2, top);
    B = m.Tetra(f0, f1, f2, bottom);
  }
  EditModel m;
  TetMesherNode *f0, *f1, *f2, *top, *bottom;
  TetMesherTetra *A, *B;
};

TEST(NodeStar, BoundaryCentroidCountsOnlyFacesWithALiveNeighbourOutside) {
  Pair p(1.0, -1.0);
  double out[3];
  EXPECT_EQ(CavityBoundaryCentroid(p.m.model, out), 0);  // empty cavity
  AddTetraToCavity(p.m.model, p.A);
  ASSERT_EQ(CavityBoundaryCentroid(p.m.model, out), 1);
  EXPECT_NEAR(out[0], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(out[1], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(out[2], 0.0, 1e-15);
  AddTetraToCavity(p.m.model, p.B);  // every face now on the hull or inside
  EXPECT_EQ(CavityBoundaryCentroid(p.m.model, out), 0);
  ClearCavity(p.m.model);
}

TEST(NodeStar, GrowthTakesOnlyMarkedNeighboursWithBadFaces) {
  struct Case {
    int stateOfB;
    double nodeZ;  // height of the star node over the shared face
    bool joins;
  } cases[] = {
      {kTetraGrowable, 0.001, true},   // nearly flat against the face: bad
      {kTetraNormal, 0.001, false},    // as bad, but not marked
      {kTetraGrowable, 0.6, false},    // a good tetrahedron with the face
      {kTetraGrowable, -0.6, true},    // beyond the face
  };
  for (const Case& k : cases) {
    // The cavity is A; the node lies on A's side of the face A shares with B.
    Pair p(1.0, -1.0);
    p.B->state = k.stateOfB;
    TetMesherNode* node = p.m.Node(0.3, 0.3, k.nodeZ);
    AddTetraToCavity(p.m.model, p.A);
    GrowCavityByFaceQuality(p.m.model, node, p.m.params.minDihedralAngle, p.m.params.maxDihedralAngle, 100.0);
    EXPECT_EQ(p.B->state == kTetraInCavity, k.joins) << k.stateOfB << " " << k.nodeZ;
    EXPECT_EQ(ListLength(p.m.model->cavityTetras), k.joins ? 2 : 1);
    ClearCavity(p.m.model);
  }
}

TEST(NodeStar, AnglesAreCheckedOutsideStages24And53Only) {
  // The star of a node just above the far side of A's face opposite top:
  // visible, ratio under a generous limit, but with a dihedral angle under
  // one degree.
  for (int stage : {5, 24, 53, 40}) {
    Pair p(1.0, -1.0);
    p.m.model->stage = stage;
    AddTetraToCavity(p.m.model, p.B);
    BuildCavityFaces(p.m.model);
    ComputeCavityFaceNormals(p.m.model);
    // The only face of B with top on its inner side is the shared one;
    // test it alone.
    TetMesherCavityFace* shared = nullptr;
    for (TetMesherCavityFace* f = p.m.model->cavityFaces; f != nullptr; f = f->next)
      if (f->outside == p.A || (f->nodes[0] != p.bottom && f->nodes[1] != p.bottom && f->nodes[2] != p.bottom))
        shared = f;
    ASSERT_NE(shared, nullptr);
    TetMesherCavityFace* rest = p.m.model->cavityFaces;
    shared->next = nullptr;
    p.m.model->cavityFaces = shared;
    TetMesherNode* flat = p.m.Node(0.3, 0.3, -0.005);
    const bool anglesTested = stage != 24 && stage != 53;
    EXPECT_EQ(CheckStarFromNode(p.m.model, flat, 0, p.m.params.minDihedralAngle, p.m.params.maxDihedralAngle, 1e6),
              anglesTested ? 0 : 1)
        << stage;
    // Above the limit or on the outer side: refused at every stage.
    EXPECT_EQ(CheckStarFromNode(p.m.model, flat, 0, 0.0, M_PI, 10.0), 0);
    flat->xyz[2] = 0.5;
    EXPECT_EQ(CheckStarFromNode(p.m.model, flat, 0, 0.0, M_PI, 1e6), 0);
    // Give the faces back to the cavity so that they are freed.
    for (TetMesherCavityFace* f = rest; f != nullptr;) {
      TetMesherCavityFace* next = f->next;
      if (f != shared) {
        f->next = p.m.model->cavityFaces;
        p.m.model->cavityFaces = f;
      }
      f = next;
    }
    ClearCavity(p.m.model);
    p.B->state = kTetraNormal;
  }
}

// No live tetrahedron in state 4 or 8 anywhere.
std::string LeftoverMarks(const TetMesherModel* model) {
  std::string out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (t->state == kTetraGrowable || t->state == kTetraInCavity) out += std::to_string(t->id) + " ";
  return out;
}

TetMesherTetra* WorstTetra(const TetMesherModel* model) {
  TetMesherTetra* worst = nullptr;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (worst == nullptr || t->aspectRatio > worst->aspectRatio) worst = t;
  return worst;
}

TEST(ImproveBadTetra, EachModeReplacesTheWorstTetraOfARandomMesh) {
  for (int mode : {1, 2, 3}) {
    int successes = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
      EditModel m;
      m.RandomDelaunay(60, seed);
      m.model->stage = 24;
      TetMesherTetra* t = WorstTetra(m.model);
      TetMesherNode* corners[4] = {t->nodes[0], t->nodes[1], t->nodes[2], t->nodes[3]};
      double A = 0.0;
      for (TetMesherNode* n : corners)
        for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
          A = std::max(A, static_cast<TetMesherTetra*>(c->item)->aspectRatio);
      const double volume = m.Volume();
      const std::string before = m.Digest();
      const int lastTetra = m.model->lastTetraId;
      const int result = ImproveBadTetra(m.model, t, mode);
      EXPECT_EQ(m.Violations(), "") << mode << " " << seed;
      EXPECT_EQ(LeftoverMarks(m.model), "") << mode << " " << seed;
      EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
      for (TetMesherNode* n : corners)
        for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
          EXPECT_EQ(static_cast<TetMesherTetra*>(c->item)->state, kTetraNormal);
      if (result == 0) {
        EXPECT_EQ(m.Digest(), before) << mode << " " << seed;
        continue;
      }
      ++successes;
      EXPECT_EQ(m.FindTetra(corners[0], corners[1], corners[2], corners[3]), nullptr);
      for (const TetMesherTetra* u = m.model->tetras; u != nullptr; u = u->next)
        if (u->id > lastTetra) EXPECT_LE(u->aspectRatio, 0.9 * A + 1e-9) << mode << " " << seed;
    }
    EXPECT_GT(successes, 0) << "mode " << mode;
  }
}

TEST(ImproveAspectPass, DoesNothingWhenTheLimitExceedsTheWorstAndImprovesOtherwise) {
  EditModel m;
  m.RandomDelaunay(80, 5);
  m.model->stage = 24;
  UpdateAspectStatistics(m.model);
  const double worst = m.model->worstAspectRatio;
  ASSERT_GT(worst, 5.0);
  const std::string before = m.Digest();
  m.model->aspectLimit = worst * 1.001;
  EXPECT_EQ(ImproveAspectPass(m.model, 1), 0);
  m.model->aspectLimit = worst;  // equal: walks the nodes, nothing exceeds it
  EXPECT_EQ(ImproveAspectPass(m.model, 1), 0);
  EXPECT_EQ(m.Digest(), before);
  const double volume = m.Volume();
  m.model->aspectLimit = 0.5 * worst;
  int improved = 0;
  for (int mode : {1, 2, 3}) improved += ImproveAspectPass(m.model, mode);
  EXPECT_GT(improved, 0);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_EQ(LeftoverMarks(m.model), "");
  EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
  UpdateAspectStatistics(m.model);
  EXPECT_LT(m.model->worstAspectRatio, worst);
}

}  // namespace

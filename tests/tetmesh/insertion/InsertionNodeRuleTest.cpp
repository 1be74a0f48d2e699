// The node rule of the insertions near an unmatched surface (stage 26): no
// node of the cavity nearer the new node than 0.4 of its size, and some node
// of the cavity that is the new node's opposite node or shares it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// A jittered 5 x 5 x 5 lattice of nodes in the unit box, inserted at stage 5:
// the cavity of a node near the centre holds a few dozen tetrahedra, far
// from the lattice's other end.
struct LatticeMesh {
  LatticeMesh() {
    FillTetMesherParams(&params, 1.0);
    model = CreateUnitBoxModel(&params);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        for (int k = 0; k < 5; ++k) {
          TetMesherNode* n = AddNode(model, 0.1 + 0.2 * i + jitter(rng), 0.1 + 0.2 * j + jitter(rng),
                                     0.1 + 0.2 * k + jitter(rng), ++model->lastNodeId);
          EXPECT_EQ(InsertNodeDelaunay(model, n), 1);
          lattice.push_back(n);
        }
  }
  ~LatticeMesh() { TetMesherFreeModel(model); }
  TetMesherNode* At(int i, int j, int k) const { return lattice[static_cast<std::size_t>((i * 5 + j) * 5 + k)]; }

  TetMesherParams params;
  TetMesherModel* model = nullptr;
  std::vector<TetMesherNode*> lattice;
};

TEST(InsertionNodeRule, OppositeNodeAndClearance) {
  enum Opposite { kCentre, kFarCorner, kSharedWithCentre };
  struct Case {
    const char* name;
    Opposite opposite;
    double size;
    int expected;
  };
  // The new node lies 0.07 from the centre node (2, 2, 2); the far corner
  // node (0, 0, 0) is not in its cavity.
  const std::vector<Case> cases = {
      {"the opposite node is in the cavity", kCentre, 0.05, 1},
      {"a cavity node shares the opposite node", kSharedWithCentre, 0.05, 1},
      {"no cavity node is or shares the opposite node", kFarCorner, 0.05, 0},
      {"a cavity node nearer than 0.4 of the size", kCentre, 0.2, 0},
      {"nearer than 0.4 of the size, the opposite shared", kSharedWithCentre, 0.2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatticeMesh m;
    TetMesherNode* centre = m.At(2, 2, 2);
    TetMesherNode* corner = m.At(0, 0, 0);
    m.model->stage = 26;
    TetMesherNode* n = AddNode(m.model, centre->xyz[0] + 0.06, centre->xyz[1] + 0.03, centre->xyz[2] + 0.02,
                               ++m.model->lastNodeId);
    n->size = c.size;
    switch (c.opposite) {
      case kCentre: n->opposite = centre; break;
      case kFarCorner: n->opposite = corner; break;
      case kSharedWithCentre:
        n->opposite = corner;
        centre->opposite = corner;
        break;
    }
    const std::string before = ModelDigest(m.model);
    EXPECT_EQ(InsertNodeDelaunay(m.model, n), c.expected);
    EXPECT_EQ(m.model->cavityTetras, nullptr);
    EXPECT_EQ(m.model->cavityFaces, nullptr);
    EXPECT_EQ(m.model->cavityNodes, nullptr);
    if (c.expected == 0) {
      EXPECT_EQ(ModelDigest(m.model), before);
      EXPECT_EQ(n->tetras, nullptr);
    } else {
      EXPECT_NE(n->tetras, nullptr);
    }
    for (const std::string& v : CheckModel(m.model)) ADD_FAILURE() << v;
  }
}

// Over many nodes with random sizes and opposite nodes, the insertion gives
// the answer of the cavity check on the whole grown cavity, and leaves the
// same mesh as growing the whole cavity and then filling it (which reads the
// node rule on the grown cavity): refusals found part-way through the growth
// restore exactly what a full growth would have marked.
TEST(InsertionNodeRule, SameAsFullGrowthThenFill) {
  LatticeMesh a;
  LatticeMesh b;
  a.model->stage = b.model->stage = 26;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> where(0.15, 0.85), size(0.02, 0.6);
  std::uniform_int_distribution<int> pick(0, 124);
  int inserted = 0, refused = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const double p[3] = {where(rng), where(rng), where(rng)};
    const double s = size(rng);
    const int opposite = pick(rng);
    TetMesherNode* na = AddNode(a.model, p[0], p[1], p[2], ++a.model->lastNodeId);
    TetMesherNode* nb = AddNode(b.model, p[0], p[1], p[2], ++b.model->lastNodeId);
    na->size = nb->size = s;
    na->opposite = a.lattice[static_cast<std::size_t>(opposite)];
    nb->opposite = b.lattice[static_cast<std::size_t>(opposite)];
    const int got = InsertNodeDelaunay(a.model, na);
    // The whole rule of the stage, read on the whole grown cavity by the
    // cavity check alone; the states are put back by hand.
    ++b.model->stampCounter;
    TetMesherTetra* start = LocateConflictTetra(b.model, nb);
    ASSERT_NE(start, nullptr);
    GrowCavity(b.model, nb, start);
    BuildCavityFaces(b.model);
    const int full = CheckCavity(b.model, nb);
    for (TetMesherCell* c = b.model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      if (t->state == kTetraInCavity) t->state = t->savedState;
    }
    ClearCavity(b.model);
    ++b.model->stampCounter;
    start = LocateConflictTetra(b.model, nb);
    ASSERT_NE(start, nullptr);
    GrowCavity(b.model, nb, start);
    const int want = FillCavity(b.model, nb);
    ClearCavity(b.model);
    ASSERT_EQ(got, full) << "trial " << trial;
    ASSERT_EQ(got, want) << "trial " << trial;
    (got == 1 ? inserted : refused) += 1;
    ASSERT_EQ(ModelDigest(a.model), ModelDigest(b.model)) << "trial " << trial;
  }
  // Both outcomes occur, so both paths were compared.
  EXPECT_GT(inserted, 0);
  EXPECT_GT(refused, 0);
  for (const std::string& v : CheckModel(a.model)) ADD_FAILURE() << v;
}

}  // namespace

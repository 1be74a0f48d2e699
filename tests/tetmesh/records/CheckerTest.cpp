// The model checker finds each planted fault by name; the digest sees changes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// A fresh cube of tetrahedra is damaged in one way at a time, and the checker must then report a
// violation whose text begins with the fault's name. Other violations may appear beside it, since
// one fault can break several rules. The second test changes a model step by step and compares
// digests, to show which changes count.
bool Reports(const std::vector<std::string>& violations, const std::string& name) {
  for (const std::string& v : violations)
    if (v.compare(0, name.size(), name) == 0) return true;
  return false;
}

// Finds the tetrahedron with a neighbour on all four faces, the middle one of the cube. The plants
// use the result without a null test, so they depend on that shape.
TetMesherTetra* InnerTetra(TetMesherModel* model) {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    int linked = 0;
    for (TetMesherTetra* nb : t->neighbours) linked += nb != nullptr;
    if (linked == 4) return t;
  }
  return nullptr;
}

}  // namespace

TEST(MesherChecker, CleanCubeAndPlantedFaults) {
  struct Fault {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*plant)(TetMesherModel*, std::vector<TetMesherNode*>&);
  };
  const Fault faults[] = {
      {"one-way link",
       [](TetMesherModel* m, std::vector<TetMesherNode*>&) {
         TetMesherTetra* t = InnerTetra(m);
         TetMesherTetra* nb = t->neighbours[0];
         // Bound by reference so that the slot itself is cleared; the link from t to nb stays.
         for (TetMesherTetra*& back : nb->neighbours)
           if (back == t) back = nullptr;
       }},
      {"inverted tetra",
       [](TetMesherModel* m, std::vector<TetMesherNode*>&) {
         TetMesherTetra* t = m->tetras;
         // Exchanging two nodes flips the sign of the volume.
         std::swap(t->nodes[2], t->nodes[3]);
       }},
      {"node tetra list",
       [](TetMesherModel* m, std::vector<TetMesherNode*>&) {
         TetMesherTetra* t = m->tetras;
         // Takes the cell out of the node's list only; the tetrahedron still names the node.
         RemoveTetraCell(t->nodes[1], t);
       }},
      {"node triangle list",
       [](TetMesherModel* m, std::vector<TetMesherNode*>& n) {
         // A stale cell: the node still lists a released triangle.
         TetMesherTriangle* t = CreateSurfaceTriangle(m->surface, n[0], n[1], n[2]);
         FreeSurfaceTriangle(m->surface, t);
         // Pushed after the release, so that releasing the triangle cannot remove this cell.
         n[0]->triangles = PushCell(m->pool, t, n[0]->triangles);
       }},
      {"tetra count", [](TetMesherModel* m, std::vector<TetMesherNode*>&) { ++m->tetraCount; }},
      {"node count", [](TetMesherModel* m, std::vector<TetMesherNode*>&) { --m->nodeCount; }},
      {"tetra state", [](TetMesherModel* m, std::vector<TetMesherNode*>&) { m->tetras->state = 8; }},
      {"face mismatch",
       [](TetMesherModel* m, std::vector<TetMesherNode*>&) {
         TetMesherTetra* t = InnerTetra(m);
         // The links stay mutual, but each now sits at the wrong face. An outer tetrahedron might
         // only swap two empty slots, which changes nothing.
         std::swap(t->neighbours[0], t->neighbours[1]);
       }},
      {"triangle link",
       [](TetMesherModel* m, std::vector<TetMesherNode*>& n) {
         TetMesherTriangle* a = CreateSurfaceTriangle(m->surface, n[0], n[1], n[2]);
         TetMesherTriangle* b = CreateSurfaceTriangle(m->surface, n[1], n[0], n[3]);
         // Slot 2 is the right one, facing the edge n[0]-n[1] that both triangles share, so the
         // missing return link is the fault.
         a->neighbours[2] = b;  // b does not point back
       }},
  };
  for (const Fault& f : faults) {
    TetMesherModel* model = TetMesherCreateModel();
    std::vector<TetMesherNode*> n = FiveTetraCube(model);
    // The model must start without violations, or a later report could not be put down to the
    // plant.
    ASSERT_TRUE(CheckModel(model).empty());
    f.plant(model, n);
    const std::vector<std::string> violations = CheckModel(model);
    EXPECT_TRUE(Reports(violations, f.name)) << f.name;
    // The fault is still in place here, so a new table entry must leave a model that can be taken
    // apart.
    TetMesherFreeModel(model);
  }
}

TEST(MesherChecker, DigestCoversTetrasTrianglesAndTheirNodes) {
  TetMesherModel* model = TetMesherCreateModel();
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  const std::string digest = ModelDigest(model);
  EXPECT_EQ(ModelDigest(model), digest);
  n[5]->xyz[0] = 1.5;  // a node of a tetrahedron moved
  EXPECT_NE(ModelDigest(model), digest);
  // Must be exactly the node's starting value, or the next comparison fails.
  n[5]->xyz[0] = 1.0;
  EXPECT_EQ(ModelDigest(model), digest);
  TetMesherNode* lone = AddNode(model, 5, 5, 5, 8);
  EXPECT_EQ(ModelDigest(model), digest);  // a node nothing uses is not covered
  lone->kind = 9;
  // Puts the lone node to use, so that it now counts along with the new triangle.
  CreateSurfaceTriangle(model->surface, n[0], n[1], lone);
  EXPECT_NE(ModelDigest(model), digest);
  TetMesherFreeModel(model);
}

/*
 * Builds tetrahedral meshes for tests and inspects them after an edit. A test constructs an
 * EditModel, fills it by seeded random insertion or by hand with Node and Tetra, edits it, and
 * then calls the checks. The members work on one shared model, so a check sees whatever state the
 * last edit left. The violation checks return one line of text per finding and an empty string
 * when they find none, which lets a failed comparison print the reason.
 */
#include "tests/tetmesh/support/EditSupport.h"

#include <cmath>
#include <random>
#include <set>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;

namespace meshertest {

namespace {

bool TetraHasCorner(const TetMesherTetra* t, const TetMesherNode* c) {
  return t->nodes[0] == c || t->nodes[1] == c || t->nodes[2] == c || t->nodes[3] == c;
}

}  // namespace

// The model keeps the params pointer, so the caller's object must outlive it. The bounds come out
// as 0, 1, 0, 1, 0, 1 and are set before the enclosing box is created.
TetMesherModel* CreateUnitBoxModel(TetMesherParams* params) {
  TetMesherModel* model = TetMesherCreateModel();
  model->params = params;
  model->surface->tolerance = 1e-10;
  model->surface->mergeDistance = 1e-5;
  for (int k = 0; k < 6; ++k) model->bounds[k] = k % 2;
  CreateEnclosingBox(model);
  model->stage = 5;
  return model;
}

// The model points at the params member of this same object. It starts without nodes or
// tetrahedra; the mesh builders or Node and Tetra add them.
EditModel::EditModel() {
  FillTetMesherParams(&params, 1.0);
  model = TetMesherCreateModel();
  model->params = &params;
  model->surface->tolerance = 1e-10;
  model->surface->mergeDistance = 1e-5;
  model->surface->angleTolerance = 0.001;
  model->surface->flatAngle = 0.01;
  model->stage = 5;
}

// Members are destroyed after this body runs, so params is still valid while the model is freed.
EditModel::~EditModel() { TetMesherFreeModel(model); }

// Returns just the nodes whose insertion reported 1, so the result can be shorter than count.
std::vector<TetMesherNode*> EditModel::RandomDelaunay(int count, unsigned seed) {
  const double bounds[6] = {0, 1, 0, 1, 0, 1};
  for (int k = 0; k < 6; ++k) model->bounds[k] = bounds[k];
  CreateEnclosingBox(model);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.05, 0.95);
  std::vector<TetMesherNode*> nodes;
  for (int i = 0; i < count; ++i) {
    // Separate declarators are evaluated in order, so a seed gives the same x, y, z sequence;
    // draws placed directly in the call's arguments would have no fixed order.
    const double x = uniform(random), y = uniform(random), z = uniform(random);
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    if (InsertNodeDelaunay(model, n) == 1) nodes.push_back(n);
  }
  return nodes;
}

// Meshes the unit cube without the enclosing box around it. The box bounds lie 10 units outside
// the cube on every side; once the nodes are in, the tetrahedra that touch a box corner are
// removed and those between inserted nodes remain.
std::vector<TetMesherNode*> EditModel::CubeMesh(int inner, int perFace, unsigned seed) {
  const double bounds[6] = {-10, 11, -10, 11, -10, 11};
  for (int k = 0; k < 6; ++k) model->bounds[k] = bounds[k];
  CreateEnclosingBox(model);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<TetMesherNode*> nodes;
  auto insert = [&](double x, double y, double z) {
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    if (InsertNodeDelaunay(model, n) == 1) nodes.push_back(n);
  };
  // The bits of c select the corner: c = 5 gives (1, 0, 1).
  for (int c = 0; c < 8; ++c) insert(c & 1, (c >> 1) & 1, (c >> 2) & 1);
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < perFace; ++i) {
        double p[3];
        // The node lies exactly on the face, and the other two coordinates stay within 0.1 to 0.9,
        // away from the cube's edges. With axis 1 and side 0, y is 0 while z and then x are drawn.
        p[axis] = side;
        p[(axis + 1) % 3] = 0.1 + 0.8 * uniform(random);
        p[(axis + 2) % 3] = 0.1 + 0.8 * uniform(random);
        insert(p[0], p[1], p[2]);
      }
  for (int i = 0; i < inner; ++i) {
    const double x = 0.1 + 0.8 * uniform(random), y = 0.1 + 0.8 * uniform(random),
                 z = 0.1 + 0.8 * uniform(random);
    insert(x, y, z);
  }
  for (TetMesherTetra* t = model->tetras; t != nullptr;) {
    // The successor is read first because t may be deleted below; the break then stops further
    // corner tests on the deleted tetrahedron.
    TetMesherTetra* next = t->next;
    for (const TetMesherNode* c : model->boxCorners)
      if (TetraHasCorner(t, c)) {
        TetMesherDeleteTetra(model, t);
        break;
      }
    t = next;
  }
  // The corners are freed only after the tetrahedra using them are gone, and the pointers are then
  // cleared so that IsInterior does not compare against freed nodes.
  for (TetMesherNode* c : model->boxCorners) TetMesherFreeNode(model, c);
  for (TetMesherNode*& c : model->boxCorners) c = nullptr;
  RebuildSurfaceFromTetras(model);
  BuildSurfaceEdges(model->surface);
  for (TetMesherSurfaceEdge* e = model->surface->edges; e != nullptr; e = e->next) FindEdgeTriangles(e);
  return nodes;
}

TetMesherNode* EditModel::Node(double x, double y, double z) {
  return AddNode(model, x, y, z, ++model->lastNodeId);
}

TetMesherTetra* EditModel::Tetra(TetMesherNode* a, TetMesherNode* b, TetMesherNode* c, TetMesherNode* d) {
  return AddTetra(model, a, b, c, d);
}

// Sums signed volumes, so a tetrahedron of opposite orientation lowers the total instead of adding
// to it.
double EditModel::Volume() const {
  double sum = 0.0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    sum += TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  return sum;
}

std::string EditModel::Violations() const {
  std::string text;
  for (const std::string& v : CheckModel(model)) text += v + "\n";
  return text;
}

// Neighbour i lies across the edge opposite node i. For i = 0 that edge runs from node 1 to node
// 2, and a consistently oriented neighbour must run through it from node 2 to node 1. With
// tetraFaces set, each triangle must also be a face of some tetrahedron.
std::string EditModel::SurfaceViolations(bool tetraFaces) const {
  std::string text;
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    for (int i = 0; i < 3; ++i) {
      const TetMesherNode* a = t->nodes[(i + 1) % 3];
      const TetMesherNode* b = t->nodes[(i + 2) % 3];
      const TetMesherTriangle* nb = t->neighbours[i];
      if (nb == nullptr) {
        text += "open edge at triangle " + std::to_string(t->id) + "\n";
        continue;
      }
      bool opposite = false;
      for (int k = 0; k < 3; ++k) opposite = opposite || (nb->nodes[k] == b && nb->nodes[(k + 1) % 3] == a);
      if (!opposite) text += "misoriented neighbour at triangle " + std::to_string(t->id) + "\n";
    }
    if (!tetraFaces) continue;
    bool face = false;
    // A tetrahedron with this face has to contain node 0, so searching that node's own list is
    // enough.
    for (const TetMesherCell* c = t->nodes[0]->tetras; c != nullptr && !face; c = c->next) {
      const TetMesherTetra* q = static_cast<const TetMesherTetra*>(c->item);
      face = TetraHasCorner(q, t->nodes[1]) && TetraHasCorner(q, t->nodes[2]);
    }
    if (!face) text += "triangle " + std::to_string(t->id) + " is no tetrahedron face\n";
  }
  return text;
}

std::string EditModel::EdgeRecordViolations() const {
  std::string text;
  std::set<const TetMesherTriangle*> live;
  // Collecting the listed triangles first lets the test below reject a stale pointer by address,
  // before TriangleNodeIndex would read through it.
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) live.insert(t);
  int count = 0;
  // The count advances in the loop header, so records skipped by the continue still count towards
  // edgeCount.
  for (const TetMesherSurfaceEdge* e = model->surface->edges; e != nullptr; e = e->next, ++count) {
    if (e->next != nullptr && e->next->prev != e) text += "broken edge list\n";
    if (FindSurfaceEdge(model->surface, e->a, e->b) != e) continue;  // no longer an edge, or a duplicate
    for (const TetMesherTriangle* t : {e->triangle1, e->triangle2})
      if (t == nullptr || live.count(t) == 0 || TriangleNodeIndex(t, e->a) < 0 ||
          TriangleNodeIndex(t, e->b) < 0)
        text += "edge record " + std::to_string(e->a->id) + "-" + std::to_string(e->b->id) +
                " names a triangle that is not on it\n";
    if (e->triangle1 == e->triangle2) text += "edge record with one triangle twice\n";
  }
  if (count != model->surface->edgeCount) text += "edge count\n";
  return text;
}

std::string EditModel::Digest() const { return ModelDigest(model); }

// Finds a tetrahedron by its corners in any order. The four nodes must be distinct: if a and b
// were the same, one corner would score two and a tetrahedron with just three of the nodes could
// reach 4.
TetMesherTetra* EditModel::FindTetra(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                                     const TetMesherNode* d) const {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    int found = 0;
    for (const TetMesherNode* n : t->nodes) found += (n == a) + (n == b) + (n == c) + (n == d);
    if (found == 4) return t;
  }
  return nullptr;
}

// Scans the whole tetrahedron list instead of the node's own list, so the result does not depend
// on that list being up to date.
int EditModel::TetraCountAt(const TetMesherNode* n) const {
  int count = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (const TetMesherNode* m : t->nodes) count += m == n;
  return count;
}

bool EditModel::IsInterior(const TetMesherNode* n) const {
  for (const TetMesherNode* c : model->boxCorners)
    if (c == n) return false;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    // A null neighbour k marks a boundary face opposite node k. That face contains n unless n is
    // itself node k, so only the other slots rule n out.
    for (int k = 0; k < 4; ++k)
      if (t->neighbours[k] == nullptr && t->nodes[k] != n) return false;
  }
  // A node with no tetrahedra passes the loop untested and is not interior.
  return n->tetras != nullptr;
}

// The difference is scaled by b, the reference value, which must not be zero: Relative(11, 10) is
// 0.1.
double Relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

}  // namespace meshertest

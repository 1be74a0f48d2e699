/*
 * Verifies that a mesher model's linked records agree with each other, and prints models as text
 * for comparison. CheckModel passes one list of messages through the checks of tetrahedra, node
 * lists and surface triangles; each appends its findings and goes on, so one call can report
 * several faults. ModelDigest and ModelDump write records in list order with ids in place of
 * pointers, so the text does not depend on memory addresses. All three need a model with a
 * surface, and none of them changes it.
 */
#include "tests/tetmesh/support/MesherChecker.h"

#include <cstdio>
#include <map>
#include <set>

#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace meshertest {

using namespace tetmesher;

namespace {

int IdOf(const TetMesherTetra* t) { return t != nullptr ? t->id : 0; }
int IdOf(const TetMesherTriangle* t) { return t != nullptr ? t->id : 0; }
// An absent node prints as -1, while an absent tetrahedron or triangle prints as 0.
int IdOf(const TetMesherNode* n) { return n != nullptr ? n->id : -1; }

// A format with a single placeholder leaves b unused, which printf formatting permits.
std::string Line(const char* name, const char* format, int a, int b = 0) {
  char text[160];
  std::snprintf(text, sizeof(text), format, a, b);
  return std::string(name) + ": " + text;
}

bool HasNode(const TetMesherTetra* t, const TetMesherNode* n) {
  for (const TetMesherNode* m : t->nodes)
    if (m == n) return true;
  return false;
}

void CheckTetras(const TetMesherModel* model, std::vector<std::string>& out) {
  std::set<const TetMesherTetra*> live;
  int count = 0;
  // The live set is complete before any neighbour is looked up, since a neighbour may come later
  // in the list.
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next, ++count) live.insert(t);
  if (count != model->tetraCount) out.push_back(Line("tetra count", "list %d, counter %d", count, model->tetraCount));
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    if (t->state == kTetraDeleted || t->state == kTetraUnlinked || t->state == kTetraInCavity)
      out.push_back(Line("tetra state", "tetra %d in state %d", t->id, t->state));
    bool complete = true;
    for (const TetMesherNode* n : t->nodes) complete = complete && n != nullptr;
    if (!complete) {
      out.push_back(Line("inverted tetra", "tetra %d lacks a node", t->id));
      // The volume and face tests below read all four nodes, so an incomplete tetrahedron goes no
      // further.
      continue;
    }
    // The negated comparison also catches flat tetrahedra and volumes that are not numbers.
    if (!(TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz) > 0.0))
      out.push_back(Line("inverted tetra", "tetra %d", t->id));
    for (int k = 0; k < 4; ++k) {
      const TetMesherTetra* nb = t->neighbours[k];
      if (nb == nullptr) continue;
      // Only the pointer is looked up here. A neighbour outside the live list is reported and
      // skipped without its fields being read.
      if (live.count(nb) == 0) {
        out.push_back(Line("dead neighbour", "tetra %d face %d", t->id, k));
        continue;
      }
      bool back = false;
      for (const TetMesherTetra* b : nb->neighbours) back = back || b == t;
      if (!back) out.push_back(Line("one-way link", "tetra %d face %d", t->id, k));
      int shared = 0;
      // The neighbour across face k must hold the three nodes of that face but not node k; holding
      // all four would make it a duplicate of the same tetrahedron.
      for (int i = 0; i < 3; ++i) shared += HasNode(nb, t->nodes[kTetraFaceNodes[k][i]]) ? 1 : 0;
      if (shared != 3 || HasNode(nb, t->nodes[k]) || nb == t)
        out.push_back(Line("face mismatch", "tetra %d face %d", t->id, k));
    }
  }
}

// Every node that the lists or the live records reach.
std::vector<const TetMesherNode*> ReachedNodes(const TetMesherModel* model) {
  // The set only filters duplicates while the vector keeps the order of first encounter: the
  // model's node list, then tetrahedra, then triangles. The digest relies on this order being
  // repeatable.
  std::vector<const TetMesherNode*> nodes;
  std::set<const TetMesherNode*> seen;
  auto add = [&](const TetMesherNode* n) {
    if (n != nullptr && seen.insert(n).second) nodes.push_back(n);
  };
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) add(n);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (const TetMesherNode* n : t->nodes) add(n);
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    for (const TetMesherNode* n : t->nodes) add(n);
  return nodes;
}

void CheckNodeLists(const TetMesherModel* model, std::vector<std::string>& out) {
  int count = 0;
  // The counter is compared with the model's list alone; nodes reached only through tetrahedra or
  // triangles do not count.
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) ++count;
  if (count != model->nodeCount) out.push_back(Line("node count", "list %d, counter %d", count, model->nodeCount));
  // Counts for each node how often each record names it. The node's own list must give the same
  // counts, so missing, stale and doubled entries all show up.
  std::map<const TetMesherNode*, std::map<const void*, int>> tetraUse, triangleUse;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    for (const TetMesherNode* n : t->nodes)
      if (n != nullptr) ++tetraUse[n][t];
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    for (const TetMesherNode* n : t->nodes)
      if (n != nullptr) ++triangleUse[n][t];
  for (const TetMesherNode* n : ReachedNodes(model)) {
    std::map<const void*, int> cells;
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) ++cells[c->item];
    // Looking up a node that no tetrahedron uses creates an empty map, so the list of such a node
    // must be empty too.
    if (cells != tetraUse[n]) out.push_back(Line("node tetra list", "node %d", n->id));
    // A cell inside its tetrahedron's record names the node whose list holds
    // it and links back to the cell before it when that is one too.
    const TetMesherTetraCell* before = nullptr;
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      const TetMesherTetraCell* own = nullptr;
      // own stays null when the list cell is not one of those stored in the tetrahedron's record;
      // such a cell is not tested here.
      for (const TetMesherTetraCell& cell : t->cells)
        if (&cell == c) own = &cell;
      if (own != nullptr && (own->node != n || own->prev != before))
        out.push_back(Line("node tetra cell", "node %d, tetra %d", n->id, t->id));
      // After a cell stored elsewhere, before is null, so the next embedded cell must have a null
      // back link.
      before = own;
    }
    cells.clear();
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) ++cells[c->item];
    if (cells != triangleUse[n]) out.push_back(Line("node triangle list", "node %d", n->id));
  }
}

void CheckTriangles(const TetMesherModel* model, std::vector<std::string>& out) {
  const TetMesherSurface* s = model->surface;
  int count = 0;
  std::set<const TetMesherTriangle*> live;
  for (const TetMesherTriangle* t = s->triangles; t != nullptr; t = t->next, ++count) live.insert(t);
  if (count != s->triangleCount) out.push_back(Line("triangle count", "list %d, counter %d", count, s->triangleCount));
  for (const TetMesherTriangle* t = s->triangles; t != nullptr; t = t->next) {
    for (int i = 0; i < 3; ++i) {
      const TetMesherTriangle* nb = t->neighbours[i];
      // An open edge is no fault here; only links that exist are tested.
      if (nb == nullptr) continue;
      bool back = false;
      for (const TetMesherTriangle* b : nb->neighbours) back = back || b == t;
      // Slot i lies opposite node i: slot 0 is the edge of nodes 1 and 2, slot 2 that of nodes 0
      // and 1.
      const TetMesherNode* e0 = t->nodes[(i + 1) % 3];
      const TetMesherNode* e1 = t->nodes[(i + 2) % 3];
      int shared = 0;
      // With two end nodes on the edge, a neighbour with three distinct nodes reaches 2 only if it
      // holds both.
      for (const TetMesherNode* m : nb->nodes) shared += (m == e0 || m == e1) ? 1 : 0;
      if (live.count(nb) == 0 || !back || shared != 2)
        out.push_back(Line("triangle link", "triangle %d slot %d", t->id, i));
    }
  }
}

void Append(std::string& s, const char* format, double a, double b, double c) {
  char text[128];
  std::snprintf(text, sizeof(text), format, a, b, c);
  s += text;
}

void AppendInts(std::string& s, const char* tag, std::initializer_list<int> values) {
  s += tag;
  for (int v : values) s += " " + std::to_string(v);
}

void AppendNode(std::string& s, const TetMesherNode* n) {
  AppendInts(s, "node", {n->id, n->kind, n->surfaceClass, n->featureCount});
  // Seventeen significant digits reproduce a double exactly, so even a change in the last bit
  // alters the text.
  Append(s, " %.17g %.17g %.17g", n->xyz[0], n->xyz[1], n->xyz[2]);
}

}  // namespace

// An empty result means that no check found a fault.
std::vector<std::string> CheckModel(const TetMesherModel* model) {
  std::vector<std::string> out;
  CheckTetras(model, out);
  CheckNodeLists(model, out);
  CheckTriangles(model, out);
  return out;
}

// The records' list order is part of the text, so two models with equal records in a different
// order have different digests.
std::string ModelDigest(const TetMesherModel* model) {
  std::string s;
  std::set<const TetMesherNode*> used;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    AppendInts(s, "tetra", {t->id, t->state, IdOf(t->nodes[0]), IdOf(t->nodes[1]), IdOf(t->nodes[2]),
                            IdOf(t->nodes[3]), IdOf(t->neighbours[0]), IdOf(t->neighbours[1]),
                            IdOf(t->neighbours[2]), IdOf(t->neighbours[3])});
    s += "\n";
    for (const TetMesherNode* n : t->nodes) used.insert(n);
  }
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    AppendInts(s, "triangle", {t->id, IdOf(t->nodes[0]), IdOf(t->nodes[1]), IdOf(t->nodes[2]),
                               IdOf(t->neighbours[0]), IdOf(t->neighbours[1]), IdOf(t->neighbours[2])});
    s += "\n";
    for (const TetMesherNode* n : t->nodes) used.insert(n);
  }
  for (const TetMesherNode* n : ReachedNodes(model)) {
    // Nodes that sit in the model's list but belong to no tetrahedron or triangle are left out, so
    // leftovers do not alter the digest.
    if (used.count(n) == 0) continue;
    AppendNode(s, n);
    s += "\n";
  }
  return s;
}

// Unlike the digest, this prints the counters, every node in the model's list with its feature
// neighbours, and the triangle normals, but no tetrahedra. It therefore also describes a model
// that has only a surface.
std::string ModelDump(const TetMesherModel* model) {
  std::string s;
  AppendInts(s, "model", {model->nodeCount, model->lastNodeId, model->surface->triangleCount});
  s += "\n";
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    AppendNode(s, n);
    s += " features";
    for (const TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next)
      s += " " + std::to_string(IdOf(static_cast<const TetMesherNode*>(c->item)));
    s += "\n";
  }
  for (const TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) {
    AppendInts(s, "triangle", {t->id, IdOf(t->nodes[0]), IdOf(t->nodes[1]), IdOf(t->nodes[2]),
                               IdOf(t->neighbours[0]), IdOf(t->neighbours[1]), IdOf(t->neighbours[2])});
    Append(s, " %.17g %.17g %.17g\n", t->normal[0], t->normal[1], t->normal[2]);
  }
  return s;
}

}  // namespace meshertest

/*
 * Gathers tetrahedra into a region, derives the region's boundary, judges whether that boundary
 * can be closed around a node or a bare position, and replaces the old tetrahedra by new ones
 * joined to the node. The constructors go through AddTetra, which keeps the list free of repeats,
 * and either derive the boundary from neighbour links or take the faces opposite a node or edge
 * directly. The tests and the refill walk region->faces, so these must match region->tetras.
 * Computing normals first switches RegionAcceptsPoint to a plane test. Boundary building
 * overwrites the nodes' visited and number marks, so no other use of them may span it.
 */
#include "tetmesh/insertion/RegionOps.h"

#include <algorithm>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

// Stored in worstRatio by RegionAcceptsNode, so that a caller comparing ratios ranks a refusal
// behind ordinary values.
constexpr double kRefused = 1e37;

// A region keeps no pool pointer; the pool is found from the record's own address, so a region
// must itself be a pool block.
TetMesherPool* PoolOf(const TetMesherRegion* region) { return TetMesherPool::OwnerOf(region); }

// A null node is in no face, so an unset region->centre skips nothing.
bool FaceHasNode(const TetMesherCavityFace* f, const TetMesherNode* n) {
  return n != nullptr && (f->nodes[0] == n || f->nodes[1] == n || f->nodes[2] == n);
}

// Pushes item on the list; false when the cell could not be allocated.
bool Push(TetMesherPool* pool, void* item, TetMesherCell** list) {
  // An unchanged list head is the sign that no cell was added.
  TetMesherCell* before = *list;
  *list = PushCell(pool, item, *list);
  return *list != before;
}

// The face on the region's list; false (and the face freed) when the cell
// could not be allocated.
bool PushFace(TetMesherRegion* region, TetMesherCavityFace* face) {
  // The region takes ownership of the face on success. After false the face is already released
  // and must not be used.
  if (Push(PoolOf(region), face, &region->faces)) return true;
  TetMesherPool::Release(face);
  return false;
}

// A tetra cell for every live tetrahedron not listed yet; false when a cell
// could not be allocated.
bool AddTetra(TetMesherRegion* region, TetMesherTetra* tetra) {
  // Null, deleted and already listed tetrahedra count as success because nothing has to be added.
  // The list is searched for every addition, so the cost grows with the square of the size: 100
  // tetrahedra need about 5000 comparisons.
  if (tetra == nullptr || tetra->state == kTetraDeleted || ListContains(region->tetras, tetra)) return true;
  if (!Push(PoolOf(region), tetra, &region->tetras)) return false;
  // Raised only after the cell is in place, which keeps the count equal to the list length.
  ++region->tetraCount;
  return true;
}

void FreeFaces(TetMesherRegion* region) {
  // The face records go first, while the cells that point to them still exist.
  for (TetMesherCell* c = region->faces; c != nullptr; c = c->next) TetMesherPool::Release(c->item);
  FreeCells(region->faces);
  region->faces = nullptr;
}

// The ratio of the face joined to p as CheckInsertionFace reports it,
// recomputed when it reports none.
double AcceptedRatio(const double* p, TetMesherNode* const face[3], double reported) {
  // Callers preset the ratio to -1, so a negative value here means that the check accepted the
  // face without measuring it.
  return reported < 0.0 ? TetraAspectRatio(face[0]->xyz, face[1]->xyz, face[2]->xyz, p) : reported;
}

// Null, with the region freed, when building it ran out of memory: a region
// that misses a tetrahedron or a face would refill wrongly.
TetMesherRegion* Complete(TetMesherRegion* region, bool ok) {
  if (ok) return region;
  FreeRegion(region);
  return nullptr;
}

TetMesherRegion* RegionOfTetras(TetMesherModel* model, const std::vector<TetMesherTetra*>& tetras) {
  if (model == nullptr) return nullptr;
  TetMesherRegion* region = CreateRegion(model);
  if (region == nullptr) return nullptr;
  bool ok = true;
  // After the first failure the remaining tetrahedra are passed over and the region is given up
  // below.
  for (TetMesherTetra* t : tetras) ok = ok && AddTetra(region, t);
  // ComputeRegionBoundary returns 0 even when memory runs out; the emptied tetra list is what
  // reveals it.
  ok = ok && ComputeRegionBoundary(region) == 0 && region->tetras != nullptr;
  if (ok) ok = region->faces != nullptr;
  // An empty input gives an empty region, but an input whose entries are all deleted leaves no
  // tetrahedra and gives null.
  return Complete(region, ok || tetras.empty());
}

// Searches only a's tetra list, keeping its order; a null end gives an empty result.
std::vector<TetMesherTetra*> TetrasOfEdge(const TetMesherNode* a, const TetMesherNode* b) {
  std::vector<TetMesherTetra*> out;
  if (a == nullptr || b == nullptr) return out;
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t != nullptr && t->state != kTetraDeleted && TetraHasNode(t, b)) out.push_back(t);
  }
  return out;
}

// A face of a new tetrahedron still to be linked, or the face of a
// tetrahedron outside the region that one of them may meet.
struct StarFace {
  TetMesherNode* key[3];  // the face's nodes, sorted
  TetMesherTetra* tetra;
  int slot;
  int star;  // index of the new tetrahedron; -1 outside the region
};

// Stricter than the test in AddTetra, which turns away deleted tetrahedra but not unlinked ones.
bool IsLive(const TetMesherTetra* t) {
  return t != nullptr && t->state != kTetraDeleted && t->state != kTetraUnlinked;
}

// The slot of t opposite the face, -1 when t does not hold all three nodes.
int SlotOffFace(const TetMesherTetra* t, TetMesherNode* const face[3]) {
  // For nodes {a, b, c, d} and face {b, d, a}, three nodes match and slot becomes 2, the place of
  // c. With fewer matches slot holds just the last mismatch, so the count decides.
  int slot = -1;
  int held = 0;
  for (int j = 0; j < 4; ++j) {
    const TetMesherNode* m = t->nodes[j];
    if (m == face[0] || m == face[1] || m == face[2]) ++held;
    else slot = j;
  }
  return held == 3 ? slot : -1;
}

// Links the tetrahedra of a refill (star[i] made from faces[i] and apex):
// the face opposite the apex to the tetrahedron that was outside the region
// face, the faces through the apex to each other or to the tetrahedron
// outside a region face through the apex. These are the links
// LinkTetraNeighbours finds, without scanning the tetra lists of the face
// nodes (a box corner is in thousands of tetrahedra); a face that finds no
// partner here, other than one on the hull, goes through LinkTetraNeighbours.
void LinkRegionStar(const TetMesherRegion* region, const std::vector<const TetMesherCavityFace*>& faces,
                    const std::vector<TetMesherTetra*>& star, const TetMesherNode* apex) {
  // Marks are collected first, so a tetrahedron with several unmatched faces goes through the
  // general search once.
  std::vector<char> unresolved(star.size(), 0);
  std::vector<StarFace> open;
  for (std::size_t i = 0; i < star.size(); ++i) {
    TetMesherTetra* t = star[i];
    const TetMesherCavityFace* f = faces[i];
    for (int k = 0; k < 4; ++k) {
      // The face in slot k lies opposite node k, so the apex's slot is the one that looks out
      // through the old region face.
      if (t->nodes[k] == apex) {
        TetMesherTetra* out = f->outside;
        if (out == nullptr) continue;  // on the hull
        // The outside tetrahedron was recorded when the boundary was computed. It is used only if
        // it is still live and still holds the face.
        const int slot = IsLive(out) ? SlotOffFace(out, f->nodes) : -1;
        if (slot < 0) {
          unresolved[i] = 1;
          continue;
        }
        t->neighbours[k] = out;
        out->neighbours[slot] = t;
        continue;
      }
      StarFace o{{}, t, k, static_cast<int>(i)};
      TetMesherTetraFaceNodes(t, k, o.key);
      // Two tetrahedra list a shared face in different node orders; sorting the pointers makes
      // their keys equal.
      std::sort(o.key, o.key + 3);
      open.push_back(o);
    }
  }
  // The region faces through the apex that the refill left out: the new
  // faces through the apex may meet the tetrahedra beyond them.
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
    if (!FaceHasNode(f, apex) || !IsLive(f->outside)) continue;
    const int slot = SlotOffFace(f->outside, f->nodes);
    if (slot < 0) continue;
    // The index -1 keeps an outside tetrahedron from being marked unresolved; only new ones are
    // sent to the general search.
    StarFace o{{f->nodes[0], f->nodes[1], f->nodes[2]}, f->outside, slot, -1};
    std::sort(o.key, o.key + 3);
    open.push_back(o);
  }
  // Brings equal keys next to each other, so partners are found by one pass. std::less gives a
  // total order even for pointers to unrelated nodes.
  std::sort(open.begin(), open.end(), [](const StarFace& a, const StarFace& b) {
    return std::lexicographical_compare(a.key, a.key + 3, b.key, b.key + 3, std::less<TetMesherNode*>());
  });
  // Entries i to j - 1 share one face. Refilling a single tetrahedron around an inner node makes 4
  // tetrahedra with 3 faces each through the apex: 12 entries, which form 6 pairs.
  for (std::size_t i = 0; i < open.size();) {
    std::size_t j = i + 1;
    while (j < open.size() && std::equal(open[i].key, open[i].key + 3, open[j].key)) ++j;
    // Exactly two entries make a link, and at least one must be new. One entry has no partner and
    // three or more are ambiguous, so their new tetrahedra are marked; two outside tetrahedra keep
    // the links they have.
    const bool pair = j - i == 2 && (open[i].star >= 0 || open[i + 1].star >= 0);
    if (pair) {
      open[i].tetra->neighbours[open[i].slot] = open[i + 1].tetra;
      open[i + 1].tetra->neighbours[open[i + 1].slot] = open[i].tetra;
    } else {
      for (std::size_t m = i; m < j; ++m)
        if (open[m].star >= 0) unresolved[open[m].star] = 1;
    }
    i = j;
  }
  // Runs last, when the direct links are all in place.
  for (std::size_t i = 0; i < star.size(); ++i)
    if (unresolved[i] != 0) LinkTetraNeighbours(star[i]);
}

}  // namespace

// A null node gives false; the tetrahedron itself must not be null.
bool TetraHasNode(const TetMesherTetra* tetra, const TetMesherNode* node) {
  return node != nullptr && (tetra->nodes[0] == node || tetra->nodes[1] == node || tetra->nodes[2] == node ||
                             tetra->nodes[3] == node);
}

// Null can mean an empty shell as well as exhausted memory. The caller owns the cells, not the
// tetrahedra.
TetMesherCell* EdgeShellTetras(TetMesherNode* a, TetMesherNode* b) {
  TetMesherCell* list = nullptr;
  const std::vector<TetMesherTetra*> shell = TetrasOfEdge(a, b);
  // Each push goes to the head, so walking backwards restores the order of a's list: t3, t2, t1
  // are pushed to give t1, t2, t3.
  for (auto it = shell.rbegin(); it != shell.rend(); ++it) {
    if (Push(a->model->pool, *it, &list)) continue;
    FreeCells(list);  // a partial shell would be cut partly
    return nullptr;
  }
  return list;
}

// --- Creation and release ----------------------------------------------------

TetMesherRegion* CreateRegion(TetMesherModel* model) {
  // No field is set here although callers push onto the lists straight away, so they rely on
  // PoolNew delivering null lists and zero counters.
  TetMesherRegion* region = PoolNew<TetMesherRegion>(model->pool);
  if (region == nullptr && model->params != nullptr)
    TetMesherMessageAlways(model->params, "%s", "Failed to allocate region!\n");
  return region;
}

// Edges are freed with their records because the region owns them; for nodes only the cells go,
// since the nodes belong to the mesh.
void ClearRegionBoundary(TetMesherRegion* region) {
  FreeFaces(region);
  FreeItemList(region->edges);
  region->edges = nullptr;
  FreeCells(region->nodes);
  region->nodes = nullptr;
  // Faces built later have no stored normals until ComputeRegionFaceNormals runs again.
  region->normalsReady = 0;
}

void FreeRegion(TetMesherRegion* region) {
  if (region == nullptr) return;
  ClearRegionBoundary(region);
  FreeCells(region->tetras);
  // The region block goes last because its fields lead to everything else that has to be freed.
  TetMesherPool::Release(region);
}

void FreeRegionShallow(TetMesherRegion* region) {
  if (region == nullptr) return;
  FreeFaces(region);
  FreeCells(region->nodes);
  FreeItemList(region->edges);  // empty for the regions this is meant for
  FreeCells(region->tetras);
  TetMesherPool::Release(region);
}

// Leaves the boundary as it was, so faces computed earlier no longer match; recompute them before
// a test or refill.
void AddTetraToRegion(TetMesherRegion* region, TetMesherTetra* tetra) { AddTetra(region, tetra); }

void AddEdgeTetrasToRegion(TetMesherRegion* region, TetMesherNode* a, TetMesherNode* b) {
  for (TetMesherTetra* t : TetrasOfEdge(a, b)) AddTetraToRegion(region, t);
}

// --- Constructors ----------------------------------------------------------------

TetMesherRegion* RegionOfNodeBall(TetMesherNode* node) {
  if (node == nullptr || node->model == nullptr) return nullptr;
  std::vector<TetMesherTetra*> tetras;
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next)
    tetras.push_back(static_cast<TetMesherTetra*>(c->item));
  return RegionOfTetras(node->model, tetras);
}

TetMesherRegion* RegionOfEdge(TetMesherNode* a, TetMesherNode* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  return RegionOfTetras(a->model, TetrasOfEdge(a, b));
}

TetMesherRegion* RegionOfEdgePair(const TetMesherEdgeKey* edge) {
  if (edge == nullptr || edge->a == nullptr || edge->b == nullptr || edge->a->model == nullptr)
    return nullptr;
  return RegionOfTetras(edge->a->model, TetrasOfEdge(edge->a, edge->b));
}

TetMesherRegion* RegionOfFaceNodes(TetMesherModel* model, const TetMesherCavityFace* face) {
  std::vector<TetMesherTetra*> tetras;
  // A tetrahedron that holds two or three of the face's nodes is collected that many times;
  // AddTetra drops the repeats.
  for (const TetMesherNode* n : face->nodes) {
    if (n == nullptr) continue;
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
      tetras.push_back(static_cast<TetMesherTetra*>(c->item));
  }
  return RegionOfTetras(model, tetras);
}

TetMesherRegion* RegionOfTetraList(TetMesherModel* model, const TetMesherCell* list) {
  // The items are copied into the region's own cells, so the caller keeps its list and must free
  // it.
  std::vector<TetMesherTetra*> tetras;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next)
    tetras.push_back(static_cast<TetMesherTetra*>(c->item));
  return RegionOfTetras(model, tetras);
}

// Takes the face opposite the node in each tetrahedron as boundary without asking for neighbours.
// Faces that hold the node, such as hull faces through it, are therefore not listed, unlike in
// RegionOfNodeBall.
TetMesherRegion* NodeBallRegion(TetMesherNode* node) {
  if (node == nullptr || node->model == nullptr) return nullptr;
  TetMesherRegion* region = CreateRegion(node->model);
  if (region == nullptr) return nullptr;
  bool ok = true;
  for (const TetMesherCell* c = node->tetras; c != nullptr && ok; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    ok = AddTetra(region, t);
    region->worstRatio = std::max(region->worstRatio, t->aspectRatio);
    for (int k = 0; k < 4 && ok; ++k) {
      if (t->nodes[k] != node) continue;
      TetMesherCavityFace* face = MakeCavityFace(t, k);
      ok = face != nullptr && PushFace(region, face);
      // Neighbouring faces share nodes, hence the search before each push. The ball's own node
      // never gets in, as the opposite face does not hold it.
      for (int i = 0; i < 3 && ok; ++i)
        if (!ListContains(region->nodes, face->nodes[i]))
          ok = Push(PoolOf(region), face->nodes[i], &region->nodes);
    }
  }
  return Complete(region, ok);
}

TetMesherRegion* EdgeShellRegion(TetMesherNode* a, TetMesherNode* b, int noRing) {
  if (a == nullptr || b == nullptr || a->model == nullptr) return nullptr;
  TetMesherRegion* region = CreateRegion(a->model);
  if (region == nullptr) return nullptr;
  bool ok = true;
  for (TetMesherTetra* t : TetrasOfEdge(a, b)) {
    ok = ok && AddTetra(region, t);
    region->worstRatio = std::max(region->worstRatio, t->aspectRatio);
    for (int k = 0; k < 4 && ok; ++k) {
      // Each shell tetrahedron gives two faces, the one opposite a, which still holds b, and the
      // one opposite b. A shell of 5 gives 10 faces.
      if (t->nodes[k] != a && t->nodes[k] != b) continue;
      TetMesherCavityFace* face = MakeCavityFace(t, k);
      ok = face != nullptr && PushFace(region, face);
    }
    // The ring is made of the two nodes of each tetrahedron that are not edge ends; adjacent
    // tetrahedra share them, so they are searched for before being added.
    if (noRing != 0) continue;
    for (TetMesherNode* n : t->nodes)
      if (ok && n != a && n != b && !ListContains(region->nodes, n))
        ok = Push(PoolOf(region), n, &region->nodes);
  }
  return Complete(region, ok);
}

// --- Boundary ----------------------------------------------------------------------

int ComputeRegionFaces(TetMesherRegion* region) {
  if (region == nullptr) return 1;
  FreeFaces(region);
  FreeCells(region->nodes);
  region->nodes = nullptr;
  region->normalsReady = 0;
  // Marks left by earlier work would hide nodes, so they are cleared on all nodes of the region.
  // From here visited means already put on region->nodes.
  for (const TetMesherCell* c = region->tetras; c != nullptr; c = c->next)
    for (TetMesherNode* n : static_cast<TetMesherTetra*>(c->item)->nodes) n->visited = 0;
  bool ok = true;
  for (const TetMesherCell* c = region->tetras; c != nullptr && ok; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    for (int i = 0; i < 4 && ok; ++i) {
      TetMesherTetra* across = t->neighbours[i];
      // A face is on the boundary when nothing lies across it or when the tetrahedron across is
      // not in the region. Two tetrahedra sharing a face have 8 faces, of which 6 remain, on 5
      // nodes.
      if (across != nullptr && region->tetraCount > 0 && ListContains(region->tetras, across)) continue;
      TetMesherCavityFace* face = MakeCavityFace(t, i);
      ok = face != nullptr && PushFace(region, face);
      if (!ok) break;
      face->inside = t;
      // Recorded while the old neighbour links exist; after the refill has deleted the inside
      // tetrahedra, this is how LinkRegionStar finds what lies beyond the face.
      face->outside = across;
      for (TetMesherNode* n : face->nodes) {
        if (n->visited != 0) continue;
        ok = ok && Push(PoolOf(region), n, &region->nodes);
        n->visited = 1;
      }
    }
  }
  if (!ok) {
    // Out of memory: a boundary with a face missing would refill into a
    // hole, so the region is emptied and refills nothing.
    ClearRegionBoundary(region);
    FreeCells(region->tetras);
    region->tetras = nullptr;
    region->tetraCount = 0;
  }
  // Returned after a memory failure too; callers recognise that case by the empty tetra list.
  return 0;
}

// Rebuilds the faces and nodes first, then derives the edges by visiting each boundary node and
// collecting the nodes it shares a boundary face with. An edge between two boundary nodes that
// runs only through the interior is not listed.
int ComputeRegionBoundary(TetMesherRegion* region) {
  if (region == nullptr) return 1;
  ClearRegionBoundary(region);
  ComputeRegionFaces(region);
  // In the edge search below, number 0 means that the node has not had its turn and 1 that its
  // edges are listed.
  for (const TetMesherCell* c = region->nodes; c != nullptr; c = c->next)
    static_cast<TetMesherNode*>(c->item)->number = 0;
  // Each edge is listed once, from the end that comes first in the node list.
  for (const TetMesherCell* c = region->nodes; c != nullptr; c = c->next) {
    TetMesherNode* p = static_cast<TetMesherNode*>(c->item);
    // Cleared again for every node p, because visited now means already collected as a neighbour
    // of this p.
    for (const TetMesherCell* tc = region->tetras; tc != nullptr; tc = tc->next)
      for (TetMesherNode* n : static_cast<TetMesherTetra*>(tc->item)->nodes) n->visited = 0;
    std::vector<TetMesherNode*> around;
    for (const TetMesherCell* fc = region->faces; fc != nullptr; fc = fc->next) {
      const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(fc->item);
      if (!FaceHasNode(f, p)) continue;
      for (TetMesherNode* q : f->nodes) {
        if (q == p || q->visited != 0) continue;
        q->visited = 1;
        around.push_back(q);
      }
    }
    for (TetMesherNode* q : around) {
      // The edge was listed when q had its turn. For a triangle p, q, r visited in that order, p
      // lists pq and pr, q lists only qr, and r lists nothing.
      if (q->number != 0) continue;
      TetMesherEdgeKey* e = PoolNew<TetMesherEdgeKey>(PoolOf(region));
      if (e == nullptr) continue;
      e->a = p;
      e->b = q;
      TetMesherCell* before = region->edges;
      region->edges = PushCell(PoolOf(region), e, region->edges);
      if (region->edges == before) TetMesherPool::Release(e);
    }
    p->number = 1;
  }
  return 0;
}

// The normal is the cross product of the two edges from the first node, so its direction follows
// the node order. Nodes (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
void ComputeRegionFaceNormals(TetMesherRegion* region) {
  for (TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    TetMesherCavityFace* f = static_cast<TetMesherCavityFace*>(c->item);
    const double* p0 = f->nodes[0]->xyz;
    const double* p1 = f->nodes[1]->xyz;
    const double* p2 = f->nodes[2]->xyz;
    const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    f->normal[0] = u[1] * v[2] - u[2] * v[1];
    f->normal[1] = u[2] * v[0] - u[0] * v[2];
    f->normal[2] = u[0] * v[1] - u[1] * v[0];
    // Unit length turns the dot product in RegionAcceptsPoint into a distance that can be compared
    // with mergeDistance.
    NormalizeVector(f->normal);
  }
  region->normalsReady = 1;
}

// --- Tests -----------------------------------------------------------------------------

int RegionStarShapedFrom(TetMesherRegion* region, TetMesherNode* node) {
  if (node == nullptr) return 0;
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
    // Such a face already contains the node, and joining them would give a flat tetrahedron.
    if (FaceHasNode(f, node)) continue;
    double ratio = -1.0;
    if (!CheckInsertionFace(node->xyz, f->nodes, &ratio)) return 0;
  }
  // Also reached when every face was skipped or there are none, a case that RegionAcceptsNode
  // refuses.
  return 1;
}

int RegionAcceptsNode(TetMesherRegion* region, TetMesherNode* node) {
  if (node == nullptr) {
    region->worstRatio = kRefused;
    return 0;
  }
  // In stage 36 no face is left out, neither here nor in FillRegionFromNode, which makes the same
  // stage test.
  const bool skipNone = node != nullptr && node->model != nullptr && node->model->stage == 36;
  double worst = 0.0;
  int evaluated = 0;
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
    if (!skipNone) {
      if (FaceHasNode(f, node)) continue;
      // The centre takes precedence: region->edge is looked at only when no centre is set. A face
      // holding just one end of the edge is still tested.
      if (region->centre != nullptr) {
        if (FaceHasNode(f, region->centre)) continue;
      } else if (region->edge != nullptr && FaceHasNode(f, region->edge->a) &&
                 FaceHasNode(f, region->edge->b)) {
        continue;
      }
    }
    double ratio = -1.0;
    if (!CheckInsertionFace(node->xyz, f->nodes, &ratio)) {
      region->worstRatio = kRefused;
      return 0;
    }
    worst = std::max(worst, AcceptedRatio(node->xyz, f->nodes, ratio));
    ++evaluated;
  }
  // With every face skipped there would be no new tetrahedron, so that counts as a refusal.
  region->worstRatio = evaluated > 0 ? worst : kRefused;
  return evaluated > 0 ? 1 : 0;
}

// Joins p to each face and keeps the worst ratio, by stored normals when they are ready and
// otherwise through CheckInsertionFace. When it returns 0, worstRatio keeps its earlier value,
// unlike in RegionAcceptsNode.
int RegionAcceptsPoint(TetMesherRegion* region, TetMesherNode* node, const double* p) {
  const bool skipOwn = node != nullptr && (node->depth == 0 || node->triangles != nullptr);
  double worst = 0.0;
  int evaluated = 0;
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
    if (skipOwn && FaceHasNode(f, node)) continue;
    double ratio = 0.0;
    if (region->normalsReady != 0) {
      const TetMesherModel* model = f->nodes[0]->model;
      const double* p0 = f->nodes[0]->xyz;
      const double side =
          (p[0] - p0[0]) * f->normal[0] + (p[1] - p0[1]) * f->normal[1] + (p[2] - p0[2]) * f->normal[2];
      // side is the signed distance from the face's plane, positive outside. With a mergeDistance
      // of 0.01, -0.02 passes, while -0.005 is refused as too close and 0.3 as outside.
      if (side > -model->surface->mergeDistance) return 0;
      ratio = TetraAspectRatio(p0, f->nodes[1]->xyz, f->nodes[2]->xyz, p);
      // A nonzero skipPointAspectLimit waives this limit; the ratio still counts towards the
      // worst.
      if (model->params->skipPointAspectLimit == 0 && ratio > model->params->insertionAspectLimit) return 0;
    } else {
      double reported = -1.0;
      if (!CheckInsertionFace(p, f->nodes, &reported)) return 0;
      ratio = AcceptedRatio(p, f->nodes, reported);
    }
    worst = std::max(worst, ratio);
    ++evaluated;
    // Stopping early still returns 1 and leaves the remaining faces untested. A caller that sets
    // bound must compare worstRatio with it before relying on the answer.
    if (region->bound > 0.0 && worst > region->bound) break;
  }
  if (evaluated == 0) return 0;
  region->worstRatio = worst;
  return 1;
}

// --- Refill ------------------------------------------------------------------------------

int FillRegionFromNode(TetMesherModel* model, TetMesherRegion* region, TetMesherNode* node) {
  if (region->tetras == nullptr) return 0;  // nothing to refill
  const bool skipNone = model->stage == 36;
  std::vector<const TetMesherCavityFace*> faces;
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
    // Faces through the node or the centre get no new tetrahedron. LinkRegionStar later offers
    // those through the node as partners for the new side faces.
    if (!skipNone && (FaceHasNode(f, node) || FaceHasNode(f, region->centre))) continue;
    faces.push_back(f);
  }
  // All records first, so that a failed allocation changes nothing.
  std::vector<TetMesherTetra*> blocks;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    TetMesherTetra* t = TetMesherNewTetra(model);
    if (t == nullptr) {
      // Nothing has been deleted at this point, so releasing the blocks leaves the mesh untouched.
      for (TetMesherTetra* b : blocks) TetMesherPool::Release(b);
      return 0;
    }
    blocks.push_back(t);
  }
  // The old tetrahedra go before the new ones are registered. The region's cells still point to
  // them, so afterwards the region can only be released.
  for (const TetMesherCell* c = region->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state != kTetraDeleted) TetMesherDeleteTetra(model, t);
  }
  // With every boundary face refilled (stage 36) a face may hold the node
  // itself: such refills link through the general search.
  const unsigned char skipLinking = skipNone ? 0 : 1;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // The node takes the last slot, so the old boundary face ends up opposite slot 3 with its node
    // order kept.
    TetMesherNode* const nodes[4] = {faces[i]->nodes[0], faces[i]->nodes[1], faces[i]->nodes[2], node};
    TetMesherAddTetra(model, nodes, skipLinking, blocks[i]);
  }
  // Needs all new tetrahedra in place, since most links run between them, and relies on faces[i]
  // and blocks[i] belonging together.
  if (skipLinking != 0) LinkRegionStar(region, faces, blocks, node);
  return 1;
}

}  // namespace tetmesher

/*
 * Answers neighbourhood questions by walking the cell lists hung on each node, tetrahedra for the
 * volume and triangles for the surface, and looking at the corners found there. Two scratch fields
 * on the nodes carry state between steps: visited keeps a collection free of duplicates, and
 * passMark lets the edge walks handle each edge from one end only. Functions that need a temporary
 * neighbour list take it from a collector and free it before they return. The last part tracks
 * which nodes may touch a tetrahedron of high aspect ratio: NodeRatioBounds is filled once,
 * HighRatioNodes objects derive their marks from it for a given threshold, and they write later
 * ratio changes back into it.
 */
#include "tetmesh/queries/NodeQueries.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRightAngle = kPi / 2;
// Used on either side of a right angle, so angles strictly between 75 and 105 degrees pass.
constexpr double kFanTolerance = 0.2617993877991494;  // 15 degrees
constexpr double kElevationLow = 0.05235987755982988;    // 3 degrees
constexpr double kElevationHigh = 3.0892327760299634;    // 177 degrees
constexpr double kOneDegree = 0.017453292519943295;
constexpr double kThreeDegrees = 0.05235987755982988;
constexpr double kThinAxis = 0.2;
constexpr int kPairKindSurfaceEdge = 11;
constexpr int kClassExcluded = 11;
constexpr int kStageEdgeCheck = 49;
constexpr const char* kNoNode = "Error: Can not find node.\n";

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }
TetMesherTetra* TetraOf(const TetMesherCell* c) { return static_cast<TetMesherTetra*>(c->item); }

bool HasNode(const TetMesherTetra* t, const TetMesherNode* n) {
  return t->nodes[0] == n || t->nodes[1] == n || t->nodes[2] == n || t->nodes[3] == n;
}

// Resets the marks of the node's tetrahedra, then walks them in list order
// and pushes each not yet taken node that the filter accepts.
template <class Filter>
TetMesherCell* CollectFromTetras(TetMesherNode* n, Filter accept) {
  if (n->tetras == nullptr) return nullptr;
  // All marks of the ball are cleared before anything is collected. Clearing them tetrahedron by
  // tetrahedron inside the second loop would wipe the mark of a node shared with an earlier
  // tetrahedron, and that node would be listed twice.
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    for (TetMesherNode* m : TetraOf(c)->nodes) m->visited = 0;
  TetMesherCell* list = nullptr;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = TetraOf(c);
    for (TetMesherNode* m : t->nodes) {
      if (m->visited != 0 || !accept(t, m)) continue;
      list = PushCell(n->model->pool, m, list);
      m->visited = 1;
    }
  }
  return list;
}

}  // namespace

TetMesherCell* CollectTetraNeighbours(TetMesherNode* n) {
  return CollectFromTetras(n, [n](const TetMesherTetra*, const TetMesherNode* m) { return m != n; });
}

// Works in two phases: a linear search by address while the ball is small, then visited marks for
// whatever tetrahedra remain. Both append a node when it is first met, so the order of out does
// not depend on where the switch happens.
void GatherTetraNeighbours(TetMesherNode* n, std::vector<TetMesherNode*>& out) {
  out.clear();
  // The walk is bound by memory latency: the cells are read first (asking
  // for each tetrahedron as its cell is reached), so that the tetrahedra
  // arrive while the chain of cells is followed. A ball holds a few dozen
  // nodes: they are told apart by address, so that each node record is
  // written once, for its mark; a node in very many tetrahedra uses the
  // marks instead.
  thread_local std::vector<const TetMesherTetra*> tetras;
  tetras.clear();
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = TetraOf(c);
    __builtin_prefetch(t);
    tetras.push_back(t);
  }
  constexpr std::size_t kLinearLimit = 64;
  std::size_t i = 0;
  // The size is tested before each tetrahedron, not each node. With 64 nodes gathered one more
  // tetrahedron is still searched linearly and may add three, so the marks can take over with up
  // to 67 nodes in out.
  for (; i < tetras.size() && out.size() <= kLinearLimit; ++i)
    for (TetMesherNode* m : tetras[i]->nodes)
      if (m != n && std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  // The order matters: the remaining tetrahedra share nodes with those already done, so their
  // marks are cleared first and the gathered nodes are set to 1 afterwards. The other way round,
  // gathered nodes would be cleared again and appended a second time.
  if (i < tetras.size()) {
    for (std::size_t r = i; r < tetras.size(); ++r)
      for (TetMesherNode* m : tetras[r]->nodes) m->visited = 0;
    for (TetMesherNode* m : out) m->visited = 1;
    for (; i < tetras.size(); ++i)
      for (TetMesherNode* m : tetras[i]->nodes) {
        if (m == n || m->visited != 0) continue;
        m->visited = 1;
        out.push_back(m);
      }
  }
  // Leaves the marks as CollectTetraNeighbours would: 1 on the gathered nodes, 0 on n. A node
  // without tetrahedra keeps its own mark, because the collector returns before touching any.
  for (TetMesherNode* m : out) m->visited = 1;
  if (n->tetras != nullptr) n->visited = 0;
}

// This filter depends on the tetrahedron as well as on the node. A node first met in a tetrahedron
// without b is refused but stays unmarked, so it is still taken when a later tetrahedron of a
// holds both it and b.
TetMesherCell* CollectEdgeRingNodes(TetMesherNode* a, TetMesherNode* b) {
  return CollectFromTetras(a, [a, b](const TetMesherTetra* t, const TetMesherNode* m) {
    return HasNode(t, b) && m != a && m != b;
  });
}

TetMesherCell* CollectSameLayerNeighbours(TetMesherNode* n) {
  return CollectFromTetras(n, [n](const TetMesherTetra*, const TetMesherNode* m) {
    return m != n && m->layer == n->layer;
  });
}

// No separate test keeps n out: its own depth can never equal its depth plus one.
TetMesherCell* CollectNextDepthNeighbours(TetMesherNode* n) {
  return CollectFromTetras(n, [n](const TetMesherTetra*, const TetMesherNode* m) { return m->depth == n->depth + 1; });
}

// If n has no triangle, every surface node around it qualifies. If n lies on the surface, nodes
// that share a triangle with it drop out, which leaves those reached by an edge running through
// the interior.
TetMesherCell* CollectSurfaceNeighboursOffTriangles(TetMesherNode* n) {
  const bool onSurface = n->triangles != nullptr;
  return CollectFromTetras(n, [n, onSurface](const TetMesherTetra*, const TetMesherNode* m) {
    return m != n && m->triangles != nullptr && !(onSurface && NodesShareTriangle(n, m));
  });
}

TetMesherCell* CollectInteriorNeighbours(TetMesherNode* n) {
  return CollectFromTetras(n, [n](const TetMesherTetra*, const TetMesherNode* m) {
    return m != n && m->triangles == nullptr;
  });
}

// The size is overwritten at each improvement, so it ends as the distance to the returned node;
// with no next-depth neighbour it stays as it was. Among equally near nodes the first in the list
// wins.
TetMesherNode* NearestNextDepthNeighbour(TetMesherNode* n) {
  TetMesherCell* list = CollectNextDepthNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    const double d = Distance(NodeOf(c)->xyz, n->xyz);
    if (d < bound) {
      bound = d;
      best = NodeOf(c);
      if (n->sizeLock != 2) n->size = d;
    }
  }
  FreeCells(list);
  return best;
}

TetMesherNode* FarthestBallNode(const TetMesherNode* n, const std::vector<TetMesherNode*>& ball, double* distance) {
  TetMesherNode* best = nullptr;
  double bound = 0.0;
  // In the order of the collected list: the first of equally far ones.
  for (auto it = ball.rbegin(); it != ball.rend(); ++it) {
    TetMesherNode* m = *it;
    if (m->size < 0.0) continue;
    const double d = Distance(m->xyz, n->xyz);
    // The null test lets the first sized node in even at distance 0. Without it a ball whose sized
    // nodes all coincide with n would give null, as 0 > 0 fails.
    if (best == nullptr || d > bound) {
      bound = d;
      best = m;
    }
  }
  *distance = best != nullptr ? bound : 0.0;
  return best;
}

TetMesherNode* FarthestNeighbour(TetMesherNode* n, double* distance) {
  thread_local std::vector<TetMesherNode*> around;
  GatherTetraNeighbours(n, around);
  return FarthestBallNode(n, around, distance);
}

double NearestNeighbourDistance(TetMesherNode* n) {
  thread_local std::vector<TetMesherNode*> around;
  GatherTetraNeighbours(n, around);
  double bound = 1e37;
  for (auto it = around.rbegin(); it != around.rend(); ++it) bound = std::fmin(bound, Distance((*it)->xyz, n->xyz));
  return bound;
}

// The bound starts at 0 and the comparison is strict, so a tetrahedron whose ratio is negative
// (not computed yet) or 0 is never returned. Null therefore does not prove that the edge has no
// tetrahedron.
TetMesherTetra* WorstTetraAtEdge(const TetMesherNode* a, const TetMesherNode* b) {
  TetMesherTetra* worst = nullptr;
  double bound = 0.0;
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = TetraOf(c);
    if (t->state == kTetraSpecial || !HasNode(t, b)) continue;
    if (t->aspectRatio > bound) {
      bound = t->aspectRatio;
      worst = t;
    }
  }
  return worst;
}

// Only a's list is walked, which relies on each tetrahedron being listed at all of its nodes.
bool NodesShareTetra(const TetMesherNode* a, const TetMesherNode* b) {
  if (a == nullptr || b == nullptr) return false;
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next)
    if (HasNode(TetraOf(c), b)) return true;
  return false;
}

bool NodeInSpecialTetra(const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = a->tetras; c != nullptr; c = c->next)
    if (TetraOf(c)->state == kTetraSpecial && HasNode(TetraOf(c), b)) return true;
  return false;
}

TetMesherNode* ClosestCornerNode(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                                 const TetMesherCell* list) {
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* cell = list; cell != nullptr; cell = cell->next) {
    TetMesherNode* p = NodeOf(cell);
    if (!PointInCorner(p->xyz, a, b, c)) continue;
    const double d = DistanceToPlane(p, a, b, c);
    if (d < bound) {
      bound = d;
      best = p;
    }
  }
  return best;
}

// Takes its tolerances from the surface of a's model, so both must exist. The intersection point
// and the index pair are demanded by the call but not used here.
bool SegmentCrossesFace(const TetMesherNode* a, const TetMesherNode* b, TetMesherNode* const face[3]) {
  const TetMesherSurface* s = a->model->surface;
  double x[3];
  int pair[2];
  const int code = IntersectSegmentTriangle(face[0]->xyz, face[1]->xyz, face[2]->xyz, a->xyz, b->xyz, x, pair,
                                            s->tolerance, s->angleTolerance);
  return code == 1 || code == 2 || code == 4;
}

bool NeighbourHasPartner(TetMesherNode* n) {
  TetMesherCell* list = CollectNodeNeighbours(n);
  bool found = false;
  for (const TetMesherCell* c = list; c != nullptr && !found; c = c->next) found = NodeOf(c)->partners != nullptr;
  FreeCells(list);
  return found;
}

// The search starts at pi with a strict comparison, so a neighbour pointing exactly away from v is
// not chosen. The result can be null even though n has neighbours.
TetMesherNode* NeighbourClosestToDirection(TetMesherNode* n, const double* v) {
  TetMesherCell* list = CollectNodeNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = kPi;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    double w[3];
    Sub(NodeOf(c)->xyz, n->xyz, w);
    const double angle = VectorAngle(w, v);
    if (angle < bound) {
      bound = angle;
      best = NodeOf(c);
    }
  }
  FreeCells(list);
  return best;
}

void ClearTriangleNodeMarks(TetMesherNode* n) {
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
    for (TetMesherNode* m : static_cast<TetMesherTriangle*>(c->item)->nodes) m->visited = 0;
}

// Normals are compared with the first one, not with each other. With a limit of 5 degrees, two
// triangles tilted 5 degrees to opposite sides of the first both pass although they differ by 10,
// so the answer can depend on which triangle is listed first.
bool IsFlatNode(const TetMesherNode* n, double limit) {
  if (n->triangles == nullptr) return false;
  const double* first = static_cast<const TetMesherTriangle*>(n->triangles->item)->normal;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
    if (VectorAngle(static_cast<const TetMesherTriangle*>(c->item)->normal, first) > limit) return false;
  return true;
}

// One failing triangle refuses the whole node. A node without triangles passes, since there is
// nothing to refuse it; IsFlatNode answers false in that case.
bool IsRightAngleFeatureFan(const TetMesherNode* n) {
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    const int k = TriangleNodeIndex(t, n);
    const TetMesherNode* r = t->nodes[(k + 1) % 3];
    const TetMesherNode* s = t->nodes[(k + 2) % 3];
    if (r->partners != nullptr || s->partners != nullptr) return false;
    if (r->surfaceClass != kClassFeature || s->surfaceClass != kClassFeature) return false;
    const TetMesherTriangle* across = NeighbourTriangleAcross(t, r, s);
    if (across == nullptr) return false;
    // Written as a negated comparison so that an angle that is not a number refuses the node too.
    if (!(std::fabs(VectorAngle(t->normal, across->normal) - kRightAngle) < kFanTolerance)) return false;
  }
  return true;
}

// Looks across the edge opposite n in each triangle for a feature node q, then follows the feature
// line from q until it comes back to q. The caller gets either the complete loop, whose cells it
// then owns, or null with the partial chain already freed.
TetMesherCell* FeatureLoopAroundNode(TetMesherNode* n) {
  int triangleCount = 0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) ++triangleCount;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    const int k = TriangleNodeIndex(t, n);
    TetMesherNode* r = t->nodes[(k + 1) % 3];
    TetMesherNode* s = t->nodes[(k + 2) % 3];
    TetMesherNode* q = ThirdNode(NeighbourTriangleAcross(t, r, s), r, s);
    if (q == nullptr || q->surfaceClass != kClassFeature) continue;

    // The first qualifying triangle decides: follow q's feature line.
    const int limit = 2 * triangleCount;
    if (q->featureNeighbours == nullptr) return nullptr;
    TetMesherNode* f = NodeOf(q->featureNeighbours);
    TetMesherCell* chain = PushCell(n->model->pool, q, nullptr);
    chain = PushCell(n->model->pool, f, chain);
    TetMesherNode* from = q;
    TetMesherNode* at = f;
    int steps = 0;
    while (true) {
      TetMesherNode* onward = nullptr;
      // Takes the first neighbour other than the one just left, so where feature lines branch the
      // list order picks the way.
      for (const TetMesherCell* fc = at->featureNeighbours; fc != nullptr; fc = fc->next)
        if (NodeOf(fc) != from) {
          onward = NodeOf(fc);
          break;
        }
      // Closure is tested before the step limit, so a loop that closes right after the last
      // permitted step still counts.
      if (onward == q) return chain;
      if (onward == nullptr || onward->surfaceClass != kClassFeature || steps >= limit) break;
      chain = PushCell(n->model->pool, onward, chain);
      from = at;
      at = onward;
      ++steps;
    }
    FreeCells(chain);
    return nullptr;
  }
  return nullptr;
}

// Finds the triangle of the fan in whose corner at n the projection of c falls, and measures the
// angle between the direction to c and its projection. A direction 30 degrees off that triangle's
// normal gives 60 degrees; one 150 degrees off gives 60 as well, so the side of the surface does
// not show in the result.
double ElevationAngle(const TetMesherNode* n, const TetMesherNode* c) {
  double u[3];
  PointDistance(n->xyz, c->xyz, u);
  for (const TetMesherCell* cell = n->triangles; cell != nullptr; cell = cell->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(cell->item);
    const int k = TriangleNodeIndex(t, n);
    if (k < 0) return 0.0;
    const TetMesherNode* before = t->nodes[(k + 2) % 3];
    const TetMesherNode* after = t->nodes[(k + 1) % 3];
    const double a = VectorAngle(t->normal, u);
    // Within 3 degrees of the normal or its reverse the projection falls almost onto n and gives
    // no usable direction, so the triangle is passed over.
    if (!(a > kElevationLow && a < kElevationHigh)) continue;
    double projection[3];
    ProjectOntoTrianglePlane(c->xyz, t->nodes[0], t->nodes[1], t->nodes[2], projection);
    if (!PointInCorner(projection, n, before, after)) continue;
    double w[3];
    PointDistance(n->xyz, projection, w);
    return VectorAngle(w, u);
  }
  // No triangle gave a projection inside its corner: c is treated as standing straight above the
  // surface.
  return kRightAngle;
}

bool FindFlatFaces(const TetMesherModel* model, const TetMesherTetra* tetra, int pair[2]) {
  // The angle from the surface applies unless the stage has its own; the surface must exist in
  // either case.
  double limit = model->surface->flatAngle;
  if (model->stage == 25 || model->stage == 26) limit = kOneDegree;
  else if (model->stage == 36 || model->stage == 44) limit = kThreeDegrees;
  // Face k of nodes k+1, k+2, k+3 (mod 4) in that order: the orientation
  // alternates with k.
  double normals[4][3];
  for (int k = 0; k < 4; ++k)
    TriangleNormal(tetra->nodes[(k + 1) % 4]->xyz, tetra->nodes[(k + 2) % 4]->xyz, tetra->nodes[(k + 3) % 4]->xyz,
                   normals[k]);
  // Because orientations alternate, a small angle means two things. For faces 0-2 and 1-3 the
  // normals point to the same side, so the faces lie spread out in nearly one plane; for the other
  // four pairs the faces are folded nearly onto each other. The first pair found is reported, and
  // pair stays untouched when there is none.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (VectorAngle(normals[i], normals[j]) < limit) {
        pair[0] = i;
        pair[1] = j;
        return true;
      }
  return false;
}

int ComputeModelBounds(TetMesherModel* model, double scale) {
  if (model->nodes == nullptr) {
    TetMesherMessageAlways(model->params, "%s", kNoNode);
    return 1;
  }
  double lo[3], hi[3];
  Copy(model->nodes->xyz, lo);
  Copy(model->nodes->xyz, hi);
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::fmin(lo[i], n->xyz[i]);
      hi[i] = std::fmax(hi[i], n->xyz[i]);
    }
  double centre[3], extent[3], largest = 0.0;
  for (int i = 0; i < 3; ++i) {
    centre[i] = (lo[i] + hi[i]) / 2.0;
    extent[i] = (hi[i] - lo[i]) * scale;
    largest = std::fmax(largest, extent[i]);
  }
  for (int i = 0; i < 3; ++i) {
    // Example: nodes spanning 10, 10 and 1 with scale 1.2 give extents 12, 12 and 1.2. The last is
    // 0.1 of the largest, so it becomes 2.4. If all nodes coincide the quotient is not a number,
    // the test fails and the box stays a point.
    if (extent[i] / largest < kThinAxis) extent[i] = kThinAxis * largest;
    // The box is stored as low and high per axis in turn: x at 0 and 1, y at 2 and 3, z at 4 and
    // 5.
    model->bounds[2 * i] = centre[i] - extent[i] / 2.0;
    model->bounds[2 * i + 1] = centre[i] + extent[i] / 2.0;
  }
  return 0;
}

// A node gets mark 1 before its neighbours are read, and neighbours already at 1 are skipped, so
// each edge is made from its earlier end. For one triangle with nodes a, b, c in list order, a
// makes a-b and a-c, b makes b-c and c makes none. The marks stay at 1 on return.
int BuildSurfaceEdges(TetMesherSurface* surface) {
  ReleaseSurfaceEdges(surface);
  TetMesherModel* model = surface->model;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->triangles != nullptr) n->passMark = 0;
  for (TetMesherNode* a = model->nodes; a != nullptr; a = a->next) {
    if (a->triangles == nullptr) continue;
    a->passMark = 1;
    TetMesherCell* neighbours = CollectNodeNeighbours(a);
    for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next) {
      if (NodeOf(c)->passMark == 1) continue;
      TetMesherSurfaceEdge* e = NewSurfaceEdge(a, NodeOf(c));
      // An edge that could not be made is neither linked nor counted, and the build goes on.
      if (e == nullptr) continue;
      e->next = surface->edges;
      if (surface->edges != nullptr) surface->edges->prev = e;
      surface->edges = e;
      ++surface->edgeCount;
    }
    FreeCells(neighbours);
  }
  for (TetMesherSurfaceEdge* e = surface->edges; e != nullptr; e = e->next) FindEdgeTriangles(e);
  return 1;
}

// Only coordinates enter the mean, not other nodes' sizes, so the order of the walk has no
// influence. Neighbours at distances 1, 2 and 3 give size 2; a node without neighbours keeps its
// size.
int ComputeNodeSizes(TetMesherSurface* surface) {
  WalkNodeList(surface->model, [](TetMesherNode* n) {
    if (n->triangles == nullptr || n->sizeLock == 2) return;
    TetMesherCell* neighbours = CollectNodeNeighbours(n);
    double sum = 0.0;
    int count = 0;
    for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next, ++count)
      sum += Distance(NodeOf(c)->xyz, n->xyz);
    FreeCells(neighbours);
    if (count > 0) n->size = sum / count;
  });
  return 1;
}

// Counts each edge once: a node is marked 1 after its own look, and the other end skips marked
// nodes. The first walk spares mark 3, but a surface node that is then examined ends with 1
// whatever it had before.
int CheckSurfaceEdges(TetMesherModel* model) {
  WalkNodeList(model, [](TetMesherNode* n) {
    if (n->passMark != 3) n->passMark = 0;
  });
  int count = 0;
  WalkNodeList(model, [model, &count](TetMesherNode* q) {
    if (q->triangles == nullptr || q->surfaceClass == kClassExcluded) return;
    TetMesherCell* others = CollectSurfaceNeighboursOffTriangles(q);
    for (const TetMesherCell* c = others; c != nullptr; c = c->next) {
      TetMesherNode* r = NodeOf(c);
      if (r->passMark == 1 || r->surfaceClass == kClassExcluded) continue;
      ++count;
      // At other stages the edges are only counted. Here the worst tetrahedron and the node pair
      // are recorded for each; one tetrahedron may hold several such edges, hence the unique push.
      if (model->stage == kStageEdgeCheck) {
        TetMesherTetra* worst = WorstTetraAtEdge(q, r);
        if (worst != nullptr) model->newTetras = ListPushUnique(worst, model->newTetras);
        TetMesherNodePair* pair = CreateNodePair(model, q, r);
        if (pair != nullptr) pair->kind = kPairKindSurfaceEdge;
      }
    }
    FreeCells(others);
    q->passMark = 1;
  });
  // A count of zero leaves the stored figure as it was, so callers should take the result from the
  // return value.
  if (count > 0 && model->stats != nullptr) model->stats->problemCount = count;
  return count;
}

int CheckTetraList(TetMesherModel* model) {
  // Walks the list and changes nothing; kept as the hook the passes call.
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
  }
  return 0;
}

// Marks are indexed by node id, hence one slot more than the last id: with last id 5 there are
// slots 0 to 5, and a node 6 made later reads as marked.
HighRatioNodes::HighRatioNodes(const TetMesherModel* model, double threshold)
    : threshold_(threshold), lastTetraId_(model->lastTetraId), marks_(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, 0) {
  WalkTetraList(model, false, [this](const TetMesherTetra* t) { MarkTetra(t); });
}

// The bounds must already cover the tetrahedra up to the model's last id, since MarkNewTetras only
// looks at later ones. Their address is kept, so they must outlive this object.
HighRatioNodes::HighRatioNodes(const TetMesherModel* model, NodeRatioBounds& bounds, double threshold)
    : threshold_(threshold), lastTetraId_(model->lastTetraId), marks_(bounds.bound_.size(), 0), bounds_(&bounds) {
  for (std::size_t i = 0; i < marks_.size(); ++i) marks_[i] = bounds.bound_[i] > threshold ? 1 : 0;
}

// The ratio is not known here, so with bounds the node's bound goes to infinity, and it will come
// out marked for any finite threshold later.
void HighRatioNodes::Mark(const TetMesherNode* n) {
  if (n == nullptr || n->id < 0 || static_cast<std::size_t>(n->id) >= marks_.size()) return;
  marks_[n->id] = 1;
  if (bounds_ != nullptr) bounds_->Lift(n->id);
}

// Starting at minus infinity keeps a node without tetrahedra below every finite threshold.
NodeRatioBounds::NodeRatioBounds(const TetMesherModel* model)
    : bound_(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, -HUGE_VAL) {
  WalkTetraList(model, true, [this](const TetMesherTetra* t) {
    const double r = t->aspectRatio < 0.0 ? HUGE_VAL : t->aspectRatio;
    for (const TetMesherNode* n : t->nodes) {
      if (n == nullptr || n->id < 0 || static_cast<std::size_t>(n->id) >= bound_.size()) continue;
      if (r > bound_[n->id]) bound_[n->id] = r;
    }
  });
}

// Uses the stored ratio as it is; the caller has to deal with negative ones first, as they would
// raise nothing.
void NodeRatioBounds::Raise(const TetMesherTetra* t) {
  for (const TetMesherNode* n : t->nodes) {
    if (n == nullptr || n->id < 0 || static_cast<std::size_t>(n->id) >= bound_.size()) continue;
    if (t->aspectRatio > bound_[n->id]) bound_[n->id] = t->aspectRatio;
  }
}

void HighRatioNodes::MarkTetra(const TetMesherTetra* t) {
  if (!(t->aspectRatio > threshold_)) return;
  for (const TetMesherNode* n : t->nodes) Mark(n);
}

// Without bounds all four nodes are marked, whatever the ratio. With bounds, a bound never comes
// down: at threshold 10, a node with bound 12 is marked even if the new ratio is 4.
void HighRatioNodes::MarkMeasured(const TetMesherTetra* t) {
  // A ratio not yet computed (negative) or not a number lifts the bounds
  // out of reach instead.
  const double r = t->aspectRatio >= 0.0 ? t->aspectRatio : HUGE_VAL;
  for (const TetMesherNode* m : t->nodes) {
    if (m == nullptr || m->id < 0 || static_cast<std::size_t>(m->id) >= marks_.size()) continue;
    // With bounds, a node whose bound stays at or below the threshold has
    // no tetrahedron above it: a new look would find nothing to do.
    if (bounds_ != nullptr && !bounds_->RaiseTo(m->id, r, threshold_)) continue;
    marks_[m->id] = 1;
  }
}

void HighRatioNodes::MarkBall(const TetMesherNode* n) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) MarkMeasured(TetraOf(c));
}

void HighRatioNodes::MarkBall(TetMesherTetra* const* tetras, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) MarkMeasured(tetras[i]);
}

// Stops at the first id already seen, which relies on new tetrahedra standing at the head of the
// list. With last id 100 and a list 103, 102, 101, 100, three are read and the next call starts
// after 103.
void HighRatioNodes::MarkNewTetras(const TetMesherModel* model) {
  for (const TetMesherTetra* t = model->tetras; t != nullptr && t->id > lastTetraId_; t = t->next) {
    if (t->aspectRatio < 0.0) {
      for (const TetMesherNode* n : t->nodes) Mark(n);  // measured later: it may end up above
      continue;
    }
    MarkTetra(t);
    // Matters for ratios at or below the threshold, as MarkTetra has already lifted the others. At
    // threshold 10 a new ratio of 7 marks nothing but raises the bounds to at least 7, so a later
    // pass with threshold 5 still finds these nodes.
    if (bounds_ != nullptr) bounds_->Raise(t);
  }
  lastTetraId_ = model->lastTetraId;
}

}  // namespace tetmesher

/*
 * Each pass walks the model's node list, tests the angles and distances in a node's triangle fan,
 * and on a match merges a node into a neighbour through CollapseSurfaceEdge; line elements are
 * first offered an edge flip, which keeps the node. Because a walk may delete nodes, the successor
 * is taken before the work on a node and corrected if that successor is itself removed. After a
 * collapse the surviving neighbours have their classes renewed or cleared, since later tests read
 * surfaceClass and featureNeighbours. The merge and overlap passes also share passMark, which they
 * reset at the start. Two of the passes repeat until a sweep changes nothing, with a bound of ten
 * sweeps.
 */
#include "tetmesh/repair/SurfaceRepair.h"

#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/repair/SurfaceSwaps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Upper bound on the sweeps of the repeating passes, so that repairs which keep creating new
// candidates still end.
constexpr int kIterations = 10;

TetMesherTriangle* Triangle(const TetMesherCell* c) { return static_cast<TetMesherTriangle*>(c->item); }
TetMesherNode* Node(const TetMesherCell* c) {
  return c != nullptr ? static_cast<TetMesherNode*>(c->item) : nullptr;
}

bool IsSmooth(const TetMesherNode* n) { return n->surfaceClass == kClassSmooth; }

// A mark of 3 survives the reset. MergeCloseNodes removes only nodes whose mark is 0, so a node
// that enters with 3 is not removed there.
void ClearPassMarks(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
}

// Whether every surface neighbour of n other than skip lies at least u away.
bool NeighboursFartherThan(TetMesherNode* n, const TetMesherNode* skip, double u) {
  // The list is built for this call and must be released on the way out; the loop therefore ends
  // through its flag and not through an early return.
  TetMesherCell* around = CollectNodeNeighbours(n);
  bool far = true;
  for (const TetMesherCell* c = around; c != nullptr && far; c = c->next)
    if (Node(c) != skip && Distance(Node(c)->xyz, n->xyz) < u) far = false;
  FreeCells(around);
  return far;
}

// The first two triangles of n (list order) that hold p; false with fewer.
bool TwoTrianglesAtEdge(const TetMesherNode* n, const TetMesherNode* p, TetMesherTriangle** t0,
                        TetMesherTriangle** t1) {
  *t0 = *t1 = nullptr;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = Triangle(c);
    if (TriangleNodeIndex(t, p) < 0) continue;
    if (*t0 == nullptr) {
      *t0 = t;
    } else {
      *t1 = t;
      return true;
    }
  }
  return false;
}

// How far the two triangles at the edge miss lying exactly on each other.
double OverlapDeviation(const TetMesherTriangle* t0, const TetMesherTriangle* t1) {
  // Normals of a flat continuing surface are 0 degrees apart and give 180 here, while a sheet
  // folded back onto itself has normals near 180 degrees apart. Normals 170 degrees apart give a
  // deviation of 10 degrees.
  return std::fabs(kPi - VectorAngle(t0->normal, t1->normal));
}

// The merge that one node asks for in MergeCloseNodes.
struct MergeChoice {
  // A null target means that no merge is asked for. The remover is the node that disappears and
  // need not be the node whose rule was run.
  TetMesherNode* remover = nullptr;
  TetMesherNode* target = nullptr;
  // Handed on to CollapseSurfaceEdge; a value of 1 also lets MergeCloseNodes remove a corner node,
  // which it otherwise refuses.
  int loose = 0;
  double maxDist = -1.0;
};

// Merges a crease node into the much nearer of its first two crease neighbours. With distances 16
// and 1 the second is chosen, since 16 exceeds 15 times 1; with 14 and 1 the choice falls to the
// sliver angles. The remover is set before the outcome is known, so the result counts only when
// the return value is true.
bool CreaseRule(TetMesherNode* n, MergeChoice* m) {
  if (n->surfaceClass != kClassFeature || n->featureNeighbours == nullptr ||
      n->featureNeighbours->next == nullptr)
    return false;
  TetMesherNode* p0 = Node(n->featureNeighbours);
  TetMesherNode* p1 = Node(n->featureNeighbours->next);
  if (p0 == nullptr || p1 == nullptr) return false;
  const double d0 = Distance(p0->xyz, n->xyz);
  const double d1 = Distance(p1->xyz, n->xyz);
  m->remover = n;
  if (d0 > 15 * d1) {
    m->target = p1;
  } else if (d1 > 15 * d0) {
    m->target = p0;
  } else {
    // Slivers at one crease edge only mean that n sits close to that
    // neighbour. Slivers at both mean that the faces beside the crease are
    // long against the crease spacing, as along the rim of a thin wall: n is
    // a regular crease node there, and merging it would drop an input point.
    const bool sliver0 = EdgeOppositeAngle(n, p0) < 5 * kDegree;
    const bool sliver1 = EdgeOppositeAngle(n, p1) < 5 * kDegree;
    if (sliver0 && !sliver1) {
      m->target = p0;
    } else if (sliver1 && !sliver0) {
      m->target = p1;
    }
  }
  return m->target != nullptr;
}

// Looks at the triangle with the smallest angle at n, because a narrow angle there points at a
// short opposite edge. The merge joins the two ends of that edge, b and e, and leaves n itself in
// place.
bool SliverRule(TetMesherNode* n, int mode, MergeChoice* m) {
  TetMesherTriangle* t = nullptr;
  double a = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const int k = TriangleNodeIndex(Triangle(c), n);
    const double angle = TriangleAngle(Triangle(c), k);
    if (t == nullptr || angle < a) {
      t = Triangle(c);
      a = angle;
    }
  }
  if (t == nullptr || !(a < 15 * kDegree)) return false;
  // In mode 5 the negative limit switches the length test off. Otherwise the edge b-e must be
  // shorter than a tenth of the triangle's mean edge length.
  const double limit = mode == 5 ? -1.0 : 0.1 * MeanTriangleEdgeLength(t->nodes[0], t->nodes[1], t->nodes[2]);
  const int i = TriangleNodeIndex(t, n);
  TetMesherNode* b = t->nodes[(i + 1) % 3];
  TetMesherNode* e = t->nodes[(i + 2) % 3];
  const TetMesherTriangle* t2 = t->neighbours[i];
  if (t2 == nullptr) return false;
  if (limit >= 0 && !(Distance(b->xyz, e->xyz) < limit)) return false;
  TetMesherNode* d = ThirdNode(t2, e, b);
  if (d == nullptr) return false;
  const double bAngle = AngleAtNode(d, e, b);
  if (bAngle >= 30 * kDegree) return false;
  // The shortcut for near-coincident nodes holds on one patch only. Where
  // the short edge is a crease (the triangles at it more than 45 degrees
  // apart) it may be the thickness of a thin wall, whose nodes are as close
  // to their other crease neighbours: the isolation test decides there.
  const bool acrossCrease = VectorAngle(t->normal, t2->normal) > 45 * kDegree;
  // The sum catches pairs in which neither angle is below one degree: 1.6 and 1.2 degrees add up
  // to 2.8 and still take the shortcut. All other cases need the neighbouring edges to be clearly
  // longer.
  if (!acrossCrease && (a < kDegree || bAngle < kDegree || a + bAngle < 3 * kDegree)) {
    m->loose = 1;
  } else if (ShortEdgeIsolated(e, b, n, d) == 0) {
    return false;
  }
  // An unclassified node (-1) compares as the greatest and stays.
  const bool swap = static_cast<unsigned>(e->featureCount) > static_cast<unsigned>(b->featureCount);
  m->remover = swap ? b : e;
  m->target = swap ? e : b;
  return true;
}

// Thins out smooth nodes with three or four triangles that sit close to a better connected
// neighbour. The neighbour must have more triangles than n, so two equally poor nodes do not merge
// into each other.
bool SmoothRule(TetMesherNode* n, double nearLimit, double smallLimit, double len, MergeChoice* m) {
  const int c = ListLength(n->triangles);
  if (c > 4 || !IsSmooth(n)) return false;
  double d = 0.0;
  TetMesherNode* q = NearestNeighbour(n, &d);
  if (q == nullptr || !(d < nearLimit) || ListLength(q->triangles) <= c) return false;
  double limit = 0.0;
  if (c == 3) {
    limit = 30 * kDegree;
  } else if (c == 4) {
    limit = 5 * kDegree;
  } else {
    return false;
  }
  // Three triangles may deviate up to 30 degrees from flat, but four only 5 degrees, as the
  // flatness limit is stricter for the larger fan.
  if (!IsFlatNode(n, limit)) return false;
  m->remover = n;
  m->target = q;
  // With a mean edge length of 10, a four-triangle node 4 away from its neighbour passes 10 as the
  // distance bound, while one 0.5 away keeps the default of -1.
  if (c == 4 && d > smallLimit) m->maxDist = len;
  return true;
}

// Removes a node whose triangles are gone from the node list, keeping the
// walk's successor valid.
void DeleteMerged(TetMesherModel* model, TetMesherNode* node, TetMesherNode** successor) {
  if (*successor == node) *successor = node->next;
  node->surfaceClass = 0;
  TetMesherDeleteNode(model, node);
}

// The neighbour of t across the edge of t that joins n and p.
TetMesherTriangle* AcrossEdge(const TetMesherTriangle* t, const TetMesherNode* n, const TetMesherNode* p) {
  // Relies on neighbours[k] lying across the edge opposite nodes[k]. For a triangle that holds
  // both n and p, the one remaining corner therefore gives the index.
  for (int k = 0; k < 3; ++k)
    if (t->nodes[k] != n && t->nodes[k] != p) return t->neighbours[k];
  return nullptr;
}

// Handles a crease node whose triangle with both crease neighbours is folded back onto the
// triangles beyond its two edges at n. The caller must have checked that the feature list is not
// empty.
int FixFoldedCrease(TetMesherModel* model, TetMesherNode* n, TetMesherNode** successor) {
  TetMesherNode* p0 = Node(n->featureNeighbours);
  TetMesherNode* p1 = n->featureNeighbours->next != nullptr ? Node(n->featureNeighbours->next) : nullptr;
  if (p0 == nullptr || p1 == nullptr) return 0;
  TetMesherTriangle* t = FindTriangleWithEdge(n, p0, p1);
  if (t == nullptr) return 0;
  const TetMesherTriangle* a0 = AcrossEdge(t, n, p0);
  const TetMesherTriangle* a1 = AcrossEdge(t, n, p1);
  if (a0 == nullptr || a1 == nullptr) return 0;
  // Both outer triangles must face almost the opposite way. One fold of 170 degrees beside one of
  // 100 leaves the node alone.
  if (VectorAngle(a0->normal, t->normal) < 165 * kDegree ||
      VectorAngle(a1->normal, t->normal) < 165 * kDegree)
    return 0;
  TetMesherSurface* s = model->surface;
  // The second collapse is tried only if the first one fails, so n is merged into p0 where
  // possible and into p1 otherwise.
  if (CollapseSurfaceEdge(s, n, p0, 0, -1) == 0 && CollapseSurfaceEdge(s, n, p1, 0, -1) == 0) return 0;
  if (*successor == n) *successor = n->next;
  TetMesherDeleteNode(model, n);
  ClassifySurfaceNode(p0);
  ClassifySurfaceNode(p1);
  return 1;
}

// Expects a node with exactly three triangles, as the caller checks. Removing it leaves a single
// triangle over the outline, and that triangle is compared with the surroundings before anything
// is changed.
int FixFoldedCorner(TetMesherModel* model, TetMesherNode* n, TetMesherNode** successor) {
  TetMesherTriangle* best = nullptr;
  double largest = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = Triangle(c);
    const TetMesherTriangle* outer = t->neighbours[TriangleNodeIndex(t, n)];
    if (outer == nullptr) return 0;
    const double angle = VectorAngle(t->normal, outer->normal);
    if (best == nullptr || angle > largest) {
      best = t;
      largest = angle;
    }
  }
  // At least one triangle of the fan has to be folded by more than 150 degrees against its outer
  // neighbour; the most folded one supplies the edges tried for the collapse.
  if (best == nullptr || !(largest > 150 * kDegree)) return 0;
  const int i = TriangleNodeIndex(best, n);
  TetMesherNode* r = best->nodes[(i + 2) % 3];
  TetMesherNode* e2 = best->nodes[(i + 1) % 3];
  const TetMesherTriangle* f = AcrossEdge(best, n, e2);
  const TetMesherTriangle* g = AcrossEdge(best, n, r);
  if (f == nullptr || g == nullptr) return 0;
  TetMesherNode* d = ThirdNode(f, n, e2);
  if (d == nullptr) return 0;
  // The one triangle that replaces the three; (R, E2, D) runs against the
  // fan, so the reversal gives it the surface's orientation.
  double nu[3];
  TriangleNormal(r->xyz, e2->xyz, d->xyz, nu);
  const TetMesherTriangle* first = Triangle(n->triangles);
  const TetMesherTriangle* firstOuter = first->neighbours[TriangleNodeIndex(first, n)];
  if (Dot(nu, firstOuter->normal) != 0.0)
    for (double& x : nu) x = -x;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = Triangle(c);
    const TetMesherTriangle* outer = t->neighbours[TriangleNodeIndex(t, n)];
    if (outer == nullptr) return 0;
    // No outer edge may become more folded than it is now. An edge going from 170 to 20 degrees is
    // fine, but a second one going from 10 to 25 stops the repair.
    if (VectorAngle(outer->normal, nu) > VectorAngle(t->normal, outer->normal)) return 0;
  }
  TetMesherSurface* s = model->surface;
  if (CollapseSurfaceEdge(s, n, r, 1, -1) == 0 && CollapseSurfaceEdge(s, n, e2, 1, -1) == 0) return 0;
  ClearNodeClassification(n);
  ClearNodeClassification(r);
  ClearNodeClassification(e2);
  ClearNodeClassification(d);
  if (*successor == n) *successor = n->next;
  TetMesherDeleteNode(model, n);
  return 1;
}

// Feature lists are kept per node and may disagree, so an edge counts as a crease here only if
// both ends list each other.
bool MutualFeatureNeighbours(const TetMesherNode* a, const TetMesherNode* b) {
  return ListContains(a->featureNeighbours, b) && ListContains(b->featureNeighbours, a);
}

// Expects three triangles and at least two feature neighbours at n. The fan then has just one
// further node x, and collapsing n leaves the triangle p0, p1, x.
int FixSoftCorner(TetMesherModel* model, TetMesherNode* n) {
  TetMesherNode* p0 = Node(n->featureNeighbours);
  TetMesherNode* p1 = Node(n->featureNeighbours->next);
  if (p0 == nullptr || p1 == nullptr) return 0;
  // When neither neighbour is smooth and the two already list each other as crease neighbours, the
  // edge p0-p1 is a crease of its own and n is left alone.
  if (!IsSmooth(p0) && !IsSmooth(p1) && MutualFeatureNeighbours(p0, p1)) return 0;
  if (!(AngleAtNode(n, p0, p1) > 120 * kDegree)) return 0;
  const TetMesherTriangle* t = FindTriangleWithEdge(n, p0, p1);
  if (t == nullptr) return 0;
  const TetMesherTriangle* across = AcrossEdge(t, n, p0);
  TetMesherNode* x = across != nullptr ? ThirdNode(across, n, p0) : nullptr;
  if (x == nullptr) return 0;
  // The remaining triangle must not be as blunt as the one being removed: with more than 120
  // degrees at x the defect would only move to the other side.
  if (AngleAtNode(x, p0, p1) > 120 * kDegree) return 0;
  TetMesherSurface* s = model->surface;
  if (CollapseSurfaceEdge(s, n, p0, 1, -1) == 0 && CollapseSurfaceEdge(s, n, p1, 1, -1) == 0) return 0;
  // The crease now runs directly between these two nodes, so their old classes are dropped.
  p0->surfaceClass = 0;
  p1->surfaceClass = 0;
  return 1;
}

// Treats a triangle that is nearly straight at n, with n almost on the edge r-q. It first tries to
// flip that edge, which keeps n, and collapses n into r or q only if the flip is refused or fails.
int FixLineElement(TetMesherModel* model, TetMesherNode* n, TetMesherNode** successor) {
  TetMesherTriangle* t = nullptr;
  double largest = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const double angle = TriangleAngle(Triangle(c), TriangleNodeIndex(Triangle(c), n));
    if (angle > largest) {
      largest = angle;
      t = Triangle(c);
    }
  }
  if (t == nullptr || !(largest > 170 * kDegree)) return 0;
  const int i = TriangleNodeIndex(t, n);
  const TetMesherTriangle* t2 = t->neighbours[i];
  if (t2 == nullptr) return 0;
  // Above 175 degrees the angle alone is enough. Between 170 and 175 the triangle must also be
  // turned by more than 90 degrees against the one across r-q.
  if (largest <= 175 * kDegree && !(UnitVectorAngle(t->normal, t2->normal) > 90 * kDegree)) return 0;
  TetMesherNode* r = t->nodes[(i + 2) % 3];
  TetMesherNode* q = t->nodes[(i + 1) % 3];
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* o = Triangle(c);
    // Triangles that touch r or q are left out of this test; only the rest of the fan is checked
    // for lying folded against t2.
    if (o == t || TriangleNodeIndex(o, r) >= 0 || TriangleNodeIndex(o, q) >= 0) continue;
    if (VectorAngle(o->normal, t2->normal) > 165 * kDegree) return 0;
  }
  if (!(TriangleAngle(t, (i + 2) % 3) < 15 * kDegree) || !(TriangleAngle(t, (i + 1) % 3) < 15 * kDegree))
    return 0;
  // The flip may join triangles up to 30 degrees apart. After it n still exists, so the successor
  // needs no correction.
  if (SurfaceSwapAllowed(t, i, 30 * kDegree) != 0 && FlipTriangleEdge(t, i) == 1) return 1;
  TetMesherSurface* s = model->surface;
  if (CollapseSurfaceEdge(s, n, r, 0, -1) == 0 && CollapseSurfaceEdge(s, n, q, 0, -1) == 0) return 0;
  DeleteMerged(model, n, successor);
  ResetNeighbourhoodClasses(r);
  ResetNeighbourhoodClasses(q);
  return 1;
}

}  // namespace

int ShortEdgeIsolated(TetMesherNode* e, TetMesherNode* b, TetMesherNode* n, TetMesherNode* d) {
  const double three = 3 * kDegree;
  const double k = AngleAtNode(n, e, b) < three || AngleAtNode(d, e, b) < three ? 1.5 : 3.0;
  const double u = k * Distance(b->xyz, e->xyz);
  // Each end ignores the other, as the short edge itself would fail the test. An edge of 0.2 with
  // opposite angles of 10 degrees needs 0.6 of free distance, but only 0.3 if one of those angles
  // is 2 degrees.
  if (!NeighboursFartherThan(e, b, u) || !NeighboursFartherThan(b, e, u)) return 0;
  double dn = 0.0, dd = 0.0;
  NearestNeighbour(n, &dn);
  NearestNeighbour(d, &dd);
  return dn < u || dd < u ? 0 : 1;
}

// Tries three rules per node in a fixed order: crease spacing, slivers, then sparse smooth nodes.
// The first rule that matches decides, even if its merge is then refused.
void MergeCloseNodes(TetMesherModel* model) {
  TetMesherSurface* s = model->surface;
  const double len = s->meanEdgeLength;
  const double nearLimit = 0.75 * len;
  const double smallLimit = 0.1 * len;
  const int mode = model->params->mode;
  ClearPassMarks(model);
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    TetMesherNode* successor = n->next;
    MergeChoice m;
    if (!CreaseRule(n, &m)) {
      // A failed crease rule can leave the remover set, so the next rule starts from an empty
      // choice.
      m = MergeChoice();
      if (!SliverRule(n, mode, &m)) {
        m = MergeChoice();
        SmoothRule(n, nearLimit, smallLimit, len, &m);
      }
    }
    TetMesherNode* remover = m.remover;
    if (m.target != nullptr && remover->passMark == 0 &&
        (m.loose != 0 || remover->surfaceClass != kClassCorner) &&
        CollapseSurfaceEdge(s, remover, m.target, m.loose, m.maxDist) == 1) {
      DeleteMerged(model, remover, &successor);
      ++count;
      ClassifySurfaceNode(m.target);
      // Marks the whole neighbourhood of the target, which keeps its nodes from being removed
      // again in this pass. Without it a row of close nodes could collapse step by step into one.
      for (const TetMesherCell* c = m.target->triangles; c != nullptr; c = c->next)
        for (TetMesherNode* p : Triangle(c)->nodes) p->passMark = 2;
    }
    n = successor;
  }
  if (count > 0) TetMesherMessage(model->params, "Merged close nodes: %d\n", count);
}

// Works in two walks: the first marks candidates while the surface is still unchanged, the second
// collapses them and tests the edges again, since earlier collapses may have altered the fans.
void ResolveOverlaps(TetMesherModel* model) {
  TetMesherSurface* s = model->surface;
  if (s->linked == 0) return;
  ClearPassMarks(model);
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->surfaceClass != kClassFeature || n->featureNeighbours == nullptr) continue;
    bool candidate = true;
    double smallest = 1e37;
    for (const TetMesherCell* c = n->featureNeighbours; c != nullptr && candidate; c = c->next) {
      TetMesherTriangle *t0, *t1;
      if (!TwoTrianglesAtEdge(n, Node(c), &t0, &t1)) {
        candidate = false;
        break;
      }
      const double dev = OverlapDeviation(t0, t1);
      // Every crease edge at the node must be folded to within 15 degrees, and at least one to
      // within 1 degree. Deviations of 12 and 0.5 mark the node; 20 and 0.5 do not.
      if (dev > 15 * kDegree) candidate = false;
      smallest = std::fmin(smallest, dev);
    }
    if (candidate && smallest < kDegree) n->passMark = 1;
  }
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    TetMesherNode* successor = n->next;
    if (n->surfaceClass == kClassFeature && n->passMark == 1) {
      n->surfaceClass = 0;
      bool merged = false;
      for (const TetMesherCell* c = n->featureNeighbours; c != nullptr && !merged; c = c->next) {
        TetMesherNode* p = Node(c);
        TetMesherTriangle* pair[2];
        if (!TwoTrianglesAtEdge(n, p, &pair[0], &pair[1]) || OverlapDeviation(pair[0], pair[1]) > kDegree)
          continue;
        for (TetMesherTriangle* t : pair) {
          TetMesherNode* x = ThirdNode(t, n, p);
          if (x == nullptr || CollapseSurfaceEdge(s, n, x, 1, -1) != 1) continue;
          if (successor == n) successor = n->next;
          TetMesherDeleteNode(model, n);
          ++count;
          ResetNeighbourhoodClasses(x);
          merged = true;
          break;
        }
      }
    }
    n = successor;
  }
  if (count > 0) TetMesherMessage(model->params, "Resolved overlaps: %d\n", count);
}

// Chooses the repair by crease count: two crease edges go to the crease case, three with exactly
// three triangles to the corner case. Sweeps repeat because a removal can expose the next fold.
int FixFoldedAreas(TetMesherModel* model) {
  int total = 0;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr;) {
      TetMesherNode* successor = n->next;
      if (n->triangles != nullptr && n->featureNeighbours != nullptr) {
        if (n->featureCount == 2)
          count += FixFoldedCrease(model, n, &successor);
        else if (n->featureCount == 3 && ListLength(n->triangles) == 3)
          count += FixFoldedCorner(model, n, &successor);
      }
      n = successor;
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) TetMesherMessage(model->params, "Fixed folded areas: %d\n", total);
  return total;
}

// Nodes are not deleted during this walk, so the plain next pointer is enough. An emptied node no
// longer has three triangles and is passed over in later sweeps.
int FixShortEdgesAtSoftCorners(TetMesherModel* model) {
  int total = 0;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->featureNeighbours == nullptr || n->featureNeighbours->next == nullptr || n->featureCount != 2 ||
          ListLength(n->triangles) != 3)
        continue;
      // The emptied node stays in the list without triangles.
      count += FixSoftCorner(model, n);
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) TetMesherMessage(model->params, "Fixed short edges at soft corners: %d\n", total);
  return total;
}

// Makes a single walk, unlike the two repeating passes, so a line element created behind the
// current node stays until another call.
void FixLineElements(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    TetMesherNode* successor = n->next;
    count += FixLineElement(model, n, &successor);
    n = successor;
  }
  if (count > 0) TetMesherMessage(model->params, "Fixed line elements: %d\n", count);
}

}  // namespace tetmesher

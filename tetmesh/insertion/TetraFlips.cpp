#include "tetmesh/insertion/TetraFlips.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"

namespace tetmesher {

namespace {

constexpr double kEdgeBand = 1e-9;

bool IsSurfaceFace(const TetMesherTetra* t, int k) {
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(t, k, f);
  return IsSurfaceTriangle(f[0], f[1], f[2]) != 0;
}

int IndexOfNeighbour(const TetMesherTetra* t, const TetMesherTetra* nb) {
  for (int k = 0; k < 4; ++k)
    if (t->neighbours[k] == nb) return k;
  return -1;
}

bool LayerLinked(const TetMesherNode* a, const TetMesherNode* b) {
  if (a->layerLinks == nullptr || b->layerLinks == nullptr) return false;
  for (const TetMesherCell* c = b->layerLinks; c != nullptr; c = c->next)
    if (c->item == a) return true;
  return false;
}

bool ShareSurfaceTriangle(const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    for (const TetMesherNode* m : t->nodes)
      if (m == b) return true;
  }
  return false;
}

// The quality of the tetrahedron of face k of t with x: the accepted ratio,
// 1e37 when the face refuses x.
double Quality(const TetMesherTetra* t, int k, const TetMesherNode* x) {
  TetMesherNode* f[3];
  TetMesherTetraFaceNodes(t, k, f);
  double r = 0.0;
  if (!CheckInsertionFace(x->xyz, f, &r)) return 1e37;
  if (r < 0.0) r = TetraAspectRatio(f[0]->xyz, f[1]->xyz, f[2]->xyz, x->xyz);
  return r;
}

// Ray directions tried in turn when a ray grazes an edge, a vertex or a plane.
const double kRayDirections[][3] = {
    {0.0, 0.0, 0.0},  // stands for the first direction, computed in place
    {0.2672612419124244, 0.5345224838248488, 0.8017837257372732},
    {-0.8017837257372732, 0.2672612419124244, 0.5345224838248488},
    {0.5345224838248488, -0.8017837257372732, 0.2672612419124244},
    {-0.3015113445777636, -0.3015113445777636, 0.9045340337332909},
    {0.6963106238227914, 0.6963106238227914, -0.1740776559556978},
};

}  // namespace

int FlipThreeToTwo(TetMesherModel* model, TetMesherTetra* t) {
  for (int i = 0; i < 3; ++i)
    for (int o = i + 1; o < 4; ++o) {
      TetMesherTetra* q = t->neighbours[i];
      TetMesherTetra* h = t->neighbours[o];
      if (q == nullptr || h == nullptr) continue;
      if (IsSurfaceFace(t, i) || IsSurfaceFace(t, o)) continue;
      if (model->stage == 26 && (q->inMatchedRegion != 0 || h->inMatchedRegion != 0)) continue;
      const int qi = IndexOfNeighbour(q, t), hi = IndexOfNeighbour(h, t);
      if (qi < 0 || hi < 0) continue;
      TetMesherNode* x = q->nodes[qi];
      if (h->nodes[hi] != x) continue;
      int e[2], n = 0;
      for (int k = 0; k < 4; ++k)
        if (k != i && k != o) e[n++] = k;
      TetMesherNode* e1 = t->nodes[e[0]];
      TetMesherNode* e2 = t->nodes[e[1]];
      if (LayerLinked(e1, e2)) continue;
      if (e1 != e2 && ShareSurfaceTriangle(e1, e2)) continue;
      const double worst = t->aspectRatio;
      if (!(Quality(t, e[1], x) < 0.8 * worst)) continue;
      if (!(Quality(t, e[0], x) < 0.8 * worst)) continue;
      TetMesherNode* f1[3];
      TetMesherTetraFaceNodes(t, e[0], f1);
      TetMesherTetra* block = TetMesherNewTetra(model);
      if (block == nullptr) return 0;
      TetMesherDeleteTetra(model, q);
      TetMesherDeleteTetra(model, h);
      ReplaceTetraNode(model, t, e2, x);
      TetMesherNode* nodes[4] = {f1[0], f1[1], f1[2], x};
      TetMesherAddTetra(model, nodes, 0, block);
      return 1;
    }
  return 0;
}

int FlipThreeToTwoPass(TetMesherModel* model) {
  model->changed = 0;
  auto wanted = [model](const TetMesherTetra* t) {
    if (t->state != kTetraNormal) return false;
    if (model->stage == 26 && t->inMatchedRegion == 1) return false;
    return t->aspectRatio >= model->aspectLimit;
  };
  // A flip changes the ratio of t only, deletes two of its neighbours and
  // puts the one tetrahedron it makes at the head of the list, behind a walk
  // in list order. So the tetrahedra the walk would flip are listed first by
  // one walk over the list (which fetches its records ahead), then looked at
  // in that order; one deleted meanwhile (its record stays in the pool, in
  // the deleted state) is passed over, as the walk would no longer meet it.
  std::vector<TetMesherTetra*> candidates;
  WalkTetraList(model, false, [&candidates, &wanted](TetMesherTetra* t) {
    if (wanted(t)) candidates.push_back(t);
  });
  int flips = 0;
  for (TetMesherTetra* t : candidates)
    if (wanted(t)) flips += FlipThreeToTwo(model, t);
  if (flips > 0) UpdateAspectStatistics(model);
  return 1;
}

int CountRayCrossings(const TetMesherSurface* surface, const double* origin, const double* dir) {
  int count = 0;
  for (const TetMesherTriangle* s = surface->triangles; s != nullptr; s = s->next) {
    const double* a = s->nodes[0]->xyz;
    const double* b = s->nodes[1]->xyz;
    const double* c = s->nodes[2]->xyz;
    double e1[3], e2[3], p[3], w[3], q[3];
    Sub(b, a, e1);
    Sub(c, a, e2);
    Cross(dir, e2, p);
    const double det = Dot(e1, p);
    double normal[3];
    Cross(e1, e2, normal);
    const double area2 = Length(normal);
    Sub(origin, a, w);
    if (std::fabs(det) <= kEdgeBand * area2) {
      // The ray runs along the plane: ambiguous when it lies in it.
      if (area2 > 0.0 && std::fabs(Dot(w, normal)) / area2 <= surface->tolerance) return -1;
      continue;
    }
    const double u = Dot(w, p) / det;
    Cross(w, e1, q);
    const double v = Dot(dir, q) / det;
    const double t = Dot(e2, q) / det;
    if (!(t > 0.0)) continue;
    const double rest = 1.0 - u - v;
    const double lowest = std::fmin(u, std::fmin(v, rest));
    if (lowest < -kEdgeBand) continue;   // clearly outside
    if (lowest <= kEdgeBand) return -1;  // on an edge or at a vertex
    double uu = 0, vv = 0, tt = 0;
    if (IntersectRayTriangle(origin, dir, a, b, c, &uu, &vv, &tt, surface->tolerance) && tt > 0.0) ++count;
  }
  return count;
}

int RemoveOutsideTetraAtFace(TetMesherModel* model) {
  const double first[3] = {std::cos(0.35) * std::cos(0.45), std::cos(0.35) * std::sin(0.45), std::sin(0.35)};
  const TetMesherSurface* surface = model->surface;
  // Nothing changes until the one deletion, after which the search ends:
  // the tetra lists of the first nodes of a run of triangles are gathered
  // side by side, so that the waits on their scattered records overlap, and
  // the triangles are then looked at in order.
  const TetMesherTriangle* run[NodeBallRun::kWidth];
  NodeBallRun balls;
  for (const TetMesherTriangle* next = surface->triangles; next != nullptr;) {
    const std::size_t size = balls.GatherTriangleRun(next, run);
    for (std::size_t j = 0; j < size; ++j) {
      const TetMesherTriangle* tri = run[j];
      TetMesherTetra* sides[2];
      int count = 0;
      for (TetMesherTetra* t : balls.Tetras(j)) {
        if (t->state == kTetraDeleted || t->state == kTetraUnlinked) continue;
        int hits = 0;
        for (const TetMesherNode* m : t->nodes) hits += (m == tri->nodes[1]) + (m == tri->nodes[2]);
        if (hits != 2) continue;
        if (count < 2) sides[count] = t;
        ++count;
      }
      if (count != 2) continue;
      for (TetMesherTetra* x : sides) {
        double g[3] = {0, 0, 0};
        for (const TetMesherNode* m : x->nodes)
          for (int k = 0; k < 3; ++k) g[k] += 0.25 * m->xyz[k];
        // A ray that grazes an edge, a vertex or a plane is cast again along
        // the next direction; when every one is ambiguous, the tetrahedron stays.
        int crossings = -1;
        for (const auto& d : kRayDirections) {
          crossings = CountRayCrossings(surface, g, &d == &kRayDirections[0] ? first : d);
          if (crossings >= 0) break;
        }
        if (crossings >= 0 && crossings % 2 == 0) {
          TetMesherDeleteTetra(model, x);
          return 1;
        }
      }
    }
  }
  return 0;
}

}  // namespace tetmesher

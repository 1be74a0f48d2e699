#include "tetmesh/quality/InternalPoints.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/edits/MeshEdits.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/queries/TetraShape.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr int kCandidate = 15;
constexpr int kClassExcluded = 11;
constexpr double kDegree = M_PI / 180.0;

bool OnSurface(const TetMesherNode* n) { return n->triangles != nullptr; }

void ResetPassMarks(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
}

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

TetMesherNode* NewNode(TetMesherModel* model, const double* p) {
  return TetMesherCreateNode(model, p, model->lastNodeId + 1);
}

void Midpoint(const TetMesherNode* a, const TetMesherNode* b, double m[3]) {
  for (int i = 0; i < 3; ++i) m[i] = 0.5 * (a->xyz[i] + b->xyz[i]);
}

// Inserted when no tetrahedron of its star would be worse than a positive
// ceiling.
bool Inserted(TetMesherModel* model, TetMesherNode* n, double ceiling = 0.0) {
  return InsertNodeDelaunay(model, n, ceiling) != 0;
}

// The worst aspect ratio of the mesh as it stands (state-3 tetrahedra
// ignored). The passes that add points take it as the ceiling of every
// tetrahedron they make: a new point may improve the mesh or leave its
// worst as it is, never make it worse than the pass found it.
double CurrentWorstRatio(const TetMesherModel* model) {
  double worst = 0.0;
  WalkTetraList(model, true, [&worst](const TetMesherTetra* t) {
    if (t->state != kTetraSpecial)
      worst = std::fmax(worst, TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
  });
  return worst;
}

bool CircumsphereHolds(const TetMesherTetra* t, const double* p) {
  return InSphereSign(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz, p) > 0.0;
}

// Whether a surface triangle of p holds r.
bool OnTriangleOf(const TetMesherNode* p, const TetMesherNode* r) { return NodesShareTriangle(p, r) != 0; }

}  // namespace

int CreateInternalPoints(TetMesherModel* model) {
  int count = 0;
  // Only nodes are made here: the walk may fetch the records ahead.
  WalkTetraList(model, true, TetraLines::kBoth, [model, &count](TetMesherTetra* t) {
    if (t->inMatchedRegion == 1 || t->visited == 1) return;
    t->visited = 1;
    const double a =
        (t->nodes[0]->size + t->nodes[1]->size + t->nodes[2]->size + t->nodes[3]->size) * 0.25 * 0.5;
    if (!(a > 0.0)) return;
    int order[4];
    if (SortFacesByNeighbour(t, order) != 1) return;
    if (!OnSurface(t->nodes[0]) || !OnSurface(t->nodes[1]) || !OnSurface(t->nodes[2]) || !OnSurface(t->nodes[3]))
      return;
    const int k = order[0];
    TetMesherNode* P = t->nodes[k];
    TetMesherNode* R = nullptr;
    double best = 0.0;
    for (int i = 0; i < 4; ++i) {
      TetMesherNode* q = t->nodes[i];
      if (i == k || OnTriangleOf(P, q)) continue;
      const double d = Distance(P->xyz, q->xyz);
      if (R == nullptr || d < best) {
        R = q;
        best = d;
      }
    }
    if (R == nullptr) return;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(t, k, f);
    const double m = DistanceToPlane(P, f[0], f[1], f[2]);
    if (m >= 0.2 * a) {
      double mid[3];
      Midpoint(R, P, mid);
      TetMesherNode* c = NewNode(model, mid);
      if (c == nullptr) return;
      c->size = a;
      c->tetraHint = t;
      c->opposite = R;
      c->kind = kCandidate;
      ++count;
    }
  });
  if (count > 0) {
    TetMesherMessage(model->params, "Internal points created: %d.\n", count);
    return 1;
  }
  return 0;
}

int InsertInternalPoints(TetMesherModel* model) {
  ++model->stampCounter;
  const double ceiling = CurrentWorstRatio(model);
  int total = 0;
  for (int sweep = 0; sweep < 3; ++sweep) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->kind != kCandidate) continue;
      const std::uint32_t stamp = static_cast<std::uint32_t>(++model->stampCounter);
      TetMesherTetra* start = nullptr;
      if (n->tetraHint != nullptr && n->tetraHint->state != kTetraDeleted) start = n->tetraHint;
      if (start == nullptr && model->bins != nullptr) {
        TetMesherNode* near = FindNearestBinNode(model->bins, n);
        for (const TetMesherCell* c = near != nullptr ? near->tetras : nullptr; c != nullptr && start == nullptr;
             c = c->next) {
          TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
          t->stamp = stamp;
          if (CircumsphereHolds(t, n->xyz)) start = t;
        }
      }
      if (start == nullptr) start = LocateConflictTetra(model, n);
      for (TetMesherTetra* t = model->tetras; start == nullptr && t != nullptr; t = t->next) {
        t->stamp = stamp;
        if (CircumsphereHolds(t, n->xyz)) start = t;
      }
      if (start == nullptr) continue;
      start->stamp = stamp;
      if (model->stage == 53) {
        int edge[2], face = 0;
        if (start->inMatchedRegion == 1 ||
            (IsPointOnTetraEdge(n->xyz, start, edge) == 0 && IsPointOnTetraFace(n->xyz, start, &face) == 0 &&
             AllFacesAcceptPoint(n->xyz, start) == 0)) {
          TetMesherTetra* other = SearchTetraFromNearestNode(n, start);
          if (other != nullptr) start = other;
        }
      }
      if ((model->stage == 26 || model->stage == 53) && start->inMatchedRegion == 1) continue;
      ClearCavity(model);
      GrowCavity(model, n, start);
      if (FillCavity(model, n, ceiling) == 1) {
        if (model->bins != nullptr) AddNodeToBins(model->bins, n);
        n->kind = kNodeMesh;
        ++count;
      }
      ClearCavity(model);
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, "Internal points added: %d.\n", total);
    return 1;
  }
  return 0;
}

int InsertNodesNearUnmatchedSurface(TetMesherModel* model) {
  ResetPassMarks(model);
  const double ceiling = CurrentWorstRatio(model);
  int count = 0;
  const int layers = model->params->layerCount;
  // Only the insertions below read the mesh until the loop ends: each new
  // node is fresh (no start hint of its own), the ceiling test computes the
  // ratios of the star itself, and the records of the tetrahedra a fill
  // deletes can serve the next fill instead of growing the pool by a few
  // hundred megabytes on a large mesh. The model's hint tetrahedron is kept
  // out of that reuse (see FillCavity).
  BeginBulkInsertion(model);
  // The node at depth i * size below a surface node, along the normal.
  const auto tryBelow = [model, ceiling, &count](TetMesherNode* n, const double* normal, int i) {
    const double b = n->size;
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = n->xyz[k] - normal[k] * b * i;
    TetMesherNode* c = NewNode(model, p);
    if (c == nullptr) return;
    c->size = b;
    c->opposite = n;
    c->kind = kCandidate;
    if (Inserted(model, c, ceiling)) {
      c->kind = kNodeMesh;
      c->layer = i;
      ++count;
    }
  };
  // Nothing the choice of the surface nodes reads changes during the loop
  // (their layers, partners, sizes, classes and surface triangles; the new
  // nodes are of no class), so the smooth nodes chosen at the first layer,
  // with their normals, are those of every later layer, in the same order.
  struct Site {
    TetMesherNode* node;
    double normal[3];
  };
  std::vector<Site> smooth;
  for (TetMesherNode* n = layers >= 1 ? model->nodes : nullptr; n != nullptr; n = n->next) {
    if (n->layer > 0 || n->partners != nullptr || n->size < 0.0) continue;
    bool pairedTriangle = false;
    for (const TetMesherCell* c = n->triangles; c != nullptr && !pairedTriangle; c = c->next) {
      const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
      for (const TetMesherNode* v : t->nodes)
        if (v != nullptr && v->partners != nullptr) pairedTriangle = true;
    }
    if (pairedTriangle) continue;
    double normal[3];
    if (n->surfaceClass == kClassSmooth) {
      if (MeanSurfaceNormal(n, normal) == 0) continue;
      smooth.push_back(Site{n, {normal[0], normal[1], normal[2]}});
    } else if (n->surfaceClass == kClassFeature && OnReentrantEdge(n) == 1) {
      if (FeatureEdgeNormal(n, normal) == 0) continue;
    } else {
      continue;
    }
    tryBelow(n, normal, 1);
  }
  for (int i = 2; i <= layers; ++i)
    for (const Site& site : smooth) tryBelow(site.node, site.normal, i);
  EndBulkInsertion(model);
  if (count > 0) {
    TetMesherMessage(model->params, "Inserted nodes near unmatched surface: %d.\n", count);
    UpdateAspectStatistics(model);
  }
  return count;
}

int InsertCylinderNodes(TetMesherModel* model) {
  ResetPassMarks(model);
  const double ceiling = CurrentWorstRatio(model);
  int cylinders = 0, nodes = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->layer > 0 || n->partners != nullptr || n->size < 0.0 || n->surfaceClass != kClassSmooth) continue;
    if (!IsRightAngleFeatureFan(n)) continue;
    TetMesherCell* ring = FeatureLoopAroundNode(n);
    if (ring == nullptr) continue;
    double g[3] = {0, 0, 0};
    int k = 0;
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next, ++k)
      for (int i = 0; i < 3; ++i) g[i] += NodeOf(c)->xyz[i];
    for (int i = 0; i < 3; ++i) g[i] /= k;
    TetMesherNode* centre = NewNode(model, g);
    if (centre != nullptr) {
      centre->kind = kCandidate;
      if (Inserted(model, centre, ceiling)) {
        centre->kind = kNodeMesh;
        centre->layer = 1;
        ++cylinders;
        ++nodes;
        bool skip = false;
        for (const TetMesherCell* c = ring; c != nullptr; c = c->next) {
          if (skip) {
            skip = false;
            continue;
          }
          double m[3];
          Midpoint(NodeOf(c), centre, m);
          TetMesherNode* x = NewNode(model, m);
          if (x == nullptr) break;
          x->kind = kCandidate;
          if (Inserted(model, x, ceiling)) {
            x->kind = kNodeMesh;
            x->layer = 1;
            ++nodes;
            skip = true;
          }
        }
      }
    }
    FreeCells(ring);
  }
  if (nodes > 0) {
    TetMesherMessage(model->params, "Inserted nodes for %d cylinders: %d.\n", cylinders, nodes);
    UpdateAspectStatistics(model);
  }
  return nodes;
}

int ResolveBoundaryToBoundaryEdges(TetMesherModel* model) {
  ResetPassMarks(model);
  const double ceiling = CurrentWorstRatio(model);
  int count = 0;
  const int layers = model->params->layerCount;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (!OnSurface(n)) continue;
    TetMesherCell* list = CollectSurfaceNeighboursOffTriangles(n);
    TetMesherNode* Q = nullptr;
    double lowest = M_PI;
    for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      const double e = std::fmin(ElevationAngle(n, q), ElevationAngle(q, n));
      if (e < lowest) {
        lowest = e;
        Q = q;
      }
    }
    FreeCells(list);
    if (Q == nullptr || !(lowest > 3.0 * kDegree)) continue;
    double m[3];
    Midpoint(n, Q, m);
    TetMesherNode* R = NewNode(model, m);
    if (R == nullptr) continue;
    const double l = layers > 0 ? Distance(n->xyz, Q->xyz) / layers : Distance(n->xyz, Q->xyz);
    R->size = l;
    if (n->sizeLock != 2) n->size = l;
    if (Q->sizeLock != 2) Q->size = l;
    if (!Inserted(model, R, ceiling)) {
      TetMesherRegion* shell = EdgeShellRegion(n, Q, 1);
      if (shell != nullptr) {
        const double A = std::fmax(shell->worstRatio, 30.0);
        double g[3] = {0, 0, 0}, total = 0.0;
        for (const TetMesherCell* c = shell->faces; c != nullptr; c = c->next) {
          const TetMesherCavityFace* f = static_cast<const TetMesherCavityFace*>(c->item);
          double u[3], v[3], w[3];
          Sub(f->nodes[1]->xyz, f->nodes[0]->xyz, u);
          Sub(f->nodes[2]->xyz, f->nodes[0]->xyz, v);
          Cross(u, v, w);
          const double area = 0.5 * Length(w);
          for (int i = 0; i < 3; ++i) g[i] += area * (f->nodes[0]->xyz[i] + f->nodes[1]->xyz[i] + f->nodes[2]->xyz[i]) / 3.0;
          total += area;
        }
        if (total > 0.0) {
          for (int i = 0; i < 3; ++i) g[i] /= total;
          // Below A as the refill rule asks, and no worse than the mesh
          // was: a refill that raised the worst ratio would be a step back
          // that no later pass is sure to undo.
          if (RegionAcceptsPoint(shell, R, g) == 1 && shell->worstRatio < A && shell->worstRatio <= ceiling) {
            Copy(g, R->xyz);
            FillRegionFromNode(model, shell, R);
          }
        }
        FreeRegionShallow(shell);
      }
    }
    if (R->tetras != nullptr) {
      R->kind = kNodeMesh;
      R->layer = 1;
      ++count;
    }
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Resolved internal edges with two boundary nodes: %d\n", count);
    if (model->params->extraChecks != 0) CheckSurfaceEdges(model);
    UpdateAspectStatistics(model);
  }
  return count;
}

namespace {

// The worst live tetrahedron (state 3 aside; the first of equally bad ones
// in the node's tetra list) of the nodes ahead in a walk over the node list,
// found a run of nodes at a time: their tetra lists are walked side by side and the
// tetrahedra fetched ahead, so that on a large mesh the cache misses of
// several balls overlap. A repair changes the mesh: the walk says so, the
// run found before no longer counts and the next one starts short, doubling
// while the mesh stays as it is.
class WorstAhead {
 public:
  static constexpr std::size_t kWidth = NodeBallRun::kWidth;

  // The worst live tetrahedron of n; looked at names the nodes the walk
  // will ask for after n (it is asked only for the next node on).
  template <class LookedAt>
  TetMesherTetra* Of(TetMesherNode* n, LookedAt lookedAt) {
    if (at_ >= nodes_.size() || nodes_[at_] != n) Gather(n, lookedAt);
    return worst_[at_++];
  }
  void MeshChanged() {
    nodes_.clear();
    at_ = 0;
    width_ = 1;
  }

 private:
  template <class LookedAt>
  void Gather(TetMesherNode* n, LookedAt lookedAt) {
    nodes_.clear();
    at_ = 0;
    for (TetMesherNode* m = n; m != nullptr && nodes_.size() < width_; m = m->next)
      if (m == n || lookedAt(m)) nodes_.push_back(m);
    const std::size_t count = nodes_.size();
    run_.GatherTetras(nodes_.data(), count);
    worst_.assign(count, nullptr);
    for (std::size_t j = 0; j < count; ++j) {
      TetMesherTetra* worst = nullptr;
      for (TetMesherTetra* t : run_.Tetras(j)) {
        if (t->state == kTetraSpecial) continue;
        if (worst == nullptr || t->aspectRatio > worst->aspectRatio) worst = t;
      }
      worst_[j] = worst;
    }
    width_ = std::min(2 * width_, kWidth);
  }

  std::vector<TetMesherNode*> nodes_;
  std::vector<TetMesherTetra*> worst_;
  NodeBallRun run_;
  std::size_t at_ = 0;
  std::size_t width_ = kWidth;
};

// Marks the nodes of t when it is live and its ratio not below the limit;
// whether it is.
bool MarkTetraAtLimit(const TetMesherTetra* t, double limit, std::vector<char>& marks) {
  if (t->state == kTetraSpecial || t->aspectRatio < limit) return false;
  for (const TetMesherNode* n : t->nodes) {
    if (n == nullptr || n->id < 0) continue;
    const std::size_t id = static_cast<std::size_t>(n->id);
    if (id >= marks.size()) marks.resize(id + 1, 0);
    marks[id] = 1;
  }
  return true;
}

// Marks, by node id, the nodes of the live tetrahedra (state 3 aside) whose
// stored ratio is not below the limit: the only nodes for which
// the worst live tetrahedron can be at or above it. Returns the number of those
// tetrahedra.
long MarkNodesAtLimit(const TetMesherModel* model, double limit, std::vector<char>& marks) {
  std::fill(marks.begin(), marks.end(), 0);
  long count = 0;
  WalkTetraList(model, false, [limit, &marks, &count](const TetMesherTetra* t) {
    if (MarkTetraAtLimit(t, limit, marks)) ++count;
  });
  return count;
}

// Keeps the marks true after a change of the mesh that made tetrahedra and
// deleted some but left every other tetrahedron (its nodes, ratio and
// state) and every node position as it was: only a tetrahedron made since
// the one numbered last can put a node at the limit. New tetrahedra come
// first in the list, with ids above every older one.
void MarkNewTetrasAtLimit(const TetMesherModel* model, double limit, int last, std::vector<char>& marks) {
  for (const TetMesherTetra* t = model->tetras; t != nullptr && t->id > last; t = t->next)
    MarkTetraAtLimit(t, limit, marks);
}

// Whether the node may have a tetrahedron at the limit; a node outside the
// marked range (negative id, or made after the marking) always may.
bool MayBeAtLimit(const TetMesherNode* n, const std::vector<char>& marks) {
  return n->id < 0 || static_cast<std::size_t>(n->id) >= marks.size() || marks[static_cast<std::size_t>(n->id)] != 0;
}

// Splits edge a-b at p when that keeps every new ratio at most limit; the
// new node (kind 9) or null.
TetMesherNode* SplitEdgeAt(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, const double* p, double limit) {
  double worst = 0.0;
  if (EdgeSplitWorstRatio(model, a, b, p, &worst) != 1 || worst > limit) return nullptr;
  TetMesherNode* m = NewNode(model, p);
  if (m == nullptr) return nullptr;
  m->kind = kNodeMesh;
  if (SplitEdge(model, a, b, m) != 1) return nullptr;
  return m;
}

int RepairTetra(TetMesherModel* model, TetMesherNode* N, TetMesherTetra* T) {
  const double ratio = T->aspectRatio;
  int a = 0, b = 0, f = 0, e = 0;
  if (IsSliverTetra(T, &a, &b, &f, &e)) {
    int rest[2], k = 0;
    for (int i = 0; i < 4; ++i)
      if (i != a && i != b && k < 2) rest[k++] = i;
    return SplitOppositeEdges(model, T, rest[0], rest[1], a, b) == 1 ? 1 : 0;
  }
  int k = 0, i = 0, j = 0;
  if (FindNodeOnFaceEdge(T, &k, &i, &j)) {
    TetMesherNode* P = T->nodes[k];
    TetMesherNode* E = T->nodes[i];
    TetMesherNode* F = T->nodes[j];
    int done = 0;
    if (NodesShareTriangle(E, F) == 0 && model->stage == 43) done = RemoveEdgeByBestNode(model, E, F);
    if (done != 1) {
      double D[3];
      FootOnLine(P, E, F, D);
      TetMesherNode* m = SplitEdgeAt(model, E, F, D, ratio);
      if (m != nullptr) {
        MergeInternalNode(model, m);
        done = 1;
      }
    }
    return done == 1 ? 1 : 0;
  }
  if (FindCapNode(T, &k)) return SplitFaceAtApexProjection(model, T, k) == 1 ? 1 : 0;
  const double h = TetraLongestEdge(T, &i, &j);
  int rest[2], n = 0;
  for (int m = 0; m < 4; ++m)
    if (m != i && m != j && n < 2) rest[n++] = m;
  TetMesherNode* fi[3];
  TetMesherNode* fj[3];
  TetMesherTetraFaceNodes(T, i, fi);
  TetMesherTetraFaceNodes(T, j, fj);
  double n1[3], n2[3];
  UnitTriangleNormal(fi[0]->xyz, fi[1]->xyz, fi[2]->xyz, n1);
  UnitTriangleNormal(fj[0]->xyz, fj[1]->xyz, fj[2]->xyz, n2);
  const double other = Distance(T->nodes[rest[0]]->xyz, T->nodes[rest[1]]->xyz);
  if (VectorAngle(n1, n2) < 60.0 * kDegree && h > 2.0 * other) {
    if (NodesShareTriangle(T->nodes[i], T->nodes[j]) != 0) return 0;
    double mid[3];
    Midpoint(T->nodes[i], T->nodes[j], mid);
    return SplitEdgeAt(model, T->nodes[i], T->nodes[j], mid, ratio) != nullptr ? 1 : 0;
  }
  int c = 0, m = 0, r0 = 0, r1 = 0;
  // A surface node at a wedge stays: merging it into a neighbour would take
  // a point of the input surface out of the mesh.
  if (!OnSurface(N) && IsWedgeAtNode(T, N, &c, &m, &r0, &r1)) return MergeInternalNode(model, N) == 1 ? 1 : 0;
  return 0;
}

}  // namespace

// One marking a sweep: walking the tetra list costs a good part of a
// sweep over the balls, so marking again after a repair seldom pays; the
// last sweep of a limit, which usually repairs nothing, is the one it saves.
int SplitHighAspectTetras(TetMesherModel* model) { return SplitHighAspectTetras(model, 1); }

int SplitHighAspectTetras(TetMesherModel* model, int maxMarkings) {
  model->stage = 43;
  if (!(model->aspectLimit < model->worstAspectRatio)) return 0;
  int total = 0;
  // The nodes looked at are those of tetrahedra at the limit, found by one
  // pass over the tetra list instead of the ball of every node. A repair
  // (tried, whether it succeeds or not) splits, swaps and merges: it makes
  // tetrahedra and deletes some, moves no node and leaves the ratios and
  // states of the other tetrahedra, so the nodes of the new tetrahedra at
  // the limit are marked after it. A cut that gave an existing tetrahedron
  // another node (counted in replacedTetraNodes) changed that tetrahedron
  // in place: the marks are then made again, up to maxMarkings markings in
  // a sweep, and the rest of the sweep looks at every node. A node looked
  // at without a tetrahedron at the limit loses its mark: a sweep that kept
  // its marks true to the end hands them to the next one, which then need
  // not walk the tetrahedra for them (with nothing at the limit it finds
  // nothing to repair, as the marking would have told).
  std::vector<char> marks(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, 0);
  bool handedOn = false;
  for (int sweep = 0; sweep < 11; ++sweep) {
    if (!handedOn && MarkNodesAtLimit(model, model->aspectLimit, marks) == 0) break;  // nothing to repair
    bool marked = maxMarkings > 0;
    int markings = 1;
    int lastTetraId = model->lastTetraId;
    int count = 0;
    auto lookedAt = [&](const TetMesherNode* N) {
      return !(N->kind == kNodeDeleted || N->surfaceClass == kClassExcluded || (marked && !MayBeAtLimit(N, marks)));
    };
    WorstAhead ahead;
    // The node records lie scattered, and most are only read for the test
    // above. The repairs delete nodes, so the walk cannot be WalkNodeList,
    // but it fetches the records ahead the same way (a deleted record is
    // only fetched, never read, and the nodes visited are the list's own).
    NodeFetchAhead fetch(model);
    for (TetMesherNode* N = model->nodes; N != nullptr;) {
      fetch.Meet(N);
      TetMesherNode* next = N->next;
      if (!lookedAt(N)) {
        N = next;
        continue;
      }
      TetMesherTetra* T = ahead.Of(N, lookedAt);
      if (T == nullptr || T->aspectRatio < model->aspectLimit) {
        if (marked && N->id >= 0 && static_cast<std::size_t>(N->id) < marks.size())
          marks[static_cast<std::size_t>(N->id)] = 0;
        N = next;
        continue;
      }
      // No corner tetrahedron is cut off at a surface node: its removal
      // would take the node, a point of the input surface, out of the mesh
      // and replace the surface around it by the inner face.
      ahead.MeshChanged();
      const int replaced = model->replacedTetraNodes;
      count += RepairTetra(model, N, T);
      if (marked) {
        if (model->replacedTetraNodes == replaced) {
          MarkNewTetrasAtLimit(model, model->aspectLimit, lastTetraId, marks);
        } else if (markings < maxMarkings) {
          MarkNodesAtLimit(model, model->aspectLimit, marks);
          ++markings;
        } else {
          marked = false;
        }
        lastTetraId = model->lastTetraId;
      }
      N = next;
    }
    handedOn = marked;
    total += count;
    if (count == 0) break;
  }
  return total;
}

int ResolveLongInternalEdges(TetMesherModel* model) {
  ResetPassMarks(model);
  const double f = model->params->edgeRatioLimit;
  int total = 0, last = 0;
  const int sweeps = model->params->layerCount + 1;
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (OnSurface(n) || n->firstPair == nullptr || n->size < 0.0) continue;
      TetMesherCell* list = CollectInteriorNeighbours(n);
      TetMesherNode* Q = nullptr;
      double far = 0.0;
      for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
        TetMesherNode* q = NodeOf(c);
        if (q->layer == 0 || NodesLinkedByPair(n, q)) continue;
        const double d = Distance(n->xyz, q->xyz);
        if (Q == nullptr || d > far) {
          far = d;
          Q = q;
        }
      }
      FreeCells(list);
      if (Q == nullptr || Q->size < 0.0 || !(far > f * n->size) || !(far > f * Q->size)) continue;
      double m[3];
      Midpoint(n, Q, m);
      TetMesherNode* x = NewNode(model, m);
      if (x == nullptr) continue;
      x->kind = kNodeMesh;
      if (Inserted(model, x) || SplitEdge(model, n, Q, x) == 1) {
        x->kind = kNodeMesh;
        ++count;
      }
    }
    total += count;
    last = count;
    if (count == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, "Resolved internal long edges: %d\n", total);
    UpdateAspectStatistics(model);
  }
  return last;
}

int ResolveSurfaceToCentreEdges(TetMesherModel* model) {
  ResetPassMarks(model);
  const int H = model->middleLayer;
  if (H < 2) return 0;
  int total = 0, last = 0;
  for (int sweep = 0; sweep < 3; ++sweep) {
    NumberDepths(model);
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (!OnSurface(n)) continue;
      TetMesherCell* list = CollectInteriorNeighbours(n);
      TetMesherNode* Q = nullptr;
      double far = 0.0;
      for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
        TetMesherNode* q = NodeOf(c);
        if (q->layer != H) continue;
        const double d = Distance(n->xyz, q->xyz);
        if (Q == nullptr || d > far) {
          far = d;
          Q = q;
        }
      }
      FreeCells(list);
      if (Q == nullptr || !(far > 0.5 * n->size)) continue;
      double m[3];
      Midpoint(n, Q, m);
      TetMesherNode* x = NewNode(model, m);
      if (x == nullptr) continue;
      x->kind = kNodeMesh;
      if (Inserted(model, x)) ++count;
    }
    total += count;
    last = count;
    if (count == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, "Resolved internal edges from surface to center: %d\n", total);
    UpdateAspectStatistics(model);
  }
  return last;
}

}  // namespace tetmesher

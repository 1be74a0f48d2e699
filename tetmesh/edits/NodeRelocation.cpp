#include "tetmesh/edits/NodeRelocation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/ScratchStore.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr int kClassMeshOnly = 9;
constexpr int kClassExcluded = 11;
constexpr int kMoveTries = 5;
constexpr double kShrink = 0.8;

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

// The tetrahedra of nodes as their own lists give them, copied the first
// time a node is asked for. The relocation sweeps move nodes but make and
// delete no tetrahedron, so the copies stay true through them, and a later
// look at a node reads a compact array instead of following its chain of
// cells again. A node outside the known ids is read from its cells on every
// request.
class NodeTetraLists {
 public:
  struct Span {
    TetMesherTetra* const* tetras;
    std::size_t count;
  };
  explicit NodeTetraLists(const TetMesherModel* model)
      : first_(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, -1),
        count_(first_.size(), 0),
        owner_(first_.size(), nullptr) {
    tetras_.reserve(4 * static_cast<std::size_t>(std::max(model->tetraCount, 0)));
  }
  // The copied list of the node, empty when it was not copied yet.
  Span Copied(const TetMesherNode* n) const {
    const bool known = n->id >= 0 && static_cast<std::size_t>(n->id) < first_.size();
    if (!known || owner_[n->id] != n) return {nullptr, 0};
    return {tetras_.data() + first_[n->id], static_cast<std::size_t>(count_[n->id])};
  }
  // Valid until the next request.
  Span Of(const TetMesherNode* n) {
    const bool known = n->id >= 0 && static_cast<std::size_t>(n->id) < first_.size();
    if (!known || (owner_[n->id] != nullptr && owner_[n->id] != n)) {
      scratch_.clear();
      Read(n, scratch_);
      return {scratch_.data(), scratch_.size()};
    }
    if (owner_[n->id] == nullptr) {
      owner_[n->id] = n;
      first_[n->id] = static_cast<long>(tetras_.size());
      Read(n, tetras_);
      count_[n->id] = static_cast<int>(tetras_.size() - static_cast<std::size_t>(first_[n->id]));
    }
    return {tetras_.data() + first_[n->id], static_cast<std::size_t>(count_[n->id])};
  }
  // Copies the lists of the nodes not copied yet, walking their chains
  // side by side so that the cache misses of several nodes overlap. The
  // copies are what Of would make.
  void Load(TetMesherNode* const* nodes, std::size_t count) {
    TetMesherNode* fresh[NodeBallRun::kWidth];
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      TetMesherNode* n = nodes[i];
      const bool known = n->id >= 0 && static_cast<std::size_t>(n->id) < first_.size();
      if (!known || owner_[n->id] != nullptr) continue;
      if (std::find(fresh, fresh + k, n) != fresh + k) continue;
      fresh[k++] = n;
      if (k == NodeBallRun::kWidth) {
        LoadRun(fresh, k);
        k = 0;
      }
    }
    if (k > 0) LoadRun(fresh, k);
  }

 private:
  // The cells first, asking for each tetrahedron on the way, so that the
  // tetrahedra arrive while the chain of cells is followed.
  static void Read(const TetMesherNode* n, std::vector<TetMesherTetra*>& out) {
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      __builtin_prefetch(&t->aspectRatio);
      out.push_back(t);
    }
  }
  void LoadRun(TetMesherNode* const* nodes, std::size_t count) {
    run_.GatherTetras(nodes, count);
    for (std::size_t j = 0; j < count; ++j) {
      const TetMesherNode* n = nodes[j];
      const std::vector<TetMesherTetra*>& list = run_.Tetras(j);
      owner_[n->id] = n;
      first_[n->id] = static_cast<long>(tetras_.size());
      count_[n->id] = static_cast<int>(list.size());
      tetras_.insert(tetras_.end(), list.begin(), list.end());
    }
  }
  NodeBallRun run_;
  std::vector<long> first_;
  std::vector<int> count_;
  std::vector<const TetMesherNode*> owner_;
  std::vector<TetMesherTetra*> tetras_;
  std::vector<TetMesherTetra*> scratch_;
};

// The node's tetrahedron with the largest ratio (0 without tetrahedra).
double WorstOf(NodeTetraLists::Span s) {
  double w = 0.0;
  // A plain comparison skips a ratio that is not a number, as std::fmax
  // does, without the library call.
  for (std::size_t i = 0; i < s.count; ++i) {
    const double r = s.tetras[i]->aspectRatio;
    if (r > w) w = r;
  }
  return w;
}

// The node's tetrahedra in the order of its own list.
NodeTetraLists::Span CellsOf(const TetMesherNode* n, std::vector<TetMesherTetra*>& out) {
  out.clear();
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) out.push_back(static_cast<TetMesherTetra*>(c->item));
  return {out.data(), out.size()};
}

// SetNodePosition with the node's tetrahedra given.
void PlaceNode(TetMesherNode* n, const double* p, NodeTetraLists::Span s) {
  n->kind = kNodeMoved;
  Copy(p, n->xyz);
  for (std::size_t i = 0; i < s.count; ++i) {
    TetMesherTetra* t = s.tetras[i];
    t->aspectRatio = TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  }
}

void Blend(const double* a, const double* b, double t, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = (1.0 - t) * a[i] + t * b[i];
}

// Moves the node unless it is locked.
void MoveTo(TetMesherNode* n, const double* p) {
  if (n->sizeLock != 2) SetNodePosition(n, p);
}

// The unit normal of the face p[0] p[1] p[2], (p1 - p0) x (p2 - p0), as
// ComputeRegionFaceNormals computes it; returns the length of that cross
// product (twice the face's area).
double FaceUnitNormal(const double* const p[3], double normal[3]) {
  const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  normal[0] = u[1] * v[2] - u[2] * v[1];
  normal[1] = u[2] * v[0] - u[0] * v[2];
  normal[2] = u[0] * v[1] - u[1] * v[0];
  return NormalizeVector(normal);
}

// A face of a node's ball opposite the node, with its unit normal computed
// as ComputeRegionFaceNormals does.
struct OppositeFace {
  const double* p[3];
  double cross[3];  // (p1 - p0) x (p2 - p0), the normal before its scaling
  double cross2;    // its squared length
  double longest2;  // the largest squared length of the face's edges
  bool holdsNode;   // the node itself is one of its corners
};

// The unscaled normal and the edge lengths of a face.
template <typename Face>
void MeasureFace(Face& face) {
  double u[3], v[3];
  Sub(face.p[1], face.p[0], u);
  Sub(face.p[2], face.p[0], v);
  Cross(u, v, face.cross);
  face.cross2 = Dot(face.cross, face.cross);
  face.longest2 = std::max({Dot(u, u), Dot(v, v), SquaredDistance(face.p[1], face.p[2])});
}

// The side test of RegionAcceptsPoint for p and a face, first made without
// roots or divisions: with s = (p - p0) . cross, the distance of p from the
// face's plane is s / |cross|. When s is negative and s^2 exceeds
// |cross|^2 (m + e)^2, m the merge distance with a relative margin and e a
// margin for the rounding of the dot products (1e-8 of |p - p0|), the
// distance with the unit normal is surely below -merge: p is inside, and
// -s (6 times the volume of the tetrahedron p makes with the face) is
// returned. Otherwise the face is tested with its unit normal as the
// region does: 0 when p is inside, -1 when it is not.
template <typename Face>
double InsideFace(const Face& f, const double* p, double merge) {
  const double* p0 = f.p[0];
  const double d[3] = {p[0] - p0[0], p[1] - p0[1], p[2] - p0[2]};
  const double s = Dot(d, f.cross);
  const double e = merge * (1.0 + 1e-6) + 1e-8 * (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]));
  if (s < 0.0 && s * s > f.cross2 * (e * e)) return -s;
  double normal[3];
  FaceUnitNormal(f.p, normal);
  const double side = (p[0] - p0[0]) * normal[0] + (p[1] - p0[1]) * normal[1] + (p[2] - p0[2]) * normal[2];
  return side > -merge ? -1.0 : 0.0;
}

// Whether the tetrahedron of p with a face that InsideFace found surely
// inside (volume6 = 6 V > 0) surely has a ratio below bound. The ratio is
// L A / (3 V k) with L the longest edge, A the largest face area and k the
// normalising constant just above 1.2247; every face's area is at most
// L^2 / 2, so the ratio is at most L^3 / (6 V k). The margin (0.999) lies
// far beyond rounding.
template <typename Face>
bool SurelyBelow(const Face& f, const double* p, double volume6, double bound) {
  const double l2 = std::max({f.longest2, SquaredDistance(p, f.p[0]), SquaredDistance(p, f.p[1]),
                              SquaredDistance(p, f.p[2])});
  const double scale = 0.999 * bound * 1.2247 * volume6;
  return l2 * l2 * l2 < scale * scale;
}

// Appends nodes to a list unless listed already since the last Start,
// telling them apart by a stamp kept by node id instead of a search of the
// list. A node whose id is negative, or whose id another node of the same
// list carries too, is searched for in the list.
class ListedOnce {
 public:
  void Start() {
    if (++stamp_ == 0) {  // the stamps wrapped round: none may match
      std::fill(stampOf_.begin(), stampOf_.end(), 0u);
      stamp_ = 1;
    }
  }
  void Add(TetMesherNode* m, std::vector<TetMesherNode*>& list) {
    if (m != nullptr && m->id >= 0) {
      const std::size_t id = static_cast<std::size_t>(m->id);
      if (id >= stampOf_.size()) {
        stampOf_.resize(id + 1, 0u);
        nodeOf_.resize(id + 1, nullptr);
      }
      if (stampOf_[id] != stamp_) {
        stampOf_[id] = stamp_;
        nodeOf_[id] = m;
        list.push_back(m);
        return;
      }
      if (nodeOf_[id] == m) return;
    }
    if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
  }

 private:
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> stampOf_;
  std::vector<const TetMesherNode*> nodeOf_;
};

// The ball of a node as NodeBallRegion lists it, kept in arrays: the faces
// opposite the node and the face nodes in the order of the region's node
// list. False where NodeBallRegion finds a face without a node.
bool ReadBall(TetMesherNode* n, NodeTetraLists::Span s, std::vector<OppositeFace>& faces,
              std::vector<TetMesherNode*>& nodes) {
  thread_local ListedOnce listed;
  listed.Start();
  faces.clear();
  nodes.clear();
  for (std::size_t i = 0; i < s.count; ++i) {
    const TetMesherTetra* t = s.tetras[i];
    for (int k = 0; k < 4; ++k) {
      if (t->nodes[k] != n) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      if (f[0] == nullptr || f[1] == nullptr || f[2] == nullptr) return false;
      OppositeFace face{{f[0]->xyz, f[1]->xyz, f[2]->xyz}, {0.0, 0.0, 0.0}, 0.0, 0.0,
                        f[0] == n || f[1] == n || f[2] == n};
      MeasureFace(face);
      faces.push_back(face);
      for (TetMesherNode* m : f) listed.Add(m, nodes);
    }
  }
  // The region's list is built newest first.
  std::reverse(nodes.begin(), nodes.end());
  return true;
}

// Whether the node may stand at p with every tetrahedron it would make with
// the faces below limit (worst written): what RegionAcceptsPoint on the
// ball with its normals and a bound of at least limit, followed by the test
// worstRatio < limit, answers. The answer does not depend on the order in
// which the faces are looked at: the side tests come first, and the face
// that failed last (hint) is measured first. Once a ratio is known, a face
// whose ratio is surely below it (SurelyBelow) can change neither the worst
// ratio nor the answer and is not measured.
bool FacesAcceptBelow(const TetMesherModel* model, const std::vector<OppositeFace>& faces, bool skipOwn,
                      const double* p, double limit, double* worst, std::size_t* hint) {
  const double merge = model->surface->mergeDistance;
  thread_local std::vector<double> inside;  // InsideFace of each face looked at
  inside.resize(faces.size());
  int evaluated = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const OppositeFace& f = faces[i];
    if (skipOwn && f.holdsNode) continue;
    inside[i] = InsideFace(f, p, merge);
    if (inside[i] < 0.0) return false;
    ++evaluated;
  }
  if (evaluated == 0) return false;
  const bool capped = model->params->skipPointAspectLimit == 0;
  const double cap = model->params->insertionAspectLimit;
  double w = 0.0;
  auto below = [&](std::size_t i) {
    const OppositeFace& f = faces[i];
    if (w > 0.0 && inside[i] > 0.0 && SurelyBelow(f, p, inside[i], w)) return true;
    const double ratio = TetraAspectRatio(f.p[0], f.p[1], f.p[2], p);
    if (capped && ratio > cap) return false;
    w = std::max(w, ratio);
    return w < limit;
  };
  const std::size_t first = *hint < faces.size() && !(skipOwn && faces[*hint].holdsNode) ? *hint : faces.size();
  if (first < faces.size() && !below(first)) return false;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (i == first || (skipOwn && faces[i].holdsNode)) continue;
    if (!below(i)) {
      *hint = i;
      return false;
    }
  }
  *worst = w;
  return true;
}

// MaxRelativeDistance over the nodes (the value only, which does not depend
// on their order); false where that returns null.
bool RelativeDistance(const double* x, const std::vector<TetMesherNode*>& nodes, double* v) {
  for (const TetMesherNode* m : nodes)
    if (m->size < 0.0) return false;
  double value = 0.0;
  bool found = false;
  for (const TetMesherNode* m : nodes) {
    const double r = m->size > 0.0 ? Distance(x, m->xyz) / m->size : 1e37;
    if (r > value) {
      value = r;
      found = true;
    }
  }
  *v = value;
  return found;
}

// RelativeDistance with 1 / size^2 of each node given (inverse2, every size
// positive): the squared quotients single out the few nodes that can give
// the largest quotient, and only those are measured with root and
// division; a value out of the safe range sends the nodes to the plain
// walk. False also as soon as a square exceeds above^2 by more than that
// rounding can explain (v then unwritten): the quotient of that node, and so
// the largest, is then surely above above, and a caller that rejects x for
// a value above it rejects x either way. A bar out of the range of normal
// numbers is not used.
bool RelativeDistanceBySquares(const double* x, const std::vector<TetMesherNode*>& nodes,
                               const std::vector<double>& inverse2, double above, double* v) {
  thread_local std::vector<double> squares;
  squares.resize(nodes.size());
  double bar = above * above * (1.0 + 1e-9);
  if (!(bar > 1e-280 && bar < HUGE_VAL)) bar = HUGE_VAL;
  double largest = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    squares[i] = SquaredDistance(x, nodes[i]->xyz) * inverse2[i];
    if (squares[i] > bar) return false;
    if (squares[i] > largest) largest = squares[i];
  }
  if (!(largest > 1e-280 && largest < HUGE_VAL)) return RelativeDistance(x, nodes, v);
  const double near = largest * (1.0 - 1e-9);
  double value = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!(squares[i] >= near)) continue;
    const double r = Distance(x, nodes[i]->xyz) / nodes[i]->size;
    if (r > value) value = r;
  }
  *v = value;
  return true;
}

// SearchTowardsRegionNodes on the ball of an interior node with its face
// normals, read into arrays instead of a region: 1 with p written when a
// better position was found.
int SearchTowardsBallNodes(const TetMesherModel* model, TetMesherNode* n, NodeTetraLists::Span ball, double w,
                           double* p) {
  if (n->depth <= 0) return 0;
  thread_local std::vector<OppositeFace> faces;
  thread_local std::vector<TetMesherNode*> nodes;
  thread_local std::vector<double> inverse2;
  if (!ReadBall(n, ball, faces, nodes)) return 0;
  const double s = n->sizeLock != 0 ? 0.02 : 0.05;
  double r0 = 0.0;
  if (nodes.empty() || !RelativeDistance(n->xyz, nodes, &r0)) return 0;
  // Sizes do not change during the search: with every size positive and in
  // range, the trials compare squares first.
  bool squares = true;
  inverse2.clear();
  for (const TetMesherNode* m : nodes) {
    const double i2 = m->size > 0.0 ? 1.0 / (m->size * m->size) : 0.0;
    squares = squares && i2 > 1e-280 && i2 < 1e280;
    inverse2.push_back(i2);
  }
  const bool skipOwn = n->triangles != nullptr;
  const double limit = model->params->edgeRatioLimit;
  // A trial is rejected for a value above both r0 and limit; with either
  // not a number no value is.
  const double above = r0 == r0 && limit == limit ? std::max(r0, limit) : HUGE_VAL;
  double current = w;
  std::size_t hint = faces.size();
  int kept = 0;
  for (const TetMesherNode* c : nodes) {
    for (int k = 1; k <= 3; ++k) {
      double q[3];
      Blend(n->xyz, c->xyz, k * s, q);
      double v = 0.0;
      const bool found =
          squares ? RelativeDistanceBySquares(q, nodes, inverse2, above, &v)
                  : RelativeDistance(q, nodes, &v);
      if (!found || (v > r0 && v > limit)) break;
      double worst = 0.0;
      if (!FacesAcceptBelow(model, faces, skipOwn, q, current, &worst, &hint)) break;
      Copy(q, p);
      current = worst;
      kept = 1;
      if (current < 0.5 * w) return 1;
    }
  }
  return kept;
}

// The interior branch of RelocateNode (depth not 0) with the node's
// tetrahedra given.
int RelocateInteriorNode(const TetMesherModel* model, TetMesherNode* n, NodeTetraLists::Span ball, double w) {
  if (n->model == nullptr) return 0;  // no ball region
  double p[3] = {0.0, 0.0, 0.0};
  const int result = SearchTowardsBallNodes(model, n, ball, w, p);
  if (result == 1 && n->sizeLock != 2) PlaceNode(n, p, ball);
  return result;
}

}  // namespace

void SetNodePosition(TetMesherNode* n, const double* p) {
  n->kind = kNodeMoved;
  Copy(p, n->xyz);
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    t->aspectRatio = TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  }
}

int MoveNodeAlong(TetMesherNode* node, const double* direction, double step, double bound) {
  TetMesherRegion* R = NodeBallRegion(node);
  if (R == nullptr) return 0;
  ComputeRegionFaceNormals(R);
  const double limit = std::max(R->worstRatio, bound);
  double a = step;
  for (int i = 0; i < kMoveTries; ++i) {
    const double q[3] = {node->xyz[0] + a * direction[0], node->xyz[1] + a * direction[1],
                         node->xyz[2] + a * direction[2]};
    if (RegionAcceptsPoint(R, node, q) && R->worstRatio < limit) {
      if (node->sizeLock != 2) SetNodePosition(node, q);
      FreeRegionShallow(R);
      return 1;
    }
    a *= kShrink;
  }
  FreeRegionShallow(R);
  return 0;
}

TetMesherNode* MaxRelativeDistance(const double* x, const TetMesherCell* list, double* v) {
  TetMesherNode* best = nullptr;
  double value = 0.0;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next)
    if (NodeOf(c)->size < 0.0) return nullptr;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* n = NodeOf(c);
    const double r = n->size > 0.0 ? Distance(x, n->xyz) / n->size : 1e37;
    if (r > value) {
      value = r;
      best = n;
    }
  }
  *v = value;
  return best;
}

int SearchTowardsNode(TetMesherRegion* region, TetMesherNode* n, const TetMesherNode* target, double limit,
                      double* p) {
  region->bound = limit;
  const double h = Distance(n->xyz, target->xyz);
  if (!(h > 0.0)) return 0;
  double u[3];
  Sub(target->xyz, n->xyz, u);
  for (double& x : u) x /= h;
  double r = 0.0;
  if (MaxRelativeDistance(n->xyz, region->nodes, &r) == nullptr) return 0;
  int kept = 0;
  for (int k = 1; k <= 11; ++k) {
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = n->xyz[i] + 0.05 * k * h * u[i];
    if (RegionAcceptsPoint(region, n, q) != 1 || !(region->worstRatio < limit)) break;
    double v = 0.0;
    if (MaxRelativeDistance(q, region->nodes, &v) == nullptr || !(v < r)) break;
    Copy(q, p);
    r = v;
    kept = 1;
  }
  return kept;
}

int SearchTowardsRegionNodes(TetMesherModel* model, TetMesherRegion* region, TetMesherNode* n, double w, double* p) {
  if (n->depth <= 0) return 0;
  const double s = n->sizeLock != 0 ? 0.02 : 0.05;
  region->bound = w;
  double r0 = 0.0;
  if (region->nodes == nullptr || MaxRelativeDistance(n->xyz, region->nodes, &r0) == nullptr) return 0;
  const double limit = model->params->edgeRatioLimit;
  double current = w;
  int kept = 0;
  for (const TetMesherCell* c = region->nodes; c != nullptr; c = c->next) {
    for (int k = 1; k <= 3; ++k) {
      double q[3];
      Blend(n->xyz, NodeOf(c)->xyz, k * s, q);
      double v = 0.0;
      if (MaxRelativeDistance(q, region->nodes, &v) == nullptr || (v > r0 && v > limit)) break;
      if (RegionAcceptsPoint(region, n, q) != 1 || !(region->worstRatio < current)) break;
      Copy(q, p);
      current = region->worstRatio;
      kept = 1;
      if (current < 0.5 * w) return 1;
    }
  }
  return kept;
}

int SearchAlongDirection(TetMesherRegion* region, TetMesherNode* n, double w, const double* u, double* p) {
  region->bound = w;
  const double m = NearestNeighbourDistance(n);
  const bool interior = n->triangles == nullptr;
  const double step = (interior ? 0.01 : 0.001) * m;
  const int lo = interior ? -10 : -5, hi = interior ? 9 : 4;
  double best = w;
  int kept = 0;
  for (int i = lo; i <= hi; ++i) {
    if (i == 0) continue;
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = n->xyz[k] + i * step * u[k];
    if (RegionAcceptsPoint(region, n, q) == 1 && region->worstRatio < best) {
      Copy(q, p);
      best = region->worstRatio;
      kept = 1;
    }
  }
  if (kept) region->worstRatio = best;
  return kept;
}

int MoveNodeAwayFromFace(TetMesherNode* n, TetMesherNode* const face[3], double w) {
  TetMesherRegion* region = NodeBallRegion(n);
  if (region == nullptr) return 0;
  double c[3];
  ProjectOntoTrianglePlane(n->xyz, face[0], face[1], face[2], c);
  double best = w, kept[3];
  int found = 0;
  for (int k = 0; k < 3; ++k) {
    double u[3];
    Sub(face[k]->xyz, c, u);
    const double l = Length(u);
    if (l > 0.0)
      for (double& x : u) x /= l;
    double q[3];
    if (SearchAlongDirection(region, n, w, u, q) == 1 && region->worstRatio < best) {
      Copy(q, kept);
      best = region->worstRatio;
      found = 1;
    }
  }
  FreeRegionShallow(region);
  if (found) MoveTo(n, kept);
  return found;
}

int RelocateNode(TetMesherModel* model, TetMesherNode* n, double w) {
  if (n->surfaceClass == kClassMeshOnly || n->surfaceClass == kClassExcluded) return 0;
  if (n->depth != 0) {
    std::vector<TetMesherTetra*> tetras;
    return RelocateInteriorNode(model, n, CellsOf(n, tetras), w);
  }
  TetMesherRegion* region = NodeBallRegion(n);
  if (region == nullptr) return 0;
  if (n->sizeLock == 2) {
    FreeRegionShallow(region);
    return 0;
  }
  region->bound = w;
  double s = 0.0;
  TetMesherCell* candidates = nullptr;
  bool own = false;
  // A corner never moves, and a node on a feature line moves only along it:
  // a step towards any node of its triangles would pull the solid's corner
  // or edge inwards (a thin slab lost up to 1 % of its side that way while
  // its worst tetrahedron stayed as bad).
  if (n->surfaceClass == kClassCorner) {
    FreeRegionShallow(region);
    return 0;
  }
  if (n->surfaceClass == kClassSmooth) {
    s = 0.01;
    for (const TetMesherCell* c = region->nodes; c != nullptr; c = c->next)
      if (NodesShareTriangle(n, NodeOf(c)) != 0) candidates = PushCell(PoolForList(nullptr, n), c->item, candidates);
    own = true;
  } else if (w > 200.0) {
    s = 0.005;
    candidates = n->featureNeighbours;
  } else {
    FreeRegionShallow(region);
    return 0;
  }
  // Own lists were pushed newest first: restore list order.
  std::vector<TetMesherNode*> order;
  for (const TetMesherCell* c = candidates; c != nullptr; c = c->next) order.push_back(NodeOf(c));
  if (own) {
    std::reverse(order.begin(), order.end());
    FreeCells(candidates);
  }
  double current = w, kept[3];
  int found = 0;
  for (TetMesherNode* c : order) {
    for (int i = 1; i <= 2; ++i) {
      double q[3];
      Blend(n->xyz, c->xyz, i * s, q);
      if (RegionAcceptsPoint(region, n, q) != 1 || !(region->worstRatio < current)) break;
      Copy(q, kept);
      current = region->worstRatio;
      found = 1;
      if (current < 0.5 * w) {
        SetNodePosition(n, kept);
        FreeRegionShallow(region);
        return 1;
      }
    }
  }
  FreeRegionShallow(region);
  if (found) SetNodePosition(n, kept);
  return found;
}

namespace {

// The balls of the nodes that the spreading looks at, copied once into
// arrays: the spreading changes no tetrahedron, no size and no depth, only
// positions, so the copy stays true when every move also updates it. The
// search then reads compact arrays instead of walking the cells,
// tetrahedra and node records of each ball again on every sweep.
//
// The balls are read from one walk over the tetrahedron list (a tetrahedron
// is in the list exactly when it is in the lists of its nodes), which
// reaches each tetrahedron once instead of once per node. A ball's faces
// and neighbours are therefore in list order rather than in the order of
// the node's own list; only the choice among equally far neighbours
// depends on that order, and FarAndNearNeighbours settles such ties by the
// node's own list.

// What the table reads of a node, copied while the walk along the list
// has the node's record at hand.
struct ListedNode {
  double xyz[3];
  double size;
  int id;
  int depth;
  int sizeLock;
};

// The slot of each node of the list (by list index): the rank of the node
// along a Z-order curve through the bounding box of the positions, ties and
// positions that are not finite numbers in list order.
ScratchVector<int> CurveOrder(const ScratchVector<ListedNode>& list, ScratchStore* scratch) {
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const ListedNode& n : list)
    for (int k = 0; k < 3; ++k)
      if (std::isfinite(n.xyz[k])) {
        lo[k] = std::min(lo[k], n.xyz[k]);
        hi[k] = std::max(hi[k], n.xyz[k]);
      }
  ScratchVector<std::pair<std::uint64_t, int>> keys(list.size(),
                                                    ScratchAllocator<std::pair<std::uint64_t, int>>(scratch));
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::uint64_t key = 0;
    std::uint32_t cell[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const double x = list[i].xyz[k];
      if (std::isfinite(x) && hi[k] > lo[k]) {
        const double t = (x - lo[k]) / (hi[k] - lo[k]);
        cell[k] = static_cast<std::uint32_t>(std::min(std::max(t, 0.0), 1.0) * 2097151.0);
      }
    }
    for (int bit = 20; bit >= 0; --bit)
      for (int k = 0; k < 3; ++k) key = (key << 1) | ((cell[k] >> bit) & 1u);
    keys[i] = {key, static_cast<int>(i)};
  }
  std::sort(keys.begin(), keys.end());
  ScratchVector<int> slotOf(list.size(), ScratchAllocator<int>(scratch));
  for (std::size_t r = 0; r < keys.size(); ++r) slotOf[static_cast<std::size_t>(keys[r].second)] = static_cast<int>(r);
  return slotOf;
}

// A prefetch that the optimiser keeps: the compiler drops a plain
// __builtin_prefetch in the sweep loop below as dead code.
template <typename T>
inline void FetchAhead(const T* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*p));
#else
  __builtin_prefetch(p);
#endif
}

class BallTable {
 public:
  struct Ball {
    int centre, firstNeighbour, endNeighbour, firstFace, endFace;
    bool usable;
    bool sizeMissing;  // a neighbour has no size (negative); sizes do not change in the pass
    // A neighbour's size is not positive or its 1 / size^2 is out of the
    // range in which squared relative distances are compared.
    bool sizesOutOfRange;
  };
  // The nodes take their slots in the order of a space-filling curve
  // through their positions, so that the nodes of a ball, which lie close
  // together, mostly share cache lines in the arrays below. Nothing the
  // pass decides depends on the slot numbers: balls are visited, and their
  // neighbours and faces listed, in orders of their own.
  // With a copy of the lists that holds the nodes (true for the present
  // mesh), the node list is taken over from it instead of walked again.
  BallTable(TetMesherModel* model, TetraListCopy* copy)
      : scratch_(model->scratch),
        byId_(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, IdEntry{nullptr, -1, -1},
              ScratchAllocator<IdEntry>(scratch_)) {
    ScratchVector<TetMesherNode*>& list = list_;
    listed_.reserve(byId_.size());
    auto read = [this](const TetMesherNode* n) {
      listed_.push_back(ListedNode{{n->xyz[0], n->xyz[1], n->xyz[2]}, n->size, n->id, n->depth, n->sizeLock});
    };
    if (copy != nullptr && !copy->nodes.empty() && copy->nodes.get_allocator() == list.get_allocator()) {
      list.swap(copy->nodes);
      copy->nodes.clear();
      // The records lie scattered: those a stretch ahead are asked for
      // while one is read.
      constexpr std::size_t kAhead = 16;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + kAhead < list.size()) FetchNodeLines(list[i + kAhead], 3);
        read(list[i]);
      }
    } else {
      list.reserve(byId_.size());
      WalkNodeList(model, [this, &read](TetMesherNode* n) {
        list_.push_back(n);
        read(n);
      });
    }
    listSlot_ = CurveOrder(listed_, scratch_);
    const std::size_t count = list.size();
    nodes_.resize(count);
    point_.resize(4 * count);
    size_.resize(count);
    locked_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      TetMesherNode* n = list[i];
      const ListedNode& c = listed_[i];
      const int slot = listSlot_[i];
      if (c.id >= 0 && static_cast<std::size_t>(c.id) < byId_.size() && byId_[c.id].slot < 0)
        byId_[c.id] = IdEntry{n, slot, -1};
      else
        others_.emplace(n, slot);  // an id out of range or met twice
      nodes_[slot] = n;
      double* point = &point_[4 * static_cast<std::size_t>(slot)];
      point[0] = c.xyz[0];
      point[1] = c.xyz[1];
      point[2] = c.xyz[2];
      point[3] = c.size > 0.0 ? 1.0 / (c.size * c.size) : 0.0;
      size_[slot] = c.size;
      locked_[slot] = c.sizeLock == 2 ? 1 : 0;
    }
    stale_.assign(nodes_.size(), 1);
    moves_.assign(nodes_.size(), 0);
    ballOf_.assign(nodes_.size(), -1);
    balls_.reserve(nodes_.size());
  }
  // Names the node at place i of the list as the centre of a ball; returns
  // the ball's number. The balls are filled by ReadBalls.
  int AddCentre(std::size_t i) {
    const TetMesherNode* n = list_[i];
    const int id = listed_[i].id;
    Ball b{listSlot_[i], 0, 0, 0, 0, true, false, false};
    ballOf_[b.centre] = static_cast<int>(balls_.size());
    if (id >= 0 && static_cast<std::size_t>(id) < byId_.size() && byId_[id].node == n)
      byId_[id].ball = ballOf_[b.centre];
    balls_.push_back(b);
    return static_cast<int>(balls_.size()) - 1;
  }
  // Fills every ball: the faces opposite its centre, each in the node order
  // of TetMesherTetraFaceNodes, and the other nodes of those faces, each
  // once. A ball is not usable when a face lacks a node or names a node
  // outside the list.
  // With a copy of the tetra list (true for the present mesh), the
  // tetrahedra and their nodes are read from it instead of from the list.
  void ReadBalls(const TetMesherModel* model, TetraListCopy* copy) {
    ScratchVector<int> count(balls_.size(), 0, ScratchAllocator<int>(scratch_));
    if (copy != nullptr && !copy->tetras.empty()) {
      // Every node of the copy is the node of the list under its id, which
      // no other node of the list carries: the one BallTable filed by it.
      // The copy's list of tetrahedra is taken over as it is when both lie
      // in the same store.
      if (copy->tetras.get_allocator() == tetras_.get_allocator())
        tetras_.swap(copy->tetras);
      else
        tetras_.assign(copy->tetras.begin(), copy->tetras.end());
      copy->tetras.clear();
      // The slot and the ball of each id side by side, half the bytes of
      // the entries, which are read at random below; those of the
      // tetrahedron a few places ahead are asked for meanwhile.
      ScratchVector<std::array<int, 2>> slotBall(byId_.size(), ScratchAllocator<std::array<int, 2>>(scratch_));
      for (std::size_t id = 0; id < byId_.size(); ++id) slotBall[id] = {byId_[id].slot, byId_[id].ball};
      const ScratchVector<std::array<int, 4>>& quads = copy->nodeIds;
      // Every entry is written below: the storage is not cleared first.
      tetraNodes_.Reset(scratch_, 4 * quads.size());
      constexpr std::size_t kAhead = 8;
      for (std::size_t j = 0; j < quads.size(); ++j) {
        if (j + kAhead < quads.size())
          for (const int id : quads[j + kAhead]) __builtin_prefetch(&slotBall[static_cast<std::size_t>(id)]);
        for (int k = 0; k < 4; ++k) {
          const std::array<int, 2>& e = slotBall[static_cast<std::size_t>(quads[j][static_cast<std::size_t>(k)])];
          tetraNodes_[4 * j + static_cast<std::size_t>(k)] = e[0];
          if (e[1] >= 0) ++count[static_cast<std::size_t>(e[1])];
        }
      }
    } else {
      tetras_.reserve(static_cast<std::size_t>(std::max(model->tetraCount, 0)));
      ScratchVector<int> slots{ScratchAllocator<int>(scratch_)};
      slots.reserve(4 * tetras_.capacity());
      WalkTetraList(model, true, [this, &count, &slots](const TetMesherTetra* t) {
        tetras_.push_back(const_cast<TetMesherTetra*>(t));
        for (const TetMesherNode* m : t->nodes) {
          // The slot and the ball from the node's entry by id, one look for
          // both; a node not found there as Slot finds it.
          int i = -1, b = -1;
          if (m != nullptr && m->id >= 0 && static_cast<std::size_t>(m->id) < byId_.size() &&
              byId_[m->id].node == m) {
            i = byId_[m->id].slot;
            b = byId_[m->id].ball;
          } else if (m != nullptr) {
            i = Slot(m);
            b = i >= 0 ? ballOf_[i] : -1;
          }
          slots.push_back(i);
          if (b >= 0) ++count[b];
        }
      });
      tetraNodes_.Reset(scratch_, slots.size());
      std::copy(slots.begin(), slots.end(), tetraNodes_.get());
    }
    ScratchVector<int> next(balls_.size(), 0, ScratchAllocator<int>(scratch_));
    int total = 0;
    for (std::size_t b = 0; b < balls_.size(); ++b) {
      balls_[b].firstFace = next[b] = total;
      total += 3 * count[b];
      balls_[b].endFace = total;
    }
    // Every slot is written below: no fill first.
    faces_.Reset(scratch_, static_cast<std::size_t>(total));
    if (!FillFacesByGroups(next)) {
      for (std::size_t t = 0; t < tetras_.size(); ++t) {
        const int* s = &tetraNodes_[4 * t];
        for (int k = 0; k < 4; ++k) {
          const int b = s[k] >= 0 ? ballOf_[s[k]] : -1;
          if (b < 0) continue;
          for (int i = 0; i < 3; ++i) faces_[next[b]++] = s[kTetraFaceNodes[k][i]];
        }
      }
    }
    // Each neighbour once, in the order first met: a node is stamped with
    // the number of the ball that listed it last. A ball lists at most the
    // corners of its faces: the room is reserved at once, which touches no
    // page, instead of the list growing by copies.
    neighbours_.reserve(static_cast<std::size_t>(total));
    ScratchVector<int> listedBy(nodes_.size(), -1, ScratchAllocator<int>(scratch_));
    for (std::size_t i = 0; i < balls_.size(); ++i) {
      Ball& b = balls_[i];
      b.firstNeighbour = static_cast<int>(neighbours_.size());
      for (int f = b.firstFace; f < b.endFace; ++f) {
        const int m = faces_[f];
        if (m < 0) {
          b.usable = false;
        } else if (m != b.centre && listedBy[m] != static_cast<int>(i)) {
          listedBy[m] = static_cast<int>(i);
          neighbours_.push_back(m);
        }
      }
      b.endNeighbour = static_cast<int>(neighbours_.size());
      for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
        const int m = neighbours_[k];
        const double w = InverseSize2(m);
        b.sizeMissing = b.sizeMissing || size_[m] < 0.0;
        b.sizesOutOfRange = b.sizesOutOfRange || !(size_[m] > 0.0) || !(w > 1e-280 && w < 1e280);
      }
    }
  }
  // The ball's neighbours in the order GatherTetraNeighbours gives them
  // (first reached along the centre's own list), read from the centre's
  // cells into out. Balls are looked at on several threads at once: each
  // passes a list of its own.
  void NeighboursInListOrder(const Ball& b, std::vector<int>& out) const {
    thread_local std::vector<const TetMesherNode*> seen;
    seen.clear();
    out.clear();
    const TetMesherNode* n = nodes_[b.centre];
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
      for (const TetMesherNode* m : static_cast<const TetMesherTetra*>(c->item)->nodes)
        if (m != n && std::find(seen.begin(), seen.end(), m) == seen.end()) {
          seen.push_back(m);
          out.push_back(Slot(m));
        }
  }
  // The ratio of every tetrahedron with a moved node, from the positions
  // now held: what recomputing the ratios after each move leaves behind.
  // Each tetrahedron is measured on its own, on all threads.
  void MeasureMovedTetras() {
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(tetras_.size());
#pragma omp parallel for schedule(static, 4096)
    for (std::ptrdiff_t t = 0; t < count; ++t) {
      const int* s = &tetraNodes_[4 * t];
      bool moved = false;
      for (int k = 0; k < 4; ++k) moved = moved || (s[k] >= 0 && moves_[s[k]] > 0);
      if (!moved) continue;
      TetMesherTetra* x = tetras_[t];
      if (s[0] >= 0 && s[1] >= 0 && s[2] >= 0 && s[3] >= 0)
        x->aspectRatio = TetraAspectRatio(Xyz(s[0]), Xyz(s[1]), Xyz(s[2]), Xyz(s[3]));
      else
        x->aspectRatio = TetraAspectRatio(x->nodes[0]->xyz, x->nodes[1]->xyz, x->nodes[2]->xyz, x->nodes[3]->xyz);
    }
  }

  // The nodes in list order, walked once by the constructor: a second walk
  // of the list follows the same chain of scattered records again.
  const ScratchVector<TetMesherNode*>& ListOrder() const { return list_; }
  // The depth and the size lock of the node at place i of the list.
  int ListedDepth(std::size_t i) const { return listed_[i].depth; }
  int ListedSizeLock(std::size_t i) const { return listed_[i].sizeLock; }
  const Ball& BallOf(int b) const { return balls_[b]; }
  TetMesherNode* Node(int i) const { return nodes_[i]; }
  const double* Xyz(int i) const { return &point_[4 * static_cast<std::size_t>(i)]; }
  double Size(int i) const { return size_[i]; }
  // 1 / size^2, 0 for a node without a positive size.
  double InverseSize2(int i) const { return point_[4 * static_cast<std::size_t>(i) + 3]; }
  int Neighbour(int k) const { return neighbours_[k]; }
  int FaceNode(int k) const { return faces_[k]; }
  // The records of Xyz and InverseSize2, four numbers a slot, and the face
  // list, for the kernels that read many at a time.
  const double* Points() const { return point_.data(); }
  const int* FaceNodes() const { return faces_.get(); }
  // Takes the node's new position; returns how often it moved so far.
  int Moved(int i, const double* p) {
    Copy(p, &point_[4 * static_cast<std::size_t>(i)]);
    return ++moves_[i];
  }
  // Asks for the positions of the ball's centre and neighbours ahead of
  // their use: the neighbours of one ball lie in scattered slots, and
  // their first reads are the sweep's main stall. Their sizes, which the
  // relative distances divide by, and the ball's face list, read when a
  // trial position passes the distance test, come along.
  void Prefetch(const Ball& b) const {
    FetchAhead(Xyz(b.centre));
    for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
      const int m = neighbours_[k];
      FetchAhead(Xyz(m));
      FetchAhead(&size_[static_cast<std::size_t>(m)]);
    }
    constexpr int kIntsPerLine = 16;
    for (int k = b.firstFace; k < b.endFace; k += kIntsPerLine) FetchAhead(&faces_[k]);
    if (b.endFace > b.firstFace) FetchAhead(&faces_[b.endFace - 1]);
  }
  // Whether the node keeps its place (sizeLock 2).
  bool Locked(int i) const { return locked_[i] != 0; }
  // Gives every moved node its new position and kind 3 (SetNodePosition
  // without the ratios).
  void PlaceMovedNodes() {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (moves_[i] == 0) continue;
      nodes_[i]->kind = kNodeMoved;
      Copy(&point_[4 * i], nodes_[i]->xyz);
    }
  }
  int Moves(int i) const { return moves_[i]; }
  // The marks are read and written as single bytes without order: balls
  // looked at together on several threads share no node, but two of them
  // may mark a common neighbour at once.
  bool Stale(int i) const { return __atomic_load_n(&stale_[i], __ATOMIC_RELAXED) != 0; }
  void Settle(int i) { __atomic_store_n(&stale_[i], static_cast<unsigned char>(0), __ATOMIC_RELAXED); }
  // The centre and every neighbour of the ball need a new look.
  void Unsettle(const Ball& b) {
    __atomic_store_n(&stale_[b.centre], static_cast<unsigned char>(1), __ATOMIC_RELAXED);
    for (int k = b.firstNeighbour; k < b.endNeighbour; ++k)
      __atomic_store_n(&stale_[neighbours_[k]], static_cast<unsigned char>(1), __ATOMIC_RELAXED);
  }
  std::size_t BallCount() const { return balls_.size(); }
  // The ball whose centre is the node in slot i, or -1.
  int BallAt(int i) const { return ballOf_[i]; }

 private:
  // Fills the face list as the plain walk over the tetrahedra does, each
  // ball's faces in the order of the tetrahedra, but without its scattered
  // writes (one cache miss for nearly every face of a large mesh): the
  // balls are taken in groups of consecutive numbers whose faces span a
  // stretch that stays in the cache. The walk first appends each face with
  // its ball to its group's stretch of the list, which it fills from the
  // front; each stretch is then copied aside and its faces written to
  // their places within it. A face and its ball take the room of the
  // face: four numbers below 2^24 packed into three. False, having written
  // nothing, when the numbers do not fit. next holds the first face place
  // of each ball and is advanced past its faces.
  bool FillFacesByGroups(ScratchVector<int>& next) {
    constexpr std::uint32_t kBits = 24, kMask = (1u << kBits) - 1;
    if (balls_.empty() || balls_.size() > kMask || nodes_.size() >= kMask) return false;
    const std::size_t total = static_cast<std::size_t>(balls_.back().endFace);
    // Groups of 2^shift balls spanning about kStretch ints (64 KiB) on
    // average: larger stretches fall out of the cache again, smaller ones
    // make more places the first walk writes at once.
    constexpr std::size_t kStretch = std::size_t{1} << 14;
    int shift = 0;
    while ((std::size_t{2} << shift) * total / balls_.size() <= kStretch && (std::size_t{2} << shift) < balls_.size())
      ++shift;
    const std::size_t groups = ((balls_.size() - 1) >> shift) + 1;
    ScratchVector<int> at(groups, 0, ScratchAllocator<int>(scratch_));
    std::size_t widest = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t first = g << shift, last = std::min(balls_.size(), (g + 1) << shift) - 1;
      at[g] = balls_[first].firstFace;
      widest = std::max(widest, static_cast<std::size_t>(balls_[last].endFace - balls_[first].firstFace));
    }
    auto* packed = reinterpret_cast<std::uint32_t*>(faces_.get());
    for (std::size_t t = 0; t < tetras_.size(); ++t) {
      const int* s = &tetraNodes_[4 * t];
      for (int k = 0; k < 4; ++k) {
        const int b = s[k] >= 0 ? ballOf_[s[k]] : -1;
        if (b < 0) continue;
        // The slots one up, so that a missing node (-1) packs as 0.
        const std::uint32_t u = static_cast<std::uint32_t>(s[kTetraFaceNodes[k][0]] + 1);
        const std::uint32_t v = static_cast<std::uint32_t>(s[kTetraFaceNodes[k][1]] + 1);
        const std::uint32_t w = static_cast<std::uint32_t>(s[kTetraFaceNodes[k][2]] + 1);
        std::uint32_t* out = packed + at[static_cast<std::size_t>(b) >> shift];
        at[static_cast<std::size_t>(b) >> shift] += 3;
        out[0] = static_cast<std::uint32_t>(b) | (u << kBits);
        out[1] = (u >> (32 - kBits)) | (v << (2 * kBits - 32));
        out[2] = (v >> (64 - 2 * kBits)) | (w << (3 * kBits - 64));
      }
    }
    std::vector<std::uint32_t> aside(widest);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t first = static_cast<std::size_t>(balls_[g << shift].firstFace);
      const std::size_t size = static_cast<std::size_t>(at[g]) - first;
      std::copy(packed + first, packed + first + size, aside.begin());
      for (std::size_t j = 0; j < size; j += 3) {
        const std::uint32_t* r = &aside[j];
        const std::size_t b = r[0] & kMask;
        const int u = static_cast<int>((r[0] >> kBits) | ((r[1] & ((1u << (2 * kBits - 32)) - 1)) << (32 - kBits)));
        const int v = static_cast<int>((r[1] >> (2 * kBits - 32)) | ((r[2] & ((1u << (3 * kBits - 64)) - 1)) << (64 - 2 * kBits)));
        const int w = static_cast<int>(r[2] >> (3 * kBits - 64));
        int* out = &faces_[static_cast<std::size_t>(next[b])];
        next[b] += 3;
        out[0] = u - 1;
        out[1] = v - 1;
        out[2] = w - 1;
      }
    }
    return true;
  }
  int Slot(const TetMesherNode* n) const {
    if (n->id >= 0 && static_cast<std::size_t>(n->id) < byId_.size()) {
      const IdEntry& e = byId_[n->id];
      if (e.node == n) return e.slot;
    }
    if (others_.empty()) return -1;
    const auto it = others_.find(n);
    return it != others_.end() ? it->second : -1;
  }
  // By node id: the node that holds the id in the list (the first met), its
  // slot and the ball it is the centre of (-1 for none).
  struct IdEntry {
    const TetMesherNode* node;
    int slot;
    int ball;
  };
  ScratchStore* scratch_;  // the room of the arrays below
  ScratchVector<IdEntry> byId_;
  std::unordered_map<const TetMesherNode*, int> others_;
  ScratchVector<TetMesherNode*> list_{ScratchAllocator<TetMesherNode*>(scratch_)};  // list order
  ScratchVector<ListedNode> listed_{ScratchAllocator<ListedNode>(scratch_)};        // the same
  ScratchVector<int> listSlot_{ScratchAllocator<int>(scratch_)};                    // by list index
  ScratchVector<TetMesherNode*> nodes_{ScratchAllocator<TetMesherNode*>(scratch_)};
  // By slot, four numbers a node: the position and 1 / size^2, which the
  // distance tests read together from one cache line.
  ScratchVector<double> point_{ScratchAllocator<double>(scratch_)};
  ScratchVector<double> size_{ScratchAllocator<double>(scratch_)};
  ScratchVector<unsigned char> stale_{ScratchAllocator<unsigned char>(scratch_)};
  ScratchVector<int> moves_{ScratchAllocator<int>(scratch_)};
  ScratchVector<unsigned char> locked_{ScratchAllocator<unsigned char>(scratch_)};
  ScratchVector<int> neighbours_{ScratchAllocator<int>(scratch_)};
  ScratchArray<int> faces_;
  ScratchVector<Ball> balls_{ScratchAllocator<Ball>(scratch_)};
  // By slot: the ball it is the centre of, or -1.
  ScratchVector<int> ballOf_{ScratchAllocator<int>(scratch_)};
  ScratchVector<TetMesherTetra*> tetras_{ScratchAllocator<TetMesherTetra*>(scratch_)};
  ScratchArray<int> tetraNodes_;  // the slots of each tetrahedron's nodes, four a tetrahedron
};

// Four doubles handled lane by lane: every lane takes the same operations
// in the same order as the scalar code it stands for, so the results agree
// bit for bit (no contraction into fused multiply-adds: the kernels are
// built for baseline x86-64 and for AVX2 without FMA).
typedef double Lanes __attribute__((vector_size(32)));
typedef std::int64_t LaneMask __attribute__((vector_size(32)));

// The helpers pass lanes by reference: a vector passed by value has another
// calling convention with AVX than without. They are always inlined, also
// into the AVX2 builds of the kernels.
#define TETMESHER_LANES_INLINE inline __attribute__((always_inline))
TETMESHER_LANES_INLINE void LoadLanes(Lanes& v, const double* p) { std::memcpy(&v, p, sizeof v); }

TETMESHER_LANES_INLINE void StoreLanes(double* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// p[i] - q[i] lane by lane, q read at q.
TETMESHER_LANES_INLINE void SubLanes(Lanes& out, const Lanes& p, const double* q) {
  LoadLanes(out, q);
  out = p - out;
}

// std::fabs lane by lane: the sign bit cleared.
TETMESHER_LANES_INLINE void AbsLanes(Lanes& v) {
  constexpr std::int64_t kMagnitude = INT64_MAX;
  const LaneMask bits = {kMagnitude, kMagnitude, kMagnitude, kMagnitude};
  v = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & bits);
}

// Whether the processor runs AVX2: the kernels below then take their
// AVX2 build, which differs from the baseline one only in the width of its
// instructions (no fused multiply-adds), not in its results.
std::atomic<bool> wideKernelsAllowed{true};
// Whether the spreading looks at its balls in waves on all threads (the
// default) or one by one in its order on one thread.
std::atomic<bool> wavesAllowed{true};

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && wideKernelsAllowed.load(std::memory_order_relaxed);
}

// The faces of a ball opposite its centre, field by field, each with its
// unscaled normal and edge lengths as MeasureFace gives them: the side and
// ratio tests run over four faces at a time. The field arrays are padded
// to whole groups of four; a padded lane is never used.
class BallFaceSet {
 public:
  static constexpr std::size_t kWidth = 4;
  enum Field { kX0, kY0, kZ0, kX1, kY1, kZ1, kX2, kY2, kZ2, kCrossX, kCrossY, kCrossZ, kCross2, kLongest2, kFields };

  void Read(const BallTable& table, const BallTable::Ball& b);
  std::size_t Count() const { return count_; }
  std::size_t Stride() const { return stride_; }
  const double* Data(Field f) const { return &data_[static_cast<std::size_t>(f) * stride_]; }
  // Corner c of face i.
  const double* Corner(std::size_t i, int c) const {
    return table_->Xyz(table_->FaceNode(firstFace_ + 3 * static_cast<int>(i) + c));
  }

 private:
  const BallTable* table_ = nullptr;
  int firstFace_ = 0;
  std::size_t count_ = 0, stride_ = 0;
  std::vector<double> data_;
};

// Corner c of four faces (three slots a face listed from nodes) as lanes
// of coordinates: the four records of points turned about.
TETMESHER_LANES_INLINE void ReadCornerLanes(const double* points, const int* nodes, const std::size_t faces[4],
                                            std::size_t c, Lanes& x, Lanes& y, Lanes& z) {
  const LaneMask evens = {0, 4, 2, 6}, odds = {1, 5, 3, 7}, lows = {0, 1, 4, 5}, highs = {2, 3, 6, 7};
  Lanes r0, r1, r2, r3;
  LoadLanes(r0, points + 4 * static_cast<std::size_t>(nodes[3 * faces[0] + c]));
  LoadLanes(r1, points + 4 * static_cast<std::size_t>(nodes[3 * faces[1] + c]));
  LoadLanes(r2, points + 4 * static_cast<std::size_t>(nodes[3 * faces[2] + c]));
  LoadLanes(r3, points + 4 * static_cast<std::size_t>(nodes[3 * faces[3] + c]));
  const Lanes t0 = __builtin_shuffle(r0, r1, evens), t1 = __builtin_shuffle(r0, r1, odds);
  const Lanes t2 = __builtin_shuffle(r2, r3, evens), t3 = __builtin_shuffle(r2, r3, odds);
  x = __builtin_shuffle(t0, t2, lows);
  y = __builtin_shuffle(t1, t3, lows);
  z = __builtin_shuffle(t0, t2, highs);
}

// The fields of count faces, whose corners' slots are listed three a face
// from nodes, read from the four-number records of points: the corners
// (four records turned into three lanes of coordinates) and MeasureFace's
// numbers lane by lane. A lane past count repeats the first face.
TETMESHER_LANES_INLINE void ReadFaceLanesBody(const double* points, const int* nodes,
                                                             std::size_t count, std::size_t stride, double* data) {
  using F = BallFaceSet;
  for (std::size_t i = 0; i < stride; i += F::kWidth) {
    const std::size_t f1 = i + 1 < count ? i + 1 : 0, f2 = i + 2 < count ? i + 2 : 0, f3 = i + 3 < count ? i + 3 : 0;
    Lanes x0, y0, z0, x1, y1, z1, x2, y2, z2;
    const std::size_t faces[4] = {i, f1, f2, f3};
    ReadCornerLanes(points, nodes, faces, 0, x0, y0, z0);
    ReadCornerLanes(points, nodes, faces, 1, x1, y1, z1);
    ReadCornerLanes(points, nodes, faces, 2, x2, y2, z2);
    StoreLanes(data + F::kX0 * stride + i, x0);
    StoreLanes(data + F::kY0 * stride + i, y0);
    StoreLanes(data + F::kZ0 * stride + i, z0);
    StoreLanes(data + F::kX1 * stride + i, x1);
    StoreLanes(data + F::kY1 * stride + i, y1);
    StoreLanes(data + F::kZ1 * stride + i, z1);
    StoreLanes(data + F::kX2 * stride + i, x2);
    StoreLanes(data + F::kY2 * stride + i, y2);
    StoreLanes(data + F::kZ2 * stride + i, z2);
    const Lanes u0 = x1 - x0, u1 = y1 - y0, u2 = z1 - z0;
    const Lanes v0 = x2 - x0, v1 = y2 - y0, v2 = z2 - z0;
    const Lanes w0 = x1 - x2, w1 = y1 - y2, w2 = z1 - z2;
    const Lanes c0 = u1 * v2 - u2 * v1, c1 = u2 * v0 - u0 * v2, c2 = u0 * v1 - u1 * v0;
    const Lanes uu = u0 * u0 + u1 * u1 + u2 * u2;
    const Lanes vv = v0 * v0 + v1 * v1 + v2 * v2;
    const Lanes ww = w0 * w0 + w1 * w1 + w2 * w2;
    // std::max({uu, vv, ww}): the first of the largest, a NaN never taken
    // over a number met before it.
    Lanes longest = uu;
    longest = longest < vv ? vv : longest;
    longest = longest < ww ? ww : longest;
    const Lanes cross2 = c0 * c0 + c1 * c1 + c2 * c2;
    StoreLanes(data + F::kCrossX * stride + i, c0);
    StoreLanes(data + F::kCrossY * stride + i, c1);
    StoreLanes(data + F::kCrossZ * stride + i, c2);
    StoreLanes(data + F::kCross2 * stride + i, cross2);
    StoreLanes(data + F::kLongest2 * stride + i, longest);
  }
}

__attribute__((target("avx2,tune=haswell"))) void ReadFaceLanesAvx2(const double* points, const int* nodes,
                                                                      std::size_t count, std::size_t stride,
                                                                      double* data) {
  ReadFaceLanesBody(points, nodes, count, stride, data);
}

void ReadFaceLanes(const double* points, const int* nodes, std::size_t count, std::size_t stride, double* data) {
  if (HasAvx2()) ReadFaceLanesAvx2(points, nodes, count, stride, data);
  else ReadFaceLanesBody(points, nodes, count, stride, data);
}

void BallFaceSet::Read(const BallTable& table, const BallTable::Ball& b) {
  table_ = &table;
  firstFace_ = b.firstFace;
  count_ = static_cast<std::size_t>((b.endFace - b.firstFace) / 3);
  stride_ = (count_ + kWidth - 1) / kWidth * kWidth;
  if (data_.size() < kFields * stride_) data_.resize(kFields * stride_);
  ReadFaceLanes(table.Points(), table.FaceNodes() + b.firstFace, count_, stride_, data_.data());
}

// For each face of the set: 1 where the cheap side test of InsideFace finds
// p surely inside, and then 1 in surely where SurelyBelow with bound finds
// the tetrahedron of p with the face surely below it; 0 otherwise (the
// faces left to the exact tests).
TETMESHER_LANES_INLINE void SideAndRatioLanesBody(const double* data, std::size_t stride, const double* p,
                                                  double merge, double bound, unsigned char* inside,
                                                  unsigned char* surely) {
  using F = BallFaceSet;
  const Lanes px = {p[0], p[0], p[0], p[0]}, py = {p[1], p[1], p[1], p[1]}, pz = {p[2], p[2], p[2], p[2]};
  const double m = merge * (1.0 + 1e-6);
  const double k = 0.999 * bound * 1.2247;
  const Lanes margin = {m, m, m, m}, scaleOf = {k, k, k, k}, zero = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < stride; i += F::kWidth) {
    // InsideFace's test without roots: s = (p - p0) . cross.
    Lanes d0, d1, d2, c0, c1, c2, cross2;
    SubLanes(d0, px, data + F::kX0 * stride + i);
    SubLanes(d1, py, data + F::kY0 * stride + i);
    SubLanes(d2, pz, data + F::kZ0 * stride + i);
    LoadLanes(c0, data + F::kCrossX * stride + i);
    LoadLanes(c1, data + F::kCrossY * stride + i);
    LoadLanes(c2, data + F::kCrossZ * stride + i);
    LoadLanes(cross2, data + F::kCross2 * stride + i);
    const Lanes s = d0 * c0 + d1 * c1 + d2 * c2;
    Lanes a0 = d0, a1 = d1, a2 = d2;
    AbsLanes(a0);
    AbsLanes(a1);
    AbsLanes(a2);
    const Lanes e = margin + 1e-8 * (a0 + a1 + a2);
    const LaneMask in = (s < zero) & (s * s > cross2 * (e * e));
    // SurelyBelow with 6 V = -s, for the faces found inside.
    Lanes e0, f0, g0, e1, f1, g1, l2;
    SubLanes(e0, px, data + F::kX1 * stride + i);
    SubLanes(f0, py, data + F::kY1 * stride + i);
    SubLanes(g0, pz, data + F::kZ1 * stride + i);
    SubLanes(e1, px, data + F::kX2 * stride + i);
    SubLanes(f1, py, data + F::kY2 * stride + i);
    SubLanes(g1, pz, data + F::kZ2 * stride + i);
    LoadLanes(l2, data + F::kLongest2 * stride + i);
    const Lanes a = d0 * d0 + d1 * d1 + d2 * d2;
    const Lanes b = e0 * e0 + f0 * f0 + g0 * g0;
    const Lanes c = e1 * e1 + f1 * f1 + g1 * g1;
    l2 = l2 < a ? a : l2;
    l2 = l2 < b ? b : l2;
    l2 = l2 < c ? c : l2;
    const Lanes scale = scaleOf * -s;
    const LaneMask below = in & (l2 * l2 * l2 < scale * scale);
    for (std::size_t j = 0; j < F::kWidth; ++j) {
      inside[i + j] = in[j] != 0 ? 1 : 0;
      surely[i + j] = below[j] != 0 ? 1 : 0;
    }
  }
}

__attribute__((target("avx2,tune=haswell"))) void SideAndRatioLanesAvx2(const double* data, std::size_t stride,
                                                                          const double* p, double merge, double bound,
                                                                          unsigned char* inside, unsigned char* surely) {
  SideAndRatioLanesBody(data, stride, p, merge, bound, inside, surely);
}

void SideAndRatioLanes(const BallFaceSet& faces, const double* p, double merge, double bound, unsigned char* inside,
                       unsigned char* surely) {
  const double* data = faces.Data(BallFaceSet::kX0);
  if (HasAvx2()) SideAndRatioLanesAvx2(data, faces.Stride(), p, merge, bound, inside, surely);
  else SideAndRatioLanesBody(data, faces.Stride(), p, merge, bound, inside, surely);
}

// Whether the node may stand at p with every tetrahedron of its ball below
// limit: the normal-based test of RegionAcceptsPoint on a ball region whose
// bound is limit. Only the answer is needed, and it does not depend on the
// order of the faces. Both tests are first made without roots or
// divisions (InsideFace, SurelyBelow, four faces at a time), and only a
// face that they cannot decide is measured as the region test does.
bool BallAcceptsBelow(const TetMesherModel* model, const BallFaceSet& faces, const double* p, double limit) {
  if (faces.Count() == 0) return false;
  const double merge = model->surface->mergeDistance;
  const bool capped = model->params->skipPointAspectLimit == 0;
  const double cap = model->params->insertionAspectLimit;
  // A tetrahedron whose ratio is surely below both the limit and the cap
  // changes neither answer and is not measured.
  const double sure = capped ? std::min(limit, cap) : limit;
  thread_local std::vector<unsigned char> inside, surely;
  inside.resize(faces.Stride());
  surely.resize(faces.Stride());
  SideAndRatioLanes(faces, p, merge, sure, inside.data(), surely.data());
  // Every face must see p on its inner side: those tests first, the ratios
  // only once all pass.
  for (std::size_t i = 0; i < faces.Count(); ++i) {
    if (inside[i] != 0) continue;
    const double* const q[3] = {faces.Corner(i, 0), faces.Corner(i, 1), faces.Corner(i, 2)};
    double normal[3];
    FaceUnitNormal(q, normal);
    const double side =
        (p[0] - q[0][0]) * normal[0] + (p[1] - q[0][1]) * normal[1] + (p[2] - q[0][2]) * normal[2];
    if (side > -merge) return false;
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < faces.Count(); ++i) {
    if (surely[i] != 0) continue;
    const double* const q[3] = {faces.Corner(i, 0), faces.Corner(i, 1), faces.Corner(i, 2)};
    const double ratio = TetraAspectRatio(q[0], q[1], q[2], p);
    if (capped && ratio > cap) return false;
    worst = std::max(worst, ratio);
    if (worst > limit) return false;
  }
  return worst < limit;
}

// The largest distance from x relative to the neighbours' sizes, as
// MaxRelativeDistance gives it; false where that finds no node (nothing
// above 0). Every neighbour must have a size (sizeMissing false).
// distance2, when given, holds the squared distances from x to the
// neighbours in the ball's order. With below finite, false also as soon as
// one neighbour's relative distance is surely not below it (v then
// unwritten): a caller that needs the value below a bound rejects x either
// way.
bool LargestRelativeDistance(const BallTable& table, const BallTable::Ball& b, const double* x,
                             const double* distance2, double below, double* v) {
  // The squared relative distances, without root or division, single out
  // the few neighbours that can give the largest quotient: one whose square
  // lies below the largest by more than rounding can change has a smaller
  // quotient. Only those are measured exactly. A neighbour without a
  // positive size or with 1 / size^2 out of range (known per ball), or a
  // largest square that is not a finite positive number, sends the whole
  // ball to the plain walk.
  // For the same reason a square above below^2 by that margin has a
  // quotient above below, and so has the largest; a bar out of the range
  // of normal numbers is not used.
  if (!b.sizesOutOfRange) {
    thread_local std::vector<double> squares;
    squares.resize(static_cast<std::size_t>(b.endNeighbour - b.firstNeighbour));
    double bar = below * below * (1.0 + 1e-9);
    if (!(bar > 1e-280 && bar < HUGE_VAL)) bar = HUGE_VAL;
    double largest = 0.0;
    for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
      const int m = table.Neighbour(k);
      const std::size_t i = static_cast<std::size_t>(k - b.firstNeighbour);
      const double d2 = distance2 != nullptr ? distance2[i] : SquaredDistance(x, table.Xyz(m));
      const double q = d2 * table.InverseSize2(m);
      if (q > bar) return false;
      squares[i] = q;
      if (q > largest) largest = q;
    }
    if (largest > 1e-280 && largest < HUGE_VAL) {
      const double near = largest * (1.0 - 1e-9);
      double value = 0.0;
      for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
        if (!(squares[static_cast<std::size_t>(k - b.firstNeighbour)] >= near)) continue;
        const int m = table.Neighbour(k);
        const double r = Distance(x, table.Xyz(m)) / table.Size(m);
        if (r > value) value = r;
      }
      *v = value;
      return true;
    }
  }
  double value = 0.0;
  bool found = false;
  for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
    const int m = table.Neighbour(k);
    const double r = table.Size(m) > 0.0 ? Distance(x, table.Xyz(m)) / table.Size(m) : 1e37;
    if (r > value) {
      value = r;
      found = true;
    }
  }
  *v = value;
  return found;
}

// The farthest neighbour (the last reached among equally far ones, as a
// walk of the collected neighbour list picks it), its distance and the
// nearest distance; -1 without neighbours. The table lists the neighbours
// in another order: a single farthest one is the same in any order, and a
// tie (or a distance that is not a number) is settled by a walk in the
// collected order.
int FarAndNearNeighbours(BallTable& table, const BallTable::Ball& b, std::vector<double>& distance2, double* dmax,
                         double* dmin) {
  const double* x = table.Xyz(b.centre);
  int far = -1, reaching = 0;
  bool plain = true;
  *dmax = 0.0;
  *dmin = 1e37;
  // The squared distances first: the root is monotonic, so the farthest
  // and the nearest distance are the roots of the largest and the smallest
  // square. Only squares within rounding of the largest can have a root
  // equal to the largest distance, and only those are rooted to count the
  // ties and find the first farthest neighbour. A square that is not a
  // number sends the ball to the plain walk.
  double largest = -1.0, smallest = HUGE_VAL;
  distance2.resize(static_cast<std::size_t>(b.endNeighbour - b.firstNeighbour));
  for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
    const double d2 = SquaredDistance(x, table.Xyz(table.Neighbour(k)));
    distance2[static_cast<std::size_t>(k - b.firstNeighbour)] = d2;
    plain = plain && d2 == d2;
    if (d2 > largest) largest = d2;
    if (d2 < smallest) smallest = d2;
  }
  if (b.firstNeighbour == b.endNeighbour) return -1;
  if (plain && largest < HUGE_VAL) {
    *dmax = std::sqrt(largest);
    const double nearest = std::sqrt(smallest);
    if (nearest < *dmin) *dmin = nearest;
    const double near = largest * (1.0 - 1e-12);
    for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
      const int m = table.Neighbour(k);
      const double d2 = distance2[static_cast<std::size_t>(k - b.firstNeighbour)];
      if (!(d2 >= near) || std::sqrt(d2) != *dmax) continue;
      if (far < 0) far = m;
      ++reaching;
    }
    if (reaching == 1) return far;
    far = -1;
    reaching = 0;
    *dmax = 0.0;
    *dmin = 1e37;
  }
  plain = true;
  for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
    const int m = table.Neighbour(k);
    const double d = Distance(x, table.Xyz(m));
    plain = plain && d == d;
    if (far < 0 || d > *dmax) {
      *dmax = d;
      far = m;
      reaching = 1;
    } else if (d == *dmax) {
      ++reaching;
    }
    if (d < *dmin) *dmin = d;  // std::fmin without the call: a NaN d is skipped as there
  }
  if (far < 0 || (plain && reaching == 1)) return far;
  thread_local std::vector<int> inOrder;
  table.NeighboursInListOrder(b, inOrder);
  far = -1;
  *dmax = 0.0;
  for (const int m : inOrder) {
    const double d = Distance(x, table.Xyz(m));
    if (far < 0 || d >= *dmax) {
      *dmax = d;
      far = m;
    }
  }
  return far;
}

// SearchTowardsNode on the copied ball. The faces with their normals are
// made only once a position passes the distance test.
// distance2 holds the squared distances from the node to its neighbours
// in the ball's order.
int SearchTowardsNodeInBall(const TetMesherModel* model, const BallTable& table, const BallTable::Ball& b,
                            const std::vector<double>& distance2, BallFaceSet& faces, int target,
                            double limit, double* p) {
  const double* x = table.Xyz(b.centre);
  const double h = Distance(x, table.Xyz(target));
  if (!(h > 0.0)) return 0;
  double u[3];
  Sub(table.Xyz(target), x, u);
  for (double& c : u) c /= h;
  double r = 0.0;
  if (b.firstNeighbour == b.endNeighbour || b.sizeMissing ||
      !LargestRelativeDistance(table, b, x, distance2.data(), HUGE_VAL, &r))
    return 0;
  bool facesMade = false;
  int kept = 0;
  for (int k = 1; k <= 11; ++k) {
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = x[i] + 0.05 * k * h * u[i];
    // Both tests must pass; the cheaper one first.
    double v = 0.0;
    if (!LargestRelativeDistance(table, b, q, nullptr, r, &v) || !(v < r)) break;
    if (!facesMade) {
      faces.Read(table, b);
      facesMade = true;
    }
    if (!BallAcceptsBelow(model, faces, q, limit)) break;
    Copy(q, p);
    r = v;
    kept = 1;
  }
  return kept;
}

// The balls of order (by number) in waves, each wave as its ball count
// followed by its balls in order: a ball's wave is one past the latest
// wave of a neighbour that stands before it in order. Without waves, the
// whole order is one wave taken on one thread.
std::vector<int> RelocationWaves(const BallTable& table, const std::vector<int>& order, bool waves) {
  std::vector<int> out;
  if (!waves) {
    out.reserve(order.size() + 1);
    out.push_back(static_cast<int>(order.size()));
    out.insert(out.end(), order.begin(), order.end());
    return out;
  }
  std::vector<int> place(table.BallCount(), -1), wave(order.size(), 0), sizes;
  for (std::size_t i = 0; i < order.size(); ++i) place[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BallTable::Ball& b = table.BallOf(order[i]);
    int w = 0;
    for (int k = b.firstNeighbour; k < b.endNeighbour; ++k) {
      const int other = table.BallAt(table.Neighbour(k));
      if (other < 0) continue;
      const int at = place[static_cast<std::size_t>(other)];
      if (at >= 0 && static_cast<std::size_t>(at) < i) w = std::max(w, wave[static_cast<std::size_t>(at)] + 1);
    }
    wave[i] = w;
    if (static_cast<std::size_t>(w) >= sizes.size()) sizes.resize(static_cast<std::size_t>(w) + 1, 0);
    ++sizes[static_cast<std::size_t>(w)];
  }
  std::vector<std::size_t> at(sizes.size());
  std::size_t next = 0;
  out.resize(order.size() + sizes.size());
  for (std::size_t w = 0; w < sizes.size(); ++w) {
    out[next] = sizes[w];
    at[w] = next + 1;
    next += static_cast<std::size_t>(sizes[w]) + 1;
  }
  for (std::size_t i = 0; i < order.size(); ++i) out[at[static_cast<std::size_t>(wave[i])]++] = order[i];
  return out;
}

}  // namespace

void AllowWideSpreadingKernels(bool allow) { wideKernelsAllowed.store(allow, std::memory_order_relaxed); }

void AllowRelocationWaves(bool allow) { wavesAllowed.store(allow, std::memory_order_relaxed); }

int MoveInternalNodes(TetMesherModel* model) { return MoveInternalNodes(model, nullptr); }

int MoveInternalNodes(TetMesherModel* model, TetraListCopy* copy) {
  const TetMesherParams* params = model->params;
  if (params->fixInternalNodes != 0) return 0;
  // Nothing here changes the node list, a depth or a size: the nodes are
  // grouped by depth once, in list order, and their balls copied.
  BallTable table(model, copy);
  std::vector<std::vector<int>> byDepth(static_cast<std::size_t>(std::max(model->maxDepth, 0)) + 1);
  for (std::size_t i = 0; i < table.ListOrder().size(); ++i) {
    const int depth = table.ListedDepth(i);
    if (depth < 1 || depth > model->maxDepth || (params->finalAspectPass == 2 && table.ListedSizeLock(i) != 0))
      continue;
    byDepth[depth].push_back(table.AddCentre(i));
  }
  table.ReadBalls(model, copy);
  // A node's search depends only on its own position and on the positions
  // (and sizes) of the nodes sharing a tetrahedron with it. A node whose
  // search found nothing is looked at again only after one of those nodes
  // moved: until then the search would find nothing again.
  //
  // The sweeps look at the balls in a fixed order, by depth and then in
  // list order, each ball seeing the moves of those before it. A look reads
  // its own ball only and writes the centre's position and the marks of
  // its ball. So a ball's look must come after those of its neighbours
  // ahead of it in the order and before those of its neighbours behind it,
  // and that is all the order asks. The balls go into waves: a ball's wave
  // is one past the latest wave of a neighbour ahead of it. Two balls of
  // one wave share no node, and a wave's looks may run on all threads at
  // once, the waves in turn: every look then reads what it reads in the
  // one-by-one sweep, and the moves are the same at any number of threads.
  std::vector<int> order;
  for (const std::vector<int>& depth : byDepth) order.insert(order.end(), depth.begin(), depth.end());
  const bool waves = wavesAllowed.load(std::memory_order_relaxed);
  const std::vector<int> byWave = RelocationWaves(table, order, waves);
  // A failure on a helper thread (no memory for a list) stops the looks
  // still to come and is raised again on the calling thread.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  int total = 0;
  // A wave of few balls is looked at on the calling thread: a parallel
  // loop costs a barrier per wave, and a surface whose list order runs
  // along rings of neighbours (a gear, a turned part) makes hundreds of
  // waves of a handful of balls each; on a loaded machine the threads that
  // wait at those barriers spin for seconds. Running small waves in turn on
  // one thread keeps the one-by-one order, so the moves are the same.
  constexpr int kParallelWave = 256;
  BallFaceSet callerFaces;
  std::vector<double> callerDistance2;
  for (int sweep = 0; sweep < 11; ++sweep) {
    int count = 0;
    // Looks at one ball with the given scratch; 1 when its centre moved.
    const auto look = [&](int ball, BallFaceSet& faces, std::vector<double>& distance2) {
      const BallTable::Ball& b = table.BallOf(ball);
      if (!b.usable || !table.Stale(b.centre)) return 0;
      double dmax = 0.0, dmin = 1e37;
      const int far = FarAndNearNeighbours(table, b, distance2, &dmax, &dmin);
      if (far < 0 || !(dmax > 1.5 * dmin)) {
        table.Settle(b.centre);
        return 0;
      }
      double p[3] = {0.0, 0.0, 0.0};
      if (SearchTowardsNodeInBall(model, table, b, distance2, faces, far, 200.0, p) == 1) {
        // The searches read positions from the table only: the node
        // records take theirs at the end of the pass, and the ratios
        // too, which nothing reads before.
        if (!table.Locked(b.centre)) table.Moved(b.centre, p);
        table.Unsettle(b);  // n too: a locked node counts again
        return 1;
      }
      table.Settle(b.centre);
      return 0;
    };
    constexpr int kLookAhead = 2;
    // Looks at the balls byWave[from, to) in order; the one after next is
    // fetched ahead whether it will be looked at or not (most are, in every
    // sweep).
    const auto lookAt = [&](int i, int to, BallFaceSet& faces, std::vector<double>& distance2) {
      if (i + kLookAhead < to) {
        const BallTable::Ball& ahead = table.BallOf(byWave[static_cast<std::size_t>(i + kLookAhead)]);
        if (ahead.usable) table.Prefetch(ahead);
      }
      return look(byWave[static_cast<std::size_t>(i)], faces, distance2);
    };
    std::size_t first = 0;
    while (first < byWave.size()) {
      // Each wave is listed as its ball count and then its balls.
      const int from = static_cast<int>(first) + 1, to = from + byWave[first];
      first = static_cast<std::size_t>(to);
      if (!waves || to - from < kParallelWave) {
        for (int i = from; i < to; ++i) count += lookAt(i, to, callerFaces, callerDistance2);
        continue;
      }
#pragma omp parallel reduction(+ : count)
      {
        BallFaceSet faces;
        std::vector<double> distance2;  // from the node looked at to its neighbours
#pragma omp for schedule(dynamic, 64)
        for (int i = from; i < to; ++i) {
          if (failed.load(std::memory_order_relaxed)) continue;
          try {
            count += lookAt(i, to, faces, distance2);
          } catch (...) {
#pragma omp critical(tetmesher_spreading_failure)
            if (!failed.exchange(true)) failure = std::current_exception();
          }
        }
      }
      if (failure != nullptr) break;
    }
    if (failure != nullptr) std::rethrow_exception(failure);
    total += count;
    if (count == 0) break;
  }
  table.PlaceMovedNodes();
  table.MeasureMovedTetras();
  if (total > 0) TetMesherMessage(params, "Moved internal nodes: %d.\n", total);
  return total;
}

namespace {

// The nodes a kind of sweep looks at, in list order, with their ids. The
// sweeps move nodes only, so the nodes they look at are listed once for
// all of them.
struct SweepNodes {
  std::vector<TetMesherNode*> nodes;
  std::vector<int> ids;
};

// The interior nodes (depth not 0).
SweepNodes InteriorNodes(const TetMesherModel* model) {
  SweepNodes list;
  WalkNodeList(model, [&list](TetMesherNode* n) {
    if (n->depth == 0) return;
    list.nodes.push_back(n);
    list.ids.push_back(n->id);
  });
  return list;
}

// The surface nodes (depth 0) that are not locked.
SweepNodes SurfaceNodes(const TetMesherModel* model) {
  SweepNodes list;
  WalkNodeList(model, [&list](TetMesherNode* n) {
    if (n->depth != 0 || n->sizeLock == 2) return;
    list.nodes.push_back(n);
    list.ids.push_back(n->id);
  });
  return list;
}

// The interior sweeps at threshold t with marks made at t.
void InteriorSweeps(TetMesherModel* model, double t, HighRatioNodes& high, NodeTetraLists& lists,
                    const SweepNodes& inside) {
  const TetMesherParams* params = model->params;
  double e = 100.0;
  if (params->finalAspectPass == 1) {
    e = (model->stage < 44 ? 1.2 : 1.5) * t;
    if (params->fixInternalNodes != 0) e *= 2.0;
  }
  // Only nodes with a tetrahedron above t can move. Whether a node moves,
  // and where, depends only on its ball (positions, ratios, sizes) and on
  // fixed node fields, and a move changes the ratios of the mover's ball
  // only: a node looked at and left in place needs no new look until a node
  // of its ball moves.
  const std::vector<TetMesherNode*>& nodes = inside.nodes;
  const std::vector<int>& ids = inside.ids;
  // The lists of the next marked nodes are copied a run at a time, and the
  // records of the next two are fetched ahead while one is looked at: the
  // tetrahedra of the one after next, the nodes of the next one's
  // tetrahedra (fetched the step before).
  std::vector<TetMesherNode*> run;
  const std::size_t size = nodes.size();
  auto nextMarked = [&high, &ids, size](std::size_t j) {
    while (j < size && !high.MarkedId(ids[j])) ++j;
    return j;
  };
  for (int sweep = 0; sweep < params->layerCount + 1; ++sweep) {
    int count = 0;
    std::size_t loadedTo = 0;
    for (std::size_t i = nextMarked(0); i < size; i = nextMarked(i + 1)) {
      TetMesherNode* n = nodes[i];
      const std::size_t j1 = nextMarked(i + 1);
      const std::size_t j2 = j1 < size ? nextMarked(j1 + 1) : size;
      if (i >= loadedTo || (j2 < size && j2 >= loadedTo)) {
        run.clear();
        std::size_t j = i >= loadedTo ? i : j2;
        for (; j < size && run.size() < NodeBallRun::kWidth; ++j)
          if (high.MarkedId(ids[j])) run.push_back(nodes[j]);
        loadedTo = j;
        lists.Load(run.data(), run.size());
      }
      if (j2 < size) {
        __builtin_prefetch(nodes[j2]);
        const NodeTetraLists::Span later = lists.Copied(nodes[j2]);
        for (std::size_t k = 0; k < later.count; ++k) {
          __builtin_prefetch(later.tetras[k]);
          __builtin_prefetch(&later.tetras[k]->aspectRatio);
        }
      }
      if (j1 < size) {
        const NodeTetraLists::Span next = lists.Copied(nodes[j1]);
        for (std::size_t k = 0; k < next.count; ++k)
          for (const TetMesherNode* m : next.tetras[k]->nodes) __builtin_prefetch(m);
      }
      const NodeTetraLists::Span ball = lists.Of(n);
      const double w = WorstOf(ball);
      // RelocateNode's interior branch, on the copied list.
      const bool movable = n->surfaceClass != kClassMeshOnly && n->surfaceClass != kClassExcluded;
      if (!(w > t && (w > e || n->sizeLock == 0)) || !movable || RelocateInteriorNode(model, n, ball, w) == 0) {
        high.Unmark(n);
        continue;
      }
      ++count;
      high.MarkBall(ball.tetras, ball.count);
    }
    if (count == 0) break;
  }
}

// The surface sweeps at threshold t with marks made at t.
void SurfaceSweeps(TetMesherModel* model, double t, HighRatioNodes& high, NodeTetraLists& lists,
                   const SweepNodes& surface) {
  const int sweeps = model->params->layerCount / 2 + 1;
  const std::vector<TetMesherNode*>& nodes = surface.nodes;
  const std::vector<int>& ids = surface.ids;
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    if (t > model->worstAspectRatio) break;
    int count = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!high.MarkedId(ids[i])) continue;
      TetMesherNode* n = nodes[i];
      const double w = WorstOf(lists.Of(n));
      if (!(w > t) || RelocateNode(model, n, w) == 0) {
        high.Unmark(n);  // as for the interior nodes
        continue;
      }
      ++count;
      const NodeTetraLists::Span ball = lists.Of(n);
      high.MarkBall(ball.tetras, ball.count);
    }
    if (count == 0) break;
  }
}

}  // namespace

void RelocateInteriorNodes(TetMesherModel* model, double t) {
  if (!(t < model->worstAspectRatio)) return;
  HighRatioNodes high(model, t);
  NodeTetraLists lists(model);
  InteriorSweeps(model, t, high, lists, InteriorNodes(model));
}

void RelocateSurfaceNodes(TetMesherModel* model, double t) {
  if (!(t < model->worstAspectRatio)) return;
  HighRatioNodes high(model, t);
  NodeTetraLists lists(model);
  SurfaceSweeps(model, t, high, lists, SurfaceNodes(model));
}

void RelocateNodes(TetMesherModel* model) {
  if (model->params->finalAspectPass == 0) return;
  {
    // The tetrahedra copied by the refresh serve the spreading, which
    // follows at once.
    TetraListCopy copy(model->scratch);
    RefreshSurfaceAndSizes(model, &copy);
    MoveInternalNodes(model, &copy);
  }
  // The five passes below only move nodes: one walk over the tetrahedra
  // gives the marks of all, made when the first pass needs them.
  std::unique_ptr<NodeRatioBounds> bounds;
  NodeTetraLists lists(model);  // true through all five
  auto marks = [model, &bounds](double t) {
    if (bounds == nullptr) bounds = std::make_unique<NodeRatioBounds>(model);
    return HighRatioNodes(model, *bounds, t);
  };
  SweepNodes inside;
  for (double t : {200.0, 50.0, model->aspectLimit}) {
    if (!(t < model->worstAspectRatio)) continue;
    HighRatioNodes high = marks(t);
    if (inside.nodes.empty()) inside = InteriorNodes(model);
    InteriorSweeps(model, t, high, lists, inside);
  }
  UpdateAspectStatistics(model);
  SweepNodes surface;
  for (double t : {200.0, 50.0}) {
    if (!(t < model->worstAspectRatio)) continue;
    HighRatioNodes high = marks(t);
    if (surface.nodes.empty()) surface = SurfaceNodes(model);
    SurfaceSweeps(model, t, high, lists, surface);
  }
  UpdateAspectStatistics(model);
}

// Surface nodes that the repair made between feature lines standing at right
// angles go to the centroid of their surface neighbours.
void CentreSurfaceNodes(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->kind != kNodeRecovery || n->surfaceClass != kClassSmooth || !IsRightAngleFeatureFan(n)) continue;
    TetMesherCell* neighbours = CollectNodeNeighbours(n);
    double centroid[3] = {0.0, 0.0, 0.0};
    int k = 0;
    for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next, ++k)
      for (int i = 0; i < 3; ++i) centroid[i] += NodeOf(c)->xyz[i];
    FreeCells(neighbours);
    if (k == 0) continue;
    for (double& v : centroid) v /= k;
    MoveTo(n, centroid);
    ++count;
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Moved boundary nodes: %8d\n", count);
    UpdateTriangleShapes(model);
  }
}

}  // namespace tetmesher

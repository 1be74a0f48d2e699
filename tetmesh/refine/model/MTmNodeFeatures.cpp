// The node operations on the boundary's shape: walks along feature edges,
// the triangle-edge tests between the boundary nodes behind layer nodes,
// angles, the node normal and the two feature-node classifications.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// 30 degrees: the widest angle at which a feature edge still runs along a
// direction, and the narrowest angle between two faces that makes a feature
// node convex or concave.
constexpr double kThirtyDegrees = 0.5235987755982988;
// Cosines this close to 1 or -1 give exactly 0 or pi.
constexpr double kCosineSnap = 0.9999999;

double Distance(const MTmNode* a, const MTmNode* b) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += (a->position[i] - b->position[i]) * (a->position[i] - b->position[i]);
  return std::sqrt(s);
}

MTmNode* OtherEnd(const MTmEdge* edge, const MTmNode* node) { return edge->a == node ? edge->b : edge->a; }

// The first node of the ray's node list, null when the list is empty or
// starts with none.
MTmNode* FirstEntry(const MTmRay* ray) { return ray && !ray->nodes.empty() ? ray->nodes.front() : nullptr; }

// The boundary nodes a node stands for: itself on layer 0, otherwise the
// first entries of its rays (the rays' base nodes where the list has none).
// Whether the test holds for one of them, taken in that order.
template <class BaseTest>
bool AnyBase(const MTmNode* node, BaseTest test) {
  if (node->layerIndex == 0) return test(node);
  for (const MTmRay* ray : node->rays) {
    if (!ray) continue;
    const MTmNode* base = FirstEntry(ray);
    if (!base) base = ray->base;
    if (base && test(base)) return true;
  }
  return false;
}

// SharesTriangle(a, b) read from the two triangle lists alone: a triangle is
// listed at each of its nodes and only there, so a and b share one exactly
// when their lists have a triangle in common. Comparing the listed
// addresses spares a visit to every triangle.
bool SharesTriangleRecord(const MTmNode* a, const MTmNode* b) {
  if (!b) return false;
  // A node shares each of its triangles with itself.
  if (a == b) return !a->triangles.empty();
  for (const MTmSurfaceTriangle* s : a->triangles) {
    for (const MTmSurfaceTriangle* t : b->triangles) {
      if (s == t) return true;
    }
  }
  return false;
}

// The base adjacency lists of the current round, one after the other, and
// the round's number (0 outside a round). Per thread: each thread refines
// its own model.
thread_local std::vector<const MTmNode*> adjacencyStore;
thread_local unsigned adjacencyRound = 0;

// Builds the node's base adjacency list for the current round from its
// triangles and faces: the nodes sharing a triangle with it, then those
// sharing only a face. Kept out of line: each node builds it once a round.
[[gnu::noinline]] void BuildBaseAdjacency(const MTmNode* x) {
  const std::size_t first = adjacencyStore.size();
  auto add = [x, first](const MTmNode* y) {
    if (y && y != x && std::find(adjacencyStore.begin() + first, adjacencyStore.end(), y) == adjacencyStore.end())
      adjacencyStore.push_back(y);
  };
  for (const MTmSurfaceTriangle* t : x->triangles) {
    for (const MTmNode* y : t->nodes) add(y);
  }
  x->baseTriangleNeighbours = static_cast<unsigned>(adjacencyStore.size() - first);
  for (const MTmFace* f : x->faces) {
    if (!f) continue;
    for (const MTmNode* y : f->nodes) add(y);
  }
  x->baseAdjacentFirst = static_cast<unsigned>(first);
  x->baseAdjacentCount = static_cast<unsigned>(adjacencyStore.size() - first);
  x->baseTriangleSides = static_cast<unsigned>(x->AppendTriangleSides(adjacencyStore));
  x->baseAdjacencyStamp = adjacencyRound;
}

// The node's base adjacency list for the current round, built at its first
// question.
inline const MTmNode* const* BaseAdjacency(const MTmNode* x) {
  if (x->baseAdjacencyStamp != adjacencyRound) BuildBaseAdjacency(x);
  return adjacencyStore.data() + x->baseAdjacentFirst;
}

// The bit of a node in a list's bit set: six bits of a hash of its address.
inline std::uint64_t ListBit(const MTmNode* y) {
  const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(y));
  return std::uint64_t{1} << (((a >> 3) * 0x9E3779B97F4A7C15ull) >> 58);
}

// Copies the list range of x, the node's stand-in base, built this round,
// with the bit sets of its list.
void CopyBaseListRange(const MTmNode* node, const MTmNode* x) {
  node->roundBaseListFirst = x->baseAdjacentFirst;
  node->roundBaseListTriangle = x->baseTriangleNeighbours;
  node->roundBaseListCount = x->baseAdjacentCount;
  node->roundBaseListSides = x->baseTriangleSides;
  node->roundBaseListStamp = adjacencyRound;
  const MTmNode* const* list = adjacencyStore.data() + x->baseAdjacentFirst;
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < x->baseAdjacentCount; ++i) {
    if (i == x->baseTriangleNeighbours) node->roundBaseTriangleBits = bits;
    bits |= ListBit(list[i]);
  }
  if (x->baseTriangleNeighbours >= x->baseAdjacentCount) node->roundBaseTriangleBits = bits;
  node->roundBaseListBits = bits;
}

// The boundary nodes a node stands for (as AnyBase walks them), written to
// out; false when there are more than out can hold. A node on a single ray
// keeps that ray's base for the round while its layer index stays.
template <std::size_t N>
bool GatherBases(const MTmNode* node, const MTmNode* (&out)[N], std::size_t& count) {
  count = 0;
  if (node->layerIndex == 0) {
    out[count++] = node;
    return true;
  }
  if (node->rays.Changes() == node->roundBaseRayChanges && node->roundBaseStamp == adjacencyRound &&
      node->roundBaseLayer == node->layerIndex) {
    out[count++] = node->roundBase;
    return true;
  }
  for (const MTmRay* ray : node->rays) {
    if (!ray) continue;
    const MTmNode* base = FirstEntry(ray);
    if (!base) base = ray->base;
    if (!base) continue;
    if (count == N) return false;
    out[count++] = base;
  }
  if (node->rays.size() == 1 && count == 1) {
    node->roundBaseRayChanges = node->rays.Changes();
    node->roundBase = out[0];
    node->roundBaseStamp = adjacencyRound;
    node->roundBaseLayer = node->layerIndex;
    node->roundBaseListStamp = 0;
  }
  return true;
}

// Whether every feature edge at the node has two faces at 30 degrees or more
// whose edge passes the given convexity test.
template <class EdgeTest>
bool EveryFeatureEdge(const MTmNode* node, EdgeTest passes) {
  MTmEdgeSet edges;
  node->CollectEdges(edges);
  for (const MTmEdge* edge : edges) {
    if (!edge->faceA || !edge->faceB) return false;
    if (edge->faceA->AngleTo(edge->faceB) < kThirtyDegrees) return false;
    if (!passes(edge)) return false;
  }
  return true;
}

}  // namespace

MTmNode* MTmNode::NextAlongFeature(const MTmNode* previous, int patch) const {
  MTmEdgeSet edges;
  CollectEdges(edges);
  for (const MTmEdge* edge : edges) {
    if (previous && (edge->a == previous || edge->b == previous)) continue;
    if (patch > 0 && !((edge->faceA && edge->faceA->patch == patch) || (edge->faceB && edge->faceB->patch == patch)))
      continue;
    return OtherEnd(edge, this);
  }
  return nullptr;
}

MTmEdge* MTmNode::FindEdgeAlong(const MTmNode* a, const MTmNode* b) const {
  if (!a || !b) return nullptr;
  const double along[3] = {b->position[0] - a->position[0], b->position[1] - a->position[1],
                           b->position[2] - a->position[2]};
  MTmEdgeSet edges;
  CollectEdges(edges);
  MTmEdge* found = nullptr;
  double best = kThirtyDegrees;
  for (MTmEdge* edge : edges) {
    const MTmNode* other = OtherEnd(edge, this);
    if (!other) continue;
    const double d[3] = {other->position[0] - position[0], other->position[1] - position[1],
                         other->position[2] - position[2]};
    const double angle = VectorAngle(d, along);
    if (angle < best) {
      best = angle;
      found = edge;
    }
  }
  return found;
}

MTmNode* MTmNode::FindFeatureStepToward(const MTmNode* target, const MTmNode* s, bool check) {
  if (!target || !s) return nullptr;
  const double d0 = Distance(s, target);
  MTmEdgeSet edges;
  s->CollectEdges(edges);
  for (const MTmEdge* edge : edges) {
    MTmNode* o = OtherEnd(edge, s);
    if (!o || o == target) continue;
    if (check && target->FindEdgeAlong(s, o)) continue;
    if (Distance(o, target) < d0) return o;
  }
  return nullptr;
}

MTmNode* MTmNode::ClosestFaceNeighbour(const MTmNode* target, MTmNode* s, double& distance) {
  MTmNode* best = s;
  distance = Distance(s, target);
  MTmNodeSet around;
  s->CollectFaceNeighbours(around);
  for (MTmNode* node : around) {
    const double d = Distance(node, target);
    if (d < distance) {
      best = node;
      distance = d;
    }
  }
  return best;
}

bool MTmNode::IsAcrossTriangleEdge(const MTmNode* n) const {
  if (!n) return false;
  for (const MTmSurfaceTriangle* triangle : triangles) {
    int i = 0;
    while (i < 3 && triangle->nodes[i] != this) ++i;
    if (i == 3) continue;
    if (n->FindTriangleWith(triangle->nodes[(i + 1) % 3], triangle->nodes[(i + 2) % 3])) return true;
  }
  return false;
}

bool MTmNode::IsAcrossTriangleEdgeByRays(const MTmNode* n) const {
  if (!n) return false;
  const bool here = layerIndex == 0, there = n->layerIndex == 0;
  if (here && there) return IsAcrossTriangleEdge(n);
  if (here) {
    for (const MTmRay* ray : n->rays) {
      const MTmNode* base = FirstEntry(ray);
      if (base && IsAcrossTriangleEdge(base)) return true;
    }
    return false;
  }
  for (const MTmRay* ray : rays) {
    const MTmNode* base1 = FirstEntry(ray);
    if (!base1) continue;
    if (there) {
      if (base1->IsAcrossTriangleEdge(n)) return true;
      continue;
    }
    for (const MTmRay* other : n->rays) {
      const MTmNode* base2 = FirstEntry(other);
      if (base2 && base1->IsAcrossTriangleEdge(base2)) return true;
    }
  }
  return false;
}

void MTmNode::BeginBaseAdjacencyRound() {
  // Round numbers are unique over all threads, so a stamp left on a node
  // by an earlier round never matches a later one.
  static std::atomic<unsigned> rounds{0};
  unsigned round = ++rounds;
  if (round == 0) round = ++rounds;
  adjacencyRound = round;
  adjacencyStore.clear();
}

void MTmNode::EndBaseAdjacencyRound() {
  adjacencyRound = 0;
  std::vector<const MTmNode*>().swap(adjacencyStore);
}

std::size_t MTmNode::AppendTriangleSides(std::vector<const MTmNode*>& out) const {
  std::size_t sides = 0;
  for (const MTmSurfaceTriangle* t : triangles) {
    const MTmNode* pair[2];
    int found = 0;
    for (const MTmNode* y : t->nodes) {
      if (y != this && found < 2) pair[found++] = y;
    }
    if (found != 2) continue;
    out.push_back(pair[0]);
    out.push_back(pair[1]);
    ++sides;
  }
  return sides;
}

const MTmNode* const* MTmNode::RoundTriangleSides(std::size_t& count) const {
  count = 0;
  if (adjacencyRound == 0) return nullptr;
  const MTmNode* const* list = BaseAdjacency(this);
  count = baseTriangleSides;
  return list + baseAdjacentCount;
}

const MTmNode* const* MTmNode::TriangleSides(std::size_t& count, std::vector<const MTmNode*>& scratch) const {
  if (const MTmNode* const* list = RoundTriangleSides(count)) return list;
  scratch.clear();
  count = AppendTriangleSides(scratch);
  return scratch.data();
}

const MTmNode* const* MTmNode::StandInTriangleSides(const MTmNode* base, std::size_t& count,
                                                   std::vector<const MTmNode*>& scratch) const {
  if (adjacencyRound != 0 && base == roundBase) {
    if (roundBaseListStamp == adjacencyRound) {
      count = roundBaseListSides;
      return adjacencyStore.data() + roundBaseListFirst + roundBaseListCount;
    }
    if (roundBaseStamp == adjacencyRound) {
      const MTmNode* const* sides = base->RoundTriangleSides(count);
      CopyBaseListRange(this, base);
      return sides;
    }
  }
  return base->TriangleSides(count, scratch);
}

bool MTmNode::AreRayBasesAdjacent(const MTmNode* n, bool skipFaceTest) const {
  if (!n) return false;
  if (adjacencyRound != 0) {
    // The same pairs, each answered from the lists: a base shares a
    // triangle with itself when it has one, and never a face. The bases of
    // n are gathered once, and each list of this node's bases is scanned
    // once for all of them.
    const MTmNode* others[4];
    std::size_t otherCount = 0;
    const MTmNode* own[4];
    std::size_t ownCount = 0;
    if (GatherBases(n, others, otherCount) && otherCount > 0 && GatherBases(this, own, ownCount)) {
      for (std::size_t i = 0; i < ownCount; ++i) {
        const MTmNode* x = own[i];
        const MTmNode* const* first;
        const MTmNode* const* last;
        if (x == roundBase && roundBaseListStamp == adjacencyRound) {
          // The stand-in's copy of its base's list range: the base's own
          // record is not read, nor the list when no base of n has its bit
          // in the list's bit set.
          first = adjacencyStore.data() + roundBaseListFirst;
          const std::uint64_t bits = skipFaceTest ? roundBaseTriangleBits : roundBaseListBits;
          std::uint64_t wanted = 0;
          for (std::size_t j = 0; j < otherCount; ++j) wanted |= ListBit(others[j]);
          last = first + ((bits & wanted) == 0 ? 0 : skipFaceTest ? roundBaseListTriangle : roundBaseListCount);
        } else {
          first = BaseAdjacency(x);
          last = first + (skipFaceTest ? x->baseTriangleNeighbours : x->baseAdjacentCount);
          if (x == roundBase && roundBaseStamp == adjacencyRound) CopyBaseListRange(this, x);
        }
        for (std::size_t j = 0; j < otherCount; ++j) {
          if (others[j] == x && !x->triangles.empty()) return true;
        }
        for (const MTmNode* const* it = first; it != last; ++it) {
          for (std::size_t j = 0; j < otherCount; ++j) {
            if (*it == others[j]) return true;
          }
        }
      }
      return false;
    }
    if (otherCount == 0) return false;
    return AnyBase(this, [n, skipFaceTest](const MTmNode* x) {
      const MTmNode* const* first = BaseAdjacency(x);
      const MTmNode* const* last = first + (skipFaceTest ? x->baseTriangleNeighbours : x->baseAdjacentCount);
      return AnyBase(n, [x, first, last](const MTmNode* y) {
        if (y == x) return !x->triangles.empty();
        return std::find(first, last, y) != last;
      });
    });
  }
  // Every pair of bases, without building lists of them.
  return AnyBase(this, [n, skipFaceTest](const MTmNode* x) {
    return AnyBase(n, [x, skipFaceTest](const MTmNode* y) {
      return (!skipFaceTest && SharesFace(x, y)) || SharesTriangleRecord(x, y);
    });
  });
}

double MTmNode::AngleAt(const MTmNode* a, const MTmNode* b) const {
  const double c = CosAngleAt(position, a->position, b->position);
  if (c > kCosineSnap) return 0.0;
  if (c < -kCosineSnap) return kPi;
  return std::acos(c);
}

double MTmNode::FaceAngleAcross(const MTmNode* node) const {
  if (!node || node == this) return -kPi;
  for (const MTmFace* face : faces) {
    if (!face || face->NodeIndex(node) < 0) continue;
    const int k = face->EdgeIndex(this, node);
    if (k < 0 || !face->neighbours[k]) return -kPi;
    return face->AngleTo(face->neighbours[k]);
  }
  return -kPi;
}

bool MTmNode::ComputeNormal(int patch, double* normal) const {
  normal[0] = normal[1] = normal[2] = 0.0;
  for (const MTmFace* face : faces) {
    if (!face || (patch > 0 && face->patch != patch)) continue;
    const int slot = face->NodeIndex(this);
    if (slot < 0) continue;
    for (int i = 0; i < 3; ++i) normal[i] += face->angles[slot] * face->normal[i];
  }
  NormalizeVector(normal);
  return true;
}

bool MTmNode::IsConvexFeatureNode() const {
  if (nodeClass == 4) return true;
  if (featureEdgeCount != 2 || nodeClass != 0) return false;
  return EveryFeatureEdge(this, [](const MTmEdge* edge) { return edge->IsConvex(); });
}

bool MTmNode::IsConcaveFeatureNode() const {
  if (nodeClass == 5) return true;
  if (featureEdgeCount != 2 || nodeClass != 0) return false;
  return EveryFeatureEdge(this, [](const MTmEdge* edge) { return edge->IsConcave(); });
}

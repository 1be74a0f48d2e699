#pragma once
// Small node tests and walks shared by the passes of the node matching
// (seeds, propagation, completion); internal to the mesher core.
#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {
namespace matching {

constexpr double kDegree = M_PI / 180.0;
constexpr double kFifteen = 15.0 * kDegree;

inline TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

inline TetMesherNode* FirstFeatureNeighbour(const TetMesherNode* n) {
  return n->featureNeighbours != nullptr ? NodeOf(n->featureNeighbours) : nullptr;
}

// The unit vector from a to b.
inline void UnitDirection(const TetMesherNode* a, const TetMesherNode* b, double u[3]) {
  Sub(b->xyz, a->xyz, u);
  NormalizeVector(u);
}

inline bool IsSmooth(const TetMesherNode* n) { return n->surfaceClass == kClassSmooth; }
inline bool IsCorner(const TetMesherNode* n) { return n->surfaceClass == kClassCorner; }
inline bool IsFeature(const TetMesherNode* n) { return n->surfaceClass == kClassFeature; }
inline bool IsPartner(const TetMesherNode* n, const TetMesherNode* p) { return ListContains(n->partners, p); }

// Whether some feature neighbour of n is a partner of p.
inline bool FeatureNeighbourPairedWith(const TetMesherNode* n, const TetMesherNode* p) {
  for (const TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next)
    if (IsPartner(p, NodeOf(c))) return true;
  return false;
}

// AlongEdgeFace at n's first feature edge (false without feature neighbours).
inline bool AlongFirstEdgeFace(const TetMesherNode* n, const TetMesherNode* c) {
  const TetMesherNode* f = FirstFeatureNeighbour(n);
  return f != nullptr && AlongEdgeFace(n, f, c) != 0;
}

// The first two triangles of n's list that contain p; the number found.
inline int TrianglesOnEdge(const TetMesherNode* n, const TetMesherNode* p, TetMesherTriangle* out[2]) {
  int count = 0;
  for (const TetMesherCell* c = n->triangles; c != nullptr && count < 2; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, p) >= 0) out[count++] = t;
  }
  return count;
}

}  // namespace matching
}  // namespace tetmesher

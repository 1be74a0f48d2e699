/*
 * Measures single tetrahedra and recognises the flat shapes among them: slivers, caps, wedges and
 * nodes lying on an edge. Face k is the one opposite node k, so a pair of indices names either an
 * edge or two faces, and those two faces meet along the edge of the other two nodes. Nearly all
 * shape tests rest on TetraFaceDihedral. Results come back through index pointers that count only
 * when the return value reports a find.
 */
#include "tetmesh/queries/TetraShape.h"

#include <cmath>

#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A sliver needs one dihedral angle above the first limit and the one at the opposite edge above
// the second, slightly looser one.
constexpr double kSliverMax = 3.0543261909900763;     // 175 degrees
constexpr double kSliverOther = 2.9670597283903604;   // 170 degrees
constexpr double kWideApex = 2.356194490192345;       // 135 degrees
constexpr double kOnEdgeAngle = 0.08726646259971647;  // 5 degrees
constexpr double kThinAngle = 0.05235987755982988;    // 3 degrees
constexpr double kCapSolidAngle = 5.969026041820607;  // 0.95 x 2 pi

// Serves both as the six edges and as the six pairs of faces: as faces, the pair 0, 1 meets along
// the edge between nodes 2 and 3.
const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// The unit outward normal of face k; zero for a degenerate face.
void FaceNormal(const TetMesherTetra* tetra, int k, double* n) {
  const int* f = kTetraFaceNodes[k];
  TriangleNormal(tetra->nodes[f[0]]->xyz, tetra->nodes[f[1]]->xyz, tetra->nodes[f[2]]->xyz, n);
}

// The angle at p between a - p and b - p is at most limit. A cosine of 1 or
// more passes, -1 or less fails, and so does a zero-length side (cosine 0).
bool SmallAngleAt(const double* p, const double* a, const double* b, double limit) {
  double u[3], v[3];
  Sub(a, p, u);
  Sub(b, p, v);
  const double lu = Length(u), lv = Length(v);
  const double c = (lu > 0.0 && lv > 0.0) ? Dot(u, v) / (lu * lv) : 0.0;
  if (c >= 1.0) return true;
  // Cosine 0 stands for a missing side but is also a true right angle, so the limit must stay
  // below 90 degrees.
  if (c <= -1.0 || c == 0.0) return false;
  return std::acos(c) <= limit;
}

}  // namespace

// The outward normals turn by the supplement of the inner angle. In a regular tetrahedron they are
// about 109.5 degrees apart, which gives a dihedral of about 70.5.
double TetraFaceDihedral(const TetMesherTetra* tetra, int i, int j) {
  double ni[3], nj[3];
  FaceNormal(tetra, i, ni);
  FaceNormal(tetra, j, nj);
  return kPi - UnitVectorAngle(ni, nj);
}

double TetraMeanEdgeLength(const TetMesherTetra* tetra) {
  double sum = 0.0;
  for (const auto& e : kEdges) sum += Distance(tetra->nodes[e[0]]->xyz, tetra->nodes[e[1]]->xyz);
  return sum / 6.0;
}

double TetraLongestEdge(const TetMesherTetra* tetra, int* i, int* j) {
  double best = 0.0;
  for (const auto& e : kEdges) {
    const double d = Distance(tetra->nodes[e[0]]->xyz, tetra->nodes[e[1]]->xyz);
    // The first of several equally long edges wins. If all nodes coincide, the result is 0 and i
    // and j are not written.
    if (d > best) {
      best = d;
      *i = e[0];
      *j = e[1];
    }
  }
  return best;
}

void TetraDihedralRange(const TetMesherTetra* tetra, int* i, int* j, double* min, double* max, int mode) {
  double lo = kPi, hi = 0.0;
  for (const auto& e : kEdges) {
    const double d = TetraFaceDihedral(tetra, e[0], e[1]);
    if (d < lo) lo = d;
    if (d > hi) {
      hi = d;
      // Only mode 2 reports the pair of faces with the largest angle; otherwise i and j are left
      // untouched.
      if (mode == 2) {
        *i = e[0];
        *j = e[1];
      }
    }
  }
  *min = lo;
  *max = hi;
}

// Fills the array from both ends, faces without a neighbour first. With faces 1 and 3 open the
// order becomes 1, 3, 2, 0 and the result is 2, the number of open faces.
int SortFacesByNeighbour(const TetMesherTetra* tetra, int order[4]) {
  int front = 0, back = 3;
  for (int k = 0; k < 4; ++k) {
    if (tetra->neighbours[k] == nullptr)
      order[front++] = k;
    else
      order[back--] = k;
  }
  return front;
}

int IsCapOverFace(const TetMesherSurface* surface, const TetMesherTetra* tetra, int c) {
  if (tetra->nodes[0] == nullptr) return 0;
  double nc[3];
  FaceNormal(tetra, c, nc);
  for (int i = 0; i < 4; ++i) {
    if (i == c) continue;
    double ni[3];
    FaceNormal(tetra, i, ni);
    // In a flat cap the other three faces look almost exactly the opposite way to face c, so their
    // normals are close to 180 degrees from its normal; one face off by more than flatAngle is
    // enough to refuse.
    if (std::fabs(UnitVectorAngle(nc, ni) - kPi) > surface->flatAngle) return 0;
  }
  return 1;
}

// Tells where node c lies relative to its opposite face: 3 at node i, 4 on the edge i-j, 1 inside
// the triangle and 2 outside it. The tests run from the most special case to the most general.
// Only 3 writes i, and only 4 writes both i and j.
int ClassifyApexOverFace(const TetMesherModel* model, const TetMesherTetra* tetra, int c, int* i, int* j) {
  const double* r = tetra->nodes[c]->xyz;
  // Nodes closer than a thousandth of the mean edge count as the same place: with a mean edge of 2
  // the limit is 0.002.
  const double h = 0.001 * TetraMeanEdgeLength(tetra);
  for (int k = 0; k < 4; ++k)
    if (k != c && Distance(tetra->nodes[k]->xyz, r) < h) {
      *i = k;
      return 3;
    }
  int others[3], n = 0;
  for (int k = 0; k < 4; ++k)
    if (k != c) others[n++] = k;
  const int pairs[3][2] = {{others[0], others[1]}, {others[0], others[2]}, {others[1], others[2]}};
  for (const auto& p : pairs) {
    const double* a = tetra->nodes[p[0]]->xyz;
    const double* b = tetra->nodes[p[1]]->xyz;
    double angle = 0.0;
    if (!IsPointOnEdge(r, a, b, &angle, 0.001 * Distance(a, b), model->surface->flatAngle)) continue;
    double u[3], v[3];
    Sub(b, r, u);
    Sub(a, r, v);
    const double lu = Length(u), lv = Length(v);
    const double cosine = (lu > 0.0 && lv > 0.0) ? Dot(u, v) / (lu * lv) : 0.0;
    // Both ends seen in the same direction mean that the node lies beyond the edge, not between
    // its ends. A zero-length side gives cosine 0, or 90 degrees, and fails the test for the wide
    // angle below.
    if (cosine >= 1.0) continue;
    if (cosine <= -1.0 || std::acos(cosine) > kWideApex) {
      *i = p[0];
      *j = p[1];
      return 4;
    }
  }
  return IsPointInTriangle(r, tetra->nodes[(c + 1) % 4]->xyz, tetra->nodes[(c + 2) % 4]->xyz,
                           tetra->nodes[(c + 3) % 4]->xyz)
             ? 1
             : 2;
}

// Cuts the edge between the other two nodes with a plane through the edge i0-i1, and accepts the
// point only if it lies within both edges and away from all four nodes. Every call changes the
// model by raising lastNodeId, even when it returns 0.
int CrossingPointOfOppositeEdges(TetMesherModel* model, const TetMesherTetra* tetra, int i0, int i1,
                                 double* x) {
  const double* p0 = tetra->nodes[i0]->xyz;
  const double* p1 = tetra->nodes[i1]->xyz;
  int rest[2], n = 0;
  for (int k = 0; k < 4; ++k)
    if (k != i0 && k != i1) rest[n++] = k;
  const double* s = tetra->nodes[rest[0]]->xyz;
  const double* t = tetra->nodes[rest[1]]->xyz;
  const double g = Distance(t, s);
  double normal[3];
  TriangleNormal(p0, s, t, normal);
  // Moving off p0 along the normal of the triangle p0, s, t by the length of the opposite edge
  // keeps the helper point in scale with the tetrahedron.
  const double h[3] = {p0[0] + g * normal[0], p0[1] + g * normal[1], p0[2] + g * normal[2]};
  // The auxiliary node spans, with the edge, a plane through it across which
  // the opposite edge is cut; no tetrahedron refers to it, and the removal of
  // orphan nodes takes it out later.
  TetMesherNode* aux = TetMesherCreateNode(model, h, ++model->lastNodeId);
  const double* hp = aux != nullptr ? aux->xyz : h;
  int pair[2];
  IntersectSegmentTriangle(p0, p1, hp, s, t, x, pair, model->surface->tolerance,
                           model->surface->angleTolerance);
  for (int k = 0; k < 4; ++k)
    if (Distance(x, tetra->nodes[k]->xyz) < model->surface->mergeDistance) return 0;
  double a[3], b[3];
  Sub(p0, x, a);
  Sub(p1, x, b);
  // Between the ends of an edge the two directions are nearly opposite, close to 180 degrees; past
  // an end they agree, close to 0. The same test follows for s and t.
  if (VectorAngle(a, b) < kPi / 2) return 0;
  Sub(s, x, a);
  Sub(t, x, b);
  if (VectorAngle(a, b) < kPi / 2) return 0;
  return 1;
}

// In a flattened quadrilateral the angles at the two crossing diagonals approach 180 degrees. The
// faces pa and pb meet along the edge of the remaining nodes and the other way round, so a-b and
// f-e are these two diagonals.
int IsSliverTetra(const TetMesherTetra* tetra, int* a, int* b, int* f, int* e) {
  double best = 0.0;
  int pa = -1, pb = -1;
  for (const auto& p : kEdges) {
    const double d = TetraFaceDihedral(tetra, p[0], p[1]);
    if (d > best) {
      best = d;
      pa = p[0];
      pb = p[1];
    }
  }
  if (!(best > kSliverMax)) return 0;
  int rest[2], n = 0;
  for (int k = 0; k < 4; ++k)
    if (k != pa && k != pb) rest[n++] = k;
  if (!(TetraFaceDihedral(tetra, rest[0], rest[1]) > kSliverOther)) return 0;
  *a = pa;
  *b = pb;
  *f = rest[0];
  *e = rest[1];
  return 1;
}

int FindNodeOnFaceEdge(const TetMesherTetra* tetra, int* k, int* i, int* j) {
  for (int node = 0; node < 4; ++node) {
    const int* face = kTetraFaceNodes[node];
    const int edges[3][2] = {{face[1], face[2]}, {face[2], face[0]}, {face[0], face[1]}};
    const double* p = tetra->nodes[node]->xyz;
    for (const auto& e : edges) {
      const double* u = tetra->nodes[e[0]]->xyz;
      const double* v = tetra->nodes[e[1]]->xyz;
      // Both ends must see the node close to the edge. A node beyond v also has a small angle at
      // u, but a wide one at v.
      if (!SmallAngleAt(u, v, p, kOnEdgeAngle) || !SmallAngleAt(v, u, p, kOnEdgeAngle)) continue;
      *k = node;
      *i = e[0];
      *j = e[1];
      return 1;
    }
  }
  return 0;
}

// Looks for a thin angle between the face opposite the node and another face, where the node and
// nodes[face] are close together beside a long shared edge. An early return leaves the outputs
// unwritten, while failing the length test sets all four to -1.
int IsWedgeAtNode(const TetMesherTetra* tetra, const TetMesherNode* node, int* c, int* m, int* r0, int* r1) {
  int at = -1;
  for (int k = 0; k < 4; ++k)
    if (tetra->nodes[k] == node) at = k;
  if (at < 0) return 0;
  double best = kThinAngle;
  int face = -1;
  for (int k = 0; k < 4; ++k) {
    if (k == at) continue;
    const double d = TetraFaceDihedral(tetra, at, k);
    if (d < best) {
      best = d;
      face = k;
    }
  }
  if (face < 0) return 0;
  double u[3], nc[3];
  PointDistance(node->xyz, tetra->nodes[face]->xyz, u);
  FaceNormal(tetra, at, nc);
  // The short edge must rise from the plane of the opposite face more steeply than the thin angle
  // itself: an edge 60 degrees from the normal rises 30, well above a dihedral of 2.
  if (!(best < std::fabs(kPi / 2 - UnitVectorAngle(nc, u)))) return 0;
  *c = at;
  *m = face;
  int rest[2], n = 0;
  for (int k = 0; k < 4; ++k)
    if (k != at && k != face) rest[n++] = k;
  // The edge shared by the two thin faces must be more than 20 times as long as the edge that
  // closes the wedge: beside a short edge of 1, a length of 25 passes and 15 does not.
  if (Distance(tetra->nodes[rest[1]]->xyz, tetra->nodes[rest[0]]->xyz) >
      20.0 * Distance(tetra->nodes[face]->xyz, node->xyz)) {
    *r0 = rest[0];
    *r1 = rest[1];
    return 1;
  }
  *c = *m = *r0 = *r1 = -1;
  return 0;
}

int FindCapNode(const TetMesherTetra* tetra, int* k) {
  for (int node = 0; node < 4; ++node) {
    const int* f = kTetraFaceNodes[node];
    // A node inside its opposite triangle sees it under a solid angle nearing 2 pi as it sinks
    // into the plane; in a regular tetrahedron the value is only about 0.55.
    if (SolidAngle(tetra->nodes[f[0]]->xyz, tetra->nodes[f[1]]->xyz, tetra->nodes[f[2]]->xyz,
                   tetra->nodes[node]->xyz) < kCapSolidAngle)
      continue;
    bool flat = true;
    // The solid angle alone is not enough: the opposite face must also meet each of the other
    // three at no more than 3 degrees.
    for (int other = 0; other < 4 && flat; ++other)
      if (other != node && TetraFaceDihedral(tetra, node, other) > kThinAngle) flat = false;
    if (flat) {
      *k = node;
      return 1;
    }
  }
  return 0;
}

}  // namespace tetmesher

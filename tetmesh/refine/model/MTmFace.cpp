/*
 * Measures a boundary triangle and keeps its entries in its nodes' face lists. Normal, area, shape
 * and angles are stored, so they go stale when a node moves until UpdateGeometry runs again.
 * AngleTo reads the stored normals, while the edge lengths and heights come from the current
 * positions.
 */
#include "tetmesh/refine/model/MTmFace.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/kernel/VectorOps.h"

namespace {

using vec3::Dot;

constexpr double kPi = 3.14159265358979323846;
// Cosines this close to 1 or -1 give exactly 0 or pi.
constexpr double kCosineSnap = 0.9999999;

// Rounding can push the dot product of two unit vectors just past 1 or -1, where acos gives NaN;
// the snap catches those values too.
double AngleOfCosine(double c) {
  if (c > kCosineSnap) return 0.0;
  if (c < -kCosineSnap) return kPi;
  return std::acos(c);
}

void Difference(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

}  // namespace

MTmFace::MTmFace(int id_, MTmNode* n0, MTmNode* n1, MTmNode* n2) : id(id_), nodes{n0, n1, n2} {
  // The lists come first: linking makes a feature edge search its node's face list, which must
  // already hold this face.
  for (MTmNode* node : nodes) {
    if (node) node->AddFace(this);
  }
  UpdateGeometry();
  LinkNeighbours();
}

MTmFace::~MTmFace() { owner = nullptr; }

double MTmFace::UpdateGeometry() {
  double e1[3], e2[3], e3[3], c[3];
  Difference(nodes[1]->position, nodes[0]->position, e1);
  Difference(nodes[2]->position, nodes[0]->position, e2);
  Difference(nodes[2]->position, nodes[1]->position, e3);
  c[0] = e1[1] * e2[2] - e1[2] * e2[1];
  c[1] = e1[2] * e2[0] - e1[0] * e2[2];
  c[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const double length = std::sqrt(Dot(c, c));
  area = 0.5 * length;
  // A triangle without area keeps a zero normal instead of dividing by zero; AngleTo relies on
  // that.
  for (int i = 0; i < 3; ++i) normal[i] = length > 0.0 ? c[i] / length : c[i];
  const double longest = std::max({Dot(e1, e1), Dot(e2, e2), Dot(e3, e3)});
  // Legs of length 1 at a right angle give 2 / (2 * 0.5) = 2; slimmer triangles score higher.
  shape = area > 0.0 ? longest / (2.0 * area) : 1e5;
  NormalizeVector(e1);
  NormalizeVector(e2);
  NormalizeVector(e3);
  angles[0] = AngleOfCosine(Dot(e1, e2));
  // At n1 the edges leave along -e1 and e3, hence the minus sign; at n2 both are reversed and the
  // signs cancel.
  angles[1] = AngleOfCosine(-Dot(e1, e3));
  angles[2] = AngleOfCosine(Dot(e3, e2));
  return angles[2];
}

int MTmFace::ReplaceNode(MTmNode* oldNode, MTmNode* newNode) {
  const int slot = NodeIndex(oldNode);
  if (slot < 0) return -1;
  auto& list = oldNode->faces;
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
  newNode->AddFace(this);
  // Keeping the slot preserves the winding and so the side the normal points to. The neighbour and
  // edge links stay as they were, so the caller has to relink them.
  nodes[slot] = newNode;
  return slot;
}

double MTmFace::AngleTo(const MTmFace* other) const {
  const double* m = other->normal;
  const double c = Dot(normal, m);
  if (c > kCosineSnap) return 0.0;
  if (c < -kCosineSnap) return kPi;
  // From the sine and the cosine together: the arc cosine alone loses half
  // the digits near 0 and pi and lands a rounding step off elsewhere, so a
  // fold of exactly 30 or 45 degrees would fall on the wrong side of those
  // limits.
  const double x[3] = {normal[1] * m[2] - normal[2] * m[1], normal[2] * m[0] - normal[0] * m[2],
                       normal[0] * m[1] - normal[1] * m[0]};
  const double s = std::sqrt(Dot(x, x));
  // A face without area has a zero normal: its cosine 0 stands for a right angle.
  if (s == 0.0 && c == 0.0) return std::acos(0.0);
  // s is not negative, so the angle lies between 0 and pi and does not tell a ridge from a valley.
  return std::atan2(s, c);
}

int MTmFace::EdgeIndex(const MTmNode* a, const MTmNode* b) const {
  for (int k = 0; k < 3; ++k) {
    const MTmNode* p = nodes[(k + 1) % 3];
    const MTmNode* q = nodes[(k + 2) % 3];
    if ((p == a && q == b) || (p == b && q == a)) return k;
  }
  return -1;
}

double MTmFace::MeanEdgeLength() const {
  double d[3];
  Difference(nodes[1]->position, nodes[2]->position, d);
  double sum = std::sqrt(Dot(d, d));
  Difference(nodes[2]->position, nodes[0]->position, d);
  sum += std::sqrt(Dot(d, d));
  Difference(nodes[0]->position, nodes[1]->position, d);
  sum += std::sqrt(Dot(d, d));
  return sum / 3.0;
}

double MTmFace::HeightDirection(int k, double* out) const {
  const double* p = nodes[k]->position;
  const double* a = nodes[(k + 1) % 3]->position;
  const double* b = nodes[(k + 2) % 3]->position;
  double u[3], w[3];
  Difference(b, a, u);
  NormalizeVector(u);
  Difference(p, a, w);
  const double along = Dot(w, u);
  // Subtracts the foot of the perpendicular: for a = (0, 0, 0), b = (2, 0, 0) and p = (1, 3, 0),
  // along is 1 and out is (0, 3, 0), a height of 3.
  for (int i = 0; i < 3; ++i) out[i] = p[i] - (a[i] + along * u[i]);
  return NormalizeVector(out);
}

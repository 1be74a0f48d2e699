/*
 * Holds a boundary triangle with its corner nodes, stored unit normal, area and owner tetrahedron,
 * and judges corner changes and apex points against it. The tests read the stored normal instead
 * of recomputing it, so UpdateNormal must have run after a corner moved or was exchanged. The
 * normal side is the front, where an apex is expected.
 */
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"

#include <new>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmBlockCache.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"

namespace {

// Largest shape ratio a replacement may reach when it worsens the triangle.
constexpr double kShapeRatioLimit = 5.0;
// cos(3 degrees): the largest turn of the normal a replacement may cause.
constexpr double kNormalTurnLimit = 0.9986295;
// An absolute distance in model units, not scaled by the triangle's size.
constexpr double kFrontTolerance = 1e-12;

}  // namespace

MTmSurfaceTriangle::MTmSurfaceTriangle(int id_, MTmNode* a, MTmNode* b, MTmNode* c) : id(id_), nodes{a, b, c} {
  UpdateNormal();
}

// Takes the given normal as it is, so it must have unit length, and does not compute the area.
// Neither constructor enters the triangle in its nodes' sets.
MTmSurfaceTriangle::MTmSurfaceTriangle(int id_, MTmNode* a, MTmNode* b, MTmNode* c, const double* unitNormal)
    : id(id_), nodes{a, b, c}, normal{unitNormal[0], unitNormal[1], unitNormal[2]} {}

MTmSurfaceTriangle::~MTmSurfaceTriangle() { ClearOwner(); }

// Blocks of exactly this size come from the cache; a larger derived object goes to the global
// heap. The delete below must make the same size test, or a block would return to the wrong place.
void* MTmSurfaceTriangle::operator new(std::size_t size) {
  return size == sizeof(MTmSurfaceTriangle) ? MTmBlockCache<sizeof(MTmSurfaceTriangle)>::Take() : ::operator new(size);
}

void MTmSurfaceTriangle::operator delete(void* block, std::size_t size) {
  if (!block) return;
  if (size == sizeof(MTmSurfaceTriangle)) {
    MTmBlockCache<sizeof(MTmSurfaceTriangle)>::Give(block);
  } else {
    ::operator delete(block);
  }
}

// Keeps both nodes' triangle sets in step but leaves normal and area as they were; SetNode does
// the reverse. Nothing happens when oldNode is not a corner.
void MTmSurfaceTriangle::ReplaceNode(MTmNode* oldNode, MTmNode* newNode) {
  for (MTmNode*& slot : nodes) {
    if (slot != oldNode) continue;
    oldNode->triangles.erase(this);
    newNode->triangles.insert(this);
    slot = newNode;
    return;
  }
}

double MTmSurfaceTriangle::UpdateNormal() {
  // Writes the unit normal and returns twice the area: legs of 3 and 4 give 12, so area is 6.
  const double twiceArea = TriangleNormal(nodes[0]->position, nodes[1]->position, nodes[2]->position, normal);
  area = 0.5 * twiceArea;
  return twiceArea;
}

double MTmSurfaceTriangle::SetNode(int k, MTmNode* node) {
  nodes[k] = node;
  return UpdateNormal();
}

bool MTmSurfaceTriangle::CanReplaceNode(int k, const MTmNode* node) const {
  const double* p[3] = {nodes[0]->position, nodes[1]->position, nodes[2]->position};
  const double oldRatio = TriangleShapeRatio(p[0], p[1], p[2]);
  p[k] = node->position;
  const double newRatio = TriangleShapeRatio(p[0], p[1], p[2]);
  // A poor shape is refused only if it is also worse than before: 4 to 6 fails, while 8 to 7
  // passes.
  if (newRatio > oldRatio && newRatio > kShapeRatioLimit) return false;
  double n[3];
  TriangleNormal(p[0], p[1], p[2], n);
  return n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2] >= kNormalTurnLimit;
}

bool MTmSurfaceTriangle::QualityWithApex(const double* p, double& quality) const {
  const double* o = nodes[0]->position;
  const double d = (p[0] - o[0]) * normal[0] + (p[1] - o[1]) * normal[1] + (p[2] - o[2]) * normal[2];
  // Points in the plane or behind it are refused, and quality is left untouched.
  if (d <= kFrontTolerance) return false;
  double volume = 0.0;
  quality = TetraQualityAndVolume(o, nodes[1]->position, nodes[2]->position, p, &volume);
  return true;
}

void MTmSurfaceTriangle::ClearOwner() { owner = nullptr; }

double MTmSurfaceTriangle::ApexDihedralMeasure(const double* p) const {
  const double* n0 = nodes[0]->position;
  const double* n1 = nodes[1]->position;
  const double* n2 = nodes[2]->position;
  double normals[4][3];
  TriangleNormal(n1, n2, p, normals[0]);
  TriangleNormal(n2, n0, p, normals[1]);
  TriangleNormal(n0, n1, p, normals[2]);
  // Turned round so that, for an apex in front, the four normals point out of the tetrahedron.
  // Their dot product is then minus the cosine of the dihedral angle: 120 degrees gives 0.5, and a
  // result of 0 means no angle exceeds 90.
  for (int i = 0; i < 3; ++i) normals[3][i] = -normal[i];
  double measure = 0.0;
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      const double dot = normals[a][0] * normals[b][0] + normals[a][1] * normals[b][1] + normals[a][2] * normals[b][2];
      if (dot > measure) measure = dot;
    }
  }
  return measure;
}

bool MTmSurfaceTriangle::IsWithinCones(const double* p, double minCosine) const {
  for (const MTmNode* v : nodes) {
    double u[3] = {p[0] - v->position[0], p[1] - v->position[1], p[2] - v->position[2]};
    Normalize(u);
    // With minCosine 0.5, the point must lie within 60 degrees of the normal as seen from all
    // three corners.
    if (u[0] * normal[0] + u[1] * normal[1] + u[2] * normal[2] < minCosine) return false;
  }
  return true;
}

void MTmSurfaceTriangle::SamplePoints(double points[7][3]) const {
  const double* c[3] = {nodes[0]->position, nodes[1]->position, nodes[2]->position};
  double m[3];
  for (int i = 0; i < 3; ++i) m[i] = (c[0][i] + c[1][i] + c[2][i]) / 3.0;
  // The first three points are the corners drawn a tenth of the way to the centroid, which keeps
  // them inside the triangle.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) points[k][i] = c[k][i] + 0.1 * (m[i] - c[k][i]);
  // Point 3 + k is the middle of the side opposite corner k; for k = 0 that is between corners 1
  // and 2.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) points[3 + k][i] = 0.5 * (c[(k + 1) % 3][i] + c[(k + 2) % 3][i]);
  for (int i = 0; i < 3; ++i) points[6][i] = m[i];
}

#pragma once
// A surface triangle: a tetra face seen as a triangle, either in the
// surface-triangle index of a pass (MTmBoundary) or on the boundary of a
// cavity. Its nodes run so that its normal, (n1 - n0) x (n2 - n0) made unit,
// points to the side of the tetra it belongs to.
#include <cstddef>
#include <limits>

class MTmNode;
class MTmTetra;

class MTmSurfaceTriangle {
 public:
  // A triangle with kind 1, status 0, no owner and no cached quality; normal
  // and area from the nodes. It is not entered in the nodes' triangle sets
  // (MTmBoundary::AddTriangle does that).
  MTmSurfaceTriangle(int id, MTmNode* a, MTmNode* b, MTmNode* c);
  // The same with the given unit normal, taken as it is, and area 0: a
  // cavity's triangles come from tetra faces whose normals are known, and
  // nothing reads their area.
  MTmSurfaceTriangle(int id, MTmNode* a, MTmNode* b, MTmNode* c, const double* unitNormal);
  // Clears the owner link.
  ~MTmSurfaceTriangle();
  MTmSurfaceTriangle(const MTmSurfaceTriangle&) = delete;
  MTmSurfaceTriangle& operator=(const MTmSurfaceTriangle&) = delete;
  // Cavities make and drop triangles by the dozen: their blocks are reused.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  // When oldNode is in a slot: the triangle moves from oldNode's triangle set
  // to newNode's and the slot gets newNode. The normal is not refreshed.
  void ReplaceNode(MTmNode* oldNode, MTmNode* newNode);
  // Unit normal (and area) from the nodes; returns the cross product's
  // length, twice the area.
  double UpdateNormal();
  // Slot k gets the node and the normal is recomputed; the nodes' triangle
  // sets are not touched. Returns twice the new area.
  double SetNode(int k, MTmNode* node);
  // Whether slot k may take the node: the new triangle's shape ratio does not
  // exceed both the current one and 5, and its normal turns by at most about
  // 3 degrees (dot product with the stored normal at least 0.9986295).
  bool CanReplaceNode(int k, const MTmNode* node) const;
  // Quality of the tetra (n0, n1, n2, p) when p lies more than 1e-12 in front
  // of the triangle along its normal; false otherwise.
  bool QualityWithApex(const double* p, double& quality) const;
  void ClearOwner();
  // Seven points spread over the triangle: each corner moved a tenth of the
  // way to the centroid, the midpoints of (n1, n2), (n2, n0), (n0, n1), and
  // the centroid.
  void SamplePoints(double points[7][3]) const;
  // The MTmTetra::DihedralMeasure of the tetra (n0, n1, n2, p): the largest
  // dot product of two of its outward unit face normals, at least 0 (the
  // negated cosine of its largest dihedral angle when that exceeds 90
  // degrees). The faces through p are (n1, n2, p), (n2, n0, p), (n0, n1, p);
  // the fourth normal is this triangle's reversed.
  double ApexDihedralMeasure(const double* p) const;
  // Whether p is seen from each node within the cone of the given cosine
  // about the normal: unit(p - v) . normal >= minCosine for every node v
  // (p - v used as it is when zero).
  bool IsWithinCones(const double* p, double minCosine) const;

  int id;
  int kind = 1;
  // Scratch code of the cavity checks (272 = a check failed on it).
  int status = 0;
  MTmNode* nodes[3];
  // The tetra whose face it is.
  MTmTetra* owner = nullptr;
  double normal[3] = {0.0, 0.0, 0.0};
  double area = 0.0;
  // Quality of the tetra it forms with the cavity's point, -1 until computed.
  double cachedQuality = -1.0;
  // Signed volume of that tetra, from the same computation as the quality
  // when the cavity computed it for its current star point (MTmCavity); NaN
  // otherwise.
  double cachedVolume = std::numeric_limits<double>::quiet_NaN();
  // The tetra across it from its owner, noted when the cavity's tetras leave
  // the mesh (MTmModel::RemoveCavityTetras) so the re-meshing links to it
  // without a search; null when there is none or it was not noted.
  MTmTetra* outside = nullptr;
};

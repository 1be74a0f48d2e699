#pragma once
// A node of the refiner model: its position, the scratch codes of the passes,
// and the records that hold it (faces, surface triangles, tetrahedra, rays,
// feature edges). The model owns the node; every link here is non-owning.
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmFace;
class MTmRay;

class MTmNode {
 public:
  // A node at the position with the given id; every other field at its
  // initial value below.
  MTmNode(int id, const double* position);
  // Clears the partner link; the caller has erased the node from the model.
  ~MTmNode();
  MTmNode(const MTmNode&) = delete;
  MTmNode& operator=(const MTmNode&) = delete;

  // Appends the face to the face list unless it is there; false for no face.
  bool AddFace(MTmFace* face);
  // Removes the tetra from the ball (nothing when it is absent or null).
  void RemoveTetra(MTmTetra* tetra);
  // Appends the ray to the ray list unless it is there (nothing for no ray).
  void AddRay(MTmRay* ray);
  // Inserts the other nodes of every face of the node; returns the set's size.
  int CollectFaceNeighbours(MTmNodeSet& out) const;
  // The feature edge joining this node and the given one, found through the
  // edge slots of this node's faces (face-list order, then slot order).
  MTmEdge* FindEdgeTo(const MTmNode* node) const;
  // Whether the edge to the other node is not a boundary edge: true when
  // either node lies inside (layer index 1 or more); otherwise false as soon
  // as a tetra holding both has no neighbour across a face holding both.
  bool IsInnerEdge(const MTmNode* other) const;

  // The tetra of the ball (id order) with the largest positive
  // MTmTetra::LargestDihedral value, the first one on ties, with that value
  // and its two face slots; null and value 0 (slots -1) when none is positive.
  MTmTetra* FindWorstTetra(double& value, int& faceA, int& faceB) const;
  // The point where the line from the node along d meets the plane through q
  // with normal n: the node's own position when q lies in the node's plane
  // (normal n), false when d is parallel to the plane.
  bool IntersectRayWithPlane(const double* d, const MTmNode* q, const double* n, double* point) const;

  double position[3];
  int id;
  // Patch of a smooth boundary node (0 = none).
  int patch = 0;
  // Scratch mark of the passes: 1 free, 5 handled.
  int state = 1;
  // Scratch tag of the passes.
  int mark = 0;
  // Origin: 6 for a node of the input mesh; the passes give their own kinds.
  int kind = 0;
  // Boundary class: 3 smooth, 0 end of a feature line, 4 convex, 5 concave,
  // 6 other feature-line node, 8 corner; 1 ray tip, 2 layer node, 7 extra node.
  int nodeClass = 0;
  int featureEdgeCount = 0;
  // Rebuilt on demand by the passes.
  MTmNodeSet neighbours;
  std::vector<MTmFace*> faces;
  // Triangles of the current surface-triangle index at the node.
  MTmTriangleSet triangles;
  // The node's ball.
  MTmTetraSet tetras;
  std::vector<MTmRay*> rays;
  std::vector<MTmEdge*> featureEdges;
  // 0 on the boundary; the layer number inside.
  int layerIndex = 0;
  // 2 = settled.
  int settled = 0;
  // 1 = end of a thin feature line.
  int lineEnd = 0;
  double localSize = -1.0;
  double farSize = -1.0;
  double depth = -1.0;
  double surfaceNormal[3] = {0.0, 0.0, 0.0};
  // Step to the next layer.
  double spacing = -1.0;
  // Inward normal or growth direction.
  double direction[3] = {0.0, 0.0, 0.0};
  MTmNode* tipNode = nullptr;
  MTmNode* nextNode = nullptr;
  MTmNode* partner = nullptr;
  // Scratch mark of one operation, 0 outside it.
  int visitMark = 0;
  int boundaryLayers = 0;
  double layerThickness = -1.0;
  // The node at the far end of the depth walk.
  MTmNode* farNode = nullptr;
};

#pragma once
// A boundary face of the refiner model: a tetra face without a neighbour,
// with its geometry, the faces across its three edges and the feature edges
// on them. Slot k of the neighbour and edge arrays belongs to the edge
// opposite node k, joining the nodes of slots (k + 1) mod 3 and (k + 2) mod 3.
class MTmNode;
class MTmTetra;
class MTmEdge;
class MTmPatch;

class MTmFace {
 public:
  // Sets the fields, enters the face in its nodes' face lists (n0, n1, n2),
  // computes its geometry and links it to the faces across its edges.
  MTmFace(int id, MTmNode* n0, MTmNode* n1, MTmNode* n2);
  // Clears the owner link; the nodes' face lists are the caller's to clear.
  ~MTmFace();
  MTmFace(const MTmFace&) = delete;
  MTmFace& operator=(const MTmFace&) = delete;

  // Normal, area, shape ratio and corner angles from the nodes; returns the
  // angle at n2.
  double UpdateGeometry();
  // For each edge, the first other face in its first node's face list that
  // also holds its second node becomes the neighbour across it,
  // linked back; a replaced neighbour loses its links back and relinks
  // itself. True when some neighbour changed.
  bool LinkNeighbours();
  // Links f across the edge this face shares with it (when exactly two nodes
  // are shared) and relinks the feature edge on that edge; false only for a
  // null face.
  bool LinkNeighbour(MTmFace* f);
  // Replaces oldNode in its slot and moves the face from oldNode's face list
  // to newNode's; returns the slot, -1 (nothing changed) when oldNode is absent.
  // The geometry is not updated.
  int ReplaceNode(MTmNode* oldNode, MTmNode* newNode);
  // Whether flipping the edge in slot k (to the node of the neighbour across
  // it) keeps both new triangles within the cosine c of this face's plane,
  // the two faces within c of each other, and neither new triangle's shape
  // ratio above the worse of the two faces'.
  bool CanFlipEdge(int k, double c) const;
  // The angle between the two unit normals in radians.
  double AngleTo(const MTmFace* other) const;
  // The slot k whose edge joins a and b (either order), -1 when none.
  int EdgeIndex(const MTmNode* a, const MTmNode* b) const;
  // The slot of the node, -1 when absent.
  int NodeIndex(const MTmNode* node) const {
    for (int i = 0; i < 3; ++i) {
      if (nodes[i] == node) return i;
    }
    return -1;
  }
  // (|n1 - n2| + |n2 - n0| + |n0 - n1|) / 3.
  double MeanEdgeLength() const;
  // out = the unit direction from the line of the edge opposite node k to
  // node k; returns node k's distance from that line.
  double HeightDirection(int k, double* out) const;

  int id;
  // Surface patch number (0 = none).
  int patch = 0;
  // 4 numbered into a patch, 1 alone in its patch.
  int kind = 1;
  int status = 0;
  MTmNode* nodes[3];
  MTmTetra* owner = nullptr;
  // Unit normal of (n1 - n0) x (n2 - n0); with the default orientation it
  // points into the part.
  double normal[3] = {0.0, 0.0, 0.0};
  double cachedQuality = -1.0;
  int flag = 0;
  // Thin-wall state: 0, or 1 and 2 from the thin-wall steps.
  int thinWall = 0;
  MTmFace* neighbours[3] = {nullptr, nullptr, nullptr};
  // The face across the part's thickness.
  MTmFace* opposite = nullptr;
  MTmPatch* patchRecord = nullptr;
  MTmEdge* edges[3] = {nullptr, nullptr, nullptr};
  // Longest edge squared / (2 area), 1e5 for zero area; 0 before the first
  // geometry update.
  double shape = 0.0;
  double area = 0.0;
  double thickness = -1.0;
  // Corner angles at n0, n1, n2.
  double angles[3] = {0.0, 0.0, 0.0};
};

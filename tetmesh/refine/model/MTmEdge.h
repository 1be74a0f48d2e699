#pragma once
// A feature edge of the boundary surface between nodes a and b, with the two
// boundary faces that meet at it. Each face holds the edge in the edge slot
// of the shared edge; each node counts it in its feature-edge count.
class MTmNode;
class MTmFace;

class MTmEdge {
 public:
  // Convexity codes.
  static constexpr int kUnknown = 0;
  static constexpr int kConvex = 1;
  static constexpr int kConcave = 2;

  // An edge with kind 1, no faces, unknown convexity and no thickness.
  MTmEdge(int id, MTmNode* a, MTmNode* b);
  // With both nodes set: clears the edge's slot in its two faces and counts
  // it off at both nodes.
  ~MTmEdge();
  MTmEdge(const MTmEdge&) = delete;
  MTmEdge& operator=(const MTmEdge&) = delete;

  // Finds the (at most two) faces of a's face list that hold b, in list order,
  // stores the edge in their slot of the shared edge and records them; false
  // when a node is missing or a = b.
  bool LinkFaces();
  // Convex unless decided concave: code 1 true, code 2 false; true with fewer
  // than two faces; else whether the second face's node off the edge lies on
  // or in front of the first face's plane ((c - a) . n1 >= 0, face normals
  // pointing into the part, so a ridge qualifies).
  bool IsConvex() const;
  // The mirror: code 2 true, code 1 false; true with fewer than two faces;
  // else (c - a) . n1 <= 0 (a valley). A flat edge is both.
  bool IsConcave() const;

  int id;
  int kind = 1;
  MTmNode* a;
  MTmNode* b;
  MTmFace* faceA = nullptr;
  MTmFace* faceB = nullptr;
  int convexity = kUnknown;
  // The smaller thickness of its two faces, -1 until measured.
  double thickness = -1.0;

 private:
  // (c - a) . n1 for c the second face's first node off the edge; false when
  // there is no such node.
  bool SideOfSecondFace(double& side) const;
};

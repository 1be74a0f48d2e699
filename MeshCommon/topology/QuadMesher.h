#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "MeshCommon/core/QuadMesh.h"
#include "MeshCommon/topology/TriMesh.h"

// Quad remesher: pairs neighbouring triangles of a triangle mesh into quads. The
// mesh is cut into smooth patches (60 degrees); in every patch a breadth-first
// tree over the triangles is matched from its leaves up, splitting a triangle at
// its centroid or flipping an edge where the tree leaves a triangle without a
// partner. The quads are then cleaned of low-valence points and smoothed on the
// triangle surface. Pairings that fail only raise the failure count; a triangle
// left without a partner leaves a hole in the quad mesh.
class QuadMesher {
 public:
  // Works on a deep copy of the mesh (its points, connectivity and ids).
  explicit QuadMesher(TriMesh* mesh);
  QuadMesher(const QuadMesher&) = delete;
  QuadMesher& operator=(const QuadMesher&) = delete;
  virtual ~QuadMesher();

  void PairTriangles();
  void BuildQuads();
  void SmoothQuads();

  QuadMesh* GetQuadMesh() { return &mQuads; }
  TriMesh* GetTriangleMesh() { return &mMesh; }
  const std::vector<std::pair<int, int>>& GetPairs() const { return mPairs; }
  int GetFailureCount() const { return mFailures; }
  const std::vector<std::uint8_t>& GetPointClasses() const { return mPointClasses; }

  // 1 - (largest deviation of a corner angle from 90 degrees) / 90.
  static double QuadQuality(const MPoint& p0, const MPoint& p1, const MPoint& p2, const MPoint& p3);
  // Whether exactly two corners of a are corners of b (false for a == b).
  bool SharesEdge(int a, int b) const;

 private:
  struct TreeNode {
    int parent = -1;
    int children[2] = {-1, -1};
    bool matched = false;
  };

  // Points on the patches' bounding edges are fixed.
  void FixBoundingEdgePoints(int cells, const std::vector<std::pair<int, int>>& edges,
                             const std::vector<int>& adjacency);
  // The patch's breadth-first tree from the root over the cost-sorted neighbour
  // slots, as levels; entered marks the triangles it took.
  void GrowTree(int root, int cells, const std::vector<int>& adjacency, std::vector<std::uint8_t>& entered,
                std::vector<std::vector<int>>& levels);
  void MatchNode(int node);
  void SplitParent(int node, int parent, int grandparent);
  void MatchWithLeafSibling(int node, int parent, int grandparent, int sibling);
  void MatchWithSibling(int node, int parent, int grandparent, int sibling);
  void FlipAndPair(int a, int b, int c, int d);
  // Records the pair; both triangles leave the tree.
  void Pair(int a, int b);
  // Removes the node from the tree: off its parent's children, its children lose
  // their parent link.
  void Leave(int node);
  void Detach(int node);
  int OtherChild(int parent, int child) const;
  int LinkCount(int node) const;
  // Splits the cell at its centroid with the piece opposite the corner keeping
  // its index; out receives the three pieces.
  void Split(int cell, int corner, int out[3]);
  // Splits a grandparent at the corner opposite the edge it shares with its
  // own parent and leaves it a leaf.
  void SplitFacingParent(int grandparent, int out[3]);
  TreeNode& Node(int cell);

  TriMesh* mInput;
  TriMesh mMesh;
  QuadMesh mQuads;
  std::vector<std::pair<int, int>> mPairs;
  std::vector<TreeNode> mTree;
  int mFailures = 0;
  std::vector<std::uint8_t> mPointClasses;
};

#pragma once
// The surface pass of the refiner: before interior layers are built, every
// boundary node gets an inward normal, a depth (half the wall behind it,
// measured by a straight walk through the tetrahedra), the local size found
// on the far side and a settled flag (the walk crossed the part cleanly).
// Depths are then spread and repaired per patch, thin walls beside sharp
// convex feature edges are recognised (their inner nodes lose their depth,
// so no ray leaves them), and smooth nodes' directions are blended with
// those of nearby convex feature nodes.
#include <set>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmBoundary;
class MTmEdge;
class MTmFace;
class MTmModel;
class MTmNode;
class MTmNodeLocator;

class MTmSurfacePass {
 public:
  // Thin-wall states of a boundary face.
  static constexpr int kThinFace = 2;
  static constexpr int kSideFace = 1;

  // Feature edges by increasing thickness; an edge of equal thickness goes
  // after those already present.
  struct ThicknessLess {
    bool operator()(const MTmEdge* a, const MTmEdge* b) const;
  };
  using EdgeQueue = std::multiset<MTmEdge*, ThicknessLess>;

  // The end of a thin feature line: its node, the patches of the thin and
  // the side faces, and the unit normal of the thin face there.
  struct ThinLineEnd {
    MTmNode* node = nullptr;
    int thinPatch = 0;
    int sidePatch = 0;
    double normal[3] = {0.0, 0.0, 0.0};
  };

  // A pass on the model with the driver's settings: layer count, target
  // size and the model's bounding box (xmin, xmax, ymin, ...). The half
  // layer count is (layers + 1) / 2.
  MTmSurfacePass(MTmModel* model, int layers, double size, const double* bounds);
  // Deletes the node locator when the pass still holds one.
  ~MTmSurfacePass();
  MTmSurfacePass(const MTmSurfacePass&) = delete;
  MTmSurfacePass& operator=(const MTmSurfacePass&) = delete;

  // The whole pass: neighbours, patch sizes, normals, depths, the patch
  // steps, feature-edge thickness with the thin walls, direction smoothing.
  void Run();
  // Surface normal and direction of every node: the angle-weighted normal of
  // its faces, else the mean normal of its surface triangles, else zero.
  void ComputeNodeNormals();
  // Depth, far size and settled flag of every surface node; nodes left
  // without a depth take one from an opposing neighbour or from their face
  // neighbours.
  void ComputeNodeDepths();
  // Walks from the node along the unit direction (at most 5000 steps) to the
  // far side: the depth is half the distance, the node is settled when no
  // surface passed comes near the wall's middle. With node sizes in use the
  // depth is scaled by the ratio of the far and near local sizes. False,
  // with nothing written, when no far side is found.
  bool TraceNodeDepth(MTmNode* node, const double* direction);
  // Half the distance to the nearest layer-0 neighbour whose surface faces
  // the node's own surface (unless the node's positive depth is smaller).
  void DepthFromOpposingNeighbour(MTmNode* node);
  // Walks from the face's centroid along the direction (the face normal
  // unless useDirection) through the mesh (at most 1000 steps): the face's
  // thickness is half the distance to the far side; a far face that faces
  // back becomes its opposite face. False when nothing was reached.
  bool TraceFaceThickness(MTmFace* face, bool useDirection, const double* direction);
  // Thickness of every sharp convex feature edge (faces within 60 degrees
  // of square), measured across both faces along the other face's plane,
  // then the thin-wall steps.
  void MeasureFeatureEdgeThickness();

  // Thin-wall steps, in this order: MarkThinEdges(E, 1, 2), MarkThinEdges(E,
  // 2, 1.5), MarkThinFaces, SpreadThinEdges(E).
  // Marks thin walls along feature edges: the thinner face of an edge that is
  // ratio times (kind 1: with a far third node, or 2 x ratio outright;
  // kind 2: only into patches that already hold thin faces) thinner than
  // its other face, and the faces along the feature line beside it.
  void MarkThinEdges(EdgeQueue& edges, int kind, double ratio);
  // Closes gaps in the side faces, joins facing thin-line ends with
  // temporary feature edges, spreads the thin regions over the smooth nodes
  // and takes their depth.
  void MarkThinFaces();
  // Edges between two depthless apexes lose the depth of their end nodes.
  void SpreadThinEdges(const EdgeQueue& edges);
  // Follows every thin feature line from both ends and records where it
  // stops running between thin and side faces.
  void CollectThinLineEnds(std::vector<ThinLineEnd>& ends);
  // A path of face neighbours from a toward b (at most 20 steps), each
  // step the neighbour most nearly along the direction from a to b; returns
  // the number of nodes listed.
  int FindStraightPath(MTmNode* a, MTmNode* b, std::vector<MTmNode*>& path);

  // Changes the face's thin-wall state and keeps its patch's counters.
  static void SetThinState(MTmFace* face, int state);

  MTmModel* model;
  // Owned; no step of this pass creates one.
  MTmNodeLocator* nodeLocator = nullptr;
  MTmBoundary* boundary = nullptr;
  double size;
  double growFactor = 1.4;
  double shrinkFactor = 0.6;
  double largeSize;
  double smallSize;
  double looseTolerance = 0.05;
  double tightTolerance = 0.01;
  double sizeTolerance;
  int layerCount;
  int halfLayerCount;
  double bounds[6];
};

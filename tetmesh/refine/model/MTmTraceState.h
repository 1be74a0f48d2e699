#pragma once
// The state of a straight walk through the tetrahedra: where the ray is (at a
// node, on an edge or on a face), the point reached and whether the walk has
// left the free part of the mesh. The caller owns it and hands it to every
// step; the steps are MTmNode::TraceFromNode, TraceFromEdge, TraceFromFace
// (positions told by which of node, edge and face is set) and
// MTmModel::TraceRayStep (positions told by the kind).
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmNode;
class MTmTetra;

// Sorts the nodes by ascending id and drops repeats.
void SortById(std::vector<MTmNode*>& nodes);

class MTmTraceState {
 public:
  // Position kinds of MTmModel::TraceRayStep.
  static constexpr int kAtNode = 0;
  static constexpr int kOnEdge = 1;
  static constexpr int kOnFace = 2;

  MTmTraceState() = default;
  // A walk that starts at the node along the unit direction (borrowed).
  MTmTraceState(MTmNode* start, const double* direction, double tolerance);

  // Sets the position to the node (kind 0), edge and face cleared.
  void SetNode(MTmNode* n);

  // The walk from the ray node s along the state's direction until it reaches
  // the boundary again: a node other than s with surface triangles, an edge
  // whose two nodes share a surface triangle, or a face whose end flag is
  // set. At most maxSteps steps; false when a step fails or the limit is
  // reached. farSize receives the local size at the end (the mean over an
  // edge's or a face's nodes). The nodes with surface triangles of every
  // face a step reached are appended to passed when it is given, in the
  // order reached and with repeats (SortById makes a set of them).
  bool WalkToBoundary(MTmNode* s, int maxSteps, std::vector<MTmNode*>* passed, double& farSize);

  // Set when the last face crossed has no free tetra beyond it.
  bool endFlag = false;
  // Distance within which a node or an edge counts as hit.
  double tolerance = 0.0;
  const double* direction = nullptr;
  MTmNode* node = nullptr;
  MTmNode* edge[2] = {nullptr, nullptr};
  MTmNode* face[3] = {nullptr, nullptr, nullptr};
  // The tetra entered through the face and its node opposite the face (steps
  // of MTmModel::TraceRayStep only).
  MTmTetra* nextTetra = nullptr;
  // The tetra and its face slot of the last face hit by HitTetraFace (steps
  // of WalkToBoundary only; null when the face was not a tetra's).
  MTmTetra* faceTetra = nullptr;
  int faceSlot = -1;
  MTmNode* farNode = nullptr;
  double position[3] = {0.0, 0.0, 0.0};
  int kind = kAtNode;
};

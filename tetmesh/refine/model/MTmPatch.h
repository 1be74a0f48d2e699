#pragma once
// A surface patch: a connected group of boundary faces bounded by feature
// edges, with the nodes of its faces and the feature edges in their slots.
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmFace;
class MTmNodeLocator;

class MTmPatch {
 public:
  // A patch with state 1, empty node set and lists, no area and no size yet;
  // the locator is the model's at creation (not owned).
  MTmPatch(int id, int number, MTmNodeLocator* locator);
  ~MTmPatch() = default;
  MTmPatch(const MTmPatch&) = delete;
  MTmPatch& operator=(const MTmPatch&) = delete;

  // Depth sizing and direction smoothing of the surface pass. Smooth nodes
  // are those without feature edges; a node is settled when its settled
  // flag is 2 and it is no layer node (kind 2). Nodes are visited in id
  // order and a value changed in a sweep is seen later in the same sweep.
  // When the patch holds a settled smooth node: spreads depths into the
  // unsettled smooth nodes (1.2 x the neighbour mean, capped at 1.2 x 4 x the
  // smallest neighbour depth), settles the smooth nodes, adjusts the feature
  // nodes and settles them.
  void SpreadSizes();
  // When no smooth node is settled but a feature node is: gives every smooth
  // node at least the smallest settled feature depth, lets larger neighbour
  // depths spread, then adjusts the feature nodes.
  void SeedFromFeatures();
  // Each feature node takes the mean of its depth and the patch's
  // neighbouring depth stretched by the tilt between the patch normal and
  // its own normal, when that is smaller.
  void AdjustFeatureSizes();
  // Two sweeps blending the direction of every sized smooth node that is not
  // beside a thin face with the mean direction of its convex feature
  // neighbours (weights 0.75 and 0.25).
  void SmoothDirections();

  int id;
  // The patch number its faces carry.
  int number;
  int state = 1;
  // Every node of every face of the patch.
  MTmNodeSet nodes;
  // The feature edges in the edge slots of its faces, in face then slot order.
  std::vector<MTmEdge*> edges;
  std::vector<MTmFace*> faces;
  double area = 0.0;
  // Mean over its faces of the mean edge length, -1 until computed.
  double size = -1.0;
  // Faces of the patch in thin-wall state 2 (thin face) and 1 (side face).
  int thinFaceCount = 0;
  int sideFaceCount = 0;
  MTmNodeLocator* locator;
};

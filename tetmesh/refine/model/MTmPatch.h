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
  MTmNodeLocator* locator;
};

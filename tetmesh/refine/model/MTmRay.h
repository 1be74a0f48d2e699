#pragma once
// A ray of the interior node pass: a straight line of nodes from a boundary
// node (the base, entry 0) into the part, entry i the node of layer i. Every
// node on the ray lists it in its ray list.
#include <vector>

class MTmNode;

class MTmRay {
 public:
  // Ray kinds.
  static constexpr int kOrdinary = 7;

  // A ray from the base towards the target along the (unit) direction, with
  // no nodes yet; start is the base's position now.
  MTmRay(int id, MTmNode* base, const double* target, const double* direction);
  // Deletes the probe tip, which the ray owns.
  ~MTmRay();
  MTmRay(const MTmRay&) = delete;
  MTmRay& operator=(const MTmRay&) = delete;

  // Entry i becomes the node when i is below the number of entries, else the
  // node is appended; the node then lists the ray.
  void SetNode(int i, MTmNode* node);
  // At the first entry from 1 on that holds oldNode (the base is never
  // replaced) stores newNode; oldNode stops listing the ray, newNode lists it.
  void ReplaceNode(MTmNode* oldNode, MTmNode* newNode);
  // Entry i, null for a negative index or one past the end. Inline: the
  // layer sweeps ask every ray for its node of the layer.
  MTmNode* GetNode(int index) const {
    if (index < 0 || index >= static_cast<int>(nodes.size())) return nullptr;
    return nodes[index];
  }
  bool Contains(const MTmNode* node) const;
  // Sets the kind and has every node of the ray whose first ray this is
  // keep the new kind (MTmNodeRays::FrontKind). A node that lists the ray
  // without being one of its entries (its entry was overwritten) is not
  // told.
  void SetKind(int newKind);
  // At a base with exactly two feature edges and three rays: the active
  // face-normal ray (kind 3) of the three that reaches farthest from its
  // start (the first in the base's ray list on ties); null otherwise.
  static MTmRay* LongestFaceSibling(const MTmRay* ray);

  // The fields the layer sweeps read of every ray first (kind, flags,
  // layers built, nodes), within the first cache line.
  int id;
  // 7 ordinary, 3 face-normal, 1 bisector, 4 re-aimed beside an edge, 5
  // thick-layer. Set through SetKind once the ray has nodes.
  int kind = kOrdinary;
  bool active = true;
  bool lateInsertion = false;
  bool spacingLimited = false;
  bool reaimed = false;
  // Stop growing when the ray meets a wall.
  bool stopOnWall = false;
  // Highest layer index that has a node.
  int layersBuilt = 3;
  std::vector<MTmNode*> nodes;
  MTmNode* base;
  int layerCount = 3;
  int meetingLayer = 1000;
  // Patch whose face normal the ray follows (0 = none).
  int patch = 0;
  // 1; 4 once a probe tip is registered, 5 once merged with an opposite tip.
  int tipState = 1;
  // Owned, never entered in the model.
  MTmNode* probeTip = nullptr;
  double start[3];
  double target[3];
  double direction[3];
  // Step from the base to layer 1.
  double spacing = -1.0;
  double farSize = -1.0;
  double tipSize = -1.0;
  double length = -1.0;
  double insertionTolerance = -1.0;
  // Layer grading: fraction of the way from start to target of the node of
  // each layer (entry i for layer i + 1); empty until graded.
  std::vector<double> gradedFractions;
};

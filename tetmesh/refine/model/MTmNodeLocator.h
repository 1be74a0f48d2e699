#pragma once
// The bin-grid locator of refiner nodes: nodes are entered through
// MTmNodeLocatable items, which the locator owns, and searched by distance
// from a node. Equal distances go to the lowest node id.
#include <vector>

#include "tetmesh/refine/model/MGenericLocator.h"

class MTmNode;
class MTmNodeLocatable;

class MTmNodeLocator : public MGenericLocator {
 public:
  // Distance reported when no node was found.
  static constexpr double kNotFound = 1e100;

  // An empty locator: no bins, no items, no owned items.
  MTmNodeLocator() = default;
  // Deletes every owned item, then releases the grid.
  ~MTmNodeLocator() override;

  // Inserts the item and takes it into the owned list. An item that was
  // inserted before stays with whoever owns it; null is ignored.
  void AddLocatable(MTmNodeLocatable* item);
  // False, with nothing changed, when no item has been inserted; otherwise
  // the grid is rebuilt over the items and the result is true.
  bool Build() override;
  // Appends the node of every item of Query(p's position, r) to out (items
  // without a node skipped); returns the size of out.
  int CollectNodes(const MTmNode* p, double r, std::vector<MTmNode*>& out) const;
  // The node of CollectNodes(p, r), other than excluded when one is given,
  // closest to p's position (the lowest id among equally close ones), and its
  // distance; null and kNotFound when there is none. The candidates are those
  // of the cells the cube [p - r, p + r] touches, so a node within r is
  // always seen, and one farther away may be.
  MTmNode* FindClosest(const MTmNode* p, double r, const MTmNode* excluded, double& distance) const;
  // As FindClosest with p excluded, counting only nodes whose direction has
  // a dot product of at most maxCosine with p's direction: the nearest node
  // on the opposite wall.
  MTmNode* FindClosestOpposed(const MTmNode* p, double maxCosine, double r, double& distance) const;

  // The items this locator deletes.
  std::vector<MTmNodeLocatable*> owned;

 private:
  // The search of both finders: acceptable(node) selects the candidates.
  template <class Acceptable>
  MTmNode* Closest(const MTmNode* p, double r, Acceptable acceptable, double& distance) const;
};

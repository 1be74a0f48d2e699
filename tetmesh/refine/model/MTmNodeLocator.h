#pragma once
// The bin-grid locator of refiner nodes. It owns the items through which
// nodes are registered. Only its ownership is built so far: registering,
// binning and the nearest-node searches raise std::logic_error naming
// themselves.
#include <vector>

class MTmNode;
class MTmNodeLocatable;

class MTmNodeLocator {
 public:
  MTmNodeLocator() = default;
  // Deletes every owned item.
  virtual ~MTmNodeLocator();
  MTmNodeLocator(const MTmNodeLocator&) = delete;
  MTmNodeLocator& operator=(const MTmNodeLocator&) = delete;

  // Takes the item into the owned list, then registers it in the grid (not
  // built: raises after taking ownership, so the item is not lost).
  void AddLocatable(MTmNodeLocatable* item);
  // Sorts the registered items into bins (not built).
  virtual bool Build();
  // Nearest registered node within the radius, excluded node skipped (not built).
  MTmNode* FindClosest(const MTmNode* p, double radius, const MTmNode* excluded, double& distance) const;
  // Nearest registered node within the radius whose direction opposes p's
  // (not built).
  MTmNode* FindClosestOpposed(const MTmNode* p, double maxCosine, double radius, double& distance) const;

  std::vector<MTmNodeLocatable*> owned;
};

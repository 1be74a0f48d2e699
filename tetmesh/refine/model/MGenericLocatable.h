#pragma once
// An item that a bin-grid locator can sort into its bins: anything that
// reports an axis-aligned bounding box.
class MGenericLocatable {
 public:
  virtual ~MGenericLocatable() = default;
  // Lower and upper corner of the item's box.
  virtual void GetBounds(double* minimum, double* maximum) const = 0;
};

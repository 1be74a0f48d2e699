#pragma once
// A uniform grid of bins over the bounding box of a set of items that report
// a bounding box. An item is listed in every bin its box overlaps; a query
// returns the items listed in the bins that a cube around a point touches.
// The locator does not own its items. Nothing is ever removed from it.
//
// Items are kept in insertion order and every query answers in that order, so
// results never depend on addresses.
#include <memory>
#include <unordered_map>
#include <vector>

class MGenericLocatable;

class MGenericLocator {
 public:
  // A bin: the positions in `items` of the items listed in one cell.
  using Bin = std::vector<int>;

  MGenericLocator() = default;
  // Releases every bin and forgets the items.
  virtual ~MGenericLocator();
  MGenericLocator(const MGenericLocator&) = delete;
  MGenericLocator& operator=(const MGenericLocator&) = delete;

  // Adds the item (once; null is ignored). With a built grid an item whose
  // box lies inside the grid's box goes straight into its bins, and any other
  // item makes the whole grid be rebuilt through Build, so that the new box
  // holds it. Without bins the item waits for the next Build. Always true.
  bool Insert(MGenericLocatable* item);
  // Whether the item has been inserted.
  bool Contains(const MGenericLocatable* item) const;
  // Clears the bins, computes the box of the items and bins every item. True.
  virtual bool Build();
  // A fixed grid of 50 x 50 x 50 cells over the given box, all empty. Items
  // already inserted are not binned; items inserted later that fall inside
  // the box are.
  virtual void SetBounds(const double* min, const double* max);
  // Every distinct item listed in a cell of the range that covers the cube
  // [p - r, p + r], in insertion order. The items are not tested against the
  // cube itself; with no bins the result is empty.
  std::vector<MGenericLocatable*> Query(const double* p, double r) const;

  // Number of cells of the grid: binCount x * binCount y * binCount z once
  // built, 0 before.
  long long CellCount() const { return static_cast<long long>(bins.size()); }

  // Lower and upper corner of the grid's box, and their difference.
  double minimum[3] = {0.0, 0.0, 0.0};
  double maximum[3] = {0.0, 0.0, 0.0};
  double extent[3] = {0.0, 0.0, 0.0};
  // Every item inserted, in insertion order.
  std::vector<MGenericLocatable*> items;
  // Cell (i, j, k) is bins[i + j * strideY + k * strideZ]; null for a cell in
  // which no item has landed.
  std::vector<std::unique_ptr<Bin>> bins;
  double cellSize[3] = {0.0, 0.0, 0.0};
  int binCount[3] = {0, 0, 0};
  int strideY = 0;
  int strideZ = 0;

 protected:
  // Releases every bin and empties the bin array.
  void ClearBins();
  // The box of all items, widened on every axis thinner than 1e-6.
  void ComputeBounds();
  // Cells of about one item each over the box (at most 8 n + 8 of them), then
  // every item into its bins.
  void BuildBins();
  // Lists the item at position index of `items` in every cell its box
  // overlaps (a box on a cell wall lands in the cells on both sides).
  void AddToBins(int index);

 private:
  // The cell range [lo, hi] per axis of a box, with a margin of 1e-5 of a
  // cell on either side, clamped to the grid.
  void ItemBinRange(const double* boxMin, const double* boxMax, int* lo, int* hi) const;
  // The cell range per axis of the cube [p - r, p + r], clamped to the grid.
  void QueryBinRange(const double* p, double r, int* lo, int* hi) const;

  // Item -> its position in `items`.
  std::unordered_map<const MGenericLocatable*, int> mIndex;
};

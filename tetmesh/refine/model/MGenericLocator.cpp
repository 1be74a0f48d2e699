#include "tetmesh/refine/model/MGenericLocator.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/refine/model/MGenericLocatable.h"

namespace {

// Axes thinner than this are widened, so that no cell is flat.
constexpr double kThinExtent = 1e-6;
// The widening of a box that is a single point.
constexpr double kPointPad = 0.005;
// The cell estimate counts at most this many items, which holds the number
// of cells down for very large sets.
constexpr int kMaxEstimatedItems = 100000;
// Cells per axis of a grid sized by SetBounds.
constexpr int kFixedBinsPerAxis = 50;
// Fraction of a cell by which an item's box is enlarged before binning, so
// that an item on a cell wall is listed on both sides of it.
constexpr double kWallMargin = 1e-5;
// Growth of the cell edge per step while the grid has too many cells.
constexpr double kCellGrowth = 1.01;

// The cell of coordinate offset t along an axis of cells of size cell,
// clamped to [0, count - 1]; 0 when the value is not a number.
int ClampedCell(double t, double cell, int count) {
  if (!(cell > 0.0) || count <= 0) return 0;
  const double i = std::trunc(t / cell);
  if (!(i > 0.0)) return 0;
  if (i >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<int>(i);
}

}  // namespace

MGenericLocator::~MGenericLocator() {
  ClearBins();
  items.clear();
  mIndex.clear();
}

bool MGenericLocator::Contains(const MGenericLocatable* item) const { return mIndex.count(item) > 0; }

bool MGenericLocator::Insert(MGenericLocatable* item) {
  if (!item || Contains(item)) return true;
  const int index = static_cast<int>(items.size());
  items.push_back(item);
  mIndex.emplace(item, index);
  if (bins.empty()) return true;
  double lo[3], hi[3];
  item->GetBounds(lo, hi);
  bool inside = true;
  for (int a = 0; a < 3; ++a) inside = inside && minimum[a] <= lo[a] && hi[a] <= maximum[a];
  if (inside) {
    AddToBins(index);
  } else {
    Build();
  }
  return true;
}

bool MGenericLocator::Build() {
  ClearBins();
  ComputeBounds();
  BuildBins();
  return true;
}

void MGenericLocator::SetBounds(const double* min, const double* max) {
  ClearBins();
  for (int a = 0; a < 3; ++a) {
    minimum[a] = min[a];
    maximum[a] = max[a];
    extent[a] = max[a] - min[a];
    binCount[a] = kFixedBinsPerAxis;
    cellSize[a] = extent[a] / kFixedBinsPerAxis;
  }
  strideY = kFixedBinsPerAxis;
  strideZ = kFixedBinsPerAxis * kFixedBinsPerAxis;
  bins.resize(static_cast<size_t>(kFixedBinsPerAxis) * kFixedBinsPerAxis * kFixedBinsPerAxis);
}

std::vector<MGenericLocatable*> MGenericLocator::Query(const double* p, double r) const {
  std::vector<MGenericLocatable*> found;
  if (bins.empty()) return found;
  int lo[3], hi[3];
  QueryBinRange(p, r, lo, hi);
  std::vector<int> hits;
  for (int k = lo[2]; k <= hi[2]; ++k) {
    for (int j = lo[1]; j <= hi[1]; ++j) {
      for (int i = lo[0]; i <= hi[0]; ++i) {
        const size_t cell = static_cast<size_t>(i) + static_cast<size_t>(j) * strideY +
                            static_cast<size_t>(k) * strideZ;
        if (cell >= bins.size() || !bins[cell]) continue;
        hits.insert(hits.end(), bins[cell]->begin(), bins[cell]->end());
      }
    }
  }
  // Positions in `items` sort into insertion order; an item listed in
  // several cells is returned once.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  found.reserve(hits.size());
  for (int index : hits) found.push_back(items[index]);
  return found;
}

void MGenericLocator::ClearBins() { bins.clear(); }

void MGenericLocator::ComputeBounds() {
  for (int a = 0; a < 3; ++a) minimum[a] = maximum[a] = 0.0;
  bool first = true;
  for (const MGenericLocatable* item : items) {
    double lo[3], hi[3];
    item->GetBounds(lo, hi);
    for (int a = 0; a < 3; ++a) {
      if (first || lo[a] < minimum[a]) minimum[a] = lo[a];
      if (first || hi[a] > maximum[a]) maximum[a] = hi[a];
    }
    first = false;
  }
  double d2 = 0.0;
  for (int a = 0; a < 3; ++a) d2 += (maximum[a] - minimum[a]) * (maximum[a] - minimum[a]);
  const double pad = d2 == 0.0 ? kPointPad : std::sqrt(d2) / 2.0;
  for (int a = 0; a < 3; ++a) {
    if (minimum[a] == maximum[a] || maximum[a] - minimum[a] < kThinExtent) {
      minimum[a] -= pad;
      maximum[a] += pad;
    }
    extent[a] = maximum[a] - minimum[a];
  }
}

void MGenericLocator::BuildBins() {
  const int n = std::clamp(static_cast<int>(std::min<size_t>(items.size(), kMaxEstimatedItems)), 1,
                           kMaxEstimatedItems);
  // The edge of a cube cell that would hold one item on average.
  double c = std::cbrt(extent[0] * extent[1] * extent[2] / n);
  // A box much thinner along one axis than the others gives far more cells
  // than items (the thin axis still takes one whole cell); the cell grows
  // until there are at most 8 n + 8. Larger cells list more items per query
  // but drop none.
  const double maxCells = 8.0 * n + 8.0;
  double counts[3];
  auto countCells = [&] {
    double product = 1.0;
    for (int a = 0; a < 3; ++a) {
      counts[a] = std::max(1.0, std::ceil(extent[a] / c));
      if (!std::isfinite(counts[a])) counts[a] = 1.0;
      product *= counts[a];
    }
    return product;
  };
  if (!(c > 0.0) || !std::isfinite(c)) {
    for (double& count : counts) count = 1.0;
  } else {
    while (countCells() > maxCells) c *= kCellGrowth;
  }
  for (int a = 0; a < 3; ++a) {
    binCount[a] = static_cast<int>(counts[a]);
    cellSize[a] = extent[a] / binCount[a];
  }
  strideY = binCount[0];
  strideZ = binCount[0] * binCount[1];
  bins.resize(static_cast<size_t>(binCount[0]) * binCount[1] * binCount[2]);
  for (int index = 0; index < static_cast<int>(items.size()); ++index) AddToBins(index);
}

void MGenericLocator::AddToBins(int index) {
  double boxMin[3], boxMax[3];
  items[index]->GetBounds(boxMin, boxMax);
  int lo[3], hi[3];
  ItemBinRange(boxMin, boxMax, lo, hi);
  for (int k = lo[2]; k <= hi[2]; ++k) {
    for (int j = lo[1]; j <= hi[1]; ++j) {
      for (int i = lo[0]; i <= hi[0]; ++i) {
        const size_t cell = static_cast<size_t>(i) + static_cast<size_t>(j) * strideY +
                            static_cast<size_t>(k) * strideZ;
        if (cell >= bins.size()) continue;
        if (!bins[cell]) bins[cell] = std::make_unique<Bin>();
        bins[cell]->push_back(index);
      }
    }
  }
}

void MGenericLocator::ItemBinRange(const double* boxMin, const double* boxMax, int* lo, int* hi) const {
  for (int a = 0; a < 3; ++a) {
    const double margin = kWallMargin * cellSize[a];
    lo[a] = ClampedCell(boxMin[a] - minimum[a] - margin, cellSize[a], binCount[a]);
    hi[a] = ClampedCell(boxMax[a] - minimum[a] + margin, cellSize[a], binCount[a]);
  }
}

void MGenericLocator::QueryBinRange(const double* p, double r, int* lo, int* hi) const {
  for (int a = 0; a < 3; ++a) {
    lo[a] = ClampedCell(p[a] - r - minimum[a], cellSize[a], binCount[a]);
    hi[a] = ClampedCell(p[a] + r - minimum[a], cellSize[a], binCount[a]);
  }
}

#pragma once
// A cloud of points filed into a regular grid of cubic cells over the bounding
// box of its finite points, by a counting sort: each cell lists its points in
// index order. A point with a coordinate that is not finite lies in no cell.
// Cell indices along an axis are clamped to the grid, so a coordinate's cell
// never decreases as it grows: the cells between those of a box's corners hold
// every point of the box.
#include <cstddef>
#include <cstdint>
#include <vector>

class PointBins {
 public:
  // The box of the finite points of a cloud (x, y, z per point) and their
  // number; low above high when there are none.
  struct Cloud {
    double low[3];
    double high[3];
    std::size_t finite;
  };
  // With parallel, the points are read on all threads (worth it from some
  // ten thousand points on).
  static Cloud Measure(const double* xyz, std::size_t count, bool parallel);
  // Cells along each axis for cells of the given side over the cloud's box,
  // at most a million on an axis; returns their product.
  static std::size_t CellsFor(const Cloud& cloud, double side, std::size_t cells[3]);

  // Files the count points of xyz (x, y, z per point) of the measured cloud in
  // cells of the given side, which must be positive and finite.
  PointBins(const double* xyz, std::size_t count, const Cloud& cloud, double side, bool parallel);

  // The cell of a coordinate along an axis, clamped to the grid (not a number
  // goes to 0).
  std::size_t AxisCell(double x, int axis) const {
    const double t = (x - mLow[axis]) / mSide;
    if (!(t > 0.0)) return 0;
    const std::size_t last = mCells[axis] - 1;
    return t >= static_cast<double>(last) ? last : static_cast<std::size_t>(t);
  }
  std::size_t Cell(std::size_t i, std::size_t j, std::size_t k) const { return i + mCells[0] * (j + mCells[1] * k); }
  // The cell's points are Order()[Start(c)] up to Order()[Start(c + 1)].
  std::uint32_t Start(std::size_t cell) const { return mStart[cell]; }
  // The filed points' indices, cell by cell.
  const std::vector<std::uint32_t>& Order() const { return mOrder; }

  // Calls visit(i) for every point i in the cells that the box (xmin, xmax,
  // ymin, ymax, zmin, zmax) overlaps: a superset of the points inside it.
  template <class Visit>
  void ForBox(const double box[6], Visit&& visit) const {
    for (int a = 0; a < 3; ++a) {
      if (box[2 * a] > mHigh[a] || box[2 * a + 1] < mLow[a]) return;
    }
    const std::size_t low[3] = {AxisCell(box[0], 0), AxisCell(box[2], 1), AxisCell(box[4], 2)};
    const std::size_t high[3] = {AxisCell(box[1], 0), AxisCell(box[3], 1), AxisCell(box[5], 2)};
    for (std::size_t k = low[2]; k <= high[2]; ++k) {
      for (std::size_t j = low[1]; j <= high[1]; ++j) {
        for (std::size_t i = low[0]; i <= high[0]; ++i) {
          const std::size_t c = Cell(i, j, k);
          for (std::uint32_t n = mStart[c]; n < mStart[c + 1]; ++n) visit(static_cast<std::size_t>(mOrder[n]));
        }
      }
    }
  }

 private:
  double mLow[3];
  double mHigh[3];
  double mSide;
  std::size_t mCells[3];
  std::vector<std::uint32_t> mStart;
  std::vector<std::uint32_t> mOrder;
};

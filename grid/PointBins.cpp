/*
 * Files a cloud's finite points into cubic cells: Measure finds their box, and the constructor
 * numbers each point's cell, counts the points per cell and fills the order array. The box handed
 * to the constructor must come from the same points. Only the passes that read coordinates can run
 * in parallel.
 */
#include "grid/PointBins.h"

#include <algorithm>
#include <cmath>

namespace {

bool Finite(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

PointBins::Cloud PointBins::Measure(const double* xyz, std::size_t count, bool parallel) {
  double lo0 = HUGE_VAL, lo1 = HUGE_VAL, lo2 = HUGE_VAL;
  double hi0 = -HUGE_VAL, hi1 = -HUGE_VAL, hi2 = -HUGE_VAL;
  long long finite = 0;
  const long long n = static_cast<long long>(count);
#pragma omp parallel for schedule(static) reduction(min : lo0, lo1, lo2) reduction(max : hi0, hi1, hi2) \
    reduction(+ : finite) if (parallel)
  for (long long i = 0; i < n; ++i) {
    const double* p = xyz + 3 * i;
    if (!Finite(p)) continue;
    ++finite;
    lo0 = std::min(lo0, p[0]);
    lo1 = std::min(lo1, p[1]);
    lo2 = std::min(lo2, p[2]);
    hi0 = std::max(hi0, p[0]);
    hi1 = std::max(hi1, p[1]);
    hi2 = std::max(hi2, p[2]);
  }
  return Cloud{{lo0, lo1, lo2}, {hi0, hi1, hi2}, static_cast<std::size_t>(finite)};
}

std::size_t PointBins::CellsFor(const Cloud& cloud, double side, std::size_t cells[3]) {
  for (int a = 0; a < 3; ++a) {
    const double extent = std::max(cloud.high[a] - cloud.low[a], 0.0);
    // The cap comes before the cast, so a huge quotient cannot overflow the conversion. A cloud
    // with no finite point has extent 0 and gets one cell.
    cells[a] = static_cast<std::size_t>(std::min(extent / side, 1e6)) + 1;
  }
  return cells[0] * cells[1] * cells[2];
}

PointBins::PointBins(const double* xyz, std::size_t count, const Cloud& cloud, double side, bool parallel)
    : mSide(side) {
  for (int a = 0; a < 3; ++a) {
    mLow[a] = cloud.low[a];
    mHigh[a] = cloud.high[a];
  }
  const std::size_t total = CellsFor(cloud, side, mCells);
  // The top 32-bit value marks a point in no cell, so the number of cells must stay below it.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> cellOf(count);
  const long long n = static_cast<long long>(count);
#pragma omp parallel for schedule(static) if (parallel)
  for (long long i = 0; i < n; ++i) {
    const double* p = xyz + 3 * i;
    cellOf[static_cast<std::size_t>(i)] =
        Finite(p) ? static_cast<std::uint32_t>(Cell(AxisCell(p[0], 0), AxisCell(p[1], 1), AxisCell(p[2], 2))) : kNone;
  }
  mStart.assign(total + 1, 0);
  for (const std::uint32_t c : cellOf) {
    if (c != kNone) ++mStart[c + 1];
  }
  // The counts sit one place to the right, so the running sum turns them into starts: cells of 2,
  // 0 and 3 points give 0, 2, 2, 5.
  for (std::size_t c = 0; c < total; ++c) mStart[c + 1] += mStart[c];
  mOrder.resize(mStart[total]);
  std::vector<std::uint32_t> next(mStart.begin(), mStart.end() - 1);
  // Runs on one thread in index order, because next holds one shared write position per cell.
  for (std::size_t i = 0; i < count; ++i) {
    if (cellOf[i] != kNone) mOrder[next[cellOf[i]]++] = static_cast<std::uint32_t>(i);
  }
}

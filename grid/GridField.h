#pragma once

#include <cstdint>

#include "grid/MeshGrid.h"

// A MeshGrid with one borrowed double per voxel, sampled at world points. The user
// builds it in place: copy the grid, point mValues at an array of mCount doubles it
// owns, and choose the sampling mode.
class GridField : public MeshGrid {
 public:
  // Sampling modes of ValueAt; any other value interpolates.
  static constexpr int kSampleLargest = 1;
  static constexpr int kSampleSmallest = 2;
  // Voxels with a flag byte at least this large are the ones the gradient, the
  // smoothing and the nearest-voxel fallback treat as carrying a value.
  static constexpr std::uint8_t kValueFlag = 48;

  GridField() = default;
  explicit GridField(const MeshGrid& grid, double* values = nullptr) : MeshGrid(grid), mValues(values) {}
  ~GridField() override = default;

  // Value at a world point by mSampleMode, from the voxels whose flag byte is at
  // least the threshold.
  double ValueAt(double x, double y, double z, std::uint8_t threshold) const;
  template <class Point>
  double ValueAt(const Point& p, std::uint8_t threshold) const {
    return ValueAt(p.x, p.y, p.z, threshold);
  }
  // Trilinear value at grid coordinates, normalised over the qualifying corners,
  // with a nearest-voxel fallback when none qualifies.
  double InterpolateAt(double gx, double gy, double gz, std::uint8_t threshold) const;
  template <class Point>
  double InterpolateAt(const Point& g, std::uint8_t threshold) const {
    return InterpolateAt(g.x, g.y, g.z, threshold);
  }
  // Central-difference gradient of ValueAt (threshold 48) with step h.
  void GradientAt(double x, double y, double z, double out[3]) const;
  template <class Point>
  Point GradientAt(const Point& p) const {
    double g[3];
    GradientAt(p.x, p.y, p.z, g);
    Point out(p);
    out.x = g[0];
    out.y = g[1];
    out.z = g[2];
    return out;
  }

  double* mValues = nullptr;
  std::int32_t mSampleMode = 0;
  bool mCellCentred = false;

 private:
  double ExtremeAt(const double g[3], std::uint8_t threshold) const;
};

#pragma once
// Helpers of the device-path tests: device arrays of the host back end filled from
// and read into host vectors.
#include <vector>

#include "vesasolver/gpu/VoxelEqSolverCuda.h"

namespace gputest {

inline std::vector<double> Read(const double* device, int n) {
  std::vector<double> host(static_cast<std::size_t>(n));
  vesacuda::CopyDeviceToHost(n, device, host.data());
  return host;
}

// Largest |a - b| over the entries, relative to the largest |b|.
inline double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    diff = std::max(diff, std::abs(a[i] - b[i]));
    scale = std::max(scale, std::abs(b[i]));
  }
  return scale > 0.0 ? diff / scale : diff;
}

}  // namespace gputest

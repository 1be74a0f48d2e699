#pragma once
// A triangle surface stored as raw arrays, so that a benchmark can take the exact
// surface another one produced (same points in the same order, same triangles):
// the point count and the triangle count as 32-bit integers, the grid spacing the
// surface was extracted at as a double, then three doubles per point and three
// 32-bit indices per triangle, in the machine's byte order.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport {

struct RawSurface {
  double spacing = 0.0;
  std::vector<double> points;
  std::vector<std::int32_t> triangles;
};

inline bool WriteRawSurface(const std::string& path, double spacing, int pointCount, const double* points,
                            int triangleCount, const int* triangles) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::int32_t counts[2] = {pointCount, triangleCount};
  bool ok = std::fwrite(counts, sizeof counts, 1, f) == 1 && std::fwrite(&spacing, sizeof spacing, 1, f) == 1;
  ok = ok && std::fwrite(points, sizeof(double), 3 * static_cast<std::size_t>(pointCount), f) ==
                 3 * static_cast<std::size_t>(pointCount);
  ok = ok && std::fwrite(triangles, sizeof(std::int32_t), 3 * static_cast<std::size_t>(triangleCount), f) ==
                 3 * static_cast<std::size_t>(triangleCount);
  return std::fclose(f) == 0 && ok;
}

// False when the file cannot be read whole.
inline bool ReadRawSurface(const std::string& path, RawSurface& surface) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::int32_t counts[2] = {0, 0};
  bool ok = std::fread(counts, sizeof counts, 1, f) == 1 && counts[0] >= 0 && counts[1] >= 0 &&
            std::fread(&surface.spacing, sizeof surface.spacing, 1, f) == 1;
  if (ok) {
    surface.points.resize(3 * static_cast<std::size_t>(counts[0]));
    surface.triangles.resize(3 * static_cast<std::size_t>(counts[1]));
    ok = std::fread(surface.points.data(), sizeof(double), surface.points.size(), f) == surface.points.size() &&
         std::fread(surface.triangles.data(), sizeof(std::int32_t), surface.triangles.size(), f) ==
             surface.triangles.size();
  }
  std::fclose(f);
  return ok;
}

}  // namespace benchsupport

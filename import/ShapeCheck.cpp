/*
 * Finds the first fault in a shape's coordinates or STL file and returns it as text, an empty text
 * meaning that none was found. A loaded data set has its points tested directly. An STL file is
 * read from disk, classed as ASCII or binary from its opening bytes and its size, then tested for
 * completeness and vertex by vertex. Both routes share one point test, so the same finiteness rule
 * and coordinate limit apply to each.
 */
#include "import/ShapeCheck.h"

#include <vtkDataSet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

constexpr std::uint64_t kStlHeaderBytes = 84;
// Twelve 4-byte floats, the normal and three vertices, plus a 2-byte attribute: 48 + 2.
constexpr std::uint64_t kStlTriangleBytes = 50;

std::string PointText(vtkIdType index, const double p[3]) {
  char text[160];
  std::snprintf(text, sizeof text, "point %lld [%g, %g, %g]", static_cast<long long>(index), p[0], p[1], p[2]);
  return text;
}

std::string PointFault(vtkIdType index, const double p[3]) {
  for (int a = 0; a < 3; ++a) {
    // Finiteness comes first because a NaN compares false with the limit and would pass the next
    // test.
    if (!std::isfinite(p[a])) return PointText(index, p) + " is not finite";
    if (std::fabs(p[a]) > kMaxShapeCoordinate) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", kMaxShapeCoordinate);
      return PointText(index, p) + " lies beyond the limit of [" + limit + "]";
    }
  }
  return "";
}

}  // namespace

std::string ShapeCoordinateFault(vtkDataSet* data) {
  if (!data) return "";
  const vtkIdType count = data->GetNumberOfPoints();
  for (vtkIdType i = 0; i < count; ++i) {
    double p[3];
    data->GetPoint(i, p);
    std::string fault = PointFault(i, p);
    if (!fault.empty()) return fault;
  }
  return "";
}

std::string StlFileFault(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "cannot be opened";
  const auto size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  char header[kStlHeaderBytes] = {};
  in.read(header, static_cast<std::streamsize>(std::min<std::uint64_t>(size, kStlHeaderBytes)));
  std::uint32_t declared = 0;
  if (size >= kStlHeaderBytes) std::memcpy(&declared, header + 80, 4);
  // A binary header may also begin with "solid", so an exact size decides for binary: 2 declared
  // triangles need 84 + 50 * 2 = 184 bytes. The 64-bit constant keeps the product from wrapping at
  // 32 bits.
  const bool sizeFits = size >= kStlHeaderBytes && size == kStlHeaderBytes + kStlTriangleBytes * declared;
  std::size_t start = 0;
  while (start < 80 && std::isspace(static_cast<unsigned char>(header[start]))) ++start;
  const bool saysSolid = std::strncmp(header + start, "solid", 5) == 0;
  if (saysSolid && !sizeFits) {
    // ASCII: a whole file ends with its "endsolid" line.
    const std::uint64_t tail = std::min<std::uint64_t>(size, 4096);
    std::string end(static_cast<std::size_t>(tail), '\0');
    in.seekg(static_cast<std::streamoff>(size - tail));
    in.read(end.data(), static_cast<std::streamsize>(tail));
    const std::size_t at = end.rfind("endsolid");
    if (at == std::string::npos) return "ASCII STL ends without \"endsolid\" (the file is cut)";
    // Its vertices are checked here, before a reader merges them by position.
    in.clear();
    in.seekg(0);
    std::string line;
    vtkIdType index = 0;
    while (std::getline(in, line)) {
      const std::size_t word = line.find("vertex");
      if (word == std::string::npos) continue;
      const char* at = line.c_str() + word + 6;
      double p[3];
      for (double& c : p) {
        char* end = nullptr;
        c = std::strtod(at, &end);
        // strtod leaves `end` at its start when it converts nothing, which also covers a line that
        // stops early.
        if (end == at) return "ASCII STL vertex " + std::to_string(index) + " has fewer than three numbers";
        at = end;
      }
      std::string fault = PointFault(index++, p);
      if (!fault.empty()) return fault;
    }
    return "";
  }
  if (size < kStlHeaderBytes)
    return "binary STL has " + std::to_string(size) + " bytes, fewer than its 84-byte header";
  // The division drops a partial triangle: 183 bytes hold (183 - 84) / 50 = 1. Bytes beyond the
  // declared triangles are accepted.
  const std::uint64_t held = (size - kStlHeaderBytes) / kStlTriangleBytes;
  if (held < declared)
    return "binary STL declares " + std::to_string(declared) + " triangles, its " + std::to_string(size) +
           " bytes hold " + std::to_string(held);
  if (declared == 0) return "binary STL declares no triangles";
  // The vertices, before a reader merges them by position.
  in.seekg(static_cast<std::streamoff>(kStlHeaderBytes));
  char triangle[kStlTriangleBytes];
  for (std::uint64_t t = 0; t < declared; ++t) {
    if (!in.read(triangle, sizeof triangle)) return "binary STL cannot be read";
    for (int k = 0; k < 3; ++k) {
      float v[3];
      // The normal fills the first 12 bytes, so the vertices start at 12, 24 and 36.
      std::memcpy(v, triangle + 12 * (k + 1), sizeof v);
      const double p[3] = {v[0], v[1], v[2]};
      std::string fault = PointFault(static_cast<vtkIdType>(3 * t + k), p);
      if (!fault.empty()) return fault;
    }
  }
  return "";
}

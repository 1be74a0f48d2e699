/*
 * Writing flattens the surface into one float array in memory and only then hands it to
 * WriteWholeFile, so an unsuitable polygon is found before any output starts. Reading goes the
 * other way, one triangle at a time, straight into the caller's points and cells. Shared vertices
 * are written once per triangle and are not merged again on reading.
 */
#include "geometryio/RawTriangleFile.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "geometryio/WholeFile.h"

namespace {

constexpr int kValuesPerTriangle = 9;

// The file is little-endian; so is every machine this builds for.
static_assert(sizeof(float) == 4, "float32 expected");

// Coordinates narrow from double to float32, so about seven significant digits survive a round
// trip.
void AppendVertex(std::vector<float>& out, vtkPoints* points, vtkIdType id) {
  double p[3];
  points->GetPoint(id, p);
  out.push_back(static_cast<float>(p[0]));
  out.push_back(static_cast<float>(p[1]));
  out.push_back(static_cast<float>(p[2]));
}

// All triangles of the surface in file order, or false when a polygon has
// more than three points.
bool CollectTriangles(vtkPolyData* surface, std::vector<float>& out) {
  // Points and polygons are used without a null test because WriteRawTriangleFile has checked
  // them; strips may be absent.
  vtkPoints* points = surface->GetPoints();
  vtkCellArray* strips = surface->GetStrips();
  if (strips) {
    const vtkIdType* ids = nullptr;
    vtkIdType n = 0;
    for (strips->InitTraversal(); strips->GetNextCell(n, ids);) {
      for (vtkIdType i = 0; i + 2 < n; ++i) {
        // Every second triangle of a strip swaps its first two points to keep one orientation:
        // strip 0, 1, 2, 3 gives 0-1-2 and 2-1-3.
        const bool even = (i % 2) == 0;
        AppendVertex(out, points, even ? ids[i] : ids[i + 1]);
        AppendVertex(out, points, even ? ids[i + 1] : ids[i]);
        AppendVertex(out, points, ids[i + 2]);
      }
    }
  }
  vtkCellArray* polys = surface->GetPolys();
  const vtkIdType* ids = nullptr;
  vtkIdType n = 0;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
    // The array may already hold triangles at this point; the caller drops it on false.
    if (n > 3) return false;
    // Degenerate cells (fewer than three points) carry no triangle.
    if (n < 3) continue;
    for (int k = 0; k < 3; ++k) AppendVertex(out, points, ids[k]);
  }
  return true;
}

}  // namespace

bool WriteRawTriangleFile(const std::string& path, vtkPolyData* surface) {
  if (path.empty() || !surface || !surface->GetPoints() || surface->GetNumberOfPoints() == 0 ||
      !surface->GetPolys()) {
    return false;
  }
  std::vector<float> values;
  if (!CollectTriangles(surface, values)) return false;
  const auto count = static_cast<std::uint32_t>(surface->GetPolys()->GetNumberOfCells());

  return WriteWholeFile(path, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
  });
}

bool AppendRawTriangles(const std::string& path, vtkPoints* points, vtkCellArray* cells) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Skips the count. The number of triangles read follows from the file's length alone.
  in.seekg(4, std::ios::beg);
  std::array<float, kValuesPerTriangle> v{};
  const auto bytes = static_cast<std::streamsize>(sizeof(float) * kValuesPerTriangle);
  // Each triangle is 36 bytes; a shorter remainder ends the loop and the result is still true.
  while (in.read(reinterpret_cast<char*>(v.data()), bytes) && in.gcount() == bytes) {
    vtkIdType ids[3];
    // The ids come from the insertion itself, so appending to points that already exist still
    // links the right vertices.
    for (int k = 0; k < 3; ++k) ids[k] = points->InsertNextPoint(v[3 * k], v[3 * k + 1], v[3 * k + 2]);
    cells->InsertNextCell(3, ids);
  }
  return true;
}

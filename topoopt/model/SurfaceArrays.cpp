/*
 * Converts between VTK surfaces and flat arrays of coordinates and point numbers, and writes such
 * arrays to JSON. Reading takes the polygons as they come, while building a surface checks the
 * counts and filters the triangles. Point order is kept in both directions, which is what keeps
 * the point numbers valid.
 */
#include "topoopt/model/SurfaceArrays.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"
#include "topoopt/model/RecordKeys.h"

SurfaceArrays::SurfaceArrays(vtkPolyData* surface) {
  if (!surface) return;
  const vtkIdType pointCount = surface->GetNumberOfPoints();
  points.reserve(static_cast<std::size_t>(pointCount) * 3);
  for (vtkIdType i = 0; i < pointCount; ++i) {
    double p[3];
    surface->GetPoint(i, p);
    points.insert(points.end(), p, p + 3);
  }
  vtkCellArray* polys = surface->GetPolys();
  if (!polys) return;
  triangles.reserve(static_cast<std::size_t>(polys->GetNumberOfCells()) * 3);
  vtkNew<vtkIdList> cell;
  for (vtkIdType c = 0; c < polys->GetNumberOfCells(); ++c) {
    polys->GetCellAtId(c, cell);
    if (cell->GetNumberOfIds() < 3) continue;
    // Corners after the third are dropped, not triangulated: a quad 0, 1, 2, 3 becomes the single
    // triangle 0, 1, 2.
    for (int k = 0; k < 3; ++k) triangles.push_back(static_cast<std::int32_t>(cell->GetId(k)));
  }
}

vtkSmartPointer<vtkPolyData> SurfaceArrays::ToPolyData(int triangleCount,
                                                       const std::vector<std::int32_t>& triangles,
                                                       int pointCount, const std::vector<double>& points) {
  if (triangleCount < 0 || pointCount < 0) return nullptr;
  // Whole triangles are counted, so 7 numbers hold 2 and a count of 3 is refused. Surplus entries
  // are ignored.
  if (triangles.size() / 3 < static_cast<std::size_t>(triangleCount)) return nullptr;
  if (points.size() / 3 < static_cast<std::size_t>(pointCount)) return nullptr;

  vtkNew<vtkPoints> vertices;
  // vtkPoints stores floats by default, which would round the coordinates.
  vertices->SetDataTypeToDouble();
  vertices->Allocate(pointCount);
  for (int i = 0; i < pointCount; ++i) vertices->InsertNextPoint(&points[3 * static_cast<std::size_t>(i)]);

  vtkNew<vtkCellArray> polys;
  polys->AllocateEstimate(triangleCount, 3);
  for (int t = 0; t < triangleCount; ++t) {
    const std::int32_t* tri = &triangles[3 * static_cast<std::size_t>(t)];
    const bool named = tri[0] >= 0 && tri[0] < pointCount && tri[1] >= 0 && tri[1] < pointCount &&
                       tri[2] >= 0 && tri[2] < pointCount;
    // Only the cell is skipped; its points stay, so the other point numbers still fit. Cell
    // numbers can shift, though: if triangle 1 is skipped, triangle 2 becomes cell 1.
    if (!named || tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
    const vtkIdType ids[3] = {tri[0], tri[1], tri[2]};
    polys->InsertNextCell(3, ids);
  }
  vertices->Squeeze();
  polys->Squeeze();

  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(vertices);
  surface->SetPolys(polys);
  return surface;
}

void WriteSurfaceArraysJson(const SurfaceArrays& arrays, JsonNode* node) {
  if (!node) return;
  node->AddChild(keys::kMeshVertices, WriteDoubleArrayJson(keys::kMeshVertices, arrays.points));
  node->AddChild(keys::kMeshVertexIndices, WriteIntArrayJson(keys::kMeshVertexIndices, arrays.triangles));
}

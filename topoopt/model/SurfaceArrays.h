#pragma once
// The flat arrays of a triangle surface: three coordinates per point and three
// point numbers per triangle. The model walks its vtkPolyData surfaces through
// them and builds surfaces back from them.
#include <vtkSmartPointer.h>

#include <cstdint>
#include <vector>

class JsonNode;
class vtkPolyData;

struct SurfaceArrays {
  SurfaceArrays() = default;
  // x, y, z of every point in point order, and the first three point numbers
  // of every polygon in polygon order. A missing surface gives empty lists;
  // a polygon of fewer than three points is left out.
  explicit SurfaceArrays(vtkPolyData* surface);

  // A new surface with the given points and the triangles whose three point
  // numbers are pairwise different and name existing points. Null when the
  // lists hold fewer entries than the counts say or a count is negative.
  static vtkSmartPointer<vtkPolyData> ToPolyData(int triangleCount,
                                                 const std::vector<std::int32_t>& triangles, int pointCount,
                                                 const std::vector<double>& points);

  std::vector<double> points;
  std::vector<std::int32_t> triangles;
};

// Appends "meshVertices" (the points) and "meshVertexIndices" (the triangles)
// to an object node.
void WriteSurfaceArraysJson(const SurfaceArrays& arrays, JsonNode* node);

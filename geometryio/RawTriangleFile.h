#pragma once
// The raw triangle file: a 4-byte little-endian count of the surface's
// polygon cells, then every triangle as nine float32 values (three vertices
// x, y, z), to the end of the file. No header text, no normals. Triangle
// strips come first, decomposed as VTK decomposes them, then the polygons in
// cell order; each triangle keeps the vertex order of its cell.
#include <string>

class vtkPolyData;
class vtkPoints;
class vtkCellArray;

// Writes the file; true when the whole file was written and flushed. Every
// polygon is checked before the file is opened: a polygon of more than three
// points, like missing points or polygons or an empty path, gives false and
// touches no file. The file is written next to its final name and renamed
// over it, so a failed write leaves nothing behind.
[[nodiscard]] bool WriteRawTriangleFile(const std::string& path, vtkPolyData* surface);

// Appends every triangle of the file as three new points and one triangle
// cell; false for an empty path or a file that cannot be opened. A last
// triangle cut off by the end of the file is dropped.
[[nodiscard]] bool AppendRawTriangles(const std::string& path, vtkPoints* points, vtkCellArray* cells);

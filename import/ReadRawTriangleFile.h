#pragma once
// Restart shapes stored as raw triangle files (the outcome writer's binary
// geometry option).
#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

// The surface of a raw triangle file: every vertex a point of its own, every
// triangle a polygon, with point and cell normals. The leading count is not
// used; a last triangle cut off by the end of the file is dropped. Null for
// an empty path, a path that is not a regular file or a file that cannot be
// opened.
vtkSmartPointer<vtkPolyData> ReadRawTriangleFile(const std::string& path);

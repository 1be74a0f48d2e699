#pragma once
// Reading a user's closed surface for the meshing tools: .stl, .vtp or a
// geometry file, as triangles.
#include <string>

#include <vtkSmartPointer.h>

class vtkPolyData;

namespace benchsupport {

bool EndsWith(const std::string& text, const std::string& end);

// The surface of the file as triangles; null when it cannot be read or has
// no cells (why then holds the geometry reader's reason, if any).
vtkSmartPointer<vtkPolyData> ReadSurface(const std::string& path, std::string& why);

}  // namespace benchsupport

#pragma once
// Small closed surfaces for the import and export tests.
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "geometryio/BoxSurface.h"

namespace testshapes {

// Axis-aligned box of 12 outward-oriented triangles.
inline vtkSmartPointer<vtkPolyData> Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return BoxSurface(x0, y0, z0, x1, y1, z1);
}

inline vtkSmartPointer<vtkPolyData> UnitCube() { return Box(0, 0, 0, 1, 1, 1); }

}  // namespace testshapes

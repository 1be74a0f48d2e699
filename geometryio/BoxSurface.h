#pragma once
// An axis-aligned box as a closed surface, for the example's region files and the
// tests that need a simple solid.
#include <vtkSmartPointer.h>

class vtkPolyData;

// The box [x0, x1] x [y0, y1] x [z0, z1] as 12 outward-oriented triangles over its
// 8 corners (corner i at x1 when bit 0 of i is set, y1 for bit 1, z1 for bit 2).
vtkSmartPointer<vtkPolyData> BoxSurface(double x0, double y0, double z0, double x1, double y1, double z1);

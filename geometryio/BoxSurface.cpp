/*
 * Builds eight shared corner points and splits each of six quads along the diagonal from its first
 * corner, so neighbouring faces use the same point ids.
 */
#include "geometryio/BoxSurface.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

vtkSmartPointer<vtkPolyData> BoxSurface(double x0, double y0, double z0, double x1, double y1, double z1) {
  vtkNew<vtkPoints> points;
  for (int i = 0; i < 8; ++i) points->InsertNextPoint((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0);
  // Each face as two triangles, counter-clockwise seen from outside.
  static const vtkIdType quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  vtkNew<vtkCellArray> polys;
  for (const auto& q : quads) {
    // Quad {0, 2, 3, 1} gives 0-2-3 and 0-3-1, facing -z provided x0 < x1 and y0 < y1.
    const vtkIdType a[3] = {q[0], q[1], q[2]};
    const vtkIdType b[3] = {q[0], q[2], q[3]};
    polys->InsertNextCell(3, a);
    polys->InsertNextCell(3, b);
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(polys);
  return surface;
}

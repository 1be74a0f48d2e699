#pragma once
// A closed torus surface for the benchmarks: radii 3 and 1 about the z axis,
// `around` x `tube` quads of two triangles each.
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>

namespace benchsupport {

// Point (i, j) has id i * tube + j, at angle u = 2 pi i / around about the z
// axis and v = 2 pi j / tube about the tube; the quad (i, j) is cells
// 2 (i * tube + j) and 2 (i * tube + j) + 1.
inline vtkSmartPointer<vtkPolyData> TorusSurface(int around, int tube) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetNumberOfPoints(static_cast<vtkIdType>(around) * tube);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < around; ++i) {
    const double u = 2.0 * pi * i / around;
    for (int j = 0; j < tube; ++j) {
      const double v = 2.0 * pi * j / tube;
      points->SetPoint(static_cast<vtkIdType>(i) * tube + j, (3.0 + std::cos(v)) * std::cos(u),
                       (3.0 + std::cos(v)) * std::sin(u), std::sin(v));
    }
  }
  auto triangles = vtkSmartPointer<vtkCellArray>::New();
  triangles->AllocateExact(2 * static_cast<vtkIdType>(around) * tube, 6 * static_cast<vtkIdType>(around) * tube);
  for (int i = 0; i < around; ++i) {
    for (int j = 0; j < tube; ++j) {
      const vtkIdType a = static_cast<vtkIdType>(i) * tube + j;
      const vtkIdType b = static_cast<vtkIdType>((i + 1) % around) * tube + j;
      const vtkIdType c = static_cast<vtkIdType>((i + 1) % around) * tube + (j + 1) % tube;
      const vtkIdType d = static_cast<vtkIdType>(i) * tube + (j + 1) % tube;
      const vtkIdType t0[3] = {a, b, c}, t1[3] = {a, c, d};
      triangles->InsertNextCell(3, t0);
      triangles->InsertNextCell(3, t1);
    }
  }
  auto torus = vtkSmartPointer<vtkPolyData>::New();
  torus->SetPoints(points);
  torus->SetPolys(triangles);
  return torus;
}

}  // namespace benchsupport

#pragma once
// A VTK surface as the flat arrays the mesher takes: three doubles per point,
// three indices per triangle (cells that are not triangles are skipped).
#include <vtkCellArray.h>
#include <vtkPolyData.h>

#include <vector>

namespace benchsupport {

struct TriangleArrays {
  std::vector<double> xyz;
  std::vector<int> triangles;
};

inline TriangleArrays ToTriangleArrays(vtkPolyData* s) {
  TriangleArrays a;
  for (vtkIdType i = 0; i < s->GetNumberOfPoints(); ++i) {
    double p[3];
    s->GetPoint(i, p);
    a.xyz.insert(a.xyz.end(), {p[0], p[1], p[2]});
  }
  vtkCellArray* polys = s->GetPolys();
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);)
    if (n == 3) a.triangles.insert(a.triangles.end(), {int(ids[0]), int(ids[1]), int(ids[2])});
  return a;
}

}  // namespace benchsupport

#pragma once
// Closed triangle surfaces for the tetrahedral meshing tests and benchmarks.
#include <vtkCleanPolyData.h>
#include <vtkContourFilter.h>
#include <vtkImageData.h>
#include <vtkLinearExtrusionFilter.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkPointData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "tests/support/TestShapes.h"
#include "tests/tetmesh/support/MesherFixtures.h"

using testshapes::Box;
using testshapes::UnitCube;

// Merged-point triangle surface of a VTK source output.
inline vtkSmartPointer<vtkPolyData> CleanTriangles(vtkAlgorithmOutput* port) {
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(port);
  vtkNew<vtkCleanPolyData> clean;
  clean->SetInputConnection(triangles->GetOutputPort());
  clean->Update();
  vtkSmartPointer<vtkPolyData> out = clean->GetOutput();
  return out;
}

inline vtkSmartPointer<vtkPolyData> TetSphere(double radius, int resolution) {
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(radius);
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution);
  return CleanTriangles(sphere->GetOutputPort());
}

// A triangle surface of the mesher fixtures as poly data with double points.
inline vtkSmartPointer<vtkPolyData> ToPolyData(const meshertest::SurfaceArrays& s) {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (std::size_t i = 0; i + 2 < s.xyz.size(); i += 3) points->InsertNextPoint(s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]);
  vtkNew<vtkCellArray> polys;
  for (std::size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
    const vtkIdType ids[3] = {s.triangles[t], s.triangles[t + 1], s.triangles[t + 2]};
    polys->InsertNextCell(3, ids);
  }
  vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
  out->SetPoints(points);
  out->SetPolys(polys);
  return out;
}

// Every triangle of the surface split into nine coplanar ones (each edge cut
// in three; the points on a shared edge are shared).
inline vtkSmartPointer<vtkPolyData> SplitIntoNine(vtkPolyData* surface) {
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i) points->InsertNextPoint(surface->GetPoint(i));
  // The two inner points of each edge, keyed by its ends in order.
  std::map<std::pair<vtkIdType, vtkIdType>, std::array<vtkIdType, 2>> cuts;
  const auto cut = [&](vtkIdType a, vtkIdType b) {
    const auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto found = cuts.find(key);
    if (found == cuts.end()) {
      double p[3], q[3];
      points->GetPoint(key.first, p);
      points->GetPoint(key.second, q);
      std::array<vtkIdType, 2> ids;
      for (int k = 0; k < 2; ++k) {
        const double t = (k + 1) / 3.0;
        ids[k] = points->InsertNextPoint(p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2]));
      }
      found = cuts.emplace(key, ids).first;
    }
    // The point a third of the way from a, then two thirds.
    const std::array<vtkIdType, 2>& ids = found->second;
    return a == key.first ? ids : std::array<vtkIdType, 2>{ids[1], ids[0]};
  };
  vtkNew<vtkCellArray> polys;
  vtkNew<vtkIdList> cell;
  for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c) {
    surface->GetCellPoints(c, cell);
    if (cell->GetNumberOfIds() != 3) continue;
    const vtkIdType a = cell->GetId(0), b = cell->GetId(1), d = cell->GetId(2);
    const auto ab = cut(a, b), bd = cut(b, d), da = cut(d, a);
    double p[3] = {0, 0, 0};
    for (vtkIdType v : {a, b, d}) {
      double x[3];
      points->GetPoint(v, x);
      for (int k = 0; k < 3; ++k) p[k] += x[k] / 3.0;
    }
    const vtkIdType m = points->InsertNextPoint(p);
    const vtkIdType tris[9][3] = {{a, ab[0], da[1]},      {ab[0], ab[1], m},   {ab[0], m, da[1]},
                                  {da[1], m, da[0]},      {ab[1], b, bd[0]},   {ab[1], bd[0], m},
                                  {m, bd[0], bd[1]},      {m, bd[1], da[0]},   {da[0], bd[1], d}};
    for (const auto& t : tris) polys->InsertNextCell(3, t);
  }
  vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
  out->SetPoints(points);
  out->SetPolys(polys);
  return out;
}

// The 24-tooth gear of the mesher fixtures (6,912 triangles, metres).
inline vtkSmartPointer<vtkPolyData> GearSurface() { return ToPolyData(meshertest::Gear()); }
inline vtkSmartPointer<vtkPolyData> GearOfFourLevelsSurface() { return ToPolyData(meshertest::GearOfFourLevels()); }

// L-shaped profile (legs of length 3 and width 1) extruded by 1 along z.
inline vtkSmartPointer<vtkPolyData> LBracket() {
  vtkNew<vtkPoints> points;
  const double xy[6][2] = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}};
  for (const auto& p : xy) points->InsertNextPoint(p[0], p[1], 0.0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType ids[6] = {0, 1, 2, 3, 4, 5};
  polys->InsertNextCell(6, ids);
  vtkNew<vtkPolyData> profile;
  profile->SetPoints(points);
  profile->SetPolys(polys);
  vtkNew<vtkLinearExtrusionFilter> extrude;
  extrude->SetInputData(profile);
  extrude->SetExtrusionTypeToVectorExtrusion();
  extrude->SetVector(0, 0, 1);
  extrude->SetScaleFactor(1.0);
  extrude->CappingOn();
  return CleanTriangles(extrude->GetOutputPort());
}

// Iso-surface of a sampled level set as the optimiser leaves it: a block with a
// round hole through it, smoothed corners, n samples per unit length.
inline vtkSmartPointer<vtkPolyData> LevelSetOutcome(int n) {
  vtkNew<vtkImageData> image;
  const int nx = 4 * n + 5, ny = 2 * n + 5, nz = n + 5;
  const double h = 1.0 / n;
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(h, h, h);
  image->SetOrigin(-2 * h, -2 * h, -2 * h);
  vtkNew<vtkDoubleArray> phi;
  phi->SetNumberOfTuples(static_cast<vtkIdType>(nx) * ny * nz);
  for (int k = 0; k < nz; ++k) {
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const double x = -2 * h + i * h, y = -2 * h + j * h, z = -2 * h + k * h;
        // Box [0,4]x[0,2]x[0,1] (negative inside) minus a cylinder of radius 0.5 at (2, 1).
        const double box = std::max({-x, x - 4, -y, y - 2, -z, z - 1});
        const double hole = 0.5 - std::hypot(x - 2.0, y - 1.0);
        phi->SetValue(i + nx * (j + static_cast<vtkIdType>(ny) * k), std::max(box, hole));
      }
    }
  }
  image->GetPointData()->SetScalars(phi);
  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(image);
  contour->SetValue(0, 0.0);
  return CleanTriangles(contour->GetOutputPort());
}

// The outcome smoothed as the optimiser smooths its shapes: windowed sinc,
// 15 iterations, pass band 0.1.
inline vtkSmartPointer<vtkPolyData> SmoothedLevelSetOutcome(int n) {
  vtkNew<vtkWindowedSincPolyDataFilter> smoother;
  smoother->SetInputData(LevelSetOutcome(n));
  smoother->SetNumberOfIterations(15);
  smoother->SetPassBand(0.1);
  smoother->Update();
  vtkSmartPointer<vtkPolyData> out = smoother->GetOutput();
  return out;
}

// The deck's mesh size: the mean over the surface's triangles of their
// longest edge (0 without triangles).
inline double MeanLongestEdge(vtkPolyData* surface) {
  double sum = 0.0;
  vtkIdType count = 0;
  vtkIdType n = 0;
  const vtkIdType* ids = nullptr;
  vtkCellArray* polys = surface->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
    if (n != 3) continue;
    double p[3][3];
    for (int k = 0; k < 3; ++k) surface->GetPoint(ids[k], p[k]);
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double* a = p[k];
      const double* b = p[(k + 1) % 3];
      longest = std::max(longest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
    }
    sum += longest;
    ++count;
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

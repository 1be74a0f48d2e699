#pragma once
// Translated studies built in code for the import tests, and the report lines
// a call prints.
#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "appbase/TranslatedStudy.h"
#include "tests/app/TestSupport.h"
#include "tests/support/TestShapes.h"

namespace studyrecords {

// An axis-aligned box like testshapes::Box, its points kept in double
// precision so that extents such as 0.3 are exactly the doubles given.
inline vtkSmartPointer<vtkPolyData> DoubleBox(double x0, double y0, double z0, double x1, double y1, double z1) {
  vtkSmartPointer<vtkPolyData> box = testshapes::Box(x0, y0, z0, x1, y1, z1);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (int i = 0; i < 8; ++i) points->InsertNextPoint((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0);
  box->SetPoints(points);
  return box;
}

// A square of two triangles in the plane z = z0.
inline vtkSmartPointer<vtkPolyData> Square(double x0, double y0, double x1, double y1, double z0) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  points->InsertNextPoint(x0, y0, z0);
  points->InsertNextPoint(x1, y0, z0);
  points->InsertNextPoint(x1, y1, z0);
  points->InsertNextPoint(x0, y1, z0);
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  const vtkIdType a[3] = {0, 1, 2}, b[3] = {0, 2, 3};
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  auto square = vtkSmartPointer<vtkPolyData>::New();
  square->SetPoints(points);
  square->SetPolys(polys);
  return square;
}

inline TranslatedGeometry Region(std::int32_t kind, vtkSmartPointer<vtkPolyData> surface) {
  TranslatedGeometry geometry;
  geometry.regionKind = kind;
  geometry.surface = std::move(surface);
  return geometry;
}

// A keep-in unit cube "k", steel as material "m", minimise mass with safety
// factor 2 and the automatic voxel size.
// Steel under the given material name, minimise mass with safety factor 2,
// the automatic voxel size.
inline void SetSteelMinimumMass(TranslatedStudy& study, const std::string& materialId) {
  study.materials[materialId] = {"Steel", 7850, 2e11, 0.3, 2.5e8};
  study.materialId = materialId;
  study.objectiveKind = kObjectiveMinimizeMass;
  study.safetyFactor = 2;
  study.targetReductionPercent = 100;
  study.resolutionMode = kResolutionAutomatic;
  study.resolutionValue = 0;
}

inline TranslatedStudy UnitCubeStudy() {
  TranslatedStudy study;
  study.geometries["k"] = Region(kRegionKeepIn, testshapes::UnitCube());
  SetSteelMinimumMass(study, "m");
  return study;
}

// The automatic voxel size of a unit-cube domain: 6000000 voxels fill it.
inline double UnitCubeAutomaticSize() { return std::cbrt(1.0 / 6e6); }

// A number as the recording facade prints it.
inline std::string Num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The lines that `call` prints on standard output.
inline std::vector<std::string> PrintedLines(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  try {
    call();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testsupport::SplitLines(testing::internal::GetCapturedStdout());
}

}  // namespace studyrecords

/*
 * Turns a raw triangle file into a VTK surface in two steps: the appended points and triangles
 * form a poly data, which a filter then passes on with normals added.
 */
#include "import/ReadRawTriangleFile.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include "geometryio/RawTriangleFile.h"
#include "platform/FileSystem.h"

vtkSmartPointer<vtkPolyData> ReadRawTriangleFile(const std::string& path) {
  // A device or a pipe never ends: only regular files are read.
  if (path.empty() || !platform::IsRegularFile(path)) return nullptr;
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> triangles;
  if (!AppendRawTriangles(path, points, triangles)) return nullptr;

  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  normals->ComputePointNormalsOn();
  normals->ComputeCellNormalsOn();
  normals->Update();
  // The returned smart pointer takes its own reference, so the output outlives the local filter.
  return normals->GetOutput();
}

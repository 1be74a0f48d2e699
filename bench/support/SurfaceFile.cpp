/*
 * Picks a reader by the file name's ending and turns whatever cells it yields into a triangle
 * surface.
 */
#include "bench/support/SurfaceFile.h"

#include <vtkDataSet.h>
#include <vtkGeometryFilter.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkTriangleFilter.h>
#include <vtkXMLPolyDataReader.h>

#include "geometryio/ObrentisGeometryFile.h"

namespace benchsupport {

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

vtkSmartPointer<vtkPolyData> ReadSurface(const std::string& path, std::string& why) {
  vtkSmartPointer<vtkDataSet> data;
  // Case matters: "a.Stl" or "a.VTP" falls through to the geometry reader.
  if (EndsWith(path, ".stl") || EndsWith(path, ".STL")) {
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    data = reader->GetOutput();
  } else if (EndsWith(path, ".vtp")) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    data = reader->GetOutput();
  } else {
    // Only this branch can set why.
    data = ReadObrentisGeometryFile(path, &why);
  }
  if (!data || data->GetNumberOfCells() == 0) return nullptr;
  vtkNew<vtkGeometryFilter> surface;
  surface->SetInputData(data);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(surface->GetOutputPort());
  triangles->Update();
  // The smart pointer's own reference keeps the output alive once the filters are destroyed on
  // return.
  vtkSmartPointer<vtkPolyData> out = triangles->GetOutput();
  return out;
}

}  // namespace benchsupport

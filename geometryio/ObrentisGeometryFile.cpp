#include "geometryio/ObrentisGeometryFile.h"

#include <vtkDataSet.h>
#include <vtkExecutive.h>
#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include <stdexcept>

#include "appbase/PathUtils.h"
#include "geometryio/vtkExtObrentisReader.h"
#include "geometryio/vtkExtObrentisWriter.h"

namespace {
const char* const kGeometryExtension = ".obrentis";
}

std::string WriteObrentisGeometryFile(const std::string& path, vtkDataSet* data) {
  if (path.empty() || !data) return "";
  vtkNew<vtkExtObrentisWriter> writer;
  writer->SetFileName(path.c_str());
  writer->SetInputData(data);
  // The writer renames a complete file over its final name, so a failed run
  // leaves no partial file.
  if (writer->GetExecutive()->Update() != 1) return "";
  return StripExtension(path) + kGeometryExtension;
}

vtkSmartPointer<vtkDataSet> ReadObrentisGeometryFile(const std::string& path, std::string* failure,
                                                     TextureDecoding textures) {
  vtkNew<vtkExtObrentisReader> reader;
  reader->SetFileName(path.c_str());
  reader->SetSkipTextureImages(textures == TextureDecoding::Skip);
  try {
    if (reader->Read() != 1) {
      if (failure) *failure = reader->GetFailure();
      return nullptr;
    }
  } catch (const std::runtime_error&) {
    return nullptr;  // a corrupt mesh description holds no usable data set
  }
  return reader->GetOutput();
}

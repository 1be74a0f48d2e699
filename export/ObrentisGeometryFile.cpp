/*
 * Both entries pass their own name to ThrowNotBuilt, ignore their arguments and have no result of
 * their own.
 */
#include "export/ObrentisGeometryFile.h"

#include <vtkDataSet.h>

#include "app/base/NotBuilt.h"

std::string WriteObrentisGeometryFile(const std::string&, vtkDataSet*) {
  ThrowNotBuilt("WriteObrentisGeometryFile (the geometry file writer)");
}

vtkSmartPointer<vtkDataSet> ReadObrentisGeometryFile(const std::string&) {
  ThrowNotBuilt("ReadObrentisGeometryFile (the geometry file reader)");
}

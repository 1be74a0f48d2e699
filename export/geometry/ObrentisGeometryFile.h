#pragma once
// Geometry files ".obrentis" by path: the one place where the outcome export
// and the study import reach the geometry file writer and reader.
#include <vtkSmartPointer.h>

#include <string>

class vtkDataSet;

// Writes the data set as a geometry file; the written file is the path with
// its extension replaced by ".obrentis". Returns that path, or "" when the
// file was not written (an earlier file of that name is then left as it was).
std::string WriteObrentisGeometryFile(const std::string& path, vtkDataSet* data);

// Reads a geometry file whatever its extension; null when the file is
// missing or holds no data set. When the reader refused the file for a limit
// (not a regular file, a declared size over its limit, a refused texture
// image) and failure is given, *failure says why.
vtkSmartPointer<vtkDataSet> ReadObrentisGeometryFile(const std::string& path, std::string* failure = nullptr);

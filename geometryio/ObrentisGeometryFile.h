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

// Whether the images that a geometry file's Texture records name are decoded.
// Input that never uses textures skips them, so that no image decoder sees it.
enum class TextureDecoding { Decode, Skip };

// Reads a geometry file whatever its extension; null when the file is
// missing or holds no data set. When the reader refused the file (not a
// regular file, a declared size over its limit or beyond what the file's
// bytes can carry, a refused texture image, storage that could not be had)
// and failure is given, *failure says why.
vtkSmartPointer<vtkDataSet> ReadObrentisGeometryFile(const std::string& path, std::string* failure = nullptr,
                                                     TextureDecoding textures = TextureDecoding::Decode);

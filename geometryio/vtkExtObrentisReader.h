#pragma once
// Reads a geometry file ".obrentis" (plain, or as the entry of a zip archive,
// with plain, snappy or zlib records) back into a vtkPolyData surface or a
// vtkUnstructuredGrid volume with its field, cell and point arrays; the array
// roles (normals, scalars, ...) are restored from the array names.
//
// Read gives 1 only for a whole, consistent data set; a cut or damaged file
// gives 0 and no output. A corrupt mesh description raises
// std::runtime_error "Unknown mesh type" or "Cell id mismatch".
//
// Only regular files are read. Sizes that the records declare are checked
// against the limits below, and against what the file's bytes can carry,
// before anything is allocated for them; a file that declares more, or names a
// texture image that the image reader refuses, reads as 0 and GetFailure()
// says why. Storage that cannot be had (std::bad_alloc) refuses the file too.
//
// With SkipTextureImages on, Texture records keep only their image names
// (GetTextureNames()); the images are not opened. Readers of input that never
// uses textures (the study import, the region converter) set it.
//
//     vtkNew<vtkExtObrentisReader> reader;
//     reader->SetFileName("out/shape.obrentis");
//     if (reader->Read() == 1) use(reader->GetOutput());
#include <cstdint>
#include <map>
#include <string>

#include <vtkObject.h>
#include <vtkSmartPointer.h>

class vtkImageData;
class vtkPointSet;
class vtkPolyData;
class vtkUnstructuredGrid;

class vtkExtObrentisReader : public vtkObject {
 public:
  static vtkExtObrentisReader* New();
  vtkTypeMacro(vtkExtObrentisReader, vtkObject);

  // Largest node (point) count and element (cell, triangle) count of a mesh.
  static constexpr std::uint64_t kMaxMeshItems = 50000000;
  // Largest value count of one array (tuples times components).
  static constexpr std::uint64_t kMaxArrayValues = 4 * kMaxMeshItems;

  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  vtkSetMacro(SkipTextureImages, bool);
  vtkGetMacro(SkipTextureImages, bool);
  vtkBooleanMacro(SkipTextureImages, bool);

  // Reads the file; 1 when the whole container was read and gave a data set.
  // Earlier outputs and textures are dropped first.
  int Read();

  // The surface when the file held one, else the volume; null without either.
  vtkPointSet* GetOutput();
  vtkPolyData* GetOutputSurface();
  vtkUnstructuredGrid* GetOutputVolume();

  // Why the last Read gave 0 when a limit refused the file; empty otherwise.
  const std::string& GetFailure() const { return Failure; }

  // Texture images under "texture-<id>".
  const std::map<std::string, vtkSmartPointer<vtkImageData>>& GetTextureImages() const { return TextureImages; }
  // Image file names of the Texture records under "texture-<id>", decoded or not.
  const std::map<std::string, std::string>& GetTextureNames() const { return TextureNames; }

 protected:
  vtkExtObrentisReader();
  ~vtkExtObrentisReader() override;

  char* FileName = nullptr;
  vtkSmartPointer<vtkPolyData> mOutputSurface;
  vtkSmartPointer<vtkUnstructuredGrid> mOutputVolume;
  std::map<std::string, vtkSmartPointer<vtkImageData>> TextureImages;
  std::map<std::string, std::string> TextureNames;
  bool SkipTextureImages = false;
  std::string Failure;

 private:
  vtkExtObrentisReader(const vtkExtObrentisReader&) = delete;
  void operator=(const vtkExtObrentisReader&) = delete;
};

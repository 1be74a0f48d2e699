#pragma once
// Writes a vtkImageData of unsigned-char scalars (width and height > 0, depth
// 1) as PNG, BMP or TGA by the file name's extension (case-insensitive); any
// other extension writes nothing. Row y = 0 becomes the file's first row.
#include <string>

#include <vtkImageAlgorithm.h>

class vtkExtImageWriter : public vtkImageAlgorithm {
 public:
  static vtkExtImageWriter* New();
  vtkTypeMacro(vtkExtImageWriter, vtkImageAlgorithm);

  void SetFileName(const std::string& name);
  const std::string& GetFileName() const { return mFileName; }

 protected:
  vtkExtImageWriter();
  ~vtkExtImageWriter() override = default;

  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

 private:
  vtkExtImageWriter(const vtkExtImageWriter&) = delete;
  void operator=(const vtkExtImageWriter&) = delete;

  std::string mFileName;
};

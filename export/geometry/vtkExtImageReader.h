#pragma once
// Reads an image file (PNG, BMP, TGA, JPEG, ... whatever the stb decoder
// reads) into a vtkImageData with unsigned-char scalars, one component per
// channel. The file's first row becomes row y = 0.
#include <string>

#include <vtkImageAlgorithm.h>

class vtkExtImageReader : public vtkImageAlgorithm {
 public:
  static vtkExtImageReader* New();
  vtkTypeMacro(vtkExtImageReader, vtkImageAlgorithm);

  void SetFileName(const std::string& name);
  const std::string& GetFileName() const { return mFileName; }

 protected:
  vtkExtImageReader();
  ~vtkExtImageReader() override = default;

  int RequestInformation(vtkInformation* request, vtkInformationVector** inputVector,
                         vtkInformationVector* outputVector) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

 private:
  vtkExtImageReader(const vtkExtImageReader&) = delete;
  void operator=(const vtkExtImageReader&) = delete;

  std::string mFileName;
};

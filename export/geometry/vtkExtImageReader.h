#pragma once
// Reads an image file (PNG, BMP, TGA, JPEG, ... whatever the stb decoder
// reads) into a vtkImageData with unsigned-char scalars, one component per
// channel. The file's first row becomes row y = 0.
//
// Only regular files are read (a pipe or a device would never end), and an
// image whose header declares more than kMaxImagePixels pixels is refused
// before its pixels are allocated; GetFailure() then says why.
#include <cstdint>
#include <string>

#include <vtkImageAlgorithm.h>

class vtkExtImageReader : public vtkImageAlgorithm {
 public:
  // Largest image read: 8192 x 8192 pixels (256 MiB at four channels).
  static constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192ull;

  static vtkExtImageReader* New();
  vtkTypeMacro(vtkExtImageReader, vtkImageAlgorithm);

  void SetFileName(const std::string& name);
  const std::string& GetFileName() const { return mFileName; }
  // True when the file is a regular file whose header (when it has one the
  // decoder knows) declares at most kMaxImagePixels pixels; otherwise
  // GetFailure() says why. Updates check this themselves; callers that must
  // tell a refused image from a missing one ask first.
  bool CheckFile();
  // Why the last check or update gave no image; empty after a read or an ordinary
  // decoding failure.
  const std::string& GetFailure() const { return mFailure; }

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

  // True when the file may be decoded; otherwise mFailure says why.
  bool Admit(int width, int height);

  std::string mFileName;
  std::string mFailure;
};

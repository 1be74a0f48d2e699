#pragma once
// Reads a PNG, BMP or TGA image file (the formats the image writer writes)
// into a vtkImageData with unsigned-char scalars, one component per channel.
// The file's first row becomes row y = 0. Any other format reads as no image.
//
// Only regular files are read (a pipe or a device would never end), of at
// most kMaxImageFileBytes bytes; an image whose header declares an empty size
// or more than kMaxImagePixels pixels is refused before its pixels are
// decoded. GetFailure() then says why.
#include <cstdint>
#include <string>

#include <vtkImageAlgorithm.h>

class vtkExtImageReader : public vtkImageAlgorithm {
 public:
  // Largest image read: 8192 x 8192 pixels (256 MiB at four channels).
  static constexpr std::uint64_t kMaxImagePixels = 8192ull * 8192ull;
  // Largest image file read: the largest image at four 16-bit channels,
  // stored uncompressed, with room for its headers.
  static constexpr std::uint64_t kMaxImageFileBytes = 8 * kMaxImagePixels + (1u << 20);

  static vtkExtImageReader* New();
  vtkTypeMacro(vtkExtImageReader, vtkImageAlgorithm);

  void SetFileName(const std::string& name);
  const std::string& GetFileName() const { return mFileName; }
  // True when the file is a regular file within kMaxImageFileBytes whose
  // header (when it is one of the three formats) declares a size of 1 to
  // kMaxImagePixels pixels; otherwise GetFailure() says why. Updates check this themselves; callers that must
  // tell a refused image from a missing one ask first.
  [[nodiscard]] bool CheckFile();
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

  // Reads the file's first bytes (header only) or all of it into bytes when
  // it is a regular file within the byte limit; otherwise mFailure says why.
  [[nodiscard]] bool ReadBytes(bool headerOnly, std::string& bytes);
  // True when the declared size may be decoded; otherwise mFailure says why.
  bool AdmitSize(int width, int height);

  std::string mFileName;
  std::string mFailure;
};

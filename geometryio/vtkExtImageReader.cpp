#include "geometryio/vtkExtImageReader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkUnsignedCharArray.h>

#include "geometryio/ImageDecoder.h"
#include "platform/FileSystem.h"

vtkStandardNewMacro(vtkExtImageReader);

namespace {

// Enough for the header of each of the three formats (a BMP's is the longest).
constexpr std::size_t kHeaderBytes = 4096;

const std::uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

}  // namespace

vtkExtImageReader::vtkExtImageReader() { SetNumberOfInputPorts(0); }

void vtkExtImageReader::SetFileName(const std::string& name) {
  if (name == mFileName) return;
  mFileName = name;
  Modified();
}

bool vtkExtImageReader::ReadBytes(bool headerOnly, std::string& bytes) {
  bytes.clear();
  // Nothing is opened that is not a regular file, not even for its header.
  const std::optional<std::uint64_t> size = platform::RegularFileSize(mFileName);
  if (!size) {
    mFailure = "image file is not a regular file [" + mFileName + "]";
    return false;
  }
  if (*size > kMaxImageFileBytes) {
    mFailure = "image file has " + std::to_string(*size) + " bytes, more than the limit of " +
               std::to_string(kMaxImageFileBytes) + " [" + mFileName + "]";
    return false;
  }
  // At most the size found above, should the file have grown since.
  bytes.resize(static_cast<std::size_t>(headerOnly ? std::min<std::uint64_t>(*size, kHeaderBytes) : *size));
  std::ifstream in(mFileName, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

bool vtkExtImageReader::AdmitSize(int width, int height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width <= 0 || height <= 0) {
    mFailure = "image declares " + size + ", an empty image [" + mFileName + "]";
    return false;
  }
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
    mFailure = "image declares " + size + ", more than the limit of " + std::to_string(kMaxImagePixels) + " [" +
               mFileName + "]";
    return false;
  }
  return true;
}

bool vtkExtImageReader::CheckFile() {
  mFailure.clear();
  std::string bytes;
  if (!ReadBytes(true, bytes)) return false;
  ImageSize header;
  // Bytes that are none of the three formats are no refusal: they fail to decode.
  return !ReadImageHeader(Data(bytes), bytes.size(), header) || AdmitSize(header.width, header.height);
}

int vtkExtImageReader::RequestInformation(vtkInformation*, vtkInformationVector**,
                                          vtkInformationVector* outputVector) {
  // The extent is announced from the header so that the pipeline asks for the
  // whole image that RequestData produces.
  vtkInformation* info = outputVector->GetInformationObject(0);
  if (mFileName.empty()) return 1;
  mFailure.clear();
  std::string bytes;
  if (!ReadBytes(true, bytes)) return 0;
  ImageSize header;
  if (ReadImageHeader(Data(bytes), bytes.size(), header)) {
    if (!AdmitSize(header.width, header.height)) return 0;
    const int extent[6] = {0, header.width - 1, 0, header.height - 1, 0, 0};
    info->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
    vtkDataObject::SetPointDataActiveScalarInfo(info, VTK_UNSIGNED_CHAR, header.channels);
  }
  return 1;
}

int vtkExtImageReader::RequestData(vtkInformation*, vtkInformationVector**,
                                   vtkInformationVector* outputVector) {
  vtkImageData* output = vtkImageData::GetData(outputVector, 0);
  if (output == nullptr || mFileName.empty()) return 0;
  output->Initialize();
  mFailure.clear();
  // Checked again on the whole file: it may have changed since the information pass.
  std::string bytes;
  if (!ReadBytes(false, bytes)) return 0;
  ImageSize header;
  if (!ReadImageHeader(Data(bytes), bytes.size(), header)) return 0;
  if (!AdmitSize(header.width, header.height)) return 0;
  // Channels as the file has them, 8 bits each.
  ImageSize decoded;
  const DecodedPixels pixels = DecodeImage(Data(bytes), bytes.size(), decoded);
  // The decoder reads the same header; anything else is not used.
  if (!pixels || decoded.width != header.width || decoded.height != header.height || decoded.channels < 1 ||
      decoded.channels > 4)
    return 0;

  output->SetDimensions(decoded.width, decoded.height, 1);
  output->SetOrigin(0.0, 0.0, 0.0);
  vtkNew<vtkUnsignedCharArray> scalars;
  scalars->SetNumberOfComponents(decoded.channels);
  scalars->SetNumberOfTuples(static_cast<vtkIdType>(decoded.width) * decoded.height);
  const std::size_t count = static_cast<std::size_t>(decoded.width) * decoded.height * decoded.channels;
  std::memcpy(scalars->GetPointer(0), pixels.get(), count);
  output->GetPointData()->SetScalars(scalars);
  return 1;
}

#include "export/geometry/vtkExtImageReader.h"

#include <stb_image.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkUnsignedCharArray.h>

#include "platform/FileSystem.h"

vtkStandardNewMacro(vtkExtImageReader);

vtkExtImageReader::vtkExtImageReader() { SetNumberOfInputPorts(0); }

void vtkExtImageReader::SetFileName(const std::string& name) {
  if (name == mFileName) return;
  mFileName = name;
  Modified();
}

bool vtkExtImageReader::Admit(int width, int height) {
  if (!platform::IsRegularFile(mFileName)) {
    mFailure = "image file is not a regular file [" + mFileName + "]";
    return false;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
  if (pixels > kMaxImagePixels) {
    mFailure = "image declares " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the limit of " + std::to_string(kMaxImagePixels) + " [" + mFileName + "]";
    return false;
  }
  return true;
}

bool vtkExtImageReader::CheckFile() {
  mFailure.clear();
  // Nothing is opened that is not a regular file, not even for its header.
  if (!Admit(0, 0)) return false;
  int width = 0, height = 0, channels = 0;
  return stbi_info(mFileName.c_str(), &width, &height, &channels) != 1 || Admit(width, height);
}

int vtkExtImageReader::RequestInformation(vtkInformation*, vtkInformationVector**,
                                          vtkInformationVector* outputVector) {
  // The extent is known only after decoding; announce the largest one so that
  // the pipeline asks for the whole image that RequestData produces.
  vtkInformation* info = outputVector->GetInformationObject(0);
  if (mFileName.empty()) return 1;
  if (!CheckFile()) return 0;
  int width = 0, height = 0, channels = 0;
  if (stbi_info(mFileName.c_str(), &width, &height, &channels) == 1) {
    const int extent[6] = {0, width - 1, 0, height - 1, 0, 0};
    info->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
    vtkDataObject::SetPointDataActiveScalarInfo(info, VTK_UNSIGNED_CHAR, channels);
  }
  return 1;
}

int vtkExtImageReader::RequestData(vtkInformation*, vtkInformationVector**,
                                   vtkInformationVector* outputVector) {
  vtkImageData* output = vtkImageData::GetData(outputVector, 0);
  if (output == nullptr || mFileName.empty()) return 0;
  output->Initialize();
  // Checked again here: the file may have changed since the information pass.
  if (!Admit(0, 0)) return 0;
  std::FILE* file = std::fopen(mFileName.c_str(), "rb");
  if (file == nullptr) return 0;
  int width = 0, height = 0, channels = 0;
  // The header's size is checked before the decoder allocates the pixels.
  const bool admitted = stbi_info_from_file(file, &width, &height, &channels) == 1 ? Admit(width, height) : true;
  if (!admitted) {
    std::fclose(file);
    return 0;
  }
  // Channels as the file has them, 8 bits each.
  stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 0);
  std::fclose(file);
  if (pixels == nullptr) return 0;

  output->SetDimensions(width, height, 1);
  output->SetOrigin(0.0, 0.0, 0.0);
  vtkNew<vtkUnsignedCharArray> scalars;
  scalars->SetNumberOfComponents(channels);
  scalars->SetNumberOfTuples(static_cast<vtkIdType>(width) * height);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
  for (int y = 0; y < height; ++y)
    std::memcpy(scalars->GetPointer(static_cast<vtkIdType>(y) * rowBytes), pixels + y * rowBytes, rowBytes);
  stbi_image_free(pixels);
  output->GetPointData()->SetScalars(scalars);
  return 1;
}

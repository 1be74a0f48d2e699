#include "export/geometry/vtkExtImageReader.h"

#include <stb_image.h>

#include <cstdio>
#include <cstring>

#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>
#include <vtkUnsignedCharArray.h>

vtkStandardNewMacro(vtkExtImageReader);

vtkExtImageReader::vtkExtImageReader() { SetNumberOfInputPorts(0); }

void vtkExtImageReader::SetFileName(const std::string& name) {
  if (name == mFileName) return;
  mFileName = name;
  Modified();
}

int vtkExtImageReader::RequestInformation(vtkInformation*, vtkInformationVector**,
                                          vtkInformationVector* outputVector) {
  // The extent is known only after decoding; announce the largest one so that
  // the pipeline asks for the whole image that RequestData produces.
  vtkInformation* info = outputVector->GetInformationObject(0);
  int width = 0, height = 0, channels = 0;
  if (!mFileName.empty() && stbi_info(mFileName.c_str(), &width, &height, &channels) == 1) {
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
  std::FILE* file = std::fopen(mFileName.c_str(), "rb");
  if (file == nullptr) return 0;
  int width = 0, height = 0, channels = 0;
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

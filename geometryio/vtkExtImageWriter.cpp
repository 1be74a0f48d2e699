/*
 * Encodes the point scalars of a flat byte image into a file each time the pipeline executes it.
 * RequestData checks the input first and picks the encoder by extension; a refused input or
 * extension returns 0 with no file touched. PNG is encoded whole in memory before its file is
 * opened, while BMP and TGA reach an open C file in pieces through WriteToFile.
 */
#include "geometryio/vtkExtImageWriter.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>

#include "appbase/PathUtils.h"

vtkStandardNewMacro(vtkExtImageWriter);

// The PNG encoder into memory is part of the library but not of its header.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int width,
                                                int height, int components, int* length);

namespace {

void WriteToFile(void* context, void* data, int size) {
  std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(context));
}

}  // namespace

// The base class sets one input and one output port; dropping the output makes this a sink.
vtkExtImageWriter::vtkExtImageWriter() { SetNumberOfOutputPorts(0); }

void vtkExtImageWriter::SetFileName(const std::string& name) {
  if (name == mFileName) return;
  mFileName = name;
  Modified();
}

int vtkExtImageWriter::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                   vtkInformationVector*) {
  vtkImageData* input = vtkImageData::GetData(inputVector[0], 0);
  if (input == nullptr) return 0;
  int dims[3];
  input->GetDimensions(dims);
  vtkDataArray* scalars = input->GetPointData()->GetScalars();
  // Spare tuples are tolerated, missing ones are not: 4 x 3 pixels need at least 12.
  if (dims[0] <= 0 || dims[1] <= 0 || dims[2] != 1 || scalars == nullptr ||
      scalars->GetDataType() != VTK_UNSIGNED_CHAR || scalars->GetNumberOfComponents() < 1 ||
      scalars->GetNumberOfTuples() < static_cast<vtkIdType>(dims[0]) * dims[1]) {
    return 0;
  }
  const int width = dims[0];
  const int height = dims[1];
  const int components = scalars->GetNumberOfComponents();
  const void* pixels = scalars->GetVoidPointer(0);
  if (pixels == nullptr) return 0;

  if (HasExtension(mFileName, "PNG")) {
    int length = 0;
    // Rows are tightly packed, so 640 pixels of 3 components give a stride of 1920 bytes.
    unsigned char* encoded = stbi_write_png_to_mem(static_cast<const unsigned char*>(pixels),
                                                   width * components, width, height, components, &length);
    if (encoded == nullptr) return 0;
    std::ofstream file(mFileName, std::ios::binary | std::ios::trunc);
    bool ok = file.is_open();
    if (ok) {
      file.write(reinterpret_cast<const char*>(encoded), length);
      file.close();
      ok = !file.fail();
    }
    // The encoder allocates with malloc by default; the buffer is released whether or not writing
    // worked.
    std::free(encoded);
    return ok ? 1 : 0;
  }
  const bool bmp = HasExtension(mFileName, "BMP");
  if (!bmp && !HasExtension(mFileName, "TGA")) return 0;
  std::FILE* file = std::fopen(mFileName.c_str(), "wb");
  if (file == nullptr) return 0;
  const int written = bmp ? stbi_write_bmp_to_func(&WriteToFile, file, width, height, components, pixels)
                          : stbi_write_tga_to_func(&WriteToFile, file, width, height, components, pixels);
  // Closed before the result is judged, so a failed encoding still releases the handle.
  const bool closed = std::fclose(file) == 0;
  return written != 0 && closed ? 1 : 0;
}

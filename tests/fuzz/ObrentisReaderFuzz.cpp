// Fuzz target for the geometry file reader. The input is written to a file
// of this process (the reader reads by path) and read with texture images
// skipped, as a study reads its region files. Besides not crashing or
// running out of memory, a read must either give a data set or no output,
// and a data set's cells may only name its own points.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointSet.h>

#include "geometryio/vtkExtObrentisReader.h"
#include "platform/Process.h"

namespace {

// The input file, removed when the process ends.
struct InputFile {
  std::string mPath = (std::filesystem::temp_directory_path() /
                       ("geometry-fuzz-" + std::to_string(platform::ProcessId()) + ".obrentis"))
                          .string();
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(mPath, ignored);
  }
};

const std::string& InputPath() {
  static const InputFile file;
  return file.mPath;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "geometry reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  vtkNew<vtkExtObrentisReader> reader;
  reader->SetFileName(InputPath().c_str());
  reader->SkipTextureImagesOn();
  int read = 0;
  try {
    read = reader->Read();
  } catch (const std::runtime_error&) {
    return 0;  // "Unknown mesh type", "Cell id mismatch": the reader's documented failures
  }
  vtkPointSet* output = reader->GetOutput();
  if (read != 1) {
    if (output != nullptr) Fail("a refused file left an output");
    return 0;
  }
  if (output == nullptr) Fail("a read file gave no output");
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < output->GetNumberOfCells(); ++c) {
    output->GetCellPoints(c, ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
      if (ids->GetId(k) < 0 || ids->GetId(k) >= output->GetNumberOfPoints()) Fail("a cell names a missing point");
  }
  return 0;
}

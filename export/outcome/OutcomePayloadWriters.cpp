/*
 * Writes an outcome's surface as its payload file: STL, raw triangles or a geometry file. The
 * project save calls the installed writer with a path; 0 means written, 1 failed. Success also
 * records the path in mOutcomePaths, whose entry WriteDesignOutcomeObrentis erases before the save
 * and requires afterwards.
 */
#include "export/outcome/OutcomePayloadWriters.h"

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLWriter.h>

#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "geometryio/RawTriangleFile.h"
#include "platform/FileSystem.h"

namespace {

// Writes the STL next to its final name and renames it over, so a failed
// write leaves no partial file.
bool WriteStl(const std::string& path, vtkPolyData* surface, bool ascii) {
  // A null or empty surface fails before ReplaceFile is called.
  if (!surface || surface->GetNumberOfPoints() == 0) return false;
  return platform::ReplaceFile(path, [surface, ascii](const std::string& temporary) {
    vtkNew<vtkSTLWriter> writer;
    writer->SetInputData(surface);
    writer->SetFileName(temporary.c_str());
    if (ascii) {
      writer->SetFileTypeToASCII();
    } else {
      writer->SetFileTypeToBinary();
    }
    // Both checks must pass for the temporary to count as written.
    return writer->Write() == 1 && writer->GetErrorCode() == 0;
  });
}

}  // namespace

int WriteStlFile(RunContext& context, vtkPolyData* surface, std::int32_t outcome, const std::string& path) {
  if (!WriteStl(path, surface, context.mOutcomeGeometryAscii)) return 1;
  context.mOutcomePaths[outcome] = path;
  return 0;
}

int WriteRawTriangles(RunContext& context, vtkPolyData* surface, std::int32_t outcome,
                      const std::string& path) {
  if (!WriteRawTriangleFile(path, surface)) return 1;
  context.mOutcomePaths[outcome] = path;
  return 0;
}

int ObrentisPayloadWriter::operator()(const std::string& path) const {
  const std::string written = WriteObrentisGeometryFile(path, binding.surface);
  if (written.empty()) return 1;
  // Records the returned path, since the extension is replaced: "a.stl" becomes "a.obrentis".
  binding.context->mOutcomePaths[binding.outcome] = written;
  return 0;
}

int StlPayloadWriter::operator()(const std::string& path) const {
  return WriteStlFile(*binding.context, binding.surface, binding.outcome, path);
}

int RawPayloadWriter::operator()(const std::string& path) const {
  // The binding's context must still be alive when the save calls this.
  return WriteRawTriangles(*binding.context, binding.surface, binding.outcome, path);
}

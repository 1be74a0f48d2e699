#pragma once
// Writers of an outcome's geometry payload. The data-model save calls them
// with the payload path it chose; each writes the bound surface, records the
// written file as the outcome's path in the run context and returns 0. A
// writer that wrote nothing returns non-zero and records no path.
#include <vtkSmartPointer.h>

#include <cstdint>
#include <string>

class RunContext;
class vtkPolyData;
struct IterationState;

// STL at the path: ASCII when the run asks for ASCII outcome geometry, binary
// otherwise.
int WriteStlFile(RunContext& context, vtkPolyData* surface, std::int32_t outcome, const std::string& path);
// The raw triangle file at the path.
int WriteRawTriangles(RunContext& context, vtkPolyData* surface, std::int32_t outcome, const std::string& path);

// The three payload writers as callables bound to one outcome. Each names the
// extension of the file it writes, which the payload is installed with, so the
// project documents the file under the name it has.
struct PayloadWriterBinding {
  RunContext* context = nullptr;
  vtkSmartPointer<vtkPolyData> surface;
  const IterationState* state = nullptr;
  std::int32_t outcome = 0;
};

// Geometry file ".obrentis" at the path itself.
struct ObrentisPayloadWriter {
  static constexpr const char* kExtension = "obrentis";
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

struct StlPayloadWriter {
  static constexpr const char* kExtension = "stl";
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

// Raw triangles under the extension "stl", the name restarts and hosts look
// for.
struct RawPayloadWriter {
  static constexpr const char* kExtension = "stl";
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

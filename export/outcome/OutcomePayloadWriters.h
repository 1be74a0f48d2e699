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

// STL under the path with its extension replaced by ".stl": ASCII when the
// run asks for ASCII outcome geometry, binary otherwise.
int WriteStlFile(RunContext& context, vtkPolyData* surface, std::int32_t outcome, const std::string& path);
// The raw triangle file under the path with its extension replaced by
// ".stl" (restarts and hosts look for that name).
int WriteRawTriangles(RunContext& context, vtkPolyData* surface, std::int32_t outcome, const std::string& path);

// The three payload writers as callables bound to one outcome.
struct PayloadWriterBinding {
  RunContext* context = nullptr;
  vtkSmartPointer<vtkPolyData> surface;
  const IterationState* state = nullptr;
  std::int32_t outcome = 0;
};

// Geometry file ".obrentis" at the path itself.
struct ObrentisPayloadWriter {
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

struct StlPayloadWriter {
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

struct RawPayloadWriter {
  PayloadWriterBinding binding;
  int operator()(const std::string& path) const;
};

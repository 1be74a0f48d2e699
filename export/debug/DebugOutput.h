#pragma once
// Debug output: the voxel model with its result fields, outcome shapes whole
// and split into their preserved and organic parts, and the starting shape.
#include <cstdint>
#include <functional>
#include <string>

class RunContext;
struct TOVoxelData;
class vtkAlgorithmOutput;
class vtkDataSet;
class vtkImageData;
class vtkPolyData;

// "<root>/<study>/debug/VoxelMesh-<k>.vti": "Type" from the flag bytes and the
// voxel-type map, and with the fields flag the five result fields.
void WriteVoxelFields(RunContext& context, TOVoxelData* data, bool fields);
// Adds the named double array of that many components over the image's points;
// nothing when the values are absent.
void AddVoxelArray(vtkImageData* image, const double* values, const char* name, int components);
// The Type value of a flag byte: 0 up to 2, else 30 with bit 0x40, 20 with bit
// 0x08, else 10.
unsigned char VoxelTypeOfFlag(std::uint8_t flag);

// The extensions WriteShapeFile knows, for messages.
extern const char* const kShapeFileExtensions;
// Whether WriteShapeFile writes a file for the path's extension.
bool IsShapeFilePath(const std::string& path);
// Writes the shape by the path's extension: ".obrentis" geometry file, binary
// ".stl", XML ".vtp"; any other extension writes nothing.
void WriteShapeFile(vtkDataSet* shape, const std::string& path);

// Name of the debug folders.
extern const char* const kDebugFolderName;
// True for the names WriteOptimizedShapeDebug gives its files in the debug
// folder ("OptimizedShape-<n>.vtp", "Preserve-<n>.vtp", "Organic-<n>.vtp") and
// for their unfinished temporary files.
bool IsDebugShapeFileName(const std::string& name);

// "<folder>/debug/OptimizedShape-<n>.vtp".
void WriteOptimizedShapePlain(const std::string& folder, std::int32_t n, vtkPolyData* surface);
// As WriteOptimizedShapePlain, then the parts of the surface above and below
// "SignedDistance" sqrt(3) as "Organic-<n>.vtp" and "Preserve-<n>.vtp".
void WriteOptimizedShapeDebug(const std::string& folder, std::int32_t n, vtkPolyData* surface);
// "<debugFolder>/<label>-<n>.vtp" of the port's output with "SourceIds"
// normalised per triangle by the function.
void WriteLabelledPart(std::int32_t n, const std::string& debugFolder, vtkAlgorithmOutput* part,
                       const std::string& label, const std::function<double(double, double, double)>& function);

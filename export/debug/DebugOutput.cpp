/*
 * Turns a run's voxel grid and shapes into files for inspection. The voxel route copies flags and
 * result arrays into an image; the shape route writes the whole surface, then clips it by
 * "SignedDistance" and sends both halves through the normalising filter. The VTK writers all end
 * in WriteThroughTemporary, which drops the result, so callers get no sign of a failed file.
 * IsDebugShapeFileName has to recognise the names the shape route produces, so prefixes and labels
 * must change together.
 */
#include "export/debug/DebugOutput.h"

#include <vtkClipPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSTLWriter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLPolyDataWriter.h>

#include "appbase/PathUtils.h"
#include "appbase/RunContext.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "export/debug/vtkNormalizeScalar.h"
#include "grid/MeshGrid.h"
#include "platform/FileSystem.h"
#include "topoopt/model/TOVoxelData.h"

namespace {

const char* const kTypeArray = "Type";
const char* const kVoxelMeshPrefix = "VoxelMesh-";
const char* const kOptimizedShapePrefix = "OptimizedShape-";
const char* const kDebugFolder = "debug";
const char* const kSignedDistance = "SignedDistance";
const char* const kSourceIds = "SourceIds";
// Level of "SignedDistance" that splits the preserved part from the organic one.
constexpr double kSplitLevel = 1.7320508075688772;

// Every debug file is written beside its name and renamed over it, so a file
// or link planted at the name is replaced, never written through.
template <class Writer>
void WriteThroughTemporary(Writer* writer, const std::string& path) {
  // Debug files are an aid: one that cannot be written leaves the run as it is.
  static_cast<void>(platform::ReplaceFile(path, [writer](const std::string& temporary) {
    // The writer is given just the temporary name, and only a Write result of 1 is passed on as
    // success.
    writer->SetFileName(temporary.c_str());
    return writer->Write() == 1;
  }));
}

void WritePolyData(vtkPolyData* data, const std::string& path) {
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(data);
  WriteThroughTemporary(writer.Get(), path);
}

// "<prefix><digits>.vtp".
bool IsNumberedShape(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".vtp";
  // The strict length test demands at least one digit: with prefix "Organic-", the 12 characters
  // of "Organic-.vtp" are refused, while "Organic-7.vtp" has 13 and goes on to the digit check.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::string DebugFolderOf(const std::string& folder) {
  const std::string debug = JoinPath(folder, kDebugFolder);
  IsFolder(debug);
  return debug;
}

}  // namespace

const char* const kShapeFileExtensions = "obrentis, stl, vtp";
const char* const kDebugFolderName = "debug";

bool IsDebugShapeFileName(const std::string& name) {
  // A temporary is judged by the part before its last ".tmp", so it matches exactly when the name
  // it stands in for would.
  const std::string stem =
      platform::IsReplaceFileTemporary(name) ? name.substr(0, name.rfind(".tmp")) : name;
  return IsNumberedShape(stem, kOptimizedShapePrefix) || IsNumberedShape(stem, "Preserve-") ||
         IsNumberedShape(stem, "Organic-");
}

// The order of the tests decides when bits are combined: 0x48 carries both bits and gives 30, 0x08
// alone gives 20, and 3 has neither and gives 10.
unsigned char VoxelTypeOfFlag(std::uint8_t flag) {
  if (flag <= 2) return 0;
  if (flag & 0x40) return 30;
  if (flag & 0x08) return 20;
  return 10;
}

// The values must hold points times components doubles, with the components of one point side by
// side: 1000 points with 6 components read 6000 doubles. They are copied, and the image keeps its
// own reference to the array after the local handle goes.
void AddVoxelArray(vtkImageData* image, const double* values, const char* name, int components) {
  if (!values) return;
  const vtkIdType count = image->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> array;
  array->SetName(name);
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(count);
  std::copy(values, values + count * components, array->GetPointer(0));
  image->GetPointData()->AddArray(array);
}

void WriteVoxelFields(RunContext& context, TOVoxelData* data, bool fields) {
  if (!data || !data->mGrid) return;
  const MeshGrid& grid = *data->mGrid;
  vtkNew<vtkImageData> image;
  image->SetDimensions(grid.mNx, grid.mNy, grid.mNz);
  image->SetSpacing(grid.mH, grid.mH, grid.mH);
  image->SetOrigin(grid.mOrigin);
  // "Type" is sized by mCount but the image by its three dimensions, so mCount must equal mNx *
  // mNy * mNz for the two to line up.
  const vtkIdType count = grid.mCount;
  vtkNew<vtkUnsignedCharArray> type;
  type->SetName(kTypeArray);
  type->SetNumberOfTuples(count);
  type->FillValue(0);
  // Without flag bytes the loop does not run and the zeros from FillValue stay.
  for (vtkIdType i = 0; i < count && grid.mFlags; ++i) type->SetValue(i, VoxelTypeOfFlag(grid.mFlags[i]));
  // The map is applied after the flags, so its code wins for a voxel that has both; indices
  // outside the grid are skipped.
  for (const auto& [voxel, code] : data->mVoxelTypes) {
    if (voxel >= 0 && voxel < count) type->SetValue(voxel, static_cast<unsigned char>(code));
  }
  image->GetPointData()->SetScalars(type);
  if (fields) {
    AddVoxelArray(image, data->mVonMises, "vonMisesStress", 1);
    AddVoxelArray(image, data->mEnergy, "EnergyDensity", 1);
    AddVoxelArray(image, data->mAdvectSpeed, "AdvectSpeed", 1);
    AddVoxelArray(image, data->mStress, "StressTensor", 6);
    AddVoxelArray(image, data->mDeflection, "DeflectionField", 3);
  }
  const std::string path =
      JoinPath(context.DebugFolder(), kVoxelMeshPrefix + std::to_string(static_cast<std::uint32_t>(data->mIteration)) + ".vti");
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  WriteThroughTemporary(writer.Get(), path);
}

bool IsShapeFilePath(const std::string& path) {
  return HasExtension(path, "obrentis") || HasExtension(path, "stl") || HasExtension(path, "vtp");
}

// The ".obrentis" branch hands the path straight to its own writer, while the other two go through
// a temporary file. A shape that is not polygonal data writes nothing for ".vtp".
void WriteShapeFile(vtkDataSet* shape, const std::string& path) {
  if (!shape) return;
  if (HasExtension(path, "obrentis")) {
    WriteObrentisGeometryFile(path, shape);
  } else if (HasExtension(path, "stl")) {
    vtkNew<vtkSTLWriter> writer;
    writer->SetInputData(shape);
    writer->SetFileTypeToBinary();
    WriteThroughTemporary(writer.Get(), path);
  } else if (HasExtension(path, "vtp")) {
    if (auto* poly = vtkPolyData::SafeDownCast(shape)) WritePolyData(poly, path);
  }
}

void WriteOptimizedShapePlain(const std::string& folder, std::int32_t n, vtkPolyData* surface) {
  if (!surface) return;
  WritePolyData(surface, JoinPath(DebugFolderOf(folder), kOptimizedShapePrefix + std::to_string(n) + ".vtp"));
}

void WriteOptimizedShapeDebug(const std::string& folder, std::int32_t n, vtkPolyData* surface) {
  if (!surface) return;
  WriteOptimizedShapePlain(folder, n, surface);
  const std::string debug = DebugFolderOf(folder);
  // The outcome surface keeps "SignedDistance" as its active scalars.
  surface->GetPointData()->SetActiveScalars(kSignedDistance);
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(surface);
  clip->SetValue(kSplitLevel);
  // Without this switch the filter would leave the clipped port empty. That port carries the side
  // below the level: a point at 1.5 ends up in "Preserve", one at 2.0 in "Organic".
  clip->GenerateClippedOutputOn();
  WriteLabelledPart(n, debug, clip->GetClippedOutputPort(), "Preserve", &RoundedMaximum);
  WriteLabelledPart(n, debug, clip->GetOutputPort(0), "Organic", &ConstantMinusOne);
}

// Only connects the filters; the clipping and normalising run when the writer pulls on them. The
// normalising filter works on a deep copy, so handling one part does not alter the other or the
// source surface.
void WriteLabelledPart(std::int32_t n, const std::string& debugFolder, vtkAlgorithmOutput* part,
                       const std::string& label, const std::function<double(double, double, double)>& function) {
  const std::string path = JoinPath(debugFolder, label + "-" + std::to_string(n) + ".vtp");
  vtkNew<vtkNormalizeScalar> normalize;
  normalize->SetArrayName(kSourceIds);
  normalize->SetFunction(function);
  normalize->SetInputConnection(part);
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputConnection(normalize->GetOutputPort());
  WriteThroughTemporary(writer.Get(), path);
}

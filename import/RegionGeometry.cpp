#include "import/RegionGeometry.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkFieldData.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <optional>
#include <set>
#include <unordered_map>

namespace {

constexpr char kSurfaceIds[] = "SurfaceIds";
constexpr char kEdgeIds[] = "EdgeIds";
constexpr char kOriginalIds[] = "OriginalIds";
// Growth step of the extract's cell arrays.
constexpr int kCellGrowth = 1000;

static_assert(sizeof(vtkIdType) == sizeof(std::int64_t), "cell and edge ids are stored as 64-bit ids");

// The first array of the name, when it is numeric.
vtkDataArray* NumericArray(vtkFieldData* data, const char* name) {
  if (data == nullptr) return nullptr;
  return vtkDataArray::SafeDownCast(data->GetAbstractArray(name));
}

// The value truncated towards zero, or nothing when no 64-bit integer holds it
// (NaN, infinities, magnitudes of 2^63 and more).
std::optional<std::int64_t> TruncatedId(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(value >= -kLimit && value < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Copies the source's "EdgeIds" tuples of the faces present in the extract into
// the extract's field data, their two point ids (the last two components)
// replaced by the extract's points nearest to the source points they name.
// Nothing is added when the source has no "EdgeIds" of at least two components
// or the extract has no "SurfaceIds".
void RemapEdgeIds(vtkPolyData* source, vtkPolyData* extract) {
  vtkDataArray* edges = NumericArray(source->GetFieldData(), kEdgeIds);
  vtkDataArray* surfaceIds = NumericArray(extract->GetCellData(), kSurfaceIds);
  // With fewer than two components a tuple names no edge.
  if (edges == nullptr || edges->GetNumberOfComponents() < 2 || surfaceIds == nullptr) return;

  std::set<std::int64_t> faces;
  for (vtkIdType cell = 0; cell < surfaceIds->GetNumberOfTuples(); ++cell) {
    if (auto face = TruncatedId(surfaceIds->GetComponent(cell, 0))) faces.insert(*face);
  }

  const int components = edges->GetNumberOfComponents();
  auto kept = vtkSmartPointer<vtkIdTypeArray>::New();
  kept->SetName(kEdgeIds);
  kept->SetNumberOfComponents(components);

  vtkSmartPointer<vtkPointLocator> locator;
  if (extract->GetNumberOfPoints() > 0) {
    locator = vtkSmartPointer<vtkPointLocator>::New();
    locator->SetDataSet(extract);
    locator->BuildLocator();
  }
  const vtkIdType sourcePoints = source->GetNumberOfPoints();
  std::vector<vtkIdType> tuple(static_cast<std::size_t>(components));
  for (vtkIdType t = 0; t < edges->GetNumberOfTuples(); ++t) {
    const auto face = TruncatedId(edges->GetComponent(t, 0));
    if (!face || faces.count(*face) == 0 || !locator) continue;
    // A tuple that no id array can hold, or whose point ids name no point of
    // the source, has no place in the extract either.
    bool usable = true;
    for (int c = 0; c < components && usable; ++c) {
      const auto value = TruncatedId(edges->GetComponent(t, c));
      if (!value) {
        usable = false;
      } else if (c < components - 2) {
        tuple[c] = *value;
      } else if (*value < 0 || *value >= sourcePoints) {
        usable = false;
      } else {
        tuple[c] = locator->FindClosestPoint(source->GetPoint(*value));
      }
    }
    if (usable) kept->InsertNextTypedTuple(tuple.data());
  }
  extract->GetFieldData()->AddArray(kept);  // replaces an array of the same name
}

}  // namespace

std::vector<std::int64_t> FindValueIndices(vtkDataArray* array, double value) {
  std::vector<std::int64_t> indices;
  if (array == nullptr || array->GetNumberOfComponents() < 1) return indices;
  const vtkIdType tuples = array->GetNumberOfValues() / array->GetNumberOfComponents();
  for (vtkIdType tuple = 0; tuple < tuples; ++tuple) {
    if (array->GetComponent(tuple, 0) == value) indices.push_back(tuple);
  }
  return indices;
}

std::vector<std::int64_t> GetSurfaceIds(vtkDataSet* data, std::int64_t faceId) {
  if (data == nullptr || data->GetCellData() == nullptr) return {};
  // The first array of the name decides; one that is not numeric counts as absent.
  vtkDataArray* surfaceIds = NumericArray(data->GetCellData(), kSurfaceIds);
  if (surfaceIds == nullptr) return {};
  return FindValueIndices(surfaceIds, static_cast<double>(faceId));
}

vtkSmartPointer<vtkPolyData> CopyPolyData(vtkDataObject* object, bool shallow) {
  vtkPolyData* source = vtkPolyData::SafeDownCast(object);
  if (source == nullptr) return nullptr;
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  if (shallow) {
    copy->ShallowCopy(source);
  } else {
    copy->DeepCopy(source);
  }
  return copy;
}

vtkSmartPointer<vtkPolyData> ExtractCells(vtkDataObject* object, const std::vector<std::int64_t>& cellIds,
                                          bool shallow) {
  vtkPolyData* source = vtkPolyData::SafeDownCast(object);
  if (source == nullptr) return nullptr;
  const vtkIdType cellCount = source->GetNumberOfCells();
  if (cellCount < static_cast<vtkIdType>(cellIds.size())) return CopyPolyData(source, shallow);
  // An id that names no cell makes the whole list suspect: no partial extract.
  for (const std::int64_t id : cellIds) {
    if (id < 0 || id >= cellCount) return nullptr;
  }

  auto extract = vtkSmartPointer<vtkPolyData>::New();
  extract->Allocate(static_cast<vtkIdType>(cellIds.size()), kCellGrowth);
  auto points = vtkSmartPointer<vtkPoints>::New();
  if (source->GetPoints() != nullptr) points->SetDataType(source->GetPoints()->GetDataType());
  extract->SetPoints(points);
  vtkPointData* sourcePointData = source->GetPointData();
  vtkCellData* sourceCellData = source->GetCellData();
  extract->GetPointData()->CopyAllocate(sourcePointData);
  extract->GetCellData()->CopyAllocate(sourceCellData);

  // Source point id -> extract point id, in order of first use.
  std::unordered_map<vtkIdType, vtkIdType> pointMap;
  vtkNew<vtkIdList> sourceIds;
  vtkNew<vtkIdList> extractIds;
  for (const std::int64_t cell : cellIds) {
    source->GetCellPoints(cell, sourceIds);
    extractIds->SetNumberOfIds(sourceIds->GetNumberOfIds());
    for (vtkIdType i = 0; i < sourceIds->GetNumberOfIds(); ++i) {
      const vtkIdType sourcePoint = sourceIds->GetId(i);
      auto found = pointMap.find(sourcePoint);
      if (found == pointMap.end()) {
        const vtkIdType extractPoint = points->InsertNextPoint(source->GetPoint(sourcePoint));
        extract->GetPointData()->CopyData(sourcePointData, sourcePoint, extractPoint);
        found = pointMap.emplace(sourcePoint, extractPoint).first;
      }
      extractIds->SetId(i, found->second);
    }
    const vtkIdType extractCell = extract->InsertNextCell(source->GetCellType(cell), extractIds);
    extract->GetCellData()->CopyData(sourceCellData, cell, extractCell);
  }
  extract->Squeeze();

  auto originalIds = vtkSmartPointer<vtkIdTypeArray>::New();
  originalIds->SetName(kOriginalIds);
  originalIds->SetNumberOfComponents(1);
  originalIds->SetNumberOfTuples(static_cast<vtkIdType>(cellIds.size()));
  for (std::size_t i = 0; i < cellIds.size(); ++i) originalIds->SetValue(static_cast<vtkIdType>(i), cellIds[i]);
  extract->GetCellData()->AddArray(originalIds);

  RemapEdgeIds(source, extract);
  return extract;
}

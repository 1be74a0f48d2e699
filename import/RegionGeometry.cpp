#include "import/RegionGeometry.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>

namespace {

constexpr char kSurfaceIds[] = "SurfaceIds";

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
  vtkDataArray* surfaceIds = vtkDataArray::SafeDownCast(data->GetCellData()->GetAbstractArray(kSurfaceIds));
  if (surfaceIds == nullptr) return {};
  return FindValueIndices(surfaceIds, static_cast<double>(faceId));
}

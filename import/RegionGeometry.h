#pragma once
// Helpers on region surfaces: triangle meshes whose cells carry the face
// ("SurfaceIds") and body ("BodyIds") they belong to.
#include <cstdint>
#include <vector>

class vtkDataArray;
class vtkDataSet;

// The indices, ascending, of the tuples whose first component equals `value`
// exactly (a NaN never matches).
std::vector<std::int64_t> FindValueIndices(vtkDataArray* array, double value);

// The ids, ascending, of the cells of face `faceId`; empty when the data set is
// absent or has no numeric cell-data array "SurfaceIds".
std::vector<std::int64_t> GetSurfaceIds(vtkDataSet* data, std::int64_t faceId);

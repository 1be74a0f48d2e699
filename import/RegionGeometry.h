#pragma once
// Helpers on region surfaces: triangle meshes whose cells carry the face
// ("SurfaceIds") and body ("BodyIds") they belong to, and whose field data may
// list the edges of the faces ("EdgeIds").
#include <vtkSmartPointer.h>

#include <cstdint>
#include <vector>

class vtkDataArray;
class vtkDataObject;
class vtkDataSet;
class vtkPolyData;

// The indices, ascending, of the tuples whose first component equals `value`
// exactly (a NaN never matches).
std::vector<std::int64_t> FindValueIndices(vtkDataArray* array, double value);

// The ids, ascending, of the cells of face `faceId`; empty when the data set is
// absent or has no numeric cell-data array "SurfaceIds".
std::vector<std::int64_t> GetSurfaceIds(vtkDataSet* data, std::int64_t faceId);

// A new poly data that shares the source's arrays (`shallow`) or holds copies of
// them; an empty handle when the object is absent or not a vtkPolyData.
vtkSmartPointer<vtkPolyData> CopyPolyData(vtkDataObject* object, bool shallow);

// A new poly data holding the listed cells of the source in list order, their
// points numbered in order of first use, with the point and cell data that go
// with them, a cell-data array "OriginalIds" naming each cell's source cell, and
// the source's "EdgeIds" of the extracted faces remapped to the extract's
// points.
//
// A list longer than the source's cell count gives the whole surface instead
// (CopyPolyData with `shallow`, no "OriginalIds"). An empty handle when the
// source is absent or not a vtkPolyData, or when an id names no cell of it.
vtkSmartPointer<vtkPolyData> ExtractCells(vtkDataObject* source, const std::vector<std::int64_t>& cellIds,
                                          bool shallow);

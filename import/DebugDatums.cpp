#include "import/DebugDatums.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "appbase/PathUtils.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "export/debug/DebugOutput.h"
#include "import/RegionGeometry.h"

namespace {

constexpr char kDatumFilePrefix[] = "Datum-";
constexpr char kDatumFileExtension[] = ".vtp";

// One vertex cell for each point.
vtkSmartPointer<vtkPolyData> PointsPolyData(const std::vector<std::array<double, 3>>& points) {
  vtkNew<vtkPoints> coordinates;
  coordinates->SetDataTypeToDouble();
  vtkNew<vtkCellArray> vertices;
  for (const auto& point : points) {
    const vtkIdType id = coordinates->InsertNextPoint(point.data());
    vertices->InsertNextCell(1, &id);
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(coordinates);
  data->SetVerts(vertices);
  return data;
}

// One line cell for each segment between two points of its own: segments that
// meet keep separate end points.
vtkSmartPointer<vtkPolyData> SegmentsPolyData(const std::vector<std::array<double, 6>>& segments) {
  vtkNew<vtkPoints> coordinates;
  coordinates->SetDataTypeToDouble();
  vtkNew<vtkCellArray> lines;
  for (const auto& segment : segments) {
    const vtkIdType ends[2] = {coordinates->InsertNextPoint(segment.data()),
                               coordinates->InsertNextPoint(segment.data() + 3)};
    lines->InsertNextCell(2, ends);
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(coordinates);
  data->SetLines(lines);
  return data;
}

// The datum's shape on its geometry's surface; an empty handle when it has none.
vtkSmartPointer<vtkPolyData> DatumPolyData(const TranslatedDatum& datum, vtkPolyData* surface) {
  switch (datum.kind) {
    case kDatumVolume:
      return CopyPolyData(surface, false);
    case kDatumFaces:
      return ExtractCells(surface, std::vector<std::int64_t>(datum.faceIds.begin(), datum.faceIds.end()), false);
    case kDatumPoint:
      return PointsPolyData(datum.points);
    case kDatumLine:
      return SegmentsPolyData(datum.segments);
    default:  // pins and unknown kinds have no file
      return nullptr;
  }
}


}  // namespace

void WriteDebugDatums(const RunContext& context, const TranslatedStudy& study) {
  int fileNumber = 0;
  for (const auto& [attributeId, datums] : study.datums) {
    for (const TranslatedDatum& datum : datums) {
      const auto geometry = study.geometries.find(datum.geometryId);
      if (geometry == study.geometries.end() || geometry->second.surface == nullptr) continue;
      const vtkSmartPointer<vtkPolyData> data = DatumPolyData(datum, geometry->second.surface);
      if (data == nullptr) continue;
      // The study folder and its "debug" folder are created with their parents.
      const std::string name = kDatumFilePrefix + std::to_string(fileNumber) + kDatumFileExtension;
      WriteShapeFile(data, JoinPath(context.DebugFolder(), name));
      ++fileNumber;
    }
  }
}

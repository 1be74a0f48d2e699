#include "import/TranslateGeometries.h"

#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "schema/Designations.h"
#include "schema/Geometry.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "import/ShapeCheck.h"
#include "import/LoadChecks.h"

namespace odm = ObrentisDataModel;

namespace {

constexpr char kGeometryNotLoaded[] = "ERROR(1020): Geometry could not be loaded - ";
constexpr char kNoDesignations[] = "ERROR(1021): No ODM designations provided";
constexpr char kInvalidDesignatedGeometry[] = "ERROR(1022): ODM provided an invalid geometry id in designation - [";
constexpr char kUnhandledLoadedDesignation[] = "ERROR(1023): Unhandled Designation type - [";
constexpr char kUnhandledDesignation[] = "ERROR(1024): Unhandled Designation type - [";
constexpr char kUnknownAttributeGeometry[] = "ERROR(1028): Attribute refers to unknown geometry - [";
constexpr char kNullReference[] =
    "ERROR(1029): Unsupported geometry reference type ObrentisDataModel::GeometryReference in attribute - [nullptr]";
constexpr char kInvalidSurface[] = "ERROR(1030): Invalid surface attribute - [";
constexpr char kInvalidVertex[] = "ERROR(1031): Invalid vertex attribute - [";
constexpr char kInvalidEdge[] = "ERROR(1032): Invalid edge attribute - [";
constexpr char kUnsupportedReference[] =
    "ERROR(1033): Unsupported geometry reference type ObrentisDataModel::GeometryReference in attribute - [";
constexpr char kNotPolyDataPrefix[] = "ERROR(1049): invalid geometry [";
constexpr char kNotPolyDataTail[] = "], not polydata";
constexpr char kCellPolyMismatch[] = "ERROR(1050): invalid geometry [";
constexpr char kCellPolyMismatchTail[] = "], cell/poly mismatch";
constexpr char kMissingSurfaceIds[] = "ERROR(1051): invalid geometry [";
constexpr char kMissingSurfaceIdsTail[] = "], missing surface ids";
constexpr char kMissingBodyIds[] = "ERROR(1052): invalid geometry [";
constexpr char kMissingBodyIdsTail[] = "], missing body ids";
constexpr char kNegativeSurfaceIds[] = "ERROR(1053): invalid geometry [";
constexpr char kNoSurfaceIds[] = "ERROR(1054): invalid geometry [";
constexpr char kInvalidSurfaceIdsTail[] = "], invalid surface ids";
constexpr char kEmptySurface[] = "ERROR(1055): invalid geometry [";
constexpr char kEmptySurfaceTail[] = "], empty surface [";
constexpr char kSeveralBodies[] = "ERROR(1057): invalid geometry [";
constexpr char kSeveralBodiesTail[] = "], multiple bodies assigned to surface [";
constexpr char kOutsideDomain[] = "ERROR(1058): invalid [";
constexpr char kOutsideDomainMiddle[] = "] (datum), outside domain, [";
constexpr char kSurfaceIdsName[] = "SurfaceIds";
constexpr char kBodyIdsName[] = "BodyIds";

// How far the datum domain reaches beyond the geometries, in spans of the box.
constexpr double kDomainMargin = 1.001;
// Datum coordinates are kept to 16 decimal places.
constexpr double kRoundingScale = 1e16;
constexpr double kEmptyBound = 1e299;

std::array<double, 3> Components(const odm::Point3d& point) { return {point.GetX(), point.GetY(), point.GetZ()}; }

// The text of a reference with its component number: "<id>], [<number>]".
std::string ReferenceAndComponent(const char* text, const odm::GeometryReference& reference) {
  return text + std::string(reference.GetId()) + "], [" + std::to_string(reference.GetGeometryComponentId()) + "]";
}

// The cells of a surface grouped by their "SurfaceIds" value in one pass over
// the array, so that each face's cells are found without a scan of every cell.
// A face number is a whole number: a cell whose value is not one (a fraction,
// NaN, an infinity) belongs to no face and is left out.
class FaceCells {
 public:
  // An absent array gives no face any cell.
  explicit FaceCells(vtkDataArray* surfaceIds) {
    if (surfaceIds == nullptr) return;
    const vtkIdType count = surfaceIds->GetNumberOfTuples();
    // Each cell's slot, the index of its value in the order values first occur.
    std::vector<std::int32_t> slotOfCell(static_cast<std::size_t>(count), kNoSlot);
    std::vector<std::int64_t> slotSizes;
    double previous = std::numeric_limits<double>::quiet_NaN();
    std::int32_t previousSlot = kNoSlot;
    for (vtkIdType cell = 0; cell < count; ++cell) {
      const double value = surfaceIds->GetComponent(cell, 0);
      if (!std::isfinite(value) || std::trunc(value) != value) continue;
      // The cells of a face mostly come in runs: a run needs one look-up.
      if (value != previous) {
        const auto inserted = mSlotOfValue.emplace(value, static_cast<std::int32_t>(slotSizes.size()));
        if (inserted.second) slotSizes.push_back(0);
        previous = value;
        previousSlot = inserted.first->second;
      }
      slotOfCell[static_cast<std::size_t>(cell)] = previousSlot;
      ++slotSizes[static_cast<std::size_t>(previousSlot)];
    }
    mStarts.assign(slotSizes.size() + 1, 0);
    for (std::size_t slot = 0; slot < slotSizes.size(); ++slot) mStarts[slot + 1] = mStarts[slot] + slotSizes[slot];
    // Filling in cell order keeps each face's cells ascending.
    mCells.resize(static_cast<std::size_t>(mStarts.back()));
    std::vector<std::int64_t> next(mStarts.begin(), mStarts.end() - 1);
    for (vtkIdType cell = 0; cell < count; ++cell) {
      const std::int32_t slot = slotOfCell[static_cast<std::size_t>(cell)];
      if (slot != kNoSlot) mCells[static_cast<std::size_t>(next[static_cast<std::size_t>(slot)]++)] = cell;
    }
  }

  // The cells, ascending, whose value equals the face number exactly, as
  // GetSurfaceIds finds them: [first, last).
  std::pair<const std::int64_t*, const std::int64_t*> Of(std::int64_t face) const {
    const auto found = mSlotOfValue.find(static_cast<double>(face));
    if (found == mSlotOfValue.end()) return {nullptr, nullptr};
    const auto slot = static_cast<std::size_t>(found->second);
    return {mCells.data() + mStarts[slot], mCells.data() + mStarts[slot + 1]};
  }

 private:
  static constexpr std::int32_t kNoSlot = -1;
  // 0 and -0 compare and hash alike, so both are face 0.
  std::unordered_map<double, std::int32_t> mSlotOfValue;
  std::vector<std::int64_t> mStarts;
  std::vector<std::int64_t> mCells;
};

vtkDataArray* NumericCellArray(vtkPolyData* surface, const char* name) {
  return vtkDataArray::SafeDownCast(surface->GetCellData()->GetAbstractArray(name));
}

// The face index of each surface that a surface reference needs, built on
// first use: many references to one geometry share one pass over its cells.
class FaceCellsBySurface {
 public:
  const FaceCells& Of(vtkPolyData* surface) {
    auto found = mIndices.find(surface);
    if (found == mIndices.end()) {
      const bool withCellData = surface != nullptr && surface->GetCellData() != nullptr;
      vtkDataArray* surfaceIds = withCellData ? NumericCellArray(surface, kSurfaceIdsName) : nullptr;
      found = mIndices.emplace(surface, FaceCells(surfaceIds)).first;
    }
    return found->second;
  }

 private:
  std::map<vtkPolyData*, FaceCells> mIndices;
};

// Fills a datum from one geometry reference on `surface`.
void ResolveReference(const odm::GeometryReference& reference, vtkPolyData* surface, FaceCellsBySurface& faces,
                      TranslatedDatum& datum) {
  using Type = odm::GeometryReferenceType;
  switch (reference.GetType()) {
    case Type::Body:
      datum.kind = kDatumVolume;
      break;
    case Type::Surface: {
      datum.kind = kDatumFaces;
      const auto* cylinder = dynamic_cast<const odm::CylinderIdealization*>(reference.GetIdealization().Get().get());
      if (cylinder != nullptr && cylinder->GetRadius() > 0.0) {
        datum.radius = cylinder->GetRadius();
        datum.axisStart = Components(cylinder->GetAxisStart());
        datum.axisEnd = Components(cylinder->GetAxisEnd());
      }
      const auto cells = faces.Of(surface).Of(static_cast<std::int64_t>(reference.GetGeometryComponentId()));
      if (cells.first == cells.second) throw tovrane::RunError(ReferenceAndComponent(kInvalidSurface, reference));
      datum.faceIds.assign(cells.first, cells.second);
      break;
    }
    case Type::Vertex: {
      datum.kind = kDatumPoint;
      if (const auto* point = dynamic_cast<const odm::GeometryReferencePoint*>(&reference)) {
        datum.points.push_back(Components(point->GetPoint()));
        break;
      }
      // Otherwise the component number is a point index of the surface.
      const std::uint64_t index = reference.GetGeometryComponentId();
      const vtkIdType count = surface != nullptr ? surface->GetNumberOfPoints() : 0;
      if (index >= static_cast<std::uint64_t>(count)) {
        throw tovrane::RunError(ReferenceAndComponent(kInvalidVertex, reference));
      }
      std::array<double, 3> coordinates{};
      surface->GetPoint(static_cast<vtkIdType>(index), coordinates.data());
      datum.points.push_back(coordinates);
      break;
    }
    case Type::Edge: {
      datum.kind = kDatumLine;
      const auto* edge = dynamic_cast<const odm::GeometryReferenceEdge*>(&reference);
      if (edge == nullptr) throw tovrane::RunError(kInvalidEdge + std::string(reference.GetId()) + "]");
      const auto& points = edge->GetEdgePoints().GetElements();
      for (std::size_t i = 1; i < points.size(); ++i) {
        const std::array<double, 3> start = Components(*points[i - 1]);
        const std::array<double, 3> end = Components(*points[i]);
        datum.segments.push_back({start[0], start[1], start[2], end[0], end[1], end[2]});
      }
      break;
    }
    default:
      throw tovrane::RunError(kUnsupportedReference + std::string(reference.GetId()) + "]");
  }
}

}  // namespace

void LoadGeometries(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& geometry : study.GetGeometry()) {
    if (!geometry) continue;
    const std::string& id = geometry->GetId();
    // The reader refuses a missing or corrupt payload with a null result; the
    // reason it gives is not part of the message. The solver never uses texture
    // images, so the images a payload names are neither opened nor decoded.
    const std::string path = geometry->GetComponent().GetPayloadPath();
    ThrowIfStopRequested();
    const std::string outside = OutsideRootFault(path, obrentis::ReadConfinement::Folder());
    if (!outside.empty()) throw tovrane::RunError(kGeometryNotLoaded + id + ": file [" + path + "] " + outside);
    vtkSmartPointer<vtkDataSet> output = ReadObrentisGeometryFile(path, nullptr, TextureDecoding::Skip);
    if (!output) throw tovrane::RunError(kGeometryNotLoaded + id);
    // A point the voxeliser cannot place is refused with the file that holds it.
    const std::string fault = ShapeCoordinateFault(output);
    if (!fault.empty()) throw tovrane::RunError(kGeometryNotLoaded + id + ": " + fault + " [" + path + "]");
    // The record holds surfaces only: any other data set is refused here with
    // the text the geometry check gives for it.
    vtkSmartPointer<vtkPolyData> surface = vtkPolyData::SafeDownCast(output);
    if (!surface) throw tovrane::RunError(kNotPolyDataPrefix + id + kNotPolyDataTail);
    TranslatedGeometry translated;
    translated.surface = surface;
    record.geometries.emplace(id, translated);
  }
}

void TranslateDesignations(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  if (study.GetDesignationsAssignment().empty()) throw tovrane::RunError(kNoDesignations);
  using Type = odm::DesignationGenerativeDesignGeometryType;
  for (const auto& assignment : study.GetDesignationsAssignment()) {
    if (!assignment) continue;
    const std::string& geometryId = assignment->GetGeometryId();
    for (const auto& entry : assignment->GetDesignations()) {
      const auto* designation = dynamic_cast<const odm::DesignationGenerativeDesignGeometry*>(entry.get());
      if (designation == nullptr) continue;
      const std::string& id = designation->GetId();
      switch (designation->GetType()) {
        case Type::Seed:
          AddDesignatedGeometry(record, geometryId, kRegionSeed);
          break;
        case Type::KeepIn:
          AddDesignatedGeometry(record, geometryId, kRegionKeepIn);
          break;
        case Type::KeepOut:
          AddDesignatedGeometry(record, geometryId, kRegionKeepOut);
          break;
        case Type::Undefined:
        case Type::DesignSpace:
          // The design space is the solver's own; only one that names a loaded
          // geometry asks for something the solver cannot do.
          if (record.geometries.count(geometryId) != 0) {
            throw tovrane::RunError(kUnhandledLoadedDesignation + id + "]");
          }
          break;
        default:
          throw tovrane::RunError(kUnhandledDesignation + id + "]");
      }
    }
  }
}

void AddDesignatedGeometry(TranslatedStudy& record, const std::string& geometryId, std::int32_t regionKind) {
  auto found = record.geometries.find(geometryId);
  if (found == record.geometries.end()) throw tovrane::RunError(kInvalidDesignatedGeometry + geometryId + "]");
  found->second.regionKind = regionKind;
}

void TranslateAttributes(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  FaceCellsBySurface faces;
  for (const auto& assignment : study.GetAttributesAssignment()) {
    if (!assignment) continue;
    const std::string& geometryId = assignment->GetGeometryId();
    auto geometry = record.geometries.find(geometryId);
    if (geometry == record.geometries.end()) throw tovrane::RunError(kUnknownAttributeGeometry + geometryId + "]");
    vtkPolyData* surface = geometry->second.surface;
    for (const auto& attribute : assignment->GetAttributes()) {
      if (!attribute) continue;
      for (const auto& reference : attribute->GetGeometryReferences()) {
        if (!reference) throw tovrane::RunError(kNullReference);
        TranslatedDatum datum;
        datum.referenceId = reference->GetId();
        datum.geometryId = geometryId;
        ResolveReference(*reference, surface, faces, datum);
        record.datums[attribute->GetAttributeId()].push_back(datum);
      }
    }
  }
}

namespace {

double RoundCoordinate(double value) { return std::floor(value * kRoundingScale + 0.5) / kRoundingScale; }

}  // namespace

void CheckGeometries(TranslatedStudy& record) {
  for (auto& [id, geometry] : record.geometries) {
    vtkPolyData* surface = geometry.surface;
    if (surface == nullptr) throw tovrane::RunError(kNotPolyDataPrefix + id + kNotPolyDataTail);
    if (surface->GetNumberOfCells() != surface->GetNumberOfPolys()) {
      throw tovrane::RunError(kCellPolyMismatch + id + kCellPolyMismatchTail);
    }
    vtkDataArray* surfaceIds = NumericCellArray(surface, kSurfaceIdsName);
    if (surfaceIds == nullptr) throw tovrane::RunError(kMissingSurfaceIds + id + kMissingSurfaceIdsTail);
    vtkDataArray* bodyIds = NumericCellArray(surface, kBodyIdsName);
    if (bodyIds == nullptr) throw tovrane::RunError(kMissingBodyIds + id + kMissingBodyIdsTail);
    // The range of an array without values runs from 1e299 down to -1e299.
    double lowest = kEmptyBound;
    double highest = -kEmptyBound;
    for (vtkIdType cell = 0; cell < surfaceIds->GetNumberOfTuples(); ++cell) {
      const double value = surfaceIds->GetComponent(cell, 0);
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
    if (lowest < 0.0) throw tovrane::RunError(kNegativeSurfaceIds + id + kInvalidSurfaceIdsTail);
    if (highest < 0.0) throw tovrane::RunError(kNoSurfaceIds + id + kInvalidSurfaceIdsTail);

    // Faces in number order, each checked in full before the next, so the
    // first failure is that of the lowest face number.
    const FaceCells faces(surfaceIds);
    const auto last = static_cast<std::int64_t>(highest);
    for (auto face = static_cast<std::int64_t>(lowest); face <= last; ++face) {
      const auto cells = faces.Of(face);
      if (cells.first == cells.second) {
        throw tovrane::RunError(kEmptySurface + id + kEmptySurfaceTail + std::to_string(face) + "]");
      }
      const auto body = static_cast<std::int64_t>(bodyIds->GetComponent(*cells.first, 0));
      for (const std::int64_t* cell = cells.first; cell != cells.second; ++cell) {
        if (static_cast<std::int64_t>(bodyIds->GetComponent(*cell, 0)) != body) {
          throw tovrane::RunError(kSeveralBodies + id + kSeveralBodiesTail + std::to_string(face) + "]");
        }
      }
    }
  }
}

void CheckDatums(TranslatedStudy& record) {
  std::array<double, 3> lower{kEmptyBound, kEmptyBound, kEmptyBound};
  std::array<double, 3> upper{-kEmptyBound, -kEmptyBound, -kEmptyBound};
  for (const auto& entry : record.geometries) {
    vtkPolyData* surface = entry.second.surface;
    if (surface == nullptr || surface->GetNumberOfPoints() == 0) continue;
    double bounds[6];
    surface->GetBounds(bounds);
    for (int axis = 0; axis < 3; ++axis) {
      lower[axis] = std::min(lower[axis], bounds[2 * axis]);
      upper[axis] = std::max(upper[axis], bounds[2 * axis + 1]);
    }
  }
  // The upper side widens from the lowered lower side, so it moves out further.
  std::array<double, 3> low{};
  std::array<double, 3> high{};
  for (int axis = 0; axis < 3; ++axis) {
    const double lowered = lower[axis] - kDomainMargin * (upper[axis] - lower[axis]);
    const double raised = upper[axis] + kDomainMargin * (upper[axis] - lowered);
    const double a = RoundCoordinate(lowered);
    const double b = RoundCoordinate(raised);
    low[axis] = std::min(a, b);
    high[axis] = std::max(a, b);
  }
  const auto check = [&](double* point, const char* what, const std::string& reference) {
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
      point[axis] = RoundCoordinate(point[axis]);
      if (point[axis] < low[axis] || point[axis] > high[axis]) inside = false;
    }
    if (inside) return;
    std::ostringstream text;
    text << kOutsideDomain << what << kOutsideDomainMiddle << point[0] << ", " << point[1] << ", " << point[2]
         << "] - [" << reference << "]";
    throw tovrane::RunError(text.str());
  };
  for (auto& entry : record.datums) {
    for (TranslatedDatum& datum : entry.second) {
      if (datum.kind == kDatumPoint) {
        for (auto& point : datum.points) check(point.data(), "point", datum.referenceId);
      } else if (datum.kind == kDatumLine) {
        for (auto& segment : datum.segments) {
          check(segment.data(), "line", datum.referenceId);
          check(segment.data() + 3, "line", datum.referenceId);
        }
      }
    }
  }
}

#include "import/TranslateGeometries.h"

#include <vtkDataSet.h>
#include <vtkPolyData.h>

#include <string>

#include "Obrentis/schema/Designations.h"
#include "Obrentis/schema/Geometry.h"
#include "Obrentis/schema/Studies.h"
#include "app/base/Error.h"
#include "export/geometry/ObrentisGeometryFile.h"

namespace odm = ObrentisDataModel;

namespace {

constexpr char kGeometryNotLoaded[] = "ERROR(1020): Geometry could not be loaded - ";
constexpr char kNoDesignations[] = "ERROR(1021): No ODM designations provided";
constexpr char kInvalidDesignatedGeometry[] = "ERROR(1022): ODM provided an invalid geometry id in designation - [";
constexpr char kUnhandledLoadedDesignation[] = "ERROR(1023): Unhandled Designation type - [";
constexpr char kUnhandledDesignation[] = "ERROR(1024): Unhandled Designation type - [";
constexpr char kNotPolyDataPrefix[] = "ERROR(1049): invalid geometry [";
constexpr char kNotPolyDataTail[] = "], not polydata";

}  // namespace

void LoadGeometries(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& geometry : study.GetGeometry()) {
    if (!geometry) continue;
    const std::string& id = geometry->GetId();
    // The reader refuses a missing or corrupt payload with a null result; the
    // reason it gives is not part of the message.
    vtkSmartPointer<vtkDataSet> output = ReadObrentisGeometryFile(geometry->GetComponent().GetPayloadPath());
    if (!output) throw tovrane::RunError(kGeometryNotLoaded + id);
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

/*
 * Turns the loads, constraints and gravity of a study into plain records grouped by load case. The
 * load cases must be entered first, because constraints and loads are appended to existing entries
 * and a missing one is an error. Both also look up their own identifier in the record's datums, so
 * those must be resolved before either runs. Each datum is copied before it is adapted, which
 * leaves the shared datum list unchanged for later readers. A throw midway leaves the entries
 * appended so far in the record.
 */
#include "import/TranslateLoads.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "schema/Attributes.h"
#include "schema/GeometricValues.h"
#include "schema/LoadCasesAndLimits.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/Report.h"

namespace odm = ObrentisDataModel;

namespace {

// Texts ending in an open bracket are completed by Bracketed with the identifier; kNullLoad is
// already whole, since a null load has no identifier to show.
constexpr char kUnknownConstraintAttribute[] = "ERROR(1036): Constraint refers to unknown attribute - [";
constexpr char kNoConstraintLoadCase[] = "ERROR(1037): No load case found for the constraint - [";
constexpr char kUnknownLoadDatum[] = "ERROR(1038): Load refers to unknown datum - [";
constexpr char kNullLoad[] = "ERROR(1039): Unknown load type encountered in ODM - [nullptr]";
constexpr char kInvalidBearing[] = "ERROR(1040): Invalid data for BearingLoad in ODM - [";
constexpr char kUnknownLoadType[] = "ERROR(1041): Unknown load type encountered in ODM - [";
constexpr char kNoLoadLoadCase[] = "ERROR(1042): No load case found for the load - [";
constexpr char kInvalidPin[] = "ERROR(1059): Invalid data for Pin constraint in ODM - [";
constexpr char kLocalConstraintFree[] = "WARNING(0005): Constraint in a local coordinate system is left free - [";

constexpr std::int32_t kDofFixed = odm::ConstraintDOFType::Fixed;
constexpr std::int32_t kGlobalSystem = odm::CoordinateSystemType::Global;
constexpr std::int32_t kLocalCylindricalSystem = odm::CoordinateSystemType::LocalCylindrical;

std::string Bracketed(const char* text, const std::string& value) { return text + value + "]"; }

// With a unit direction the result has the length of the factor: (0, 0, -1) times 250 gives (0, 0,
// -250).
std::array<double, 3> Scaled(const odm::Vector3d& direction, double factor) {
  return {direction.GetX() * factor, direction.GetY() * factor, direction.GetZ() * factor};
}

// A faces datum that carries a cylinder axis: the one datum a pin can stand on.
bool IsCylindricalFace(const TranslatedDatum& datum) { return datum.kind == kDatumFaces && datum.radius > 0.0; }

// 1 when the axis is free: anything but Fixed leaves it free.
std::int32_t FreeUnlessFixed(std::int32_t dof) { return dof == kDofFixed ? 0 : 1; }

// The lookup never creates a load case, so a mistyped identifier stops the translation instead of
// opening a new case. The caller passes the message text because constraints and loads report
// different error numbers. The returned reference points into the record, so appending through it
// changes the study.
TranslatedLoadCase& LoadCaseFor(TranslatedStudy& record, const std::string& loadCaseId, const char* missingText) {
  auto found = record.loadCases.find(loadCaseId);
  if (found == record.loadCases.end()) throw tovrane::RunError(Bracketed(missingText, loadCaseId));
  return found->second;
}

}  // namespace

void TranslateLoadCases(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& loadCase : study.GetLoadCases()) {
    if (loadCase) record.loadCases.emplace(loadCase->GetId(), TranslatedLoadCase{});
  }
}

void TranslateConstraints(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& entry : study.GetConstraints()) {
    const auto* constraint = dynamic_cast<const odm::Constraint*>(entry.get());
    // A null entry and an entry of another class both give a null cast and are skipped, whereas a
    // null load is an error.
    if (constraint == nullptr) continue;
    const std::string& id = constraint->GetId();
    auto datums = record.datums.find(id);
    if (datums == record.datums.end()) throw tovrane::RunError(Bracketed(kUnknownConstraintAttribute, id));

    const std::int32_t system = constraint->GetCoordinateSystem();
    // Every code other than the two handled below counts as local, including one that is not
    // known.
    const bool local = system != kGlobalSystem && system != kLocalCylindricalSystem;
    // A support in a local system cannot be expressed on the grid's axes; it
    // is left free, and the user is told once rather than once per datum.
    if (local) Report("warning", "constraint", id, Bracketed(kLocalConstraintFree, id));

    for (const TranslatedDatum& datum : datums->second) {
      TranslatedConstraint translated;
      translated.datum = datum;
      if (system == kGlobalSystem) {
        translated.dofFree = {FreeUnlessFixed(constraint->GetUX()), FreeUnlessFixed(constraint->GetUY()),
                              FreeUnlessFixed(constraint->GetUZ())};
      } else if (system == kLocalCylindricalSystem) {
        // The test runs per datum, so one flat face among several cylindrical ones refuses the
        // whole constraint.
        if (!IsCylindricalFace(datum)) throw tovrane::RunError(Bracketed(kInvalidPin, id));
        // On a pin the cylinder's axial direction comes first, then radial and tangential.
        translated.dofFree = {FreeUnlessFixed(constraint->GetUZ()), FreeUnlessFixed(constraint->GetUX()),
                              FreeUnlessFixed(constraint->GetUY())};
        translated.datum.kind = kDatumPin;
      } else {
        // The constraint is still appended with all axes free, so its load case must exist here
        // too.
        translated.dofFree = {1, 1, 1};
      }
      // Looked up inside the loop: a constraint whose datum list is empty adds nothing, and its
      // load case is not checked.
      LoadCaseFor(record, constraint->GetLoadCaseId(), kNoConstraintLoadCase).constraints.push_back(translated);
    }
  }
}

void TranslateLoads(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& load : study.GetLoads()) {
    if (!load) throw tovrane::RunError(kNullLoad);
    const std::string& id = load->GetId();

    if (const auto* acceleration = dynamic_cast<const odm::LinearAcceleration*>(load.get())) {
      // A body load acts on the whole volume and needs no attribute assignment.
      TranslatedLoad translated;
      translated.loadKind = kLoadAcceleration;
      translated.datum.kind = kDatumVolume;
      translated.vector = Scaled(acceleration->GetDirectionUnitVector(), acceleration->GetMagnitude());
      LoadCaseFor(record, load->GetLoadCaseId(), kNoLoadLoadCase).loads.push_back(translated);
      continue;
    }

    // The datums are keyed by the load's own identifier. This comes after the acceleration branch,
    // which would otherwise fail here for want of an entry.
    auto datums = record.datums.find(id);
    if (datums == record.datums.end()) throw tovrane::RunError(Bracketed(kUnknownLoadDatum, id));
    for (const TranslatedDatum& datum : datums->second) {
      TranslatedLoad translated;
      translated.datum = datum;
      if (const auto* pressure = dynamic_cast<const odm::PressureLoad*>(load.get())) {
        translated.loadKind = kLoadPressure;
        translated.magnitude = pressure->GetMagnitude();
      } else if (const auto* force = dynamic_cast<const odm::ForceLoad*>(load.get())) {
        translated.loadKind = kLoadForce;
        translated.vector = Scaled(force->GetDirectionUnitVector(), force->GetMagnitude());
      } else if (const auto* moment = dynamic_cast<const odm::MomentLoad*>(load.get())) {
        const odm::Vector3d& direction = moment->GetDirectionUnitVector();
        translated.loadKind = kLoadMoment;
        translated.magnitude = moment->GetMagnitude();
        // Away from a cylinder the vector holds only the direction, and the magnitude travels in
        // its own field.
        translated.vector = Scaled(direction, 1.0);
        if (IsCylindricalFace(datum)) {
          // A moment about a cylinder turns the pin; its axis points along the
          // moment so that the sense of rotation is kept.
          TranslatedDatum& pin = translated.datum;
          pin.kind = kDatumPin;
          // Dot product of the axis, from start to end, with the moment's direction; only its sign
          // matters, so the axis need not have unit length.
          const double along = (pin.axisEnd[0] - pin.axisStart[0]) * direction.GetX() +
                               (pin.axisEnd[1] - pin.axisStart[1]) * direction.GetY() +
                               (pin.axisEnd[2] - pin.axisStart[2]) * direction.GetZ();
          // For an axis from (0, 0, 0) to (0, 0, 10) and direction (0, 0, -1), the product is -10
          // and the ends are exchanged. A perpendicular moment gives 0 and keeps the axis as it
          // was.
          if (along < 0.0) std::swap(pin.axisStart, pin.axisEnd);
          // Replaces the bare direction set above: on a pin the vector carries the magnitude as
          // well, while the magnitude field stays filled.
          translated.vector = Scaled(direction, moment->GetMagnitude());
        }
      } else if (const auto* bearing = dynamic_cast<const odm::BearingLoad*>(load.get())) {
        if (!IsCylindricalFace(datum)) throw tovrane::RunError(Bracketed(kInvalidBearing, id));
        translated.loadKind = kLoadForce;
        // A bearing load shares the force kind, so the pin datum is what tells it apart from a
        // plain force on faces.
        translated.datum.kind = kDatumPin;
        translated.vector = Scaled(bearing->GetDirectionUnitVector(), bearing->GetMagnitude());
      } else {
        throw tovrane::RunError(Bracketed(kUnknownLoadType, id));
      }
      LoadCaseFor(record, load->GetLoadCaseId(), kNoLoadLoadCase).loads.push_back(translated);
    }
  }
}

void TranslateGravity(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  const odm::GravityLoad& gravity = study.GetGravityLoad();
  record.gravity.isOn = gravity.GetIsOn();
  // The vector is filled in even when gravity is off, so readers must look at isOn first.
  record.gravity.acceleration = Scaled(gravity.GetDirectionUnitVector(), gravity.GetMagnitude());
}

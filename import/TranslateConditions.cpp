/*
 * Copies a study's materials, solver settings, objective and process conditions into one
 * TranslatedStudy record, each function filling its own part. The concrete kind of an item is
 * found by dynamic_cast, and for milling, cutting and die casting the stored type must agree as
 * well. Process conditions of another kind leave a function with nothing to do, while a fitting
 * but unusable definition throws a RunError. Milling and cutting share record.milling, so milling
 * has to be translated first: it resets the enabled flag that cutting tests. A throw leaves the
 * fields written so far in the record.
 */
#include "import/TranslateConditions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "schema/GeometricValues.h"
#include "schema/Materials.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/Studies.h"
#include "appbase/Error.h"

namespace odm = ObrentisDataModel;

namespace {

constexpr char kNoObjective[] = "ERROR(1026): Optimization objective not provided - [nullptr]";
constexpr char kUnknownObjective[] = "ERROR(1027): Unknown Optimization objective - [";
constexpr char kInvalidMilling[] = "ERROR(1063): Milling Constraints incorrectly defined.";
constexpr char kInvalidCutting[] = "ERROR(1064): Cutting Constraints incorrectly defined.";
constexpr char kInvalidDieCasting[] = "ERROR(1074): Die Casting Constraints incorrectly defined.";

// Below this squared length a cutting direction has no direction at all.
constexpr double kMinimumCuttingLengthSquared = 1e-17;
// A head diameter this small counts as not given.
constexpr double kNoHeadRadius = 1e-20;
// Without a head diameter the head is taken 20 % wider than the tool.
constexpr double kDefaultHeadToToolRatio = 1.2;
// A factor resolution never refines beyond the automatic voxel size.
constexpr double kMaximumResolutionFactor = 1.0;
// The draft types with ejection to one side (Automatic, UndercutDepth,
// UndercutLength) become their two-sided forms by this offset.
constexpr std::int32_t kTwoSidedDraftOffset = 3;

std::array<double, 3> Components(const odm::Vector3d& vector) { return {vector.GetX(), vector.GetY(), vector.GetZ()}; }

double LengthSquared(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// The process conditions when they are of class T and their type says `type`.
template <class T>
const T* ConditionsOfType(const odm::SolverStudy& study, std::int32_t type) {
  // Absent conditions, another type and a failed cast all give null, which the callers take as
  // "not this process" and return without an error.
  const auto& conditions = study.GetProcessConditions().Get();
  if (!conditions || conditions->GetType() != type) return nullptr;
  return dynamic_cast<const T*>(conditions.get());
}

// The sign of the resolution outranks its type: a negative number selects the legacy mode even
// when the type says Factor or Specified. Only those two types write resolutionValue; the other
// paths leave what the record already holds.
void ApplyResolution(const odm::SolverTovrane& solver, TranslatedStudy& record) {
  const double resolution = solver.GetResolution();
  if (resolution < 0.0) {
    record.resolutionMode = kResolutionLegacy;
    return;
  }
  switch (solver.GetResolutionType()) {
    case odm::ResolutionType::Automatic:
      record.resolutionMode = kResolutionAutomatic;
      break;
    case odm::ResolutionType::Factor:
      record.resolutionMode = kResolutionFactor;
      // A factor of 0.5 is kept, one of 1.5 becomes 1.0.
      record.resolutionValue = std::min(resolution, kMaximumResolutionFactor);
      break;
    case odm::ResolutionType::Specified:
      record.resolutionMode = kResolutionSpecified;
      record.resolutionValue = resolution;
      break;
    // An unlisted type keeps the mode already in the record, which is automatic unless an earlier
    // solver entry changed it.
    default:
      break;
  }
}

}  // namespace

void TranslateMaterials(const odm::SolverStudySimulation& study, TranslatedStudy& record) {
  for (const auto& material : study.GetMaterials()) {
    if (!material) continue;
    // The cast of a null behaviour is null too, so a material without one is skipped by the same
    // test as a material that is not isotropic.
    const auto* behavior = dynamic_cast<const odm::MaterialMechanicalBehaviorIsotropic*>(
        material->GetMechanical().GetBehavior().Get().get());
    if (behavior == nullptr) continue;
    TranslatedMaterial translated;
    translated.name = material->GetName();
    translated.density = behavior->GetDensity();
    translated.youngModulus = behavior->GetYoungModulus();
    translated.poissonRatio = behavior->GetPoissonRatio();
    const auto* specific = material->GetSpecific().Get().get();
    if (const auto* concrete = dynamic_cast<const odm::MaterialSpecificConcrete*>(specific)) {
      translated.strength = concrete->GetYieldStrength();
    } else if (const auto* metal = dynamic_cast<const odm::MaterialSpecificMetal*>(specific)) {
      translated.strength = metal->GetYieldStrength();
    } else {
      // Leaves before the insertion, so no material without a strength reaches the record.
      continue;
    }
    // An entry already stored under this identifier is not overwritten.
    record.materials.emplace(material->GetId(), translated);
  }
}

// Solver entries are applied in list order: for the resolution mode and the material identifier a
// later entry replaces an earlier one, while the symmetry planes of all entries accumulate. The
// objective is read last, so its errors are thrown after the solver settings have been stored.
void TranslateObjective(const odm::SolverStudy& study, TranslatedStudy& record) {
  record.resolutionMode = kResolutionAutomatic;
  record.resolutionValue = 0.0;
  record.materialId.clear();
  for (const auto& entry : study.GetSolutionParameters()) {
    const auto* solver = dynamic_cast<const odm::SolverTovrane*>(entry.get());
    if (solver == nullptr) continue;
    ApplyResolution(*solver, record);
    record.materialId = solver->GetMaterialId();
    for (const auto& plane : solver->GetSymmetryPlanes()) {
      if (!plane) continue;
      TranslatedSymmetryPlane translated;
      translated.distance = plane->GetDistance();
      translated.normal = Components(plane->GetNormal());
      // The normal is scaled to unit length, for example (0, 0, 2) to (0, 0, 1), and the distance
      // is stored as given. A zero normal stays zero, because dividing by its length would give
      // NaN.
      const double length = std::sqrt(LengthSquared(translated.normal));
      if (length > 0.0) {
        for (double& component : translated.normal) component /= length;
      }
      record.symmetryPlanes.push_back(translated);
    }
  }

  record.objectiveKind = kObjectiveNone;
  record.safetyFactor = 0.0;
  record.targetReductionPercent = 0.0;
  const auto& objective = study.GetOptimizationObjective().Get();
  if (!objective) throw tovrane::RunError(kNoObjective);
  if (const auto* massTarget = dynamic_cast<const odm::OptimizationObjectiveMassTarget*>(objective.get())) {
    record.objectiveKind = kObjectiveMassTarget;
    record.safetyFactor = massTarget->GetSafetyFactor();
    record.targetReductionPercent = massTarget->GetTargetMassReductionPercentage();
  } else if (const auto* stiffness =
                 dynamic_cast<const odm::OptimizationObjectiveMaximizeStiffness*>(objective.get())) {
    record.objectiveKind = kObjectiveMaximizeStiffness;
    record.safetyFactor = stiffness->GetSafetyFactor();
    record.targetReductionPercent = stiffness->GetTargetMassReductionPercentage();
    record.targetMass = stiffness->GetTargetMass();
  } else if (const auto* minimumMass = dynamic_cast<const odm::OptimizationObjectiveMinimizeMass*>(objective.get())) {
    record.objectiveKind = kObjectiveMinimizeMass;
    record.safetyFactor = minimumMass->GetSafetyFactor();
    // Minimising mass removes whatever the loads allow.
    record.targetReductionPercent = 100.0;
  } else {
    throw tovrane::RunError(kUnknownObjective + std::string(objective->GetId()) + "]");
  }
}

void TranslateAdditiveConstraints(const odm::SolverStudy& study, TranslatedStudy& record) {
  TranslatedAdditive& additive = record.additive;
  additive.enabled = false;
  // Only the additive-capable class carries a make direction; its type is not asked.
  const auto* conditions = dynamic_cast<const odm::ProcessConditions*>(study.GetProcessConditions().Get().get());
  if (conditions == nullptr) return;
  additive.makeDirection = Components(conditions->GetMakeDirection());
  additive.overhangAngle = conditions->GetMaximumOverhangAngle();
  additive.minimumWallThickness = conditions->GetMinimumWallThickness();
  // An incomplete definition, such as an overhang angle of 0, switches the process off without an
  // error, unlike milling. The values above are stored either way, so they count only while
  // enabled is true.
  additive.enabled = LengthSquared(additive.makeDirection) > 0.0 && additive.minimumWallThickness > 0.0 &&
                     additive.overhangAngle > 0.0;
}

void TranslateMillingConstraints(const odm::SolverStudy& study, TranslatedStudy& record) {
  TranslatedMilling& milling = record.milling;
  milling.enabled = false;
  const auto* conditions =
      ConditionsOfType<odm::ProcessConditionsMilling>(study, odm::ProcessConditionsType::Milling);
  if (conditions == nullptr) return;
  milling.toolRadius = conditions->GetToolDiameter() * 0.5;
  milling.toolLength = conditions->GetToolLength();
  milling.headRadius = conditions->GetHeadDiameter() * 0.5;
  milling.millingType = conditions->GetMillingType();
  // The test is on the halved diameter, and a negative one also counts as not given. A tool
  // diameter of 10 without a head gives a tool radius of 5 and a head radius of 6.
  if (milling.headRadius <= kNoHeadRadius) milling.headRadius = milling.toolRadius * kDefaultHeadToToolRatio;
  // Null entries are dropped, so a list holding nothing else counts as empty in the check below.
  for (const auto& direction : conditions->GetMillingDirections()) {
    if (direction) milling.directions.push_back(Components(*direction));
  }
  // A milling type text that the enumeration does not know loads past the
  // last known value and has no filter to run.
  const bool knownType = milling.millingType >= odm::ProcessConditionsMillingType::TwoPointFiveAxis &&
                         milling.millingType <= odm::ProcessConditionsMillingType::TwoAxis;
  // Five-axis milling is the one type accepted without a direction.
  const bool directed =
      !milling.directions.empty() || milling.millingType == odm::ProcessConditionsMillingType::FiveAxis;
  const bool valid = knownType && directed && milling.toolLength > 0.0 && milling.toolRadius > 0.0 &&
                     milling.headRadius > 0.0 && milling.toolRadius <= milling.headRadius;
  if (!valid) throw tovrane::RunError(kInvalidMilling);
  // Set only after the check, so a refused definition leaves milling disabled.
  milling.enabled = true;
}

void TranslateCuttingConstraints(const odm::SolverStudy& study, TranslatedStudy& record) {
  TranslatedMilling& milling = record.milling;
  // The flag is read here but not reset, so its value has to come from the milling translation
  // before it.
  if (milling.enabled) return;
  const auto* conditions =
      ConditionsOfType<odm::ProcessConditionsCutting>(study, odm::ProcessConditionsType::Cutting);
  if (conditions == nullptr) return;
  // The zero tool sizes would fail the milling check, which is not applied to cutting.
  milling.toolRadius = 0.0;
  milling.headRadius = 0.0;
  milling.toolLength = 0.0;
  milling.millingType = odm::ProcessConditionsMillingType::TwoAxis;
  const std::array<double, 3> direction = Components(conditions->GetCuttingDirection());
  milling.directions.push_back(direction);
  // The limit applies to the squared length: (1e-9, 0, 0) gives 1e-18 and is refused, (1e-8, 0, 0)
  // gives 1e-16 and passes. The direction is stored without being normalised.
  if (LengthSquared(direction) < kMinimumCuttingLengthSquared) throw tovrane::RunError(kInvalidCutting);
  milling.enabled = true;
}

void TranslateDieCastingConstraints(const odm::SolverStudy& study, TranslatedStudy& record) {
  TranslatedDieCasting& dieCasting = record.dieCasting;
  dieCasting.enabled = false;
  const auto* conditions =
      ConditionsOfType<odm::ProcessConditionsDieCasting>(study, odm::ProcessConditionsType::DieCasting);
  if (conditions == nullptr) return;
  dieCasting.draftAngle = conditions->GetDieCastingDraftAngle();
  dieCasting.maximumThickness = conditions->GetDieCastingMaximumThickness();
  dieCasting.minimumThickness = conditions->GetDieCastingMinimumThickness();
  const auto& directions = conditions->GetDieCastingEjectionDirections();
  // Without an ejection direction there is no parting to draft from: a
  // definition error like the milling and cutting ones, not a failed objective.
  if (directions.empty() || !directions[0]) throw tovrane::RunError(kInvalidDieCasting);
  // Only the first direction is stored; further ones matter solely through their number, in the
  // draft type below.
  dieCasting.ejectionDirection = Components(*directions[0]);
  dieCasting.draftType = conditions->GetDieCastingDraftType();
  dieCasting.thicknessType = conditions->GetDieCastingMaxThicknessType();
  const std::int32_t draft = dieCasting.draftType;
  // With two directions UndercutLength is stored as UndercutLength + 3, with one it stays as it
  // is. Draft types outside this range are never shifted, so a type that is already two-sided is
  // not moved again.
  if (directions.size() >= 2 && draft >= odm::ProcessConditionsDieCastingDraftType::Automatic &&
      draft <= odm::ProcessConditionsDieCastingDraftType::UndercutLength) {
    dieCasting.draftType += kTwoSidedDraftOffset;
  }
  dieCasting.enabled = true;
}

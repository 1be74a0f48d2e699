/*
 * Checks how the settings of a solver study are copied into a TranslatedStudy record: materials,
 * solver resolution and symmetry planes, the optimization objective, and the manufacturing
 * constraints. The tests build a study in memory from small factory functions, run one translation
 * or the chain in TranslateProcess, and compare the record's fields. Several records are filled
 * with stale values first, which shows whether a translation overwrites, resets or keeps what it
 * finds. Failures are compared by their full message, which ErrorOf takes from the thrown
 * RunError.
 */
#include "import/TranslateConditions.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "schema/MaterialBehaviors.h"
#include "schema/Materials.h"
#include "schema/ProcessConditionsAndObjectives.h"
#include "schema/SolverKinds.h"
#include "appbase/Error.h"
#include "tests/import/SchemaStudyBuilders.h"

namespace {

namespace odm = ObrentisDataModel;
using schemastudy::MakeVector;
using schemastudy::SetVector;
using schemastudy::WithId;

using Vec = std::array<double, 3>;

// Leaves the specific part of the material unset, so the result has no yield strength until the
// caller adds one. The "plain" material in the first test relies on this.
std::shared_ptr<odm::Material> IsotropicMaterial(const std::string& id, const std::string& name, double density,
                                                 double young, double poisson) {
  auto material = WithId<odm::Material>(id);
  material->SetName(name);
  auto behavior = std::make_shared<odm::MaterialMechanicalBehaviorIsotropic>();
  behavior->SetDensity(density);
  behavior->SetYoungModulus(young);
  behavior->SetPoissonRatio(poisson);
  material->GetMechanical().GetBehavior().Set(behavior);
  return material;
}

// The yield strength goes into the specific part of a material, apart from the mechanical
// behavior, so a test can combine either part with any other.
std::shared_ptr<odm::MaterialSpecificMetal> Metal(double yield) {
  auto metal = std::make_shared<odm::MaterialSpecificMetal>();
  metal->SetYieldStrength(yield);
  return metal;
}

// The type is a plain integer rather than a checked enumeration, which lets a test pass a number
// such as 9 that the translation does not know.
std::shared_ptr<odm::SolverTovrane> Solver(double resolution, std::int32_t type, const std::string& materialId) {
  auto solver = std::make_shared<odm::SolverTovrane>();
  solver->SetResolution(resolution);
  solver->SetResolutionType(type);
  solver->SetMaterialId(obrentis::ObrentisUniqueId(materialId));
  return solver;
}

// The normal is stored exactly as given, without scaling it to length one, so that tests can see
// the translation normalise it.
std::shared_ptr<odm::Plane3d> Plane(double distance, double x, double y, double z) {
  auto plane = std::make_shared<odm::Plane3d>();
  plane->SetDistance(distance);
  SetVector(plane->GetNormal(), x, y, z);
  return plane;
}

// A study that minimises mass, so that TranslateObjective does not fail.
odm::SolverStudy StudyWithObjective() {
  odm::SolverStudy study;
  study.GetOptimizationObjective().Set(std::make_shared<odm::OptimizationObjectiveMinimizeMass>());
  return study;
}

// Runs the four process translations on one record in a fixed order. A test sets conditions of one
// class, so the other three translations must pass over them without an error. Cutting comes after
// milling because it writes into the same milling fields and leaves them alone once milling is
// enabled.
void TranslateProcess(const odm::SolverStudy& study, TranslatedStudy& record) {
  TranslateAdditiveConstraints(study, record);
  TranslateMillingConstraints(study, record);
  TranslateCuttingConstraints(study, record);
  TranslateDieCastingConstraints(study, record);
}

// Returns the message of the RunError that the call throws, or "no error" when it returns
// normally. The exit status is checked here, so a test that compares a message also covers the
// status. Exceptions of other types are not caught and make the calling test fail.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const tovrane::RunError& error) {
    // A non-fatal check, so the message is still returned and compared even when the status is
    // wrong.
    EXPECT_EQ(error.ExitStatus(), tovrane::kExitFailed);
    return error.what();
  }
  return "no error";
}

// A material is taken over when it has both an isotropic behavior and a yield strength. Steel and
// concrete qualify, "plain" lacks the strength, and "wood" has a strength but an orthotropic
// behavior. With the "kept" entry that is already in the record, three entries remain.
TEST(TranslateConditionsTest, OnlyIsotropicMaterialsWithAYieldStrengthAreUsable) {
  odm::SolverStudy study;
  auto steel = IsotropicMaterial("steel", "Steel", 7850, 2e11, 0.3);
  steel->GetSpecific().Set(Metal(2.5e8));
  auto concrete = IsotropicMaterial("concrete", "Concrete", 2400, 3e10, 0.2);
  auto concreteSpecific = std::make_shared<odm::MaterialSpecificConcrete>();
  concreteSpecific->SetYieldStrength(3e7);
  // Both strengths are set to different values so that the test can tell which one becomes the
  // record's strength: 3e7, the yield strength, and not 4e6.
  concreteSpecific->SetTensileStrength(4e6);
  concrete->GetSpecific().Set(concreteSpecific);
  auto plain = IsotropicMaterial("plain", "Plain", 1000, 1e9, 0.4);
  auto wood = WithId<odm::Material>("wood");
  wood->GetMechanical().GetBehavior().Set(std::make_shared<odm::MaterialMechanicalBehaviorOrthotropic>());
  wood->GetSpecific().Set(Metal(1e7));
  auto kept = IsotropicMaterial("kept", "New", 1, 1, 0.1);
  kept->GetSpecific().Set(Metal(1));
  for (const auto& material : {steel, concrete, plain, wood, kept}) study.GetMaterials().Add(material);

  TranslatedStudy record;
  // Creates the entry before the translation runs. The study holds a usable material with the same
  // id named "New", so finding "Old" afterwards proves that an existing entry is not overwritten.
  record.materials["kept"].name = "Old";
  TranslateMaterials(study, record);
  ASSERT_EQ(record.materials.size(), 3u);
  const TranslatedMaterial& translatedSteel = record.materials.at("steel");
  EXPECT_EQ(translatedSteel.name, "Steel");
  EXPECT_EQ(translatedSteel.density, 7850.0);
  EXPECT_EQ(translatedSteel.youngModulus, 2e11);
  EXPECT_EQ(translatedSteel.poissonRatio, 0.3);
  EXPECT_EQ(translatedSteel.strength, 2.5e8);
  EXPECT_EQ(record.materials.at("concrete").strength, 3e7);
  EXPECT_EQ(record.materials.at("kept").name, "Old");
  EXPECT_EQ(record.materials.count("plain"), 0u);
  EXPECT_EQ(record.materials.count("wood"), 0u);
}

// One row gives the solver's resolution and type, followed by the mode and value expected in the
// record.
struct ResolutionCase {
  double resolution;
  std::int32_t type;
  std::int32_t mode;
  double value;
};

// A factor above one is capped, so 1.7 becomes 1.0 while 0.6 stays. A specified length is copied
// unchanged. A resolution of -1 selects the legacy mode for both types tried, with value 0.
// Automatic ignores the given 0.5 and stores 0, and the unknown type 9 is treated like automatic.
TEST(TranslateConditionsTest, ResolutionFollowsTheSolverSettings) {
  using Type = odm::ResolutionType;
  const ResolutionCase cases[] = {
      {1.7, Type::Factor, kResolutionFactor, 1.0},          {0.6, Type::Factor, kResolutionFactor, 0.6},
      {0.002, Type::Specified, kResolutionSpecified, 0.002}, {0.5, Type::Automatic, kResolutionAutomatic, 0.0},
      {-1.0, Type::Specified, kResolutionLegacy, 0.0},      {-1.0, Type::Automatic, kResolutionLegacy, 0.0},
      {0.5, 9, kResolutionAutomatic, 0.0},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.resolution) + " type " + std::to_string(c.type));
    odm::SolverStudy study = StudyWithObjective();
    study.GetSolutionParameters().Add(Solver(c.resolution, c.type, "steel"));
    TranslatedStudy record;
    // Starts from a mode and a value that no row expects, so a translation that left either field
    // untouched would fail in every row.
    record.resolutionMode = kResolutionDivision;
    record.resolutionValue = 4.0;
    TranslateObjective(study, record);
    EXPECT_EQ(record.resolutionMode, c.mode);
    EXPECT_EQ(record.resolutionValue, c.value);
    EXPECT_EQ(record.materialId, "steel");
  }
}

// With two solvers the last one decides the resolution and the material, whereas the symmetry
// planes of both are collected in order, giving one plus two planes.
TEST(TranslateConditionsTest, LaterSolversOverrideAndAddTheirPlanes) {
  odm::SolverStudy study = StudyWithObjective();
  auto first = Solver(0.002, odm::ResolutionType::Specified, "steel");
  first->GetSymmetryPlanes().Add(Plane(5.0, 0.0, 0.0, 2.0));
  auto second = Solver(0.5, odm::ResolutionType::Factor, "aluminium");
  second->GetSymmetryPlanes().Add(Plane(-1.0, 0.0, 0.0, 0.0));
  second->GetSymmetryPlanes().Add(Plane(0.0, 3.0, 4.0, 0.0));
  study.GetSolutionParameters().Add(first);
  study.GetSolutionParameters().Add(second);
  TranslatedStudy record;
  TranslateObjective(study, record);
  EXPECT_EQ(record.resolutionMode, kResolutionFactor);
  EXPECT_EQ(record.resolutionValue, 0.5);
  EXPECT_EQ(record.materialId, "aluminium");
  ASSERT_EQ(record.symmetryPlanes.size(), 3u);
  EXPECT_EQ(record.symmetryPlanes[0].distance, 5.0);
  // The normal (0, 0, 2) is scaled to length one, but the distance stays 5 and is not divided by
  // the normal's length of 2.
  EXPECT_EQ(record.symmetryPlanes[0].normal, (Vec{0.0, 0.0, 1.0}));
  EXPECT_EQ(record.symmetryPlanes[1].distance, -1.0);
  // A normal of length zero stays zero. Dividing by its length would give NaN, which compares
  // unequal to everything and would fail here.
  EXPECT_EQ(record.symmetryPlanes[1].normal, (Vec{0.0, 0.0, 0.0}));
  // The normal (3, 4, 0) has length 5, so it becomes (0.6, 0.8, 0). The comparison allows a small
  // rounding difference because these values come from a calculation.
  EXPECT_DOUBLE_EQ(record.symmetryPlanes[2].normal[0], 0.6);
  EXPECT_DOUBLE_EQ(record.symmetryPlanes[2].normal[1], 0.8);
}

// A solver of another class counts as no Tovrane solver. The record's old mode, value and material
// id must then be cleared, so that nothing from an earlier translation survives.
TEST(TranslateConditionsTest, WithoutATovraneSolverTheResolutionIsAutomatic) {
  odm::SolverStudy study = StudyWithObjective();
  study.GetSolutionParameters().Add(std::make_shared<odm::SolverTQ8>());
  TranslatedStudy record;
  record.resolutionMode = kResolutionSpecified;
  record.resolutionValue = 0.1;
  record.materialId = "old";
  TranslateObjective(study, record);
  EXPECT_EQ(record.resolutionMode, kResolutionAutomatic);
  EXPECT_EQ(record.resolutionValue, 0.0);
  EXPECT_TRUE(record.materialId.empty());
  EXPECT_TRUE(record.symmetryPlanes.empty());
}

// The class of the objective object selects the kind. The mass target's own mass of 12 is not
// copied, so the record keeps 99, while maximise stiffness replaces it with 8. Minimise mass sets
// no reduction here, and the record receives 100 percent.
TEST(TranslateConditionsTest, ObjectivesByClass) {
  auto massTarget = std::make_shared<odm::OptimizationObjectiveMassTarget>();
  massTarget->SetSafetyFactor(1.5);
  massTarget->SetTargetMassReductionPercentage(40.0);
  massTarget->SetTargetMass(12.0);
  auto stiffness = std::make_shared<odm::OptimizationObjectiveMaximizeStiffness>();
  stiffness->SetSafetyFactor(3.0);
  stiffness->SetTargetMassReductionPercentage(25.0);
  stiffness->SetTargetMass(8.0);
  auto minimumMass = std::make_shared<odm::OptimizationObjectiveMinimizeMass>();
  minimumMass->SetSafetyFactor(2.0);
  struct Row {
    std::shared_ptr<odm::OptimizationObjectiveBase> objective;
    std::int32_t kind;
    double safety, reduction, targetMass;
  };
  // The record's target mass starts at 99: only maximise stiffness writes it.
  const Row rows[] = {{massTarget, kObjectiveMassTarget, 1.5, 40.0, 99.0},
                      {stiffness, kObjectiveMaximizeStiffness, 3.0, 25.0, 8.0},
                      {minimumMass, kObjectiveMinimizeMass, 2.0, 100.0, 99.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    odm::SolverStudy study;
    study.GetOptimizationObjective().Set(row.objective);
    TranslatedStudy record;
    record.targetMass = 99.0;
    TranslateObjective(study, record);
    EXPECT_EQ(record.objectiveKind, row.kind);
    EXPECT_EQ(record.safetyFactor, row.safety);
    EXPECT_EQ(record.targetReductionPercent, row.reduction);
    EXPECT_EQ(record.targetMass, row.targetMass);
  }
}

// A study without an objective and one whose objective has no known derived class fail with
// different numbers. The second message carries the objective's id, "goal"; the first has no
// object to name and prints nullptr in its place.
TEST(TranslateConditionsTest, MissingOrUnknownObjectiveFails) {
  odm::SolverStudy none;
  TranslatedStudy record;
  EXPECT_EQ(ErrorOf([&] { TranslateObjective(none, record); }),
            "ERROR(1026): Optimization objective not provided - [nullptr]");
  odm::SolverStudy unknown;
  unknown.GetOptimizationObjective().Set(WithId<odm::OptimizationObjectiveBase>("goal"));
  EXPECT_EQ(ErrorOf([&] { TranslateObjective(unknown, record); }),
            "ERROR(1027): Unknown Optimization objective - [goal]");
}

// With no process conditions the chain must return without an error and switch off additive
// constraints that were enabled before. The die casting thicknesses are then 20 at most and 1 at
// least.
TEST(TranslateConditionsTest, WithoutProcessConditionsNothingIsEnabled) {
  odm::SolverStudy study;
  TranslatedStudy record;
  record.additive.enabled = true;
  TranslateProcess(study, record);
  EXPECT_FALSE(record.additive.enabled);
  EXPECT_FALSE(record.milling.enabled);
  EXPECT_FALSE(record.dieCasting.enabled);
  EXPECT_EQ(record.dieCasting.maximumThickness, 20.0);
  EXPECT_EQ(record.dieCasting.minimumThickness, 1.0);
}

// The class of the conditions decides, not their type: a ProcessConditions object marked as
// milling still enables additive constraints, while a ProcessConditionsAdditive object does not. A
// wall thickness of zero leaves them disabled.
TEST(TranslateConditionsTest, AdditiveNeedsTheCapableClassAndPositiveValues) {
  struct Row {
    const char* name;
    bool capableClass;
    std::int32_t type;
    double thickness;
    bool enabled;
  };
  const Row rows[] = {{"capable, any type", true, odm::ProcessConditionsType::Milling, 0.002, true},
                      {"capable, no thickness", true, odm::ProcessConditionsType::Additive, 0.0, false},
                      {"additive class", false, odm::ProcessConditionsType::Additive, 0.002, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    odm::SolverStudy study;
    if (row.capableClass) {
      auto conditions = std::make_shared<odm::ProcessConditions>();
      conditions->SetType(row.type);
      SetVector(conditions->GetMakeDirection(), 0.0, 0.0, 2.0);
      conditions->SetMaximumOverhangAngle(0.7);
      conditions->SetMinimumWallThickness(row.thickness);
      study.GetProcessConditions().Set(conditions);
    } else {
      study.GetProcessConditions().Set(std::make_shared<odm::ProcessConditionsAdditive>());
    }
    TranslatedStudy record;
    TranslateAdditiveConstraints(study, record);
    EXPECT_EQ(record.additive.enabled, row.enabled);
    // The values are copied even in the row that ends up disabled, so the enabled flag must be
    // consulted before they are used. The make direction keeps its length of 2, unlike the normals
    // of symmetry planes.
    if (row.capableClass) {
      EXPECT_EQ(record.additive.makeDirection, (Vec{0.0, 0.0, 2.0}));
      EXPECT_EQ(record.additive.overhangAngle, 0.7);
      EXPECT_EQ(record.additive.minimumWallThickness, row.thickness);
    }
  }
}

// The tool and head are given as diameters, but the expected head is a radius. That last field is
// not read for invalid rows, which hold 0 there.
struct MillingCase {
  const char* name;
  std::int32_t type;
  double tool, head, length;
  int directions;
  bool valid;
  double headRadius;
};

// A head diameter of 0 means not given, and a tool of diameter 10 then yields a head radius of 6.
// A given head of 14 yields 7, while 8 is refused because it is narrower than the tool. Three-axis
// milling needs at least one direction and five-axis milling does not. Unknown types, a missing
// tool and a missing tool length all fail with the same message.
TEST(TranslateConditionsTest, MillingToolAndDirections) {
  using Type = odm::ProcessConditionsMillingType;
  const MillingCase cases[] = {
      {"head from the tool", Type::ThreeAxis, 10, 0, 50, 1, true, 6.0},
      {"head given", Type::ThreeAxis, 10, 14, 50, 2, true, 7.0},
      {"head narrower than the tool", Type::ThreeAxis, 10, 8, 50, 1, false, 0},
      {"five-axis without directions", Type::FiveAxis, 10, 0, 50, 0, true, 6.0},
      {"three-axis without directions", Type::ThreeAxis, 10, 0, 50, 0, false, 0},
      {"no tool length", Type::ThreeAxis, 10, 0, 0, 1, false, 0},
      {"no tool", Type::FiveAxis, 0, 0, 50, 1, false, 0},
      {"unknown type", 5, 10, 0, 50, 1, false, 0},
      {"negative type", -1, 10, 0, 50, 1, false, 0},
  };
  for (const MillingCase& c : cases) {
    SCOPED_TRACE(c.name);
    odm::SolverStudy study;
    auto milling = std::make_shared<odm::ProcessConditionsMilling>();
    milling->SetMillingType(c.type);
    milling->SetToolDiameter(c.tool);
    milling->SetHeadDiameter(c.head);
    milling->SetToolLength(c.length);
    // Makes the directions distinct, (0, 0, 1) and then (0, 1, 1). The second is not of length
    // one, so the comparison below also shows that directions are copied in order and without
    // normalising.
    for (int i = 0; i < c.directions; ++i) milling->GetMillingDirections().Add(MakeVector(0, i, 1));
    study.GetProcessConditions().Set(milling);
    TranslatedStudy record;
    const std::string error = ErrorOf([&] { TranslateProcess(study, record); });
    if (!c.valid) {
      EXPECT_EQ(error, "ERROR(1063): Milling Constraints incorrectly defined.");
      // A refused tool must leave milling disabled in the record, even though the call ended by
      // throwing.
      EXPECT_FALSE(record.milling.enabled);
      continue;
    }
    EXPECT_EQ(error, "no error");
    EXPECT_TRUE(record.milling.enabled);
    EXPECT_EQ(record.milling.millingType, c.type);
    EXPECT_EQ(record.milling.toolRadius, c.tool * 0.5);
    EXPECT_DOUBLE_EQ(record.milling.headRadius, c.headRadius);
    EXPECT_EQ(record.milling.toolLength, c.length);
    ASSERT_EQ(record.milling.directions.size(), static_cast<std::size_t>(c.directions));
    for (int i = 0; i < c.directions; ++i) EXPECT_EQ(record.milling.directions[i], (Vec{0.0, double(i), 1.0}));
  }
}

// The object has the milling class but another type, so both must agree before it is translated.
// No tool or direction is set on it; if it were not skipped, the call could throw and the test
// would fail.
TEST(TranslateConditionsTest, MillingConditionsOfAnotherTypeAreSkipped) {
  odm::SolverStudy study;
  auto milling = std::make_shared<odm::ProcessConditionsMilling>();
  milling->SetType(odm::ProcessConditionsType::Unrestricted);
  study.GetProcessConditions().Set(milling);
  TranslatedStudy record;
  TranslateProcess(study, record);
  EXPECT_FALSE(record.milling.enabled);
  EXPECT_TRUE(record.milling.directions.empty());
}

// Cutting has no section of its own in the record. It is stored as two-axis milling with a single
// direction, and the old tool radius of 3 must be reset to 0.
TEST(TranslateConditionsTest, CuttingIsTwoAxisMillingWithoutATool) {
  odm::SolverStudy study;
  auto cutting = std::make_shared<odm::ProcessConditionsCutting>();
  cutting->SetType(odm::ProcessConditionsType::Cutting);
  SetVector(cutting->GetCuttingDirection(), 0.0, 1.0, 0.0);
  study.GetProcessConditions().Set(cutting);
  TranslatedStudy record;
  record.milling.toolRadius = 3.0;
  TranslateProcess(study, record);
  EXPECT_TRUE(record.milling.enabled);
  EXPECT_EQ(record.milling.millingType, odm::ProcessConditionsMillingType::TwoAxis);
  EXPECT_EQ(record.milling.toolRadius, 0.0);
  ASSERT_EQ(record.milling.directions.size(), 1u);
  EXPECT_EQ(record.milling.directions[0], (Vec{0.0, 1.0, 0.0}));

  // Enabled milling is left alone.
  TranslateCuttingConstraints(study, record);
  EXPECT_EQ(record.milling.directions.size(), 1u);

  // The study shares this object, so the change reaches it. A direction of length 1e-9 is treated
  // as missing. A fresh record is needed because the first one already has milling enabled, and
  // cutting would skip it without looking at the direction.
  SetVector(cutting->GetCuttingDirection(), 0.0, 0.0, 1e-9);
  TranslatedStudy tiny;
  EXPECT_EQ(ErrorOf([&] { TranslateProcess(study, tiny); }), "ERROR(1064): Cutting Constraints incorrectly defined.");
}

// The expected draft is written as a plain number because it can differ from the draft type that
// was set.
struct DieCastingCase {
  const char* name;
  std::int32_t draft;
  int directions;
  std::int32_t expectedDraft;
};

// Two or more ejection directions change the draft to its two-sided form: undercut depth is stored
// as 2 with one direction and as 5 with two. Off stays 0 however many directions there are.
TEST(TranslateConditionsTest, DieCastingDraftTurnsTwoSidedWithTwoDirections) {
  using Draft = odm::ProcessConditionsDieCastingDraftType;
  const DieCastingCase cases[] = {
      {"undercut depth, two directions", Draft::UndercutDepth, 2, 5},
      {"automatic, three directions", Draft::Automatic, 3, 4},
      {"undercut length, two directions", Draft::UndercutLength, 2, 6},
      {"undercut depth, one direction", Draft::UndercutDepth, 1, 2},
      {"off, two directions", Draft::Off, 2, 0},
  };
  for (const DieCastingCase& c : cases) {
    SCOPED_TRACE(c.name);
    odm::SolverStudy study;
    auto dieCasting = std::make_shared<odm::ProcessConditionsDieCasting>();
    dieCasting->SetDieCastingDraftAngle(0.05);
    dieCasting->SetDieCastingMinimumThickness(2.0);
    dieCasting->SetDieCastingMaximumThickness(8.0);
    dieCasting->SetDieCastingDraftType(c.draft);
    dieCasting->SetDieCastingMaxThicknessType(odm::ProcessConditionsDieCastingMaxThicknessType::SignedDistance);
    for (int i = 0; i < c.directions; ++i) {
      // Alternates between up and down, so three directions are +z, -z and +z.
      dieCasting->GetDieCastingEjectionDirections().Add(MakeVector(0, 0, i % 2 ? -1.0 : 1.0));
    }
    study.GetProcessConditions().Set(dieCasting);
    TranslatedStudy record;
    TranslateProcess(study, record);
    const TranslatedDieCasting& translated = record.dieCasting;
    EXPECT_TRUE(translated.enabled);
    EXPECT_EQ(translated.draftType, c.expectedDraft);
    EXPECT_EQ(translated.draftAngle, 0.05);
    EXPECT_EQ(translated.minimumThickness, 2.0);
    EXPECT_EQ(translated.maximumThickness, 8.0);
    EXPECT_EQ(translated.thicknessType, odm::ProcessConditionsDieCastingMaxThicknessType::SignedDistance);
    // The record holds a single direction, the first in the list, even when two or three were
    // given.
    EXPECT_EQ(translated.ejectionDirection, (Vec{0.0, 0.0, 1.0}));
  }
}

// An ejection direction is required: without one the translation throws and die casting stays
// disabled.
TEST(TranslateConditionsTest, DieCastingWithoutEjectionDirectionFails) {
  odm::SolverStudy study;
  study.GetProcessConditions().Set(std::make_shared<odm::ProcessConditionsDieCasting>());
  TranslatedStudy record;
  EXPECT_EQ(ErrorOf([&] { TranslateProcess(study, record); }),
            "ERROR(1074): Die Casting Constraints incorrectly defined.");
  EXPECT_FALSE(record.dieCasting.enabled);
}

}  // namespace

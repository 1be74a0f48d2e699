/*
 * Collects a study's regions, loads, manufacturing rules, objective and material in one model,
 * then drives that model one iteration at a time and copies the results out. Nearly all setters
 * write straight into mModel, so later calls work on whatever earlier ones left there. Regions
 * come first, because loads and constraints that name a region are refused until its mesh is
 * registered. The first RunIteration builds the start shape and hands over the settings; each full
 * iteration then analyses, optimises and ends in CompleteIteration, which moves the caller's run
 * state and fills the iteration state. The deck, archive and dump writers read the same model.
 */
#include "app/Tovrane.h"

#include <vtkCollection.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "appbase/IterationState.h"
#include "appbase/Report.h"
#include "export/deck/NastranAnalysis.h"
#include "geometryio/vtkExtDataFile.h"
#include "geometryio/vtkExtDataObject.h"
#include "topoopt/model/RecordKeys.h"
#include "json/JsonNode.h"
#include "appbase/TranslatedStudy.h"
#include "topoopt/model/ModelCodes.h"

namespace {

// Iteration limits: the default and restart budget, and the cap.
constexpr std::int32_t kDefaultIterationLimit = 150;
// The cap applies to the limit as requested; the milling bonus is added after it, so a 2.5-axis
// run can reach 10100.
constexpr std::int32_t kMaxIterationLimit = 10000;
// 2.5-axis milling needs this many iterations more.
constexpr std::int32_t kMillingIterationBonus = 100;
// Compared with a strict "greater than", so a zero or negative resolution fails the objective
// setters that test it.
constexpr double kMinFeatureResolution = 1e-12;
// Smallest mass that counts as a target. SetMaximizeStiffnessObjective and RunIteration must test
// the same bound: the first stores the mass without a percent and relies on the second to compute
// one.
constexpr double kMinTargetMass = 1e-5;

// Entries of the iteration state's strain-energy history.
constexpr std::size_t kStrainEnergyEntries = 19;
// Key under which CompleteIteration looks for the iteration's shape in mResultShapes; without that
// entry the iteration counts as failed.
constexpr char kResultShapeName[] = "OptimumShape";

// A region name used twice in the same map keeps only the later mesh, and records added from then
// on look up that one.
void AddRegion(RegionMap& regions, const std::string& region, vtkPolyData* surface, bool externalRigid) {
  auto mesh = std::make_shared<GeoMesh>();
  mesh->GeoMesh_id = region;
  mesh->mesh = surface;
  mesh->externalRigid = externalRigid;
  regions[region] = std::move(mesh);
}

std::vector<double> Join(const Vec3& a) { return {a[0], a[1], a[2]}; }
// The start point's three coordinates come first, then the end point's; pin and axis records
// depend on this order.
std::vector<double> Join(const Vec3& a, const Vec3& b) { return {a[0], a[1], a[2], b[0], b[1], b[2]}; }

// Every real of the iteration state is finite: infinities and NaN become 0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Entries the vector lacks stay 0: an empty vector gives {0, 0, 0} and {5, 6} gives {5, 6, 0}.
// Directions that were never set can therefore be passed on without a check.
std::array<double, 3> FirstThree(const std::vector<double>& values) {
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3 && i < values.size(); ++i) out[i] = values[i];
  return out;
}

double Length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

Tovrane::Tovrane() {
  // Each iteration's shape is kept only as "OptimumShape", not numbered.
  mModel.mKeepIterationShapes = false;
}

Tovrane::~Tovrane() = default;

// ------------------------------------------------------------------ regions

void Tovrane::AddKeepOutGeometry(const std::string& region, vtkPolyData* surface) {
  AddRegion(mModel.mVoidRegions, region, surface, false);
}

void Tovrane::AddSeedGeometry(const std::string& region, vtkPolyData* surface) {
  AddRegion(mModel.mSeedRegions, region, surface, false);
}

// Kept-in and externally rigid regions share mPortRegions, the one map FindRegionMesh searches.
// Loads and constraints can therefore attach to both kinds, but not to a region known only as
// keep-out or seed geometry.
void Tovrane::AddKeepInGeometry(const std::string& region, vtkPolyData* surface, bool isKeepIn) {
  // A region that is not kept in only carries loads or constraints.
  AddRegion(mModel.mPortRegions, region, surface, !isKeepIn);
}

// Null means the name is not registered as a port region; the two record helpers turn that into a
// false return.
std::shared_ptr<GeoMesh> Tovrane::FindRegionMesh(const std::string& region) const {
  const auto found = mModel.mPortRegions.find(region);
  return found == mModel.mPortRegions.end() ? nullptr : found->second;
}

// Grows the list on demand, so load cases may arrive in any order: asking for 3 in an empty list
// creates 0 to 3, the first three empty. The index must not be negative, since the cast would turn
// it into a huge size; callers test that first. Use the reference at once, because a later growth
// may move the cases.
LoadCase& Tovrane::GetLoadCase(int loadCase) {
  const std::size_t index = static_cast<std::size_t>(loadCase);
  if (mModel.mLoadCases.size() <= index) mModel.mLoadCases.resize(index + 1);
  return mModel.mLoadCases[index];
}

// ------------------------------------------------------------------ constraints and loads

bool Tovrane::AddConstraintRecord(int loadCase, const std::string& region, const DofFlags& dof,
                                  std::int32_t code, std::vector<double> points,
                                  std::vector<std::int32_t> faces, double radius) {
  if (loadCase < 0) return false;
  std::vector<double> mask = {static_cast<double>(dof[0]), static_cast<double>(dof[1]),
                              static_cast<double>(dof[2])};
  // The region is looked up before GetLoadCase is called, so a refused record does not leave a
  // new, empty load case behind.
  std::shared_ptr<GeoMesh> mesh = FindRegionMesh(region);
  if (!mesh) return false;
  GetLoadCase(loadCase).fixedPorts.emplace_back(std::move(mesh), std::move(mask), code, std::move(faces),
                                                std::move(points), radius);
  return true;
}

// The layout of `values` depends on `code`: three force components for most loads, a single number
// for a pressure, and one or four numbers for a torque. Code that reads loadPorts has to look at
// the code before the values.
bool Tovrane::AddLoadRecord(int loadCase, const std::string& region, std::int32_t code,
                            std::vector<double> values, std::vector<double> points,
                            std::vector<std::int32_t> faces, double radius) {
  if (loadCase < 0) return false;
  std::shared_ptr<GeoMesh> mesh = FindRegionMesh(region);
  if (!mesh) return false;
  GetLoadCase(loadCase).loadPorts.emplace_back(std::move(mesh), std::move(values), code, std::move(faces),
                                               std::move(points), radius);
  return true;
}

// A body force acts on the whole load case, so there is no region to look up and only a negative
// index is refused.
bool Tovrane::AddBodyForceRecord(int loadCase, std::int32_t code, const Vec3& vector) {
  if (loadCase < 0) return false;
  GetLoadCase(loadCase).bodyLoads.emplace_back(code, Join(vector));
  return true;
}

bool Tovrane::AddVolumeConstraint(int loadCase, const std::string& region, const DofFlags& dof) {
  return AddConstraintRecord(loadCase, region, dof, kFixtureCodeVolume, {}, {}, 0.0);
}

bool Tovrane::AddFacesConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                 const std::vector<int>& faces) {
  // Faces free along every axis slide along their surface.
  const bool sliding = dof[0] == 1 && dof[1] == 1 && dof[2] == 1;
  // One fixed axis is enough to leave the sliding case: flags {1, 1, 1} give sliding faces, {1, 0,
  // 1} give ordinary ones.
  return AddConstraintRecord(loadCase, region, dof, sliding ? kFixtureCodeSlidingFaces : kFixtureCodeFaces,
                             {}, faces, 0.0);
}

bool Tovrane::AddPointConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                 const Vec3& point) {
  return AddConstraintRecord(loadCase, region, dof, kFixtureCodePoint, Join(point), {}, 0.0);
}

bool Tovrane::AddPinConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                               const Vec3& axisStart, const Vec3& axisEnd, double radius) {
  return AddConstraintRecord(loadCase, region, dof, kFixtureCodePin, Join(axisStart, axisEnd), {}, radius);
}

bool Tovrane::AddLineConstraint(int loadCase, const std::string& region, const DofFlags& dof,
                                const std::vector<double>& linePoints) {
  return AddConstraintRecord(loadCase, region, dof, kFixtureCodeLine, linePoints, {}, 0.0);
}

// Torque has two layouts under one code. Here the values are the magnitude followed by the axis
// direction, with faces and no points; AddAxisMomentLoad stores the magnitude alone and gives the
// axis as two points with a radius.
bool Tovrane::AddFacesMomentLoad(int loadCase, const std::string& region, const Vec3& axis, double magnitude,
                                 const std::vector<int>& faces) {
  return AddLoadRecord(loadCase, region, kLoadCodeTorque, {magnitude, axis[0], axis[1], axis[2]}, {}, faces,
                       0.0);
}

// A moment of (0, 3, 4) is stored as 5, and so is (0, -3, -4). Only the order of axisStart and
// axisEnd is left to carry a turning sense, so the two must not be swapped.
bool Tovrane::AddAxisMomentLoad(int loadCase, const std::string& region, const Vec3& moment,
                                const Vec3& axisStart, const Vec3& axisEnd, double radius) {
  // Only the moment's size is kept; its axis is the line from start to end.
  return AddLoadRecord(loadCase, region, kLoadCodeTorque, {Length(moment)}, Join(axisStart, axisEnd), {},
                       radius);
}

bool Tovrane::AddVolumeLoad(int loadCase, const std::string& region, const Vec3& force) {
  return AddLoadRecord(loadCase, region, kLoadCodeVolume, Join(force), {}, {}, 0.0);
}

bool Tovrane::AddFacesLoad(int loadCase, const std::string& region, const Vec3& force,
                           const std::vector<int>& faces) {
  return AddLoadRecord(loadCase, region, kLoadCodeFaces, Join(force), {}, faces, 0.0);
}

bool Tovrane::AddPointLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& point) {
  return AddLoadRecord(loadCase, region, kLoadCodePoint, Join(force), Join(point), {}, 0.0);
}

bool Tovrane::AddPinLoad(int loadCase, const std::string& region, const Vec3& force, const Vec3& axisStart,
                         const Vec3& axisEnd, double radius, const std::vector<int>& faces) {
  return AddLoadRecord(loadCase, region, kLoadCodePinned, Join(force), Join(axisStart, axisEnd), faces,
                       radius);
}

bool Tovrane::AddPressureLoad(int loadCase, const std::string& region, double pressure,
                              const std::vector<int>& faces) {
  return AddLoadRecord(loadCase, region, kLoadCodePressure, {pressure}, {}, faces, 0.0);
}

bool Tovrane::AddLineLoad(int loadCase, const std::string& region, const Vec3& force,
                          const std::vector<double>& linePoints) {
  return AddLoadRecord(loadCase, region, kLoadCodeLine, Join(force), linePoints, {}, 0.0);
}

bool Tovrane::AddBodyForceLoad(int loadCase, const Vec3& acceleration) {
  return AddBodyForceRecord(loadCase, kLoadCodeLinearAcceleration, acceleration);
}

// Planes accumulate, one per call, as normal then offset. The normal is stored as given, not
// scaled to unit length as milling directions are.
void Tovrane::AddSymmetryPlane(const Vec3& normal, double offset) {
  mModel.mSymmetryPlanes.push_back({normal[0], normal[1], normal[2], offset});
}

// ------------------------------------------------------------------ manufacturing

bool Tovrane::SetAdditiveConstraints(const Vec3& makeDirection, double overhangAngle, double minThickness) {
  TopoAlgrithomParams& p = mModel.mParams;
  p.makeDirection = Join(makeDirection);
  p.maxOverhangAngleDeg = overhangAngle;
  p.minThickness = minThickness;
  p.additiveConstraints = true;
  return true;
}

bool Tovrane::SetMillingConstraints(bool enabled, int millingType, bool useSmoothedDirections,
                                    double toolTipRadius, double toolHeadRadius, double toolLength,
                                    const std::vector<Vec3>& directions) {
  TopoAlgrithomParams& p = mModel.mParams;
  p.millingEnabled = enabled;
  p.millingType = millingType;
  p.millingUseSmoothedDirections = useSmoothedDirections;
  p.millingToolTipRadius = toolTipRadius;
  p.millingToolHeadRadius = toolHeadRadius;
  p.millingToolLength = toolLength;
  // Cleared first so that a second call replaces the earlier directions instead of adding to them.
  p.millingDirections.clear();
  p.millingDirections.reserve(directions.size());
  for (const Vec3& d : directions) {
    MPoint unit(d[0], d[1], d[2]);
    unit.Normalize();
    p.millingDirections.push_back(unit);
  }
  return true;
}

bool Tovrane::SetDieCastingConstraints(double draftAngle, const Vec3& openDirection, double thicknessMax,
                                       double thicknessMin, int ejectScheme, int thicknessScheme) {
  TopoAlgrithomParams& p = mModel.mParams;
  p.draftAngle = draftAngle;
  p.openDirection = Join(openDirection);
  p.thicknessControlMax = thicknessMax;
  p.thicknessControlMin = thicknessMin;
  p.ejectScheme = ejectScheme;
  p.thcknessControlScheme = thicknessScheme;
  return true;
}

bool Tovrane::IsCuttingMode() { return mModel.mParams.MillingIs(MillingType::kTwoAxisCutting); }

bool Tovrane::HasAdditiveConstraints() { return mModel.mParams.additiveConstraints; }

bool Tovrane::StartAdditiveSmoothing(double targetVolume) {
  TopoAlgrithomParams& p = mModel.mParams;
  // Tested before anything is changed, so a run without additive constraints keeps its overhang
  // angle, target volume and thickness.
  if (!p.additiveConstraints) return false;
  p.maxOverhangAngleDeg = 90.0;
  p.targetVolume = targetVolume;
  // Scales the stored value in place, so each further call compounds: 2 becomes 2.5, then 3.125.
  // Call it once per smoothing phase.
  p.minThickness *= 1.25;
  return true;
}

// ------------------------------------------------------------------ objective and material
// Comparisons are false for a value that is not a number, so such a value
// fails every condition below.

bool Tovrane::SetMinimizeMassObjective(double safetyFactor, double featureResolution) {
  if (!(safetyFactor >= 1.0 && featureResolution > kMinFeatureResolution)) return false;
  TopoAlgrithomParams& p = mModel.mParams;
  p.levelSetVoxelSize = featureResolution;
  p.safetyFactor = safetyFactor;
  // This objective takes no percentage from the caller. A 99 percent reduction stands in as the
  // target, and the safety factor is the limit that CompleteIteration tests.
  p.targetVolumeReductionInPercent = 99.0;
  return true;
}

bool Tovrane::SetMassTargetObjective(double reductionPercent, double safetyFactor, double featureResolution) {
  // Zero percent is refused and 100 is accepted. The test comes before the first assignment, so a
  // refused call leaves the earlier objective in place.
  if (!(reductionPercent > 0.0 && reductionPercent <= 100.0 && featureResolution > kMinFeatureResolution)) {
    return false;
  }
  TopoAlgrithomParams& p = mModel.mParams;
  p.levelSetVoxelSize = featureResolution;
  p.safetyFactor = safetyFactor;
  p.targetVolumeReductionInPercent = reductionPercent;
  return true;
}

bool Tovrane::SetMaximizeStiffnessObjective(double reductionPercent, double safetyFactor,
                                            double featureResolution, double targetMass) {
  TopoAlgrithomParams& p = mModel.mParams;
  // A target mass takes precedence over reductionPercent, which is then ignored. The stored
  // percent stays as it was until RunIteration builds the model and replaces it.
  if (targetMass > kMinTargetMass) {
    // The first iteration turns the target mass into a reduction percent.
    p.safetyFactor = safetyFactor;
    p.targetMass = targetMass;
    p.levelSetVoxelSize = featureResolution;
    return true;
  }
  if (!(reductionPercent >= 0.0 && reductionPercent <= 100.0 && safetyFactor >= 1.0 &&
        featureResolution > kMinFeatureResolution)) {
    return false;
  }
  p.levelSetVoxelSize = featureResolution;
  // With a percentage, the reduction is the goal and the safety factor drops to 1.0; at zero
  // percent the safety factor leads, as in SetMinimizeMassObjective. For a given factor of 2, 40
  // percent stores 40 and 1.0, while 0 percent stores 99 and 2.
  if (reductionPercent > 0.0) {
    p.safetyFactor = 1.0;
    p.targetVolumeReductionInPercent = reductionPercent;
  } else {
    p.safetyFactor = safetyFactor;
    p.targetVolumeReductionInPercent = 99.0;
  }
  return true;
}

void Tovrane::SetMaterial(const std::string& name, double density, double elasticModulus, double poissonRatio,
                          double strength) {
  // The values the study does not give are those of the default material.
  MaterialProperties material;
  material.materialName = name;
  material.matDensity = density;
  material.matEModulus = elasticModulus;
  material.matPoissonRatio = poissonRatio;
  material.matStrength = strength;
  // The whole material is replaced, so values from an earlier call do not survive in the fields
  // this method does not set.
  mModel.mParams.material = std::move(material);
}

const std::string& Tovrane::GetRunLog() { return mModel.mRunLog; }

void Tovrane::SetGravity(bool on, const Vec3& acceleration) { mModel.SetGravity(on, acceleration); }

// ------------------------------------------------------------------ run parameters

int Tovrane::GetIterationLimit() { return mIterationLimit; }

void Tovrane::SetIterationLimit(int limit) {
  // At least one iteration, also when a restart has used up the budget.
  std::int32_t value = std::clamp<std::int32_t>(limit, 1, kMaxIterationLimit);
  // The bonus depends on the milling type stored at this moment, so milling constraints must be
  // set before the limit. For 2.5-axis milling a limit of 500 becomes 600, and 20000 is first cut
  // to 10000 and then becomes 10100.
  const TopoAlgrithomParams& p = mModel.mParams;
  if (p.MillingIs(MillingType::kTwoAndAHalfAxis)) value += kMillingIterationBonus;
  mIterationLimit = value;
}

void Tovrane::SetConvergenceTolerance(double tolerance) {
  // The negated test also catches a value that is not a number and makes it 1. The result always
  // lies in [1e-5, 1]: 0 becomes 1e-5 and 3 becomes 1.
  if (!(tolerance < 1.0)) tolerance = 1.0;
  mConvergenceTolerance = tolerance > 1e-5 ? tolerance : 1e-5;
}

void Tovrane::SetMaxReductionPerIteration(double ratio) { mModel.mParams.maxReductionRatioPerIter = ratio; }

void Tovrane::SetMaxSolverThreads(std::uint64_t count) { mModel.mMaxSolverThreads = count; }

void Tovrane::SetMaxVoxelCount(std::uint64_t count) { mModel.mMaxVoxelCount = count; }

void Tovrane::SetFeatureResolution(double resolution) { mModel.mParams.levelSetVoxelSize = resolution; }

void Tovrane::SetSafetyFactor(double safetyFactor) { mModel.mParams.safetyFactor = safetyFactor; }

// Replaces the percent that an objective setter stored. When a target mass is set, the build step
// in RunIteration overwrites this value again.
void Tovrane::SetTargetReductionPercent(double percent) {
  mModel.mParams.targetVolumeReductionInPercent = percent;
}

void Tovrane::SetConvergenceRules(bool slowRelaxation, bool continueBelowTarget, bool holdStepAfterRegrowth,
                                  bool holdAboveFailure) {
  mModel.mConvergenceRules.slowRelaxation = slowRelaxation;
  mModel.mConvergenceRules.convergedBelowTargetContinues = continueBelowTarget;
  mModel.mConvergenceRules.holdStepAfterRegrowth = holdStepAfterRegrowth;
  mModel.mConvergenceRules.holdAboveFailure = holdAboveFailure;
}

void Tovrane::SetModelSetting(int setting) { mModel.mParams.noTopoOptRuns = setting; }

void Tovrane::EnableAutomaticRefinement() {
  mModel.mAutoRefineMesh = true;
  mModel.mReductionPerRefine = 0.5;
  mModel.mRefinePowerScale = 0.33;
}

// Call this after the objective and milling setters: it replaces their feature resolution, and the
// limit it sets depends on the milling type.
void Tovrane::RestoreFromOutcome(const TranslatedRestart& restart) {
  mModel.mStrainEnergyHistory = restart.strainEnergyHistory;
  mModel.mNextRefineReduction = restart.nextRefineReduction;
  mModel.mInitialVolume = restart.initialVolume;
  mModel.SetSolutionDomain(restart.boundingBox);
  SetFeatureResolution(restart.voxelSize);
  // The remaining budget of a fresh run, whatever limit was set before.
  const std::uint64_t done = std::min<std::uint64_t>(restart.iteration, kDefaultIterationLimit);
  // A restart from iteration 40 leaves 110 iterations. One from iteration 200 counts as 150 done
  // and leaves 0, which SetIterationLimit raises to 1. Capping the count before the cast keeps a
  // large stored iteration from overflowing.
  SetIterationLimit(kDefaultIterationLimit - static_cast<std::int32_t>(done));
}

// ------------------------------------------------------------------ iteration and output

bool Tovrane::RunIteration(int iteration, bool useGpu, int* runState, IterationState* state,
                           VoxelDataCallback voxelDataCallback, const std::string& debugArchivePath,
                           InitialShapeCallback initialShapeCallback, int gpuDeviceId) {
  // Both callbacks live in this frame only, so they are released on every
  // way out, exceptions included.
  const VoxelDataCallback voxelData = std::move(voxelDataCallback);
  const InitialShapeCallback initialShape = std::move(initialShapeCallback);
  TopoAlgrithomParams& p = mModel.mParams;

  // The build happens while the caller's runState says the model is not built, so the caller must
  // keep that variable between calls. useGpu, gpuDeviceId, debugArchivePath and the initial-shape
  // callback are used in this branch alone; on later iterations they have no effect.
  if (*runState == kRunStateNotBuilt) {
    mModel.PrepareInputGeometries();
    mModel.buildTopoInitialShape(false);
    p.volumeReductionLevels.clear();
    p.safetyFactorLevels.clear();
    // Needs mInitialVolume, so it follows the building of the shape, and it must precede
    // SetRunSettings, which receives the resulting percent.
    if (p.targetMass > kMinTargetMass) {
      p.targetVolumeReductionInPercent =
          TargetMassReduction(p.targetMass, p.material.matDensity, mModel.mInitialVolume);
    }
    mModel.SetRunSettings(0, p.safetyFactor, useGpu, true, 1, p.targetVolumeReductionInPercent,
                          p.maxReductionRatioPerIter, p.additiveConstraints, false, p.maxOverhangAngleDeg,
                          p.minThickness, FirstThree(p.makeDirection), p.draftAngle, FirstThree(p.openDirection),
                          p.thicknessControlMax, p.thicknessControlMin, p.ejectScheme, p.thcknessControlScheme,
                          gpuDeviceId);
    // Written after SetRunSettings and before the first analysis, so the archive shows the model
    // as the run starts with it.
    WriteDebugArchive(debugArchivePath);
    // A caller that passes this callback gets the start shape only: no iteration runs, `state` is
    // untouched and runState still says not built, so the next call builds again.
    if (initialShape) {
      initialShape(mModel.mOptimizedShape.Get());
      return true;
    }
    *runState = kRunStateRunning;
  }

  // Read before the analyses, so the iteration state reports the thread count the iteration began
  // with.
  const std::uint64_t threads = mModel.GetAnalysisThreadCount();
  mModel.RunAnalyses(iteration, voxelData);
  mModel.TopologyOptimize(iteration);
  return CompleteIteration(iteration, runState, state, threads);
}

bool Tovrane::CompleteIteration(int iteration, int* runState, IterationState* state, std::uint64_t threads) {
  const auto found = mModel.mResultShapes.find(kResultShapeName);
  // Returns before runState and state are touched, so after a false return both still hold what
  // the caller passed in.
  if (found == mModel.mResultShapes.end()) return false;
  const TopoAlgrithomParams& p = mModel.mParams;
  const std::vector<double>& convergence = mModel.mConvergenceHistory;
  const double c = convergence.empty() ? 0.0 : convergence.back();
  // Under the revised rules a converged step below the target safety factor
  // is not final: the run goes on towards a converged step that meets it.
  const bool meetsTarget = mModel.mActualFoS >= p.safetyFactor;
  // Take tolerance 0.01, convergence 0.004 and target factor 2.0. An actual factor of 1.8 leaves
  // the state alone if the run may continue below target, and otherwise makes it converged. A
  // factor of 2.1 makes it converged, and the next test raises that to objective reached. std::max
  // keeps a state that is already higher.
  if (c < mConvergenceTolerance && (meetsTarget || !mModel.mConvergenceRules.convergedBelowTargetContinues)) {
    *runState = std::max(*runState, static_cast<int>(kRunStateConverged));
  }
  if (*runState == kRunStateConverged && meetsTarget) *runState = kRunStateObjectiveReached;

  IterationState& s = *state;
  const std::vector<double>& volumes = mModel.mVolumeHistory;
  s.outputGeometry = found->second;
  s.volume = Finite(static_cast<std::size_t>(iteration) < volumes.size() ? volumes[iteration] : 0.0);
  s.mass = Finite(s.volume * p.material.matDensity);
  s.minimumFactorOfSafety = Finite(mModel.mActualFoS);
  // Derived from the safety factor, not read from the stress field: strength 250 at factor 2 gives
  // 125. A factor of 0 would give infinity, which Finite turns into 0.
  s.maximumVonMisesStress = Finite(p.material.matStrength / mModel.mActualFoS);
  s.maximumDisplacement = Finite(mModel.mMaxDisplacement);
  s.material = p.material.materialName;
  s.objective = *runState == kRunStateObjectiveReached;
  s.convergence = Finite(c);
  s.iteration = iteration;
  s.size = Finite(mModel.mGrid.mH);
  s.voxels = mModel.mGrid.mCount;
  s.surfaceVMS = s.maximumVonMisesStress;
  // The derived stress stands unless the shape carries a "VMStress" point array; then the largest
  // value of its first component replaces it.
  if (vtkPolyData* shape = s.outputGeometry.Get()) {
    if (vtkDataArray* stress = shape->GetPointData() ? shape->GetPointData()->GetArray("VMStress") : nullptr) {
      s.surfaceVMS = Finite(stress->GetRange(0)[1]);
    }
  }
  s.initialVolume = Finite(mModel.mInitialVolume);
  s.targetVolume = Finite(p.targetVolume);
  s.nextRefineReduction = Finite(mModel.mNextRefineReduction);
  s.gpuMemUsage = p.useGPUSolver ? Finite(static_cast<double>(threads) * mModel.mGpuMemoryShare) : 0.0;
  s.solverThreads = static_cast<std::int32_t>(threads);
  const std::vector<double>& energies = mModel.mStrainEnergyHistory;
  const std::size_t kept = std::min<std::size_t>(kStrainEnergyEntries, energies.size());
  // Keeps the newest entries in their order: of 25 energies, those at index 6 to 24. `kept` never
  // exceeds the history's size, so the start cannot fall before its beginning.
  s.strainEnergyHistory.assign(energies.end() - static_cast<long>(kept), energies.end());
  for (double& v : s.strainEnergyHistory) v = Finite(v);
  for (int k = 0; k < 6; ++k) s.boundingBox[k] = Finite(mModel.mDomainBounds[k]);

  // For other milling types, or none, the count stays 0 and the three lists are not touched, so
  // readers must go by the count and not by the lists' sizes.
  s.millingDirectionCount = 0;
  if (p.MillingIs(MillingType::kTwoAxisCutting)) {
    s.millingDirectionCount = 1;
    const MPoint d = p.millingDirections.empty() ? MPoint() : p.millingDirections.front();
    s.biDirectional.assign(1, false);
    s.millingDirections.assign(1, {Finite(d.x), Finite(d.y), Finite(d.z)});
    s.levels.assign(1, {Finite(mModel.mSlabMin), Finite(mModel.mSlabMax)});
  } else if (p.MillingIs(MillingType::kTwoAndAHalfAxis)) {
    s.millingDirectionCount =
        static_cast<std::uint64_t>(mModel.PrepareMillingDirections(s.biDirectional, s.millingDirections, s.levels));
    for (auto& list : s.millingDirections)
      for (double& v : list) v = Finite(v);
    for (auto& list : s.levels)
      for (double& v : list) v = Finite(v);
  }

  char text[64];
  // Rounds to six decimals, so 0.0123456789 is reported as 0.012346. snprintf cuts a very large
  // value to the buffer and still terminates it.
  std::snprintf(text, sizeof text, "%f", c);
  Report("info", "convergence", text,
         "Iteration [" + std::to_string(iteration) + "] OK, convergence [" + std::string(text) + "]");
  // Iterations count from 0, so a limit of 150 ends the run after iteration 149. The state test
  // lets a run that converges in its last iteration keep that better result.
  if (iteration + 1 >= mIterationLimit && *runState <= kRunStateRunning) *runState = kRunStateIterationLimit;
  return true;
}

// ---- Nastran deck and debug archive (outcome export)

// The deck writer reports its own failures; nothing leaves it.
void Tovrane::WriteNastranDeck(vtkSmartPointer<vtkPolyData> shape, const std::string& path) {
  auto analysis = std::make_shared<NastranAnalysis>();
  analysis->SetOutputPath(path);
  analysis->SetSurface(vtkPolyData::SafeDownCast(shape));
  try {
    // The mapping may throw. The handler then returns before Run, so no deck is written without
    // its boundary conditions, and the solver run goes on.
    mModel.MapBoundaryConditionsForExport(*analysis);
  } catch (const std::exception& e) {
    Report("info", "nastran", path,
           std::string("WARNING(1062): ") + e.what() + ", NASTRAN file not written [" + path + "]");
    return;
  }
  analysis->Run();
}

void Tovrane::WriteDebugArchive(const std::string& path) {
  if (path.empty()) return;
  vtkExtDataFile file;
  vtkPolyData* start = mModel.mOptimizedShape;
  // A missing geometry, or a start shape without points, is left out, so a reader of the archive
  // cannot count on all four entries.
  if (start && start->GetNumberOfPoints() > 0) file.AddDataObject(std::string(keys::kOptGeometry), start);
  if (mModel.mVoidGeometry) file.AddDataObject(std::string(keys::kOptVoid), mModel.mVoidGeometry);
  if (mModel.mPortGeometry) file.AddDataObject(std::string(keys::kOptPort), mModel.mPortGeometry);
  if (mModel.mSeedGeometry) file.AddDataObject(std::string(keys::kOptSeed), mModel.mSeedGeometry);
  const std::string dump = WriteModelDump();
  vtkNew<vtkExtDataObject> data;
  // The JSON text is stored as raw bytes without a terminating zero, so its length comes from the
  // data object.
  data->SetData(std::vector<char>(dump.begin(), dump.end()));
  file.AddDataObject(kModelDumpEntryName, data);
  // A debug archive that cannot be written is not reported.
  static_cast<void>(file.Save(path));
}
// ---- end of the Nastran deck and debug archive

void Tovrane::CollectOutputPolyData(vtkCollection** collection) {
  if (!collection) return;
  // A caller without a collection receives a new one, which it then owns.
  if (!*collection) *collection = vtkCollection::New();
  // Shapes are appended to what the collection already holds, and empty entries are skipped. The
  // collection takes its own reference to each shape, as VTK collections do.
  for (const auto& [name, shape] : mModel.mResultShapes) {
    if (shape) (*collection)->AddItem(shape);
  }
}

std::string Tovrane::WriteModelDump() {
  JsonNodeRef root(JsonType::Object);
  mModel.WriteJson(root.Get());
  return root->WriteFormatted();
}

double TargetMassReduction(double targetMass, double density, double initialVolume) {
  const double percent = (initialVolume - targetMass / density) / initialVolume * 100.0;
  return percent > 0.0 ? percent : 1.0;
}

std::unique_ptr<ITovrane> CreateTovrane() { return std::make_unique<Tovrane>(); }

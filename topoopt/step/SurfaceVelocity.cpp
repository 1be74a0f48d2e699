// Surface velocity of the design level set and the velocity filters of the
// milling and die-casting process conditions.
#include "topoopt/step/SurfaceVelocity.h"

#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/manufacturing/ManufacturingFilterChain.h"
#include "topoopt/step/LevelSetStep.h"
#include "topoopt/manufacturing/MillingFilter.h"
#include "topoopt/model/Stopwatch.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kLargestDraft = 0.78539815;
const MeshLibApi* const sApi = GetMeshLibApi();

BoundSurfaces* Surface(LevelSetHandle handle) { return static_cast<BoundSurfaces*>(handle); }

// The first three values of a direction list, or the fallback when it holds
// fewer; normalised when it has a length.
MPoint DirectionOf(const std::vector<double>& values, const MPoint& fallback) {
  // The fallback is normalised too. A zero vector stays zero, so dot products with it give 0
  // instead of NaN.
  MPoint d = values.size() >= 3 ? MPoint(values[0], values[1], values[2]) : fallback;
  if (d.Length() > 0.0) d.Normalize();
  return d;
}

// Expects a format with exactly one floating-point conversion. Text beyond 63 characters is cut
// off, and snprintf still terminates it.
std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The mask class of a triangle whose voxel lies off the grid.
constexpr int kOffGridMask = -1;

}  // namespace

// Gives the factor e that turns a sampled value q into a normalised speed q * e, which is 1 when
// the stress equals strength / mStressThreshold. With strength 200 and threshold 2, k is 100, so a
// von Mises stress of 150 normalises to 1.5. The other bases need matching powers of k because
// they sample squared stress or energy.
double NormalisationScale(const TopoOptModel& m) {
  const double strength = m.mParams.material.matStrength;
  const double k = strength / m.mStressThreshold;
  if (m.mVelocityBase == VelocityBase::kStrainEnergy) {
    // The ratio matches the strain energy to the energy computed from the von Mises stresses. Both
    // totals come from MeasureAnalysedShape, which therefore has to run on the same analysis
    // first.
    const double q = std::sqrt(m.mEffectiveEnergy / m.mDistortionEnergy);
    return 2.0 * m.mParams.material.matEModulus / ((k * q) * (k * q));
  }
  if (m.mVelocityBase == VelocityBase::kDistortionEnergy) return 1.0 / (k * k);
  return 1.0 / k;
}

// Turns the overhang angle in degrees into limits for the dot product of normal and build
// direction; more negative means facing further down. For alpha = 45 they are a2 = -0.737, a1 =
// -0.676 and a3 = -0.475.
OverhangBands ComputeOverhangBands(double alpha) {
  OverhangBands b;
  b.a1 = -std::sin((alpha - 2.5) * kDegree);
  // Above 85 degrees a2 is fixed at -sin(60°) and lies above a1, so the order a2 < a1 < a3 no
  // longer holds. OverhangBoost handles such angles in a branch of its own that uses only a2.
  b.a2 = alpha > 85.0 ? -0.8660254037844386 : -std::sin((alpha + 2.5) * kDegree);
  b.a3 = -std::sin(0.667 * (alpha - 2.5) * kDegree);
  return b;
}

// Returns a raised sampled value for downward faces (s < 0) and plain q for the others. The fixed
// levels are divided by e because ClassifiedSpeed multiplies by e again, so they act as normalised
// speeds whatever the velocity base.
double OverhangBoost(const OverhangBands& b, double alpha, double s, bool thin, double q, double e) {
  if (alpha > 85.0) return ((thin && s < 0.0) || s < b.a2) ? 1.45 / e : q;
  if (s < b.a2 || (thin && s < 0.0)) return 1.45 / e;
  if (s < b.a1) return ((s - b.a2) * 0.45 / (b.a1 - b.a2) + 1.0) / e;
  if (s < 0.0) {
    // Falls linearly from 1.0 / e at a1 to 0.6 / e at a3. Between a3 and 0 the boost depends on q
    // instead: s = -0.4 gives 1.16 q.
    if (s < b.a3) return ((b.a3 - s) * 0.4 / (b.a3 - b.a1) + 0.6) / e;
    return (s * s + 1.0) * q;
  }
  return q;
}

// Limits the normalised speed to 1.5 and returns it in the units of q: with e = 0.01, q = 200
// becomes 150. `counted` tells the caller whether the triangle enters the mean velocity; strongly
// loaded void triangles and lifted keep-in triangles stay out, so that they do not shift the mean.
double ClassifiedSpeed(int mask, double q, double e, bool& counted) {
  const double u = q * e;
  counted = false;
  if (mask == VoxelMask::kVoid && u > 1.01) return u > 1.5 ? 1.5 / e : q;
  if (mask == VoxelMask::kKeepIn && u < 0.95) return 0.95 / e;
  counted = true;
  return u > 1.5 ? 1.5 / e : q;
}

// Maps the user's schemes to those run in this step and collects the filter bits. A scheme without
// a bit switches no filter on, and with no bits at all ApplyManufacturingFilters stops early.
DieCastingSchemes ChooseDieCastingSchemes(const TopoOptModel& m) {
  const TopoAlgrithomParams& p = m.mParams;
  DieCastingSchemes out;
  out.ejectScheme = p.ejectScheme == 1 ? 2 : p.ejectScheme == 4 ? 5 : p.ejectScheme;
  if (out.ejectScheme > 0) out.bits |= FilterBits::kEjectability;
  const int t = p.thcknessControlScheme;
  // An empty history counts as 1.0, that is, far from converged, so the first steps take the early
  // branch below.
  const double last = m.mConvergenceHistory.empty() ? 1.0 : m.mConvergenceHistory.back();
  // The share of the volume reduction still to go: an initial volume of 100, a target of 40 and a
  // current 70 give 30 / 60 = 0.5.
  const double r = std::fabs((m.mStepVolume - p.targetVolume) / (m.mInitialVolume - p.targetVolume));
  const double a = p.thicknessControlMin / m.mGrid.mH;
  // While the run is unsettled and more than 30 % of the reduction remains, scheme 1 sets no
  // thickness bit. The thickness filter joins once either condition ends.
  if (t == 1 && last > 0.2 && r > 0.3) {
    out.thicknessScheme = 2;
  } else if (t == 1) {
    out.thicknessScheme = 4;
    // Here a is the minimum thickness in voxels. At three voxels or fewer only the maximum
    // thickness is filtered.
    out.bits |= a <= 3.0 ? FilterBits::kMaxThickness : FilterBits::kThickness;
  } else if (t >= 3) {
    out.thicknessScheme = t;
    out.bits |= FilterBits::kThickness;
  } else {
    out.thicknessScheme = t;
  }
  return out;
}

namespace {

// What the additive-manufacturing rule of the surface velocity reads: the
// overhang bands, the build direction and the wall thickness limits.
struct AdditiveRule {
  OverhangBands bands;
  double alpha;
  MPoint build;
  double h;
  // How far inside the surface the wall is probed. It exceeds thinLimit by construction, so a wall
  // as thick as the reach never counts as thin.
  double reach;
  double thinLimit;
  bool calcThickness;
  // Held by reference, like the level set below, so the rule must not outlive either of them.
  const std::vector<double>& triangleThickness;
  const GridField& levelSet;
};

// The sampled value q of triangle i (centroid c, unit normal) under the
// additive rule, raised on overhangs and thin walls; `selected` tells whether
// the triangle faces along the build direction past the first band and its
// wall is thick enough to move.
double AdditiveSpeed(const AdditiveRule& rule, int i, const MPoint& c, const MPoint& normal, bool inside,
                     double q, double e, bool& selected) {
  const double s = normal.Dot(rule.build);
  const double h = rule.h, reach = rule.reach;
  // Stays at the reach, meaning not thin, for faces that skip the block below. Steep overhangs
  // need no thickness, since OverhangBoost raises them by their slope alone.
  double thickness = reach;
  selected = false;
  if (inside && s > rule.bands.a1) {
    if (rule.calcThickness && static_cast<std::size_t>(i) < rule.triangleThickness.size()) {
      thickness = rule.triangleThickness[i];
      // Faces within about 15 degrees of the build direction may move whatever their wall
      // thickness.
      selected = thickness > reach || s > 0.966;
      // A second probe, two voxels deeper than the reach: a negative level set there means
      // material, so the wall counts as thick even if the computed thickness says otherwise.
      if (!selected && rule.levelSet.ValueAt(c + normal * (-reach - 2.0 * h), GridField::kValueFlag) < 0.0) {
        selected = true;
        thickness = std::max(reach, thickness);
      }
    } else {
      // Without a computed thickness (or beyond its entries after a
      // roll-back) the level set one reach inside tells the wall.
      const double lambda = rule.levelSet.ValueAt(c - normal * reach, GridField::kValueFlag);
      selected = lambda < 0.0 || s > 0.966;
      // The level set is in voxels, hence the factor h. With h = 1 and minThickness = 3, the reach
      // is 4 and the thin limit 3; lambda = 2 gives a thickness of 2, a thin wall, and lambda = -1
      // gives 5.
      thickness = reach - lambda * h;
    }
  }
  // The outer maximum keeps the rule from lowering the sampled value, as the 0.6 / e level could
  // on a highly loaded face.
  return std::max(OverhangBoost(rule.bands, rule.alpha, s, thickness < rule.thinLimit, q, e), q);
}

}  // namespace

// Gives each triangle of the design surface a speed from the analysed field just beneath it, then
// sets mMeanSurfaceVelocity to the area-weighted mean of the counted ones. UpdateShape calls it
// again after a roll-back and saves the old mean beforehand, because this overwrites it.
void TopoOptModel::ComputeSurfaceVelocity() {
  MMesh* mesh = sApi->GetSurfaceMesh(Surface(mDesignLevelSet));
  const double* points = sApi->GetPoints(mesh);
  const int n = std::max(0, sApi->GetCellCount(mesh));
  const int* triangles = sApi->GetCells(mesh);
  // Sized before the early returns, so the speeds match the triangle count and are zero when
  // nothing can be sampled. The mean velocity then keeps its former value.
  mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(n), 0.0);
  if (n == 0 || !points || !triangles) return;

  const TopoAlgrithomParams& p = mParams;
  std::vector<double>& sampled =
      mVelocityBase == VelocityBase::kStrainEnergy ? mEnergyDensity : mVonMisesStress;
  // Without analysed fields on this grid there is nothing to sample.
  if (sampled.size() < static_cast<std::size_t>(std::max(0, mGrid.mCount))) return;
  GridField field(mGrid, sampled.data());
  GridField levelSet(mGrid, sApi->GetLevelSetValues(Surface(mDesignLevelSet)));
  const double e = NormalisationScale(*this);

  const bool additive = p.additiveConstraints;
  const double alpha = p.maxOverhangAngleDeg;
  const double h = mGrid.mH;
  const AdditiveRule rule{ComputeOverhangBands(alpha),
                          alpha,
                          additive ? DirectionOf(p.makeDirection, MPoint()) : MPoint(),
                          h,
                          std::max(3.0 * h, p.minThickness + h),
                          std::max(2.5 * h, p.minThickness),
                          p.calcThickness,
                          mTriangleThickness,
                          levelSet};

  mSurfaceArea = 0.0;
  double weighted = 0.0;
  for (int i = 0; i < n; ++i) {
    const MPoint* v0 = MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * i]));
    const MPoint* v1 = MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * i + 1]));
    const MPoint* v2 = MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * i + 2]));
    const MPoint c = (*v0 + *v1 + *v2) * (1.0 / 3.0);
    // The sampling below takes this normal as pointing out of the material, which depends on the
    // mesh winding: corners (0,0,0), (1,0,0), (0,1,0) give -z. Reversed triangles would be sampled
    // outside.
    MPoint normal = (*v0 - *v1).Cross(*v2 - *v1);
    const double length = normal.Length();
    // A degenerate triangle keeps a zero normal and zero area: it is sampled at its centroid and
    // adds no weight to the mean.
    if (length > 0.0) normal = normal * (1.0 / length);
    const double area = length / 2.0;

    // A quarter voxel inwards, so that the value comes from the material side of the surface.
    const MPoint sample = c - normal * (0.25 * h);
    double q = field.ValueAt(sample, GridField::kValueFlag);
    // The field holds von Mises stress for this base too; squaring it matches the 1 / k² of
    // NormalisationScale.
    if (mVelocityBase == VelocityBase::kDistortionEnergy) q = q * q;
    const int pos = mGrid.IndexOfPoint(sample.x, sample.y, sample.z);
    const bool inside = pos > 0;
    bool selected = inside;
    if (additive) q = AdditiveSpeed(rule, i, c, normal, inside, q, e, selected);
    // A triangle that was not selected still moves normally when its load is more than 10 % above
    // the normalised level 1.
    if (selected || q > 1.1 / e) {
      const bool onGrid = pos >= 0 && static_cast<std::size_t>(pos) < mVoxelMask.size();
      const int mask = onGrid ? mVoxelMask[pos] : kOffGridMask;
      bool counted = false;
      q = ClassifiedSpeed(mask, q, e, counted);
      if (counted) {
        mSurfaceArea += area;
        weighted += q * area;
      }
      mAdvectSpeedOnSurf[i] = q;
    } else if (additive) {
      // The negative sign marks the triangle as held back for SignedAdvectionSpeed. The floor of
      // 0.1 / e keeps the value below zero even where the sample is 0.
      mAdvectSpeedOnSurf[i] = -std::max(0.1 / e, q);
    }
  }
  if (mSurfaceArea > 0.0) mMeanSurfaceVelocity = weighted / mSurfaceArea;
}

// Carries the triangle speeds to the voxels near the surface, smooths them, runs the milling
// filter on that field and scales each triangle by the factor of its centroid's voxel. UpdateShape
// must first have set the grid, tool data and array sizes of mMillingGrid and turned the speeds
// into signed ones.
void TopoOptModel::FilterVelocity() {
  BoundSurfaces* design = Surface(mDesignLevelSet);
  double* phi = sApi->GetLevelSetValues(design);
  const double h = mGrid.mH;
  const std::size_t count = static_cast<std::size_t>(std::max(0, mGrid.mCount));
  std::vector<double> geometryValues(count, 0.0), spread(count, 0.0);
  const std::size_t speeds = mAdvectSpeedOnSurf.size();
  if (phi) {
    for (std::size_t i = 0; i < count; ++i) {
      geometryValues[i] = h * phi[i];
      // Only voxels within 2.9 voxels of the zero level take a speed, the same band that the
      // advection moves; the rest stay 0.
      if (std::fabs(phi[i]) < 2.9) {
        const int t = sApi->GetVoxelSourceId(design, static_cast<int>(i));
        // The source id is checked against the speeds because it indexes a separately sized array.
        if (t >= 0 && static_cast<std::size_t>(t) < speeds) spread[i] = h * mAdvectSpeedOnSurf[t];
      }
    }
  }
  GridField geometry(mGrid, geometryValues.data());
  GridField velocity(mGrid, spread.data());
  AdvectField::LaplacianSmooth(velocity, 2);
  ApplyMillingFilter(mMillingGrid, geometry, velocity);

  MMesh* mesh = sApi->GetSurfaceMesh(design);
  const double* points = sApi->GetPoints(mesh);
  const int* triangles = sApi->GetCells(mesh);
  const int n = std::min(static_cast<int>(speeds), std::max(0, sApi->GetCellCount(mesh)));
  for (int i = 0; points && triangles && i < n; ++i) {
    const MPoint c = TriangleCentroid(points, triangles, i);
    const int v = mGrid.IndexOfPoint(c.x, c.y, c.z);
    if (v >= 0 && static_cast<std::size_t>(v) < mMillingGrid.mFactors.size())
      mAdvectSpeedOnSurf[i] *= mMillingGrid.mFactors[v];
  }
  std::ostringstream log;
  log << "\nGot filter of length: " << mMillingGrid.mFactors.size() << ", vs " << mVoxelCount
      << " voxels, and mAdvectSpeedOnSurf size is " << speeds << "\nVoxelsize: " << Printf("%f", h)
      << "\nFinished applying filter";
  AppendRunLog(log.str());
}

namespace {

// The filter settings of this step: the schemes chosen, the directions and
// the thickness range; the chain is built afresh.
void FillFilterSettings(ManufacturingFilterSettings& s, const TopoAlgrithomParams& p, const MeshGrid& grid,
                        const DieCastingSchemes& schemes, TopoOptModel* model) {
  const double h = grid.mH;
  s.mGrid = grid;
  s.mFilterFlags = schemes.bits;
  s.mPartingDirection = DirectionOf(p.openDirection, MPoint(1.0, 0.0, 0.0));
  s.mDraftAngle = std::clamp(p.draftAngle, 0.0, kLargestDraft);
  // Lengths are in metres, as the log's conversion to mm shows, so the maximum is capped at 20 mm.
  // The minimum is cut to that maximum first and then raised to at least one voxel: limits of 30
  // and 50 mm with 1 mm voxels both become 20 mm.
  s.mMaxThickness = std::min(p.thicknessControlMax, 0.02);
  s.mMinThickness = std::max(h, std::min(p.thicknessControlMin, s.mMaxThickness));
  s.mFilterChain.reset();
  s.mGridVoxelCount = s.mGrid.mCount;
  s.mIteration = 0;
  s.mEjectScheme = schemes.ejectScheme;
  s.mThicknessScheme = schemes.thicknessScheme;
  s.mMaxThicknessFactor = 0.0;
  s.mMinThicknessFactor = 0.0;
  s.mModel = model;
}

// The log lines that announce the filters of this step.
std::string FilterSettingsText(const TopoAlgrithomParams& p, const ManufacturingFilterSettings& s,
                               const DieCastingSchemes& schemes) {
  std::ostringstream text;
  text << "\n\tApplying injection molding filter:" << "\n\t\tFilter type = " << schemes.bits;
  if (p.thcknessControlScheme > 0) {
    text << "\n\t\tThicknesses: Target min = " << s.mMinThickness * 1000.0 << " mm, max = " << s.mMaxThickness * 1000.0
         << " mm. Scheme = " << p.thcknessControlScheme << ", actual scheme = " << schemes.thicknessScheme;
  }
  if (p.ejectScheme > 0) {
    // Prints the direction as given, with 0 for absent entries, not the normalised or fallback
    // direction that the filter receives.
    const auto at = [&](std::size_t i) { return i < p.openDirection.size() ? p.openDirection[i] : 0.0; };
    text << "\n\t\tEjectability: Draft = " << p.draftAngle << ". Parting direction = [" << at(0) << " " << at(1)
         << " " << at(2) << "]. Scheme = " << p.ejectScheme << ", actual scheme = " << schemes.ejectScheme;
  }
  return text.str();
}

// The convergence of the thickness and ejectability constraints, for the log.
void ReportFilterConvergence(std::ostringstream& report, const TopoOptModel& m) {
  const TopoAlgrithomParams& p = m.mParams;
  const ManufacturingFilterSettings& s = m.mFilterSettings;
  if (p.thcknessControlScheme > 0) {
    double maxChange = 0.0, minChange = 0.0;
    report << "\n\t\tThickness factors: min = " << s.mMinThicknessFactor << ", max = " << s.mMaxThicknessFactor;
    // Only the change is used here, not the verdict. It reads 0.5 until a history with a positive
    // sum has ten entries, and 0 for an empty one.
    HistoryConverged(maxChange, m.gMaxThicknessFactorHistory, 0.01, 0.1);
    HistoryConverged(minChange, m.gMinThicknessFactorHistory, 0.01, 0.1);
    report << "\n\t\tThickness constraint convergence: min = " << minChange << ", max = " << maxChange;
  }
  if (p.ejectScheme > 0) {
    double noDraft = 0.0, draft = 0.0;
    HistoryConverged(noDraft, m.gUndercutNoDraftHistory, 0.01, 1e-6);
    HistoryConverged(draft, m.gUndercutHistory, 0.01, 1e-4);
    report << "\n\t\tEjectability constraint convergence = " << noDraft << ", " << draft;
  }
}

// The name of the step's result shape: numbered when every iteration keeps its
// own.
std::string ResultShapeName(bool keepIterationShapes, std::size_t shapeCount) {
  if (!keepIterationShapes) return "OptimumShape";
  char numbered[32];
  // Numbers start at zero, so five stored shapes give OptShape0004.
  std::snprintf(numbered, sizeof numbered, "OptShape%04d", shapeCount == 0 ? 0 : static_cast<int>(shapeCount) - 1);
  return numbered;
}

// Adds to the result shape, per point, the thickness and ejectability fields
// of the chain's filters that ran.
void AugmentShapeArrays(vtkPolyData* shape, const MeshGrid& grid, CompositeFilterOperator& chain,
                        const DieCastingSchemes& schemes) {
  const auto augment = [&](const char* filterName, const char* arrayName) {
    // The chain yields one value per voxel for a filter it contains; a filter that is absent adds
    // no array.
    double* values = chain.Find(filterName);
    if (!values) return;
    GridField sampled(grid, values);
    vtkNew<vtkFloatArray> array;
    array->SetName(arrayName);
    array->SetNumberOfComponents(1);
    array->SetNumberOfTuples(shape->GetNumberOfPoints());
    for (vtkIdType j = 0; j < shape->GetNumberOfPoints(); ++j) {
      double x[3];
      shape->GetPoint(j, x);
      array->SetValue(j, static_cast<float>(sampled.ValueAt(x[0], x[1], x[2], GridField::kValueFlag)));
    }
    // The point data keeps its own reference, so the array outlives the vtkNew. An array of the
    // same name is replaced.
    shape->GetPointData()->AddArray(array);
  };
  if (schemes.thicknessScheme == 3 || schemes.thicknessScheme == 4) augment("Thickness filter", "ThicknessesAugment");
  if (schemes.ejectScheme > 0) augment("Ejectability", "EjectabilityAugment");
}

}  // namespace

// Builds the filter chain for this step, passes each triangle speed through it at the centroid,
// logs the convergence and adds the filter fields to the result shape. UpdateShape calls it after
// the speeds are signed and before the level set is advected, so the filtered speeds drive the
// step.
void TopoOptModel::ApplyManufacturingFilters() {
  const TopoAlgrithomParams& p = mParams;
  const DieCastingSchemes schemes = ChooseDieCastingSchemes(*this);
  const double h = mGrid.mH;
  ManufacturingFilterSettings& s = mFilterSettings;
  // Done before the check for no bits, so the settings describe this step and an earlier chain is
  // dropped even when no filter runs.
  FillFilterSettings(s, p, mGrid, schemes, this);
  if (schemes.bits == 0) return;

  Stopwatch timer;
  AppendRunLog(FilterSettingsText(p, s, schemes));

  BoundSurfaces* design = Surface(mDesignLevelSet);
  const double* phi = sApi->GetLevelSetValues(design);
  std::vector<double> geometryValues(static_cast<std::size_t>(std::max(0, mGrid.mCount)), 0.0);
  // Converts the level set from voxels to lengths; without level-set values the geometry stays
  // zero.
  for (std::size_t i = 0; phi && i < geometryValues.size(); ++i) geometryValues[i] = h * phi[i];
  GridField geometry(mGrid, geometryValues.data());
  MMesh* mesh = sApi->GetSurfaceMesh(design);
  const double* points = sApi->GetPoints(mesh);
  const int* triangles = sApi->GetCells(mesh);
  const int n = std::max(0, sApi->GetCellCount(mesh));
  // Replaces the zero that FillFilterSettings stored, and must come before the chain is built from
  // these settings.
  s.mIteration = static_cast<std::uint64_t>(mIteration);

  BuildManufacturingFilterChain(s, geometry, mElementVoxels, mDesignLevelSet);

  std::ostringstream report;
  const std::shared_ptr<CompositeFilterOperator> chain = s.mFilterChain;
  if (chain) {
    report << "\n\t\tFilter: " << chain->Name() << "; mAdvectSpeedOnSurf size: " << mAdvectSpeedOnSurf.size();
    // Bounded by both counts, since the speeds and the current mesh are sized separately.
    const int m = std::min(n, static_cast<int>(mAdvectSpeedOnSurf.size()));
    for (int i = 0; points && triangles && i < m; ++i) {
      mAdvectSpeedOnSurf[i] = chain->Evaluate(mAdvectSpeedOnSurf[i], TriangleCentroid(points, triangles, i));
    }
    ReportFilterConvergence(report, *this);
  }
  report << "\n\t\tTime used for filtering: " << timer.ElapsedMilliseconds() / 1000.0 << " s";
  AppendRunLog(report.str());
  if (!chain) return;

  const auto found = mResultShapes.find(ResultShapeName(mKeepIterationShapes, mResultShapes.size()));
  vtkPolyData* shape = found != mResultShapes.end() ? found->second.Get() : nullptr;
  if (shape) AugmentShapeArrays(shape, mGrid, *chain, schemes);
  // Drops the member's reference; the local one ends with this call, after the fields have been
  // read.
  s.mFilterChain.reset();
}

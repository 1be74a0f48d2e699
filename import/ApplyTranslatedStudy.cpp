/*
 * Hands a translated study to the optimiser's facade in a fixed sequence: regions, starting shape,
 * voxel size and domain, objective, material, symmetry planes, manufacturing constraints, then
 * loads and constraints. The order matters, since the voxel size is chosen with the keep-in
 * regions and then goes into the domain and the objective, and loads look up regions added
 * earlier. The helpers before the entry point each cover one kind of input. Input they refuse ends
 * in a thrown RunError whose text starts with a numbered error code.
 */
#include "import/ApplyTranslatedStudy.h"

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkXMLPolyDataReader.h>

#include <set>
#include <string>
#include <vector>

#include "appbase/Error.h"
#include "appbase/ITovrane.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "geometryio/ObrentisGeometryFile.h"
#include "schema/Studies.h"
#include "import/ChooseVoxelSize.h"
#include "import/MaterialCheck.h"
#include "import/ReadRawTriangleFile.h"
#include "import/ShapeCheck.h"
#include "import/LoadChecks.h"
#include "import/SolutionDomain.h"
#include "platform/FileSystem.h"

namespace {

constexpr char kUnknownRegion[] = "ERROR(1001): Unknown geometry region in Tovrane Data";
constexpr char kInvalidObjective[] = "ERROR(1004): Invalid optimiation objective";
constexpr char kNoMaterial[] = "ERROR(1005): Material not supplied";
constexpr char kUnknownPressureDatum[] = "ERROR(1006): Unknown datum type for pressure load - [";
constexpr char kUnknownLoadDatum[] = "ERROR(1007): Unknown datum type for load - [";
constexpr char kUnknownLoad[] = "ERROR(1008): Unknown datum type for load - [";
constexpr char kUnknownConstraintDatum[] = "ERROR(1009): Unknown datum type for constraint - [";
constexpr char kRegionNotHeld[] = "ERROR(1034): Load or constraint on a region the optimiser does not hold - [";
constexpr char kInvalidInitialShape[] = "ERROR(1060): Invalid initial shape";
constexpr char kInvalidMilling[] = "ERROR(1063): Milling Constraints incorrectly defined.";
constexpr char kOverhangInDegrees[] =
    "WARNING(0003): Maximumum overhang angle appears to be in degrees instead of radians";
constexpr char kRestartRegion[] = "initial";

// The grid the optimiser may build from the voxel size chosen here.
constexpr std::uint64_t kMaxModelVoxelCount = 16000000;
constexpr double kPi = 3.141592653589793;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRightAngle = 90.0;
constexpr int kMillingTwoAxis = 4;
const char* const kMillingNames[] = {"2.5D", "Three axis", "Four axis", "Five axis", "Two Axis"};

std::string Bracketed(const char* prefix, const std::string& loadCase) {
  return std::string(prefix) + loadCase + "]";
}

std::string Text(const Vec3& v) {
  return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

std::vector<double> Flatten(const std::vector<std::array<double, 6>>& segments) {
  std::vector<double> values;
  values.reserve(segments.size() * 6);
  for (const auto& s : segments) values.insert(values.end(), s.begin(), s.end());
  return values;
}

// Refuses a restart shape file that is cut, lies about its size or holds a
// point the voxeliser cannot place.
[[noreturn]] void RefuseRestartShape(const std::string& path, const std::string& fault) {
  throw tovrane::RunError(std::string(kInvalidInitialShape) + " - [" + path + "]: " + fault);
}

// The restart shape by its extension; null when no reader gives a surface.
vtkSmartPointer<vtkPolyData> ReadRestartShape(const RunContext& context, const std::string& path) {
  // A device or a pipe never ends: only regular files are read.
  if (!platform::IsRegularFile(path)) return nullptr;
  // A stored outcome's shape is a payload of the project: read from within
  // the root only. A shape file named on the command line may lie anywhere.
  if (!context.mRestartOutcomeId.empty()) {
    const std::string outside = OutsideRootFault(path, platform::RealPath(context.mRoot));
    if (!outside.empty()) RefuseRestartShape(path, outside);
  }
  if (HasExtension(path, "stl")) {
    // The context flag says that a file with this extension holds raw triangles, so it goes to
    // that reader instead of the STL one.
    if (context.mOutcomeGeometryBinary) return ReadRawTriangleFile(path);
    const std::string fault = StlFileFault(path);
    if (!fault.empty()) RefuseRestartShape(path, fault);
    vtkNew<vtkSTLReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    // The returned smart pointer takes its own reference to the output, so the surface outlives
    // the local reader.
    return reader->GetOutput();
  }
  if (HasExtension(path, "obrentis")) {
    // SafeDownCast gives null when the file holds some other kind of data, which the caller treats
    // like an unreadable file.
    return vtkPolyData::SafeDownCast(ReadObrentisGeometryFile(path, nullptr, TextureDecoding::Skip));
  }
  if (HasExtension(path, "vtp")) {
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    return reader->GetOutput();
  }
  return nullptr;
}

// The refusal of a starting shape that cannot be read, with the reason, and
// for a text that names no file the study's outcomes, which --restart takes
// by identifier.
std::string InitialShapeRefusal(const RunContext& context) {
  const std::string& path = context.mRestartShapeFile;
  std::string text = kInvalidInitialShape;
  // The cases run from the most specific to the least: an outcome chosen by identifier, then a
  // path that exists but gave no surface, then a text that names nothing on disk.
  if (!context.mRestartOutcomeId.empty()) {
    return text + " - the shape of outcome [" + context.mRestartOutcomeId + "] cannot be read [" + path + "]";
  }
  if (platform::GetPathKind(path) != platform::PathKind::Missing) {
    return text + " - [" + path + "] is not a readable shape file (.stl, .obrentis or .vtp)";
  }
  text += " - [" + path + "] is neither an outcome of the study nor a file";
  // Only a study derived from SolverStudyBase can be asked for its outcomes. For another kind, or
  // no study at all, the cast gives null and the text ends without a list.
  auto* study = dynamic_cast<const ObrentisDataModel::SolverStudyBase*>(context.mStudy.get());
  if (!study) return text;
  const auto& outcomes = study->GetDesignOutcomes();
  if (outcomes.empty()) return text + "\nThe study has no stored outcomes";
  text += "\nOutcomes of the study (--restart takes the identifier):";
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    text += "\n" + std::string(outcomes[i]->GetId()) + " " + outcomes[i]->GetName();
  }
  return text;
}

// The facade finds the region of a load or constraint among the regions it
// holds; one it does not hold would leave the load out of the problem.
void RequireHeld(bool accepted, const std::string& loadCase, const std::string& region) {
  if (!accepted) throw tovrane::RunError(std::string(kRegionNotHeld) + loadCase + "], [" + region + "]");
}

// Picks the facade call by load kind and then by the datum the load acts on. The number identifies
// the load case to the facade, while the loadCase text is used only in error messages. Each
// handled combination returns, and any other reaches a throw.
void ApplyLoad(ITovrane& facade, int number, const std::string& loadCase, const TranslatedLoad& load) {
  const TranslatedDatum& datum = load.datum;
  const std::string& region = datum.geometryId;
  switch (load.loadKind) {
    case kLoadPressure:
      if (datum.kind != kDatumFaces) throw tovrane::RunError(Bracketed(kUnknownPressureDatum, loadCase));
      RequireHeld(facade.AddPressureLoad(number, region, load.magnitude, datum.faceIds), loadCase, region);
      return;
    case kLoadForce:
      switch (datum.kind) {
        case kDatumVolume:
          RequireHeld(facade.AddVolumeLoad(number, region, load.vector), loadCase, region);
          return;
        case kDatumFaces:
          RequireHeld(facade.AddFacesLoad(number, region, load.vector, datum.faceIds), loadCase, region);
          return;
        case kDatumPoint:
          // Every point carries the whole force.
          for (const Vec3& point : datum.points) {
            // Three points and a force of 100 give three loads of 100, so 300 in total. An empty
            // list adds nothing and raises no error.
            RequireHeld(facade.AddPointLoad(number, region, load.vector, point), loadCase, region);
          }
          return;
        case kDatumLine:
          RequireHeld(facade.AddLineLoad(number, region, load.vector, Flatten(datum.segments)), loadCase, region);
          return;
        case kDatumPin:
          // A pin load passes the faces as well as the axis and radius; the pin constraint below
          // passes the axis and radius only.
          RequireHeld(facade.AddPinLoad(number, region, load.vector, datum.axisStart, datum.axisEnd, datum.radius,
                                        datum.faceIds),
                      loadCase, region);
          return;
        default:
          throw tovrane::RunError(Bracketed(kUnknownLoadDatum, loadCase));
      }
    case kLoadMoment:
      switch (datum.kind) {
        case kDatumFaces:
          RequireHeld(facade.AddFacesMomentLoad(number, region, load.vector, load.magnitude, datum.faceIds),
                      loadCase, region);
          return;
        case kDatumPin:
          RequireHeld(facade.AddAxisMomentLoad(number, region, load.vector, datum.axisStart, datum.axisEnd,
                                               datum.radius),
                      loadCase, region);
          return;
        default:
          throw tovrane::RunError(Bracketed(kUnknownLoadDatum, loadCase));
      }
    // The region is not passed to the facade in this case; it serves only the message if the call
    // is refused.
    case kLoadAcceleration:
      // A linear acceleration acts on the whole body: no region.
      RequireHeld(facade.AddBodyForceLoad(number, load.vector), loadCase, region);
      return;
    default:
      throw tovrane::RunError(Bracketed(kUnknownLoad, loadCase));
  }
}

// Works like ApplyLoad but with one level of choice, since constraints differ only by datum. Every
// call carries the same degree-of-freedom flags, and a datum with several points makes one
// constraint for each of them under the same load case number.
void ApplyConstraint(ITovrane& facade, int number, const std::string& loadCase,
                     const TranslatedConstraint& constraint) {
  const TranslatedDatum& datum = constraint.datum;
  const std::string& region = datum.geometryId;
  const DofFlags& dof = constraint.dofFree;
  switch (datum.kind) {
    case kDatumVolume:
      RequireHeld(facade.AddVolumeConstraint(number, region, dof), loadCase, region);
      return;
    case kDatumFaces:
      RequireHeld(facade.AddFacesConstraint(number, region, dof, datum.faceIds), loadCase, region);
      return;
    case kDatumPoint:
      for (const Vec3& point : datum.points) {
        RequireHeld(facade.AddPointConstraint(number, region, dof, point), loadCase, region);
      }
      return;
    case kDatumLine:
      RequireHeld(facade.AddLineConstraint(number, region, dof, Flatten(datum.segments)), loadCase, region);
      return;
    case kDatumPin:
      RequireHeld(facade.AddPinConstraint(number, region, dof, datum.axisStart, datum.axisEnd, datum.radius),
                  loadCase, region);
      return;
    default:
      throw tovrane::RunError(Bracketed(kUnknownConstraintDatum, loadCase));
  }
}

// Gives the facade's own answer, and false for an unknown kind, so the caller needs one test for
// both. The minimise-mass call takes no reduction target, and only the stiffness call is also
// given the target mass.
bool ApplyObjective(ITovrane& facade, const TranslatedStudy& study, double h) {
  switch (study.objectiveKind) {
    case kObjectiveMassTarget:
      return facade.SetMassTargetObjective(study.targetReductionPercent, study.safetyFactor, h);
    case kObjectiveMaximizeStiffness:
      return facade.SetMaximizeStiffnessObjective(study.targetReductionPercent, study.safetyFactor, h,
                                                  study.targetMass);
    case kObjectiveMinimizeMass:
      return facade.SetMinimizeMassObjective(study.safetyFactor, h);
    default:
      return false;
  }
}

// The facade gets the overhang angle in degrees, above 0 and up to 90. The study's value is read
// as radians up to pi and as degrees beyond it: 0.7854 becomes 45, and 45 stays 45 with a warning.
void ApplyAdditive(ITovrane& facade, const TranslatedAdditive& additive) {
  double angle = additive.overhangAngle;
  if (angle > kPi) {
    Report("warning", "overhang", "degrees", kOverhangInDegrees);
  } else {
    angle *= kDegreesPerRadian;
  }
  // The negated test also catches NaN. Zero, negative and too large angles all become 90; 2
  // radians, for example, is 114.6 degrees and ends as 90.
  if (!(angle > 0.0) || angle > kRightAngle) angle = kRightAngle;
  facade.SetAdditiveConstraints(additive.makeDirection, angle, additive.minimumWallThickness);
}

void ApplyMilling(ITovrane& facade, const TranslatedMilling& milling, double h) {
  const int type = milling.millingType;
  // The range check must come before the name lookups below, which use the type as an array index.
  if (type < 0 || type > kMillingTwoAxis) throw tovrane::RunError(kInvalidMilling);
  if (type == kMillingTwoAxis) {
    Report("info", "Cutting", "milling type", std::string("Use [") + kMillingNames[type] + "] cutting filter");
  } else {
    Report("info", "milling", "milling type", std::string("Use [") + kMillingNames[type] + "] milling filter");
    Report("info", "milling", "tool tip radius", "Tool tip radius [" + std::to_string(milling.toolRadius) + "] (m)");
    Report("info", "milling", "tool head radius",
           "Tool head radius [" + std::to_string(milling.headRadius) + "] (m)");
    Report("info", "milling", "tool length", "Tool length [" + std::to_string(milling.toolLength) + "] (m)");
    // This is only a message, as the domain was already set up when this runs. With h = 0.002 and
    // a head radius of 0.03 it gives 0.040000.
    Report("info", "dimension", "domain expansion",
           "Solution domain expanded by [" + std::to_string(5.0 * h + milling.headRadius) + "] (m)");
  }
  const std::vector<Vec3> directions = milling.directions;
  facade.SetMillingConstraints(true, type, true, milling.toolRadius, milling.headRadius, milling.toolLength,
                               directions);
}

void ApplyDieCasting(ITovrane& facade, const TranslatedDieCasting& die) {
  // A type of 0 or less only leaves out the report lines. The facade still receives all the
  // values, with both types beside them.
  if (die.draftType > 0) {
    Report("info", "DC or IM", "Draft angle", std::to_string(die.draftAngle));
    Report("info", "DC or IM", "Open direction", Text(die.ejectionDirection));
  }
  if (die.thicknessType > 0) {
    Report("info", "DC or IM", "Max thickness", std::to_string(die.maximumThickness));
    Report("info", "DC or IM", "Min thickness", std::to_string(die.minimumThickness));
    Report("info", "DC or IM", "Thickness scheme", std::to_string(die.thicknessType));
  }
  facade.SetDieCastingConstraints(die.draftAngle, die.ejectionDirection, die.maximumThickness,
                                  die.minimumThickness, die.draftType, die.thicknessType);
}

}  // namespace

// Returns true or throws; no path returns false. Facade calls made before a throw are not undone
// here, so after an error the facade has been given only part of the study.
bool ApplyTranslatedStudy(RunContext& context, TranslatedStudy& study, ITovrane& facade) {
  // Regions by kind, in identifier order.
  RegionSurfaces keepIn, keepOut, seeds;
  for (const auto& [id, geometry] : study.geometries) {
    switch (geometry.regionKind) {
      case kRegionKeepIn:
        keepIn.emplace(id, geometry.surface);
        break;
      case kRegionKeepOut:
        keepOut.emplace(id, geometry.surface);
        break;
      case kRegionSeed:
        seeds.emplace(id, geometry.surface);
        break;
      default:
        throw tovrane::RunError(kUnknownRegion);
    }
  }

  // Without keep-in regions, the seeds and keep-outs carry the loads and
  // constraints, without being kept in.
  bool isKeepIn = true;
  // After this the regions sit in keepIn as well as in their own map. A keep-out then goes to the
  // facade twice, once as a carrier with the flag false and once as a keep-out, and
  // ChooseVoxelSize sees the added regions too.
  if (keepIn.empty()) {
    keepIn.insert(seeds.begin(), seeds.end());
    keepIn.insert(keepOut.begin(), keepOut.end());
    isKeepIn = false;
  }
  for (const auto& [id, surface] : keepIn) facade.AddKeepInGeometry(id, surface, isKeepIn);
  for (const auto& [id, surface] : keepOut) facade.AddKeepOutGeometry(id, surface);

  // A restart shape takes the place of the study's seeds as the starting shape. The seeds map
  // stays filled, because the pass below still looks up seeds that carry loads.
  if (context.mRestartShapeFile.empty()) {
    for (const auto& [id, surface] : seeds) facade.AddSeedGeometry(id, surface);
  } else {
    const vtkSmartPointer<vtkPolyData> shape = ReadRestartShape(context, context.mRestartShapeFile);
    if (!shape) throw tovrane::RunError(InitialShapeRefusal(context));
    const std::string fault = ShapeCoordinateFault(shape);
    if (!fault.empty()) RefuseRestartShape(context.mRestartShapeFile, fault);
    facade.AddSeedGeometry(kRestartRegion, shape);
  }

  // The facade finds a load's region among the keep-in regions: a seed that
  // carries a load or constraint goes there too.
  std::set<std::string> loadBearingSeeds;
  // Collecting into a set adds a seed once even when several loads name it. Constraints are
  // scanned as well, because ApplyConstraint also throws for a region the facade does not hold.
  for (const auto& [id, loadCase] : study.loadCases) {
    for (const TranslatedLoad& load : loadCase.loads) {
      if (seeds.count(load.datum.geometryId)) loadBearingSeeds.insert(load.datum.geometryId);
    }
    for (const TranslatedConstraint& constraint : loadCase.constraints) {
      if (seeds.count(constraint.datum.geometryId)) loadBearingSeeds.insert(constraint.datum.geometryId);
    }
  }
  for (const std::string& id : loadBearingSeeds) {
    // If there were no keep-in regions, keepIn already holds every seed and nothing is added here.
    // Otherwise the false marks the seed as a carrier that is not kept in.
    if (!keepIn.count(id)) facade.AddKeepInGeometry(id, seeds.at(id), false);
  }

  const double h = ChooseVoxelSize(context, study, keepIn);
  SetupSolutionDomain(study, h);
  facade.SetMaxVoxelCount(kMaxModelVoxelCount);

  // A refused objective would leave the run on defaults the study never set.
  if (!ApplyObjective(facade, study, h)) throw tovrane::RunError(kInvalidObjective);

  const auto material = study.materials.find(study.materialId);
  if (material == study.materials.end()) throw tovrane::RunError(kNoMaterial);
  const TranslatedMaterial& m = material->second;
  if (const std::string fault = MaterialFault(m.density, m.youngModulus, m.poissonRatio, m.strength); !fault.empty())
    throw tovrane::RunError(std::string(kNoMaterial) + " - [" + m.name + "]: " + fault);
  facade.SetMaterial(m.name, m.density, m.youngModulus, m.poissonRatio, m.strength);

  // A plane's distance is measured from the centre of the solution domain.
  const DomainBox box = ComputeSolutionDomain(study);
  Vec3 centre{};
  // The bounds hold the three lower values first and then the three upper ones, so axis and axis +
  // 3 are the two ends.
  for (int axis = 0; axis < 3; ++axis) centre[axis] = 0.5 * (box.bounds[axis] + box.bounds[axis + 3]);
  for (const TranslatedSymmetryPlane& plane : study.symmetryPlanes) {
    const Vec3& n = plane.normal;
    double offset = 0.0;
    // Sums the dot product of the normal with a point on the plane, and the facade is given the
    // negated sum, as d in n . x + d = 0. With normal (1, 0, 0), centre x 0.2 and distance 0.05,
    // the offset is 0.25 and -0.25 is passed. The distance is a true length only for a unit
    // normal.
    for (int axis = 0; axis < 3; ++axis) offset += n[axis] * (centre[axis] + plane.distance * n[axis]);
    facade.AddSymmetryPlane(n, -offset);
  }

  if (study.additive.enabled) ApplyAdditive(facade, study.additive);
  if (study.milling.enabled) ApplyMilling(facade, study.milling, h);
  if (study.dieCasting.enabled) ApplyDieCasting(facade, study.dieCasting);

  int number = 0;
  // Load cases are numbered from 0 in iteration order. The number goes up once per case, even for
  // one with no loads, so a case's loads and constraints share one number.
  for (const auto& [id, loadCase] : study.loadCases) {
    for (const TranslatedLoad& load : loadCase.loads) ApplyLoad(facade, number, id, load);
    for (const TranslatedConstraint& constraint : loadCase.constraints) {
      ApplyConstraint(facade, number, id, constraint);
    }
    ++number;
  }

  if (study.restart.valid) facade.RestoreFromOutcome(study.restart);
  // Called whether or not gravity is on; the flag carries that to the facade.
  facade.SetGravity(study.gravity.isOn, study.gravity.acceleration);
  return true;
}

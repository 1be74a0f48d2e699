/*
 * Holds one optimisation study as nested plain structs, with TranslatedStudy at the root.
 * Geometries, load cases, materials and datum lists sit in maps keyed by text; manufacturing
 * limits, gravity and restart values are direct members. Each load and constraint embeds its own
 * datum by value, so it can be read without a lookup in the study's datum map. Copying a study
 * copies its lists but shares the surfaces, so a change to a surface shows in both copies.
 */
#pragma once
// The intermediate record between a loaded data-model study and the optimiser
// facade: plain values, strings, ordered maps, lists and shared surface
// handles only, so that the facade side never touches data-model objects.
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Enough for the smart pointer below; code that works on the surface itself includes
// vtkPolyData.h.
class vtkPolyData;

// Region kinds of a translated geometry.
enum RegionKind : std::int32_t { kRegionNone = 0, kRegionKeepIn = 1, kRegionKeepOut = 2, kRegionSeed = 3 };
// Has no zero value, and TranslatedDatum::kind starts at 0, so a datum that was never filled
// matches no kind. LoadKind and TranslatedLoad::loadKind follow the same pattern.
enum DatumKind : std::int32_t { kDatumVolume = 1, kDatumFaces = 2, kDatumPoint = 3, kDatumLine = 4, kDatumPin = 5 };
enum LoadKind : std::int32_t { kLoadPressure = 1, kLoadForce = 2, kLoadMoment = 3, kLoadAcceleration = 4 };
enum ObjectiveKind : std::int32_t {
  kObjectiveNone = 0,
  kObjectiveMassTarget = 1,
  kObjectiveMaximizeStiffness = 2,
  kObjectiveMinimizeMass = 3
};
// Zero is the legacy mode, but a new TranslatedStudy starts as automatic, so a zeroed mode is not
// the default one.
enum ResolutionMode : std::int32_t {
  kResolutionLegacy = 0,
  kResolutionAutomatic = 1,
  kResolutionFactor = 2,
  kResolutionSpecified = 3,
  kResolutionDivision = 4
};

struct TranslatedGeometry {
  std::int32_t regionKind = kRegionNone;
  vtkSmartPointer<vtkPolyData> surface;
};

struct TranslatedDatum {
  std::int32_t kind = 0;
  std::string referenceId;
  std::string geometryId;
  std::vector<std::int32_t> faceIds;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 6>> segments;
  // The empty braces zero the three numbers; without them a default-made datum would hold
  // indeterminate values.
  std::array<double, 3> axisStart{};
  std::array<double, 3> axisEnd{};
  double radius = 0.0;
};

struct TranslatedLoad {
  std::int32_t loadKind = 0;
  TranslatedDatum datum;
  double magnitude = 0.0;
  std::array<double, 3> vector{};
};

struct TranslatedConstraint {
  TranslatedDatum datum;
  std::array<std::int32_t, 3> dofFree{};
};

struct TranslatedLoadCase {
  std::vector<TranslatedLoad> loads;
  std::vector<TranslatedConstraint> constraints;
};

struct TranslatedMaterial {
  std::string name;
  double density = 0.0;
  double youngModulus = 0.0;
  double poissonRatio = 0.0;
  double strength = 0.0;
};

struct TranslatedSymmetryPlane {
  double distance = 0.0;
  std::array<double, 3> normal{};
};

struct TranslatedAdditive {
  bool enabled = false;
  std::array<double, 3> makeDirection{};
  double overhangAngle = 0.0;
  double minimumWallThickness = 0.0;
};

struct TranslatedMilling {
  std::int32_t millingType = 0;
  double toolRadius = 0.0;
  double headRadius = 0.0;
  double toolLength = 0.0;
  std::vector<std::array<double, 3>> directions;
  bool enabled = false;
};

struct TranslatedDieCasting {
  bool enabled = false;
  double draftAngle = 0.0;
  std::array<double, 3> ejectionDirection{};
  // Unlike the other lengths here, the thickness limits do not start at zero: an unfilled record
  // spans 1 to 20.
  double maximumThickness = 20.0;
  double minimumThickness = 1.0;
  std::int32_t draftType = 0;
  std::int32_t thicknessType = 0;
};

struct TranslatedGravity {
  bool isOn = false;
  std::array<double, 3> acceleration{};
};

// Values of a stored outcome to restart from.
struct TranslatedRestart {
  // Tells an unfilled record from a filled one, since iteration 0 and zero volumes are also the
  // defaults.
  bool valid = false;
  // Unsigned, while RunContext::mRestartIteration is signed, so passing the number between them
  // converts it.
  std::uint64_t iteration = 0;
  std::string shapeFile;
  std::vector<double> strainEnergyHistory;
  std::array<double, 6> boundingBox{};
  double initialVolume = 0.0;
  double nextRefineReduction = 0.0;
  double voxelSize = 0.0;
};

struct TranslatedStudy {
  // Ordered maps make a walk over the entries follow the keys, whatever order they were added in.
  std::map<std::string, TranslatedGeometry> geometries;
  std::map<std::string, TranslatedLoadCase> loadCases;
  std::map<std::string, TranslatedMaterial> materials;
  std::int32_t objectiveKind = kObjectiveNone;
  std::int32_t resolutionMode = kResolutionAutomatic;
  double resolutionValue = 0.0;
  double safetyFactor = 0.0;
  double targetReductionPercent = 0.0;
  double targetMass = 0.0;
  // Has the key type of the materials map. Look it up with find: operator[] on an absent key would
  // insert a material of zero density and stiffness.
  std::string materialId;
  std::vector<TranslatedSymmetryPlane> symmetryPlanes;
  std::map<std::string, std::vector<TranslatedDatum>> datums;
  TranslatedAdditive additive;
  TranslatedMilling milling;
  TranslatedDieCasting dieCasting;
  TranslatedGravity gravity;
  TranslatedRestart restart;
};

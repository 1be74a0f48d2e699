#pragma once
// The settings that steer one optimisation, the material, and their JSON
// records. The model embeds one block (TopoOptModel::mParams) for its whole
// life; the facade fills it, the run settings adjust it, and the solver jobs,
// the level-set step and the filters read it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "MeshCommon/core/MPoint.h"

class JsonNode;

struct MaterialProperties {
  std::string materialName = "Steel 1045";
  double matDensity = 7850.0;
  double matEModulus = 2e11;
  double matPoissonRatio = 0.29;
  double matStrength = 5.85e8;
  double matViscosity = 1e9;
  double matThermalConductivity = 51.9;
  double matSpecificHeat = 0.486;
  // The eighth value of the record. The model's operations do not read it; it
  // travels with the other values to the Nastran deck writer and is not part
  // of the JSON record.
  double matAuxValue = 287.05;
};

struct TopoAlgrithomParams {
  double levelSetVoxelSize = 0.0;
  double solutionVoxelSize = 0.0;
  double safetyFactor = 2.0;
  double targetVolume = 0.0;
  double targetVolumeReductionInPercent = 100.0;
  // Target mass of the stiffness objective; 0 means none. Not in the record.
  double targetMass = 0.0;
  double maxReductionRatioPerIter = 0.025;
  std::int32_t noTopoOptRuns = 100;
  std::int32_t maxIterations = 0;
  // Tolerance of every equation solver.
  double tolerance = 1e-4;

  // Additive manufacturing.
  bool additiveConstraints = false;
  bool calcThickness = true;
  std::vector<double> makeDirection = {0.0, 0.0, 1.0};
  double maxOverhangAngleDeg = 30.0;
  double minThickness = 0.002;

  // Die casting.
  double draftAngle = 0.0;
  std::vector<double> openDirection = {0.0, 0.0, 1.0};
  double thicknessControlMax = 0.01;
  double thicknessControlMin = 0.002;
  std::int32_t ejectScheme = 0;
  std::int32_t thcknessControlScheme = 0;

  // Milling: the type is one of the MillingType codes (ModelCodes.h).
  bool millingEnabled = false;
  std::int32_t millingType = 2;
  bool millingUseSmoothedDirections = false;
  double millingToolTipRadius = 0.0;
  double millingToolLength = 0.0;
  double millingToolHeadRadius = 0.0;
  std::vector<MPoint> millingDirections;
  std::vector<std::vector<double>> millingHeightLevels;

  // Void settings of 2.5-axis milling.
  double strainStrength = 1.0;
  double stressStrength = 0.0;
  double geomStrength = 1.0;
  std::int32_t rampUpIters = 0;
  std::vector<std::int32_t> voidIters = {1, 30, 80};
  std::vector<double> voidThresholds = {0.2, 0.1, 0.1};
  double voidInset = -1.0;
  double voidThresholdDerating = 0.1;

  // Equation solvers.
  std::int32_t GPUdeviceId = 0;
  bool useGPUSolver = false;
  bool MultiGrid = true;
  std::int32_t SolverType = 1;
  std::int32_t SmoothType = 8;

  // Schedules: reduction percents ascending, safety factors descending.
  std::vector<double> volumeReductionLevels;
  std::vector<double> safetyFactorLevels;
  // The gravity acceleration x, y, z while gravity is on, else empty.
  std::vector<double> gravityFactor;

  MaterialProperties material;

  // Ordered inserts into the two schedules; a value within a small relative
  // distance of one already listed is left out. Reductions below 10 percent
  // are ignored and above 99 percent become 99; factors below 1 are ignored.
  void AddVolumeReductionLevel(double percent);
  void AddSafetyFactorLevel(double factor);

  // Milling is on and of this MillingType.
  bool MillingIs(std::int32_t type) const { return millingEnabled && millingType == type; }
};

// Append the parameter record, the material record, and the four numbers of a
// symmetry plane (normal x, y, z, offset) to an object, object and array node.
void WriteAlgorithmParamsJson(const TopoAlgrithomParams& params, JsonNode* node);
void WriteMaterialJson(const MaterialProperties& material, JsonNode* node);
void WriteVectorJson(const std::array<double, 4>& plane, JsonNode* node);

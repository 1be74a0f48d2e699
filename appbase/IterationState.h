#pragma once
// The results of the last optimisation iteration, filled by the facade and
// read by the run loop, the outcome export and the run-status records.
#include <vtkSmartPointer.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class vtkPolyData;

// Run state written by ITovrane::RunIteration.
enum RunState : int {
  kRunStateNotBuilt = 0,
  kRunStateRunning = 1,
  kRunStateConverged = 2,          // converged without reaching the objective
  kRunStateObjectiveReached = 3,
  kRunStateIterationLimit = 4,
};

struct IterationState {
  vtkSmartPointer<vtkPolyData> outputGeometry;
  double mass = 0.0;
  double volume = 0.0;
  double minimumFactorOfSafety = 0.0;
  double maximumVonMisesStress = 0.0;
  double maximumDisplacement = 0.0;
  std::string material;
  bool objective = false;
  double convergence = 0.0;
  std::int32_t iteration = 0;
  double size = 0.0;
  std::int32_t voxels = 0;
  double surfaceVMS = 0.0;
  double initialVolume = 0.0;
  double targetVolume = 0.0;
  double nextRefineReduction = 0.0;
  double gpuMemUsage = 0.0;
  std::int32_t solverThreads = 0;
  std::vector<double> strainEnergyHistory;
  std::array<double, 6> boundingBox{};
  std::uint64_t millingDirectionCount = 0;
  std::vector<bool> biDirectional;
  std::vector<std::vector<double>> millingDirections;
  std::vector<std::vector<double>> levels;

  IterationState();
  ~IterationState();
  IterationState(const IterationState&);
  IterationState& operator=(const IterationState&);
};

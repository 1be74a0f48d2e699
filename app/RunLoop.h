#pragma once
// The solver's run: device choice, study import, iterations, outcome saving,
// smoothing phase, stop file and the end state.
#include <cstdint>
#include <string>

class RunTimer;

void RunOptimization(std::string& root, std::string& studyId, int numberOfRuns, bool debug, bool studyDump,
                     bool protobuf, bool tovraneDm, double maxReductionPerIter, double volumeChangeThreshold,
                     bool outcomeGeometryObrentis, bool outcomeGeometryAscii, bool outcomeGeometryBinary,
                     int deviceMode, std::string& initialPath, bool useRefinement, std::string& nastranPath,
                     std::string restart, double voxelSize, int voxelDivision, bool smoothing,
                     double convergence, bool voxelFields, int gpuDeviceId, int* iterationCounter,
                     int* outcomeCounter, RunTimer& timer, std::uint64_t maxSolverThreads);

using RunOptimizationFunction = decltype(&RunOptimization);

#pragma once
// Entries of the outcome export that the run loop calls.
#include <string>

class RunContext;
struct IterationState;
struct TOVoxelData;
class vtkPolyData;

// What the run loop hands to SaveOutcome: where to record the outcome and
// the two counters it updates when an outcome was written.
struct OutcomeBinding {
  RunContext* context = nullptr;
  int* outcomeCounter = nullptr;
  bool* produced = nullptr;
};

// Writes the state's shape as outcome number *outcomeCounter; when written,
// reports it, adds 1 to the counter and sets the produced flag.
void SaveOutcome(const OutcomeBinding& binding, const IterationState& state, double runtime);
// Reports surface area, volume, mass and factor of safety of the outcome.
void ReportOutcomeStatistics(const void* unused, const IterationState& state);
// Debug output of an iteration's voxel fields.
void WriteVoxelFields(RunContext& context, TOVoxelData* data, bool allFields);
// Writes a shape by the extension of the path (obrentis, stl or vtp).
void WriteObrentisGeometry(RunContext& context, vtkPolyData* shape, const std::string& path);

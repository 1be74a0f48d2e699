#pragma once
// Pieces of the level-set step that the step itself, the volume control and
// the filter report share, and the parts of the step that tests drive alone.
#include <vector>

class TopoOptModel;
struct TopoAlgrithomParams;

// Settle test of a per-iteration value history. change receives the signed
// relative change of the last five values against the five before them (0.5
// with fewer than ten values, 0 for an empty or non-positive history). True
// when |change| is within the tolerance or the last value is below the bound.
bool HistoryConverged(double& change, const std::vector<double>& history, double tolerance, double bound);

// What the statistics pass over the analysed voxels finds.
struct StepMeasures {
  double largestStress = 0.0;      // G: the largest von Mises stress
  double largestAllowed = 0.0;     // H: the largest stress not above the allowable stress
  double overStressedShare = 0.0;  // I: share of the analysed volume above the allowable stress
  double governingStress = 0.0;    // S: the stress that sets the actual factor of safety
};

// Statistics, high-stress map, working safety factor and actual factor of
// safety of the analysed shape (the first five points of the step).
StepMeasures MeasureAnalysedShape(TopoOptModel& model);

// Advances the reduction and safety-factor schedules when the norm is below
// 0.025.
void AdvanceSchedule(TopoAlgrithomParams& params, double initialVolume, double norm);

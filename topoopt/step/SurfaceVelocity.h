#pragma once
// The rules of the surface velocity that the model applies per triangle.
class TopoOptModel;

// e: the factor that turns a sampled stress or energy value into a multiple
// of the current threshold (a value is at the threshold when value x e = 1).
double NormalisationScale(const TopoOptModel& model);

// Overhang bands of additive manufacturing for the overhang angle in degrees.
struct OverhangBands {
  double a1 = 0.0;
  double a2 = 0.0;
  double a3 = 0.0;
};
OverhangBands ComputeOverhangBands(double angleDeg);

// The overhang boost V of a triangle whose normal has the component s along the
// build direction; thin when its thickness is below the thin limit. q is the
// sampled value, e the normalisation scale.
double OverhangBoost(const OverhangBands& bands, double angleDeg, double s, bool thin, double q, double e);

// The speed of a selected triangle of mask class `mask` (1 design, 0 keep-in,
// 2 void; -1 off the grid) with sampled value q; counted tells whether it
// enters the mean velocity.
double ClassifiedSpeed(int mask, double q, double e, bool& counted);

// Filter bits and actual schemes of the die-casting filters at the model's
// current state.
struct DieCastingSchemes {
  int ejectScheme = 0;
  int thicknessScheme = 0;
  int bits = 0;
};
DieCastingSchemes ChooseDieCastingSchemes(const TopoOptModel& model);

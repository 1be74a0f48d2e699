#pragma once
// The rules by which a run approaches its objective and decides that it has
// converged. Two of them depart from the classic rules because, measured on
// studies nobody tuned, the classic ones end most runs below the target
// safety factor; each is a switch, and the classic rules are all off.
#include <string>

struct ConvergenceRules {
  // The working safety factor relaxes towards the target by 1 % per step
  // (classic: by 10 % while the over-stressed share is below 0.0003, else
  // by 2.5 %). A slow relaxation keeps the velocity threshold near the
  // factor that last over-stressed the shape, so removal does not run into
  // the same over-stress again a few steps later.
  bool slowRelaxation = true;
  // A converged step whose actual safety factor is below the target does not
  // end the run; the run goes on until a converged step meets the target or
  // the iteration limit (classic: the first converged step is final).
  bool convergedBelowTargetContinues = true;
  // After an update that added material (the volume grew) the relative volume
  // step stays as it was (classic: it grows by 25 %), so the removal that
  // follows a regrowth does not run faster into the over-stress it just
  // repaired.
  bool holdStepAfterRegrowth = false;
  // From the second time the run grows back after a step whose shape fell
  // below the target safety factor (a rebound), the volume of the last
  // shape that met the target before that failure becomes a floor: removal asks for no
  // more than the distance to the floor, so the volume stops there instead of
  // running again into the failure (classic: removal asks for a full volume
  // step on every step, so a run that has found the lightest shape meeting
  // the target keeps removing past it, fails, regrows and repeats). The
  // floor, when above the objective's target volume, also stands for it in
  // the volume term of the convergence norm, so a run held at the floor can
  // converge there.
  bool holdAboveFailure = true;

  // The classic rules: every departure off.
  static ConvergenceRules Classic() { return ConvergenceRules{false, false, false, false}; }
};

// The value of the run setting: "revised" (the default departures),
// "classic" (none), or a comma-separated list of departures to keep on
// ("slow-relaxation", "continue-below-target", "hold-step-after-regrowth",
// "hold-above-failure"). False for any other text.
[[nodiscard]] bool ParseConvergenceRules(const std::string& text, ConvergenceRules& rules);

// The setting's text for the rules: "revised", "classic" or the list.
std::string ConvergenceRulesText(const ConvergenceRules& rules);

// The relaxation factor of the working safety factor for an over-stressed
// share at or below 0.0004.
double WorkingFactorRelaxation(const ConvergenceRules& rules, double overStressedShare);

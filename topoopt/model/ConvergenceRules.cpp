/*
 * Translates the convergence switches to and from the text of the run setting, and picks the
 * relaxation factor that the slow-relaxation switch governs.
 */
#include "topoopt/model/ConvergenceRules.h"

#include <sstream>

namespace {

constexpr char kRevised[] = "revised";
constexpr char kClassic[] = "classic";
constexpr char kSlowRelaxation[] = "slow-relaxation";
constexpr char kContinueBelowTarget[] = "continue-below-target";
constexpr char kHoldStepAfterRegrowth[] = "hold-step-after-regrowth";
constexpr char kHoldAboveFailure[] = "hold-above-failure";

}  // namespace

// rules is assigned only on success, so a rejected text leaves the caller's switches as they were.
bool ParseConvergenceRules(const std::string& text, ConvergenceRules& rules) {
  if (text == kRevised) {
    rules = ConvergenceRules{};
    return true;
  }
  if (text == kClassic) {
    rules = ConvergenceRules::Classic();
    return true;
  }
  // A list starts from all switches off, not from the defaults: "slow-relaxation" alone turns the
  // other three off.
  ConvergenceRules parsed = ConvergenceRules::Classic();
  std::istringstream list(text);
  std::string name;
  bool any = false;
  // Names must match exactly, without spaces around the commas. An empty name, as between two
  // commas, is rejected, but one trailing comma passes because getline finds nothing after it.
  while (std::getline(list, name, ',')) {
    if (name == kSlowRelaxation) {
      parsed.slowRelaxation = true;
    } else if (name == kContinueBelowTarget) {
      parsed.convergedBelowTargetContinues = true;
    } else if (name == kHoldStepAfterRegrowth) {
      parsed.holdStepAfterRegrowth = true;
    } else if (name == kHoldAboveFailure) {
      parsed.holdAboveFailure = true;
    } else {
      return false;
    }
    any = true;
  }
  if (!any) return false;
  rules = parsed;
  return true;
}

// A new switch has to join both the comparison and the list below, or different rules would give
// the same text.
std::string ConvergenceRulesText(const ConvergenceRules& rules) {
  const auto same = [&](const ConvergenceRules& other) {
    return rules.slowRelaxation == other.slowRelaxation &&
           rules.convergedBelowTargetContinues == other.convergedBelowTargetContinues &&
           rules.holdStepAfterRegrowth == other.holdStepAfterRegrowth &&
           rules.holdAboveFailure == other.holdAboveFailure;
  };
  // The presets come first, so a list that spells out the default switches comes back as
  // "revised".
  if (same(ConvergenceRules{})) return kRevised;
  if (same(ConvergenceRules::Classic())) return kClassic;
  std::string text;
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!text.empty()) text += ',';
    text += name;
  };
  add(rules.slowRelaxation, kSlowRelaxation);
  add(rules.convergedBelowTargetContinues, kContinueBelowTarget);
  add(rules.holdStepAfterRegrowth, kHoldStepAfterRegrowth);
  add(rules.holdAboveFailure, kHoldAboveFailure);
  return text;
}

double WorkingFactorRelaxation(const ConvergenceRules& rules, double overStressedShare) {
  if (rules.slowRelaxation) return 1.01;
  // The bound is exclusive: a share of exactly 0.0003 already gives 1.025.
  return overStressedShare < 0.0003 ? 1.1 : 1.025;
}

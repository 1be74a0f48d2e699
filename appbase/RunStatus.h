#pragma once
// Run-status records: compact JSON summaries ("first", "intermediate",
// "last") written as the what-text of one event into the event log.
#include <memory>
#include <string>

class RunStatusRecord {
 public:
  explicit RunStatusRecord(const std::string& kind);
  // Emits the record when it was not emitted, so that a writer left by an
  // exception still records what it had.
  ~RunStatusRecord();
  RunStatusRecord(const RunStatusRecord&) = delete;
  RunStatusRecord& operator=(const RunStatusRecord&) = delete;

  void SetText(const std::string& key, const std::string& text);
  void SetReal(const std::string& key, double value);
  void SetInteger(const std::string& key, long long value);
  void SetBool(const std::string& key, bool value);

  // The record's compact text (keys sorted, one line feed at the end).
  std::string Text() const;
  // Sends the record through Report once; later calls do nothing.
  void Emit();

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
  bool mEmitted = false;
};

struct IterationState;

// The lightest stored outcome whose safety factor meets the target, as a run
// that ends without its objective reports it.
struct LightestOutcome {
  bool found = false;  // false: no stored outcome meets the target
  int number = -1;
  std::string id;
  double mass = 0.0;
  double safetyFactor = 0.0;
  double targetSafetyFactor = 0.0;
};

// The line that names the lightest outcome, or says that none meets the target.
std::string LightestOutcomeLine(const LightestOutcome& lightest);

// "intermediate": after an iteration, with its volume, mass, safety factor
// and largest displacement.
void WriteIntermediateStatus(bool produced, double runtime, const IterationState& state);
// The one line that shows an iteration's progress: its volume, mass, safety
// factor, largest displacement and the run's elapsed time, numbers with six
// significant digits.
std::string ProgressLine(const IterationState& state, double runtime);
// "last": at the end of the run.
// With `lightest`, the record also carries "TargetSafetyFactor" and the
// lightest outcome that meets it ("LightestOutcomeNumber", "...Id", "...Mass",
// "...SafetyFactor"), or "LightestOutcomeNumber" -1 when none does.
void WriteLastStatus(double runtime, int iterations, int outcomes, const char* status,
                     const std::string& message, const LightestOutcome* lightest = nullptr);

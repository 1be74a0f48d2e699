#pragma once
// Entries of the outcome export that the run loop calls, and the study-format
// outcome writer behind them.
#include <cstdint>
#include <string>
#include <vector>

class RunContext;
struct IterationState;
class vtkPolyData;

// What the run loop hands to SaveOutcome: where to record the outcome and
// the two counters it updates when an outcome was written.
struct OutcomeBinding {
  RunContext* context = nullptr;
  int* outcomeCounter = nullptr;
  bool* produced = nullptr;
  // When set: the ERROR line of an outcome that could not be saved (naming
  // its folder and the system's reason), emptied by an outcome that was. The
  // run loop reads it after the last save to tell whether the final outcome
  // exists.
  std::string* failure = nullptr;
  // When set: the identifier of the outcome just saved (the data-model
  // outcome's identifier, or "DesignOutcome-<n>" in the study format).
  std::string* identifier = nullptr;
};

// Beginning of the error that ends a run whose final outcome was not saved.
inline constexpr const char* kFinalOutcomeNotSavedText = "ERROR(1076): the final outcome ";

// Writes the state's shape as outcome number *outcomeCounter; when written,
// reports it, adds 1 to the counter and sets the produced flag. An outcome
// that could not be written is reported as an error and not counted.
void SaveOutcome(const OutcomeBinding& binding, const IterationState& state, double runtime);
// Writes outcome n in the mode of the run; the outcome's identifier or
// message file, or "" when nothing was saved.
std::string SaveOutcomeGeometry(RunContext& context, std::int32_t n, double runtime, const IterationState& state);
// Study-format mode: "DesignOutcome-<n>/DesignOutcome-<n>.obrentis" and the
// message file "DesignOutcome-<n>.json" (or ".tovrane" in the binary mode)
// under "<root>/DesignOutcomes". Returns the message file's path, or "" after
// reporting an error when the outcome could not be written completely.
std::string WriteDesignOutcomesTovrane(RunContext& context, std::int32_t n, const IterationState& state);
// Data-model mode: adds "DesignOutcome-<n>" with its geometry "Geometry-<n>"
// (payload "Component") and its solution-state variables with the restart
// record "Data" to the run's study and saves the study into the root folder.
// Returns the outcome's identifier, or "" after reporting the outcome as not
// saved (no surface, or a save that failed or wrote no payload); an outcome
// not saved is taken out of the study again.
std::string WriteDesignOutcomeObrentis(RunContext& context, std::int32_t n, double runtime,
                                       const IterationState& state);

// 64-bit FNV-1a hash of the bytes of a text, as unsigned decimal: the id of an
// outcome's shape.
std::string OutcomeShapeId(const std::string& fileName);
// Each value as "%f", separated by ","; "" for an empty list.
std::string FormatDoubleList(const std::vector<double>& values);

// The entries of "<root>/DesignOutcomes" that study-format runs write:
// "DesignOutcome-<n>.json" or ".tovrane", the folder "DesignOutcome-<n>" with
// its geometry file, the debug shapes, and the temporary files of unfinished
// writes. Earlier runs' outcomes are removed at the start of a run, so the
// folder holds this run's outcomes only; an outcome that a killed run left
// with one half goes with them. Entries of other names, and folders that
// still hold such entries, stay. Returns the paths that could not be removed.
std::vector<std::string> RemoveEarlierOutcomes(const std::string& root);
// The root's folder of study-format outcomes.
inline constexpr const char* kOutcomesFolderName = "DesignOutcomes";

// The outcome folders under the root that exist now: "DesignOutcomes", its
// "debug" folder and every entry "DesignOutcome-<n>" in it.
std::vector<std::string> ExistingOutcomeFolders(const std::string& root);

// Reports surface area, volume, mass and factor of safety of the outcome.
void ReportOutcomeStatistics(const void* unused, const IterationState& state);

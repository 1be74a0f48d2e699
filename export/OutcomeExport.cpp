#include "export/OutcomeExport.h"

#include <stdexcept>

// The outcome writers are not part of this build yet. The run loop cannot
// reach them: without the study import no run gets past its set-up.
namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("the outcome export is not part of this build"); }
}  // namespace

void SaveOutcome(const OutcomeBinding&, const IterationState&, double) { NotBuilt(); }
void ReportOutcomeStatistics(const void*, const IterationState&) { NotBuilt(); }
void WriteVoxelFields(RunContext&, TOVoxelData*, bool) { NotBuilt(); }
void WriteObrentisGeometry(RunContext&, vtkPolyData*, const std::string&) { NotBuilt(); }

#include "export/OutcomeExport.h"

#include "app/base/NotBuilt.h"

// The outcome writers are not part of this build yet. The run loop cannot
// reach them: without the study import no run gets past its set-up.
void SaveOutcome(const OutcomeBinding&, const IterationState&, double) { ThrowNotBuilt("SaveOutcome"); }
void ReportOutcomeStatistics(const void*, const IterationState&) { ThrowNotBuilt("ReportOutcomeStatistics"); }
void WriteVoxelFields(RunContext&, TOVoxelData*, bool) { ThrowNotBuilt("WriteVoxelFields"); }
void WriteObrentisGeometry(RunContext&, vtkPolyData*, const std::string&) { ThrowNotBuilt("WriteObrentisGeometry"); }

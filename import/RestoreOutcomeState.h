#pragma once
// Restart from a design outcome that an earlier run stored in the project: the
// outcome's geometry becomes the starting shape and its restart record the
// values the optimiser continues from.
#include <string>

class RunContext;
struct TranslatedStudy;

// Loads the outcome `outcomeId` from the project root of the context, checks
// that it carries this solver's restart record and a geometry payload, and
// fills `record.restart` (valid, voxel size, shape file, bounding box, initial
// volume, next refinement reduction, strain-energy history, iteration).
// Throws tovrane::RunError: ERROR(1068) for an identifier that is no
// data-model identifier, ERROR(1066) for an outcome that cannot be loaded,
// ERROR(1067) for one without the restart state or with a value of the wrong
// type; `record.restart` is then left as it was.
void RestoreOutcomeState(TranslatedStudy& record, const RunContext& context, const std::string& outcomeId);

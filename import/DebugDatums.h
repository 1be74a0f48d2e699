#pragma once
// Debug files of the geometric datums of a translated study, so that a user can
// see where each load and constraint acts.

class RunContext;
struct TranslatedStudy;

// Writes each datum of the study that has a shape as "Datum-<n>.vtp" into the
// run's debug folder "<root>/<study>/debug": attributes in ascending identifier
// order, each attribute's datums in list order, n counting the files written
// from 0. A volume is its geometry's surface, faces are the listed cells of it,
// points become vertex cells and segments line cells; pins and datums whose
// geometry has no surface write nothing and take no number. Nothing is reported
// and nothing is thrown.
void WriteDebugDatums(const RunContext& context, const TranslatedStudy& study);

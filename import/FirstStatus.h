#pragma once
// The "first" run-status record: a summary of the translated study, written
// into the event log once the study import has translated it.
#include <map>
#include <string>

class RunStatusRecord;
struct TranslatedStudy;
struct TranslatedAdditive;
struct TranslatedMilling;
struct TranslatedDieCasting;
struct TranslatedLoadCase;

// "OptimizationTarget" from the objective kind.
void ObjectiveKeyword(RunStatusRecord& record, int objectiveKind);
// "ConstraintType" from the manufacturing conditions.
void ManufacturingKeyword(RunStatusRecord& record, const TranslatedAdditive& additive,
                          const TranslatedMilling& milling, const TranslatedDieCasting& dieCasting);
// Counts of constraints, loads and load cases.
void AddBoundaryConditionCounts(RunStatusRecord& record,
                                const std::map<std::string, TranslatedLoadCase>& loadCases);
// Counts of regions per kind and the extents of the keep-in and seed surfaces.
void AddRegionSummary(RunStatusRecord& record, const TranslatedStudy& study);

// "first": once the study has been translated.
void WriteFirstStatus(const TranslatedStudy& study);

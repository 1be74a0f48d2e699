#pragma once
// Translation of a data-model study's load cases, loads, constraints and
// gravity into the translated-study record. Each load and constraint is copied
// once per datum of its attribute, which TranslateAttributes resolved into
// `datums` beforehand; cylindrical faces become pin datums where a pin
// constraint, a bearing load or a moment needs the cylinder axis.
#include "appbase/TranslatedStudy.h"

namespace ObrentisDataModel {
class SolverStudySimulation;
}

// Inserts one empty load case per `LoadCase` of the study, in list order; the
// first entry of a repeated identifier stays.
void TranslateLoadCases(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Appends every `Constraint` to the load case it names, once per datum, with
// its free axes. Throws tovrane::RunError (1036, 1037, 1059). A constraint in a
// local or unknown coordinate system keeps all axes free and is reported once.
void TranslateConstraints(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Appends every load to the load case it names, once per datum (a linear
// acceleration once, on the whole volume). Throws tovrane::RunError (1038-1042).
void TranslateLoads(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Copies the study's gravity: on or off, and its direction times its magnitude.
void TranslateGravity(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

#pragma once
// Translation of a data-model study's materials, solver settings, objective
// and manufacturing conditions (additive, milling, two-axis cutting, die
// casting) into the translated-study record.
#include "appbase/TranslatedStudy.h"

namespace ObrentisDataModel {
class SolverStudy;
class SolverStudySimulation;
}  // namespace ObrentisDataModel

// Inserts every usable material (isotropic mechanical behaviour and a concrete
// or metal yield strength) under its identifier; others are skipped silently.
void TranslateMaterials(const ObrentisDataModel::SolverStudySimulation& study, TranslatedStudy& record);

// Reads the resolution, material and symmetry planes of every `SolverTovrane`
// entry and the objective. Throws tovrane::RunError (1026, 1027).
void TranslateObjective(const ObrentisDataModel::SolverStudy& study, TranslatedStudy& record);

// Enables additive manufacturing when the process conditions are of the
// additive-capable class with a direction, an overhang angle and a wall thickness.
void TranslateAdditiveConstraints(const ObrentisDataModel::SolverStudy& study, TranslatedStudy& record);

// Milling conditions; throws tovrane::RunError (1063) on an incomplete tool, a
// missing direction or an unknown milling type.
void TranslateMillingConstraints(const ObrentisDataModel::SolverStudy& study, TranslatedStudy& record);

// Two-axis cutting, kept as milling of the two-axis type without a tool;
// throws tovrane::RunError (1064) on a direction of no length.
void TranslateCuttingConstraints(const ObrentisDataModel::SolverStudy& study, TranslatedStudy& record);

// Die-casting conditions; throws tovrane::RunError (1074) without an ejection direction.
void TranslateDieCastingConstraints(const ObrentisDataModel::SolverStudy& study, TranslatedStudy& record);

#pragma once
// Turns a loaded data-model study into the translated-study record that the
// optimiser facade is fed from.
#include <memory>

#include "appbase/TranslatedStudy.h"

namespace ObrentisDataModel {
class SolverStudy;
}

// Runs the translators in their order (geometries, designations, load cases,
// materials, objective, attributes, constraints, loads, manufacturing
// conditions, gravity), refuses an empty result, then checks the geometries
// and datums. Throws tovrane::RunError on the first failure.
void BuildTranslatedStudy(const std::shared_ptr<ObrentisDataModel::SolverStudy>& study, TranslatedStudy& record);

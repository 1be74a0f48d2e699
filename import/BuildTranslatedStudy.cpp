/*
 * Fills one caller-owned record by passing it, with the loaded study, through a fixed chain of
 * translators. Emptiness is tested only after the whole chain has run, and the geometry and datum
 * checks come last, on containers known to hold something.
 */
#include "import/BuildTranslatedStudy.h"

#include <stdexcept>

#include "schema/Studies.h"
#include "appbase/Error.h"
#include "import/TranslateConditions.h"
#include "import/TranslateGeometries.h"
#include "import/TranslateLoads.h"

namespace {

constexpr char kNoGeometries[] = "ERROR(1044): invalid geometries, empty";
constexpr char kNoLoadCases[] = "ERROR(1045): invalid load cases, empty";
constexpr char kNoMaterials[] = "ERROR(1046): invalid materials, empty";
constexpr char kNoDatums[] = "ERROR(1047): invalid assignments (datums), empty";

}  // namespace

void BuildTranslatedStudy(const std::shared_ptr<ObrentisDataModel::SolverStudy>& study, TranslatedStudy& record) {
  // A null handle leaves as std::invalid_argument before the record is touched, unlike the
  // numbered study errors below.
  if (!study) throw std::invalid_argument("BuildTranslatedStudy needs a loaded study");
  LoadGeometries(*study, record);
  TranslateDesignations(*study, record);
  TranslateLoadCases(*study, record);
  TranslateMaterials(*study, record);
  TranslateObjective(*study, record);
  // Attributes resolve the datums that constraints and loads are copied onto.
  TranslateAttributes(*study, record);
  TranslateConstraints(*study, record);
  TranslateLoads(*study, record);
  TranslateAdditiveConstraints(*study, record);
  TranslateMillingConstraints(*study, record);
  TranslateCuttingConstraints(*study, record);
  TranslateDieCastingConstraints(*study, record);
  TranslateGravity(*study, record);

  // The first empty container decides the error: a study lacking both geometries and materials
  // reports 1044, not 1046.
  tovrane::Require(!record.geometries.empty(), kNoGeometries);
  tovrane::Require(!record.loadCases.empty(), kNoLoadCases);
  tovrane::Require(!record.materials.empty(), kNoMaterials);
  tovrane::Require(!record.datums.empty(), kNoDatums);
  CheckGeometries(record);
  CheckDatums(record);
}

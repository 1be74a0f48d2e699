#include "import/RestoreOutcomeState.h"

#include <json/value.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ShapeCheck.h"

namespace {

namespace odm = ObrentisDataModel;

constexpr char kBadOutcomeId[] = "ERROR(1068): ODM outcome ID is incorrect, cannot restore TopoOpt state";
constexpr char kUnreadableOutcome[] = "ERROR(1066): Could not read a specified outcome";
constexpr char kIncompleteOutcome[] = "ERROR(1067): Specified outcome found but its contents are incomplete";

// Keys of the restart record that the outcome export writes into "Data".
constexpr char kBoundingBox[] = "boundingBox";
constexpr char kSize[] = "size";
constexpr char kInitialVolume[] = "initialVolume";
constexpr char kNextRefineReduction[] = "nextRefineReduction";
constexpr char kStrainEnergyHistory[] = "strainEnergyHistory";
constexpr char kIteration[] = "iteration";

constexpr std::size_t kBoundingBoxValues = 6;
constexpr double kLargestIteration = 4294967295.0;

bool IsNumber(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue;
}

// A number of the record; a missing key (or null) reads as 0. False for any
// other kind of value.
bool ReadNumber(const Json::Value& data, const char* key, double& number) {
  const Json::Value& value = data[key];
  if (value.isNull()) {
    number = 0.0;
    return true;
  }
  if (!IsNumber(value)) return false;
  number = value.asDouble();
  return true;
}

// The text of the record; a missing key (or null) reads as the empty text.
bool ReadText(const Json::Value& data, const char* key, std::string& text) {
  const Json::Value& value = data[key];
  if (value.isNull()) {
    text.clear();
    return true;
  }
  if (!value.isString()) return false;
  text = value.asString();
  return true;
}

// The iteration is an unsigned 32-bit count: a whole number from 0 to
// 4294967295, also when the JSON text wrote it as a real ("12.0").
bool ReadIteration(const Json::Value& data, std::uint64_t& iteration) {
  const Json::Value& value = data[kIteration];
  if (value.isNull()) {
    iteration = 0;
    return true;
  }
  if (!IsNumber(value)) return false;
  if (value.type() == Json::intValue) {
    const Json::LargestInt whole = value.asLargestInt();
    if (whole < 0 || whole > static_cast<Json::LargestInt>(kLargestIteration)) return false;
    iteration = static_cast<std::uint64_t>(whole);
    return true;
  }
  if (value.type() == Json::uintValue) {
    const Json::LargestUInt whole = value.asLargestUInt();
    if (whole > static_cast<Json::LargestUInt>(kLargestIteration)) return false;
    iteration = static_cast<std::uint64_t>(whole);
    return true;
  }
  const double real = value.asDouble();
  if (!(real >= 0.0 && real <= kLargestIteration) || std::trunc(real) != real) return false;
  iteration = static_cast<std::uint64_t>(real);
  return true;
}

// Exactly six numbers in an array, kept in their stored order.
bool ReadBoundingBox(const Json::Value& data, std::array<double, 6>& box) {
  const Json::Value& value = data[kBoundingBox];
  if (!value.isArray() || value.size() != kBoundingBoxValues) return false;
  for (Json::ArrayIndex i = 0; i < kBoundingBoxValues; ++i) {
    if (!IsNumber(value[i])) return false;
    box[i] = value[i].asDouble();
  }
  return true;
}

// Decimal numbers separated by commas (or white space), read from the start
// up to the first piece that is no number.
std::vector<double> ParseHistory(std::string text) {
  std::replace(text.begin(), text.end(), ',', ' ');
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::vector<double> values;
  for (double value; in >> value;) values.push_back(value);
  return values;
}

// Values a restarted run can set up from: a domain of positive extent on each
// axis (the box is stored as x, y and z ranges), finite and within the reach of
// any shape; a voxel size that is 0 (chosen again) or positive; a finite initial
// volume, refinement step and history. An outcome whose record fails any of
// these is incomplete, not a starting point the solver could mend.
bool RestartValuesUsable(const TranslatedRestart& restart) {
  const auto& box = restart.boundingBox;
  for (int a = 0; a < 3; ++a) {
    const double low = box[2 * a], high = box[2 * a + 1];
    if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return false;
    if (std::fabs(low) > kMaxShapeCoordinate || std::fabs(high) > kMaxShapeCoordinate) return false;
  }
  if (!std::isfinite(restart.voxelSize) || restart.voxelSize < 0.0) return false;
  if (!std::isfinite(restart.initialVolume) || restart.initialVolume < 0.0) return false;
  if (!std::isfinite(restart.nextRefineReduction)) return false;
  for (const double e : restart.strainEnergyHistory)
    if (!std::isfinite(e)) return false;
  return true;
}

// The restart record of the outcome's solution-state variables; false when a
// value is missing where one is required or has the wrong type.
bool ReadRestartRecord(const Json::Value& data, TranslatedRestart& restart) {
  if (!data.isObject()) return false;
  std::string history;
  if (!ReadBoundingBox(data, restart.boundingBox) || !ReadNumber(data, kSize, restart.voxelSize) ||
      !ReadNumber(data, kInitialVolume, restart.initialVolume) ||
      !ReadNumber(data, kNextRefineReduction, restart.nextRefineReduction) ||
      !ReadText(data, kStrainEnergyHistory, history) || !ReadIteration(data, restart.iteration)) {
    return false;
  }
  restart.strainEnergyHistory = ParseHistory(history);
  return RestartValuesUsable(restart);
}

}  // namespace

void RestoreOutcomeState(TranslatedStudy& record, const RunContext& context, const std::string& outcomeId) {
  // The empty identifier passes the identifier check but names no outcome:
  // the load would take whichever outcome the folder happens to hold.
  if (outcomeId.empty() || !obrentis::IsValidId(outcomeId, true)) throw tovrane::RunError(kBadOutcomeId);

  odm::DesignOutcome outcome;
  obrentis::ClearJsonFileRefusal();
  const std::int32_t status = obrentis::LoadFromFolderById(outcome, context.mRoot.c_str(), outcomeId, nullptr);
  // A document refused for a limit (size, values, not a regular file, outside
  // the root) is named with the reason.
  if (status < 0 && !obrentis::LastJsonFileRefusal().empty()) {
    throw tovrane::RunError(std::string(kUnreadableOutcome) + " - " + obrentis::LastJsonFileRefusal());
  }
  if (status < 0) throw tovrane::RunError(kUnreadableOutcome);

  // Only this solver's solution-state variables carry the restart record.
  const auto variables =
      std::dynamic_pointer_cast<odm::SolutionStateVariablesTovrane>(outcome.GetSolutionStateVariables().Get());
  const auto& geometries = outcome.GetGeometry();
  const std::string shapeFile = geometries.empty() ? std::string() : geometries[0]->GetComponent().GetPayloadPath();

  // Everything is read and checked before the record changes, so a refused
  // outcome leaves the record as it was.
  TranslatedRestart restart;
  if (!variables || shapeFile.empty() || !ReadRestartRecord(variables->GetData(), restart)) {
    throw tovrane::RunError(kIncompleteOutcome);
  }
  restart.valid = true;
  restart.shapeFile = shapeFile;
  record.restart = std::move(restart);
}

// 2.5-axis milling: the height levels of the run and the milling entries of
// the iteration results.
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "appbase/Error.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

constexpr char kNonColinear[] = "ERROR(2019): 2.5 axis milling does not support non-colinear attack directions yet";
constexpr char kTooMany[] = "ERROR(2019): 2.5 axis milling does not support more than 3 attack directions yet";
// |d0 . d1| above this (1 - 2^-23 in single precision) means parallel or opposite.
constexpr double kColinear = 0.9999998807907104;

bool TwoAndAHalfAxisMilling(const TopoAlgrithomParams& p) { return p.millingEnabled && p.millingType == MillingType::kTwoAndAHalfAxis; }

// Bounds are ordered as VTK gives them, minimum then maximum for x, y and z in turn.
void UniteBounds(double into[6], const double b[6]) {
  for (int a = 0; a < 3; ++a) {
    into[2 * a] = std::min(into[2 * a], b[2 * a]);
    into[2 * a + 1] = std::max(into[2 * a + 1], b[2 * a + 1]);
  }
}

template <class List>
void PrintList(std::ostream& out, const List& list) {
  for (const auto& value : list) out << value << " ";
}

}  // namespace

// Takes the first direction only; for an opposed pair the second is implied by the flag that
// PrepareMillingDirections sets.
void AppendMillingDirection(std::vector<std::vector<double>>& list, const std::vector<MPoint>& directions) {
  if (directions.empty()) return;
  const MPoint& d = directions.front();
  list.push_back({d.x, d.y, d.z});
}

// Turns n weights into n + 1 levels along the direction, spaced by the running share of the
// weights. Equal weights 1, 1, 1 over an extent from 0 to 30 give 0, 10, 20 and 30. The weights
// must not sum to zero, because the sum is a divisor.
std::vector<double> TopoOptModel::ComputeHeightLevels(const MPoint& direction, const std::vector<double>& weights) {
  MPoint d = direction;
  d.Normalize();
  double total = 0.0;
  for (double w : weights) total += w;
  double box[6] = {0, 0, 0, 0, 0, 0};
  if (mPortGeometry) mPortGeometry->GetBounds(box);
  if (mSeedGeometry) {
    double seed[6];
    mSeedGeometry->GetBounds(seed);
    if (mPortGeometry) {
      UniteBounds(box, seed);
    } else {
      // Copied rather than united, since the zeros in box would pull the origin into the bounds.
      std::copy(seed, seed + 6, box);
    }
  }
  const double lo = d.Dot(MPoint(box[0], box[2], box[4]));
  const double hi = d.Dot(MPoint(box[1], box[3], box[5]));
  // A direction pointing down an axis swaps the ends: for (0, 0, -1) and z from 0 to 10, lo is 0
  // and hi is -10, so the levels run from -10 to 0.
  const double u = std::min(lo, hi), v = std::max(lo, hi);
  std::vector<double> levels;
  double before = 0.0;
  for (double w : weights) {
    levels.push_back(u + (v - u) * before / total);
    before += w;
  }
  // The top level is stored directly, so rounding in the running sum cannot shift it.
  levels.push_back(v);
  return levels;
}

void TopoOptModel::SetupMillingLevels() {
  TopoAlgrithomParams& p = mParams;
  if (!TwoAndAHalfAxisMilling(p)) return;
  p.voidThresholdDerating = 0.3;
  // One direction gets three equal layers and so four levels; otherwise there are five layers and
  // six levels. Levels are appended and later matched to directions by index, so the list must be
  // empty beforehand.
  const std::vector<double> weights(p.millingDirections.size() == 1 ? 3 : 5, 1.0);
  for (const MPoint& direction : p.millingDirections)
    p.millingHeightLevels.push_back(ComputeHeightLevels(direction, weights));

  std::ostream& out = std::cout;
  out << "Loaded 2.5-milling settings: " << '\n';
  for (std::size_t k = 0; k < p.millingDirections.size(); ++k) {
    const MPoint& d = p.millingDirections[k];
    out << "  Milling direction " << d.x << " " << d.y << " " << d.z << '\n';
    out << "  Height levels ";
    if (k < p.millingHeightLevels.size()) PrintList(out, p.millingHeightLevels[k]);
    out << '\n';
  }
  out << "  Stress strength: " << p.stressStrength << '\n';
  out << "  Strain strength: " << p.strainStrength << '\n';
  out << "  Geom strength: " << p.geomStrength << '\n';
  out << "  Ramp up iters: " << p.rampUpIters << '\n';
  out << "  Void iters: [ ";
  PrintList(out, p.voidIters);
  out << "]" << '\n';
  out << "  Void thresholds: [ ";
  PrintList(out, p.voidThresholds);
  out << "]" << '\n';
  out << "  Void threshold derating: " << p.voidThresholdDerating << '\n';
  out << "  Void inset: " << p.voidInset << '\n';
  out.flush();
}

// Returns 0 and leaves the outputs untouched when there is nothing to report, and 1 once they are
// filled. They are cleared before the direction checks, so a throw leaves them empty.
std::int32_t TopoOptModel::PrepareMillingDirections(std::vector<bool>& flags,
                                                    std::vector<std::vector<double>>& directions,
                                                    std::vector<std::vector<double>>& levels) {
  const TopoAlgrithomParams& p = mParams;
  if (!TwoAndAHalfAxisMilling(p) || p.millingDirections.empty()) return 0;
  flags.clear();
  directions.clear();
  levels.clear();
  const std::vector<MPoint>& d = p.millingDirections;
  if (d.size() == 1) {
    flags.push_back(false);
    AppendMillingDirection(directions, d);
    if (!p.millingHeightLevels.empty()) levels.push_back(p.millingHeightLevels.front());
  } else if (d.size() == 2) {
    // The dot product is not normalized here, so the stored directions must have unit length. (0,
    // 0, 1) with (0, 0, -1) gives 1 after fabs and passes, while perpendicular directions give 0
    // and throw. The negated test also rejects NaN.
    if (!(std::fabs(d[0].Dot(d[1])) > kColinear)) throw tovrane::ObjectiveError(kNonColinear);
    flags.push_back(true);
    AppendMillingDirection(directions, d);
    // Both directions' level lists are handed over although only one direction is, so the lists do
    // not pair up by index in this case.
    levels = p.millingHeightLevels;
  } else {
    throw tovrane::ObjectiveError(kTooMany);
  }
  return 1;
}

/*
 * Measures how far a shape is undercut along the opening direction of a mould and turns that into
 * a value and a weight per voxel of a filter operator. Schemes 2 and 5 march through the level set
 * from listed voxels near the surface, schemes 3 and 6 send rays from the surface triangles, and
 * other schemes leave the weights at zero. Both passes compute in parallel into separate slots and
 * combine them serially in a fixed order, so the result does not depend on the number of threads.
 * Negative level set values are solid.
 */
#include "topoopt/manufacturing/EjectabilityFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "grid/GridField.h"
#include "grid/GridTools.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

const MeshLibApi* const sApi = GetMeshLibApi();

constexpr double kFiniteLimit = 1e20;
// Far beyond any usual grid, so that the exit from the grid box ends the march.
constexpr double kFarEnd = 1e30;
constexpr long kMaxSteps = 1000000;
constexpr double kHalfPi = 1.5707963267948966;
// The sampling window of the marches without a model: a new model's shape
// factor.
constexpr double kShapeFactorWithoutModel = 9.0;
// Voxel entries per chunk of the undercut-depth pass. Chunks are fixed, not
// per thread, and combined in order, so the sums do not depend on the team.
constexpr std::size_t kChunk = 512;

const char kDepthBiased[] = "Ejectability scheme: undercut depth, biasing of the parting surface \n";
const char kDepthUnbiased[] = "Ejectability scheme: undercut depth, no biasing of the parting surface \n";
const char kLength[] = "Ejectability scheme: undercut length \n";

std::string Fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// NaN fails both comparisons and so counts as not finite.
bool Finite(double v) { return v >= -kFiniteLimit && v <= kFiniteLimit; }

// Holds the sums of one chunk and also those of the whole pass. The four depths stay sums until
// EjectabilityFilter divides them by visited.
struct DepthTotals {
  long visited = 0;
  long top = 0;
  long bottom = 0;
  double hat = 0.0;
  double hatNoDraft = 0.0;
  double undercut = 0.0;
  double undercutNoDraft = 0.0;
  // (voxel of the operator's grid, clipped correction) in visiting order.
  std::vector<std::pair<int, double>> corrections;
};

// Undercut depth over the listed voxels within one voxel of the surface.
DepthTotals UndercutDepthPass(const ManufacturingFilterSettings& s, const GridField& phi,
                              const std::vector<std::int32_t>& voxels, const MPoint& direction,
                              const MeshGrid& target, const TopoOptModel* model) {
  const double h = phi.mH;
  const double shapeFactor = model ? model->mShapeFactor : kShapeFactorWithoutModel;
  std::vector<std::uint8_t> listed(static_cast<std::size_t>(std::max(0, phi.mCount)), 0);
  // One byte per voxel lets the marches test membership without a search. The listed indices are
  // not range-checked, so they must lie within the grid of phi.
  for (std::int32_t v : voxels) listed[v] = 1;

  // Rounds up: 1000 entries give 2 chunks of 512 and 488, and an empty list gives none.
  const std::size_t chunks = (voxels.size() + kChunk - 1) / kChunk;
  std::vector<DepthTotals> parts(chunks);
  const long chunkCount = static_cast<long>(chunks);
#pragma omp parallel for schedule(static)
  for (long c = 0; c < chunkCount; ++c) {
    DepthTotals& part = parts[c];
    const std::size_t end = std::min(voxels.size(), (c + 1) * kChunk);
    for (std::size_t e = c * kChunk; e < end; ++e) {
      const std::int32_t v = voxels[e];
      if (!(std::fabs(phi.mValues[v]) <= h)) continue;
      ++part.visited;
      MPoint p;
      phi.CornerOfIndex(p, v);
      const UndercutDepth d = EvaluateUndercutDepth(phi, listed, p, direction, s.mDraftAngle, s.mEjectScheme,
                                                    shapeFactor);
      ++(d.top ? part.top : part.bottom);
      part.hat += d.hat;
      part.hatNoDraft += d.hatNoDraft;
      part.undercut += d.undercut;
      part.undercutNoDraft += d.undercutNoDraft;
      // Such a voxel still counts in the averages, but it adds neither value nor weight to the
      // filter.
      if (d.correction == 0.0) continue;
      const int i = target.IndexOfPointRounded(p);
      if (i >= 0) part.corrections.emplace_back(i, ClipCorrection(model, p, d.correction));
    }
  }
  DepthTotals total;
  for (DepthTotals& part : parts) {
    total.visited += part.visited;
    total.top += part.top;
    total.bottom += part.bottom;
    total.hat += part.hat;
    total.hatNoDraft += part.hatNoDraft;
    total.undercut += part.undercut;
    total.undercutNoDraft += part.undercutNoDraft;
    total.corrections.insert(total.corrections.end(), part.corrections.begin(), part.corrections.end());
  }
  return total;
}

// Undercut length over the surface triangles: a face whose ray along the
// opening direction re-enters the solid on one side only is an undercut, and a
// face nearly parallel to the direction gets a draft term.
void UndercutLengthPass(const ManufacturingFilterSettings& s, const GridField& phi, MMesh* mesh,
                        const MPoint& direction, AdditiveFilterOperator& filter) {
  const double* points = sApi->GetPoints(mesh);
  const int* triangles = sApi->GetCells(mesh);
  const int n = std::max(0, sApi->GetCellCount(mesh));
  if (!points || !triangles || n == 0) return;
  const double h = phi.mH;
  const double tanDraft = std::tan(s.mDraftAngle);
  std::vector<int> index(static_cast<std::size_t>(n), -1);
  std::vector<double> value(static_cast<std::size_t>(n), 0.0);
  const MPoint back = -direction;
#pragma omp parallel for schedule(static)
  for (int t = 0; t < n; ++t) {
    const MPoint p = TriangleCentroid(points, triangles, t);
    double l1 = 0.0, l2 = 0.0;
    const bool o1 = RayReentersSolid(phi, p, direction, l1);
    const bool o2 = RayReentersSolid(phi, p, back, l2);
    // A ray that comes back into solid on both sides, or on neither, scores nothing here; only the
    // one-sided case gives 1.5.
    const double v = o1 != o2 ? 1.5 : 0.0;
    const MPoint& p0 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t]));
    const MPoint& p1 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t + 1]));
    const MPoint& p2 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t + 2]));
    MPoint normal = (p1 - p0).Cross(p2 - p0);
    normal.Normalize();
    // Zero for a wall parallel to the opening direction, and negative where the normal leans
    // towards it: a normal at 80 degrees gives -10 degrees.
    const double theta = normal.AngleTo(&direction) - kHalfPi;
    double q = 0.0;
    // Within the draft angle the term falls from the tangent of twice that angle to 0 as theta
    // rises. It grows with the shorter ray, counted in voxels: a parallel wall with 2 degrees of
    // draft and 50 voxels gets 0.0349 * 50 * 0.01 = 0.017.
    if (std::fabs(std::tan(theta)) < tanDraft) q = std::tan(s.mDraftAngle - theta) * std::min(l1, l2) * 0.01 / h;
    index[t] = filter.mGrid->IndexOfPointRounded(p);
    value[t] = std::clamp(q + v, -3.0, 3.0);
  }
  // Where several triangles meet in one voxel the last one in triangle order
  // wins, whatever the team.
  for (int t = 0; t < n; ++t) {
    if (index[t] < 0) continue;
    filter.mValues[index[t]] = value[t];
    filter.mWeights[index[t]] = 1.0;
  }
}

}  // namespace

// Walks from start to end in steps of one voxel, cut to the grid box, and records the highest and
// lowest level set value with their distances, once as sampled and once with a bias that grows
// with distance. The direction must have unit length for tau to be a distance. If the ray misses
// the box or no sample counts, the initial extremes are returned.
MarchExtremes MarchAlongDirection(const GridField& phi, const std::vector<std::uint8_t>& listed, const MPoint& p,
                                  const MPoint& direction, double start, double end, double slope,
                                  double shapeFactor) {
  MarchExtremes x;
  const double h = phi.mH;
  const double m = h * shapeFactor;
  double ta = 0.0, tb = 0.0;
  if (!RayBoxIntersect(p, direction, BoxMin<MPoint>(phi), BoxMax<MPoint>(phi), ta, tb)) return x;
  const double stop = std::min(tb, end);
  double tau = std::max(ta, start);
  for (long step = 0; tau < stop && step < kMaxSteps; ++step, tau += h) {
    const MPoint q = p + direction * tau;
    // The cheap test first: a sample outside the listed voxels never counts.
    const int v = phi.IndexOfPoint(q.x, q.y, q.z);
    if (v < 0 || !listed[v]) continue;
    const double l = phi.ValueAt(q, 0);
    // Keeps samples well inside the window around the surface: with a shape factor of 9, values
    // below 8.1 voxels in size.
    if (!Finite(l) || !(std::fabs(l) < 0.9 * m)) continue;
    // The bias stands for the draft and is capped at half the window. With a slope of 0.05 and a
    // factor of 9 it is 2 voxels after 40, and stays at 4.5 from 90 on.
    const double biased = l + std::clamp(tau * slope, -0.5 * m, 0.5 * m);
    // Strict comparisons keep the sample nearest to the start when values are equal.
    if (biased > x.maxBiased) {
      x.maxBiased = biased;
      x.maxBiasedAt = tau;
    }
    if (biased < x.minBiased) {
      x.minBiased = biased;
      x.minBiasedAt = tau;
    }
    if (l > x.maxPlain) {
      x.maxPlain = l;
      x.maxPlainAt = tau;
    }
    if (l < x.minPlain) {
      x.minPlain = l;
      x.minPlainAt = tau;
    }
  }
  return x;
}

bool RayReentersSolid(const GridField& phi, const MPoint& p, const MPoint& direction, double& length) {
  const double h = phi.mH;
  const MPoint lo = BoxMin<MPoint>(phi), hi = BoxMax<MPoint>(phi);
  bool left = false, decided = false, reenters = false;
  // Starts one voxel away, since the start point itself lies on the surface.
  long k = 1;
  for (; k < kMaxSteps; ++k) {
    const MPoint q = p + direction * (static_cast<double>(k) * h);
    if (!PointInBox(lo, hi, q)) break;
    // The answer is settled, but the walk goes on because the length to the edge of the box is
    // still needed.
    if (decided) continue;
    const double v = phi.ValueAt(q, 0);
    if (!Finite(v)) continue;
    if (v > 0.0) left = true;
    // The first sample more than half a voxel deep decides. Values of 0.4h, 1.2h, -0.7h mean the
    // ray left the solid and came back; -0.2h, -0.8h mean it only ran into its own solid.
    if (v < -0.5 * h) {
      decided = true;
      reenters = left;
    }
  }
  // A walk still inside the box after the last step reports the distance
  // walked so far.
  length = static_cast<double>(k) * h;
  return reenters;
}

UndercutDepth EvaluateUndercutDepth(const GridField& phi, const std::vector<std::uint8_t>& listed, const MPoint& p,
                                    const MPoint& direction, double draftAngle, int scheme, double shapeFactor) {
  UndercutDepth out;
  const double h = phi.mH;
  const double t = std::tan(draftAngle);
  const double eps = 0.05 * h;
  // Schemes below 5 tilt the search for the parting surface by 1.5 times the draft slope; the
  // others search without bias.
  const double e = scheme < 5 ? 1.5 * t : 0.0;
  const double f = scheme < 5 ? 1.5 * t : t;

  // Which side of the parting surface the voxel lies on: the deeper dip of
  // the biased level set along -D (top) or +D (bottom).
  const MarchExtremes down = MarchAlongDirection(phi, listed, p, -direction, 0.0, kFarEnd, e, shapeFactor);
  const MarchExtremes up = MarchAlongDirection(phi, listed, p, direction, 0.0, kFarEnd, -e, shapeFactor);
  // The sign of s carries the side: negative means the deeper dip lies against the direction,
  // which makes the voxel a top one. Equal dips count as bottom.
  double s = down.minBiased < up.minBiased ? -down.minBiasedAt : up.minBiasedAt;
  MPoint pull = direction;
  double a = f;
  if (s < 0.0) {
    pull = -direction;
    s = -s;
    a = t;
    out.top = true;
  }
  // The first march looks for the highest value between the voxel and the dip, the second for the
  // lowest value on the opposite side, all the way to the edge of the box.
  const MarchExtremes hat = MarchAlongDirection(phi, listed, p, pull, 0.0, s, a, shapeFactor);
  const MarchExtremes under = MarchAlongDirection(phi, listed, p, -pull, 0.0, kFarEnd, -a, shapeFactor);

  const double phi0 = phi.ValueAt(p, GridField::kValueFlag);
  double w = hat.maxBiased - phi0;
  const double wPlain = hat.maxPlain - phi0;
  double k = under.minBiased - phi0;
  const double kPlain = under.minPlain - phi0;
  // Rises up to 0.05 voxel are dropped as noise. Those between that and one voxel enter the
  // correction but not the reported hat; the undercut below is treated the same way with the sign
  // reversed.
  if (w <= eps) w = 0.0;
  else if (w > h) out.hat = w;
  if (wPlain > eps) out.hatNoDraft = wPlain;
  if (k >= -eps) k = 0.0;
  else if (k < -h) out.undercut = -k;
  if (kPlain < -eps) out.undercutNoDraft = -kPlain;

  // The undercut weighs twice as much as the hat and pulls the other way. With k = -1.2h and w =
  // 0.5h, q is -1.9h and the correction 0.33 * 1.9 = 0.627; a hat of one voxel alone gives -0.33.
  const double q = 2.0 * k + w;
  if (std::fabs(q) > eps) out.correction = -0.33 * q / h;
  return out;
}

std::unique_ptr<AdditiveFilterOperator> EjectabilityFilter(ManufacturingFilterSettings& settings, BoundSurfaces* surface, GridField& phi,
                                           const std::vector<std::int32_t>& voxels, TopoOptModel* model) {
  auto filter = std::make_unique<AdditiveFilterOperator>(&phi, model, "");
  // A weight of 0 marks a voxel without a measurement, which stays so unless a pass below writes
  // to it.
  filter->mWeights.assign(filter->mValues.size(), 0.0);
  MMesh* mesh = sApi->GetSurfaceMesh(surface);
  filter->SetName("Ejectability filter " + std::to_string(settings.mGridVoxelCount) + " voxels");
  filter->AppendName("\n" + std::to_string(sApi->GetPointCount(mesh)) + " surface nodes \n");

  // Normalises a copy, so the settings keep their vector; the marches need unit length to measure
  // distances.
  MPoint direction = settings.mPartingDirection;
  // A zero opening direction has no undercuts to measure.
  const bool pulled = direction.Normalize() > 0.0;
  const int scheme = settings.mEjectScheme;
  if (scheme == 2 || scheme == 5) {
    filter->AppendName(scheme == 2 ? kDepthBiased : kDepthUnbiased);
    filter->AppendName("\n" + std::to_string(sApi->GetCellCount(mesh)) + " surface triangles");
    DepthTotals totals;
    if (pulled) totals = UndercutDepthPass(settings, phi, voxels, direction, *filter->mGrid, model);
    for (const auto& [i, correction] : totals.corrections) {
      // Several listed voxels can fall into one voxel of the operator's grid. Values add up and
      // the weight counts them, so 0.3 and 0.5 become 0.8 with weight 2; the flag is cleared
      // because the value is then a sum.
      filter->mValues[i] += correction;
      filter->mWeights[i] += 1.0;
      filter->mNormalized = false;
    }
    // The averages run over all visited voxels, including those without any undercut. With none
    // visited the sums stay 0 and the division is skipped.
    if (totals.visited > 0) {
      const double n = static_cast<double>(totals.visited);
      totals.hat /= n;
      totals.undercut /= n;
      totals.hatNoDraft /= n;
      totals.undercutNoDraft /= n;
    }
    filter->AppendName("\n" + std::to_string(totals.top) + " top triangles, " + std::to_string(totals.bottom) +
                       " bottom triangles \n");
    filter->AppendName("Average hat over undercut: " + Fixed(totals.hat) + "  Average undercut: " +
                       Fixed(totals.undercut) + "\n");
    filter->AppendName("Without draft: average hat over undercut: " + Fixed(totals.hatNoDraft) +
                       "  Average undercut: " + Fixed(totals.undercutNoDraft) + "\n");
    if (model) {
      AppendFilterHistory(model->gUndercutHistory, settings.mIteration, totals.undercut);
      AppendFilterHistory(model->gUndercutNoDraftHistory, settings.mIteration, totals.undercutNoDraft);
    }
  } else if (scheme == 3 || scheme == 6) {
    filter->SetName(kLength);
    filter->AppendName("\n" + std::to_string(sApi->GetCellCount(mesh)) + " surface triangles");
    if (pulled) UndercutLengthPass(settings, phi, mesh, direction, *filter);
  }
  return filter;
}

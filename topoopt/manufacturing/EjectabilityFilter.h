#pragma once
// The ejectability filter of the die-casting chain: draft and undercut
// corrections against the die opening direction.
#include <cstdint>
#include <memory>
#include <vector>

#include "MeshCommon/core/MPoint.h"

class AdditiveFilterOperator;
class BoundSurfaces;
class GridField;
class TopoOptModel;
struct ManufacturingFilterSettings;

// A new operator with one correction per voxel of phi's
// grid; updates the model's undercut histories. Its name is the filter's
// report. A zero opening direction gives no corrections.
std::unique_ptr<AdditiveFilterOperator> EjectabilityFilter(ManufacturingFilterSettings& settings, BoundSurfaces* surface, GridField& phi,
                                           const std::vector<std::int32_t>& voxels, TopoOptModel* model);

// Extremes of the level set sampled along a ray; "biased" values add the
// ray parameter times a slope (clamped to half the sampling window).
struct MarchExtremes {
  static constexpr double kStart = 3.4028234663852886e38;
  double maxBiased = -kStart;
  double minBiased = kStart;
  double maxPlain = -kStart;
  double minPlain = kStart;
  double maxBiasedAt = 0.0;
  double minBiasedAt = 0.0;
  double maxPlainAt = 0.0;
  double minPlainAt = 0.0;
};

// Samples phi (length units) at P + tau direction in steps of h for tau in
// [start, end) within the grid box. A sample counts when it is finite, lies in
// a listed voxel (listed: one byte per voxel) and is within 0.9 m of the
// surface, m = h * shapeFactor.
MarchExtremes MarchAlongDirection(const GridField& phi, const std::vector<std::uint8_t>& listed, const MPoint& p,
                                  const MPoint& direction, double start, double end, double slope,
                                  double shapeFactor);

// Walks from P in steps of h along the direction until it leaves the grid box
// (length: the distance walked then). True when the walk first left the
// material (phi > 0) and then re-entered it deeper than half a voxel.
bool RayReentersSolid(const GridField& phi, const MPoint& p, const MPoint& direction, double& length);

// One surface voxel's undercut measure along the unit direction.
struct UndercutDepth {
  bool top = false;
  // Hat over the undercut and undercut depth, with and without the draft.
  double hat = 0.0;
  double hatNoDraft = 0.0;
  double undercut = 0.0;
  double undercutNoDraft = 0.0;
  // Correction before clipping; 0 when the voxel needs none.
  double correction = 0.0;
};

// The undercut-depth measure of the surface voxel with lower corner P.
UndercutDepth EvaluateUndercutDepth(const GridField& phi, const std::vector<std::uint8_t>& listed, const MPoint& p,
                                    const MPoint& direction, double draftAngle, int scheme, double shapeFactor);

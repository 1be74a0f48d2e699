#pragma once
// The multi-axis milling tool-access filter: one velocity factor per voxel
// that freezes the surface where the tool cannot reach.
#include "MeshCommon/core/MPoint.h"

class GridField;
struct MillingFilterGrid;

// Fills the record's mFactors and mCodes. phi is the design level set in
// length units; the velocity field is handed through.
void ApplyMillingFilter(MillingFilterGrid& grid, GridField& phi, GridField& velocity);

// Whether the tool travelling along d reaches the tip centre t at a surface of
// outward normal n: the surface faces the tool, the tip path from outside is
// free of the tip-offset part, and the head behind the tip lies outside the
// head-offset part with a free path behind it. code rises to the stage
// reached (0 facing, 1 tip path, 2 head, 3 accessible); factor rises to
// -(d . n) on success; hit receives the point that decided.
bool CheckToolAccess(const MillingFilterGrid& grid, const MPoint& d, const MPoint& n, const MPoint& t,
                     const GridField& tipField, const GridField& headField, int& code, double& factor,
                     MPoint& hit);

// Marches from the origin along the direction (from the box entry when the
// origin lies before it) until the field changes sign, stepping by the
// field's value while it is large; the crossing is interpolated into out.
// False when the march leaves the box first or the line misses it.
bool MarchToLevelCrossing(const GridField& field, const MPoint& origin, const MPoint& direction,
                          const MPoint& boxMin, const MPoint& boxMax, MPoint& out, double step);

// Climbs the field from start along its gradient there and returns the unit
// direction from the point reached towards target.
MPoint EscapeDirection(const MillingFilterGrid& grid, const MPoint& target, const MPoint& start,
                       const GridField& field);

// Moves the point one voxel up the field's gradient and returns minus the unit
// gradient there.
MPoint SmoothedFieldDirection(const MillingFilterGrid& grid, const GridField& field, MPoint& point);

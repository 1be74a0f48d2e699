#pragma once
// Small pieces of the model set-up: bounds records (xmin, xmax, ymin, ymax,
// zmin, zmax), the corners of a box, the negation of a level set and the error
// of disconnected ports.
#include <array>
#include <stdexcept>
#include <vector>

#include "appbase/Error.h"

class BoundSurfaces;

using BoundsRecord = std::array<double, 6>;

// The `type` argument of the mesh library's CombineLevelSets: how the second
// level set's region joins the first's.
namespace LevelSetCombine {
constexpr int kUnion = 1;
constexpr int kSubtract = 2;
constexpr int kIntersect = 3;
}  // namespace LevelSetCombine

// Widens the bounds on the sides that the direction allows: a component
// below 1e-4 lowers that minimum, one above -1e-4 raises that maximum, so a
// component near 0 widens both sides.
void ExpandBoundsTowards(BoundsRecord& bounds, double distance, const double direction[3]);
// Appends the 8 corners of the bounds as 24 doubles; corner k takes the
// maximum of x, y, z when bit 0, 1, 2 of k is set.
void AppendBoundsCorners(const BoundsRecord& bounds, std::vector<double>& corners);
// The 12 triangles of the box of AppendBoundsCorners, outward.
extern const int kBoxTriangles[36];
// Replaces every value v of the level set by -v - offset.
void NegateLevelSet(BoundSurfaces* levelSet, double offset);
// The error that the shape update raises when a port lost its connection to
// the largest part of the shape.
tovrane::DisconnectedError PortsDisconnectedError();
// The mesh library's table answers false or 0 where a call failed (it turns
// its own exceptions into these); the set-up then ends the run with a
// RunError that names the step, instead of going on with the level set as the
// failed call left it.
void RequireMeshLibrary(bool done, const char* step);

// Bounds arithmetic used by the set-up.
BoundsRecord EmptyBounds();
void UniteBounds(BoundsRecord& bounds, const BoundsRecord& other);
BoundsRecord WidenBounds(const BoundsRecord& bounds, double distance);
double BoundsExtent(const BoundsRecord& bounds);
// The box order of the mesh library: xmin, ymin, zmin, xmax, ymax, zmax.
std::array<double, 6> BoundsToBox(const BoundsRecord& bounds);
BoundsRecord BoxToBounds(const std::array<double, 6>& box);

/*
 * Supplies the set-up with bounds arithmetic, level-set negation and the errors that end a run.
 * Bounds pair each axis's minimum and maximum, while the mesh library's box lists the three minima
 * first, so records must pass through the two converters and never be handed over directly.
 */
#include "topoopt/setup/SetupHelpers.h"

#include <algorithm>
#include <limits>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "grid/MeshGrid.h"

namespace {

MeshLibApi* const gApi = GetMeshLibApi();

constexpr char kPortsDisconnected[] = "ERROR(2011): Geometry ports are disconnected";

}  // namespace

const int kBoxTriangles[36] = {0, 2, 1, 1, 2, 3, 0, 1, 4, 4, 1, 5, 0, 4, 2, 2, 4, 6,
                               1, 3, 5, 5, 3, 7, 2, 6, 3, 3, 6, 7, 4, 5, 6, 6, 5, 7};

// For direction (0, 0, 1) and distance 2, x and y grow by 2 on both sides, while z only has its
// maximum raised.
void ExpandBoundsTowards(BoundsRecord& b, double distance, const double direction[3]) {
  if (direction[0] <= 1e-4) b[0] -= distance;
  if (direction[0] > -1e-4) b[1] += distance;
  for (int a = 1; a < 3; ++a) {
    if (direction[a] < 1e-4) b[2 * a] -= distance;
    if (direction[a] > -1e-4) b[2 * a + 1] += distance;
  }
}

void AppendBoundsCorners(const BoundsRecord& b, std::vector<double>& corners) {
  for (int k = 0; k < 8; ++k) {
    corners.push_back((k & 1) ? b[1] : b[0]);
    corners.push_back((k & 2) ? b[3] : b[2]);
    corners.push_back((k & 4) ? b[5] : b[4]);
  }
}

// The result is positive only where v was below -offset: with offset 1, v = -3 becomes 2, but v =
// -0.5 becomes -0.5. A level set without values is left alone, with no error.
void NegateLevelSet(BoundSurfaces* levelSet, double offset) {
  double* values = gApi->GetLevelSetValues(levelSet);
  if (!values) return;
  const int count = gApi->GetSurfaceGrid(levelSet)->mCount;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < count; ++i) values[i] = -values[i] - offset;
}

void RequireMeshLibrary(bool done, const char* step) {
  if (done) return;
  std::string text = std::string("ERROR(1999): the mesh library could not ") + step;
  const std::string& reason = MeshLibLastFailure();
  if (!reason.empty()) text += " (" + reason + ")";
  throw tovrane::RunError(text);
}

tovrane::DisconnectedError PortsDisconnectedError() {
  return tovrane::DisconnectedError(kPortsDisconnected);
}

// The limits are reversed so that the first UniteBounds replaces all six. Until then the record is
// no real box and must not be measured or widened.
BoundsRecord EmptyBounds() {
  const double big = std::numeric_limits<double>::max();
  return {big, -big, big, -big, big, -big};
}

void UniteBounds(BoundsRecord& bounds, const BoundsRecord& other) {
  for (int a = 0; a < 3; ++a) {
    bounds[2 * a] = std::min(bounds[2 * a], other[2 * a]);
    bounds[2 * a + 1] = std::max(bounds[2 * a + 1], other[2 * a + 1]);
  }
}

// Works on a copy; a negative distance shrinks the bounds and can reverse them, as nothing clamps
// the result.
BoundsRecord WidenBounds(const BoundsRecord& bounds, double distance) {
  BoundsRecord out = bounds;
  for (int a = 0; a < 3; ++a) {
    out[2 * a] -= distance;
    out[2 * a + 1] += distance;
  }
  return out;
}

double BoundsExtent(const BoundsRecord& b) { return std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]}); }

std::array<double, 6> BoundsToBox(const BoundsRecord& b) { return {b[0], b[2], b[4], b[1], b[3], b[5]}; }

// Inverse of BoundsToBox: box entries 0 and 3 are the x pair, 1 and 4 the y pair, 2 and 5 the z
// pair.
BoundsRecord BoxToBounds(const std::array<double, 6>& box) {
  return {box[0], box[3], box[1], box[4], box[2], box[5]};
}

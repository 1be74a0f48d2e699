// Mapping of fixtures and loads onto the voxels (or grid nodes) of the
// solution grid, redone at every analysis run on the current design.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <vtkPolyData.h>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "grid/GridIndex.h"
#include "grid/MeshGrid.h"
#include "grid/VoxelFlags.h"
#include "topoopt/model/BCs.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/analysis/TOMeshGrid.h"

namespace {

// Turns the fixtures and loads of a load case into lists of grid indices, with a force vector or a
// normal per entry for the kinds that need one. LoadCase::MapToVoxels is the entry point and picks
// a mapper by type code, loads before fixtures. Face-based regions are rasterised triangle by
// triangle into ordered sets and then filtered by the grid's flag bytes. The face and bearing
// mappers also write flag bytes, so a mapping can see voxels that an earlier one added to the
// solid. Vectors run parallel to the index list and are filled together with it.
constexpr std::uint8_t kSolidBit = VoxelFlags::kSolidBit;
// Flag bytes above this mark voxels well inside the solid.
constexpr std::uint8_t kWellInside = 140;
// Flag byte of a voxel that a faces or bearing region adds to the solid.
constexpr std::uint8_t kAddedSolid = 153;
// The double machine epsilon, used as a relative bound on force components and as an absolute
// bound on weight sums before a division.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr const char* kMomentAxisError = "ERROR(2013): invalid Moment load setting [ moment axis not defined ]";

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
Vec3 Scaled(const Vec3& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
// Divides by the length when it is above 0; returns the length.
double Normalize(Vec3& v) {
  const double length = Length(v);
  // A zero vector stays zero instead of turning into NaN, so a degenerate triangle simply has a
  // zero normal and callers can test the returned length.
  if (length > 0.0)
    for (double& c : v) c /= length;
  return length;
}

// The triangles of a region's surface.
class RegionSurface {
 public:
  // A condition without geometry gets empty arrays: the triangle count is then 0 and the loops
  // over its faces do nothing.
  explicit RegionSurface(const BCs& condition)
      : mArrays(condition.geometry ? SurfaceArrays(condition.geometry->mesh.Get()) : SurfaceArrays()) {}

  int TriangleCount() const { return static_cast<int>(mArrays.triangles.size() / 3); }
  bool HasTriangle(int t) const { return t >= 0 && t < TriangleCount(); }
  // Does no range check, so t must have passed HasTriangle or come from Faces. Corner 1 of
  // triangle 2 reads triangles[7], and point p occupies points[3p] to points[3p + 2].
  Vec3 Corner(int t, int c) const {
    const std::size_t p = static_cast<std::size_t>(mArrays.triangles[static_cast<std::size_t>(3 * t + c)]);
    return {mArrays.points[3 * p], mArrays.points[3 * p + 1], mArrays.points[3 * p + 2]};
  }
  // Every triangle number when the list is empty, else the valid listed ones.
  std::vector<std::int32_t> Faces(const std::vector<std::int32_t>& listed) const {
    std::vector<std::int32_t> faces;
    // Only an empty list stands for the whole surface. A list whose numbers are all invalid gives
    // an empty result.
    if (listed.empty()) {
      for (int t = 0; t < TriangleCount(); ++t) faces.push_back(t);
    } else {
      for (std::int32_t t : listed)
        if (HasTriangle(t)) faces.push_back(t);
    }
    return faces;
  }
  // (p1 - p0) x (p2 - p0).
  Vec3 Normal(int t) const { return Cross(Sub(Corner(t, 1), Corner(t, 0)), Sub(Corner(t, 2), Corner(t, 0))); }
  void Rasterize(TOMeshGrid& raster, int t, std::set<int>& voxels) const {
    raster.RasterizeTriangle(Corner(t, 0), Corner(t, 1), Corner(t, 2), voxels);
  }
  const std::vector<double>& Points() const { return mArrays.points; }
  const std::vector<std::int32_t>& Triangles() const { return mArrays.triangles; }

 private:
  SurfaceArrays mArrays;
};

void IndexToCell(const MeshGrid& grid, int v, int& i, int& j, int& k) {
  const GridCell c = CellOfIndex(v, grid.mNx, grid.mNxy);
  i = c.i;
  j = c.j;
  k = c.k;
}

// The grid origin is the low corner of cell 0, hence the half voxel: with origin 0, pitch 2 and i
// = 3 the centre lies at 7, while NodePoint gives 6 for the same index.
Vec3 VoxelCentre(const MeshGrid& grid, int v) {
  int i, j, k;
  IndexToCell(grid, v, i, j, k);
  return {grid.mOrigin[0] + grid.mH * (i + 0.5), grid.mOrigin[1] + grid.mH * (j + 0.5),
          grid.mOrigin[2] + grid.mH * (k + 0.5)};
}

// Nodes share the voxel numbering: node v is the low corner of voxel v.
Vec3 NodePoint(const MeshGrid& grid, int v) {
  int i, j, k;
  IndexToCell(grid, v, i, j, k);
  return {grid.mOrigin[0] + grid.mH * i, grid.mOrigin[1] + grid.mH * j, grid.mOrigin[2] + grid.mH * k};
}

// Foot of the perpendicular from p on the line through a and b (a for a == b).
Vec3 FootOnLine(const Vec3& p, const Vec3& a, const Vec3& b) {
  Vec3 d = Sub(b, a);
  const double length2 = Dot(d, d);
  if (!(length2 > 0.0)) return a;
  // t is not clamped, so the line is infinite and the foot may lie beyond a or b. For p = (1, 2,
  // 0), a = (0, 0, 0), b = (4, 0, 0), t is 4 / 16 = 0.25 and the foot is (1, 0, 0).
  const double t = Dot(Sub(p, a), d) / length2;
  return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
}

bool IsSolid(const MeshGrid& grid, int v) { return (grid.mFlags[v] & kSolidBit) != 0; }

// A grid node that is a corner of at least one solid voxel.
bool NodeTouchesSolid(const MeshGrid& grid, int node) {
  // The range test has to come first, because callers add corner offsets to a voxel index and the
  // sum can leave the grid.
  return node >= 0 && node < grid.mCount && grid.CountNodeVoxels(node, kSolidBit) > 0;
}

// Takes a crossed voxel into a faces or bearing region: well inside (faces) or
// solid (bearing) voxels as they are, others join the solid unless the region
// is external and rigid.
bool AcceptVoxel(MeshGrid& grid, int v, bool solidSuffices, bool externalRigid) {
  const std::uint8_t flag = grid.mFlags[v];
  // In faces mode the solid bit alone is not enough: a flag of 140 or less is rewritten or, for a
  // rigid external region, refused. A voxel raised to 153 passes this line when another region
  // crosses it later.
  if (solidSuffices ? (flag & kSolidBit) != 0 : flag > kWellInside) return true;
  if (externalRigid) return false;
  grid.mFlags[v] = kAddedSolid;
  return true;
}

bool IsExternalRigid(const BCs& condition) { return condition.geometry && condition.geometry->externalRigid; }

}  // namespace

// ------------------------------------------------------------------ shared mappers

void BCs::MapPointToVoxels(const MeshGrid& grid, const std::vector<double>& points, double radius) {
  voxels.clear();
  // Too few coordinates or a pitch that is not positive leave the list empty, as does a point for
  // which the grid returns a negative index.
  if (points.size() < 3 || !(grid.mH > 0.0)) return;
  const Vec3 p = {points[0], points[1], points[2]};
  const int index = grid.IndexOfPoint(p[0], p[1], p[2]);
  if (index < 0) return;
  int i0, j0, k0;
  IndexToCell(grid, index, i0, j0, k0);
  // Half width of the search box in voxels, rounded to nearest and at least 1. A radius of sqrt(3)
  // voxels gives trunc(1.732 + 0.5) = 2, so five indices per axis are searched before clipping to
  // the grid.
  const int e = std::max(1, static_cast<int>(std::trunc(radius / grid.mH + 0.5)));
  for (int k = std::max(k0 - e, 0); k <= std::min(k0 + e, grid.mNz - 1); ++k) {
    for (int j = std::max(j0 - e, 0); j <= std::min(j0 + e, grid.mNy - 1); ++j) {
      for (int i = std::max(i0 - e, 0); i <= std::min(i0 + e, grid.mNx - 1); ++i) {
        // x runs fastest, then y, then z: with mNx = 10 and mNy = 5, cell (3, 2, 2) has index 3 +
        // 10 * (2 + 5 * 2) = 123. The distance below is taken to the low corner of that voxel, and
        // a distance equal to the radius is left out.
        const int v = i + grid.mNx * (j + grid.mNy * k);
        if (radius > Length(Sub(p, NodePoint(grid, v))) && IsSolid(grid, v)) voxels.push_back(v);
      }
    }
  }
}

void BCs::MapLineToVoxels(const MeshGrid& grid, const std::vector<double>& points) {
  voxels.clear();
  std::set<int> crossed;
  TOMeshGrid raster(grid);
  // Six numbers make one segment, and segments are independent pairs rather than a chain. An
  // incomplete tail is ignored: 14 numbers give two segments and the last two are unused.
  for (std::size_t s = 0; s + 6 <= points.size(); s += 6) {
    raster.RasterizeSegment({points[s], points[s + 1], points[s + 2]}, {points[s + 3], points[s + 4], points[s + 5]},
                            crossed);
  }
  // The set is ordered and free of duplicates, so the voxel list is too.
  for (int v : crossed)
    if (IsSolid(grid, v)) voxels.push_back(v);
}

void BCs::MapFacesToVoxels(MeshGrid& grid, std::vector<std::int32_t>& faces) {
  voxels.clear();
  const RegionSurface surface(*this);
  // The filled list goes back to the caller. LoadCase::MapToVoxels passes the condition's own face
  // list, so an empty one holds explicit triangle numbers from then on.
  if (faces.empty()) faces = surface.Faces(faces);
  std::set<int> crossed;
  TOMeshGrid raster(grid);
  for (std::int32_t t : faces) {
    // A list supplied by the caller is not filtered by Faces, so its numbers are checked here
    // before Corner uses them.
    if (!surface.HasTriangle(t)) continue;
    surface.Rasterize(raster, t, crossed);
  }
  const bool rigid = IsExternalRigid(*this);
  // Flags change only after the triangles have been rasterised, and a voxel crossed by several
  // triangles is judged once.
  for (int v : crossed)
    if (AcceptVoxel(grid, v, false, rigid)) voxels.push_back(v);
}

void BCs::MapVolumeToVoxels(const MeshGrid& grid) {
  voxels.clear();
  const RegionSurface surface(*this);
  // Also protects the reads of the first point below, which seeds both bounds.
  if (surface.TriangleCount() == 0 || !(grid.mH > 0.0)) return;
  const std::vector<double>& points = surface.Points();
  double lo[3] = {points[0], points[1], points[2]}, hi[3] = {points[0], points[1], points[2]};
  for (std::size_t p = 0; p < points.size(); p += 3) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], points[p + a]);
      hi[a] = std::max(hi[a], points[p + a]);
    }
  }
  // A sub-grid aligned with the solution grid, two voxels larger than the
  // region on every side.
  const double h = grid.mH;
  double corner[3];
  int counts[3];
  for (int a = 0; a < 3; ++a) {
    const double o = grid.mOrigin[a];
    // Snaps the low corner to a whole number of voxels from the grid origin. With o = 0, h = 1 and
    // a region from 5.3 to 8.6, the corner is trunc(3.3) = 3 and the count is trunc(10 - 3 + 0.1)
    // = 7. The added 0.1 h keeps a difference that rounding made 6.9999 from being cut to 6.
    corner[a] = o + h * std::trunc((lo[a] - 2.0 * h - o) / h);
    counts[a] = static_cast<int>(std::trunc((o + h * std::trunc((hi[a] + 2.0 * h - o) / h) - corner[a] + 0.1 * h) / h));
  }
  if (counts[0] <= 0 || counts[1] <= 0 || counts[2] <= 0) return;

  MeshLibApi* api = GetMeshLibApi();
  const std::vector<std::int32_t>& triangles = surface.Triangles();
  PolyhedronVoxelizer* voxelizer =
      api->CreatePolyhedronVoxelizer(1, surface.TriangleCount(), triangles.data(),
                                     static_cast<int>(points.size() / 3), points.data());
  if (!voxelizer) return;
  // The order matters: the grid is set before the surface is rasterised into it, and the inside is
  // identified before the flags are read.
  api->SetVoxelizerGrid(voxelizer, counts, corner, h);
  api->RasterizeSurface(voxelizer);
  api->IdentifyInsideVoxels(voxelizer, VoxelFlags::kMarker, false);
  // The grid is obtained from the voxelizer, so its flags are read before DeleteVoxelizer. Keep
  // early returns out of this stretch, or the voxelizer is not released.
  const MeshGrid* sub = api->GetVoxelizerGrid(voxelizer);
  if (sub && sub->mFlags) {
    // Whole-voxel offset of the sub-grid; floor keeps voxels before the
    // solution grid's origin outside it.
    int offset[3];
    // The added 1e-5 absorbs rounding: an offset computed as 2.9999999 would otherwise floor to 2
    // and shift the region by one voxel.
    for (int a = 0; a < 3; ++a) offset[a] = static_cast<int>(std::floor((sub->mOrigin[a] - grid.mOrigin[a]) / h + 1e-5));
    for (int v = 0; v < sub->mCount; ++v) {
      if (!(sub->mFlags[v] & kSolidBit)) continue;
      int i, j, k;
      IndexToCell(*sub, v, i, j, k);
      const int gi = offset[0] + i, gj = offset[1] + j, gk = offset[2] + k;
      // Checked per axis, because a combined index can look valid for a cell outside: gi = -1, gj
      // = 1, gk = 0 would land on the last voxel of row 0.
      if (gi < 0 || gi >= grid.mNx || gj < 0 || gj >= grid.mNy || gk < 0 || gk >= grid.mNz) continue;
      const int index = gi + grid.mNx * (gj + grid.mNy * gk);
      // The grid is const here: unlike the face mapper, this one takes voxels already well inside
      // and adds none to the solid.
      if (index > 0 && grid.mFlags[index] > kWellInside) voxels.push_back(index);
    }
  }
  api->DeleteVoxelizer(voxelizer);
  std::sort(voxels.begin(), voxels.end());
  voxels.erase(std::unique(voxels.begin(), voxels.end()), voxels.end());
}

// ------------------------------------------------------------------ fixtures

void FixedBoundary::MapPinToVoxels(const MeshGrid& grid) {
  voxels.clear();
  slidingNormals.clear();
  // Needs both axis points. Without them the two lists, cleared together above, stay empty.
  if (fixedPoint.size() < 6) return;
  const Vec3 a = {fixedPoint[0], fixedPoint[1], fixedPoint[2]};
  const Vec3 b = {fixedPoint[3], fixedPoint[4], fixedPoint[5]};
  const double radius = fixPinRadius, tolerance = 0.5 * grid.mH;
  const RegionSurface surface(*this);
  std::set<int> crossed;
  TOMeshGrid raster(grid);
  // The whole surface is used, whatever faces are listed. The distance tests below pick out the
  // cylinder wall.
  for (int t = 0; t < surface.TriangleCount(); ++t) surface.Rasterize(raster, t, crossed);
  std::map<int, Vec3> nodes;
  for (int w : crossed) {
    const Vec3 centre = VoxelCentre(grid, w);
    const double d = Length(Sub(centre, FootOnLine(centre, a, b)));
    // A first sieve on voxel centres. For radius 5 and pitch 1 it keeps distances strictly between
    // 4.5 and 5.5, which drops end caps away from the wall.
    if (!(std::abs(d - radius) < tolerance)) continue;
    for (int c = MeshGrid::kCellCornerBegin; c < MeshGrid::kOffsetCount; ++c) {
      const int node = w + grid.mOffsets[c];
      // Neighbouring voxels share corners, so a node already stored is skipped before the costlier
      // solid test.
      if (nodes.count(node) || !NodeTouchesSolid(grid, node)) continue;
      const Vec3 p = NodePoint(grid, node);
      Vec3 u = Sub(p, FootOnLine(p, a, b));
      // One call yields both results: the distance from the axis, and u turned into the unit
      // radial direction pointing away from it.
      const double dist = Normalize(u);
      if (std::abs(dist - radius) < tolerance) nodes[node] = u;
    }
  }
  // The entries of voxels are node indices here. Node and normal are appended together, so
  // slidingNormals[3k] to [3k + 2] belong to voxels[k].
  for (const auto& [node, u] : nodes) {
    voxels.push_back(node);
    slidingNormals.insert(slidingNormals.end(), u.begin(), u.end());
  }
}

namespace {

// One face of a sliding fixture: its unit normal goes to every solid-touching
// corner node of its voxels; m keeps the largest absolute components seen.
void AddSlidingFace(const MeshGrid& grid, TOMeshGrid& raster, const RegionSurface& surface, int t, Vec3& m,
                    std::map<int, Vec3>& sums) {
  // Unit length makes triangle size irrelevant to the sum. What weighs is how many crossed voxels
  // touch the node.
  Vec3 n = surface.Normal(t);
  Normalize(n);
  for (int a = 0; a < 3; ++a) m[a] = std::max(m[a], std::abs(n[a]));
  std::set<int> crossed;
  surface.Rasterize(raster, t, crossed);
  for (int w : crossed) {
    for (int c = MeshGrid::kCellCornerBegin; c < MeshGrid::kOffsetCount; ++c) {
      const int node = w + grid.mOffsets[c];
      if (!NodeTouchesSolid(grid, node)) continue;
      // A node is met once per crossed voxel around it. With two voxels of face A and one of face
      // B the sum is 2 nA + nB, which the caller normalises to a direction.
      auto [it, inserted] = sums.emplace(node, n);
      if (!inserted)
        for (int a = 0; a < 3; ++a) it->second[a] += n[a];
    }
  }
}

}  // namespace

// Produces grid nodes with one averaged normal each, in the parallel layout that MapPinToVoxels
// also uses. An empty face list means the whole surface.
void FixedBoundary::MapSlidingFacesToVoxels(const MeshGrid& grid) {
  voxels.clear();
  slidingNormals.clear();
  const RegionSurface surface(*this);
  Vec3 m = {0.0, 0.0, 0.0};
  std::map<int, Vec3> sums;
  TOMeshGrid raster(grid);
  for (std::int32_t t : surface.Faces(fixedFaces)) AddSlidingFace(grid, raster, surface, t, m, sums);
  // Faces along different axes: the normals are shortened a little so that
  // the solver keeps them as slip conditions at edges between faces.
  const double scale = Length(m) > 1.1 ? 0.99 : 1.0;
  // The scale applies to every node of the fixture, not just to those at edges. A flat face gives
  // m of length 1 and scale 1, as do two opposite faces because m holds absolute values. Faces
  // along x and y give m = (1, 1, 0), length 1.41, and scale 0.99.
  for (auto& [node, n] : sums) {
    Normalize(n);
    voxels.push_back(node);
    for (double c : n) slidingNormals.push_back(c * scale);
  }
}

// ------------------------------------------------------------------ loads

namespace {

// Collects consecutive faces with nearly the same normal. The initial zero normal differs from any
// unit normal, so the first face with an area sets it.
struct PressurePatch {
  Vec3 normal = {0.0, 0.0, 0.0};
  double area = 0.0;
  std::set<int> voxels;
};

// Shares the patch's force, area times the unit normal, against the normal
// among its solid voxels: the forces of the patch sum to p A whenever it has
// one.
void FlushPressurePatch(const MeshGrid& grid, PressurePatch& patch, std::map<int, Vec3>& vectors) {
  std::vector<int> solid;
  for (int v : patch.voxels)
    if (IsSolid(grid, v)) solid.push_back(v);
  if (!solid.empty()) {
    // With area 6, normal (0, 0, 1) and three solid voxels, each voxel receives (0, 0, -2).
    const double share = patch.area / static_cast<double>(solid.size());
    for (int v : solid) {
      // A new map entry starts at zero, and a voxel shared by two patches, such as one on an edge,
      // adds up both shares.
      Vec3& vector = vectors[v];
      for (int a = 0; a < 3; ++a) vector[a] -= share * patch.normal[a];
    }
  }
  patch.voxels.clear();
  patch.area = 0.0;
}

}  // namespace

// The vectors are forces per unit pressure; loadValue is multiplied in when they go to the solver.
// An empty face list maps nothing here, it does not stand for the whole surface. Patches are runs
// of consecutive faces, so the order of the list affects how the force is shared.
void Load::MapPressureToVoxels(const MeshGrid& grid, const std::vector<std::int32_t>& faces) {
  voxels.clear();
  voxelLoadVectors.clear();
  const RegionSurface surface(*this);
  PressurePatch patch;
  std::map<int, Vec3> vectors;
  TOMeshGrid raster(grid);
  for (std::int32_t t : faces) {
    if (!surface.HasTriangle(t)) continue;
    Vec3 n = surface.Normal(t);
    // The cross product's length is twice the triangle's area, so it has to be read before the
    // normal is normalised.
    const double area = Length(n) / 2.0;
    Normalize(n);
    bool differs = false;
    // Compared with the normal that opened the patch, not with the previous face, so a slow bend
    // starts a new patch once a component has drifted by more than 0.01.
    for (int a = 0; a < 3; ++a) differs = differs || std::abs(n[a] - patch.normal[a]) > 0.01;
    if (differs) {
      // The flush uses the old normal and therefore precedes the assignment below.
      if (patch.area > 0.0) FlushPressurePatch(grid, patch, vectors);
      patch.normal = n;
    }
    surface.Rasterize(raster, t, patch.voxels);
    patch.area += area;
  }
  // The last patch has no following face to trigger its flush.
  if (patch.area > 0.0) FlushPressurePatch(grid, patch, vectors);
  for (const auto& [v, vector] : vectors) {
    if (!IsSolid(grid, v)) continue;
    voxels.push_back(v);
    voxelLoadVectors.push_back(vector);
  }
}

// Splits the force into a part along the pin axis, shared equally by the crossed voxels, and a
// radial part, which presses on one side with a squared cosine distribution.
void Load::MapPinnedToVoxels(MeshGrid& grid, const std::vector<std::int32_t>& faces) {
  voxels.clear();
  voxelLoadVectors.clear();
  // The vectors built below already hold the full force, and the solver step multiplies them by
  // loadValue.
  loadValue = 1.0;
  if (loadPoint.size() < 6) return;
  const Vec3 p0 = {loadPoint[0], loadPoint[1], loadPoint[2]};
  const Vec3 p1 = {loadPoint[3], loadPoint[4], loadPoint[5]};
  Vec3 axis = Sub(p1, p0);
  if (!(Normalize(axis) > 0.0)) return;
  Vec3 force = {0.0, 0.0, 0.0};
  for (std::size_t a = 0; a < 3 && a < pressureVec.size(); ++a) force[a] = pressureVec[a];
  const double total = Length(force);
  // For axis (0, 0, 1) and force (3, 0, 4), the axial part is (0, 0, 4), the radial part (3, 0, 0)
  // and the total 5.
  Vec3 axial = Scaled(axis, Dot(axis, force));
  Vec3 radial = Sub(force, axial);
  Vec3 axialUnit = axial, radialUnit = radial;
  const double axialSize = Normalize(axialUnit), radialSize = Normalize(radialUnit);
  // A zero force gives 0 / 0, a NaN, which compares false. Both parts are then dropped and no
  // voxel is mapped.
  const bool axialCounts = axialSize / total > kEpsilon;
  const bool radialCounts = radialSize / total > kEpsilon;

  const RegionSurface surface(*this);
  TOMeshGrid raster(grid);
  std::map<int, double> axialWeights, radialWeights;
  for (std::int32_t t : surface.Faces(faces)) {
    Vec3 n = surface.Normal(t);
    Normalize(n);
    std::set<int> crossed;
    surface.Rasterize(raster, t, crossed);
    for (int v : crossed) {
      if (axialCounts) axialWeights[v] = 1.0;
      // Only triangles whose normal points against the radial force take bearing load.
      if (radialCounts && Dot(radialUnit, n) < 0.0) {
        const Vec3 centre = VoxelCentre(grid, v);
        Vec3 u = Sub(centre, FootOnLine(centre, p0, p1));
        Normalize(u);
        const double c = Dot(radialUnit, u);
        // The squared cosine of the angle to the force: 1 straight ahead, 0.25 at 60 degrees. It
        // is assigned rather than added, so a voxel crossed by several triangles counts once.
        radialWeights[v] = c * c;
      }
    }
  }
  // Only accepted voxels carry load, so the shares are taken over them: the
  // forces then sum to the applied force.
  const bool rigid = IsExternalRigid(*this);
  std::set<int> accepted;
  // AcceptVoxel may change a flag. A voxel accepted through its radial weight is not tested again
  // for its axial weight.
  for (const auto* weights : {&radialWeights, &axialWeights})
    for (const auto& entry : *weights)
      if (accepted.count(entry.first) || AcceptVoxel(grid, entry.first, true, rigid)) accepted.insert(entry.first);
  double axialSum = 0.0, radialSum = 0.0;
  for (const auto& [v, w] : axialWeights)
    if (accepted.count(v)) axialSum += w;
  for (const auto& [v, w] : radialWeights)
    if (accepted.count(v)) radialSum += w;
  // Each factor is force over weight sum. A radial force of 3 over weights 1, 0.5 and 0.5 gives kR
  // = 1.5 and forces 1.5, 0.75 and 0.75. A vanishing sum gives factor 0 instead of a division by
  // zero.
  const double kA = axialSum > kEpsilon ? axialSize / axialSum : 0.0;
  const double kR = radialSum > kEpsilon ? radialSize / radialSum : 0.0;
  for (const auto& [v, w] : radialWeights) {
    if (!accepted.count(v)) continue;
    voxels.push_back(v);
    Vec3 vector;
    // These voxels receive their axial share here as well, so the loop below skips them. Otherwise
    // they would be listed and loaded twice.
    for (int a = 0; a < 3; ++a) vector[a] = w * kR * radialUnit[a] + kA * axialUnit[a];
    voxelLoadVectors.push_back(vector);
  }
  for (const auto& entry : axialWeights) {
    const int v = entry.first;
    if (!accepted.count(v) || radialWeights.count(v)) continue;
    voxels.push_back(v);
    voxelLoadVectors.push_back(Scaled(axialUnit, kA));
  }
}

// Finds the axis and the candidate voxels, then leaves the forces to DistributeMoment. The ring
// form takes the axis from two points and keeps voxels at a given distance from it; the other form
// takes the axis from pressureVec.
void Load::MapTorqueToVoxels(const MeshGrid& grid, const std::vector<std::int32_t>& faces) {
  voxels.clear();
  voxelLoadVectors.clear();
  const double h = grid.mH;
  Vec3 axis;
  Vec3 p0 = {0.0, 0.0, 0.0}, p1 = {0.0, 0.0, 0.0};
  const bool ring = loadPoint.size() == 6 && loadActDist > 0.5 * h;
  if (ring) {
    p0 = {loadPoint[0], loadPoint[1], loadPoint[2]};
    p1 = {loadPoint[3], loadPoint[4], loadPoint[5]};
    axis = Sub(p1, p0);
    if (!(Normalize(axis) > 0.0)) throw tovrane::ObjectiveError(kMomentAxisError);
    const double moment = pressureVec.empty() ? 0.0 : pressureVec[0];
    // Rewritten as moment and unit axis. The moment stays in slot 0, so a repeated mapping reads
    // the same value.
    pressureVec = {moment, axis[0], axis[1], axis[2]};
  } else {
    if (pressureVec.size() != 4) throw tovrane::ObjectiveError(kMomentAxisError);
    // The axis is normalised so that the couple's moment is the moment given.
    axis = {pressureVec[1], pressureVec[2], pressureVec[3]};
    if (!(Normalize(axis) > 0.0)) throw tovrane::ObjectiveError(kMomentAxisError);
  }
  const RegionSurface surface(*this);
  // Fewer than two listed faces are treated as no list, which selects the whole surface.
  const std::vector<std::int32_t> listed = faces.size() >= 2 ? faces : std::vector<std::int32_t>();
  std::set<int> candidates;
  TOMeshGrid raster(grid);
  for (std::int32_t t : surface.Faces(listed)) {
    std::set<int> crossed;
    surface.Rasterize(raster, t, crossed);
    for (int v : crossed) {
      if (ring) {
        const Vec3 centre = VoxelCentre(grid, v);
        const double d = Length(Sub(centre, FootOnLine(centre, p0, p1)));
        // With pitch 2 and a distance of 10, centres strictly between 9 and 11 from the axis
        // remain.
        if (!(std::abs(d - loadActDist) < 0.5 * h)) continue;
      }
      candidates.insert(v);
    }
  }
  DistributeMoment(axis, grid, candidates);
}

// Gives each solid candidate a force along a x (p - c), proportional to its lever arm. The axis a
// must have unit length, as both callers' branches ensure. With no solid candidate the lists stay
// empty and nothing is thrown.
void Load::DistributeMoment(const std::array<double, 3>& a, const MeshGrid& grid, const std::set<int>& candidates) {
  voxels.clear();
  voxelLoadVectors.clear();
  Vec3 sumP = {0.0, 0.0, 0.0}, sumT = {0.0, 0.0, 0.0};
  for (int v : candidates) {
    if (!IsSolid(grid, v)) continue;
    int i, j, k;
    IndexToCell(grid, v, i, j, k);
    // Positions are in voxel units. The constant shift has no effect, because c is computed from
    // the same positions and subtracted again.
    const Vec3 p = {i - 0.5, j - 0.5, k - 0.5};
    const Vec3 t = Cross(a, p);
    voxels.push_back(v);
    voxelLoadVectors.push_back(t);
    for (int c = 0; c < 3; ++c) {
      sumP[c] += p[c];
      sumT[c] += t[c];
    }
  }
  const double n = static_cast<double>(voxels.size());
  if (voxels.empty()) return;
  // A point on the axis through the voxels.
  Vec3 c;
  // Each branch works out to the mean position of the voxels, so the forces sum to zero and form a
  // pure couple. Dividing by the largest component of the unit axis keeps the divisor at 0.577 n
  // or more.
  if (std::abs(a[0]) >= std::abs(a[1]) && std::abs(a[0]) >= std::abs(a[2])) {
    c[0] = sumP[0] / n;
    c[1] = (n * a[1] * c[0] + sumT[2]) / (n * a[0]);
    c[2] = (n * a[2] * c[0] - sumT[1]) / (n * a[0]);
  } else if (std::abs(a[1]) >= std::abs(a[2])) {
    c[1] = sumP[1] / n;
    c[0] = (n * a[0] * c[1] - sumT[2]) / (n * a[1]);
    c[2] = (n * a[2] * c[1] + sumT[0]) / (n * a[1]);
  } else {
    c[2] = sumP[2] / n;
    c[0] = (n * a[0] * c[2] + sumT[1]) / (n * a[2]);
    c[1] = (n * a[1] * c[2] - sumT[0]) / (n * a[2]);
  }
  const Vec3 ac = Cross(a, c);
  double sum = 0.0;
  for (Vec3& vector : voxelLoadVectors) {
    vector = Sub(vector, ac);
    sum += Dot(vector, vector);
  }
  // Every lever arm zero: no couple can carry the moment.
  if (!(sum > 0.0)) {
    // Both lists are emptied before the throw, so no unscaled vectors remain in the load.
    voxels.clear();
    voxelLoadVectors.clear();
    throw tovrane::ObjectiveError(kMomentAxisError);
  }
  // Scales to a unit moment. Two voxels 2 cells either side of the axis with pitch 0.5 give sum 8
  // and scale 0.25: two forces of 0.5 at arm 1 make a moment of 1.
  const double scale = 1.0 / (sum * grid.mH);
  for (Vec3& vector : voxelLoadVectors) vector = Scaled(vector, scale);
}

// ------------------------------------------------------------------ load case

void LoadCase::MapToVoxels(MeshGrid& grid) {
  // The space diagonal of one voxel.
  const double pointRadius = std::sqrt(3.0) * grid.mH;
  // Loads come first: voxels that face and pinned loads add to the solid are then visible to the
  // fixtures.
  for (Load& load : loadPorts) {
    switch (load.loadType) {
      case kLoadCodeVolume:
      case kLoadCodeGravity:
        load.MapVolumeToVoxels(grid);
        break;
      case kLoadCodePoint:
        load.MapPointToVoxels(grid, load.loadPoint, pointRadius);
        break;
      case kLoadCodeFaces:
        load.MapFacesToVoxels(grid, load.loadFaces);
        break;
      case kLoadCodePressure:
        load.MapPressureToVoxels(grid, load.loadFaces);
        break;
      case kLoadCodePinned:
        load.MapPinnedToVoxels(grid, load.loadFaces);
        break;
      case kLoadCodeLine:
        load.MapLineToVoxels(grid, load.loadPoint);
        break;
      case kLoadCodeTorque:
        load.MapTorqueToVoxels(grid, load.loadFaces);
        break;
      default:
        break;
    }
  }
  for (FixedBoundary& fixture : fixedPorts) {
    fixture.voxels.clear();
    switch (fixture.fixedType) {
      case kFixtureCodePoint:
        fixture.MapPointToVoxels(grid, fixture.fixedPoint, pointRadius);
        break;
      case kFixtureCodeFaces:
        fixture.MapFacesToVoxels(grid, fixture.fixedFaces);
        break;
      case kFixtureCodePinType:
      case kFixtureCodePin:
        fixture.MapPinToVoxels(grid);
        break;
      case kFixtureCodeLine:
        fixture.MapLineToVoxels(grid, fixture.fixedPoint);
        break;
      case kFixtureCodeSlidingFaces:
        fixture.MapSlidingFacesToVoxels(grid);
        break;
      default:
        // Any other fixture code is mapped as a volume, whereas an unlisted load code is skipped.
        fixture.MapVolumeToVoxels(grid);
        break;
    }
  }
}

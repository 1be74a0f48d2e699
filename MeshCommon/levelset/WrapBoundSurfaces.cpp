/*
 * Wraps input triangles in an offset envelope taken from a distance field, or, in SkinSurfaces,
 * selects the triangles that form the outer skin. Both builds voxelise the input and flood the
 * outside, then work on the shared grid, its field and the triangle lists per cell.
 * WrapBoundSurfaces extracts iso surfaces, frees the field and may test the enclosed volume;
 * SkinSurfaces marks triangles in mCellMarkers, extends or votes on the marks and deletes the
 * unmarked rest. The closest-triangle, projection and thickness queries look points up in the
 * grid, so they need one to have been set up.
 */
#include "MeshCommon/levelset/WrapBoundSurfaces.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/voxel/VoxelListStore.h"
#include "MeshCommon/voxel/VoxelMesherTriEId.h"
#include "grid/VoxelFlags.h"
#include "platform/FileSystem.h"

namespace {

// A cell that input triangles pass through.
constexpr std::uint8_t kCrossedBit = 0x40;
// Below this iso offset (in voxels) Build checks the envelope's volume.
constexpr double kVolumeTestOffset = 0.1;
// A component count from which a failed volume test retries at offset 1.
constexpr int kRetryComponents = 11;
// Angles of the skin selection, in radians with the library's pi.
constexpr double kSixtyDegrees = 1.0471975333333332;
constexpr double kThirtyDegrees = 0.5235987666666666;

}  // namespace

// ---------------------------------------------------------------------------
// WrapBoundSurfaces

double WrapBoundSurfaces::ParseIsoOffset(const char* text) {
  // Null, meaning no setting, gives the default of one voxel, while text that does not start with
  // a finite number gives 0. Trailing characters are ignored, so "2.5mm" reads as 2.5.
  if (!text) return 1.0;
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  const char* end = text + std::strlen(text);
  bool negative = false;
  // std::from_chars does not accept a leading plus, so the sign is taken off by hand and applied
  // at the end.
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(text, end, value, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return negative ? -value : value;
}

// The same array is passed twice, once for reading and once as the writable pointer; that second
// pointer is what tells this constructor apart from the one SkinSurfaces uses, which passes null.
WrapBoundSurfaces::WrapBoundSurfaces(int triangleCount, int* triangles, int pointCount, const double* points)
    : WrapBoundSurfaces(triangleCount, triangles, pointCount, points, triangles) {}

WrapBoundSurfaces::WrapBoundSurfaces(int triangleCount, const int* triangles, int pointCount, const double* points,
                                     int* writableTriangles) {
  StorePolyhedron(triangleCount, triangles, pointCount, points);
  mWritableTriangles = writableTriangles;
  // The environment is read once per object, at construction; later changes of the variable do not
  // affect it.
  const std::optional<std::string> offset = platform::FindEnvironment("WRAPPING_OFFSET");
  mIsoOffset = ParseIsoOffset(offset ? offset->c_str() : nullptr);
}

WrapBoundSurfaces::~WrapBoundSurfaces() = default;

// The mode test guards the static_cast: the mesher is treated as a VoxelMesherTriEId in mode 5
// only. Callers must handle null, which means that there are no lists to search.
const VoxelListStore* WrapBoundSurfaces::CellTriangleLists() const {
  if (!mVoxelizer || !mVoxelizer->GetMesher() || mVoxelizer->GetMode() != 5) return nullptr;
  const VoxelListStore& lists = static_cast<const VoxelMesherTriEId*>(mVoxelizer->GetMesher())->TriangleLists();
  return lists.IsAllocated() ? &lists : nullptr;
}

// The distance is in voxels, not world units, because of the final factor. The plane record is
// rebuilt on every call from the corners; the cross product's length is twice the area, so edges
// (2,0,0) and (0,3,0) give length 6 and area 3. The triangle's winding decides the sign, and t
// must be a valid index, as it is not checked here.
double WrapBoundSurfaces::TriangleDistance(int t, const MPoint& x, bool* inside) const {
  const int* v = mTriangles + 3 * static_cast<long>(t);
  const MPoint& p0 = *MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
  const MPoint& p1 = *MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
  const MPoint& p2 = *MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
  MPoint n = (p1 - p0).Cross(p2 - p0);
  const double length = n.Normalize();
  const double plane[5] = {n.x, n.y, n.z, -n.Dot(p0), 0.5 * length};
  return PointToTriangleDistance(x, plane, p0, p1, p2, inside) * mInvVoxelSize;
}

bool WrapBoundSurfaces::Build(int refinement, int maxVoxels) {
  if (!BoundSurfaces::Voxelize(refinement, maxVoxels)) return false;
  FloodOutside();
  ApplyCutPlanes();
  if (mOptions & 1) BuildISOSurface(mIsoOffset);
  if (mOptions & (kSecondIsoOption | kWorldIsoOption)) {
    // Smoothing changes the field in place, so it has to come before the extraction that reads it.
    if (mSecondIsoValue < -5.0) SmoothNearSecondIso();
    BuildISOSurface(mSecondIsoValue);
  }
  ToWorldCoordinates();
  if (mOptions & 8) CopyInputToMesh();
  mSurfaceMesh.UpdateFromLocator();
  mVoxelState.clear();
  mVoxelState.shrink_to_fit();
  // The field and the node states are needed only up to the extraction. Once they are gone,
  // ClassifyWrapVoxel answers 0, because its size check no longer holds.
  mLevelSet.clear();
  mLevelSet.shrink_to_fit();
  mSurfaceMesh.mMissingNeighbourCount = 0;

  // Volume test: the envelope, shrunk back by its offset, against the input.
  if (!(mIsoOffset < kVolumeTestOffset) || (mOptions & 1)) return true;
  if (mSurfaceMesh.GetArea() < 0.0 || mSurfaceMesh.GetVolume() < 0.0) mSurfaceMesh.ComputeAreaVolume();
  // The extraction's normals point to lower values (inwards): the enclosed
  // volume is the magnitude of the signed one.
  const double A = mSurfaceMesh.GetArea(), V = std::fabs(mSurfaceMesh.GetVolume());
  const double V0 = mVoxelizer && mVoxelizer->GetMesher() ? mVoxelizer->GetMesher()->mVolume : 0.0;
  // Area times offset approximates the layer the offset added. With V = 1030, A = 612, an offset
  // of 0.05 voxels and a voxel size of 1, the layer is 30.6 and the shrunk volume 999.4.
  const double shrunk = V - A * mIsoOffset * mGrid.mH;
  // The difference is measured against the sum: for V0 = 1000, a shrunk volume of 819 gives
  // 181/1819, just under 0.1, and passes, while 800 gives 200/1800 and fails. Two zero volumes
  // give NaN, and the negated test accepts that as well.
  if (!(std::fabs(V0 - shrunk) / (V0 + shrunk) > 0.1)) return true;

  const int components = mSurfaceMesh.RemoveInvertedShells();
  if (components >= kRetryComponents && !mRetried) {
    // Many pieces that do not add up: once per object, build at offset 1 and then
    // at the own offset again.
    mRetried = 1;
    // The flag is already set, so the nested calls cannot start another retry. The build at offset
    // 1 also returns before the volume test, as 1 is not below the test's limit.
    const double offset = mIsoOffset;
    mIsoOffset = 1.0;
    mSurfaceMesh.Clear();
    const bool atOne = Build(refinement, maxVoxels);
    // Restored before the result is checked, so a failed build does not leave the object with the
    // temporary offset.
    mIsoOffset = offset;
    if (!atOne) return false;
    mSurfaceMesh.Clear();
    return Build(refinement, maxVoxels);
  }
  // Turn the input triangles to agree with the envelope, so that a later Build
  // voxelises the reoriented input.
  OrientInputTriangles();
  if (mVoxelizer && mVoxelizer->GetMesher()) {
    mVoxelizer->GetMesher()->SetPolyhedron(mTriangleCount, mTriangles, mPointCount, mPoints);
  }
  return true;
}

// Averages each node close to the second iso value with six neighbours, in place. Only values
// within 1.5 of the level change: for a level of -6 these lie between -7.5 and -4.5. A node of -6
// whose neighbours sum to -39 becomes -45/7, about -6.43.
void WrapBoundSurfaces::SmoothNearSecondIso() {
  const int n = mGrid.mCount, slab = mGrid.mNxy;
  if (n <= 0 || mLevelSet.size() != static_cast<std::size_t>(n)) return;
  double* value = mLevelSet.data();
  const double s = mSecondIsoValue;
  const std::int32_t* off = mGrid.mOffsets;
  auto smooth = [&](int i) {
    const double v = value[i];
    if (!(s - 1.5 < v && v < s + 1.5)) return;
    double sum = v;
    for (int f = 0; f < 6; ++f) sum += value[i + off[f]];
    value[i] = sum / 7.0;
  };
  // Nodes updated earlier in a sweep feed the later ones, so a second sweep in the opposite
  // direction balances the drift of the first. Two slabs are left out at each end, which keeps the
  // neighbour indices inside the field.
  for (int i = 2 * slab; i <= n - 2 * slab - 1; ++i) smooth(i);
  for (int i = n - 2 * slab; i >= 2 * slab + 1; --i) smooth(i);
}

// Decides an undecided node from its decided face neighbours and the triangles between or near
// them: 1 means outside, 2 inside, 0 no decision. A neighbour on the same side of a triangle
// passes its own state on. The node states and the triangle lists must still exist, otherwise the
// answer is 0.
int WrapBoundSurfaces::ClassifyWrapVoxel(int v) {
  const int count = mGrid.mCount;
  if (v < 0 || v >= count || mVoxelState.size() != static_cast<std::size_t>(count)) return 0;
  const std::uint8_t* state = mVoxelState.data();
  int decided[6];
  int nDecided = 0;
  for (int f = 0; f < 6; ++f) {
    const int g = v + mGrid.mOffsets[MeshGrid::kFaceBegin + f];
    if (g >= 0 && g < count && state[g] != kUndecided) decided[nDecided++] = g;
  }
  if (nDecided == 0) return 0;
  const VoxelListStore* lists = CellTriangleLists();
  if (!lists || !mGrid.mFlags) return 0;
  MPoint pv;
  mGrid.CornerOfIndex(pv, v);
  bool inside = false, outside = false;
  for (int a = 0; a < 8; ++a) {
    // Subtracting a corner offset gives the cell that has v as that corner, so the loop visits the
    // eight cells around the node.
    const int c = v - mGrid.mOffsets[MeshGrid::kCellCornerBegin + a];
    if (c < 0 || c >= count || !(mGrid.mFlags[c] & kCrossedBit)) continue;
    // The decided corners of this cell and their positions, found once for all
    // of its triangles.
    MPoint corner[8];
    int cornerNode[8];
    int nCorners = 0;
    for (int b = 0; b < 8; ++b) {
      const int g = c + mGrid.mOffsets[MeshGrid::kCellCornerBegin + b];
      // Of a cell's corners, only the decided face neighbours of v can bear witness.
      if (std::find(decided, decided + nDecided, g) == decided + nDecided) continue;
      cornerNode[nCorners] = g;
      mGrid.CornerOfIndex(corner[nCorners++], g);
    }
    if (nCorners == 0) continue;
    for (int node = lists->Head(c); node != 0; node = lists->Next(node)) {
      const int t = lists->Payload(node);
      if (t < 0 || t >= mInputTriangleCount) continue;
      // The node's own distance to t is the same for every corner: computed on
      // first need only.
      bool inV = false, haveV = false;
      double dv = 0.0;
      for (int k = 0; k < nCorners; ++k) {
        const int g = cornerNode[k];
        bool inG = false;
        const double dg = TriangleDistance(t, corner[k], &inG);
        // A neighbour within one voxel of the triangle is too close for its side to count as
        // evidence.
        if (!(std::fabs(dg) > 1.0)) continue;
        if (!haveV) {
          dv = TriangleDistance(t, pv, &inV);
          haveV = true;
        }
        // The two signs are compared only when both nodes project into the triangle; elsewhere the
        // side of its plane says little about the surface.
        if (!inG || !inV) continue;
        const double product = dg * dv;
        if (product > 0.0) {
          (state[g] == kInsideState ? inside : outside) = true;
        } else if (product < 0.0) {
          (state[g] == kOutsideState ? inside : outside) = true;
        }
      }
    }
  }
  // Evidence for both sides cancels out, and the node stays undecided.
  if (outside && !inside) return 1;
  if (inside && !outside) return 2;
  return 0;
}

// Searches the cell of the point, and the surrounding cells only if that one yields nothing. The
// result is therefore the nearest listed triangle of the first successful search, which need not
// be the nearest of the whole mesh. It is -1 when nothing lies closer than 100 voxels in those
// cells or when the lists are missing.
int WrapBoundSurfaces::FindClosestTriangle(const MPoint* point) {
  if (!point) throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapBoundSurfaces::FindClosestTriangle");
  const VoxelListStore* lists = CellTriangleLists();
  const int cell = mGrid.IndexOfPoint(point->x, point->y, point->z);
  if (!lists || cell < 0 || !mTriangles || !mPoints) return -1;
  double best = 100.0;
  int result = -1;
  auto search = [&](int c) {
    if (c < 0 || c >= mGrid.mCount) return;
    for (int node = lists->Head(c); node != 0; node = lists->Next(node)) {
      const int t = lists->Payload(node);
      if (t < 0 || t >= mInputTriangleCount) continue;
      const double d = std::fabs(TriangleDistance(t, *point, nullptr));
      if (d < best) {
        best = d;
        result = t;
      }
    }
  };
  search(cell);
  if (result >= 0) return result;
  // Neighbour indices may leave the grid at its border; the search checks each one before reading
  // its list.
  for (int e = 0; e < MeshGrid::kSelf; ++e) search(cell + mGrid.mOffsets[e]);
  return result;
}

// Moves the point to its nearest accepted foot among the planes of the triangles listed in its
// cell. Neighbouring cells are not searched, and the point keeps its position when no foot is
// accepted.
int WrapBoundSurfaces::ProjectToSurface(int pointIndex, MPoint* point) {
  if (!point) throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapBoundSurfaces::ProjectToSurface");
  const VoxelListStore* lists = CellTriangleLists();
  const int cell = mGrid.IndexOfPoint(point->x, point->y, point->z);
  if (!lists || cell < 0 || !mTriangles || !mPoints) return 0;
  double best = 1e10;
  int winner = -1;
  MPoint bestFoot = *point;
  for (int node = lists->Head(cell); node != 0; node = lists->Next(node)) {
    const int t = lists->Payload(node);
    if (t < 0 || t >= mInputTriangleCount) continue;
    const int* v = mTriangles + 3 * static_cast<long>(t);
    MPoint foot;
    const double d = std::fabs(point->PerpendProjToPlane(MPoint::At(mPoints + 3 * static_cast<long>(v[0])),
                                                         MPoint::At(mPoints + 3 * static_cast<long>(v[1])),
                                                         MPoint::At(mPoints + 3 * static_cast<long>(v[2])), &foot));
    // Acceptance is asked only for a foot that beats the best so far, and a refused foot leaves
    // that best unchanged, so a farther triangle can still win.
    if (d < best && StrictMoveAccepted(pointIndex, foot)) {
      best = d;
      winner = t;
      bestFoot = foot;
    }
  }
  if (winner < 0) return 0;
  *point = bestFoot;
  return winner;
}

void WrapBoundSurfaces::ComputeThicknessField() {
  const std::size_t nodes = static_cast<std::size_t>(std::max(0, mGrid.mCount));
  // A field with one value per node counts as measured, so repeated calls cost nothing.
  if (mThicknessField.size() == nodes) return;
  // The field is kept only once measured: a measurement that fails (or
  // throws) leaves no field, so that the next call measures again instead of
  // taking zeros for wall thickness.
  std::vector<float> field(nodes, 0.0f);
  if (nodes > 0 && mVoxelizer && mVoxelizer->GetMesher() &&
      static_cast<std::size_t>(mVoxelizer->GetMesher()->GetVoxelCount()) == nodes) {
    float largest = 0.0f, smallest = 0.0f, mean = 0.0f;
    if (!mVoxelizer->ComputeThickness(field.data(), &largest, &smallest, &mean)) {
      mThicknessField.clear();
      return;
    }
  }
  mThicknessField = std::move(field);
}

bool WrapBoundSurfaces::MapSurfaceThickness(int count, const double* points, double* values) {
  if (count > 0 && (!points || !values)) {
    throw MMeshNULLArgumentException(__FILE__, __LINE__, "WrapBoundSurfaces::MapSurfaceThickness");
  }
  ComputeThicknessField();
  // No field for the grid: the measurement failed.
  if (mThicknessField.size() != static_cast<std::size_t>(std::max(0, mGrid.mCount))) return false;
  const int size = static_cast<int>(mThicknessField.size());
  for (int i = 0; i < count; ++i) {
    const double* p = points + 3 * static_cast<long>(i);
    const int index = mGrid.IndexOfPoint(p[0], p[1], p[2]);
    // A point outside the grid keeps whatever its entry in values held before.
    if (index < 0 || index >= size) continue;
    double t = mThicknessField[index];
    if (t == 0.0) {
      double sum = 0.0;
      int n = 0;
      for (int e = 0; e < MeshGrid::kSelf; ++e) {
        const int g = index + mGrid.mOffsets[e];
        // Only positive neighbours enter the mean, so empty voxels do not pull it down; with none,
        // t stays 0.
        if (g <= 0 || g >= size || !(mThicknessField[g] > 0.0f)) continue;
        sum += mThicknessField[g];
        ++n;
      }
      if (n > 0) t = sum / n;
    }
    // The larger value wins, so the caller must initialise values, and several calls on the same
    // array collect the maximum: 1.5 followed by a measured 2 gives 2.
    values[i] = std::max(values[i], t);
  }
  return true;
}

// ---------------------------------------------------------------------------
// SkinSurfaces

SkinSurfaces::SkinSurfaces(int triangleCount, const int* triangles, int pointCount, const double* points)
    : WrapBoundSurfaces(triangleCount, triangles, pointCount, points, nullptr) {}

SkinSurfaces::~SkinSurfaces() { mSkinBoxes.clear(); }

// Values above 10 select the same modes with the result inverted: 3 is mode 3, and 13 is mode 3
// inverted.
void SkinSurfaces::SetSkinMode(int n) {
  if (n <= 10) {
    mSkinMode = n;
    mInvert = 0;
  } else {
    mSkinMode = n - 10;
    mInvert = 1;
  }
}

void SkinSurfaces::AddSkinBox(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax) {
  mSkinBoxes.push_back({xmin, ymin, zmin, xmax, ymax, zmax});
}

// Makes the input pointers refer to the output mesh's own arrays, without copying. Whatever
// rebuilds or shrinks that mesh can move its arrays, so this has to be called again afterwards, as
// Build does after compacting and after deleting cells.
void SkinSurfaces::TakeOutputAsInput() {
  mSurfaceMesh.UpdateFromLocator();
  mTriangleCount = mSurfaceMesh.GetCellCount();
  mInputTriangleCount = mTriangleCount;
  mTriangles = mSurfaceMesh.mCells.empty() ? nullptr : mSurfaceMesh.mCells.data();
  mPointCount = mSurfaceMesh.mPointCount;
  mPoints = mSurfaceMesh.mPoints;
  // The output mesh is this surface's own: Build never writes into it as input.
  mWritableTriangles = nullptr;
}

bool SkinSurfaces::Build(int /*refinement*/, int maxVoxels) {
  WidenBand();
  // The old voxelizer goes first, and the raw mesher pointer is cleared with it, since the
  // voxelizer owns the mesher.
  mVoxelizer.reset();
  mMesher = nullptr;

  // The input merged into the output mesh, which becomes the input. The arrays
  // are copied first: after a first Build they are the output mesh's own.
  const std::vector<int> triangles(mTriangles, mTriangles + 3 * static_cast<long>(mTriangles ? mTriangleCount : 0));
  const std::vector<double> points(mPoints, mPoints + 3 * static_cast<long>(mPoints ? mPointCount : 0));
  mSurfaceMesh.BuildFromArrays(static_cast<int>(triangles.size() / 3), triangles.data(),
                               static_cast<int>(points.size() / 3), points.data(), nullptr);
  mSurfaceMesh.Compact(true);
  TakeOutputAsInput();

  mVoxelizer = std::make_unique<PolyhedronVoxelizer>(5);
  mVoxelizer->CreateMesher();
  mMesher = static_cast<VoxelMesherTriEId*>(mVoxelizer->GetMesher());
  mMesher->SetMesh(&mSurfaceMesh);
  mMesher->mMaxVoxels = maxVoxels;
  // The lower limit is an eighth of the upper one: a maximum of 8000000 voxels asks for at least
  // 1000000.
  mMesher->mMinVoxels = maxVoxels / 8;
  if (mBand + 3.0 >= 2.0) mMesher->mPadding = mBand + 3.0;
  mMesher->SetupGrid(12);
  mMesher->VoxelizeSolid();
  CompleteSurfaceVoxels();
  mInsideMarked = false;
  AdoptGrid(mMesher->GetGrid());
  // Every node starts at -band and undecided; the distance and flood steps that follow work from
  // this state, so both arrays need the size of the newly adopted grid.
  FillLargeArray(mLevelSet, static_cast<std::size_t>(mGrid.mCount), -mBand);
  FillLargeArray(mVoxelState, static_cast<std::size_t>(mGrid.mCount), kUndecided);
  PropagateDistances();
  FloodOutside();

  // The selection reads the field, so it must finish before the arrays are freed below.
  SelectSkinCells();
  if (mInvert) {
    for (std::uint8_t& m : mSurfaceMesh.mCellMarkers) m = m == 1 ? 0 : 1;
  }
  mVoxelState.clear();
  mVoxelState.shrink_to_fit();
  mLevelSet.clear();
  mLevelSet.shrink_to_fit();
  mSurfaceMesh.DeleteUnmarkedCells();
  TakeOutputAsInput();
  return true;
}

// Seeds the markers from the grid and then lets the skin mode extend or filter them. A mark of 2
// comes from a cell the iso level passes through, a mark of 1 from weaker evidence, and 0 means
// not selected. Markers and facet normals are prepared first because MarkVoxelCells uses both.
void SkinSurfaces::SelectSkinCells() {
  TriMesh& mesh = mSurfaceMesh;
  const int triangles = mTriangleCount;
  mesh.mCellMarkers.assign(static_cast<std::size_t>(triangles), 0);
  // Mode 5 accepts listed triangles whose normals lie within 60 degrees of the reference; the
  // other modes accept slightly more than 90.
  mCosineThreshold = mSkinMode == 5 ? std::cos(kSixtyDegrees) : -0.001;
  mesh.UpdateFacetNormals();

  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const int count = mGrid.mCount;
  if (count > 0 && mLevelSet.size() == static_cast<std::size_t>(count) && mGrid.mFlags) {
    const double* value = mLevelSet.data();
    // A value outside every valid id: for 100 triangles it is -101, whose magnitude fails the
    // range test and whose complement, 100, is one past the last triangle.
    const std::int32_t none = ~triangles;
    const double F = mIsoOffset;
    // The margin of two nodes keeps the cell corners and the neighbours read by MarkVoxelCells
    // inside the grid.
    for (int iz = 2; iz <= nz - 3; ++iz) {
      for (int iy = 2; iy <= ny - 3; ++iy) {
        for (int ix = 2; ix <= nx - 3; ++ix) {
          const int i = ix + nx * (iy + ny * iz);
          double largest = -mBand, smallest = mBand;
          std::int32_t u = none;
          for (int c = 0; c < 8; ++c) {
            const int g = i + mGrid.mOffsets[MeshGrid::kCellCornerBegin + c];
            const double x = value[g];
            if (x > largest) {
              largest = x;
              if (largest > 0.0) {
                const std::int32_t id = mSourceIds[g];
                // At each new positive maximum a positive id replaces the current one, while a
                // zero or complemented negative id is taken only as long as none has been found.
                if (id > 0 || (u == none && std::labs(static_cast<long>(id)) < triangles)) u = id;
              }
            }
            smallest = std::min(smallest, x);
          }
          const bool crossed = (mGrid.mFlags[i] & kCrossedBit) != 0;
          // The iso level lies strictly between the cell's extremes, which earns the strong mark.
          // Crossed cells with only positive corners get the weak one, and mode 5 also admits some
          // with mixed signs.
          if (largest > F && F > smallest) {
            MarkVoxelCells(i, u, 2);
          } else if ((smallest > 0.0 && crossed) ||
                     (mSkinMode == 5 && largest > 0.125 && crossed && std::labs(static_cast<long>(u)) < triangles)) {
            MarkVoxelCells(i, u, 1);
          }
        }
      }
    }
  }
  switch (mSkinMode) {
    case 2: GrowAlongSmoothEdges(); break;
    case 3: GrowByNormals(); break;
    case 4: GrowByComponents(); break;
    default: VotePatches(); break;
  }
  // Runs last, so that a patch vote cannot clear the triangles picked by the boxes.
  MarkCellsInBoxes();
}

// Marks the source triangle u of cell i and the listed triangles that face a similar way. A
// negative u is the complement of an index, so -8 stands for triangle 7, and it lowers the mark to
// 1.
void SkinSurfaces::MarkVoxelCells(int i, int u, std::uint8_t mark) {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<std::uint8_t>& markers = mesh.mCellMarkers;
  const int triangles = mTriangleCount;
  int d = u < 0 ? ~u : u;
  if (u < 0) mark = 1;
  bool reference = false;
  MPoint N;
  if (d >= 0 && d < triangles) {
    markers[d] = mark;
    N = mesh.mCellNormals[d];
    reference = true;
  } else {
    // Without a valid source, the first neighbour node that has one supplies a triangle to mark.
    // It does not become the reference for normals.
    d = -1;
    for (int e = 0; e < MeshGrid::kSelf; ++e) {
      const int g = i + mGrid.mOffsets[e];
      if (g < 0 || g >= mGrid.mCount) continue;
      std::int32_t s = mSourceIds[g];
      if (s < 0) s = ~s;
      if (s >= 0 && s < triangles) {
        d = s;
        markers[d] = mark;
        break;
      }
    }
  }
  if (!(mGrid.mFlags[i] & kCrossedBit)) return;
  const VoxelListStore* lists = CellTriangleLists();
  if (!lists) return;
  for (int node = lists->Head(i); node != 0; node = lists->Next(node)) {
    const int t = lists->Payload(node);
    // Triangles that already carry a mark keep it, so a 1 is not raised to 2 here.
    if (t == d || t < 0 || t >= triangles || markers[t] != 0) continue;
    // With no reference normal to compare against, all remaining listed triangles get the weak
    // mark.
    if (!reference) {
      markers[t] = 1;
    } else if (mesh.mCellNormals[t].Dot(N) > mCosineThreshold) {
      markers[t] = mark;
    }
  }
}

// Spreads marks of 1 over edges whose dihedral cosine exceeds cos 30 degrees, about 0.866. A mark
// of 2 neither spreads nor changes here. Marks set early in a sweep can travel on within it,
// depending on the edge order, and at most ten sweeps limit the reach.
void SkinSurfaces::GrowAlongSmoothEdges() {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<std::uint8_t>& markers = mesh.mCellMarkers;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> incidence, on;
  mesh.BuildEdgeList(edges, incidence);
  const double smooth = std::cos(kThirtyDegrees);
  for (int sweep = 0; sweep < 10; ++sweep) {
    int marked = 0;
    for (const std::pair<int, int>& e : edges) {
      const double g = mesh.EdgeDihedralCosine(e.first, e.second, on);
      // Border edges and edges shared by more than two triangles stop the growth.
      if (on.size() != 2 || !(g > smooth)) continue;
      const int a = on[0], b = on[1];
      if (markers[a] == 1 && markers[b] == 0) {
        markers[b] = 1;
        ++marked;
      } else if (markers[b] == 1 && markers[a] == 0) {
        markers[a] = 1;
        ++marked;
      }
    }
    if (marked == 0) break;
  }
}

// Spreads marks of 1 to triangles that share a vertex and whose normals differ by less than 60
// degrees. It is one pass in index order: if triangle 5 marks 9 and 2, then 9 spreads further when
// its turn comes, but 2 does not.
void SkinSurfaces::GrowByNormals() {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<std::uint8_t>& markers = mesh.mCellMarkers;
  // The loop follows the vertex-to-cell links, so missing or stale ones are rebuilt first.
  if (mesh.mLinksStale || mesh.mLinkOffsets.empty()) mesh.BuildLinks(0);
  const double limit = std::cos(kSixtyDegrees);
  const int cells = mesh.GetCellCount();
  for (int t = 0; t < cells; ++t) {
    if (markers[t] != 1) continue;
    const int* v = mesh.GetCell(t);
    const MPoint& own = mesh.mCellNormals[t];
    for (int k = 0; k < 3; ++k) {
      mesh.ForEachLink(mesh.mCellLinks, v[k], [&](int c) {
        if (c < 0 || c >= cells || markers[c] != 0) return;
        if (mesh.mCellNormals[c].Dot(own) > limit) markers[c] = 1;
      });
    }
  }
}

// Marks the whole of each connected component that holds a triangle marked 1. The first loop
// records the components reached through the points, and the second marks their unmarked
// triangles; points with a negative id belong to none and are skipped.
void SkinSurfaces::GrowByComponents() {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<std::uint8_t>& markers = mesh.mCellMarkers;
  std::vector<int> ids;
  const int components = mesh.LabelPointComponents(ids);
  std::vector<std::uint8_t> reached(static_cast<std::size_t>(std::max(0, components)), 0);
  const int cells = mesh.GetCellCount();
  for (int t = 0; t < cells; ++t) {
    if (markers[t] != 1) continue;
    const int* v = mesh.GetCell(t);
    for (int k = 0; k < 3; ++k) {
      if (ids[v[k]] >= 0) reached[ids[v[k]]] = 1;
    }
  }
  for (int t = 0; t < cells; ++t) {
    if (markers[t] != 0) continue;
    const int* v = mesh.GetCell(t);
    for (int k = 0; k < 3; ++k) {
      if (ids[v[k]] >= 0 && reached[ids[v[k]]]) {
        markers[t] = 1;
        break;
      }
    }
  }
}

// Decides patch by patch, weighted by area, so that many small triangles do not outvote a large
// one. Doubled areas serve as weights because the factor two cancels in the ratio.
void SkinSurfaces::VotePatches() {
  TriMesh& mesh = mSurfaceMesh;
  std::vector<std::uint8_t>& markers = mesh.mCellMarkers;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> adjacency;
  const int patches = mesh.SegmentMeshPatches(45.0, edges, adjacency);
  const std::vector<int>& offsets = mesh.mPatchTables[0];
  const std::vector<int>& cells = mesh.mPatchTables[1];
  for (int p = 0; p < patches; ++p) {
    double marked = 0.0, total = 0.0;
    bool crossed = false;
    // The cells of patch p fill the range from offsets[p] up to, but not including, offsets[p +
    // 1].
    for (int k = offsets[p]; k < offsets[p + 1]; ++k) {
      const int t = cells[k];
      total += mesh.mCellDoubleAreas[t];
      if (markers[t] == 1 || markers[t] == 2) marked += mesh.mCellDoubleAreas[t];
      crossed = crossed || markers[t] == 2;
    }
    // One strongly marked triangle selects the entire patch. Otherwise a patch without area or
    // with under half of it marked is cleared: 3 of 10 clears it, whereas 6 of 10 leaves the marks
    // as they are, without filling in the rest.
    if (crossed) {
      for (int k = offsets[p]; k < offsets[p + 1]; ++k) markers[cells[k]] = 1;
    } else if (!(total > 0.0) || marked / total < 0.5) {
      for (int k = offsets[p]; k < offsets[p + 1]; ++k) markers[cells[k]] = 0;
    }
  }
}

// Marks the triangles listed in crossed cells that a box covers. The test is by cell, so a
// triangle can be marked although it only shares a cell with the box.
void SkinSurfaces::MarkCellsInBoxes() {
  const VoxelListStore* lists = CellTriangleLists();
  if (!lists || !mGrid.mFlags || !(mGrid.mH > 0.0)) return;
  std::vector<std::uint8_t>& markers = mSurfaceMesh.mCellMarkers;
  const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  for (const std::array<double, 6>& box : mSkinBoxes) {
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // Boxes are in world coordinates: from 2.0 to 3.2 with origin 0 and voxel size 0.5, the
      // cells run from 4 to 6. A box past the upper end gets a start of n and an end of at most n
      // - 1, so its loop is empty.
      lo[a] = static_cast<int>(std::min(static_cast<double>(n[a]), std::max(1.0, (box[a] - mGrid.mOrigin[a]) / mGrid.mH)));
      hi[a] = static_cast<int>(std::min(static_cast<double>(n[a] - 1), (box[3 + a] - mGrid.mOrigin[a]) / mGrid.mH));
    }
    for (int k = lo[2]; k <= hi[2]; ++k) {
      for (int j = lo[1]; j <= hi[1]; ++j) {
        for (int i = lo[0]; i <= hi[0]; ++i) {
          const int cell = i + n[0] * (j + n[1] * k);
          if (!(mGrid.mFlags[cell] & kCrossedBit)) continue;
          for (int node = lists->Head(cell); node != 0; node = lists->Next(node)) {
            const int t = lists->Payload(node);
            if (t >= 0 && t < static_cast<int>(markers.size())) markers[t] = 1;
          }
        }
      }
    }
  }
}

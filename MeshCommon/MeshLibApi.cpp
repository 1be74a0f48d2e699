/*
 * Puts the mesh library behind a table of plain function pointers. FillMeshLibApi assigns each
 * slot a function from the unnamed namespace, and GetMeshLibApi hands out the one filled table.
 * Callers hold raw object pointers: a Create entry makes the object, setters prepare it, a run
 * entry does the work, and the matching Delete entry ends it. Null objects are mostly answered
 * with a neutral value. Entries wrapped in Guarded, GuardedVoid or Caught turn exceptions into a
 * fallback value and keep the reason in a per-thread string, while many short setters and getters
 * call straight through to the object.
 */
#include "MeshCommon/MeshLibApi.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "MeshCommon/voxel/BoundInitializer.h"
#include "MeshCommon/levelset/BoundSurfaces.h"
#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/topology/CoarseTriMeshVD.h"
#include "MeshCommon/topology/QuadMesher.h"
#include "MeshCommon/topology/TriangleMesher.h"
#include "MeshCommon/voxel/InsideVoxelIdentifier.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "MeshCommon/voxel/OutsideVoxelIdentifier.h"
#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/levelset/TriangleThickness.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/voxel/VoxelizerBase.h"
#include "MeshCommon/levelset/WrapPointClouds.h"
#include "MeshCommon/vtkDisableExtFactory.h"
#include "grid/MeshGrid.h"
#include "grid/VoxelFlags.h"

// The single table instance. Its slots are assigned during the first GetMeshLibApi call, so code
// should reach it through that function rather than read it by name.
MeshLibApi gMeshLibApi;

namespace {

// One string per thread, so the reason must be asked for on the thread whose entry failed. A
// successful entry does not clear it, which means the text belongs to the latest failure and says
// nothing about the latest call.
thread_local std::string tLastFailure;

// Keeps the reason of the exception being handled as the calling thread's last
// failure. Called only from a catch block.
void NoteCurrentFailure() {
  // The bare throw raises the current exception again so that the handlers below can sort it by
  // type. With no exception in flight it would end the program through std::terminate.
  try {
    throw;
  } catch (const MMeshException& e) {
    // Name and details are joined with a colon: name "Grid" with details "empty" gives "Grid:
    // empty", and without details the name stands alone. This handler comes first so that such an
    // exception keeps both parts.
    tLastFailure = e.name + (e.details.empty() ? std::string() : ": " + e.details);
  } catch (const std::exception& e) {
    tLastFailure = e.what();
  } catch (...) {
    tLastFailure = "unidentified failure";
  }
}

// The entry table's boundary: runs body under the scope object and turns every
// exception into fallback, the reason kept for MeshLibLastFailure.
template <class R, class Body>
R Guarded(R fallback, Body body) {
  // Declared outside the try block, so it is still alive while the body's locals unwind and while
  // the reason is being noted.
  vtkDisableExtFactory scope;
  try {
    return body();
  } catch (...) {
    NoteCurrentFailure();
    return fallback;
  }
}

// The same boundary for entries without a result. The caller sees no sign of a failure except the
// text from MeshLibLastFailure.
template <class Body>
void GuardedVoid(Body body) {
  vtkDisableExtFactory scope;
  try {
    body();
  } catch (...) {
    NoteCurrentFailure();
  }
}

// Like Guarded but without the vtkDisableExtFactory object. The voxel identification, remeshing,
// quad and simplification entries use it.
template <class R, class Body>
R Caught(R fallback, Body body) {
  try {
    return body();
  } catch (...) {
    NoteCurrentFailure();
    return fallback;
  }
}

// The cast gives null both for a null mesh and for a mesh of another class, so callers need just
// one test.
TriMesh* AsTriMesh(MMesh* mesh) { return dynamic_cast<TriMesh*>(mesh); }

// Lets the entries cover a missing voxeliser and a missing mesher with one null test.
VoxelizerBase* MesherOf(PolyhedronVoxelizer* v) { return v ? v->GetMesher() : nullptr; }

// Counts the voxels of the mesher's grid with bit 0x80 and stores the count.
int StoreFilledCount(PolyhedronVoxelizer* v) {
  // Both v and its mesher must exist; RunVoxelizer has checked them through MesherOf before it
  // calls this. A grid without flags counts as 0 filled voxels.
  const MeshGrid& g = v->GetMesher()->GetGrid();
  int filled = 0;
  if (g.mFlags)
    for (int i = 0; i < g.mCount; ++i)
      if (g.mFlags[i] & VoxelFlags::kSolidBit) ++filled;
  // Kept in the voxeliser so that GetFilledVoxelCount can answer without scanning the grid again.
  v->SetFilledCount(filled);
  return filled;
}

// ---- Threads and voxelisers ----

int InitThreads() {
  const int processors = omp_get_num_procs();
  // Leaves one processor free: 8 processors give 7 threads. With one or two processors the OpenMP
  // default stays as it is.
  if (processors > 2) omp_set_num_threads(processors - 1);
  return omp_get_num_threads();
}

// Fills the slots EmptyEntry1 and EmptyEntry56, which can therefore be called without effect,
// unlike the EmptySlot entries, which are null.
void EmptyEntry() {}

PolyhedronVoxelizer* CreatePolyhedronVoxelizer(int mode, int triangleCount, const int* triangles, int pointCount,
                                               const double* points) {
  return Guarded<PolyhedronVoxelizer*>(nullptr, [&]() -> PolyhedronVoxelizer* {
    // A mode outside 1 to 5 becomes 0: mode 3 is passed on, while 7 and -1 both give 0.
    PolyhedronVoxelizer* v = new PolyhedronVoxelizer(mode >= 1 && mode <= 5 ? mode : 0);
    // Until the return the raw pointer is owned here alone. If creating the mesher or setting the
    // polyhedron throws, the object is deleted and the exception goes on to Guarded, which notes
    // the reason and answers null.
    try {
      // The mesher has to exist first, because the next line hands the polyhedron to it.
      v->CreateMesher();
      v->GetMesher()->SetPolyhedron(triangleCount, triangles, pointCount, points);
    } catch (...) {
      delete v;
      throw;
    }
    return v;
  });
}

// Deleting null does nothing, so a failed create may be passed in as it is.
void DeleteVoxelizer(PolyhedronVoxelizer* v) {
  GuardedVoid([&] { delete v; });
}

void SetVoxelCountLimits(PolyhedronVoxelizer* v, int maxVoxels, int minVoxels) {
  if (VoxelizerBase* m = MesherOf(v)) {
    m->mMaxVoxels = maxVoxels;
    m->mMinVoxels = minVoxels;
  }
}

void SetVoxelizerPadding(PolyhedronVoxelizer* v, double padding) {
  if (VoxelizerBase* m = MesherOf(v))
    if (padding >= 2.0) m->mPadding = padding;
}

double GetBaseVoxelSize(PolyhedronVoxelizer* v) {
  VoxelizerBase* m = MesherOf(v);
  // -1.0 means there is no mesher to ask; GetVoxelizerPadding answers 0.0 in the same case.
  return m ? m->mBaseVoxelSize : -1.0;
}

bool SetBaseVoxelSize(PolyhedronVoxelizer* v, double size) {
  VoxelizerBase* m = MesherOf(v);
  if (!m) return false;
  m->mBaseVoxelSize = size;
  return true;
}

bool RunVoxelizer(PolyhedronVoxelizer* v, int refinement, int counts[3], double origin[3], double* h,
                  std::uint8_t** bytes, bool /*flag*/) {
  return Guarded(false, [&] {
    VoxelizerBase* m = MesherOf(v);
    if (!m) return false;
    // Voxelize writes into locals, so it gets valid addresses even where the caller passed null
    // for an output. The caller's variables also stay untouched if it throws.
    int c[3] = {0, 0, 0};
    double o[3] = {0.0, 0.0, 0.0};
    double size = 0.0;
    std::uint8_t* b = nullptr;
    m->Voxelize(refinement, c, o, &size, &b);
    if (counts) std::copy(c, c + 3, counts);
    if (origin) std::copy(o, o + 3, origin);
    if (h) *h = size;
    if (bytes) *bytes = b;
    // The result says whether at least one voxel is solid, not merely that the run ended. On false
    // from an empty result the outputs above have already been written.
    return StoreFilledCount(v) > 0;
  });
}

bool ComputeVoxelizerThickness(PolyhedronVoxelizer* v, float* thickness, float* largest, float* smallest,
                               float* mean) {
  return Guarded(false, [&] {
    VoxelizerBase* m = MesherOf(v);
    if (!m) return false;
    // The result is held in a local because the mesher's work data is released after the
    // computation and before the return. The release happens for a false result as well.
    const bool done = v->ComputeThickness(thickness, largest, smallest, mean);
    m->ReleaseWork();
    return done;
  });
}

bool ComputeTriangleThickness(MMesh* mesh, double* thickness) {
  // The null test comes first in the && chain, so a missing mesh answers false without reaching
  // Compute.
  return Guarded(false, [&] { return mesh && TriangleThickness::Compute(mesh, thickness); });
}

bool ComputeSurfaceThickness(BoundSurfaces* s, double* values, int flags) {
  return Guarded(false, [&] { return s && s->ComputeThickness(values, flags); });
}

double GetVoxelizerPadding(PolyhedronVoxelizer* v) {
  VoxelizerBase* m = MesherOf(v);
  return m ? m->mPadding : 0.0;
}

int GetFilledVoxelCount(PolyhedronVoxelizer* v) { return v ? v->GetFilledCount() : 0; }

bool RasterizeSurface(PolyhedronVoxelizer* v) {
  return Guarded(false, [&] {
    VoxelizerBase* m = MesherOf(v);
    return m != nullptr && m->RasterizeSurface(1.75);
  });
}

// Works on a flag array of the caller with nx * ny * nz voxels, without any voxeliser object. The
// flags are bits: 2 clears the array first and 8 marks the border afterwards, so 10 does both.
bool IdentifyOutsideVoxelsInGrid(std::uint8_t* bytes, int nx, int ny, int nz, std::uint8_t marker, int flags) {
  return Caught(false, [&] {
    if (!bytes) return false;
    MeshGrid grid(bytes, nx, ny, nz);
    // Clearing has to come before the identification, since afterwards it would wipe the result.
    // The length is taken from the grid, which derives its voxel count from nx, ny and nz.
    if (flags & 2) std::memset(bytes, 0, static_cast<std::size_t>(grid.mCount));
    OutsideVoxelIdentifier outside(grid, marker);
    outside.Run(false);
    // The border is marked only after the run, and only when the marker is the standard kMarker;
    // with another marker, bit 8 has no effect.
    if ((flags & 8) && marker == VoxelFlags::kMarker) {
      BoundInitializer border(grid);
      border.MarkBorder(1, 1, 1, 1, 1, 1);
    }
    return true;
  });
}

bool IdentifyOutsideVoxels(PolyhedronVoxelizer* v, std::uint8_t marker, int flags) {
  return Caught(false, [&] {
    VoxelizerBase* m = MesherOf(v);
    return m != nullptr && m->IdentifyOutside(marker, flags);
  });
}

VoxelizerBase* GetVoxelMesher(PolyhedronVoxelizer* v) { return MesherOf(v); }

// Marks the inside voxels and, with remark set, turns those that touch an outside voxel into
// surface voxels. It answers false only for a missing mesher or after an exception.
bool IdentifyInsideVoxels(PolyhedronVoxelizer* v, std::uint8_t marker, bool remark) {
  return Caught(false, [&] {
    VoxelizerBase* m = MesherOf(v);
    if (!m) return false;
    MeshGrid& g = m->GetGrid();
    InsideVoxelIdentifier inside(g, marker);
    inside.Run();
    if (remark && g.mFlags) {
      std::uint8_t* f = g.mFlags;
      const int nx = g.mNx, ny = g.mNy, nxy = g.mNxy;
      // Inside voxels next to an outside face neighbour become surface voxels; the
      // neighbours are taken inside the grid only.
      std::vector<int> marked;
      // The first and last z layers are left out, so i - nxy and i + nxy always lie in the array.
      // In a 4 x 3 x 5 grid nxy is 12 and the count 60, so i runs from 12 to 47.
      for (int i = nxy; i < g.mCount - nxy; ++i) {
        if (!VoxelFlags::InMarkerRegion(f[i])) continue;
        // Takes the position apart: with nx = 4 and ny = 3, voxel 17 has x = 17 % 4 = 1 and y =
        // (17 / 4) % 3 = 1, in layer 1.
        const int x = i % nx, y = (i / nx) % ny;
        // A flag below 2 counts as outside. The tests on x and y are needed because at x = 0 the
        // entry i - 1 is the end of another row, not a neighbour; y has the same problem across
        // layers.
        const bool low = (x > 0 && f[i - 1] < 2) || (x < nx - 1 && f[i + 1] < 2) || (y > 0 && f[i - nx] < 2) ||
                         (y < ny - 1 && f[i + nx] < 2) || f[i - nxy] < 2 || f[i + nxy] < 2;
        if (low) marked.push_back(i);
      }
      // Written only after the scan, so that each neighbour test above reads the flags as the
      // identification left them and the result does not depend on the scan order.
      for (int i : marked) f[i] = VoxelFlags::kSurface;
    }
    return true;
  });
}

void SetVoxelizerGrid(PolyhedronVoxelizer* v, const int counts[3], const double origin[3], double h) {
  GuardedVoid([&] {
    if (VoxelizerBase* m = MesherOf(v)) m->SetGrid(counts, origin, h);
  });
}

MeshGrid* GetVoxelizerGrid(PolyhedronVoxelizer* v) {
  // Handed out when there is no mesher, so the caller always gets a grid to read. It is shared by
  // all such calls, so anything written to it remains there for later callers.
  static MeshGrid DefaultGrid;
  VoxelizerBase* m = MesherOf(v);
  return m ? &m->GetGrid() : &DefaultGrid;
}

// ---- Level-set surfaces ----

BoundSurfaces* CreateLevelSetSurface(int nx, int ny, int nz, double h, const double origin[3], const double* values) {
  // The caller owns the new surface and ends it with DeleteSurface. The other entries that create
  // a BoundSurfaces follow the same rule.
  return Guarded<BoundSurfaces*>(nullptr, [&] { return new LevelSetSurface(nx, ny, nz, h, origin, values); });
}

BoundSurfaces* CreateLevelSetSurfaceFromBounds(const double bounds[6], double h) {
  return Guarded<BoundSurfaces*>(nullptr, [&] { return new LevelSetSurface(bounds, h); });
}

BoundSurfaces* CreateLevelSetSurfaceOnGrid(BoundSurfaces* source, const double bounds[6]) {
  return Guarded<BoundSurfaces*>(nullptr, [&]() -> BoundSurfaces* {
    // Missing arguments answer null without an exception, so MeshLibLastFailure keeps its earlier
    // text.
    if (!source || !bounds) return nullptr;
    return LevelSetSurface::CreateOnGrid(*source, bounds);
  });
}

int SetSurfacePolyhedron(BoundSurfaces* s, int triangleCount, const int* triangles, int pointCount,
                         const double* points, bool fractions) {
  return Guarded(0, [&] {
    return s && s->SetPolyhedron(triangleCount, triangles, pointCount, points, fractions) ? 1 : 0;
  });
}

bool CombineLevelSets(BoundSurfaces* s, BoundSurfaces* other, int type) {
  // Only the first surface must be a LevelSetSurface, since the operation is called on it; the
  // other may be any BoundSurfaces. An unknown type answers false and leaves both alone.
  LevelSetSurface* target = dynamic_cast<LevelSetSurface*>(s);
  if (!target || !other) return false;
  switch (type) {
    case 1: return target->Union(*other);
    case 2: return target->Subtract(*other);
    case 3: return target->Intersect(*other);
    default: return false;
  }
}

double* GetLevelSetValues(BoundSurfaces* s) { return s ? s->GetLevelSet() : nullptr; }

int GetVoxelSourceId(BoundSurfaces* s, int voxel) {
  // 0 is the answer for a missing surface and also the fallback after an exception.
  return Guarded(0, [&] { return s ? s->GetVoxelSourceId(voxel) : 0; });
}

void ComputeVoxelFractions(BoundSurfaces* s) {
  if (s) s->ComputeVoxelFractions();
}

bool BuildSurface(BoundSurfaces* s, int refinement, int maxVoxels) {
  return Guarded(false, [&] { return s && s->Build(refinement, maxVoxels); });
}

void SetSurfaceInitMode(BoundSurfaces* s, int mode) {
  if (s) s->SetInitMode(mode);
}

int PrepareSurfacePoints(BoundSurfaces* s, double fraction) {
  return Guarded(0, [&] { return s ? s->PrepareSurfacePoints(fraction) : 0; });
}

bool MapSurfaceThickness(BoundSurfaces* s, int count, const double* points, double* values) {
  return Guarded(false, [&] { return s && s->MapSurfaceThickness(count, points, values); });
}

int CountSurfaceSamples(BoundSurfaces* s, int count, const double* points, int* counts) {
  if (!s) return 0;
  // An exception answers 1 here, while a missing surface has already answered 0 above, so the two
  // cases differ for the caller.
  return Guarded(1, [&] { return s->CountSurfaceSamples(count, points, counts); });
}

const double* GetSurfaceSamples(BoundSurfaces* s, int* count) {
  return Guarded<const double*>(nullptr, [&]() -> const double* { return s ? s->GetSurfaceSamples(count) : nullptr; });
}

MeshGrid* GetSurfaceGrid(BoundSurfaces* s) {
  // A separate fallback from the one in GetVoxelizerGrid, again shared by all calls made without a
  // surface.
  static MeshGrid DefaultGrid;
  return s ? &s->GetGrid() : &DefaultGrid;
}

void DeleteSurface(BoundSurfaces* s) {
  // Destruction goes through the class's own Delete function instead of a delete expression here,
  // so keep to it for every BoundSurfaces.
  GuardedVoid([&] { BoundSurfaces::Delete(s); });
}

void SetIsoValue(BoundSurfaces* s, double value) {
  if (s) s->SetIsoValue(value);
}

void EnableSecondIsoValue(BoundSurfaces* s, bool on, double value) {
  if (s) s->EnableSecondIsoValue(on, value);
}

void EnableIsoOffset(BoundSurfaces* s, bool on, double value) {
  if (s) s->EnableIsoOffset(on, value);
}

int SetSurfaceFlags(BoundSurfaces* s, int flags) { return s ? s->SetSurfaceFlags(flags) : 0; }

MMesh* GetSurfaceMesh(BoundSurfaces* s) { return s ? s->GetSurfaceMesh() : nullptr; }

void SetSurfaceMesh(BoundSurfaces* s, int triangleCount, const int* triangles, int pointCount, const double* points,
                    const int* ids) {
  if (s) s->GetSurfaceMesh()->BuildFromArrays(triangleCount, triangles, pointCount, points, ids);
}

void SetBandWidth(BoundSurfaces* s, double x) {
  if (s) s->SetBandWidth(x);
}

void SetBandAndDistanceMode(BoundSurfaces* s, double band, int mode) {
  if (s) s->SetBandAndDistanceMode(band, mode);
}

double GetSurfaceVoxelSize(BoundSurfaces* s) { return s ? s->GetVoxelSize() : 0.0; }

int GetSurfaceVoxelCount(BoundSurfaces* s) { return s ? s->GetVoxelCount() : 0; }

int FindClosestTriangle(BoundSurfaces* s, const double point[3]) {
  if (!s || !point) return 0;
  // The method takes an MPoint, so the caller's three doubles are copied into one that lives for
  // this call.
  const MPoint copy(point[0], point[1], point[2]);
  return s->FindClosestTriangle(&copy);
}

BoundSurfaces* CreateWrapPointClouds(int pointCount, const double* points, const double* normals) {
  return Guarded<BoundSurfaces*>(nullptr, [&] { return new WrapPointClouds(pointCount, points, normals); });
}

// A void entry: a post-processing that did not run leaves its reason as the
// last failure.
void PostProcessSurface(BoundSurfaces* s, double edgeLengthThreshold, double a, double b) {
  // No exception is involved, so the reason is written by hand. A null surface leaves the last
  // failure as it was.
  if (s && !s->PostProcessSurface(edgeLengthThreshold, a, b)) tLastFailure = "the surface was not post-processed";
}

void SetPointCloudOption(BoundSurfaces* s, int option) {
  GuardedVoid([&] {
    if (s) s->SetPointCloudOption(option);
  });
}

// The flag's value is not read: passing 0 has the same effect as passing 1.
void SetPointCloudFlag(BoundSurfaces* s, int /*flag*/) {
  GuardedVoid([&] {
    if (s) s->SetPointCloudFlag();
  });
}

void ComputeSurfaceThicknessField(BoundSurfaces* s, int /*ignored*/, const double* points, double* values) {
  GuardedVoid([&] {
    // With no points this only computes the field; a surface without one
    // answers false, which the void entry has nothing to do with.
    if (s) static_cast<void>(s->MapSurfaceThickness(0, points, values));
  });
}

// ---- Surface wrapping ----

BoundSurfaces* CreateWrapBoundSurfaces(int triangleCount, int* triangles, int pointCount, const double* points) {
  return Guarded<BoundSurfaces*>(nullptr, [&] {
    return new WrapBoundSurfaces(triangleCount, triangles, pointCount, points);
  });
}

BoundSurfaces* CreateWrapBoundSurfacesFromMesh(MMesh* mesh) {
  return Guarded<BoundSurfaces*>(nullptr, [&]() -> BoundSurfaces* {
    if (!mesh) return nullptr;
    // With a locator, the point array and the point count are both taken from it, so they belong
    // together. Without one, the mesh's own pointer and count are used.
    if (mesh->GetLocator()) mesh->mPoints = mesh->GetLocator()->GetPoints();
    const int points = mesh->GetLocator() ? mesh->GetLocator()->GetPointCount() : mesh->mPointCount;
    return new WrapBoundSurfaces(mesh->GetCellCount(), mesh->mCells.empty() ? nullptr : mesh->mCells.data(), points,
                                 mesh->mPoints);
  });
}

BoundSurfaces* CreateSkinSurfaces(int triangleCount, const int* triangles, int pointCount, const double* points) {
  return Guarded<BoundSurfaces*>(nullptr, [&] { return new SkinSurfaces(triangleCount, triangles, pointCount, points); });
}

void SetSkinMode(BoundSurfaces* s, int mode) {
  // Any surface that is not a SkinSurfaces, null included, is silently ignored; AddSkinBox does
  // the same.
  if (SkinSurfaces* skin = dynamic_cast<SkinSurfaces*>(s)) skin->SetSkinMode(mode);
}

void AddSkinBox(BoundSurfaces* s, double xmin, double ymin, double zmin, double xmax, double ymax, double zmax) {
  if (SkinSurfaces* skin = dynamic_cast<SkinSurfaces*>(s)) skin->AddSkinBox(xmin, ymin, zmin, xmax, ymax, zmax);
}

// ---- Voxel mesher with per-voxel records ----

VoxelMesherESA* CreateVoxelMesherESA(int triangleCount, const int* triangles, int pointCount, const double* points) {
  return Guarded<VoxelMesherESA*>(nullptr,
                                  [&] { return new VoxelMesherESA(triangleCount, triangles, pointCount, points); });
}

bool RunVoxelMesherESA(VoxelMesherESA* m, int refinement, int limit, int counts[3], double origin[3], double* h,
                       std::uint8_t** bytes) {
  return Guarded(false, [&] {
    if (!m) return false;
    // The result is kept while the outputs are filled from the grid. They are therefore written
    // after a false result too, but not when Run throws.
    const bool done = m->Run(refinement, limit);
    const MeshGrid& g = m->GetGrid();
    if (counts) {
      counts[0] = g.mNx;
      counts[1] = g.mNy;
      counts[2] = g.mNz;
    }
    if (origin) std::copy(g.mOrigin, g.mOrigin + 3, origin);
    if (h) *h = g.mH;
    // Points to the grid's own flags and is no copy, so the caller must not free it and must not
    // use it after the grid is gone.
    if (bytes) *bytes = g.mFlags;
    return done;
  });
}

int GetVoxelFaceClass(VoxelMesherESA* m, int voxel, int key) { return m ? m->GetFaceClass(voxel, key) : 0; }

void SetTriangleKeys(VoxelMesherESA* m, const int* keys) {
  if (m) m->SetTriangleKeys(keys);
}

// ---- Decimation ----

CoarseTriMesh* CreateDecimator(MMesh* mesh) {
  return Guarded<CoarseTriMesh*>(nullptr, [&]() -> CoarseTriMesh* {
    // A null mesh or one that is not a TriMesh answers null without noting a failure. The
    // decimator works on the given mesh itself, as SimplifyTriangles relies on, so the mesh must
    // stay alive while it runs.
    TriMesh* tri = AsTriMesh(mesh);
    return tri ? new CoarseTriMeshGarLandEdge(tri) : nullptr;
  });
}

void SetDecimatorValues(CoarseTriMesh* d, const double* values) {
  if (d) d->SetVertexValues(values);
}

void GetDecimatorValues(CoarseTriMesh* d, double* values) {
  if (d) d->GetVertexValues(values);
}

void ComputeDecimatorSizeField(CoarseTriMesh* d, double ratio) {
  if (d) d->ComputeSizeField(ratio);
}

void LowerDecimatorValues(CoarseTriMesh* d, const double* values) {
  if (d) d->LowerVertexValues(values);
}

void DeleteDecimator(CoarseTriMesh* d) { delete d; }

void SetDecimationParameters(CoarseTriMesh* d, int target, double maxEdge, double minEdge, double angle) {
  // To be set before RunDecimation, which takes no parameters of its own.
  if (d) d->SetParameters(target, maxEdge, minEdge, angle);
}

void SetDecimationMinEdgeLength(CoarseTriMesh* d, double length) {
  if (d) d->SetMinEdgeLength(length);
}

void RunDecimation(CoarseTriMesh* d) {
  if (d) d->Run();
}

// ---- Value-driven decimation and remeshing ----

CoarseTriMesh* CreateValueDecimator(MMesh* mesh) {
  return Guarded<CoarseTriMesh*>(nullptr, [&]() -> CoarseTriMesh* {
    TriMesh* tri = AsTriMesh(mesh);
    return tri ? new CoarseTriMeshVD(tri) : nullptr;
  });
}

TriangleMesher* CreateTriangleMesher(int count, const double bounds[6], double edgeLength) {
  return Caught<TriangleMesher*>(nullptr, [&] { return TriangleMesher::CreateForBox(count, bounds, edgeLength); });
}

void DeleteTriangleMesher(TriangleMesher* mesher) {
  if (!mesher) return;
  // The locator is deleted by an explicit call because a mesher may also borrow one: in the
  // remeshing functions it belongs to the output mesh and has to outlive the mesher. The call
  // needs the mesher, so it comes before the delete.
  mesher->DeleteLocator();
  delete mesher;
}

// The last step of the remeshing entries: a quality pass that flips and collapses
// badly shaped triangles, edges below the threshold counting as short.
void FinishRemeshedMesh(TriMesh& mesh, double edgeLengthThreshold) {
  mesh.mEdgeLengthThreshold = edgeLengthThreshold;
  // std::cos takes radians, and 0.349066 radians is 20 degrees, which gives a cosine of about
  // 0.9397.
  mesh.mFeatureCosine = std::cos(0.34906584444444444);
  // The limit is raised for this one pass and set to 20.0 afterwards, whatever it was before, so
  // later ImproveMesh calls on the result work with 20.0.
  mesh.mAspectLimit = 1000.0;
  mesh.ImproveQuality(true, false);
  mesh.mAspectLimit = 20.0;
}

// Bounds (xmin, ymin, zmin, xmax, ymax, zmax) of a mesh's present points.
void PresentBounds(MMesh& mesh, double box[6]) {
  // The points pointer is refreshed from the locator before the bounds are computed from it. Later
  // Point calls on the mesh in RemeshTriMesh depend on this refresh as well.
  if (mesh.GetLocator()) mesh.mPoints = mesh.GetLocator()->GetPoints();
  mesh.UpdateBounds(mesh.mPointCount, mesh.mPoints);
  std::copy(mesh.mBounds, mesh.mBounds + 6, box);
}

// Whether the cell's corners are valid point indices of the mesh (and the cell is
// not deleted).
bool IsLiveTriangle(const TriMesh& mesh, int cell) {
  // Tested before the corners are read, so a deleted cell is rejected whatever its corner entries
  // hold.
  if (mesh.IsCellDeleted(cell)) return false;
  const int* v = mesh.GetCell(cell);
  for (int k = 0; k < 3; ++k) {
    if (v[k] < 0 || v[k] >= mesh.mPointCount) return false;
  }
  return true;
}

MMesh* RemeshTriangles(int pointCount, const double* points, int triangleCount, const int* triangles,
                       double edgeLength) {
  return Caught<MMesh*>(nullptr, [&]() -> MMesh* {
    // A count above 0 without its array is refused. A count of 0 may come with a null array, since
    // the loops then never read it.
    if (pointCount > 0 && !points) return nullptr;
    if (triangleCount > 0 && !triangles) return nullptr;
    // Starts inside out, so the first point sets both ends: the single point (1, 2, 3) gives equal
    // minimum and maximum. If all x values lie above 100000, the minimum stays at 100000, and the
    // box is larger than needed but still holds the points. The order is three minima, then three
    // maxima, as in PresentBounds.
    double box[6] = {1e5, 1e5, 1e5, -1e5, -1e5, -1e5};
    for (int i = 0; i < pointCount; ++i) {
      for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], points[3L * i + a]);
        box[3 + a] = std::max(box[3 + a], points[3L * i + a]);
      }
    }
    std::unique_ptr<TriMesh> mesh(new TriMesh());
    mesh->ResetLocator(box, 25000);
    // The mesher inserts its points into the locator of the output mesh. The points are thus
    // already in place at the end, and only the triangles and ids have to be handed over.
    TriangleMesher mesher(edgeLength, 50000, mesh->GetLocator());
    for (int t = 0; t < triangleCount; ++t) {
      const int* v = triangles + 3L * t;
      // A triangle with a corner outside the point array is skipped, but the numbering goes on: if
      // triangle 1 of 3 is skipped, the output carries the ids 0 and 2.
      if (v[0] < 0 || v[0] >= pointCount || v[1] < 0 || v[1] >= pointCount || v[2] < 0 || v[2] >= pointCount) continue;
      // Must come before Triangulate, so that the triangles it produces carry the id of their
      // source triangle.
      mesher.SetCurrentId(t);
      mesher.Triangulate(points + 3L * v[0], points + 3L * v[1], points + 3L * v[2]);
    }
    mesh->SetCells(mesher.GetTriangleCount(), mesher.GetTriangles().data(), mesher.GetIds().data());
    // Edges shorter than a fortieth of the target count as short: a target of 2.0 gives a
    // threshold of 0.05.
    FinishRemeshedMesh(*mesh, 0.025 * edgeLength);
    // Ownership passes to the caller, who ends the mesh with DeleteMesh. Up to here the unique_ptr
    // frees it if anything throws.
    return mesh.release();
  });
}

// Expected triangle count of a remeshing: the source's area over the area of an
// equilateral triangle of the target edge, plus one per source triangle (at
// least 50000), so the output arrays and the locator are sized once.
int ExpectedRemeshedTriangles(TriMesh& source, double edgeLength) {
  double area = 0.0;
  const int cells = source.GetCellCount();
  for (int i = 0; i < cells; ++i) {
    if (!IsLiveTriangle(source, i)) continue;
    const int* v = source.GetCell(i);
    const MPoint& p0 = *source.Point(v[0]);
    area += 0.5 * (*source.Point(v[1]) - p0).Cross(*source.Point(v[2]) - p0).Length();
  }
  // 0.4330127 is the area of an equilateral triangle with edge 1. An area of 43301.27 with edge
  // 0.5 and 1000 cells gives 43301.27 / 0.10825 + 1000, about 401000. An edge length of 0 or less
  // skips the division and ends at the minimum of 50000.
  const double estimate = edgeLength > 0.0 ? area / (0.4330127 * edgeLength * edgeLength) + cells : 0.0;
  // The upper bound of 200 million keeps the value within the range of int before the cast; a tiny
  // edge length could otherwise exceed it.
  return static_cast<int>(std::min(std::max(estimate, 50000.0), 2.0e8));
}

// Remeshes every live triangle of the source to the target edge length; source
// ids >= 1 are kept, the others become the source index.
TriMesh* RemeshTriMesh(TriMesh& source, double edgeLength) {
  double box[6];
  // Besides filling the box, this refreshes the source's point pointer, so it must run before any
  // corner is read.
  PresentBounds(source, box);
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  // A closed triangle mesh has about half as many points as triangles, so the locator is sized
  // with half of this number: 401000 triangles give 200500 points.
  const int expected = ExpectedRemeshedTriangles(source, edgeLength);
  // At least the 25000 points of the library's default sizing.
  mesh->ResetLocator(box, std::max(25000, expected / 2));
  TriangleMesher mesher(edgeLength, expected, mesh->GetLocator());
  const int cells = source.GetCellCount();
  for (int i = 0; i < cells; ++i) {
    if (!IsLiveTriangle(source, i)) continue;
    // The id array may be shorter than the cell list; a cell beyond its end counts as id 0 and so
    // gets its own index.
    const int id = i < static_cast<int>(source.mCellIds.size()) ? source.mCellIds[i] : 0;
    mesher.SetCurrentId(id >= 1 ? id : i);
    const int* v = source.GetCell(i);
    // Passes the address of x as an array of three doubles, which relies on x, y and z lying next
    // to each other in MPoint.
    mesher.Triangulate(&source.Point(v[0])->x, &source.Point(v[1])->x, &source.Point(v[2])->x);
  }
  mesh->SetCells(mesher.GetTriangleCount(), mesher.GetTriangles().data(), mesher.GetIds().data());
  FinishRemeshedMesh(*mesh, 0.025 * edgeLength);
  return mesh.release();
}

// The result is a new mesh owned by the caller, and the source's triangles stay as they are. A
// mesh that is not a TriMesh answers null.
MMesh* RemeshMesh(MMesh* mesh, double edgeLength) {
  return Caught<MMesh*>(nullptr, [&]() -> MMesh* {
    TriMesh* source = AsTriMesh(mesh);
    return source ? RemeshTriMesh(*source, edgeLength) : nullptr;
  });
}

// Remeshes with a target edge length that varies over the surface: values holds one length per
// source point, and each triangle gets its target from its three corners.
MMesh* RemeshMeshWithValues(MMesh* mesh, const double* values) {
  return Caught<MMesh*>(nullptr, [&]() -> MMesh* {
    TriMesh* source = AsTriMesh(mesh);
    if (!source || !values) return nullptr;
    double box[6];
    PresentBounds(*source, box);
    std::unique_ptr<TriMesh> out(new TriMesh());
    out->ResetLocator(box, 25000);
    PointLocator* locator = out->GetLocator();
    // The edge length of 0.0 is only a start value, because SetTargetEdgeLength replaces it before
    // each triangle is processed.
    TriangleMesherVD mesher(0.0, 50000, locator);
    const int cells = source->GetCellCount();
    int largest = -1;
    for (int i = 0; i < cells; ++i) {
      if (!IsLiveTriangle(*source, i)) continue;
      const int id = i < static_cast<int>(source->mCellIds.size()) ? source->mCellIds[i] : 0;
      mesher.SetCurrentId(id >= 1 ? id : i);
      const int* v = source->GetCell(i);
      const double v0 = values[v[0]], v1 = values[v[1]], v2 = values[v[2]];
      // The target is the larger of the last two corner values, or the first one if that is
      // smaller still. Corners 3, 1, 2 give 2, and corners 1, 5, 2 give 1.
      double target = std::max(v1, v2);
      if (v0 < target) target = v0;
      mesher.SetTargetEdgeLength(target);
      for (int k = 0; k < 3; ++k) {
        const MPoint& p = *source->Point(v[k]);
        // The corners are inserted before the triangle is divided, so that their values are
        // already stored under their locator indices when Triangulate runs.
        const int index = locator->InsertUniquePoint(p.x, p.y, p.z);
        mesher.SetPointValue(index, values[v[k]]);
        largest = std::max(largest, index);
      }
      // Passes the highest corner index met so far over all triangles. It starts at -1 and never
      // falls, even when a triangle uses only earlier points.
      mesher.SetCommittedIndex(largest);
      mesher.Triangulate(&source->Point(v[0])->x, &source->Point(v[1])->x, &source->Point(v[2])->x);
    }
    out->SetCells(mesher.GetTriangleCount(), mesher.GetTriangles().data(), mesher.GetIds().data());
    std::vector<double> pointValues = mesher.GetPointValues();
    // SetPointValues receives a bare pointer without a length, so the list is first brought to
    // exactly one value per output point; points without a value get 0.0.
    pointValues.resize(static_cast<std::size_t>(out->mPointCount), 0.0);
    out->SetPointValues(pointValues.data());
    // The minimum starts at 1000, so larger values do not raise it. It and the mean cover every
    // source point, including those that no live triangle uses.
    double smallest = 1000.0, sum = 0.0;
    for (int i = 0; i < source->mPointCount; ++i) {
      smallest = std::min(smallest, values[i]);
      sum += values[i];
    }
    const double mean = source->mPointCount > 0 ? sum / source->mPointCount : 0.0;
    // The smaller of the two limits applies: a smallest value of 0.4 and a mean of 2 give
    // min(0.004, 0.05) = 0.004.
    FinishRemeshedMesh(*out, std::min(0.01 * smallest, 0.025 * mean));
    return out.release();
  });
}

QuadMesher* CreateQuadMesher(MMesh* mesh) {
  return Caught<QuadMesher*>(nullptr, [&]() -> QuadMesher* {
    TriMesh* tri = AsTriMesh(mesh);
    return tri ? new QuadMesher(tri) : nullptr;
  });
}

MMesh* RunQuadMesher(QuadMesher* mesher) {
  return Caught<MMesh*>(nullptr, [&]() -> MMesh* {
    if (!mesher) return nullptr;
    // The order matters: quads are built from the pairs found first, and smoothing needs the
    // finished quads.
    mesher->PairTriangles();
    mesher->BuildQuads();
    mesher->SmoothQuads();
    return mesher->GetQuadMesh();
  });
}

void DeleteQuadMesher(QuadMesher* mesher) { delete mesher; }

MMesh* SimplifyTriangles(int triangleCount, const int* triangles, int pointCount, const double* points, int c,
                         double d, bool smooth) {
  return Caught<MMesh*>(nullptr, [&]() -> MMesh* {
    // c is a divisor below, so 0 is refused together with missing or empty arrays.
    if (triangleCount <= 0 || !triangles || pointCount <= 0 || !points || c == 0) return nullptr;
    std::unique_ptr<TriMesh> first(new TriMesh(triangleCount, triangles, pointCount, points));
    // Derives the target edge from the model's size: a diagonal of 141.4 with c = 50 gives 141.4 /
    // 50 / 1.414 = 2.0, and g below becomes 2.8284.
    const double f = first->GetBoundsDiagonal() / c / 1.414;
    std::unique_ptr<TriMesh> remeshed(RemeshTriMesh(*first, f));
    const double g = 1.4142 * f;
    // A negative stored area or volume leads to a computation first, so that the thickness below
    // does not start from unset figures.
    if (first->GetArea() < 0.0 || first->GetVolume() < 0.0) first->ComputeAreaVolume();
    const double A = first->GetArea(), V = first->GetVolume();
    // A tenth of the mean thickness 2V / A. A cube of edge 10 has V = 1000 and A = 600, which
    // gives 0.1 * 3.333 = 0.333; a mesh without area gives 0 instead of a division by zero.
    const double thickness = A > 0.0 ? 0.1 * 2.0 * V / A : 0.0;
    // d caps the thickness term, and 0.025 * g is the floor. With 0.333 from the cube, d = 0.2 and
    // g = 2.8284, the result is max(0.0707, 0.2) = 0.2.
    const double e = std::max(0.025 * g, std::min(thickness, d));
    // The input mesh is no longer needed, as its area and volume are already in A and V; it must
    // not be used below this line.
    first.reset();
    // Holds a plain pointer to the remeshed mesh. Being declared after it, the decimator is
    // destroyed first if something throws.
    CoarseTriMeshGarLandEdge decimator(remeshed.get());
    decimator.SetParameters(200, g, e, 30.0);
    // Two rounds, so that the second decimation starts from the smoothed result of the first when
    // smoothing is on.
    for (int round = 0; round < 2; ++round) {
      decimator.Run();
      if (smooth) remeshed->SmoothFeaturePreserving(10.0, e);
    }
    return remeshed.release();
  });
}

// ---- Tetrahedraliser context ----

TetMeshContext* CreateTetMeshContext() { return new TetMeshContext(); }

MMesh* TetrahedralizeSurface(TetMeshContext* c, int triangleCount, const int* triangles, int pointCount,
                             const double* points) {
  if (!c) return nullptr;
  // The surface has to be in the context before the run on the next line; BuildConvexHull needs
  // the same order.
  c->SetSurface(triangleCount, triangles, pointCount, points);
  return c->Tetrahedralize();
}

MMesh* BuildConvexHull(TetMeshContext* c, int triangleCount, const int* triangles, int pointCount,
                       const double* points) {
  if (!c) return nullptr;
  c->SetSurface(triangleCount, triangles, pointCount, points);
  return c->BuildConvexHull();
}

double SetTetMeshKeepAll(TetMeshContext* c, bool keepAll) { return c ? c->SetKeepAll(keepAll) : 0.0; }

void SetTetMeshSpacing(TetMeshContext* c, double spacing) {
  if (c) c->SetSpacing(spacing);
}

void SetTetMeshTolerance(TetMeshContext* c, double tolerance) {
  if (c) c->SetTolerance(tolerance);
}

void DeleteTetMeshContext(TetMeshContext* c) { delete c; }

// ---- Triangle meshes ----

void SmoothMesh(MMesh* mesh, double angle, double length) {
  if (TriMesh* t = AsTriMesh(mesh)) t->SmoothFeaturePreserving(angle, length);
}

void ImproveMesh(MMesh* mesh, double threshold) {
  if (TriMesh* t = AsTriMesh(mesh)) {
    // Only the length threshold is set here. The feature cosine and aspect limit keep whatever the
    // mesh already has, and the new threshold stays on the mesh after the call.
    t->mEdgeLengthThreshold = threshold;
    t->ImproveQuality(true, false);
  }
}

void OrientMeshCells(MMesh* mesh) {
  if (TriMesh* t = AsTriMesh(mesh)) t->OrientCells(false);
}

int CheckMeshEdges(MMesh* mesh, int* boundary, int* nonManifold, int* folded, double angle) {
  TriMesh* t = AsTriMesh(mesh);
  if (!t) return 0;
  // The counts go to locals first, so the caller may pass null for those it does not want.
  int b = 0, n = 0, f = 0;
  const int sum = t->CheckMeshEdges(b, n, f, angle);
  if (boundary) *boundary = b;
  if (nonManifold) *nonManifold = n;
  if (folded) *folded = f;
  return sum;
}

int MeshQualityReport(MMesh* mesh, double* record, int thresholdCount, const double* thresholds) {
  TriMesh* t = AsTriMesh(mesh);
  return t ? t->MeshQualityReport(record, thresholdCount, thresholds) : 0;
}

int SegmentMeshPatches(MMesh* mesh, double angle) {
  TriMesh* t = AsTriMesh(mesh);
  if (!t) return 0;
  // The method needs both lists as outputs, but this entry drops them and passes on only the
  // returned number.
  std::vector<std::pair<int, int>> edges;
  std::vector<int> adjacency;
  return t->SegmentMeshPatches(angle, edges, adjacency);
}

int* LabelCellComponents(MMesh* mesh) {
  TriMesh* t = AsTriMesh(mesh);
  return t ? t->LabelCellComponents().data() : nullptr;
}

int* GetPatchCells(MMesh* mesh, int patch) {
  TriMesh* t = AsTriMesh(mesh);
  return t ? t->GetPatchCells(patch) : nullptr;
}

int GetPatchCellCount(MMesh* mesh, int patch) {
  TriMesh* t = AsTriMesh(mesh);
  return t ? t->GetPatchCellCount(patch) : 0;
}

int RemoveInvertedShells(MMesh* mesh) {
  TriMesh* t = AsTriMesh(mesh);
  return t ? t->RemoveInvertedShells() : 0;
}

void CompactMesh(MMesh* mesh) {
  if (mesh) mesh->Compact(true);
}

void DeleteCell(MMesh* mesh, int cell) {
  // An index outside the cell list is ignored, so the call then changes nothing.
  if (mesh && cell >= 0 && cell < mesh->GetCellCount()) mesh->DeleteCell(cell);
}

void SetCellMarkers(MMesh* mesh, const std::uint8_t* markers) {
  if (!mesh) return;
  // Brings the mesh up to date before the cell count is read, because that count sets the size of
  // the marker list.
  mesh->UpdateFromLocator();
  // The caller's array must hold one byte per cell. With null markers the existing ones stay, and
  // cells added since then get 0.
  mesh->mCellMarkers.resize(static_cast<std::size_t>(mesh->GetCellCount()));
  if (markers) std::copy(markers, markers + mesh->mCellMarkers.size(), mesh->mCellMarkers.begin());
}

void GrowCellMarkers(MMesh* mesh) {
  if (mesh) mesh->GrowCellMarkers();
}

void DeleteUnmarkedCells(MMesh* mesh) {
  if (mesh) mesh->DeleteUnmarkedCells();
}

void BuildMeshFromArrays(MMesh* mesh, int triangleCount, const int* triangles, int /*pointCount*/,
                         const double* points, const int* ids) {
  if (mesh) mesh->AppendTriangles(triangleCount, triangles, points, ids);
}

MMesh* CreateTriMesh(int triangleCount, const int* triangles, int pointCount, const double* points, const int* ids) {
  return new TriMesh(triangleCount, triangles, pointCount, points, ids);
}

double GetBoundsDiagonal(MMesh* mesh) { return mesh ? mesh->GetBoundsDiagonal() : 0.0; }

void DeleteMesh(MMesh* mesh) { delete mesh; }

int GetCellCount(MMesh* mesh) { return mesh ? mesh->GetCellCount() : 0; }

// An empty list answers null, so the caller can rely on a pointer that is not null leading to at
// least one entry.
int* GetCells(MMesh* mesh) { return mesh && !mesh->mCells.empty() ? mesh->mCells.data() : nullptr; }

int GetPointCount(MMesh* mesh) { return mesh ? mesh->mPointCount : 0; }

int FindPoint(MMesh* mesh, double x, double y, double z) {
  // -1 is also the answer when the mesh has no locator, since the search runs through it.
  if (!mesh || !mesh->GetLocator()) return -1;
  return mesh->GetLocator()->FindPoint(x, y, z);
}

double* GetPoints(MMesh* mesh) {
  if (!mesh) return nullptr;
  // The pointer kept in the mesh is replaced by the locator's current array before it is handed
  // out. Callers should fetch it again after changing the mesh.
  if (mesh->GetLocator()) mesh->mPoints = mesh->GetLocator()->GetPoints();
  return mesh->mPoints;
}

double* GetPointNormals(MMesh* mesh) {
  if (!mesh) return nullptr;
  // The normals are computed anew in each call. The returned pointer leads into the mesh's own
  // list and holds only as long as that list is not resized or freed.
  mesh->ComputePointNormals();
  return mesh->mPointNormals.empty() ? nullptr : &mesh->mPointNormals[0].x;
}

double* GetPointValues(MMesh* mesh) {
  return mesh && !mesh->mPointValues.empty() ? mesh->mPointValues.data() : nullptr;
}

int* GetCellIds(MMesh* mesh) { return mesh && !mesh->mCellIds.empty() ? mesh->mCellIds.data() : nullptr; }

double GetArea(MMesh* mesh) {
  if (!mesh) return 0.0;
  // A positive stored area is returned as it is. The ComputeAreaVolume entry computes the figures
  // regardless of what is stored.
  if (mesh->GetArea() <= 0.0) mesh->ComputeAreaVolume();
  return mesh->GetArea();
}

double GetVolume(MMesh* mesh) {
  if (!mesh) return 0.0;
  // The test is on the area, not the volume: both come from the same computation, and a volume can
  // properly be 0 for a flat mesh, so it does not show whether that computation has run.
  if (mesh->GetArea() <= 0.0) mesh->ComputeAreaVolume();
  return mesh->GetVolume();
}

void ComputeAreaVolume(MMesh* mesh) {
  if (mesh) mesh->ComputeAreaVolume();
}

// Twice the volume over the area, which comes close to the thickness of a thin plate: 100 x 100 x
// 1 has V = 10000 and A = 20400, giving about 0.98.
double GetThicknessEstimate(MMesh* mesh) {
  if (!mesh) return 0.0;
  if (mesh->GetArea() < 0.0 || mesh->GetVolume() < 0.0) mesh->ComputeAreaVolume();
  // A mesh without area has no thickness.
  return mesh->GetArea() > 0.0 ? 2.0 * mesh->GetVolume() / mesh->GetArea() : 0.0;
}

void GetMeshBounds(MMesh* mesh, double bounds[6]) {
  // When either pointer is null, the caller's array is left unwritten, so it should hold sensible
  // values beforehand.
  if (!mesh || !bounds) return;
  if (mesh->GetLocator()) mesh->mPoints = mesh->GetLocator()->GetPoints();
  mesh->UpdateBounds(mesh->mPointCount, mesh->mPoints);
  std::copy(mesh->mBounds, mesh->mBounds + 6, bounds);
}

int* GetPointLinks(MMesh* mesh, int point) {
  if (!mesh) return nullptr;
  // A negative point is read as its absolute value, so -5 and 5 give the same list.
  const int p = point < 0 ? -point : point;
  // The links of point p run from offset p up to offset p + 1, so both must exist. With the
  // offsets 0, 3, 5, point 1 starts at link 3 and point 2 answers null. The pointer carries no
  // length.
  if (mesh->mCellLinks.empty() || p + 1 >= static_cast<int>(mesh->mLinkOffsets.size())) return nullptr;
  return mesh->mCellLinks.data() + mesh->mLinkOffsets[p];
}

}  // namespace

void FillMeshLibApi(MeshLibApi* t) {
  t->InitThreads = InitThreads;
  t->EmptyEntry1 = EmptyEntry;
  t->CreatePolyhedronVoxelizer = CreatePolyhedronVoxelizer;
  t->DeleteVoxelizer = DeleteVoxelizer;
  t->SetVoxelCountLimits = SetVoxelCountLimits;
  t->SetVoxelizerPadding = SetVoxelizerPadding;
  t->GetBaseVoxelSize = GetBaseVoxelSize;
  t->SetBaseVoxelSize = SetBaseVoxelSize;
  t->RunVoxelizer = RunVoxelizer;
  t->ComputeVoxelizerThickness = ComputeVoxelizerThickness;
  t->ComputeTriangleThickness = ComputeTriangleThickness;
  t->ComputeSurfaceThickness = ComputeSurfaceThickness;
  t->GetVoxelizerPadding = GetVoxelizerPadding;
  t->GetFilledVoxelCount = GetFilledVoxelCount;
  t->RasterizeSurface = RasterizeSurface;
  t->IdentifyOutsideVoxelsInGrid = IdentifyOutsideVoxelsInGrid;
  t->IdentifyOutsideVoxels = IdentifyOutsideVoxels;
  t->GetVoxelMesher = GetVoxelMesher;
  t->CreateWrapBoundSurfaces = CreateWrapBoundSurfaces;
  t->CreateWrapPointClouds = CreateWrapPointClouds;
  // A null slot, which callers must not call. The number in such a name is the position in this
  // list counted from 0, so entries should not be moved around it.
  t->EmptySlot20 = nullptr;
  t->CreateLevelSetSurface = CreateLevelSetSurface;
  t->CreateLevelSetSurfaceFromBounds = CreateLevelSetSurfaceFromBounds;
  t->CreateLevelSetSurfaceOnGrid = CreateLevelSetSurfaceOnGrid;
  t->SetSurfacePolyhedron = SetSurfacePolyhedron;
  t->CombineLevelSets = CombineLevelSets;
  t->GetLevelSetValues = GetLevelSetValues;
  t->GetVoxelSourceId = GetVoxelSourceId;
  t->ComputeVoxelFractions = ComputeVoxelFractions;
  t->CreateWrapBoundSurfacesFromMesh = CreateWrapBoundSurfacesFromMesh;
  t->BuildSurface = BuildSurface;
  t->SetSurfaceInitMode = SetSurfaceInitMode;
  t->PrepareSurfacePoints = PrepareSurfacePoints;
  t->MapSurfaceThickness = MapSurfaceThickness;
  t->CountSurfaceSamples = CountSurfaceSamples;
  t->EmptySlot35 = nullptr;
  t->GetSurfaceSamples = GetSurfaceSamples;
  t->EmptySlot37 = nullptr;
  t->GetSurfaceGrid = GetSurfaceGrid;
  t->GetVoxelizerGrid = GetVoxelizerGrid;
  t->DeleteSurface = DeleteSurface;
  t->SetIsoValue = SetIsoValue;
  t->EnableSecondIsoValue = EnableSecondIsoValue;
  t->EnableIsoOffset = EnableIsoOffset;
  t->SetSurfaceFlags = SetSurfaceFlags;
  t->GetSurfaceMesh = GetSurfaceMesh;
  t->SetSurfaceMesh = SetSurfaceMesh;
  t->SetBandWidth = SetBandWidth;
  t->SetBandAndDistanceMode = SetBandAndDistanceMode;
  t->PostProcessSurface = PostProcessSurface;
  t->CreateVoxelMesherESA = CreateVoxelMesherESA;
  t->RunVoxelMesherESA = RunVoxelMesherESA;
  t->GetVoxelFaceClass = GetVoxelFaceClass;
  t->SetTriangleKeys = SetTriangleKeys;
  t->CreateDecimator = CreateDecimator;
  t->CreateValueDecimator = CreateValueDecimator;
  t->EmptyEntry56 = EmptyEntry;
  t->SetDecimatorValues = SetDecimatorValues;
  t->GetDecimatorValues = GetDecimatorValues;
  t->ComputeDecimatorSizeField = ComputeDecimatorSizeField;
  t->LowerDecimatorValues = LowerDecimatorValues;
  t->DeleteDecimator = DeleteDecimator;
  t->CreateTriangleMesher = CreateTriangleMesher;
  t->RemeshTriangles = RemeshTriangles;
  t->RemeshMesh = RemeshMesh;
  t->RemeshMeshWithValues = RemeshMeshWithValues;
  t->DeleteTriangleMesher = DeleteTriangleMesher;
  t->CreateTetMeshContext = CreateTetMeshContext;
  t->TetrahedralizeSurface = TetrahedralizeSurface;
  t->BuildConvexHull = BuildConvexHull;
  t->SetTetMeshKeepAll = SetTetMeshKeepAll;
  t->SetTetMeshSpacing = SetTetMeshSpacing;
  t->SetTetMeshTolerance = SetTetMeshTolerance;
  t->DeleteTetMeshContext = DeleteTetMeshContext;
  t->CreateQuadMesher = CreateQuadMesher;
  t->RunQuadMesher = RunQuadMesher;
  t->DeleteQuadMesher = DeleteQuadMesher;
  t->SetDecimationParameters = SetDecimationParameters;
  t->SetDecimationMinEdgeLength = SetDecimationMinEdgeLength;
  t->RunDecimation = RunDecimation;
  t->SmoothMesh = SmoothMesh;
  t->ImproveMesh = ImproveMesh;
  t->OrientMeshCells = OrientMeshCells;
  t->CheckMeshEdges = CheckMeshEdges;
  t->MeshQualityReport = MeshQualityReport;
  t->SegmentMeshPatches = SegmentMeshPatches;
  t->LabelCellComponents = LabelCellComponents;
  t->GetPatchCells = GetPatchCells;
  t->GetPatchCellCount = GetPatchCellCount;
  t->RemoveInvertedShells = RemoveInvertedShells;
  t->CompactMesh = CompactMesh;
  t->DeleteCell = DeleteCell;
  t->SetCellMarkers = SetCellMarkers;
  t->GrowCellMarkers = GrowCellMarkers;
  t->DeleteUnmarkedCells = DeleteUnmarkedCells;
  t->BuildMeshFromArrays = BuildMeshFromArrays;
  t->CreateTriMesh = CreateTriMesh;
  t->GetBoundsDiagonal = GetBoundsDiagonal;
  // Both delete slots share one function, so a mesh may be ended through either, but only once.
  t->DeleteTriMesh = DeleteMesh;
  t->DeleteMesh = DeleteMesh;
  t->GetCellCount = GetCellCount;
  t->GetCells = GetCells;
  t->GetPointCount = GetPointCount;
  t->FindPoint = FindPoint;
  t->GetPoints = GetPoints;
  t->GetPointNormals = GetPointNormals;
  t->GetPointValues = GetPointValues;
  t->GetCellIds = GetCellIds;
  t->FindClosestTriangle = FindClosestTriangle;
  t->GetArea = GetArea;
  t->GetVolume = GetVolume;
  t->ComputeAreaVolume = ComputeAreaVolume;
  t->GetThicknessEstimate = GetThicknessEstimate;
  t->GetSurfaceVoxelSize = GetSurfaceVoxelSize;
  t->GetSurfaceVoxelCount = GetSurfaceVoxelCount;
  t->SimplifyTriangles = SimplifyTriangles;
  t->GetMeshBounds = GetMeshBounds;
  t->CreateSkinSurfaces = CreateSkinSurfaces;
  t->SetSkinMode = SetSkinMode;
  t->AddSkinBox = AddSkinBox;
  t->SetPointCloudOption = SetPointCloudOption;
  t->SetPointCloudFlag = SetPointCloudFlag;
  t->SetVoxelizerGrid = SetVoxelizerGrid;
  t->IdentifyInsideVoxels = IdentifyInsideVoxels;
  t->ComputeSurfaceThicknessField = ComputeSurfaceThicknessField;
  t->GetPointLinks = GetPointLinks;
}

// Stops the build when a slot is added or removed without changing kMeshLibApiSlots, or when a
// member is not the size of one function pointer.
static_assert(sizeof(MeshLibApi) == kMeshLibApiSlots * sizeof(void (*)()), "one pointer per slot");

MeshLibApi* GetMeshLibApi() {
  // Filled once, by the first caller; a function-local static makes that safe
  // from any thread and during other units' static initialisation.
  static MeshLibApi* const filled = [] {
    FillMeshLibApi(&gMeshLibApi);
    return &gMeshLibApi;
  }();
  return filled;
}

// The reference leads to the calling thread's own string, which the next failure on that thread
// overwrites, so copy the text to keep it. It is empty until something has failed.
const std::string& MeshLibLastFailure() { return tLastFailure; }

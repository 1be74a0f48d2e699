#pragma once

#include <string>
#include <cstdint>

// The mesh library's table of entry points. Callers hold opaque pointers to the
// library's objects and reach every operation through the table; they never
// include the classes' headers. Slots are in a fixed order that callers rely on;
// slots 20, 35 and 37 are empty (null). A caller owns what an entry creates and
// deletes it through the matching delete entry.
//
// Every entry accepts a null object and then returns its default result (false,
// 0, null; -1 for GetBaseVoxelSize and FindPoint; the empty default grid for the
// grid getters).

class BoundSurfaces;
class CoarseTriMesh;
class MeshGrid;
class MMesh;
class PolyhedronVoxelizer;
class QuadMesher;
class TetMeshContext;
class TriangleMesher;
class VoxelizerBase;
class VoxelMesherESA;

struct MeshLibApi {
  /* 0 */ int (*InitThreads)();
  /* 1 */ void (*EmptyEntry1)();
  /* 2 */ PolyhedronVoxelizer* (*CreatePolyhedronVoxelizer)(int mode, int triangleCount, const int* triangles,
                                                            int pointCount, const double* points);
  /* 3 */ void (*DeleteVoxelizer)(PolyhedronVoxelizer* voxelizer);
  /* 4 */ void (*SetVoxelCountLimits)(PolyhedronVoxelizer* voxelizer, int maxVoxels, int minVoxels);
  /* 5 */ void (*SetVoxelizerPadding)(PolyhedronVoxelizer* voxelizer, double padding);
  /* 6 */ double (*GetBaseVoxelSize)(PolyhedronVoxelizer* voxelizer);
  /* 7 */ bool (*SetBaseVoxelSize)(PolyhedronVoxelizer* voxelizer, double size);
  /* 8 */ bool (*RunVoxelizer)(PolyhedronVoxelizer* voxelizer, int refinement, int counts[3], double origin[3],
                               double* voxelSize, std::uint8_t** bytes, bool flag);
  /* 9 */ bool (*ComputeVoxelizerThickness)(PolyhedronVoxelizer* voxelizer, float* thickness, float* largest,
                                            float* smallest, float* mean);
  /* 10 */ bool (*ComputeTriangleThickness)(MMesh* mesh, double* thickness);
  /* 11 */ bool (*ComputeSurfaceThickness)(BoundSurfaces* surface, double* values, int flags);
  /* 12 */ double (*GetVoxelizerPadding)(PolyhedronVoxelizer* voxelizer);
  /* 13 */ int (*GetFilledVoxelCount)(PolyhedronVoxelizer* voxelizer);
  /* 14 */ bool (*RasterizeSurface)(PolyhedronVoxelizer* voxelizer);
  /* 15 */ bool (*IdentifyOutsideVoxelsInGrid)(std::uint8_t* bytes, int nx, int ny, int nz, std::uint8_t marker,
                                              int flags);
  /* 16 */ bool (*IdentifyOutsideVoxels)(PolyhedronVoxelizer* voxelizer, std::uint8_t marker, int flags);
  /* 17 */ VoxelizerBase* (*GetVoxelMesher)(PolyhedronVoxelizer* voxelizer);
  // The surface keeps the arrays by reference (they must outlive it), and its
  // Build may turn input triangles in place: the triangle array is written.
  /* 18 */ BoundSurfaces* (*CreateWrapBoundSurfaces)(int triangleCount, int* triangles, int pointCount,
                                                     const double* points);
  /* 19 */ BoundSurfaces* (*CreateWrapPointClouds)(int pointCount, const double* points, const double* normals);
  /* 20 */ void (*EmptySlot20)();
  /* 21 */ BoundSurfaces* (*CreateLevelSetSurface)(int nx, int ny, int nz, double voxelSize, const double origin[3],
                                                   const double* values);
  /* 22 */ BoundSurfaces* (*CreateLevelSetSurfaceFromBounds)(const double bounds[6], double voxelSize);
  /* 23 */ BoundSurfaces* (*CreateLevelSetSurfaceOnGrid)(BoundSurfaces* source, const double bounds[6]);
  /* 24 */ int (*SetSurfacePolyhedron)(BoundSurfaces* surface, int triangleCount, const int* triangles,
                                       int pointCount, const double* points, bool fractions);
  /* 25 */ bool (*CombineLevelSets)(BoundSurfaces* surface, BoundSurfaces* other, int type);
  /* 26 */ double* (*GetLevelSetValues)(BoundSurfaces* surface);
  /* 27 */ int (*GetVoxelSourceId)(BoundSurfaces* surface, int voxel);
  /* 28 */ void (*ComputeVoxelFractions)(BoundSurfaces* surface);
  // Over the mesh's own arrays, by reference: the mesh must outlive the surface.
  /* 29 */ BoundSurfaces* (*CreateWrapBoundSurfacesFromMesh)(MMesh* mesh);
  /* 30 */ bool (*BuildSurface)(BoundSurfaces* surface, int refinement, int maxVoxels);
  /* 31 */ void (*SetSurfaceInitMode)(BoundSurfaces* surface, int mode);
  /* 32 */ int (*PrepareSurfacePoints)(BoundSurfaces* surface, double fraction);
  /* 33 */ bool (*MapSurfaceThickness)(BoundSurfaces* surface, int count, const double* points, double* values);
  /* 34 */ int (*CountSurfaceSamples)(BoundSurfaces* surface, int count, const double* points, int* counts);
  /* 35 */ void (*EmptySlot35)();
  /* 36 */ const double* (*GetSurfaceSamples)(BoundSurfaces* surface, int* count);
  /* 37 */ void (*EmptySlot37)();
  /* 38 */ MeshGrid* (*GetSurfaceGrid)(BoundSurfaces* surface);
  /* 39 */ MeshGrid* (*GetVoxelizerGrid)(PolyhedronVoxelizer* voxelizer);
  /* 40 */ void (*DeleteSurface)(BoundSurfaces* surface);
  /* 41 */ void (*SetIsoValue)(BoundSurfaces* surface, double value);
  /* 42 */ void (*EnableSecondIsoValue)(BoundSurfaces* surface, bool on, double value);
  /* 43 */ void (*EnableIsoOffset)(BoundSurfaces* surface, bool on, double value);
  /* 44 */ int (*SetSurfaceFlags)(BoundSurfaces* surface, int flags);
  /* 45 */ MMesh* (*GetSurfaceMesh)(BoundSurfaces* surface);
  /* 46 */ void (*SetSurfaceMesh)(BoundSurfaces* surface, int triangleCount, const int* triangles, int pointCount,
                                  const double* points, const int* ids);
  /* 47 */ void (*SetBandWidth)(BoundSurfaces* surface, double x);
  /* 48 */ void (*SetBandAndDistanceMode)(BoundSurfaces* surface, double band, int mode);
  /* 49 */ void (*PostProcessSurface)(BoundSurfaces* surface, double edgeLengthThreshold, double a, double b);
  /* 50 */ VoxelMesherESA* (*CreateVoxelMesherESA)(int triangleCount, const int* triangles, int pointCount,
                                                  const double* points);
  /* 51 */ bool (*RunVoxelMesherESA)(VoxelMesherESA* mesher, int refinement, int limit, int counts[3],
                                     double origin[3], double* voxelSize, std::uint8_t** bytes);
  /* 52 */ int (*GetVoxelFaceClass)(VoxelMesherESA* mesher, int voxel, int key);
  /* 53 */ void (*SetTriangleKeys)(VoxelMesherESA* mesher, const int* keys);
  /* 54 */ CoarseTriMesh* (*CreateDecimator)(MMesh* mesh);
  /* 55 */ CoarseTriMesh* (*CreateValueDecimator)(MMesh* mesh);
  /* 56 */ void (*EmptyEntry56)();
  /* 57 */ void (*SetDecimatorValues)(CoarseTriMesh* decimator, const double* values);
  /* 58 */ void (*GetDecimatorValues)(CoarseTriMesh* decimator, double* values);
  /* 59 */ void (*ComputeDecimatorSizeField)(CoarseTriMesh* decimator, double ratio);
  /* 60 */ void (*LowerDecimatorValues)(CoarseTriMesh* decimator, const double* values);
  /* 61 */ void (*DeleteDecimator)(CoarseTriMesh* decimator);
  /* 62 */ TriangleMesher* (*CreateTriangleMesher)(int count, const double bounds[6], double edgeLength);
  /* 63 */ MMesh* (*RemeshTriangles)(int pointCount, const double* points, int triangleCount, const int* triangles,
                                     double edgeLength);
  /* 64 */ MMesh* (*RemeshMesh)(MMesh* mesh, double edgeLength);
  /* 65 */ MMesh* (*RemeshMeshWithValues)(MMesh* mesh, const double* values);
  /* 66 */ void (*DeleteTriangleMesher)(TriangleMesher* mesher);
  /* 67 */ TetMeshContext* (*CreateTetMeshContext)();
  /* 68 */ MMesh* (*TetrahedralizeSurface)(TetMeshContext* context, int triangleCount, const int* triangles,
                                          int pointCount, const double* points);
  /* 69 */ MMesh* (*BuildConvexHull)(TetMeshContext* context, int triangleCount, const int* triangles,
                                    int pointCount, const double* points);
  /* 70 */ double (*SetTetMeshKeepAll)(TetMeshContext* context, bool keepAll);
  /* 71 */ void (*SetTetMeshSpacing)(TetMeshContext* context, double spacing);
  /* 72 */ void (*SetTetMeshTolerance)(TetMeshContext* context, double tolerance);
  /* 73 */ void (*DeleteTetMeshContext)(TetMeshContext* context);
  /* 74 */ QuadMesher* (*CreateQuadMesher)(MMesh* mesh);
  /* 75 */ MMesh* (*RunQuadMesher)(QuadMesher* mesher);
  /* 76 */ void (*DeleteQuadMesher)(QuadMesher* mesher);
  /* 77 */ void (*SetDecimationParameters)(CoarseTriMesh* decimator, int targetTriangles, double maxEdgeLength,
                                           double minEdgeLength, double featureAngle);
  /* 78 */ void (*SetDecimationMinEdgeLength)(CoarseTriMesh* decimator, double length);
  /* 79 */ void (*RunDecimation)(CoarseTriMesh* decimator);
  /* 80 */ void (*SmoothMesh)(MMesh* mesh, double featureAngle, double length);
  /* 81 */ void (*ImproveMesh)(MMesh* mesh, double edgeLengthThreshold);
  /* 82 */ void (*OrientMeshCells)(MMesh* mesh);
  /* 83 */ int (*CheckMeshEdges)(MMesh* mesh, int* boundary, int* nonManifold, int* folded, double angle);
  /* 84 */ int (*MeshQualityReport)(MMesh* mesh, double* record, int thresholdCount, const double* thresholds);
  /* 85 */ int (*SegmentMeshPatches)(MMesh* mesh, double angle);
  /* 86 */ int* (*LabelCellComponents)(MMesh* mesh);
  /* 87 */ int* (*GetPatchCells)(MMesh* mesh, int patch);
  /* 88 */ int (*GetPatchCellCount)(MMesh* mesh, int patch);
  /* 89 */ int (*RemoveInvertedShells)(MMesh* mesh);
  /* 90 */ void (*CompactMesh)(MMesh* mesh);
  /* 91 */ void (*DeleteCell)(MMesh* mesh, int cell);
  /* 92 */ void (*SetCellMarkers)(MMesh* mesh, const std::uint8_t* markers);
  /* 93 */ void (*GrowCellMarkers)(MMesh* mesh);
  /* 94 */ void (*DeleteUnmarkedCells)(MMesh* mesh);
  /* 95 */ void (*BuildMeshFromArrays)(MMesh* mesh, int triangleCount, const int* triangles, int pointCount,
                                       const double* points, const int* ids);
  /* 96 */ MMesh* (*CreateTriMesh)(int triangleCount, const int* triangles, int pointCount, const double* points,
                                   const int* ids);
  /* 97 */ double (*GetBoundsDiagonal)(MMesh* mesh);
  /* 98 */ void (*DeleteTriMesh)(MMesh* mesh);
  /* 99 */ void (*DeleteMesh)(MMesh* mesh);
  /* 100 */ int (*GetCellCount)(MMesh* mesh);
  /* 101 */ int* (*GetCells)(MMesh* mesh);
  /* 102 */ int (*GetPointCount)(MMesh* mesh);
  /* 103 */ int (*FindPoint)(MMesh* mesh, double x, double y, double z);
  /* 104 */ double* (*GetPoints)(MMesh* mesh);
  /* 105 */ double* (*GetPointNormals)(MMesh* mesh);
  /* 106 */ double* (*GetPointValues)(MMesh* mesh);
  /* 107 */ int* (*GetCellIds)(MMesh* mesh);
  /* 108 */ int (*FindClosestTriangle)(BoundSurfaces* surface, const double point[3]);
  /* 109 */ double (*GetArea)(MMesh* mesh);
  /* 110 */ double (*GetVolume)(MMesh* mesh);
  /* 111 */ void (*ComputeAreaVolume)(MMesh* mesh);
  /* 112 */ double (*GetThicknessEstimate)(MMesh* mesh);
  /* 113 */ double (*GetSurfaceVoxelSize)(BoundSurfaces* surface);
  /* 114 */ int (*GetSurfaceVoxelCount)(BoundSurfaces* surface);
  /* 115 */ MMesh* (*SimplifyTriangles)(int triangleCount, const int* triangles, int pointCount, const double* points,
                                       int divisions, double edgeCap, bool smooth);
  /* 116 */ void (*GetMeshBounds)(MMesh* mesh, double bounds[6]);
  /* 117 */ BoundSurfaces* (*CreateSkinSurfaces)(int triangleCount, const int* triangles, int pointCount,
                                                const double* points);
  /* 118 */ void (*SetSkinMode)(BoundSurfaces* surface, int mode);
  /* 119 */ void (*AddSkinBox)(BoundSurfaces* surface, double xmin, double ymin, double zmin, double xmax,
                               double ymax, double zmax);
  /* 120 */ void (*SetPointCloudOption)(BoundSurfaces* surface, int option);
  /* 121 */ void (*SetPointCloudFlag)(BoundSurfaces* surface, int flag);
  /* 122 */ void (*SetVoxelizerGrid)(PolyhedronVoxelizer* voxelizer, const int counts[3], const double origin[3],
                                     double voxelSize);
  /* 123 */ bool (*IdentifyInsideVoxels)(PolyhedronVoxelizer* voxelizer, std::uint8_t marker, bool remark);
  /* 124 */ void (*ComputeSurfaceThicknessField)(BoundSurfaces* surface, int ignored, const double* points,
                                                 double* values);
  /* 125 */ int* (*GetPointLinks)(MMesh* mesh, int point);
};

// Number of slots of the table.
constexpr int kMeshLibApiSlots = 126;

// The one table of the program; zero until the first getter fills it.
extern MeshLibApi gMeshLibApi;

// Writes every slot of the table (always the same values).
void FillMeshLibApi(MeshLibApi* table);

// The table getter: fills the global table on the first call, then returns it.
// Units may keep the result in a static pointer of their own, set during their
// static initialisation.
MeshLibApi* GetMeshLibApi();

// The entries answer a failure inside the library (an exception of its own, a
// standard one, std::bad_alloc included) with their default result. The
// reason is kept per thread: the text of the last failure an entry caught on
// the calling thread, "" before any. A caller that turns a default result into
// an error appends it, so that the reason reaches the run's report.
const std::string& MeshLibLastFailure();

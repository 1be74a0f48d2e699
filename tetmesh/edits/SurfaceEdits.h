#pragma once
// Local edits of the surface triangulation that keep the triangles'
// neighbour links and the surface edge records consistent (splits of a
// triangle or an edge at a node, edge flips, edge collapses) and small record
// helpers (cavity faces, edge-key lists, extra points of a missing triangle).
// The edits that change the tetrahedra as well are in MeshEdits.h.
//
// Every edit checks its inputs and allocates its new records before it
// changes anything: a refusal or a failed allocation gives 0 (or null) with
// the surface unchanged.
//
// "Relinking" an edge sets the neighbour slots of its two triangles; with
// its record, the record's triangles are stored again as well.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

struct TetMesherEdgeKey;

// Whether collapsing the surface node n onto m keeps the triangles that
// survive acceptable: each turns by at most 5 degrees (30 when loose) and
// keeps its angles at or above 1 degree. At stages 1, 23 and 53 the shapes
// count too (a new shape ratio above 50 and above n's worst is refused, the
// angle limit falls to the smallest old angle met) and worst receives the
// worst new shape ratio; elsewhere worst is not written.
int NodeCollapseAllowed(TetMesherNode* n, TetMesherNode* m, int loose, double* worst);

// --- Extra points --------------------------------------------------------------------
// Adds the triangle's centroid to the model's extra points, or the three
// midpoints between it and the nodes when a point already lies within the
// merge distance of it; returns the last point added (null on failure).
TetMesherPoint* AddFaceExtraPoints(TetMesherModel* model, TetMesherNode* t0, TetMesherNode* t1,
                                   TetMesherNode* t2);

// --- Record helpers ----------------------------------------------------------------
TetMesherCavityFace* NewCavityFace(TetMesherNode* a, TetMesherNode* b, TetMesherNode* c);
// A new list without any key equal to key (either order) and without later
// duplicates; the old cells are freed, the keys are not.
TetMesherCell* RemoveEdgeKey(const TetMesherEdgeKey* key, TetMesherCell* list);
// Removes an equal key (and frees the given one) or pushes the given key.
TetMesherCell* ToggleEdgeKey(TetMesherEdgeKey* key, TetMesherCell* list);

// --- Surface triangulation ------------------------------------------------------------
int SplitSurfaceTriangle(TetMesherSurface* surface, TetMesherTriangle* triangle, TetMesherNode* node);
// Splits the edge opposite node k of the triangle at a new midpoint node.
TetMesherNode* SplitSurfaceEdgeAtMidpoint(TetMesherSurface* surface, TetMesherTriangle* triangle, int k);
// 1 when splitting the surface edge a-b at x keeps every corner angle of the
// new triangles at the two opposite nodes at or above 1 degree; value = the
// worst new shape ratio.
int EdgeSplitShape(const TetMesherNode* a, const TetMesherNode* b, const double* x, double* value);
// Splits the edge of the record at the node; the record leaves the edge list
// for the surface's retired list.
int SplitSurfaceEdgeRecord(TetMesherSurface* surface, TetMesherSurfaceEdge* edge, TetMesherNode* node);
int SplitSurfaceEdge(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b, TetMesherNode* node);
int FlipSurfaceEdge(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b);
// Flips the edge opposite node k in place, keeping both triangle records.
int FlipTriangleEdge(TetMesherTriangle* triangle, int k);
// Merges the surface node a into its neighbour b (the two triangles of a-b go).
int CollapseSurfaceEdge(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b, int loose,
                        double distance);

}  // namespace tetmesher

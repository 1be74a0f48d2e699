#pragma once
// Regions of tetrahedra: a set of tetrahedra treated as one cavity, with the
// boundary it derives (faces in outward order, nodes, edges), the tests that
// tell whether the cavity can be refilled as a star around a node or a bare
// position and how bad the new tetrahedra would be, and the refill itself.
// Regions are short-lived work records: a caller builds one, tests it, fills
// or abandons it and releases it within one operation. A region owns its
// cells and its face and edge records, never a node or a tetrahedron.
//
// The boundary builders use the node scratch marks visited and number.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// An unordered two-node edge.
struct TetMesherEdgeKey {
  TetMesherNode* a;
  TetMesherNode* b;
};

struct TetMesherRegion {
  TetMesherNode* centre;   // faces holding it are skipped by the node test and the fill
  TetMesherEdgeKey* edge;  // without centre, faces holding both its nodes are skipped
  TetMesherCell* nodes;    // boundary nodes, each once
  TetMesherCell* edges;    // boundary edges (owned TetMesherEdgeKey records)
  TetMesherCell* faces;    // boundary faces (owned TetMesherCavityFace records)
  int normalsReady;
  TetMesherCell* tetras;  // the region's live tetrahedra, each once
  int tetraCount;
  double bound;  // early-stop bound of RegionAcceptsPoint; <= 0: none
  double worstRatio;
};

// --- Creation and release ---------------------------------------------------
// An empty region from the model's pool; null (after the message
// "Failed to allocate region!\n", sent whatever verbose says) when memory runs out.
TetMesherRegion* CreateRegion(TetMesherModel* model);
// ClearRegionBoundary, the tetra cells, the region; null is ignored.
void FreeRegion(TetMesherRegion* region);
// The same for regions built without edges (NodeBallRegion, EdgeShellRegion).
void FreeRegionShallow(TetMesherRegion* region);
// Frees faces, edges and node cells; the tetrahedra stay.
void ClearRegionBoundary(TetMesherRegion* region);
// Adds a live tetrahedron not yet listed.
void AddTetraToRegion(TetMesherRegion* region, TetMesherTetra* tetra);
// Adds every tetrahedron of a that holds b; the boundary is not updated.
void AddEdgeTetrasToRegion(TetMesherRegion* region, TetMesherNode* a, TetMesherNode* b);

// --- Constructors with the full boundary --------------------------------------
TetMesherRegion* RegionOfNodeBall(TetMesherNode* node);
TetMesherRegion* RegionOfEdge(TetMesherNode* a, TetMesherNode* b);
TetMesherRegion* RegionOfEdgePair(const TetMesherEdgeKey* edge);
// Every live tetrahedron of the three nodes of the face.
TetMesherRegion* RegionOfFaceNodes(TetMesherModel* model, const TetMesherCavityFace* face);
TetMesherRegion* RegionOfTetraList(TetMesherModel* model, const TetMesherCell* tetras);

// --- Constructors with faces and nodes only, which also measure -------------
// The node's tetrahedra, the faces opposite the node and their nodes;
// worstRatio = the worst aspect ratio of the ball (0 without tetrahedra).
TetMesherRegion* NodeBallRegion(TetMesherNode* node);
// The shell of edge a-b, the faces opposite a and b of each shell tetrahedron,
// the ring nodes unless noRing; worstRatio = the worst ratio of the shell.
TetMesherRegion* EdgeShellRegion(TetMesherNode* a, TetMesherNode* b, int noRing);

// --- Boundary ----------------------------------------------------------------
// Faces, nodes and edges anew; 1 for a null region, else 0.
int ComputeRegionBoundary(TetMesherRegion* region);
// Faces and nodes anew (the edges are left); 1 for a null region, else 0.
int ComputeRegionFaces(TetMesherRegion* region);
// Stores every face's unit normal; normalsReady = 1.
void ComputeRegionFaceNormals(TetMesherRegion* region);

// --- Tests -------------------------------------------------------------------
// 1 when every boundary face without the node accepts its position.
int RegionStarShapedFrom(TetMesherRegion* region, TetMesherNode* node);
// 1 when refilling from the node is possible; worstRatio = the worst ratio
// the refill would make (1e37 on refusal).
int RegionAcceptsNode(TetMesherRegion* region, TetMesherNode* node);
// 1 when the position can be joined to every boundary face (faces holding
// node skipped when it lies on the surface or at depth 0); worstRatio set on
// success.
int RegionAcceptsPoint(TetMesherRegion* region, TetMesherNode* node, const double* p);

// --- Refill ------------------------------------------------------------------
// Replaces the region's tetrahedra by the boundary faces joined to the node.
// Every new record is allocated first: when that fails, 0 and nothing changed;
// also 0 for a region without tetrahedra. Constructors return null, and
// ComputeRegionBoundary leaves the region empty, when they run out of memory.
// Afterwards the region only describes the old tetrahedra: release it.
int FillRegionFromNode(TetMesherModel* model, TetMesherRegion* region, TetMesherNode* node);

// The live tetrahedra of a that hold b, as a new list (newest first).
TetMesherCell* EdgeShellTetras(TetMesherNode* a, TetMesherNode* b);
// Whether the tetrahedron has the node.
bool TetraHasNode(const TetMesherTetra* tetra, const TetMesherNode* node);

}  // namespace tetmesher

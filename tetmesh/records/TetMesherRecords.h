#pragma once
// Library tovrane_tetmesh_records (tetmesh/records/), the bottom of the
// mesher core. Every library of the core (records, queries, insertion,
// edits, recovery, repair, thickness, quality, mesher, each the folder of
// that name) is plain C++ in namespace tetmesher; its record and block types
// carry the prefix TetMesher (TetMesherNode, TetMesherTetra,
// TetMesherParams), its functions none. This library holds the records
// (this header), their pool (TetMesherPool.h), the parameter block and
// messages (TetMesherParams.h), the model of one attempt
// (TetMesherModel.h), the core's own kernel (TetMesherKernel.h) and the
// primitives that change tetrahedra and surface triangles
// (TetraPrimitives.h, SurfaceTriangles.h).
//
// The records of the mesher core.
//
// Plain structs, allocated zero-filled from the model's pool (fields not set
// by their creator start at zero) and linked by non-owning pointers. Main
// records (nodes, tetrahedra, surface triangles, node pairs, surface edges)
// sit in intrusive doubly linked lists with insertion at the head, so every
// list runs newest first; auxiliary lists are chains of TetMesherCell.
#include <cstdint>

namespace tetmesher {

class TetMesherPool;
class ScratchStore;
struct TetMesherParams;
struct TetMesherModel;
struct TetMesherNode;
struct TetMesherTetra;
struct TetMesherTriangle;
struct TetMesherSurface;
struct TetMesherNodePair;

// One link of an auxiliary list.
struct TetMesherCell {
  void* item;
  TetMesherCell* next;
};

// A cell of a node's list of incident tetrahedra: linked back as well, and
// naming its node, so that a tetrahedron leaves the list in constant time
// (a box corner is in thousands of tetrahedra). Walked like any other cell.
// The four cells of a tetrahedron sit in its own record (item is the
// tetrahedron itself): making one takes one allocation, and a walk of a
// node's list reads each cell next to the record it goes on to use. node is
// null while the cell is on no list.
struct TetMesherTetraCell : TetMesherCell {
  TetMesherTetraCell* prev;
  TetMesherNode* node;
};

// Node kinds.
enum : int {
  kNodeNew = 0,
  kNodeMoved = 3,
  kNodeDeleted = 4,
  kNodeUnlinked = 5,
  kNodeBoxCorner = 6,
  kNodeSurface = 7,
  kNodeMesh = 9,
  kNodeRecovery = 15,
};

// Surface classes of the classification.
enum : int {
  kClassNone = 0,
  kClassSmooth = 4,
  kClassCorner = 5,
  kClassFeature = 6,
};

// Tetrahedron states.
enum : int {
  kTetraNormal = 0,
  kTetraFlat = 1,
  kTetraSpecial = 3,
  kTetraDeleted = 6,
  kTetraUnlinked = 7,
  kTetraInCavity = 8,
};

struct TetMesherNode {
  int id;
  double xyz[3];  // x, y, z
  double size;    // local spacing; -1 = none
  int kind;
  int surfaceClass;
  TetMesherNode* next;
  TetMesherNode* prev;
  TetMesherNode* opposite;
  TetMesherCell* tetras;  // incident tetrahedra, cells of type TetMesherTetraCell
  TetMesherTetra* tetraHint;
  TetMesherCell* featureNeighbours;
  TetMesherCell* partners;
  TetMesherCell* layerLinks;
  int pairCount;
  int featureCount;
  TetMesherNodePair* firstPair;
  int sizeLock;
  int passMark;
  int number;
  int visited;
  int layer;
  int depth;
  TetMesherModel* model;
  TetMesherCell* triangles;  // incident surface triangles
  int tag;
};

struct TetMesherTetra {
  // The record is 240 bytes, which the pool places on a cache-line boundary
  // (see TetMesherPool), so the first 64 bytes share one line: what a
  // cavity growth reads of every tetrahedron it tests (state, stamp, nodes)
  // and of one that joins the cavity (saved state, region mark), and what
  // the whole-mesh walks read of every tetrahedron (state, id, nodes, ratio
  // and the list link next), so that such a walk reads one line a record.
  // The neighbours, read once a tetrahedron joins, open the second line,
  // with the marks of the rarer walks (visited, tag).
  int state;
  std::uint32_t stamp;
  std::int16_t savedState;
  std::int16_t inMatchedRegion;
  int id;
  TetMesherNode* nodes[4];
  TetMesherTetra* next;
  double aspectRatio;
  TetMesherTetra* neighbours[4];  // across the face opposite nodes[k]
  TetMesherTetra* prev;
  int visited;
  int tag;
  // The cells of this tetrahedron in its nodes' tetra lists, one for each
  // node; which cell is in which node's list is told by the cell's node
  // (see TetraCellOf), not by its index.
  TetMesherTetraCell cells[4];
};

struct TetMesherTriangle {
  int id;
  TetMesherNode* nodes[3];
  TetMesherTriangle* next;  // also links the free list
  TetMesherTriangle* prev;
  TetMesherTriangle* neighbours[3];  // across the edge opposite nodes[i]
  double shapeRatio;
  double normal[3];
  int mark;
  int done;
  int refineMark;
  int spare;
};

struct TetMesherSurfaceEdge {
  TetMesherNode* a;
  TetMesherNode* b;
  TetMesherSurfaceEdge* next;
  TetMesherSurfaceEdge* prev;
  TetMesherTriangle* triangle1;
  TetMesherTriangle* triangle2;
};

struct TetMesherSurface {
  TetMesherModel* model;
  TetMesherTriangle* triangles;
  int triangleCount;
  TetMesherSurfaceEdge* edges;
  int edgeCount;
  int triangleIdCounter;
  TetMesherTriangle* freeTriangles;
  double minEdgeLength, maxEdgeLength, meanEdgeLength;
  double tolerance;
  double mergeDistance;
  double angleTolerance;
  double flatAngle;
  double centroid[3];
  int linked;
  // Edge records taken out of the edge list while callers may still hold
  // them; freed with the surface's triangles.
  TetMesherSurfaceEdge* retiredEdges;
};

struct TetMesherNodePair {
  int id;
  int done;
  int split;
  int visited;
  int kind;
  TetMesherNode* nodeA;
  TetMesherNode* nodeB;
  TetMesherNode* centre;
  TetMesherNodePair* next;
  TetMesherNodePair* prev;
  TetMesherCell* layerNodes;
  int age;
};

// A point to insert; extra points outlive their model (heap pool).
struct TetMesherPoint {
  double xyz[3];
  int flag;
};

struct TetMesherBinGrid {
  int cellsX, cellsY, cellsZ;
  int growth;
  int binCount;
  double binSize[3];
  double origin[3];
  TetMesherNode*** bins;
  int* capacity;
  int* fill;
};

struct TetMesherCavityFace {
  TetMesherNode* nodes[3];  // outward order of the owning cavity tetrahedron
  TetMesherCavityFace* next;
  TetMesherTetra* outside;
  TetMesherTetra* inside;
  double normal[3];
  void* spare;
};

struct TetMesherStats {
  int meshValid;
  int nodeCount;
  int tetraCount;
  int problemCount;
  int* reportIds;
  double* reportValues;
  void* reportExtra;
  double worstAspectRatio;
  double meanAspectRatio;
  double edgeLengthRatio;
  double spare;
  double maxInterfacialAngle;
  double minInterfacialAngle;
  double totalVolume;
  int invertedPairs;
  int nonManifoldNodes;
  int defectFound;
};

struct TetMesherModel {
  int stage;
  int matchingMode;
  int nodeCount;
  int pairCount;
  int tetraCount;
  int lastNodeId;
  int lastTetraId;
  int currentLayer;
  int middleLayer;
  int maxDepth;
  TetMesherNode* boxCorners[8];
  TetMesherNode* nodes;
  TetMesherNode* nodeCursor;
  TetMesherNodePair* pairs;
  TetMesherTetra* tetras;
  TetMesherTetra* tetraHint;
  TetMesherCell* missingEdges;
  TetMesherCell* missingFaces;
  int missingEdgeCount;
  int missingFaceCount;
  int replacedFaceCount;
  double bounds[6];
  TetMesherCell* cavityTetras;
  TetMesherCavityFace* cavityFaces;
  TetMesherCell* cavityNodes;
  TetMesherBinGrid* bins;
  TetMesherCell* extraPoints;
  TetMesherCell* newTetras;
  TetMesherCell* removedTetras;
  int changed;
  int stampCounter;
  TetMesherSurface* surface;
  double worstAspectRatio, meanAspectRatio;
  double aspectLimit;
  double worstTriangleShape, meanTriangleShape;
  int abortFlag;
  int meshValid;
  TetMesherParams* params;
  TetMesherStats* stats;
  int errorKind;
  int errorNodeId;
  TetMesherPool* pool;  // every record of the model comes from here
  // 1 while the nodes of the surface go into the box (see
  // BeginBulkInsertion): deleted tetrahedra go back to the pool and the
  // aspect ratios of new ones wait at -1.
  int bulkInsertion;
  // Tetrahedra made during the bulk insertion with their ratio still at -1,
  // counted when made and not when deleted again (so at least as many as
  // remain): none, and EndBulkInsertion need not walk the mesh.
  long pendingRatios;
  // The input points are the nodes with ids 0 .. inputNodeCount - 1; 0 for a
  // model not built from an input surface.
  int inputNodeCount;
  // How often ReplaceTetraNode gave a tetrahedron another node. A node's
  // list of tetrahedra changes order only when a tetrahedron is made (a new
  // lastTetraId), deleted or given another node: with lastTetraId and the
  // tetrahedra themselves this tells whether the lists can have changed.
  int replacedTetraNodes;
  // Numbers the models made in this process, none twice: what is kept about
  // a model past a call is known for its own by this, not by its address,
  // which a later model may take.
  std::uint64_t serial;
  // Large working arrays of the passes take their room from here and give
  // it back, so that pass after pass reuses the same pages; null for none.
  ScratchStore* scratch;
};

}  // namespace tetmesher

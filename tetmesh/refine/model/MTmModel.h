#pragma once
// The refiner's mesh model. It owns every node, tetrahedron, boundary face,
// feature edge, patch and ray; the links between records do not own. Ids come
// from one counter per record kind (first id 1, never reused), and every set
// is walked in ascending id order, so results do not depend on addresses.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmTetra.h"

class MTmBoundary;
class MTmCavity;
class MTmFace;
class MTmNodeLocator;
class MTmParameters;
class MTmPatch;
class MTmRay;
class MTmTraceState;

class MTmNode;

// The nodes of a model.
using MTmNodeList = MTmIdList<MTmNode>;

// Whether the segment from a to b passes through the triangle (t0, t1, t2):
// through its inside, or within 0.001 of the segment's length of a corner
// or an edge.
bool SegmentCrossesTriangle(const MTmNode* a, const MTmNode* b, const MTmNode* t0, const MTmNode* t1,
                            const MTmNode* t2);

// One planned move of a surface node by MTmModel::ShiftSurfaceNodes: the node
// goes part of the way towards its first-layer neighbour, and a new node keeps
// its old place on the surface.
struct MTmShiftRecord {
  MTmNode* node = nullptr;
  // The node left at the old position.
  MTmNode* newNode = nullptr;
  double target[3] = {0.0, 0.0, 0.0};
  // node + 0.3 (target - node).
  double shifted[3] = {0.0, 0.0, 0.0};
  // Unit direction from the node to the target (the raw difference when
  // they coincide).
  double direction[3] = {0.0, 0.0, 0.0};
  // 0.3 |target - node|.
  double length = 0.0;
};

class MTmModel {
 public:
  // Waits for a model handed to MTmReleaseModelInBackground to be deleted
  // (MTmWaitForRelease).
  MTmModel();
  // Deletes the node locator, then every record of the model.
  ~MTmModel();
  MTmModel(const MTmModel&) = delete;
  MTmModel& operator=(const MTmModel&) = delete;

  // A new node at the position, entered in the node set and, when the model
  // has a node locator, in the locator (which owns the item made for it).
  MTmNode* AddNode(const double* position);
  // AddNode at a + t (p - a).
  MTmNode* AddNodeOnSegment(const MTmNode* a, const double* p, double t);
  // A new tetra over the nodes, positively oriented with its geometry, with
  // the layer stamp and lock state, entered in the tetra set. Neighbours are
  // not linked.
  MTmTetra* AddTetra(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, int layerStamp, int lockState);
  // AddTetra with the quality and signed volume of the nodes in this order
  // known already (MTmTetra::SetGeometry).
  MTmTetra* AddTetraWithShape(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, double quality,
                              double signedVolume, int layerStamp, int lockState);
  // AddTetra with lock state 0, then neighbour links with verification.
  MTmTetra* AddTetraLinked(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, int layerStamp);
  // Take the record out of its set (nothing when it is not there); the record
  // stays for the caller to delete.
  void EraseNode(MTmNode* node);
  bool EraseTetra(MTmTetra* tetra);
  // Erases and deletes every node without faces, tetrahedra and triangles.
  void RemoveOrphanNodes();
  // Closes the gaps that erased tetras left in the tetra list; not during a
  // walk over it.
  void CompactTetras();
  // Every tetra's kind becomes 1.
  void ResetTetraKinds();
  // Every node's mark becomes the value.
  void SetNodeMarks(int value);
  // One triangle per tetra face without a neighbour, in tetra id then face
  // order, entered in the model's surface-triangle index (nothing without
  // one). Its nodes run in the boundary-face order, so its normal points
  // into the part; it gets no owner.
  void CollectSurfaceTriangles();
  // The nodes of every tetra face without a neighbour get layer index 0.
  void MarkBoundaryNodes();
  // Whether no edge of the boundary face records is open (one face) or
  // non-manifold (more than two). Uses the nodes' states as marks. A model
  // without face records passes.
  bool CheckTopology();
  // Layer indices of the nodes (0 on the boundary, k for the nodes first
  // reached through the tetras of layer k - 1 nodes) and layer stamps of the
  // tetras, at most 100 sweeps; returns the first layer number not given.
  // Nodes never reached keep -1.
  int NumberLayers();
  // Worst (largest, from 0), mean and best (smallest, at most 1000) tetra
  // quality; false and nothing changed without tetrahedra.
  bool UpdateQualityStats();
  // The same figures gathered by a walk that does more: each tetra's quality
  // added in list order, then stored with StoreQualityStats.
  struct QualityTally {
    double worst = 0.0;
    double best = 1000.0;
    double sum = 0.0;
    void Add(double quality) {
      if (quality > worst) worst = quality;
      if (quality < best) best = quality;
      sum += quality;
    }
  };
  // Stores a tally of every listed tetra as UpdateQualityStats does.
  bool StoreQualityStats(const QualityTally& tally);
  // Inserts the other nodes of the node's ball with layer index 0 whose edge
  // to the node is inner (MTmNode::IsInnerEdge); returns the set's size.
  int CollectLayerZeroNeighbours(MTmNode* node, MTmNodeSet& out) const;
  // A new ray from the base (its entry 0, listed by the base) towards the
  // target, appended to the ray list.
  MTmRay* AddRay(MTmNode* base, const double* target, const double* direction);
  // AddRay from a towards b's position along unit(b - a), with b as entry 1;
  // only a lists the ray.
  MTmRay* AddRayBetween(MTmNode* a, MTmNode* b);
  // A new feature edge between a and b, counted at both nodes and linked to
  // their shared faces; null when a node is missing, a = b, or both nodes
  // have feature edges and one already joins them.
  MTmEdge* AddEdge(MTmNode* a, MTmNode* b);
  // Takes the edge out of the edge set (the record stays); true.
  bool EraseEdge(MTmEdge* edge);
  // Feature edges from the dihedral angles of the boundary faces, pruned
  // into clean lines: isolated and weak dangling edges, folds and sharp weak
  // V's, weak branches between junctions and the long edges of needle faces
  // go; a line end may be joined to a junction that continues it. True.
  bool BuildFeatureEdges();
  // The feature edges from one node to its boundary-face neighbours across
  // edges of more than 45 degrees (30 to 45 when they continue a line);
  // false when the node has no boundary-face neighbour.
  bool BuildNodeFeatureEdges(MTmNode* r);
  // EraseEdge and delete.
  void RemoveEdge(MTmEdge* edge);
  // Point location and Delaunay insertion.
  // The unlocked tetra holding x, searched from the ball of s: the ball
  // itself, then a walk of at most 20 steps from the ball tetra facing x,
  // then the first ball tetra whose circumsphere holds x. None when the
  // walk ends in a locked tetra or nothing is found.
  MTmTetra* FindTetraForPoint(const double* x, const MTmNode* s) const;
  // Takes seed and every free unlocked tetra reached across a face whose
  // plane lies within 0.01 of p's spacing from p or, unless the face is a
  // layer face, whose circumsphere holds p; returns the pops.
  int GrowNodeCavity(MTmTetra* seed, const MTmNode* p, MTmCavity& cavity) const;
  // The same walk by circumspheres alone (tetras of lock state 2 refused).
  int GrowInsphereCavity(MTmTetra* seed, const double* x, MTmCavity& cavity) const;
  // Inserts the new node p by a Delaunay cavity found from s, repaired by
  // growing (grow) or shrinking until its star passes (quality 200, and,
  // unless mode is 1, dihedral measure 0.9659258). With e > 0 the cavity's
  // nodes must keep clear of the line through p along n (optional) and p of
  // the mesh boundary. True when p was inserted; otherwise nothing changed.
  bool InsertNode(int mode, MTmNode* p, const MTmNode* s, const double* n, double e, double c, bool grow);
  // A Delaunay cavity for p repaired toward a star of quality 50; accepted
  // set when valid and its fill from p overlaps no tetra beside it (exact
  // orientation). None when no tetra holds p. The caller applies it,
  // unmarks and destroys it.
  std::unique_ptr<MTmCavity> PrepareInsphereCavity(const MTmNode* p, const MTmNode* s) const;

  // Layer-node cavities and layer repair.
  // The cavity of layer node p with previous node v (and w, when given,
  // whose tetras it must take): it never crosses the previous layer, a
  // barrier face or a locked tetra; returns the pops. normalTest skips v's
  // tetras that lie behind p.
  int GrowLayerCavity(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w, bool normalTest,
                      MTmCavity& cavity) const;
  // The same for the boundary-layer pass: neighbours of adjacent rays from
  // the previous layer on, by the face test.
  int GrowBoundaryLayerCavity(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w, MTmCavity& cavity) const;
  // The unlocked tetra of p's ball that lies towards v: the one whose face
  // opposite p has the largest positive n . d, n its stored outward normal
  // and d the unit direction from p to v (the first on ties); null when no
  // value is positive.
  MTmTetra* TetraTowards(const MTmNode* p, const MTmNode* v) const;
  // A layer cavity from v, its star checked (quality 30, 15 degrees) and
  // grown at failed faces; accepted tells whether it can take p.
  std::unique_ptr<MTmCavity> PrepareLayerCavity(MTmNode* p, MTmNode* v, MTmNode* w) const;
  // Re-meshes the shells of the edges from a to the nodes of the set from a
  // node of the next layer; true when an edge went.
  bool RemoveLayerEdges(MTmNode* a, const MTmNodeSet& set);
  // A node of the next layer between a and each node of the set at least
  // 1.2 spacings away; true when one was inserted.
  bool InsertLayerNodes(MTmNode* a, const MTmRay* ray, const MTmNodeSet& set);
  // Where a node between a and b belongs, guided by the boundary faces at
  // the ray's base; false when no face fits.
  static bool ComputeLayerNodePosition(const MTmNode* a, const MTmRay* ray, const MTmNode* b, double d, double* x,
                                       bool flag);
  // First-layer nodes without tetras enter by shifting their base's free
  // ball onto them, where the star test accepts the node and the exact test
  // (JoinsWithoutOverlap) finds no overlap; the number inserted.
  int InsertLayerByShift(int layer);

  // Boundary description.
  // One face record per free tetra face (tetra id, then face order), nodes in
  // the surface-triangle order, or with the second and third exchanged when
  // the parameters' OutwardFaces is clear; entered in the surface-triangle
  // index too, when there is one, with the tetra as owner.
  void BuildFaces();
  // Whether the faces are those BuildFaces made from an empty list, with no
  // tetra added or removed since (node moves are not seen: a caller moving
  // nodes in between sets facesFresh to false).
  bool FacesAreFresh() const;
  // The surface triangles of BuildFaces without the face records.
  void AddFaceTriangles();
  // Empties every node's surface-triangle set.
  void ClearNodeTriangles();
  // Numbers the connected groups of faces that feature edges bound (flood
  // from each unnumbered face in list order). A face alone in its number
  // whose edges are all feature edges joins the patch of two of its
  // neighbours, or hands its patch to an enclosed neighbour whose outer
  // neighbours match, and the feature edges between them go. Returns and
  // stores the count (abandoned numbers included).
  int NumberPatches();
  // One patch record per number with its faces, nodes and edge slots; nodes
  // without feature edges take the patch number.
  void BuildPatches();
  // Each node with feature edges lists them in id order.
  void BuildNodeEdgeLists();
  // Patch sizes (mean of the faces' mean edge lengths) and the local sizes
  // of surface nodes; a feature node takes the mean over its edges of the
  // mean size of the two patches on either side.
  void ComputePatchSizes();
  // Every node's state becomes 1.
  void ResetNodeStates();
  // Pairs the nodes of feature lines that face each other across a thin
  // gap (partners set both ways), then splits a feature edge where the
  // opposite line has a node with no counterpart.
  void MatchFeatureNodes();
  // Splits the feature edge at p with a new node, splitting its two faces
  // and the tetrahedra on it; the new node.
  MTmNode* SplitFeatureEdge(MTmEdge* edge, const double* p);
  // Removes the flat slivers that sit on the boundary: a boundary node's
  // tetra whose two free faces (or two glued faces) are within 1 degree of
  // parallel goes, and the boundary edge between its free faces is flipped
  // when the new faces stay flat and no worse shaped. The flipped faces are
  // relinked with their neighbours and the feature edges on their edges.
  void FlipFlatEdges();
  // Deletes every edge (clearing face slots and node counts), empties the
  // edge set, and sets every node's feature-edge count and class to 0.
  void ClearEdges();

  // Local edits. Each either changes the mesh into a valid one or, when it
  // fails, leaves it exactly as it was.
  // Erases and deletes every tetra of the cavity (links back and balls
  // cleared); its boundary triangles stay.
  void RemoveCavityTetras(MTmCavity& cavity);
  // One new tetra per boundary triangle (kind 3 skipped, and with
  // skipFacesAtNode those holding v) joined to v, then the neighbour links of
  // v's ball without re-verification. True.
  bool RetetrahedralizeCavity(MTmCavity& cavity, MTmNode* v, bool skipFacesAtNode);
  // Merges the balls of a and b and re-meshes them around b, moved to the
  // best of the edge's quarter points. Quality limit max(x, 1.05 worst) for
  // x > 0, else 0.8 worst (worst of the merged balls); flatness limit f.
  // Nodes on the boundary (layer index 0) never collapse. a stays in the
  // node set without tetrahedra.
  bool CollapseEdge(MTmNode* a, MTmNode* b, double x, double f);
  // Whether b can take a's place in a's ball (every face of the ball opposite
  // a sees b in front, with flatness within f), with the worst new quality.
  // Nothing changes.
  bool CanCollapseNode(MTmNode* a, MTmNode* b, double f, double& worst) const;
  // Whether p can replace either end of edge (a, b) in every tetra of its
  // shell: on the end's side of the opposite face, at least 0.001 |b - a|
  // from its plane, with quality within a positive limit.
  bool CanMoveEdgeToPoint(MTmNode* a, MTmNode* b, const double* p, double limit) const;
  // Splits every tetra of a's ball that holds b (and not c) into two at c.
  // No geometric check. True.
  bool SplitEdge(MTmNode* a, MTmNode* b, MTmNode* c);
  // Splits t into three around p, which lies on the face opposite node i:
  // (v, p, f1, f2), (v, p, f2, f0) and t itself with p in f2's place.
  // Neighbour links are left to the caller. False when p is none or a node
  // of t.
  bool SplitTetraAtNode(MTmTetra* t, int i, MTmNode* p);
  // Moves the node toward the centre of its ball (up to five halvings) when
  // the unlocked ball accepts it at 0.95 of its worst quality.
  bool SmoothNode(MTmNode* n);
  // Moves the node s along the unit direction d, or a shorter step (0.8 per
  // refusal, five tries), else toward its ball's farthest node; locks are
  // not looked at. True when it moved.
  bool MoveNodeAlong(MTmNode* n, const double* d, double s);

  // The refinement of the linked model with its parameters: boundary
  // description, surface pass, interior node layers with long-edge splits,
  // the quality pass when asked (direct steps with DirectPasses), boundary
  // layers when asked with DirectPasses. The boundary and the nodes'
  // surface triangles go at the end. Always true.
  bool Refine();
  // Faces, feature edges, node classes, patches, normals, bounding box,
  // edge convexities, node edge lists, feature matching and flat-edge flips,
  // from the tetrahedra's free faces.
  void DescribeBoundary();

  // Surface pass and ray walks.
  // Re-enters one surface triangle per boundary face (owner: the first tetra
  // of the first node's ball holding the other two), then runs the surface
  // pass with the driver's settings. True.
  bool RunSurfacePass();
  // One step of a straight walk from the current position (node, edge or
  // face, by kind) to the next one, from the cavity around the position:
  // a node within 3 degrees of the ray, else the face the ray leaves
  // through, snapped to one of its nodes or wide-angle edges. False when no
  // face gives a position.
  bool TraceRayStep(const MTmTraceState& current, MTmTraceState& next);

  // Edit steps of the quality pass.
  // Destroys the tetras of a's ball that hold b, puts b in a's place in the
  // rest of the ball and on a's rays; a gets kind 8 (merged). False when a
  // is missing or equal to b.
  bool MergeNodeInto(MTmNode* a, MTmNode* b);
  // Re-meshes the shell of the inner edge between t's nodes i and j: from a
  // shell node of a deeper layer whose star is better (with relax, also from
  // a node on a ray through an edge end), else from a new layer node placed
  // beyond the midpoint of t's nodes k and l, growing the shell where the
  // point fails. False, with nothing changed, when t lacks a neighbour across
  // face k or l, the edge is a surface edge or no star is accepted.
  bool RefineTetraEdge(MTmTetra* t, int i, int j, int k, int l, bool relax);
  // Splits the first tetra at each surface node whose four nodes all lie on
  // the surface: its longest inner edge at the midpoint, else its largest
  // inner face at the centroid. Returns the number of splits.
  int SplitSurfaceTetras();
  // Splits every inner edge between two surface nodes at its midpoint.
  // Returns the number of splits.
  int SplitSurfaceNodeEdges();
  // A new surface node at v's position (v's class, layer 0), and the record
  // of v's move towards the target.
  MTmNode* CreateShiftNode(MTmNode* v, const double* target, MTmShiftRecord& record);
  // Moves surface nodes of kind 3 (and their triangle neighbours) part of the
  // way towards their first-layer neighbours, leaving a new node at each old
  // position joined to the moved node by thin tetrahedra.
  void ShiftSurfaceNodes();

  // In id order (a new node takes the next id, so it goes at the end); erases
  // leave gaps that walks step over.
  MTmNodeList nodes;
  // Boundary faces, rebuilt from the tetrahedra.
  std::vector<MTmFace*> faces;
  // In id order; erases leave gaps that CompactTetras closes.
  MTmTetraList tetras;
  MTmEdgeSet edges;
  std::vector<MTmPatch*> patches;
  std::vector<MTmRay*> rays;
  // Rays held by their layer nodes only (the interior pass's thick layers):
  // not swept with the rays, deleted with them.
  std::vector<MTmRay*> thickLayerRays;
  // GrowLayerCavity and GrowBoundaryLayerCavity.
  int GrowLayerCavityWith(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w, bool normalTest, bool boundaryLayer,
                          MTmCavity& cavity) const;

  // The settings (not owned).
  MTmParameters* parameters = nullptr;
  // xmin, xmax, ymin, ymax, zmin, zmax of the node positions (set by the driver).
  double bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // When set, every new node is entered in it.
  MTmNodeLocator* nodeLocator = nullptr;
  // The surface-triangle index of the running pass (not owned).
  MTmBoundary* boundary = nullptr;
  double worstQuality = 0.0;
  double meanQuality = 0.0;
  double bestQuality = 0.0;
  // Largest mean edge length of a boundary face, -1 until set.
  double faceSize = -1.0;
  // Calls of ResetTetraKinds, which the kinds of the tetras in the set
  // follow, and how many of them read a kind other than 1.
  MTmTetraKindClock tetraKindClock;
  int nodeCounter = 0;
  int faceCounter = 0;
  // Set by BuildFaces when it filled an empty list, cleared by the boundary
  // description and by Clear; with the tetra counter and count it saw.
  bool facesFresh = false;
  int freshFacesTetraCounter = 0;
  std::size_t freshFacesTetraCount = 0;
  int tetraCounter = 0;
  int rayCounter = 0;
  int edgeCounter = 0;
  int patchCounter = 0;
  int patchCount = 0;
  // Point index -> node, when the model is built from a surface.
  std::map<int, MTmNode*> indexMap;
};

// Deletes a model on the releaser's helper thread (MTmReleaser.h), so that
// the caller goes on while its records are freed; a new model and a pool
// count wait for it. The model must not be used afterwards. Null does
// nothing.
void MTmReleaseModelInBackground(MTmModel* model);

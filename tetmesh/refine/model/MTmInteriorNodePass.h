#pragma once
// The interior node pass of the refiner: it sends rays from the boundary
// nodes into the part (one along the normal of every node with a depth, up
// to three at concave feature lines, one or more at corners), plans how
// each ray is cut into layers (layer count, spacing, tip size, balance
// between neighbours, collisions, tilt beside thin walls, rays filled
// between paired nodes, tips of opposite rays that meet), then grows the
// layers and inserts their nodes into the mesh.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmBoundary;
class MTmCavity;
class MTmModel;
class MTmNode;
class MTmNodeLocator;
class MTmRay;
class MTmTetra;

class MTmInteriorNodePass {
 public:
  // A pass on the model with the driver's settings: layer count, target
  // size, layer spacing factor (used clamped into [0.2, 1.5]), the
  // direct-passes flag (clear: every ray that fits in half the layers takes
  // exactly half the layers), the largest mean boundary-face edge length and
  // the model's bounding box.
  MTmInteriorNodePass(MTmModel* model, int layers, double size, double spacingFactor, bool directPasses,
                      double faceEdgeScale, const double* bounds);
  // Deletes the node locator when the pass still holds one.
  ~MTmInteriorNodePass();
  MTmInteriorNodePass(const MTmInteriorNodePass&) = delete;
  MTmInteriorNodePass& operator=(const MTmInteriorNodePass&) = delete;

  // The whole pass: rays, their plan, the layer loop and the closing steps.
  void Run();
  // The rays and their plan, up to the first layer.
  void PlanRays();
  // Layers 1 to 49: grow, bend and re-aim, insert, lock; stops when no ray
  // grows or a layer inserts nothing.
  void RunLayerLoop();
  // Deletes the node locator, detaches the model's, and discards the
  // model's patches.
  void Release();

  // Ray creation.
  // Up to two face-normal rays and a bisector at each node of a concave
  // feature edge, capped by the apexes' depths beside the edge.
  void CreateFeatureEdgeRays();
  // Rays at nodes with more than two feature edges.
  void CreateCornerRays();
  // One ray along the normal of every boundary node without a ray that has
  // a positive depth.
  void CreateSingleRays();
  // The first ray of the node of kind 1; null when there is none.
  static MTmRay* FindBisectorRay(const MTmNode* node);

  // Ray planning.
  // Layer count, spacing, tip size, length and layers built of every ray,
  // then the balance and the collisions; a ray left without a positive
  // spacing is made inactive (it would step backwards from its base).
  void PlanRayLayers();
  void BalanceRaySpacing();
  void ResolveRayCollisions();
  // Tilts the single rays at the ends of a convex feature edge beside a
  // side face so that they keep between a quarter and a half of the other
  // face's width from its plane.
  void TiltFeatureEdgeRays();
  // Builds the face-normal and bisector rays of partner nodes across a
  // concave gap right through to their common midpoints.
  void JoinPartnerRays();
  // Builds every node of the ray at once: n layers of equal spacing from the
  // base to the end point; the layer nodes take the patch value.
  void FillRay(MTmRay* ray, const double* end, int count, int patch);
  // Probe tips at the depth of every active smooth-node ray; opposite tips
  // that choose each other get a common midpoint and a meeting layer.
  void MatchRayTips();
  // One merge sweep over the probe tips, opposed within the cosine limit;
  // the number of pairs merged.
  int MergeOpposingTips(MTmNodeLocator& locator, double limit);

  // The layer loop and the closing steps.
  int GrowLayer(int layer);
  bool ExtendRay(MTmRay* ray, int layer);
  void BendFaceRays(int layer);
  void RealignEdgeRays(int layer);
  // At its meeting layer a ray turns toward its common tip and spreads the
  // rest of the way evenly over its remaining layers; a ray with no layer
  // left below its count stops.
  void ReaimAtMeetingLayer(int layer);
  // Inserts the nodes of the layer and connects the previous layer to
  // them; true when anything went in or moved.
  bool InsertLayer(int layer);
  // Insertion sweeps over the rays of one kind; the number inserted.
  int InsertLayerNodesOfKind(int kind, int layer);
  // Up to five rounds of insertion and connection for one insertion type
  // (0 rays from convex feature nodes, 1 rays not marked late, 2 the others,
  // 3 to 5 every ray, 4 without cavity growth).
  int InsertLayerRounds(int layer, int type);
  int InsertLayerNodes(int layer, int type, bool reversed);
  // Joins the previous nodes (layer - 1, or the one before each ray's last
  // node for a layer below 1) to their inserted next nodes.
  int ConnectLayer(int layer, bool reversed);
  // Inserts n through a layer cavity from p, or lets the ray take a node
  // already there; true when either happened.
  bool TryInsertLayerNode(MTmNode* n, MTmNode* p, MTmRay* ray, double tolerance, bool grow);
  // The checked layer cavity of n (none when no free tetra holds it): its
  // chosen node is the one to merge into, accepted tells whether n can go in.
  std::unique_ptr<MTmCavity> PrepareLayerNodeCavity(MTmNode* n, MTmNode* p, MTmRay* ray, double limit,
                                                    double tolerance, bool grow);
  // The ray's inserted node before the node (its base for the first layers).
  static MTmNode* PreviousInsertedNode(const MTmRay* ray, const MTmNode* node);
  // Locks the tetras between the three rays of a concave feature node.
  void LockBisectorTetras(int layer);
  // Locks the tetras between a re-aimed bisector and its partner's rays.
  void LockPartnerTetras(int layer);
  void AttachInteriorNodes();
  void ExtendShortRays();
  void MergeCloseLayerNodes();
  // Driver steps after Run.
  // Thick-layer rays (kind 5) beside the rays re-aimed at sharp convex
  // edges, filling their first layers with evenly spaced nodes.
  void AddThickLayerRays();
  // The insphere cavity of a thick-layer node from its previous node (none
  // when no free tetra holds it, a node of that tetra is closer than the
  // clearance, or the node has no spacing).
  std::unique_ptr<MTmCavity> PrepareInsphereLayerCavity(MTmNode* n, MTmNode* p, MTmRay* ray, double limit,
                                                        double clearance);
  // Splits the mesh edges longer than factor x the face edge scale at their
  // midpoints; every tetra ends locked except around the splits. The model's
  // quality figures are not updated. With a next factor, the round leaves
  // every tetra locked instead and carries the ends of the edges longer than
  // next factor x the scale to a round with that factor called right after
  // it (nothing but a compaction in between), which then skips its walk over
  // every tetra.
  void SplitLongEdges(double factor, double nextFactor = 0.0);

  MTmModel* model;
  // What one round of long-edge splits hands the next (SplitLongEdges).
  struct LongEdgeCarry {
    double factor = 0.0;
    int tetraCounter = -1;
    std::size_t tetraCount = 0;
    std::vector<char> ends;
  };
  LongEdgeCarry longEdgeCarry;
  // Owned while one layer step runs.
  MTmNodeLocator* nodeLocator = nullptr;
  MTmBoundary* boundary = nullptr;
  double faceEdgeScale;
  double spacingFactor;
  int layerCount;
  int halfLayerCount;
  // 1: every ray that fits in half the layers takes exactly half the layers.
  bool halfLayerMode;
  bool secondMode;
  double looseTolerance = 0.05;
  double tightTolerance = 0.02;
  double sizeTolerance;
  double bounds[6];
  // Over the pass: layer-node cavities built and checked, the growth rounds
  // of their star sweeps, and the layer edges removed by connection sweeps.
  std::int64_t layerCavityRuns = 0;
  std::int64_t layerCavityGrowthRounds = 0;
  std::int64_t connectionEdgeRemovals = 0;
  // Layer-node attempts not run again because the region the same attempt
  // read when it last failed had not changed since.
  std::int64_t layerCavityRepeatsSkipped = 0;
  // Connection tries not run again for the same reason.
  std::int64_t connectionRepeatsSkipped = 0;
  // Clear: every attempt runs in full (the output is the same either way).
  bool skipRepeatedFailures = true;
  // Connection hashes that took the ball's part of the state from an
  // earlier hash, and attempt checks that took the tetras' part. With
  // checkBallProofs, each such check also hashes the state in full and
  // counts the times the two differ, and each attempt recorded counts its
  // read tetras no longer in the mesh (there should be none).
  std::int64_t connectionBallsTaken = 0;
  std::int64_t layerAttemptsTaken = 0;
  bool checkBallProofs = false;
  std::int64_t connectionBallProofFailures = 0;
  std::int64_t layerAttemptProofFailures = 0;
  // Set: the sweep that locks the finished tetras after a layer visits only
  // the tetras around nodes whose balls changed since the sweep before, when
  // those are few (the output is the same either way). The sweeps that did.
  bool narrowLockSweeps = true;
  std::int64_t lockSweepsNarrowed = 0;

 private:
  // The boundary's node set (empty without a boundary).
  const MTmNodeSet& BoundaryNodes() const;
  // Locks the free tetras enclosed by locked ones and stamps the locked
  // ones with the layer.
  void LockFinishedTetras(int layer);
  // The same sweep over every tetra of the model, or only over the sorted
  // candidates (and the tetras their locks reach); the tetras it locks are
  // listed in lockedBySweep_.
  void SweepAllTetras(int layer);
  void SweepCandidateTetras(int layer);
  // One tetra of the sweep; true when it locked the tetra.
  static bool SweepTetra(MTmTetra* tetra, int layer);
  // The model's edge removal from a to the nodes of the set; the set's
  // nodes are kept to have their marks reset after the layer.
  bool RemoveLayerEdges(MTmNode* a, const MTmNodeSet& set);

  // A layer-node attempt that failed without changing the mesh: its
  // arguments, the tetra its walk found, the tetras its cavity held at any
  // time and the previous node's ball, and a 64-bit hash of the state of
  // those tetras, their neighbours and all their nodes afterwards. The
  // attempt reads nothing else, so while that state stands a new attempt
  // fails the same way.
  struct TetraRef {
    MTmTetra* tetra;
    int id;
    MTmNode* holder;
  };
  struct FailedAttempt {
    const MTmNode* previous = nullptr;
    double tolerance = 0.0;
    double limit = 0.0;
    bool grow = false;
    const MTmTetra* seed = nullptr;
    int seedId = -1;
    std::vector<TetraRef> read;
    std::uint64_t state = 0;
    // When no tetra kind read other than 1 then: the running hash after the
    // tetras' part, and the nodes of the tetras met (in the order first met)
    // with their versions.
    bool tetrasKnown = false;
    std::uint64_t tetraLanes[4] = {0, 0, 0, 0};
    unsigned tetraTurn = 0;
    std::vector<std::pair<MTmNode*, std::uint64_t>> nodes;
    // Per read tetra, then per tetra met in the order met, the places of
    // its four nodes in nodes (empty when that list is too long for them).
    std::vector<std::uint16_t> tetraNodes;
  };
  // Whether a read tetra is still in the ball of the node it held when
  // recorded, with its id: the tetra has not been removed since.
  static bool StillHeld(const TetraRef& ref);
  // Whether the node's last failed attempt with these arguments read the
  // state the mesh still has.
  bool RepeatsFailedAttempt(const MTmNode* n, const MTmNode* p, double tolerance, double limit, bool grow);
  // The hash of the state of the read tetras, their neighbours and nodes, n
  // and p's ball; false when one of the read tetras is gone. With a record
  // (an attempt that has just failed, its read tetras all in place), the
  // tetras' part is kept there.
  bool HashAttemptState(const std::vector<TetraRef>& read, const MTmNode* n, const MTmNode* p, std::uint64_t& hash,
                        FailedAttempt* record) const;
  // The same hash for the recorded attempt's read tetras now, the tetras'
  // part taken from the record when it still stands.
  bool RehashAttemptState(const FailedAttempt& a, const MTmNode* n, const MTmNode* p, std::uint64_t& hash);
  // Failed attempts of the layer being inserted, by node id; kept only while
  // InsertLayer runs (memoActive_).
  std::unordered_map<int, FailedAttempt> failedAttempts_;
  // The lists of the last record dropped, emptied and reused by the next.
  FailedAttempt spareAttempt_;
  // A connection of a previous node that failed without changing the mesh:
  // its ray, the neighbours it tried to part from, and a 64-bit hash of all
  // it read (the node's ball, their nodes and the neighbouring tetras, the
  // ray's next node and the nodes of the rays beside its base). While that
  // state stands a new try fails the same way.
  // With it, its ball's part: the running hash after the ball, the node's
  // version then, and whether every tetra kind read 1 then.
  struct BallPart {
    bool known = false;
    std::uint64_t version = 0;
    std::uint64_t lanes[4] = {0, 0, 0, 0};
    unsigned turn = 0;
  };
  struct FailedConnection {
    const MTmRay* ray = nullptr;
    std::vector<MTmNode*> neighbours;
    std::uint64_t state = 0;
    BallPart ball;
  };
  // The hash of what a connection of q along the ray reads; the ball's part
  // is kept in ball when given.
  std::uint64_t HashConnectionState(const MTmNode* q, const MTmRay* ray, BallPart* ball) const;
  // Whether the ball's part still stands: no kind reads other than 1, now as
  // then, and q's version has not moved.
  bool BallUnchanged(const BallPart& ball, const MTmNode* q) const;
  // The same hash as HashConnectionState, the ball's part taken from the
  // given one when it still stands, else hashed again; ball receives the
  // ball's part used.
  std::uint64_t RehashConnectionState(const BallPart& recorded, const MTmNode* q, const MTmRay* ray, BallPart& ball);
  // Failed connections of the layer being inserted, by node id; kept only
  // while InsertLayer runs (memoActive_).
  std::unordered_map<int, FailedConnection> failedConnections_;
  // Scratch of an attempt, kept for the next one: the previous node's ball
  // with its locks before the attempt, and the tetras its cavity held.
  std::vector<std::pair<const MTmTetra*, int>> attemptBall_;
  std::vector<MTmTetra*> attemptSeen_;
  bool memoActive_ = false;
  // Filled by PrepareLayerNodeCavity while an attempt is recorded: the
  // tetras its cavity held, and whether it unlocked a tetra.
  std::vector<MTmTetra*>* cavityTetrasSeen_ = nullptr;
  bool attemptUnlocked_ = false;
  MTmNodeSet noNodes_;
  // While the layer loop runs: the nodes of two feature edges (id order),
  // and the nodes whose marks the current layer may have changed.
  std::vector<MTmNode*> twoEdgeNodes_;
  std::vector<MTmNode*> markedNodes_;
  bool inLayerLoop_ = false;
  // The lock sweep's record of the node balls: per node id, the ball's
  // version when the last sweep began (kUnswept: to be swept again), valid
  // while lockSweepPrimed_; the nodes whose balls moved since; the candidate
  // tetras with their ids, a set against repeats, and the tetras the sweep
  // locked.
  std::vector<std::uint64_t> sweptVersions_;
  bool lockSweepPrimed_ = false;
  std::vector<MTmNode*> movedBalls_;
  std::vector<MTmTetra*> sweepGathered_;
  std::vector<std::pair<int, MTmTetra*>> sweepCandidates_;
  std::vector<std::pair<int, MTmTetra*>> sweepReached_;
  MTmAddressSet<MTmTetra> sweepQueued_;
  std::vector<MTmTetra*> lockedBySweep_;
  // The rays of a layer's sweeps in their order, with per ray its node of
  // the layer, and the rays whose previous nodes may still connect, with
  // those nodes (once a connection sweep has read them). Kept while the
  // insertion rounds of the layer run (keepLayerRays_): the entries the
  // rounds change are read again where they change them.
  struct LayerRays {
    bool valid = false;
    int layer = 0;
    bool reversed = false;
    std::vector<MTmRay*> order;
    std::vector<MTmNode*> entries;
    bool pendingRead = false;
    std::vector<std::pair<MTmRay*, MTmNode*>> pending;
  };
  // The layer's rays in the sweep order: the kept ones when they are for
  // this layer and order, else read now (and kept while keepLayerRays_).
  LayerRays& RaysOfLayer(int layer, bool reversed);
  LayerRays layerRays_;
  bool keepLayerRays_ = false;
  // The last layer-node cavity, emptied, kept for the next attempt.
  std::unique_ptr<MTmCavity> spareCavity_;
};

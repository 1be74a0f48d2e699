#pragma once
// The refiner's quality pass: local improvements of a finished tetrahedral
// mesh. It strips flat tetrahedra off the boundary, re-meshes the shells of
// flat edges, splits slivers, collapses, merges and splits what its repairs
// pick, relocates, lifts and nudges interior layer nodes, and optionally
// grades the node layers along the rays. Boundary nodes never move (apart
// from the optional surface shift); every refused operation leaves the mesh
// as it was.
//
// Tetra quality is the aspect ratio (1 regular, larger worse); flatness is
// the largest dot product of two unit face normals (the negated cosine of
// the largest dihedral angle). A tetra is bad when its quality exceeds
// max(4 mean, 30), or max(2 mean, 15) with a flatness above 0.866.
#include <cstddef>
#include <vector>

class MTmBoundary;
class MTmModel;
class MTmNode;
class MTmTetra;

class MTmQualityPass {
 public:
  struct FlatnessMarks {
    std::vector<char> fifteen;
    std::vector<char> thirty;
    int scannedId = -1;
  };

  // Size, long edge and half layer count from the model's parameters (none:
  // size 0, half layer count 3).
  explicit MTmQualityPass(MTmModel* model);
  ~MTmQualityPass();
  MTmQualityPass(const MTmQualityPass&) = delete;
  MTmQualityPass& operator=(const MTmQualityPass&) = delete;

  // The whole pass, with the model's node locator detached (not deleted):
  // its own surface-triangle index, repairs, relocation,
  // lifting, nudging, optional grading and surface shift, then the index
  // goes and flagged interior nodes are relaxed. Nothing when the
  // parameters ask to skip it.
  void Run();

  // Strips, the flat-edge repairs, the surface splits; returns the count of
  // the last split step.
  int RepairSweeps();
  // Deletes tetras of quality above 30 that have two boundary faces whose
  // normals' dot product exceeds c; returns how many.
  int StripFlatBoundaryTetras(double c);
  // Settles the nodes of sound tetras and relocates the others (up to five
  // rounds); returns the last round's count.
  int SettleAndRelocate();
  // Moves unsettled layer nodes toward the centre of their ball (mode 1: only
  // nodes of bad balls, locks respected); returns the number moved.
  int RelocateNodes(int mode);
  // Lifts the node of each bad tetra that lies nearest its opposite face.
  void LiftLowestNodes();
  // Lifts every layer node of a bad tetra that lies within twice the step
  // size of its opposite face.
  void LiftNodesOffFaces();
  // Small moves of layer nodes of bad tetras parallel to the opposite face.
  void NudgeNodesInPlane();
  // Relocates interior nodes next to bad, stretched or uneven tetras.
  void RelaxFlaggedNodes();
  // The relocation rounds over the flagged nodes (id order).
  void RelaxRounds(const std::vector<MTmNode*>& flagged);

  // Cavity repairs of flat tetras.
  // Re-meshes the shell of the flattest tetra's edge (mode 1: the edge
  // joining the nodes opposite the flattest faces; mode 2: the edge they
  // share) from the best of its nodes. Mode 2 ends the sweep at the first
  // node whose second face pair is not flat enough.
  int RemeshFlatEdgeShells(int mode, double c);
  // Per node, refines, collapses, merges, splits or pushes its bad tetras.
  int RepairNodeTetras(double c);
  // Inserts a node into the shell of the flattest tetra's edge.
  int InsertIntoFlatEdgeShells(int mode, double c);
  // Splits the two crossing edges of a sliver by one or two new nodes.
  int SplitCrossingSliverEdges(double c);
  // Flips a bad tetra at the top layers and its neighbour into three.
  int FlipLayerTopPairs();

  // Layer grading.
  // Graded fractions per ray from the model's grading ratio, then the layer
  // nodes moved layer by layer.
  void GradeLayers();
  // Moves the layer-j node of every active ray to its graded position;
  // returns the number moved.
  int MoveLayerNodes(int j);
  // Lifts the layer nodes of bad tetras off their opposite faces by their
  // height (a fifth of it for settled nodes).
  void LiftLayerNodes();

  // Whether the tetra is bad by the model's current mean quality.
  bool IsBad(const MTmTetra* t) const;

  MTmModel* model;
  // The pass's surface-triangle index while Run runs.
  MTmBoundary* boundary = nullptr;
  double size = 0.0;
  // 1.4 size.
  double longEdge = 0.0;
  int halfLayers = 3;
  // While the repairs only delete and make tetras (no node moves), a tetra's
  // flatness stays what it was when it was made: the flat-edge sweeps and
  // the sliver splits keep by tetra id which of their two limits it reaches
  // (one byte of flags) instead of recomputing it for every tetra at each
  // sweep. Empty outside those sweeps.
  std::vector<unsigned char> flatnessById;
  bool keepFlatness = false;
  // Alongside: by node id, the nodes of the tetras found to reach each of the
  // two limits, and the largest tetra id looked at, so that a sweep only
  // looks at the tetras made since the last one.
  FlatnessMarks flatMarks;
  // Alongside too: by node id, the flattest tetra of the node's ball found by
  // the last sweep that looked, with the ball's size and newest tetra id then.
  // A ball only loses tetras and gains new ones (larger ids) while no node
  // moves, so the same size and newest id mean the same ball, and the same
  // flattest tetra. A sweep that only wants it when it reaches a limit looks
  // among the tetras whose kept flags say they reach the lower kept limit
  // (reach; null: none does), which holds the answer for any limit from
  // there up.
  struct WorstOfBall {
    static constexpr double kAnyFlatness = -2.0;
    MTmTetra* tetra = nullptr;
    double value = 0.0;
    int faceA = -1;
    int faceB = -1;
    double reach = kAnyFlatness;
    std::size_t size = 0;
    int newestId = -1;
  };
  // Few nodes are ever asked, so the records sit in worstOfBall in the order
  // first asked, found through a slot per node id (-1: none yet); a record
  // per node id would be mostly unused memory, filled and moved as ids grow.
  std::vector<WorstOfBall> worstOfBall;
  std::vector<int> worstOfBallSlot;
  // Taken on the walk of the first strip, for two later sweeps that only
  // look at the nodes of certain tetras: by node id, the nodes of the tetras
  // of quality at least flipQuality (the top-layer flips) and of those of
  // quality above repairQuality or a flatness above 15 degrees (the node
  // repairs), with the largest tetra id then. Until those sweeps no node
  // moves, so a tetra keeps its quality and flatness: a sweep adds the marks
  // of the tetras made since (the ids above that one) and has those of all
  // its tetras. Empty when not taken.
  struct StartMarks {
    std::vector<char> flip;
    std::vector<char> repair;
    double flipQuality = 0.0;
    double repairQuality = 0.0;
    int lastTetraId = -1;
  };
  StartMarks startMarks;
  // The tetras in list order and, by list slot, their place in it, handed
  // from the lifting of nodes off faces to the nudging while Run runs them
  // (they move nodes only), so that the nudging need not list them again.
  struct TetraOrder {
    std::vector<MTmTetra*> tetras;
    std::vector<int> placeBySlot;
  };
  TetraOrder tetraOrder;
  bool keepTetraOrder = false;
  // FindWorstTetra of the node, from worstOfBall when the ball is the same.
  MTmTetra* FlattestOfBall(MTmNode* p, double& value, int& faceA, int& faceB);
  // The same when that tetra's flatness reaches c, else null.
  MTmTetra* FlattestOfBallReaching(MTmNode* p, double c, double& value, int& faceA, int& faceB);
};

#pragma once

#include <cstdint>
#include <vector>

#include "vesasolver/kernels/HexElement.h"
#include "vesasolver/solver/VoxelESASolver.h"

class VoxelEqSolver8x3;
struct MultigridCycle;

// The multigrid cycle that solver flags ask for (see kSolverFlagGeometricCycle), and
// the environment variable that selects the geometric cycle for a whole run.
MultigridCycle MultigridCycleOf(int flags);
extern const char* const kMultigridCycleVariable;

// Linear elasticity on the solid voxels of a 3D grid, every voxel an 8-node
// hexahedron with 3 DOFs per node (node n owns DOFs 3n, 3n + 1, 3n + 2; DOFs 0 to 2
// belong to no node and are never free). It chooses and creates the equation solver
// from its flags, assembles one load case (fixed DOFs and prescribed values, slip
// nodes, gravity, body forces and loads) and solves it, and recovers per-node
// displacements, stresses, strains and energies, also sampled at points.
//
// Flags: bits 0-2 the method (2 BiCGStab, anything else conjugate gradients), bits 3
// and 4 the smoother (8 weighted Jacobi, 16 symmetric Gauss-Seidel, 0 and 24
// Gauss-Seidel), 64 multigrid, 128 the GPU when one is present.
//
// Result codes: '1' '2' '3' displacement components, '4' displacement vectors, 'G'
// von Mises stress, 'H' mean stress, 'O' stress tensor (xx, yy, zz, xy, yz, zx), 'W'
// equivalent strain, '_' strain tensor with engineering shears, 'a' strain-energy
// density and 241 the residual magnitude per node. Element quantities are taken at
// the element corner that is the node and averaged over the elements around it,
// weighted by their fill.
class VoxelESASolver3D : public VoxelESASolver {
 public:
  static constexpr int kResidualCode = 241;
  // Iteration limits per voxel layer of the largest grid dimension.
  static constexpr int kMultigridIterationsPerLayer = 300;
  static constexpr int kSingleLevelIterationsPerLayer = 1200;

  VoxelESASolver3D(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin);
  ~VoxelESASolver3D() override;

  void AssembleSystem() override;
  double SolveSystem(bool continueSolve) override;
  // Writes the assembled system to the dump folder when one is asked for.
  void DumpSystem() const;
  void Initialize(int a, int b, int c) override;
  int GetDofCount() const override { return 3 * mNodeBound; }
  // The element count (not the grid's voxel count).
  int GetVoxelCount() const override { return mElementCount; }
  int GetDimension() const override { return 3; }
  int GetResultSize(int code) override;
  void GetResult(int code, double* out) override;
  void GetResultFloat(int code, float* out) override;
  double GetResultMax(int code) override;
  void GetNodeVoxels(int* out) const override;
  // out[voxel of node n] = n - 1; the other entries are left as they are.
  void GetNodeMap(int* out) const override;
  void GetNodalResult(int code, int* voxels, double* values) override;
  void GetNodalResultFloat(int code, int* voxels, float* values) override;
  void GetNodalStressAndEnergy(int* voxels, double* vonMises, double* energy) override;
  // points: count world points; out: the values of each point in turn.
  void SampleResult(int code, int count, const double* points, double* out) override;
  void SampleResultFloat(int code, int count, const double* points, float* out) override;
  void SetStopRequest(int value) override { VoxelESASolver::SetStopRequest(value); }
  // A new equation solver chosen by the flags, sized and attached to the grid.
  VoxelEqSolver* CreateEquationSolver() override;
  bool ReservedFlag() override { return true; }
  // Start values: the given displacements at their nodes, the nodes left at zero
  // filled with weighted means of their neighbours.
  void SetInitialSolution(int n, const int* voxels, const double* displacements) override;

  virtual bool IsNodeActive(int /*node*/, int /*axis*/) const { return true; }
  virtual void ApplyBoundaryConditions();
  // point in grid units, shifted by -0.5 (and by a further -0.5 along the axis when
  // it is 0 to 2); nodes[2q + e] and weights[2q + e] for the (y, z) corner q of the
  // cell and its x side e. Entries of missing corners stay as they are.
  virtual bool InterpolationWeights(const double point[3], int nodes[8], double weights[8], int axis) const;

  // Element matrices, relaxation factor, gravity, body forces and loads.
  void SetupElements();
  void BuildBoundaryMarks();
  // Number of values per node of a result code: 3 for '4', 6 for 'O' and '_', else 1.
  static int ValuesPerNode(int code);
  // The corner nodes of a voxel (0 where the corner is outside the grid or no node).
  void CornerNodes(int voxel, int out[8]) const;
  // One point: the values of a per-node array (k values per node) interpolated at a
  // world point; false when no corner of the point's cell is a node (the nearest
  // node within two voxels then gives its values, or zeros without one).
  bool SamplePoint(const double point[3], const double* nodeValues, int k, double* out) const;

  const HexElement& Element() const { return mElement; }
  const int* FaceNodeTable() const { return mFaceNodes; }
  VoxelEqSolver8x3* EquationSolver3D() const { return mEquationSolver3D; }
  const std::vector<SlipNode>& SlipNodes() const { return mSlipNodes; }

 private:
  // The voxel at corner c of voxel v, or -1 when it lies outside the grid.
  int CornerVoxel(int v, int c) const;
  // Node voxels of a boundary record's extent (1 to 8), -1 for corners outside.
  int ExtentVoxels(int v, int extent, int out[8]) const;
  // Elements around a node: list position in the equation solver and the corner of
  // the element that the node is. Returns their number.
  int NodeCells(int node, int positions[8], int corners[8]) const;
  void ElementDisplacements(int position, double u[24]) const;
  // What the nodes of one result share: for the stress and von Mises stress
  // the entries of each corner's stress matrix that are not zero, row by row in
  // column order: a corner's stress depends on four of the element's nodes, and
  // the zero entries add nothing to the sums.
  struct NodeTables {
    struct Entry {
      int column;
      double value;
    };
    std::vector<Entry> stressEntries;  // corner by corner, row by row
    int rowStart[8][7] = {};           // first entry of row r of corner c; [c][6] the end
  };
  NodeTables MakeNodeTables(int code) const;
  // The factor of an element's stress: its weight where it touches a loaded,
  // fixed or slip node, else 1.
  double ElementStressFactor(int position) const;
  // The element quantity of a code averaged at one node into out; floatVariant
  // selects the mean-stress factor of the float accessor.
  void NodeValue(int code, int node, bool floatVariant, double* out, const NodeTables& tables) const;
  // NodeValues of the von Mises stress, the energy density or both (a null
  // output is not computed), the same values as NodeValue: each element's
  // weight and values are computed once, a little
  // ahead of the nodes that need them, into a ring over the voxels that a
  // thread's nodes reach, so that an element's displacements are gathered once,
  // not once for each of its eight nodes, and the nodes read their cells from
  // the ring.
  void RingNodeValues(const NodeTables& tables, double* vonMisesOut, double* energyOut) const;
  // Whether the solver's system gives every node its element slot, as
  // RingNodeValues needs.
  bool RingReady() const;
  // Every node's averaged value of a code into out (width values a node).
  void NodeValues(int code, bool floatVariant, double* out) const;
  void ResidualMagnitudes(double* out);
  void SampleValues(int code, int count, const double* points, const double* nodeValues, double* out) const;

  int mFaceNodes[24] = {};
  HexElement mElement;
  int mCornerOffsets[8] = {};
  VoxelEqSolver8x3* mEquationSolver3D = nullptr;
  // The slip records as the equation solver takes them (3 x node number, normal),
  // rebuilt at every assembly so the records themselves keep their voxels.
  std::vector<SlipNode> mSlipNodes;
  bool mAssembled = false;
};

#pragma once

#include <memory>
#include <vector>

#include "vesasolver/kernels/ElementKernels.h"
#include "vesasolver/kernels/RowKernels.h"
#include "vesasolver/equation/VoxelEqSolver.h"

class HexElement;

// Equation solver of the 3D voxel solver: linear elasticity on 8-node voxel elements
// with 3 DOFs per node. One 24 x 24 element matrix serves every element, scaled by
// the element's weight (flag byte - 128) / 127; K is never assembled.
//
// The operator runs the elements in eight colour groups (the parities of the voxel's
// x, y and z): two elements of one colour share no node, so within a group every DOF
// is written by one thread and the sum at each DOF is always taken in colour order,
// whatever the number of threads.
//
// Element voxels must keep one voxel away from the +x, +y and +z faces of the grid
// (SetSystem refuses others), so every corner of an element is a node inside the grid.
class VoxelEqSolver8x3 : public VoxelEqSolver {
 public:
  using Isa = elementkernels::Isa;

  // Smoother types (the bits 3 and 4 of the voxel solver's flags).
  static constexpr int kSmootherJacobi = 8;
  static constexpr int kSmootherSymmetricGS = 16;
  static constexpr int kSmootherGS = 24;

  VoxelEqSolver8x3();
  ~VoxelEqSolver8x3() override;

  void SetSmootherType(int type) override;
  void SetStressStiffening(bool on) override;
  // Clamped to [0.1, 1.7].
  void SetRelaxationFactor(double factor) override;
  void InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel) override;
  void SymetryRelaxation(const Vector& b, Vector& x, Vector& y) override;
  void SetDofCount(int n, int elementCapacity) override;
  void ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) override;
  void BackwardGSRelaxation(const Vector& b, Vector& x, double weight) override;
  // Throws std::invalid_argument for an element list the operator cannot serve: a
  // voxel outside the grid, not solid (bit 7 of its flag byte clear) or in the last
  // layer towards +x, +y or +z, a corner without a node number, nodes not numbered in
  // voxel order, or a voxel listed twice.
  void SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                 Vector* solution) override;
  void CalcAVect(const Vector& x, Vector& y) override;
  // The reference norm is that of b - K u_D, u_D holding the prescribed values only.
  double SetTolerance(double tolerance) override;
  void ForwardSubstitute(const Vector& d, const Vector& r, Vector& y) override;
  void BackwardSubstitute(const Vector& d, const Vector& r, Vector& z) override;
  void BackwardSubstituteN(const Vector& d, const Vector& y, Vector& z) override;
  void CalcDUVect(const Vector& x, Vector& y) override;
  void CalcDLVect(const Vector& x, Vector& y) override;
  void CalcResidual(const Vector& x, Vector& r) override;
  // The base items, then Ke, the element DOF table, the node-to-element slots, the
  // colour starts, the weights, the relaxation, a reserved int32 and the smoother
  // type. The slip term and the stress term are not part of the file: a solver with
  // either does not write its state.
  [[nodiscard]] bool WriteState(std::FILE* file) const override;
  [[nodiscard]] bool ReadState(std::FILE* file) override;

  // precondOutput = 0; the Jacobi smoother's scratch vector is precondScratch.
  virtual void ResetPreconditioner();
  // One symmetric smoothing step from zero: with the Gauss-Seidel types a forward
  // and a backward sweep, z = (D / w + U)^-1 (D / w) (D / w + L)^-1 r; with the Jacobi
  // type one weighted Jacobi pass; with the symmetric type its forward and backward
  // sweeps.
  virtual void ApplyPreconditioner();
  virtual void SetupElementWeights();
  // Copies Ke and rebuilds the diagonal from the element weights.
  virtual void SetElementStiffness(const double ke[576]);
  virtual void SetElementShapeMatrix(const double table[384]);
  virtual void SetElementStressMatrix(const HexElement& element);
  // Scales the slip normals by sqrt(penalty) and adds their squares to the diagonal.
  virtual void SetupSlipPenalty(double penalty);
  virtual void Smoother(const Vector& b, Vector& x, bool pre, bool zeroStart);
  virtual void SetupBoundaryData();

  std::size_t MemoryBytes() const override;

  // 0.5 x weight x u_e . Ke u_e of the element at a position of the element list.
  double ElementStrainEnergy(int position, const Vector& u) const;
  // Lowest x, y, z and highest x, y, z grid index of the element voxels.
  void SolidIndexBounds(int out[6]) const;

  // Whether K x runs element row by element row in one pass over the vectors (see
  // ApplyRows): with a vector instruction set, an isotropic cube element, no stress
  // term and every node a corner of an element. Otherwise the elements run colour by
  // colour with the dense element matrix (the plain path, also taken with
  // Isa::kGeneric).
  virtual bool RowPathActive() const;
  // Off, every product takes the plain path (for comparisons); on by default.
  virtual void SetRowPathEnabled(bool on) { mRowPathEnabled = on; }

  // The instruction set of the inner loops; the default is the widest the processor
  // runs. Returns false (and changes nothing) for one it does not run.
  bool SetKernelIsa(Isa isa);
  Isa KernelIsa() const { return mIsa; }

  const double* Ke() const { return mKe; }
  const int* CornerOffsets() const { return mCornerOffsets; }
  const int* NodeElementOffsets() const { return mNodeElementOffsets; }
  const std::vector<int>& NodeElementSlot() const { return mNodeElementSlot; }
  const std::vector<double>& Weights() const { return mWeights; }
  const int* ColourStart() const { return mColourStart; }
  // x DOF (3 x node number) of local node k of the element at a list position.
  int ElementDof(int position, int k) const { return mPairDofs[4 * position + k / 2] + 3 * (k & 1); }
  double Relaxation() const { return mRelaxation; }
  int SmootherType() const { return mSmootherType; }
  const std::vector<int>& SlipDofs() const { return mSlipDofs; }
  const std::vector<double>& SlipNormals() const { return mSlipNormals; }

 protected:
  // y = 0, then every element's weight x (part of Ke) x_e, colour by colour.
  void ApplyElementPart(const elementkernels::MatrixTables& tables, const Vector& x, Vector& y,
                        bool withStress);
  // What ApplyRows does with K x at each node: store it (out = K x), store a residual
  // (out = b - K x), or run a weighted Jacobi step in place (out = K x, and
  // x += weight (b - K x) / D at the free DOFs of the free mask). T is the precision
  // of the vectors.
  template <typename T>
  struct BasicRowEmit {
    enum Mode { kProduct, kResidual, kJacobi } mode = kProduct;
    T* out = nullptr;
    const T* b = nullptr;
    T* x = nullptr;
    const T* diagonal = nullptr;
    // When set, the Jacobi step multiplies by 1 / D from here instead.
    const T* inverseDiagonal = nullptr;
    const std::uint8_t* freeMask = nullptr;
    T weight = 1;
    // When set, the Jacobi step also stores the updated x here in double precision.
    double* wide = nullptr;
  };
  using RowEmit = BasicRowEmit<double>;
  using RowEmitF = BasicRowEmit<float>;
  // K x by element rows, at every DOF of a node; the slip term and the fixed DOFs are
  // the caller's. The element layers (z) are cut into one contiguous range per
  // thread; each thread runs its rows in order, adding each element row's results
  // into small row buffers and finishing a node row as soon as the last element row
  // around it is done, so every vector is read and written once. The value at a node
  // is T + B: T the sum over the elements below it (layer z - 1) and B over those
  // above, each summed in element order; a thread's first node layer waits for the T
  // of the thread below (one barrier), so the result does not depend on the number
  // of threads. x may be emit.x (the Jacobi step updates a node only once no element
  // still to come reads it).
  void ApplyRows(const double* x, const RowEmit& emit);
  // The same in single precision, with the weights and tables of PrepareSingleRows.
  void ApplyRows(const float* x, const RowEmitF& emit);
  // The single-precision element weights (per voxel of the grid, 0 where there is no
  // element), Hadamard tables, inverse diagonal and row scratch; again after any of
  // them changes.
  void PrepareSingleRows();
  const std::vector<float>& SingleInverseDiagonal() const { return mInverseDiagonalF; }
  // Element-row ranges and layers for ApplyRows; called with the element tables.
  void BuildRowLayout();
  // ApplyRows runs on the whole team from this many elements on.
  static constexpr int kRowParallelElements = 1024;
  // The work of one element row beside its x span, in voxels, when the layers are
  // shared out among threads.
  static constexpr int kRowOverhead = 16;
  // Learning the threads' speeds: the weight of one product's measure, the bounds of
  // a speed, and the least time of a range that is measured at all.
  static constexpr double kRowSpeedBlend = 0.3;
  static constexpr double kRowSpeedMin = 0.2;
  static constexpr double kRowSpeedMax = 5.0;
  static constexpr double kRowTimedSeconds = 2e-5;
  // Entries of ApplyRows' scratch per thread: 12 row buffers and a layer of rows.
  long RowScratchPerThread() const;
  // Threads of ApplyRows: the whole team from kRowParallelElements elements on, else 1.
  int RowTeam() const;
  // Grows a scratch store (double or single precision) to `team` threads' rows.
  template <typename T>
  void ReserveRowScratch(std::vector<T>& store, int team) const;
  // Blends the work per second that the threads of the last product reached (0: not
  // timed) into mRowThreadSpeed.
  void LearnRowSpeeds(const double* rates, int threads);

  // The element rows of DOF i (free or not) and their sum over the vector, using the
  // part of Ke that the table holds; the slip term is not part of it.
  double NodeRowSum(const elementkernels::MatrixTables& tables, int dof, const double* v);
  // Stress-dependent term of one element added to y.
  void AddStressTerm(int position, const double* x, double* y) const;

  double mKe[576] = {};
  double mStiffnessTable[384] = {};
  int mCornerOffsets[8] = {};
  int mNodeElementOffsets[8] = {};
  // DOF of local nodes 0, 2, 4 and 6 of each element, in the colour-sorted order;
  // local node 2m + 1 has the next three DOFs.
  std::vector<int> mPairDofs;
  std::vector<int> mNodeElementSlot;
  double mStressMatrix[144] = {};
  int mColourStart[9] = {};
  std::vector<double> mWeights;
  double mRelaxation = 1.0;
  int mReserved = 0;
  int mSmootherType = kSmootherGS;
  Vector* mJacobiScratch = nullptr;
  double mSlipPenalty = 0.0;
  std::vector<int> mSlipDofs;
  std::vector<double> mSlipNormals;
  std::vector<double> mElementStresses;

  Isa mIsa;
  std::unique_ptr<elementkernels::MatrixTables> mFull;
  std::unique_ptr<elementkernels::MatrixTables> mLower;
  std::unique_ptr<elementkernels::MatrixTables> mUpper;
  rowkernels::HadamardTables mHadamard;
  // Single-precision copies (PrepareSingleRows).
  rowkernels::HadamardTablesF mHadamardF;
  std::vector<float> mVoxelWeightsF;
  std::vector<float> mInverseDiagonalF;
  std::vector<float> mRowScratchF;
  // Per element row (y + ny z): lowest and highest x of its elements (empty: lo > hi).
  std::vector<int> mRowRange;
  int mRowZFirst = 0;
  int mRowZLast = -1;
  // Work of the element layers mRowZFirst .. mRowZLast summed from the first: entry i
  // holds that of the first i layers (the x spans of their element rows, which the
  // row kernels run through holes included, and a fixed share per row).
  std::vector<long> mRowLayerWork;
  // Relative speed of each thread of the rows' team (mean about 1), learnt from the
  // times of earlier products: cores of one machine can differ in speed by half
  // (another process or virtual machine on the same core), so the threads take layer
  // ranges of equal time rather than of equal work.
  std::vector<double> mRowThreadSpeed;
  bool mRowNodesCovered = false;
  bool mRowPathEnabled = true;
  std::vector<double> mRowScratch;
  // Cache of the element rows of the node last visited by a sweep.
  int mRowNode = -1;
  int mRowCount = 0;
  int mRowCorner[8] = {};
  int mRowElement[8] = {};

 private:
  template <typename T>
  void ApplyRowsOf(const T* x, const BasicRowEmit<T>& emit, const T* weights, const T* voxelWeights,
                   const rowkernels::BasicHadamardTables<T>& tables, std::vector<T>& scratch);
};

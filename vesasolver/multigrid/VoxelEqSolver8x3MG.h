#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/multigrid/CoarseDirectSolver.h"

// Wall-clock seconds spent in the phases of the multigrid solve, summed over the
// levels of a hierarchy.
struct MultigridTimes {
  double setup = 0.0;            // building the levels (SetSystem, stiffness, slip transfer)
  double operatorProduct = 0.0;  // K x on every level, the Krylov iteration's included
  double smoother = 0.0;         // pre- and post-smoothing above the coarsest level
  double transfer = 0.0;         // residual update, restriction and prolongation
  double coarsest = 0.0;         // the coarsest level's solve (passes or factor solves)
  double factor = 0.0;           // assembling and factoring the coarsest level's matrix
  // Passes of the operator over the finest level: products, residuals and Jacobi
  // smoothing steps (each applies K once); a Jacobi step from zero applies none.
  long fineApplications = 0;
};

// How the V-cycle is built and run. The geometric cycle coarsens down to a largest
// grid dimension of 14 and solves there by 31 forward and backward Gauss-Seidel
// passes; on bodies held by small pads those passes leave the near-rigid motions of
// the coarsest level unresolved. The exact cycle stops coarsening once a level has
// few enough free DOFs for a sparse factorisation, assembles that level's matrix and
// solves it exactly; its matrix is the Galerkin product of the next finer level's
// operator with the interpolation. A coarsest matrix that is singular (a body held
// nowhere on that level) falls back to the Gauss-Seidel passes with a solver line.
struct MultigridCycle {
  bool exactCoarsest = true;
  // With the exact solve: a level below the finest with at most this many free DOFs
  // is the coarsest.
  int exactCoarsestDofs = 3000;
  // With the exact solve: the coarsest matrix as the Galerkin product P^T K P of the
  // finer level's operator, or re-discretised like the other coarse levels.
  bool galerkinCoarsest = true;
  // With the exact solve: the coarsest matrix factored over its envelope in an order
  // by the nodes' positions (CoarseDirectSolver::FactorEnvelope, on the team), or by
  // the sparse factorisation after a fill-reducing order (on one thread while the
  // others wait). On the systems of the bundled examples (20 k to 180 k DOFs) the
  // sparse one took half to two thirds of a solve on eight threads, the envelope on
  // one thread a quarter to a half of that time, the iterations the same.
  bool envelopeFactor = true;
  // With the exact solve and the Jacobi smoother: the levels from this one down to the
  // one above the coarsest take the Galerkin product of the finer level's operator as
  // their own (a 24 x 24 matrix per element, composed level by level); the levels
  // above it are re-discretised. 0 re-discretises every level between. Off by
  // default: on the dumped bracket systems it saves one to three iterations of
  // fifteen to thirty at two to three times the solve time (from level 1) or none
  // (from level 2).
  int galerkinFromLevel = 0;
  // With the Jacobi smoother: the steps of each smoothing take the weights of a
  // Chebyshev polynomial over [lmax / chebyshevRange, lmax] of D^-1 K (lmax bounded
  // from the element matrix), the post-smoothing in reverse order; otherwise every
  // step takes the relaxation factor.
  // Range 30: 15-16 iterations on the 0.9 M-voxel bracket systems where two steps of
  // equal weight take 25-29 (three: 21-23).
  bool chebyshev = true;
  double chebyshevRange = 30.0;
  // Smoothing steps before and after the coarse correction on the finest level, and
  // on the levels below it (0: `sweeps` there too). With the exact coarsest solve and
  // Chebyshev weights, two on the finest and four below take the least time on the
  // dumped bracket and pads systems: as many iterations as three everywhere, at a
  // fifth less processor time; one on the finest takes 40-60 % more iterations.
  int sweeps = 2;
  int coarseSweeps = 4;
  // With the exact solve: a solve that converges slowly makes the level above the
  // coarsest the coarsest when its factor stays small (StrengthenPreconditioner).
  bool strengthenCoarsest = true;
  // With Chebyshev smoothing on the row path (no slip terms): the finest level's
  // smoothing steps and the residual it restricts run in single precision, eight
  // voxels per vector, on float copies of the cycle's input and output; the coarser
  // levels, the Krylov iteration, its products, its residual and its tolerance stay
  // in double precision. On the 0.9 M-voxel bracket systems the solves take as many
  // iterations, to solutions within 1e-9 of the double cycle's, in a fifth to a
  // quarter less time (one thread and eight).
  bool singlePrecisionSmoothing = true;

  // The cycle of the geometric hierarchy alone (Gauss-Seidel passes at the bottom).
  static MultigridCycle Geometric() {
    MultigridCycle c;
    c.exactCoarsest = false;
    c.galerkinCoarsest = false;
    c.galerkinFromLevel = 0;
    c.chebyshev = false;
    c.sweeps = 1;
    c.coarseSweeps = 0;
    c.strengthenCoarsest = false;
    return c;
  }
};

// Geometric multigrid over the matrix-free 8-node voxel solver. Given a system, it
// builds below the voxel grid of that system ever coarser voxel levels, each a
// VoxelEqSolver8x3MG owning the next coarser one: a coarse voxel is solid when the
// mean weight of the 2 x 2 x 2 block of finer elements under it exceeds 1e-4, and it
// takes twice that mean as its weight with the finer level's element matrix (which
// absorbs the doubled cell size). The preconditioner is one V(1,1) cycle: a
// pre-smoothing sweep, the residual restricted with the transposed trilinear
// interpolation, the cycle on the coarser level, the correction interpolated back and
// a post-smoothing sweep; the coarsest level (largest grid dimension 14 or less) is
// solved by 31 forward and backward Gauss-Seidel passes with weight 0.8.
//
// The Gauss-Seidel sweeps run node by node in eight node colours (the parities of the
// node's grid coordinates): nodes of one colour share no element, so each colour is
// updated in parallel, and the result is the same for every number of threads. A
// forward sweep visits colours 0 to 7, nodes ascending within a colour and a node's
// x, y, z DOFs in that order; a backward sweep is its exact reverse, so a forward
// and a backward sweep together stay a symmetric operator for conjugate gradients.
// Within a colour the nodes are taken layer by layer along z, so that a thread keeps
// the data of a few layers in its cache. The row sums of the sweeps include the slip
// penalty of the node (it couples only the node's own DOFs): the sweeps are then
// Gauss-Seidel on the same operator as the residual that the cycle restricts, which
// keeps the cycle symmetric when the system has slip nodes.
class VoxelEqSolver8x3MG : public VoxelEqSolver8x3 {
 public:
  // Entries of a neighbour row: the fine node at (2x, 2y, 2z) + offset, with the
  // interpolation weight of the coarse node there.
  static constexpr int kRowSize = 27;
  static const int kNeighbourOffsets[kRowSize][3];
  static const double kNeighbourWeights[kRowSize];
  // A level whose largest grid dimension is at most this is the coarsest.
  static constexpr int kCoarsestDimension = 14;
  // Largest envelope factor, in entries (64 MB).
  static constexpr long kMaxEnvelopeEntries = 8L << 20;
  // Passes and weight of the coarsest level's Gauss-Seidel solve.
  static constexpr int kCoarsestPasses = 31;
  static constexpr double kCoarsestRelaxation = 0.8;
  // Bounds of the predicted factor of a strengthened coarsest level.
  static constexpr double kStrengthenFactorNonZeros = 1.0e6;
  static constexpr double kStrengthenFactorPerDof = 8.0;
  // The single-precision cycle takes an input whose largest entry lies outside
  // these bounds scaled by a power of two to about 1.
  static constexpr double kSingleInputHigh = 1.0e9;
  static constexpr double kSingleInputLow = 1.0e-9;
  // A 2 x 2 x 2 block becomes a coarse element when its mean weight exceeds this.
  static constexpr double kSolidMeanWeight = 1e-4;

  explicit VoxelEqSolver8x3MG(int level = 0);
  ~VoxelEqSolver8x3MG() override;

  // The cycle of this level and the ones below; takes effect at the next SetSystem
  // (which then builds the levels again).
  void SetCycle(const MultigridCycle& cycle) {
    mCycle = cycle;
    mSetupKeepable = false;
  }
  const MultigridCycle& Cycle() const { return mCycle; }
  // Whether the coarsest level below (or this one) solves with a factor.
  bool CoarsestFactored() const;
  // The factor of this level (empty unless it is the coarsest and factored).
  const CoarseDirectSolver& Factor() const { return mFactor; }

  // A Galerkin level has no element weights for the rows: it applies its element
  // matrices instead.
  bool RowPathActive() const override { return !GalerkinLevel() && VoxelEqSolver8x3::RowPathActive(); }
  // This level and every coarser one.
  void SetRowPathEnabled(bool on) override {
    VoxelEqSolver8x3::SetRowPathEnabled(on);
    if (mCoarse) mCoarse->SetRowPathEnabled(on);
  }
  // Clamped to [0.1, 1.7] here; the coarser level gets the value as given.
  void SetRelaxationFactor(double factor) override;
  void SetupLevels() override;
  // On the finest level of an exact cycle: makes the level above the coarsest the
  // coarsest, solved by its own factor, when the factor's predicted size (the present
  // factor's non-zeros times the DOF ratio to the power 1.5) stays within
  // kStrengthenFactorNonZeros and kStrengthenFactorPerDof times the finest level's
  // free DOFs. On thin members the smallest levels no longer carry the bending of
  // the members, and a solve that has not converged after a dozen steps takes two
  // to three times fewer steps with the finer coarsest level.
  bool StrengthenPreconditioner() override;
  // Twice the largest grid dimension of the level.
  int MaxIterations() const override;
  // The single-level set-up, then the hierarchy below it (the levels of an earlier
  // system are rebuilt in place). On level 0 a system whose matrix is the one set up
  // last keeps that set-up: the same free DOFs, elements, element weights, node
  // numbering, grid, settings and (checked when they are given again) element
  // matrix and slip terms. Only the caller's vectors and DOF order list are taken
  // then; the levels, their tables and the coarsest factor stay, so a second load
  // case on the same constraints solves without building them again. Anything else
  // rebuilds them, as does a strengthened preconditioner.
  void SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                 Vector* solution) override;
  // Whether the last SetSystem, with the element matrix and slip terms given after
  // it, kept the set-up of the system before.
  bool SetupReused() const { return mSetupReused; }
  // Both end any set-up that a later system could keep.
  void InitGrid(const MeshGrid& grid, const int* voxelToNode, const int* nodeToVoxel) override;
  void SetDofCount(int n, int elementCapacity) override;
  // The state file holds one level and none of the hierarchy's tables: a multigrid
  // solver does not read one (false, nothing changed).
  [[nodiscard]] bool ReadState(std::FILE* /*file*/) override { return false; }
  bool IsFinestLevel() const override { return mLevel == 0; }
  VoxelEqSolver* CoarseLevel() override { return mCoarse.get(); }
  void CalcAVect(const Vector& x, Vector& y) override;
  // Timed and counted like CalcAVect when b - K x runs in one pass.
  void CalcResidual(const Vector& x, Vector& r) override;
  // Node-colour sweeps (see the class comment); zero start clears the free entries
  // of x first.
  // From a non-zero x and without slip terms, K x and the update run in one pass
  // (ApplyRows); w receives K x as in the plain step.
  void JacobiRelaxation(const Vector& b, Vector& x, Vector& w, double weight, bool zeroStart) override;
  void ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) override;
  void BackwardGSRelaxation(const Vector& b, Vector& x, double weight) override;

  // precondOutput = 0 on this and every coarser level.
  void ResetPreconditioner() override;
  // One V(1,1) cycle from this level down.
  void ApplyPreconditioner() override;
  // Level 0: from the flag bytes; coarse levels: the block means of the build.
  void SetupElementWeights() override;
  // This level's diagonal, then the same matrix to every coarser level.
  void SetElementStiffness(const double ke[576]) override;
  // Level 0 takes the slip terms; every coarser level then fixes its DOFs under them.
  void SetupSlipPenalty(double penalty) override;
  // The element tables, then the node colours and free-DOF masks of the sweeps.
  void SetupBoundaryData() override;

  // Called on the coarse level with the finer level: its right-hand side is the
  // transposed interpolation of the finer residual at its free DOFs, 0 elsewhere.
  virtual void Restriction(VoxelEqSolver8x3MG& fine);
  // Called on the coarse level: the finer solution += the interpolated coarse
  // solution, then 0 at the finer fixed DOFs.
  virtual void Prolongation(VoxelEqSolver8x3MG& fine);
  // precondScratch = precondInput - K precondOutput on this level.
  virtual void CoarseResidual();
  // The exact solve with the level's factor (built at the first call after a new
  // system); without one, Gauss-Seidel passes (smoother type and weight stay set).
  virtual void SolveCoarsest();
  // Replaces the coarser level by a new one of this class, one level further down.
  virtual VoxelEqSolver8x3MG* CreateCoarseLevel();

  // Called on a new coarse level with its finer level: dimensions, voxel flags,
  // weights, grid, node numbering, DOF count, vectors and neighbour rows.
  void BuildCoarseLevel(const VoxelEqSolver8x3MG& fine);
  // Called on a coarse level: its free DOFs from the finer level's fixed ones.
  void MarkCoarseFixedDofs(const VoxelEqSolver8x3MG& fine, int fineFreeCount, const int* fineOrder);
  // Called on a level with the voxel of one of its nodes: the coarser level's nodes
  // whose support holds it (0 where there is none); returns 1, 2, 4 or 8 by the
  // number of odd coordinates.
  int FineNodeCoarseNodes(int voxel, int out[8]) const;
  // Called on a level with the grid coordinates of a node of the coarser level: the
  // node numbers of this level around it, in the order of kNeighbourOffsets.
  void CoarseNodeNeighbours(int x, int y, int z, int out[kRowSize]) const;
  // Called on a coarse level: fixes every DOF of the coarse boundary nodes above the
  // finer level's slip nodes, or with none, carries the finer free DOFs down again.
  void TransferSlipNodes(const VoxelEqSolver8x3MG& fine);
  // Largest x, y and z grid index of the element voxels into the upper bounds.
  void SolidIndexBounds();
  using VoxelEqSolver8x3::SolidIndexBounds;

  std::size_t MemoryBytes() const override;

  int Level() const { return mLevel; }
  VoxelEqSolver8x3MG* Coarser() { return mCoarse.get(); }
  const VoxelEqSolver8x3MG* Coarser() const { return mCoarse.get(); }
  const int* UpperBounds() const { return mUpper; }
  int NodeCount() const { return mDofCount / 3 - 1; }
  // Row of a node of this (coarse) level: the finer level's node numbers around it.
  const int* NeighbourRow(int node) const { return &mNeighbours[kRowSize * static_cast<std::size_t>(node)]; }
  const std::vector<int>& NodeColours() const { return mNodeColours; }
  const int* NodeColourStart() const { return mNodeColourStart; }
  const std::vector<std::uint8_t>& LevelVoxelFlags() const { return mLevelFlags; }
  // The vectors of a coarse level (right-hand side, solution, residual).
  Vector& LevelRhs() { return mLevelRhs; }
  Vector& LevelSolution() { return mLevelSolution; }
  // Element weight of a voxel of this level; 0 when it is no element.
  double ElementWeightAt(int voxel) const;

  // Whether this level's operator is the Galerkin product of the finer one's.
  bool GalerkinLevel() const { return !mElementMatrices.empty(); }
  // The Galerkin matrix of an element of this level (576 entries, row-major).
  const double* ElementMatrix(int position) const { return &mElementMatrices[576 * static_cast<std::size_t>(position)]; }

  // Phase times summed over this level and the coarser ones; reset on every level.
  MultigridTimes Times() const;
  // Those of this level alone.
  const MultigridTimes& LevelTimes() const { return mTimes; }
  void ResetTimes();

 protected:
  void Sweep(const Vector& b, Vector& x, double weight, bool forward);
  // Colour lists, their layer ranges and the free-DOF masks.
  void BuildSweepTables();
  void BuildFreeMasks();
  // Whether one of the 8 voxels around a node of this level lies outside the grid
  // or is not solid.
  bool OnSolidBoundary(int node) const;
  int SolidVoxelsAround(int node) const;
  bool Parallel(long work) const;
  // Assembles the level's matrix over its free DOFs and factors it; false (with a
  // solver line) when it is singular.
  [[nodiscard]] bool FactorCoarsest();
  // The level's own operator: weight x Ke per element and the slip terms, element
  // by element, then record by record, into a LowerAssembly or an EnvelopeAssembly
  // (CoarseDirectSolver.h).
  template <class Assembly>
  void AssembleElementMatrix(const std::vector<int>& freeIndex, Assembly& out) const;
  // P^T K P with K the finer level's operator: per coarse element, the sum over its
  // 8 finer children of weight x Q^T Ke Q (Q the trilinear interpolation from the
  // coarse element's corners to the child's), then the finer level's slip terms.
  template <class Assembly>
  void AssembleGalerkinMatrix(const VoxelEqSolver8x3MG& fine, const std::vector<int>& freeIndex,
                              Assembly& out) const;
  // Per free DOF its position in an order by the nodes' places (see the .cpp).
  std::vector<int> BandOrder() const;
  // The free indices of element p's 24 DOFs (-1 for a fixed one).
  void ElementFreeIndices(const std::vector<int>& freeIndex, int p, int index[24]) const;
  void GSPasses();
  // The trilinear weights from a coarse element's corners to the corners of each of
  // its 8 children, and Q^T Ke Q per child with no DOF fixed.
  struct GalerkinBasis {
    double q[8][8][8];
    double plain[8][576];
  };
  void BuildGalerkinBasis(const VoxelEqSolver8x3MG& fine, GalerkinBasis& basis) const;
  // The Galerkin matrix of this level's element at position p: the sum over its finer
  // children of Q^T E Q, E the child's operator (weight x Ke, or its Galerkin
  // matrix) without the rows and columns of the finer level's fixed DOFs.
  void CoarseElementMatrix(const VoxelEqSolver8x3MG& fine, const GalerkinBasis& basis, int p,
                           double out[576]) const;
  // Level 0: the Galerkin matrices of the levels the cycle asks for, top down, once
  // per system (the first preconditioner application builds them).
  void BuildGalerkinLevels();
  // This level's element matrices and diagonal from the finer level; false (the
  // level stays re-discretised) when a free DOF gets no stiffness.
  bool BuildGalerkinMatrices(const VoxelEqSolver8x3MG& fine);
  // An upper bound of the largest eigenvalue of D^-1 K on this level.
  double JacobiSpectrumBound();
  // The Jacobi weight of smoothing step `step` of `steps`.
  double SmoothingWeight(int step, int steps);
  // Smoothing steps before (and after) the coarse correction on this level.
  int SweepsHere() const { return mLevel > 0 && mCycle.coarseSweeps > 0 ? mCycle.coarseSweeps : mCycle.sweeps; }
  // Whether this level smooths with Chebyshev weights: the Jacobi smoother without
  // the stress term, whose operator the element bound does not cover.
  bool ChebyshevSmoothing() const {
    return mSmootherType == kSmootherJacobi && mCycle.chebyshev && !mStressStiffening;
  }
  // Level 0: whether the set-up of the last system serves this one (see SetSystem).
  bool SetupServes(int freeCount, const int* dofOrder, int elementCount, const int* elements) const;
  // Level 0: keeps the set-up for a new system: takes the caller's arrays and gives
  // the coarser levels the settings a rebuild would give them.
  void KeepSetup(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                 Vector* solution);
  // Level 0: the set-up and hierarchy of the system last given to SetSystem, built
  // in full.
  void BuildSetup();
  // The single-level set-up of a system and the hierarchy below it.
  void BuildLevel(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                  Vector* solution);
  // Level 0, after a kept set-up: whether the slip terms of the list now given match
  // the ones set up, with the same penalty.
  bool SlipTermsMatch(double penalty) const;
  // What the set-up depends on besides the system's arrays.
  struct SetupKey {
    int smootherType = 0;
    Isa isa = Isa::kGeneric;
    bool rowPath = false;
    bool stress = false;
    int dofCount = 0;
    const std::uint8_t* flags = nullptr;
    const int* voxelToNode = nullptr;
    const int* nodeToVoxel = nullptr;
    bool operator==(const SetupKey& o) const {
      return smootherType == o.smootherType && isa == o.isa && rowPath == o.rowPath && stress == o.stress &&
             dofCount == o.dofCount && flags == o.flags && voxelToNode == o.voxelToNode &&
             nodeToVoxel == o.nodeToVoxel;
    }
  };
  SetupKey CurrentSetupKey() const;
  // One Jacobi step of the level's smoother with that weight.
  void ChebyshevStep(bool pre, bool zeroStart, double weight);
  // Whether this level runs the cycle's single-precision form (see MultigridCycle).
  bool SinglePrecisionCycle() const;
  // The V-cycle from this level with its smoothing and residual in single precision.
  void ApplySinglePrecisionCycle();
  // One Jacobi step in single precision from a non-zero x; w receives K x, and wide
  // (when not null) the updated x at the DOFs of the nodes in double precision.
  void SingleJacobiStep(const float* b, float* x, float* w, double weight, double* wide = nullptr);
  // v = 0 at the fixed DOFs.
  void ZeroFixedEntries(float* v) const;
  // y = the sum of the element matrices' products, 0 at the fixed DOFs.
  void ApplyElementMatrices(const Vector& x, Vector& y);

  int mLevel = 0;
  std::unique_ptr<VoxelEqSolver8x3MG> mCoarse;
  int mUpper[3] = {0, 0, 0};

  // Colour lists of all nodes (ascending within a colour), their offsets, and for
  // colour c the list offsets of its node layers z = c / 4, c / 4 + 2, ...
  std::vector<int> mNodeColours;
  int mNodeColourStart[9] = {};
  std::vector<int> mLayerStart;
  int mLayerBase[8] = {};
  // Bit a set when DOF 3 node + a is free.
  std::vector<std::uint8_t> mFreeMask;
  // Slip terms of level 0 per node: the index of its 3 x 3 block s s^T (summed over
  // its slip records) in mSlipBlocks, -1 for none; empty without slip nodes.
  std::vector<int> mSlipOfNode;
  std::vector<double> mSlipBlocks;
  // Ke[3k + a][3k + b] of the three pairs a > b (lower) and a < b (upper) per corner k:
  // the couplings of a node's own DOFs.
  double mBlockLower[8][3] = {};
  double mBlockUpper[8][3] = {};

  // Storage of a coarse level.
  std::vector<std::uint8_t> mLevelFlags;
  std::vector<double> mVoxelWeights;
  std::vector<int> mLevelVoxelToNode;
  std::vector<int> mLevelNodeToVoxel;
  std::vector<int> mLevelElements;
  std::vector<int> mLevelOrder;
  Vector mLevelRhs;
  Vector mLevelSolution;
  Vector mLevelResidual;
  // kRowSize entries per node of this level (row 0 belongs to no node).
  std::vector<int> mNeighbours;

  MultigridTimes mTimes;

  MultigridCycle mCycle;
  // The finer level (null on level 0), for the Galerkin product of the coarsest level.
  const VoxelEqSolver8x3MG* mFiner = nullptr;
  CoarseDirectSolver mFactor;
  // Whether the factor matches the current system; set by the first coarsest solve.
  bool mFactorTried = false;
  std::vector<double> mFactorRhs;
  std::vector<double> mFactorSolution;
  // 576 entries per element when this level's operator is a Galerkin product.
  std::vector<double> mElementMatrices;
  // Level 0: whether the Galerkin levels match the current system.
  bool mGalerkinBuilt = false;
  // The bound of JacobiSpectrumBound, 0 until computed for the current system.
  double mSpectrumBound = 0.0;
  // The single-precision cycle's input, output and residual, and whether they and the
  // single-precision tables match the current system.
  std::vector<float> mSingleRhs;
  std::vector<float> mSingleSolution;
  std::vector<float> mSingleResidual;
  bool mSingleReady = false;
  // Level 0: whether the set-up of the last system is complete and may be kept
  // (see SetSystem), whether the last SetSystem kept it, the key it was built
  // with, and the arrays of the last SetSystem (the caller's) for building it in
  // full when the element matrix or the slip terms given after it differ.
  bool mSetupKeepable = false;
  bool mSetupReused = false;
  SetupKey mSetupKey;
  int* mSetupOrder = nullptr;
  const int* mSetupElements = nullptr;

 private:
  // The right-hand side of this (coarse) level from the finer level's residual r.
  template <typename T>
  void RestrictResidual(const T* r);
  // xf += the interpolated solution of this (coarse) level.
  template <typename T>
  void AddInterpolated(T* xf) const;
};

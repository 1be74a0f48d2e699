#pragma once

#include <vector>

#include "vesasolver/equation/VoxelEqSolver.h"

// Equation solver of the 2D voxel solver: plane elasticity on the 4-node squares of
// one grid layer, 2 DOFs per node (node n owns DOFs 2n and 2n + 1). One 8 x 8
// element matrix serves every element, scaled by the element's weight
// (flag byte - 128) / 127; K is never assembled.
//
// Elements and nodes are voxels of the full grid (a node is the voxel whose lower
// corner it is); the layer enters through two voxel strides, those of the layer's
// first and second axis, which give an element's corners at 0, su, sw and su + sw
// from its lower-left node. Nodes are numbered in voxel order and su < sw, so local
// DOF order within an element is global DOF order: the columns j < r of an element
// row are the DOFs that precede the row's DOF.
//
// The operator multiplies every element in parallel into per-element results and
// adds them into the DOF vector on the calling thread in element-list order, so its
// sums do not depend on the number of threads. The preconditioner of the conjugate
// gradients is one Jacobi step, z = D^-1 r, which is symmetric and keeps the step
// lengths of the iteration near 1.
class VoxelEqSolver4x2 : public VoxelEqSolver {
 public:
  static constexpr int kElementDofs = 8;

  VoxelEqSolver4x2();
  ~VoxelEqSolver4x2() override;

  // Voxel strides of the layer's first and second axis; must precede SetSystem.
  void SetLayerStrides(int firstStride, int secondStride);
  void SetDofCount(int n, int elementCapacity) override;
  void ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) override;
  void BackwardGSRelaxation(const Vector& b, Vector& x, double weight) override;
  // The base's, then the element tables and weights. Throws std::invalid_argument for
  // an element the operator cannot serve: a voxel outside the grid, not solid, listed
  // twice, or with a corner that carries no node.
  void SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements, Vector* rhs,
                 Vector* solution) override;
  // The state file has no items for the layer's strides, element matrix and element
  // tables: a 2D solver does not read one (false, nothing changed).
  [[nodiscard]] bool ReadState(std::FILE* /*file*/) override { return false; }
  // y = K x, zero at every fixed DOF.
  void CalcAVect(const Vector& x, Vector& y) override;
  // y = (D + L)^-1 r by an ascending sweep over the free DOFs.
  void ForwardSubstitute(const Vector& d, const Vector& r, Vector& y) override;
  // z = (D + U)^-1 r by a descending sweep.
  void BackwardSubstitute(const Vector& d, const Vector& r, Vector& z) override;
  // z = (D + U)^-1 D y by a descending sweep: z_i = y_i - (U z)_i / D_i.
  void BackwardSubstituteN(const Vector& d, const Vector& y, Vector& z) override;
  // y = U x + D x (strictly upper part of K in DOF order, plus the diagonal at the
  // free DOFs); fixed DOFs are not cleared.
  void CalcDUVect(const Vector& x, Vector& y) override;
  // y = L x + D x, likewise with the strictly lower part.
  void CalcDLVect(const Vector& x, Vector& y) override;
  // r = b - K x over all n entries (r_i = b_i at fixed DOFs).
  void CalcResidual(const Vector& x, Vector& r) override;

  // precondOutput = 0.
  virtual void ResetPreconditioner();
  // precondOutput = D^-1 precondInput at the free DOFs (zero elsewhere).
  virtual void ApplyPreconditioner();
  // Copies the 8 x 8 element matrix (row-major) and rebuilds the diagonal from the
  // element weights; must follow SetSystem.
  virtual void SetElementStiffness(const double ke[kElementDofs * kElementDofs]);

  std::size_t MemoryBytes() const override;

  const double* Ke() const { return mKe; }
  const int* CornerOffsets() const { return mCornerOffsets; }
  const int* ElementOffsets() const { return mElementOffsets; }
  const std::vector<int>& ElementDofs() const { return mElementDofs; }
  const std::vector<int>& ElementAtNode() const { return mElementAtNode; }
  const std::vector<double>& Weights() const { return mWeights; }

 private:
  enum class Part { kAll, kLower, kUpper };

  // Every element's weight x (part of Ke) x its gathered values into the element
  // results; then y = 0 and the results added at the element DOFs in list order.
  void ElementProducts(Part part, const Vector& x, Vector& y);
  // Sum over the elements around the DOF of weight x Ke[r][j] x v at DOF j, over the
  // columns of the part (r the DOF's local row in each element).
  double RowSum(int dof, Part part, const double* v) const;

  double mKe[kElementDofs * kElementDofs] = {};
  int mCornerOffsets[4] = {};
  int mElementOffsets[4] = {};
  std::vector<int> mElementDofs;
  std::vector<double> mElementResults;
  std::vector<int> mElementAtNode;
  std::vector<double> mWeights;
};

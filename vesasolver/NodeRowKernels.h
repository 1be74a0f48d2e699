#pragma once

#include "vesasolver/ElementKernels.h"

// Inner loop of the node-wise Gauss-Seidel smoother: the three rows of one node (its
// x, y and z DOF) summed over the elements around it, in a portable form and in AVX2
// and AVX-512 forms chosen at run time like the element kernels.
namespace nodekernels {

// One element around the node: its four pair DOFs (see ElementKernels.h), its weight
// and the node's local corner in it (0 to 7).
struct NodeTerm {
  const int* pairDofs;
  double weight;
  int corner;
};

// s[a] = sum over the terms of weight x (row 3 corner + a of the matrix) . x_e for
// a = 0, 1, 2; the terms are added in their order.
void NodeRowSums(elementkernels::Isa isa, const elementkernels::MatrixTables& m, const NodeTerm* terms,
                 int count, const double* x, double s[3]);

}  // namespace nodekernels

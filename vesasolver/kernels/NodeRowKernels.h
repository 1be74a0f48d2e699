#pragma once

#include <cstdint>

#include "vesasolver/kernels/ElementKernels.h"

// Inner loop of the node-wise Gauss-Seidel smoother, in a portable form and in AVX2
// and AVX-512 forms chosen at run time like the element kernels. A node's three rows
// (its x, y and z DOF) are summed over the elements around it, then its free DOFs
// are updated one after the other, each update correcting the row sums of the DOFs
// still to come by its coupling to them.
namespace nodekernels {

// What a sweep reads of its level. Arrays are indexed as in VoxelEqSolver8x3.
struct SweepTables {
  const int* nodeToVoxel = nullptr;
  const int* voxelToNode = nullptr;
  // Element position of the element whose local node 0 is the node; -1 for none.
  const int* elementSlot = nullptr;
  // Four pair DOFs per element (see ElementKernels.h) and the element weights.
  const int* pairDofs = nullptr;
  const double* weights = nullptr;
  const elementkernels::MatrixTables* matrix = nullptr;
  // Per corner k: Ke[3k + a][3k + b] for (a, b) = (1, 0), (2, 0), (2, 1) and for
  // (0, 1), (0, 2), (1, 2).
  const double (*blockLower)[3] = nullptr;
  const double (*blockUpper)[3] = nullptr;
  // Offsets from a node's voxel to the voxel of which it is corner k.
  int nodeElementOffsets[8] = {};
  int voxelCount = 0;
  const double* diagonal = nullptr;
  // Bit a set when DOF 3 node + a is free.
  const std::uint8_t* freeMask = nullptr;
  // Per node the index of its 3 x 3 slip block in slipBlocks, -1 for none; null when
  // the level has no slip nodes.
  const int* slipOfNode = nullptr;
  const double* slipBlocks = nullptr;
};

// Gauss-Seidel updates of the nodes list[begin] .. list[end - 1] with the relaxation
// weight: forward takes them ascending with the DOFs x, y, z of each; backward
// descending with z, y, x. No two of these nodes may share an element.
void SweepNodes(elementkernels::Isa isa, bool forward, const SweepTables& tables, const int* list, int begin,
                int end, const double* b, double* x, double weight);

}  // namespace nodekernels

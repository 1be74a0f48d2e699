#pragma once

// Inner loops of the matrix-free 8-node voxel operator, in a portable form and in
// AVX2 and AVX-512 forms chosen at run time.
//
// An element is given by four DOF indices: those of its local nodes 0, 2, 4 and 6.
// Local node 2m + 1 is the next voxel along x, which always has the next node number,
// so the six DOFs of the local node pair (2m, 2m + 1) are contiguous and each pair is
// one six-wide load or store.
namespace elementkernels {

enum class Isa { kGeneric = 0, kAvx2 = 1, kAvx512 = 2 };

// The widest form this processor runs.
Isa BestIsa();
bool IsaSupported(Isa isa);
const char* IsaName(Isa isa);

// Which part of the 24 x 24 matrix a table holds.
enum class Part { kFull, kLower, kUpper };

// One 24 x 24 element matrix, laid out for the kernels.
struct MatrixTables {
  // Column j as 4 chunks of 8 (the 6 rows 6q .. 6q + 5 and 2 zeros).
  alignas(64) double columnPadded[24 * 32];
  // Column j as 24 contiguous rows.
  alignas(64) double columnPacked[24 * 24];
  // Row r as 4 chunks of 8 (the 6 columns 6q .. 6q + 5 and 2 zeros).
  alignas(64) double rowPadded[24 * 32];
  // Row r as 24 contiguous columns.
  alignas(64) double rowPacked[24 * 24];
};

// Fills the tables from a row-major 24 x 24 matrix; the lower and upper parts keep
// the entries with column < row or column > row and zeros elsewhere.
void BuildTables(const double* matrix, Part part, MatrixTables& tables);

// For the elements begin .. end - 1: y at the element's DOFs += weight x M x_e.
// No two of these elements may share a node.
void ApplyElements(Isa isa, const MatrixTables& m, const int* pairDofs, const double* weights, int begin,
                   int end, const double* x, double* y);

// One element's contribution to a row: row number (0 to 23), its four pair DOFs
// and its weight.
struct RowTerm {
  const int* pairDofs;
  double weight;
  int row;
};

// Sum over the terms of weight x (row of M) . x_e, in term order.
double RowSum(Isa isa, const MatrixTables& m, const RowTerm* terms, int count, const double* x);

}  // namespace elementkernels

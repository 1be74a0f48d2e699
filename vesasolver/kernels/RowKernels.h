#pragma once

#include "vesasolver/kernels/ElementKernels.h"

// The voxel operator element row by element row, in the basis where the cube's
// element matrix is sparse.
//
// On the 2 x 2 x 2 corners of a voxel, the products of the local coordinates
// (1, xi, eta, xi eta, zeta, ...) form an orthogonal basis: the transform H with
// H[P][k] = the product over the axes in P of -1 or +1 (bit of k clear or set) is
// symmetric with H H = 8 I. In that basis the element matrix of an isotropic voxel,
// Lambda = H Ke H / 64 (per displacement component), couples mode P of component a
// only with itself and with mode P ^ (axis a | axis b) of another component b when
// P holds exactly one of the two axes; the constant mode (rigid translation) has
// no entries. So Ke u = H (Lambda (H u)) takes about 200 operations per element
// instead of the 576 multiply-adds of the dense product.
//
// The kernel takes the elements of one element row (fixed y and z, ascending x) in
// batches of consecutive voxels, one per vector lane, and adds each element's
// 24 results into four row buffers, one per node row it touches (q = dy + 2 dz), a
// buffer holding the x, y and z components of a node row as three arrays indexed by
// x. At each node the contributions of a row arrive in a fixed order: the element to
// its left (x - 1) before the one at x.
namespace rowkernels {

// Lambda's entries in the pattern above; valid is false when the matrix has an
// entry outside it (an element that is not an isotropic cube), and the kernel must
// not be used. The single-precision kernel takes the same tables rounded to float.
template <typename T>
struct BasicHadamardTables {
  bool valid = false;
  // Coupling of (P, a) with itself.
  T diag[8][3] = {};
  // Coupling of (P, a) with (P ^ (1 << a) ^ (1 << b), b), b != a; 0 when P does
  // not hold exactly one of the axes a and b.
  T cross[8][3][3] = {};
  // Set when Lambda has the symmetries of the element matrix of an isotropic cube:
  // entries that differ only by a permutation of the axes are equal, and
  // cross[1 << b][a][b] = diag[1 << b][a]. The kernel then takes a shorter form with
  // the eight distinct entries (indexed by IsoEntry).
  bool isotropic = false;
  T iso[8] = {};
};
using HadamardTables = BasicHadamardTables<double>;
using HadamardTablesF = BasicHadamardTables<float>;
// Entries of HadamardTables::iso, with e_i = 1 << i, i != j, k the third axis.
enum IsoEntry {
  kIsoAxialDiagonal = 0,   // diag[e_i][i] - cross[e_i][i][j]
  kIsoAxialCross = 1,      // cross[e_i][i][j]
  kIsoShear = 2,           // diag[e_i][j] = cross[e_i][j][i]
  kIsoPairIn = 3,          // diag[e_i + e_j][i]
  kIsoPairInCross = 4,     // cross[e_i + e_j][i][k]
  kIsoPairOut = 5,         // diag[e_i + e_j][k]
  kIsoPairOutCross = 6,    // cross[e_i + e_j][k][i]
  kIsoFull = 7             // diag[7][a]
};

// Lambda from a row-major 24 x 24 element matrix (local node k at bit 0, 1, 2 of k =
// +x, +y, +z; DOF 3 k + c); entries below 1e-12 of the largest count as zero.
void BuildHadamard(const double* ke, HadamardTables& out);
// The tables rounded to single precision.
HadamardTablesF SinglePrecision(const HadamardTables& in);

// What the kernel reads; T is the precision of the vectors, weights and tables.
template <typename T>
struct BasicRowInput {
  const T* x = nullptr;  // the vector the operator acts on
  const int* voxelToNode = nullptr;
  const int* elementSlot = nullptr;  // per node, the element whose local node 0 it is, or -1
  const T* weights = nullptr;        // per element slot
  // When set, the weights per voxel of the grid instead, 0 where there is no element;
  // voxelToNode then serves only to find the nodes.
  const T* voxelWeights = nullptr;
  int nx = 0;
  int nxy = 0;
  const BasicHadamardTables<T>* tables = nullptr;
};
using RowInput = BasicRowInput<double>;
using RowInputF = BasicRowInput<float>;

using elementkernels::Isa;

// Whether this processor runs the kernels in an instruction set: Isa::kAvx2 (AVX2 with
// FMA) or Isa::kAvx512 (AVX-512F besides); never Isa::kGeneric, which has no row form.
bool Supported(Isa isa);

// Every function below takes the instruction set (one that Supported() accepts) and
// comes in double and in single precision: with AVX2 four doubles or eight floats per
// vector, with AVX-512 eight or sixteen. All run the same operations per lane and add
// the contributions at a node in the same order, so the two instruction sets give the
// same results bit for bit.
//
// Entries a row buffer needs past xhi + 1 (a batch of the widest vectors starting at
// xhi, and the carry past it).
constexpr int kRowPadding = 16;

// Elements of the row whose voxel x + rowVoxel lies in [xlo, xhi]: buffer[q][c][x]
// += the results at corner (x, q); voxels that are no element are skipped. The
// buffers need kRowPadding entries of room past xhi + 1; those past xhi + 1 receive
// only zeros (of either sign).
void AccumulateRow(Isa isa, const RowInput& in, long rowVoxel, int xlo, int xhi, double* const buffer[4][3]);
void AccumulateRow(Isa isa, const RowInputF& in, long rowVoxel, int xlo, int xhi, float* const buffer[4][3]);

// Where the sums of a node row over the element layer below it come from: none (both
// null), a row of three component arrays row[c][x], or the node values nodes[3 n + c].
template <typename T>
struct BasicBelow {
  const T* const* row = nullptr;
  const T* nodes = nullptr;
};
using Below = BasicBelow<double>;
using BelowF = BasicBelow<float>;

// The nodes of one node row, x in [lo, hi], node numbers v2n[x] (none where 0), from
// the three component arrays part[c][x]: t[3 n + c] = part (StoreNodeRow), or the
// sum s = below + part stored as out = s (residual false) or out = b - s (residual
// true); out may be below.nodes. Runs of nodes numbered one after the other go
// through vector registers, a vector's width of them at a time (with AVX-512 then half
// that, so that every node takes the vector or the scalar form it takes with AVX2).
// Both leave part 0 over [lo, hi], ready for the next node row.
void StoreNodeRow(Isa isa, const int* v2n, int lo, int hi, double* const part[3], double* t);
void StoreNodeRow(Isa isa, const int* v2n, int lo, int hi, float* const part[3], float* t);
void FinishNodeRow(Isa isa, const int* v2n, int lo, int hi, const Below& below, bool residual,
                   double* const part[3], const double* b, double* out);
void FinishNodeRow(Isa isa, const int* v2n, int lo, int hi, const BelowF& below, bool residual,
                   float* const part[3], const float* b, float* out);
// to[c][x] = from[c][x], then from[c][x] = 0, for x in [lo, hi].
void CopyRow(Isa isa, int lo, int hi, double* const from[3], double* const to[3]);
void CopyRow(Isa isa, int lo, int hi, float* const from[3], float* const to[3]);

// What a weighted Jacobi step writes at a node row besides K x.
template <typename T>
struct BasicJacobiUpdate {
  const T* b = nullptr;
  const T* diagonal = nullptr;
  // When set, the step multiplies by these (1 / D) instead of dividing by diagonal.
  const T* inverseDiagonal = nullptr;
  const unsigned char* freeMask = nullptr;  // bit c set when DOF 3 n + c is free
  T weight = 1;
  T* x = nullptr;
  // When set, the updated x of the row's nodes is stored here in double precision too.
  double* wide = nullptr;
};
using JacobiUpdate = BasicJacobiUpdate<double>;
using JacobiUpdateF = BasicJacobiUpdate<float>;

// As FinishNodeRow without residual (part left 0), storing s = K x at out; then
// x += weight (b - s) / diagonal at the free DOFs of the row's nodes (the others keep
// their x bit for bit).
void JacobiNodeRow(Isa isa, const int* v2n, int lo, int hi, const Below& below, double* const part[3],
                   const JacobiUpdate& step, double* out);
void JacobiNodeRow(Isa isa, const int* v2n, int lo, int hi, const BelowF& below, float* const part[3],
                   const JacobiUpdateF& step, float* out);

}  // namespace rowkernels

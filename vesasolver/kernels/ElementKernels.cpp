/*
 * Multiplies one 24 x 24 element matrix with vectors without assembling a global matrix.
 * BuildTables lays the matrix, or its strict lower or upper part, out by rows and by columns;
 * ApplyElements then adds the weighted products of a range of elements into y, and RowSum returns
 * a weighted sum of single-row products. Both kernels have a portable, an AVX2 and an AVX-512
 * form, chosen by an Isa argument that the processor must support. Elements address x and y
 * through four offsets, each the start of six consecutive entries. The kernels do not clear y
 * first.
 */
#include "vesasolver/kernels/ElementKernels.h"

#include <immintrin.h>

#include <cstring>

namespace elementkernels {

namespace {

// Both flags are needed because the AVX2 kernels are compiled with FMA instructions too.
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
bool CpuHasAvx512() { return CpuHasAvx2() && __builtin_cpu_supports("avx512f"); }

// ---------------------------------------------------------------- portable form

void ApplyGeneric(const MatrixTables& m, const int* pairDofs, const double* weights, int begin, int end,
                  const double* x, double* y) {
  for (int p = begin; p < end; ++p) {
    const int* d = pairDofs + 4 * p;
    double u[24];
    // The entries are gathered first, so this element reads all its x values before its own
    // results are written.
    for (int q = 0; q < 4; ++q)
      for (int c = 0; c < 6; ++c) u[6 * q + c] = x[d[q] + c];
    const double w = weights[p];
    for (int r = 0; r < 24; ++r) {
      const double* row = m.rowPacked + 24 * r;
      double sum = 0.0;
      for (int j = 0; j < 24; ++j) sum += row[j] * u[j];
      // Row 13 belongs to block 2, entry 1, so it goes to y[d[2] + 1]. Results are added without
      // any locking, so ranges run at the same time must not share entries of y.
      y[d[r / 6] + r % 6] += w * sum;
    }
  }
}

double RowSumGeneric(const MatrixTables& m, const RowTerm* terms, int count, const double* x) {
  double total = 0.0;
  for (int t = 0; t < count; ++t) {
    const double* row = m.rowPacked + 24 * terms[t].row;
    const int* d = terms[t].pairDofs;
    double sum = 0.0;
    for (int q = 0; q < 4; ++q)
      for (int c = 0; c < 6; ++c) sum += row[6 * q + c] * x[d[q] + c];
    total += terms[t].weight * sum;
  }
  return total;
}

// ---------------------------------------------------------------- AVX2 + FMA

// 24 rows in six 4-wide accumulators, two sets (even and odd columns) to keep
// enough independent FMA chains in flight.
__attribute__((target("avx2,fma"))) void ApplyAvx2(const MatrixTables& m, const int* pairDofs,
                                                   const double* weights, int begin, int end, const double* x,
                                                   double* y) {
  // Works column by column: each x value is broadcast and multiplied with a full matrix column, so
  // no horizontal sums are needed.
  const double* k = m.columnPacked;
  for (int p = begin; p < end; ++p) {
    const int* d = pairDofs + 4 * p;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd();
    __m256d a3 = _mm256_setzero_pd(), a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
    __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd(), b2 = _mm256_setzero_pd();
    __m256d b3 = _mm256_setzero_pd(), b4 = _mm256_setzero_pd(), b5 = _mm256_setzero_pd();
    for (int q = 0; q < 4; ++q) {
      const double* xs = x + d[q];
      const double* kq = k + 24 * 6 * q;
      for (int c = 0; c < 6; c += 2) {
        const __m256d u = _mm256_broadcast_sd(xs + c);
        const double* kc = kq + 24 * c;
        // The aligned loads hold because a column takes 192 bytes, a multiple of both 32 and 64;
        // the table itself must start on such a boundary.
        a0 = _mm256_fmadd_pd(_mm256_load_pd(kc + 0), u, a0);
        a1 = _mm256_fmadd_pd(_mm256_load_pd(kc + 4), u, a1);
        a2 = _mm256_fmadd_pd(_mm256_load_pd(kc + 8), u, a2);
        a3 = _mm256_fmadd_pd(_mm256_load_pd(kc + 12), u, a3);
        a4 = _mm256_fmadd_pd(_mm256_load_pd(kc + 16), u, a4);
        a5 = _mm256_fmadd_pd(_mm256_load_pd(kc + 20), u, a5);
        const __m256d v = _mm256_broadcast_sd(xs + c + 1);
        const double* kv = kc + 24;
        b0 = _mm256_fmadd_pd(_mm256_load_pd(kv + 0), v, b0);
        b1 = _mm256_fmadd_pd(_mm256_load_pd(kv + 4), v, b1);
        b2 = _mm256_fmadd_pd(_mm256_load_pd(kv + 8), v, b2);
        b3 = _mm256_fmadd_pd(_mm256_load_pd(kv + 12), v, b3);
        b4 = _mm256_fmadd_pd(_mm256_load_pd(kv + 16), v, b4);
        b5 = _mm256_fmadd_pd(_mm256_load_pd(kv + 20), v, b5);
      }
    }
    // Joins the even and odd column sums; a0 then holds rows 0-3, a1 rows 4-7 and so on up to a5.
    a0 = _mm256_add_pd(a0, b0);
    a1 = _mm256_add_pd(a1, b1);
    a2 = _mm256_add_pd(a2, b2);
    a3 = _mm256_add_pd(a3, b3);
    a4 = _mm256_add_pd(a4, b4);
    a5 = _mm256_add_pd(a5, b5);
    const __m256d w = _mm256_set1_pd(weights[p]);
    const __m128d w2 = _mm256_castpd256_pd128(w);
    // Rows 6q .. 6q + 5 go to the pair q: rows 0-3 | 4-5 | 6-7 | 8-11 | 12-15 | 16-17 |
    // 18-19 | 20-23.
    double* y0 = y + d[0];
    double* y1 = y + d[1];
    double* y2 = y + d[2];
    double* y3 = y + d[3];
    _mm256_storeu_pd(y0, _mm256_fmadd_pd(a0, w, _mm256_loadu_pd(y0)));
    // a1 straddles two blocks: its low half, rows 4 and 5, ends block 0, and its high half, rows 6
    // and 7, begins block 1. Half-width writes stay inside the six entries; a full one at y0 + 4
    // would also rewrite y0[6] and y0[7].
    _mm_storeu_pd(y0 + 4, _mm_fmadd_pd(_mm256_castpd256_pd128(a1), w2, _mm_loadu_pd(y0 + 4)));
    _mm_storeu_pd(y1, _mm_fmadd_pd(_mm256_extractf128_pd(a1, 1), w2, _mm_loadu_pd(y1)));
    _mm256_storeu_pd(y1 + 2, _mm256_fmadd_pd(a2, w, _mm256_loadu_pd(y1 + 2)));
    _mm256_storeu_pd(y2, _mm256_fmadd_pd(a3, w, _mm256_loadu_pd(y2)));
    _mm_storeu_pd(y2 + 4, _mm_fmadd_pd(_mm256_castpd256_pd128(a4), w2, _mm_loadu_pd(y2 + 4)));
    _mm_storeu_pd(y3, _mm_fmadd_pd(_mm256_extractf128_pd(a4, 1), w2, _mm_loadu_pd(y3)));
    _mm256_storeu_pd(y3 + 2, _mm256_fmadd_pd(a5, w, _mm256_loadu_pd(y3 + 2)));
  }
}

__attribute__((target("avx2,fma"))) double RowSumAvx2(const MatrixTables& m, const RowTerm* terms, int count,
                                                      const double* x) {
  // Entries 0-3 of each block are summed in total4 and entries 4-5 in total2, so the reads never
  // run past a block's six entries.
  __m256d total4 = _mm256_setzero_pd();
  __m128d total2 = _mm_setzero_pd();
  for (int t = 0; t < count; ++t) {
    const double* row = m.rowPacked + 24 * terms[t].row;
    const int* d = terms[t].pairDofs;
    // Unaligned loads, since row + 6 * q falls off the 32-byte boundaries, for instance 48 bytes
    // in for q = 1.
    __m256d s4 = _mm256_mul_pd(_mm256_loadu_pd(x + d[0]), _mm256_loadu_pd(row));
    __m128d s2 = _mm_mul_pd(_mm_loadu_pd(x + d[0] + 4), _mm_loadu_pd(row + 4));
    for (int q = 1; q < 4; ++q) {
      s4 = _mm256_fmadd_pd(_mm256_loadu_pd(x + d[q]), _mm256_loadu_pd(row + 6 * q), s4);
      s2 = _mm_fmadd_pd(_mm_loadu_pd(x + d[q] + 4), _mm_loadu_pd(row + 6 * q + 4), s2);
    }
    const __m256d w = _mm256_set1_pd(terms[t].weight);
    total4 = _mm256_fmadd_pd(s4, w, total4);
    total2 = _mm_fmadd_pd(s2, _mm256_castpd256_pd128(w), total2);
  }
  // Folds the entries as 0 + 2 + 4 and 1 + 3 + 5, then adds the two. The other forms add in
  // another order, so the last digits can differ between them.
  const __m128d folded =
      _mm_add_pd(_mm_add_pd(_mm256_castpd256_pd128(total4), _mm256_extractf128_pd(total4, 1)), total2);
  return _mm_cvtsd_f64(_mm_add_sd(folded, _mm_unpackhi_pd(folded, folded)));
}

// ---------------------------------------------------------------- AVX-512

// The 24 rows in three 8-wide accumulators (two sets, for even and odd columns);
// the rows of each node pair are then gathered into one register by permutes and
// written with a six-lane masked load and store.
__attribute__((target("avx512f"))) void ApplyAvx512(const MatrixTables& m, const int* pairDofs,
                                                    const double* weights, int begin, int end,
                                                    const double* x, double* y) {
  // Selects lanes 0-5; lanes 6 and 7 are neither loaded from memory nor stored to it under this
  // mask.
  const __mmask8 six = 0x3F;
  const double* k = m.columnPacked;
  // _mm512_set_epi64 lists lanes from high to low. Indices 0-7 pick from the first source and 8-15
  // from the second: with r0 and r1, index 7 is row 7 and index 8 is row 8. The two zeros fill
  // lanes that the mask drops.
  const __m512i rows6to11 = _mm512_set_epi64(0, 0, 11, 10, 9, 8, 7, 6);
  const __m512i rows12to17 = _mm512_set_epi64(0, 0, 9, 8, 7, 6, 5, 4);
  const __m512i rows18to23 = _mm512_set_epi64(0, 0, 7, 6, 5, 4, 3, 2);
  for (int p = begin; p < end; ++p) {
    const int* d = pairDofs + 4 * p;
    __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd();
    __m512d b0 = _mm512_setzero_pd(), b1 = _mm512_setzero_pd(), b2 = _mm512_setzero_pd();
    for (int q = 0; q < 4; ++q) {
      const double* xs = x + d[q];
      const double* kq = k + 24 * 6 * q;
      for (int c = 0; c < 6; c += 2) {
        const __m512d u = _mm512_set1_pd(xs[c]);
        const double* kc = kq + 24 * c;
        a0 = _mm512_fmadd_pd(_mm512_load_pd(kc + 0), u, a0);
        a1 = _mm512_fmadd_pd(_mm512_load_pd(kc + 8), u, a1);
        a2 = _mm512_fmadd_pd(_mm512_load_pd(kc + 16), u, a2);
        const __m512d v = _mm512_set1_pd(xs[c + 1]);
        const double* kv = kc + 24;
        b0 = _mm512_fmadd_pd(_mm512_load_pd(kv + 0), v, b0);
        b1 = _mm512_fmadd_pd(_mm512_load_pd(kv + 8), v, b1);
        b2 = _mm512_fmadd_pd(_mm512_load_pd(kv + 16), v, b2);
      }
    }
    const __m512d r0 = _mm512_add_pd(a0, b0);
    const __m512d r1 = _mm512_add_pd(a1, b1);
    const __m512d r2 = _mm512_add_pd(a2, b2);
    const __m512d pair1 = _mm512_permutex2var_pd(r0, rows6to11, r1);
    const __m512d pair2 = _mm512_permutex2var_pd(r1, rows12to17, r2);
    // Rows 18-23 all lie in r2, lanes 2-7, so the second source is never picked.
    const __m512d pair3 = _mm512_permutex2var_pd(r2, rows18to23, r2);
    const __m512d w = _mm512_set1_pd(weights[p]);
    double* y0 = y + d[0];
    double* y1 = y + d[1];
    double* y2 = y + d[2];
    double* y3 = y + d[3];
    // r0 needs no permute: rows 0-5 are already its first six lanes, and the mask drops rows 6 and
    // 7.
    _mm512_mask_storeu_pd(y0, six, _mm512_fmadd_pd(r0, w, _mm512_maskz_loadu_pd(six, y0)));
    _mm512_mask_storeu_pd(y1, six, _mm512_fmadd_pd(pair1, w, _mm512_maskz_loadu_pd(six, y1)));
    _mm512_mask_storeu_pd(y2, six, _mm512_fmadd_pd(pair2, w, _mm512_maskz_loadu_pd(six, y2)));
    _mm512_mask_storeu_pd(y3, six, _mm512_fmadd_pd(pair3, w, _mm512_maskz_loadu_pd(six, y3)));
  }
}

__attribute__((target("avx512f"))) double RowSumAvx512(const MatrixTables& m, const RowTerm* terms, int count,
                                                       const double* x) {
  const __mmask8 six = 0x3F;
  __m512d total = _mm512_setzero_pd();
  for (int t = 0; t < count; ++t) {
    // Padded rows spend eight lanes on each six-entry block, so block q starts at row + 8 * q and
    // keeps the 64-byte alignment; the spare lanes are zero in the table and in the masked x.
    const double* row = m.rowPadded + 32 * terms[t].row;
    const int* d = terms[t].pairDofs;
    __m512d s = _mm512_mul_pd(_mm512_maskz_loadu_pd(six, x + d[0]), _mm512_load_pd(row));
    s = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(six, x + d[1]), _mm512_load_pd(row + 8), s);
    s = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(six, x + d[2]), _mm512_load_pd(row + 16), s);
    s = _mm512_fmadd_pd(_mm512_maskz_loadu_pd(six, x + d[3]), _mm512_load_pd(row + 24), s);
    total = _mm512_fmadd_pd(s, _mm512_set1_pd(terms[t].weight), total);
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, total);
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

}  // namespace

Isa BestIsa() {
  // Evaluated once; C++ makes the initialization of a local static thread-safe.
  static const Isa best = CpuHasAvx512() ? Isa::kAvx512 : (CpuHasAvx2() ? Isa::kAvx2 : Isa::kGeneric);
  return best;
}

bool IsaSupported(Isa isa) {
  switch (isa) {
    case Isa::kGeneric:
      return true;
    case Isa::kAvx2:
      return CpuHasAvx2();
    case Isa::kAvx512:
      return CpuHasAvx512();
  }
  return false;
}

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kGeneric:
      return "generic";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
  }
  return "?";
}

void BuildTables(const double* matrix, Part part, MatrixTables& tables) {
  // Strict triangles: the diagonal goes into neither, so kLower plus kUpper gives the matrix
  // without its diagonal.
  auto keep = [part](int r, int j) {
    return part == Part::kFull || (part == Part::kLower && j < r) || (part == Part::kUpper && j > r);
  };
  // Also zeroes the padding lanes, which the loop never writes but RowSumAvx512 loads.
  std::memset(&tables, 0, sizeof(tables));
  for (int r = 0; r < 24; ++r) {
    for (int j = 0; j < 24; ++j) {
      const double v = keep(r, j) ? matrix[24 * r + j] : 0.0;
      // For r = 13, j = 8 this is entry 273; the same value goes to 205 in columnPacked, 426 in
      // rowPadded and 320 in rowPacked.
      tables.columnPadded[32 * j + 8 * (r / 6) + r % 6] = v;
      tables.columnPacked[24 * j + r] = v;
      tables.rowPadded[32 * r + 8 * (j / 6) + j % 6] = v;
      tables.rowPacked[24 * r + j] = v;
    }
  }
}

void ApplyElements(Isa isa, const MatrixTables& m, const int* pairDofs, const double* weights, int begin,
                   int end, const double* x, double* y) {
  // Support is not checked here: a form the processor lacks ends in an illegal instruction, so the
  // value should come from BestIsa or pass IsaSupported first.
  switch (isa) {
    case Isa::kAvx512:
      ApplyAvx512(m, pairDofs, weights, begin, end, x, y);
      return;
    case Isa::kAvx2:
      ApplyAvx2(m, pairDofs, weights, begin, end, x, y);
      return;
    case Isa::kGeneric:
      break;
  }
  ApplyGeneric(m, pairDofs, weights, begin, end, x, y);
}

double RowSum(Isa isa, const MatrixTables& m, const RowTerm* terms, int count, const double* x) {
  switch (isa) {
    case Isa::kAvx512:
      return RowSumAvx512(m, terms, count, x);
    case Isa::kAvx2:
      return RowSumAvx2(m, terms, count, x);
    case Isa::kGeneric:
      break;
  }
  return RowSumGeneric(m, terms, count, x);
}

}  // namespace elementkernels

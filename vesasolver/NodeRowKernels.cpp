/*
 * Computes the three weighted row sums of one node for the smoother. Each term gathers 24 values
 * of x as four runs of six, multiplies them by the three matrix rows of the node's corner and adds
 * the results scaled by the term's weight. NodeRowSums picks one of three forms of this sum; the
 * generic and AVX2 forms read the packed rows of 24 entries, the AVX-512 form the padded rows of
 * 32. Their order of additions and their rounding differ, so results can differ in the last bits.
 */
#include "vesasolver/NodeRowKernels.h"

#include <immintrin.h>

namespace nodekernels {

using elementkernels::Isa;
using elementkernels::MatrixTables;

namespace {

// With no terms the sums are zero. The totals stay local and s is written only after the last read
// of x.
void RowSumsGeneric(const MatrixTables& m, const NodeTerm* terms, int count, const double* x, double s[3]) {
  double total[3] = {0.0, 0.0, 0.0};
  for (int t = 0; t < count; ++t) {
    const int* d = terms[t].pairDofs;
    double u[24];
    // Each pair entry is the index of the first of six consecutive values of x, so d[q] + 5 must
    // still lie inside x.
    for (int q = 0; q < 4; ++q)
      for (int c = 0; c < 6; ++c) u[6 * q + c] = x[d[q] + c];
    for (int a = 0; a < 3; ++a) {
      // Corner 2 with a = 1 is row 7, which starts at entry 168.
      const double* row = m.rowPacked + 24 * (3 * terms[t].corner + a);
      double sum = 0.0;
      for (int j = 0; j < 24; ++j) sum += row[j] * u[j];
      total[a] += terms[t].weight * sum;
    }
  }
  for (int a = 0; a < 3; ++a) s[a] = total[a];
}

// Adds the six lanes to one number: four = {1, 2, 3, 4} and two = {5, 6} fold to {9, 12}, then to
// 21.
__attribute__((target("avx2,fma"))) inline double Fold(__m256d four, __m128d two) {
  const __m128d folded = _mm_add_pd(_mm_add_pd(_mm256_castpd256_pd128(four), _mm256_extractf128_pd(four, 1)), two);
  return _mm_cvtsd_f64(_mm_add_sd(folded, _mm_unpackhi_pd(folded, folded)));
}

// Each pair of local nodes is one 4-wide and one 2-wide load of x, shared by the
// three rows.
__attribute__((target("avx2,fma"))) void RowSumsAvx2(const MatrixTables& m, const NodeTerm* terms, int count,
                                                     const double* x, double s[3]) {
  // The sums stay spread over the lanes through all terms and are folded once at the end, not once
  // per term.
  __m256d t4[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  __m128d t2[3] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
  for (int t = 0; t < count; ++t) {
    const int* d = terms[t].pairDofs;
    const double* rows = m.rowPacked + 24 * 3 * terms[t].corner;
    __m256d u4[4];
    __m128d u2[4];
    for (int q = 0; q < 4; ++q) {
      // The two loads cover exactly six values, so nothing beyond the pair is read; they need no
      // alignment.
      u4[q] = _mm256_loadu_pd(x + d[q]);
      u2[q] = _mm_loadu_pd(x + d[q] + 4);
    }
    const __m256d w = _mm256_set1_pd(terms[t].weight);
    for (int a = 0; a < 3; ++a) {
      const double* row = rows + 24 * a;
      __m256d s4 = _mm256_mul_pd(u4[0], _mm256_loadu_pd(row));
      __m128d s2 = _mm_mul_pd(u2[0], _mm_loadu_pd(row + 4));
      for (int q = 1; q < 4; ++q) {
        // For q = 3 the chunks are entries 18 to 21 and 22 to 23, the end of the packed row.
        s4 = _mm256_fmadd_pd(u4[q], _mm256_loadu_pd(row + 6 * q), s4);
        s2 = _mm_fmadd_pd(u2[q], _mm_loadu_pd(row + 6 * q + 4), s2);
      }
      t4[a] = _mm256_fmadd_pd(s4, w, t4[a]);
      t2[a] = _mm_fmadd_pd(s2, _mm256_castpd256_pd128(w), t2[a]);
    }
  }
  for (int a = 0; a < 3; ++a) s[a] = Fold(t4[a], t2[a]);
}

__attribute__((target("avx512f"))) inline double Fold8(__m512d v) {
  // _mm512_store_pd needs a 64-byte aligned target, hence the alignas.
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, v);
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// Each pair of local nodes is one six-lane masked load of x, shared by the three
// rows, whose padded chunks line up with it.
__attribute__((target("avx512f"))) void RowSumsAvx512(const MatrixTables& m, const NodeTerm* terms, int count,
                                                      const double* x, double s[3]) {
  // The low six bits are set: lanes 6 and 7 become zero and their memory is not touched, so a pair
  // at the very end of x can be loaded.
  const __mmask8 six = 0x3F;
  __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd();
  for (int t = 0; t < count; ++t) {
    const int* d = terms[t].pairDofs;
    // A padded row is four chunks of eight, so corner 2 starts at entry 192. The aligned loads
    // below require rowPadded to lie on a 64-byte boundary; steps of eight doubles keep it. The
    // padding meets zero lanes and adds nothing as long as it is finite.
    const double* r0 = m.rowPadded + 32 * 3 * terms[t].corner;
    const double* r1 = r0 + 32;
    const double* r2 = r0 + 64;
    const __m512d u0 = _mm512_maskz_loadu_pd(six, x + d[0]);
    const __m512d u1 = _mm512_maskz_loadu_pd(six, x + d[1]);
    const __m512d u2 = _mm512_maskz_loadu_pd(six, x + d[2]);
    const __m512d u3 = _mm512_maskz_loadu_pd(six, x + d[3]);
    __m512d s0 = _mm512_mul_pd(u0, _mm512_load_pd(r0));
    __m512d s1 = _mm512_mul_pd(u0, _mm512_load_pd(r1));
    __m512d s2 = _mm512_mul_pd(u0, _mm512_load_pd(r2));
    s0 = _mm512_fmadd_pd(u1, _mm512_load_pd(r0 + 8), s0);
    s1 = _mm512_fmadd_pd(u1, _mm512_load_pd(r1 + 8), s1);
    s2 = _mm512_fmadd_pd(u1, _mm512_load_pd(r2 + 8), s2);
    s0 = _mm512_fmadd_pd(u2, _mm512_load_pd(r0 + 16), s0);
    s1 = _mm512_fmadd_pd(u2, _mm512_load_pd(r1 + 16), s1);
    s2 = _mm512_fmadd_pd(u2, _mm512_load_pd(r2 + 16), s2);
    s0 = _mm512_fmadd_pd(u3, _mm512_load_pd(r0 + 24), s0);
    s1 = _mm512_fmadd_pd(u3, _mm512_load_pd(r1 + 24), s1);
    s2 = _mm512_fmadd_pd(u3, _mm512_load_pd(r2 + 24), s2);
    const __m512d w = _mm512_set1_pd(terms[t].weight);
    a0 = _mm512_fmadd_pd(s0, w, a0);
    a1 = _mm512_fmadd_pd(s1, w, a1);
    a2 = _mm512_fmadd_pd(s2, w, a2);
  }
  s[0] = Fold8(a0);
  s[1] = Fold8(a1);
  s[2] = Fold8(a2);
}

}  // namespace

// The caller must pass a form that the processor supports; nothing is checked here, and an
// unsupported one would stop on an illegal instruction.
void NodeRowSums(Isa isa, const MatrixTables& m, const NodeTerm* terms, int count, const double* x, double s[3]) {
  switch (isa) {
    case Isa::kAvx512:
      RowSumsAvx512(m, terms, count, x, s);
      return;
    case Isa::kAvx2:
      RowSumsAvx2(m, terms, count, x, s);
      return;
    case Isa::kGeneric:
      break;
  }
  RowSumsGeneric(m, terms, count, x, s);
}

}  // namespace nodekernels

/*
 * Computes the weighted row sums of a node in three instruction sets and picks one of them at run
 * time. Each namespace supplies an accumulator Acc with Zero, AddTerm and Fold under the same
 * names and signatures, so the one sweep body included at its end compiles against that
 * namespace's versions. A sum starts with Zero, takes one AddTerm per element and ends in Fold,
 * which reduces the lanes to three numbers. The forms add in different orders and with or without
 * fused steps, so their results can differ in the last bits.
 */
#include "vesasolver/kernels/NodeRowKernels.h"

#include <immintrin.h>

namespace nodekernels {

using elementkernels::Isa;
using elementkernels::MatrixTables;

// ---------------------------------------------------------------- portable form

namespace generic {

struct Acc {
  double v[3];
};

inline void Zero(Acc& a) { a.v[0] = a.v[1] = a.v[2] = 0.0; }

// Adds w times the three rows of local node corner, applied to the element's 24 values of x, to
// acc. The values are gathered once, since all three rows use the same ones.
inline void AddTerm(Acc& acc, const MatrixTables& m, const int* d, double w, int corner, const double* x) {
  double u[24];
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 6; ++c) u[6 * q + c] = x[d[q] + c];
  for (int a = 0; a < 3; ++a) {
    // Rows are 24 apart, three per node: corner 5 with a = 1 is row 16, at offset 384.
    const double* row = m.rowPacked + 24 * (3 * corner + a);
    double sum = 0.0;
    for (int j = 0; j < 24; ++j) sum += row[j] * u[j];
    acc.v[a] += w * sum;
  }
}

inline void Fold(const Acc& a, double s[3]) {
  for (int i = 0; i < 3; ++i) s[i] = a.v[i];
}

#include "vesasolver/kernels/NodeSweepBody.inc"

}  // namespace generic

// ---------------------------------------------------------------- AVX2 + FMA

// Every function of the region, the shared sweep body included, is compiled
// for the instruction set; SweepNodes picks the region at run time. GCC takes
// it from the target pragma, clang from an attribute on each function.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace avx2 {

// Each pair of local nodes is one 4-wide and one 2-wide load of x, shared by the
// three rows.
struct Acc {
  // Columns 6q to 6q + 3 of the four pairs add up in four, columns 6q + 4 and 6q + 5 in two; they
  // stay apart until Fold.
  __m256d four[3];
  __m128d two[3];
};

inline void Zero(Acc& a) {
  for (int i = 0; i < 3; ++i) {
    a.four[i] = _mm256_setzero_pd();
    a.two[i] = _mm_setzero_pd();
  }
}

inline void AddTerm(Acc& acc, const MatrixTables& m, const int* d, double w, int corner, const double* x) {
  const double* rows = m.rowPacked + 24 * 3 * corner;
  __m256d u4[4];
  __m128d u2[4];
  for (int q = 0; q < 4; ++q) {
    u4[q] = _mm256_loadu_pd(x + d[q]);
    // Four plus two lanes read exactly the six DOFs of the pair, so nothing past the last node of
    // x is touched.
    u2[q] = _mm_loadu_pd(x + d[q] + 4);
  }
  const __m256d w4 = _mm256_set1_pd(w);
  for (int a = 0; a < 3; ++a) {
    const double* row = rows + 24 * a;
    // Unaligned loads are needed because the packed row advances by 6 doubles per pair, which does
    // not keep 32-byte alignment.
    __m256d s4 = _mm256_mul_pd(u4[0], _mm256_loadu_pd(row));
    __m128d s2 = _mm_mul_pd(u2[0], _mm_loadu_pd(row + 4));
    for (int q = 1; q < 4; ++q) {
      s4 = _mm256_fmadd_pd(u4[q], _mm256_loadu_pd(row + 6 * q), s4);
      s2 = _mm_fmadd_pd(u2[q], _mm_loadu_pd(row + 6 * q + 4), s2);
    }
    // The weight enters once per row, after all four pairs are summed, which saves a
    // multiplication per pair.
    acc.four[a] = _mm256_fmadd_pd(s4, w4, acc.four[a]);
    acc.two[a] = _mm_fmadd_pd(s2, _mm256_castpd256_pd128(w4), acc.two[a]);
  }
}

inline void Fold(const Acc& a, double s[3]) {
  __m128d h[3];
  for (int i = 0; i < 3; ++i)
    h[i] = _mm_add_pd(_mm_add_pd(_mm256_castpd256_pd128(a.four[i]), _mm256_extractf128_pd(a.four[i], 1)),
                      a.two[i]);
  // Lanes (1, 2, 3, 4) in four and (5, 6) in two have become (9, 12) in h; the horizontal add
  // makes 21 of them, row 0 in the low lane and row 1 in the high one.
  const __m128d s01 = _mm_hadd_pd(h[0], h[1]);
  s[0] = _mm_cvtsd_f64(s01);
  s[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01));
  s[2] = _mm_cvtsd_f64(_mm_hadd_pd(h[2], h[2]));
}

#include "vesasolver/kernels/NodeSweepBody.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------- AVX-512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace avx512 {

// Each pair of local nodes is one six-lane masked load of x, shared by the three
// rows, whose padded chunks line up with it.
struct Acc {
  __m512d v[3];
};

inline void Zero(Acc& a) { a.v[0] = a.v[1] = a.v[2] = _mm512_setzero_pd(); }

inline void AddTerm(Acc& acc, const MatrixTables& m, const int* d, double w, int corner, const double* x) {
  // Enables the low six lanes. The masked load reads no memory for the other two and sets them to
  // zero, so a pair at the very end of x is valid.
  const __mmask8 six = 0x3F;
  // Padded rows are 32 doubles long, so corner 2 starts at offset 192 and its rows 6, 7 and 8 lie
  // at 192, 224 and 256.
  const double* r0 = m.rowPadded + 32 * 3 * corner;
  const double* r1 = r0 + 32;
  const double* r2 = r0 + 64;
  const __m512d u0 = _mm512_maskz_loadu_pd(six, x + d[0]);
  const __m512d u1 = _mm512_maskz_loadu_pd(six, x + d[1]);
  const __m512d u2 = _mm512_maskz_loadu_pd(six, x + d[2]);
  const __m512d u3 = _mm512_maskz_loadu_pd(six, x + d[3]);
  // The aligned loads fault on addresses that are not multiples of 64 bytes. Chunks of 8 doubles
  // keep to that only while the tables themselves are placed as their alignas demands.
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
  // As in the AVX2 form, the weight is applied once per row, when the element's sum is complete.
  const __m512d w8 = _mm512_set1_pd(w);
  acc.v[0] = _mm512_fmadd_pd(s0, w8, acc.v[0]);
  acc.v[1] = _mm512_fmadd_pd(s1, w8, acc.v[1]);
  acc.v[2] = _mm512_fmadd_pd(s2, w8, acc.v[2]);
}

// The three sums folded together: 8 to 4 lanes, then pairwise within registers.
inline void Fold(const Acc& a, double s[3]) {
  __m256d h[3];
  for (int i = 0; i < 3; ++i)
    h[i] = _mm256_add_pd(_mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xF, a.v[i], 0),
                         _mm512_mask_extractf64x4_pd(_mm256_setzero_pd(), 0xF, a.v[i], 1));
  // The horizontal add works within each 128-bit half, leaving rows 0 and 1 side by side in both
  // halves; adding the halves below completes the two sums at once.
  const __m256d p01 = _mm256_hadd_pd(h[0], h[1]);
  const __m256d p22 = _mm256_hadd_pd(h[2], h[2]);
  const __m128d q01 = _mm_add_pd(_mm256_castpd256_pd128(p01), _mm256_extractf128_pd(p01, 1));
  const __m128d q22 = _mm_add_pd(_mm256_castpd256_pd128(p22), _mm256_extractf128_pd(p22, 1));
  s[0] = _mm_cvtsd_f64(q01);
  s[1] = _mm_cvtsd_f64(_mm_unpackhi_pd(q01, q01));
  s[2] = _mm_cvtsd_f64(q22);
}

#include "vesasolver/kernels/NodeSweepBody.inc"

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The caller has to pass an instruction set that this processor runs, since nothing is tested here
// and an unsupported one would stop at an illegal instruction.
void SweepNodes(Isa isa, bool forward, const SweepTables& tables, const int* list, int begin, int end,
                const double* b, double* x, double weight) {
  switch (isa) {
    case Isa::kAvx512:
      avx512::Sweep(forward, tables, list, begin, end, b, x, weight);
      return;
    case Isa::kAvx2:
      avx2::Sweep(forward, tables, list, begin, end, b, x, weight);
      return;
    case Isa::kGeneric:
      break;
  }
  // Reached for kGeneric and for a value that matches no case, so the portable form is also the
  // fallback.
  generic::Sweep(forward, tables, list, begin, end, b, x, weight);
}

}  // namespace nodekernels

#include "vesasolver/kernels/RowKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rowkernels {

namespace {

// -1 or +1: the product over the axes in P of the sign of corner k along the axis.
int Sign(int p, int k) {
  int s = 1;
  for (int axis = 0; axis < 3; ++axis)
    if ((p >> axis) & 1) s *= ((k >> axis) & 1) ? 1 : -1;
  return s;
}

// The mode coupled with (p, a) through component b, or -1 for none.
constexpr int CrossMode(int p, int a, int b) {
  if (a == b || (((p >> a) ^ (p >> b)) & 1) == 0) return -1;
  return p ^ (1 << a) ^ (1 << b);
}

}  // namespace

void BuildHadamard(const double* ke, HadamardTables& out) {
  out = HadamardTables();
  double m[24][24];
  double largest = 0.0;
  for (int p = 0; p < 8; ++p)
    for (int a = 0; a < 3; ++a)
      for (int q = 0; q < 8; ++q)
        for (int b = 0; b < 3; ++b) {
          double sum = 0.0;
          for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 8; ++j) sum += Sign(p, k) * ke[24 * (3 * k + a) + 3 * j + b] * Sign(q, j);
          m[3 * p + a][3 * q + b] = sum / 64.0;
          largest = std::max(largest, std::abs(sum / 64.0));
        }
  if (!(largest > 0.0) || !std::isfinite(largest)) return;
  const double tiny = 1e-12 * largest;
  for (int p = 0; p < 8; ++p)
    for (int a = 0; a < 3; ++a)
      for (int q = 0; q < 8; ++q)
        for (int b = 0; b < 3; ++b) {
          const double v = m[3 * p + a][3 * q + b];
          const bool inPattern = p != 0 && ((p == q && a == b) || CrossMode(p, a, b) == q);
          if (!inPattern) {
            if (std::abs(v) > tiny) return;
            continue;
          }
          if (p == q && a == b)
            out.diag[p][a] = v;
          else
            out.cross[p][a][b] = v;
        }
  out.valid = true;

  // The isotropic form: every entry equal (to the same tolerance) to the one of its
  // class, read at modes 1, 3 and 7.
  const double a1 = out.diag[1][0], b1 = out.diag[1][1], c1 = out.cross[1][0][1];
  const double a2 = out.diag[3][0], b2 = out.diag[3][2], c2in = out.cross[3][0][2], c2out = out.cross[3][2][0];
  const double a3 = out.diag[7][0];
  bool iso = true;
  for (int p = 1; p < 8 && iso; ++p) {
    const int bits = __builtin_popcount(static_cast<unsigned>(p));
    for (int a = 0; a < 3; ++a) {
      const bool in = (p >> a) & 1;
      const double d = bits == 1 ? (in ? a1 : b1) : bits == 2 ? (in ? a2 : b2) : a3;
      if (std::abs(out.diag[p][a] - d) > tiny) iso = false;
      for (int b = 0; b < 3; ++b) {
        const double c = CrossMode(p, a, b) < 0 ? 0.0 : bits == 1 ? (in ? c1 : b1) : (in ? c2in : c2out);
        if (std::abs(out.cross[p][a][b] - c) > tiny) iso = false;
      }
    }
  }
  out.isotropic = iso;
  if (iso) {
    out.iso[kIsoAxialDiagonal] = a1 - c1;
    out.iso[kIsoAxialCross] = c1;
    out.iso[kIsoShear] = b1;
    out.iso[kIsoPairIn] = a2;
    out.iso[kIsoPairInCross] = c2in;
    out.iso[kIsoPairOut] = b2;
    out.iso[kIsoPairOutCross] = c2out;
    out.iso[kIsoFull] = a3;
  }
}

HadamardTablesF SinglePrecision(const HadamardTables& in) {
  HadamardTablesF out;
  out.valid = in.valid;
  out.isotropic = in.isotropic;
  for (int p = 0; p < 8; ++p)
    for (int a = 0; a < 3; ++a) {
      out.diag[p][a] = static_cast<float>(in.diag[p][a]);
      for (int b = 0; b < 3; ++b) out.cross[p][a][b] = static_cast<float>(in.cross[p][a][b]);
    }
  for (int i = 0; i < 8; ++i) out.iso[i] = static_cast<float>(in.iso[i]);
  return out;
}

bool Supported(Isa isa) {
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  switch (isa) {
    case Isa::kAvx2:
      return avx2;
    case Isa::kAvx512:
      return avx2 && __builtin_cpu_supports("avx512f");
    case Isa::kGeneric:
      break;
  }
  return false;
}

// Every function of a region is compiled for its instruction set, the included
// bodies with it, and runs only where Supported() holds for the set. GCC takes the
// set from the target pragma, clang from an attribute on each function.

// ---------------------------------------------------------------- AVX2 + FMA

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {
namespace avx2 {

// The weights of the elements whose local node 0 is nodes[0 .. count - 1] (the slot
// of node n is slot[n], -1 for none; node 0 is none) at w[0 .. lanes - 1], 0 where
// there is none; element[i] tells which. Returns whether all lanes hold an element.
template <typename T, int lanes>
inline bool ScalarSlotWeights(const int* nodes, const int* slot, const T* weights, int count, T* w, bool* element) {
  bool all = true;
  for (int i = 0; i < lanes; ++i) {
    w[i] = 0;
    int p = -1;
    if (i < count) {
      const int n = nodes[i];
      if (n > 0) p = slot[n];
    }
    element[i] = p >= 0;
    if (p >= 0)
      w[i] = weights[p];
    else
      all = false;
  }
  return all;
}

// The vector operations of the kernels in one precision: four doubles or eight
// floats per register. The bodies in RowKernelBody.inc are written once over these.
struct Lanes4d {
  using T = double;
  using V = __m256d;
  static constexpr int kLanes = 4;
  static V Zero() { return _mm256_setzero_pd(); }
  static V Set1(T a) { return _mm256_set1_pd(a); }
  static V Add(V a, V b) { return _mm256_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm256_div_pd(a, b); }
  static V Fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static V Load(const T* p) { return _mm256_loadu_pd(p); }
  static V LoadAligned(const T* p) { return _mm256_load_pd(p); }
  static void Store(T* p, V v) { _mm256_storeu_pd(p, v); }
  // The value ShiftIn left in carry for the node past the last batch.
  static T Carried(V carry) { return _mm256_cvtsd_f64(carry); }
  static V Select(V old, V updated, V lanes) { return _mm256_blendv_pd(old, updated, lanes); }
  static bool AllPositive(V v) { return _mm256_movemask_pd(_mm256_cmp_pd(v, Zero(), _CMP_GT_OQ)) == 0xF; }
  static void StoreWide(double* p, V v) { _mm256_storeu_pd(p, v); }
  static bool SlotWeights(const int* nodes, const int* slot, const T* weights, int count, T* w, bool* element) {
    return ScalarSlotWeights<T, kLanes>(nodes, slot, weights, count, w, element);
  }

  // Nodes n .. n + 4 of a node row, their x, y, z at (n .. n + 3) and (n + 1 .. n + 4).
  static void LoadNodes(const T* p, V lo[3], V hi[3]) {
#define TOVRANE_PAIR(a, b) _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + (a))), _mm_loadu_pd(p + (b)), 1)
    const V A = TOVRANE_PAIR(0, 6), B = TOVRANE_PAIR(3, 9);
    lo[0] = _mm256_unpacklo_pd(A, B);
    lo[1] = _mm256_unpackhi_pd(A, B);
    const V C = TOVRANE_PAIR(2, 8), D = TOVRANE_PAIR(5, 11);
    lo[2] = _mm256_unpacklo_pd(C, D);
    hi[0] = _mm256_unpackhi_pd(C, D);
    const V E = TOVRANE_PAIR(4, 10), F = TOVRANE_PAIR(7, 13);
#undef TOVRANE_PAIR
    hi[1] = _mm256_unpacklo_pd(E, F);
    hi[2] = _mm256_unpackhi_pd(E, F);
  }

  // The lanes moved up by one; lane 0 takes lane 0 of carry, and carry the moved
  // vector (whose lane 0 is the last lane of v).
  static V ShiftIn(V v, V& carry) {
    const V rotated = _mm256_permute4x64_pd(v, 0x93);
    const V shifted = _mm256_blend_pd(rotated, carry, 1);
    carry = rotated;
    return shifted;
  }

  // Four nodes' x, y, z (one register each) as the 12 consecutive values x0 y0 z0 x1 ...
  static void Interleave(V x, V y, V z, V out[3]) {
    const V lo = _mm256_unpacklo_pd(x, y);  // x0 y0 x2 y2
    const V hi = _mm256_unpackhi_pd(x, y);  // x1 y1 x3 y3
    const V zx = _mm256_unpacklo_pd(z, hi);  // z0 x1 z2 x3
    const V yz = _mm256_unpackhi_pd(hi, z);  // y1 z1 y3 z3
    out[0] = _mm256_permute2f128_pd(lo, zx, 0x20);
    out[1] = _mm256_permute2f128_pd(yz, lo, 0x30);
    out[2] = _mm256_permute2f128_pd(zx, yz, 0x31);
  }

  // All bits set in the lanes whose bit of m is set.
  static V LaneMask(unsigned m) {
    struct Table {
      double mask[16][4];
      Table() {
        for (int i = 0; i < 16; ++i)
          for (int l = 0; l < 4; ++l) {
            const std::uint64_t bits = ((i >> l) & 1) ? ~std::uint64_t{0} : 0;
            std::memcpy(&mask[i][l], &bits, sizeof(double));
          }
      }
    };
    static const Table kTable;
    return _mm256_loadu_pd(kTable.mask[m & 15u]);
  }
};

struct Lanes8f {
  using T = float;
  using V = __m256;
  static constexpr int kLanes = 8;
  static V Zero() { return _mm256_setzero_ps(); }
  static V Set1(T a) { return _mm256_set1_ps(a); }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm256_div_ps(a, b); }
  static V Fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V Load(const T* p) { return _mm256_loadu_ps(p); }
  static V LoadAligned(const T* p) { return _mm256_load_ps(p); }
  static void Store(T* p, V v) { _mm256_storeu_ps(p, v); }
  static T Carried(V carry) { return _mm256_cvtss_f32(carry); }
  static V Select(V old, V updated, V lanes) { return _mm256_blendv_ps(old, updated, lanes); }
  static bool AllPositive(V v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, Zero(), _CMP_GT_OQ)) == 0xFF; }
  static void StoreWide(double* p, V v) {
    _mm256_storeu_pd(p, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(p + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  static bool SlotWeights(const int* nodes, const int* slot, const T* weights, int count, T* w, bool* element) {
    return ScalarSlotWeights<T, kLanes>(nodes, slot, weights, count, w, element);
  }
  static V Permute(V v, int i0, int i1, int i2, int i3, int i4, int i5, int i6, int i7) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
  }

  // Eight nodes of x, y, z (24 values from p) sorted by component. Lanes {0, 3, 6},
  // {1, 4, 7} and {2, 5} of the three loaded vectors hold one component each, a
  // different one per vector: two blends gather a component's values into one
  // vector, one permutation puts them in node order.
  static void Deinterleave(const T* p, V out[3]) {
    const V a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8), a2 = _mm256_loadu_ps(p + 16);
    out[0] = Permute(_mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x92), a2, 0x24), 0, 3, 6, 1, 4, 7, 2, 5);
    out[1] = Permute(_mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x24), a2, 0x49), 1, 4, 7, 2, 5, 0, 3, 6);
    out[2] = Permute(_mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x49), a2, 0x92), 2, 5, 0, 3, 6, 1, 4, 7);
  }

  // Nodes n .. n + 8 of a node row, their x, y, z at (n .. n + 7) and (n + 1 .. n + 8):
  // the upper set is the lower one moved down a lane, node n + 8 in the last lane.
  static void LoadNodes(const T* p, V lo[3], V hi[3]) {
    Deinterleave(p, lo);
    for (int c = 0; c < 3; ++c)
      hi[c] = _mm256_blend_ps(Permute(lo[c], 1, 2, 3, 4, 5, 6, 7, 0), _mm256_broadcast_ss(p + 24 + c), 0x80);
  }

  static V ShiftIn(V v, V& carry) {
    const V rotated = Permute(v, 7, 0, 1, 2, 3, 4, 5, 6);
    const V shifted = _mm256_blend_ps(rotated, carry, 1);
    carry = rotated;
    return shifted;
  }

  // Eight nodes' x, y, z as 24 consecutive values: the inverse of Deinterleave.
  static void Interleave(V x, V y, V z, V out[3]) {
    const V xs = Permute(x, 0, 3, 6, 1, 4, 7, 2, 5);
    const V ys = Permute(y, 5, 0, 3, 6, 1, 4, 7, 2);
    const V zs = Permute(z, 2, 5, 0, 3, 6, 1, 4, 7);
    out[0] = _mm256_blend_ps(_mm256_blend_ps(xs, ys, 0x92), zs, 0x24);
    out[1] = _mm256_blend_ps(_mm256_blend_ps(xs, ys, 0x24), zs, 0x49);
    out[2] = _mm256_blend_ps(_mm256_blend_ps(xs, ys, 0x49), zs, 0x92);
  }

  static V LaneMask(unsigned m) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(m)), bit);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, bit));
  }
};

template <typename T>
struct LanesOf;
template <>
struct LanesOf<double> {
  using Type = Lanes4d;
};
template <>
struct LanesOf<float> {
  using Type = Lanes8f;
};
template <typename T>
using HalfLanesOf = LanesOf<T>;

#include "vesasolver/kernels/RowKernelBody.inc"

}  // namespace avx2
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------- AVX-512

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f")
#endif

namespace {
namespace avx512 {

// The permutations that sort a node row's x, y, z by component and back, for vectors
// of n lanes with index type I.
template <typename I, int n>
struct Shuffles {
  // Lane i of gather[c]: value 3 i + c of 3 n consecutive values, component c of node
  // i; the lanes of gatherLast[c] take theirs from the third vector (the index taken
  // modulo n).
  alignas(64) I gather[3][n] = {};
  unsigned gatherLast[3] = {};
  // Lane i of interleave[k]: value n k + i of the 3 n, of node (n k + i) / 3, from x
  // (index node), y (n + node) or, in the lanes of interleaveZ[k], z (node).
  alignas(64) I interleave[3][n] = {};
  unsigned interleaveZ[3] = {};
  constexpr Shuffles() {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < n; ++i) {
        gather[k][i] = static_cast<I>(3 * i + k);
        if (3 * i + k >= 2 * n) gatherLast[k] |= 1u << i;
        const int value = n * k + i, node = value / 3, c = value % 3;
        interleave[k][i] = static_cast<I>(c == 1 ? n + node : node);
        if (c == 2) interleaveZ[k] |= 1u << i;
      }
  }
};
constexpr Shuffles<long long, 8> kShuffles8d;
constexpr Shuffles<int, 16> kShuffles16f;

// Eight doubles per register. The node rows take their runs of four nodes with the
// AVX2 lanes (HalfLanesOf). Operations that would leave lanes undefined take an
// all-ones zeroing mask instead, the same instruction without GCC's warning about the
// undefined source.
struct Lanes8d {
  using T = double;
  using V = __m512d;
  static constexpr int kLanes = 8;
  static V Zero() { return _mm512_setzero_pd(); }
  static V Set1(T a) { return _mm512_set1_pd(a); }
  static V Add(V a, V b) { return _mm512_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm512_div_pd(a, b); }
  static V Fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  static V Load(const T* p) { return _mm512_loadu_pd(p); }
  static V LoadAligned(const T* p) { return _mm512_load_pd(p); }
  static void Store(T* p, V v) { _mm512_storeu_pd(p, v); }
  static V Select(V old, V updated, __mmask8 lanes) { return _mm512_mask_mov_pd(old, lanes, updated); }
  static bool AllPositive(V v) { return _mm512_cmp_pd_mask(v, Zero(), _CMP_GT_OQ) == 0xFF; }
  static void StoreWide(double* p, V v) { _mm512_storeu_pd(p, v); }
  static __mmask8 LaneMask(unsigned m) { return static_cast<__mmask8>(m & 0xFFu); }
  static __m512i Index(const long long* lanes) { return _mm512_load_si512(lanes); }
  // As avx2::ScalarSlotWeights, but the eight weights go into the register by loads
  // into its halves instead of stores to w and one wide load, which the processor
  // cannot forward from the stores and which would wait for them.
  static bool SlotWeights(const int* nodes, const int* slot, const T* weights, int count, T* w, bool* element) {
    static const T kNone = 0;
    const T* at[kLanes];
    bool all = true;
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      int p = -1;
      if (i < count) {
        const int n = nodes[i];
        if (n > 0) p = slot[n];
      }
      element[i] = p >= 0;
      all = all && p >= 0;
      at[i] = p >= 0 ? weights + p : &kNone;
    }
    __m128d pair[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) pair[k] = _mm_loadh_pd(_mm_load_sd(at[2 * k]), at[2 * k + 1]);
    const __m256d lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair[0]), pair[1], 1);
    const __m256d hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair[2]), pair[3], 1);
    _mm512_store_pd(w, _mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(lo), hi, 1));
    return all;
  }

  // Nodes n .. n + 8 of a node row, their x, y, z at (n .. n + 7) and (n + 1 .. n + 8):
  // a component from the first two of three loaded vectors, its last lanes from the
  // third; the upper set is the lower one moved down a lane, node n + 8 in the last.
  static void LoadNodes(const T* p, V lo[3], V hi[3]) {
    const V a = _mm512_loadu_pd(p), b = _mm512_loadu_pd(p + 8), c = _mm512_loadu_pd(p + 16);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m512i index = Index(kShuffles8d.gather[k]);
      lo[k] = _mm512_mask_permutexvar_pd(_mm512_permutex2var_pd(a, index, b),
                                         static_cast<__mmask8>(kShuffles8d.gatherLast[k]), index, c);
      const __m512i last = _mm512_castpd_si512(_mm512_set1_pd(p[24 + k]));
      hi[k] = _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xFF, last, _mm512_castpd_si512(lo[k]), 1));
    }
  }

  // The lanes moved up by one, lane 0 taking the last lane of the previous batch's
  // vector, which carry holds; carry then holds v.
  static V ShiftIn(V v, V& carry) {
    const V shifted =
        _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(v), _mm512_castpd_si512(carry), 7));
    carry = v;
    return shifted;
  }
  static T Carried(V carry) {
    return _mm512_cvtsd_f64(_mm512_maskz_permutexvar_pd(0xFF, _mm512_set1_epi64(kLanes - 1), carry));
  }

  // Eight nodes' x, y, z (one register each) as the 24 consecutive values x0 y0 z0 x1 ...
  static void Interleave(V x, V y, V z, V out[3]) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m512i index = Index(kShuffles8d.interleave[k]);
      out[k] = _mm512_mask_permutexvar_pd(_mm512_permutex2var_pd(x, index, y),
                                          static_cast<__mmask8>(kShuffles8d.interleaveZ[k]), index, z);
    }
  }
};

// Sixteen floats per register; the node rows' runs of eight take the AVX2 lanes.
struct Lanes16f {
  using T = float;
  using V = __m512;
  static constexpr int kLanes = 16;
  static V Zero() { return _mm512_setzero_ps(); }
  static V Set1(T a) { return _mm512_set1_ps(a); }
  static V Add(V a, V b) { return _mm512_add_ps(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_ps(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm512_div_ps(a, b); }
  static V Fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  static V Load(const T* p) { return _mm512_loadu_ps(p); }
  static V LoadAligned(const T* p) { return _mm512_load_ps(p); }
  static void Store(T* p, V v) { _mm512_storeu_ps(p, v); }
  static V Select(V old, V updated, __mmask16 lanes) { return _mm512_mask_mov_ps(old, lanes, updated); }
  static bool AllPositive(V v) { return _mm512_cmp_ps_mask(v, Zero(), _CMP_GT_OQ) == 0xFFFF; }
  static void StoreWide(double* p, V v) {
    // The half is an immediate operand: spelled out, so that builds without
    // optimisation compile it too.
    const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
    const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
    _mm512_storeu_pd(p, _mm512_maskz_cvtps_pd(0xFF, low));
    _mm512_storeu_pd(p + 8, _mm512_maskz_cvtps_pd(0xFF, high));
  }
  static __mmask16 LaneMask(unsigned m) { return static_cast<__mmask16>(m & 0xFFFFu); }
  static __m512i Index(const int* lanes) { return _mm512_load_si512(lanes); }
  static bool SlotWeights(const int* nodes, const int* slot, const T* weights, int count, T* w, bool* element) {
    return avx2::ScalarSlotWeights<T, kLanes>(nodes, slot, weights, count, w, element);
  }

  // As Lanes8d::LoadNodes, nodes n .. n + 16.
  static void LoadNodes(const T* p, V lo[3], V hi[3]) {
    const V a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16), c = _mm512_loadu_ps(p + 32);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m512i index = Index(kShuffles16f.gather[k]);
      lo[k] = _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(a, index, b),
                                         static_cast<__mmask16>(kShuffles16f.gatherLast[k]), index, c);
      const __m512i last = _mm512_castps_si512(_mm512_set1_ps(p[48 + k]));
      hi[k] = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, last, _mm512_castps_si512(lo[k]), 1));
    }
  }

  static V ShiftIn(V v, V& carry) {
    const V shifted =
        _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, _mm512_castps_si512(v), _mm512_castps_si512(carry), 15));
    carry = v;
    return shifted;
  }
  static T Carried(V carry) {
    return _mm512_cvtss_f32(_mm512_maskz_permutexvar_ps(0xFFFF, _mm512_set1_epi32(kLanes - 1), carry));
  }

  static void Interleave(V x, V y, V z, V out[3]) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m512i index = Index(kShuffles16f.interleave[k]);
      out[k] = _mm512_mask_permutexvar_ps(_mm512_permutex2var_ps(x, index, y),
                                          static_cast<__mmask16>(kShuffles16f.interleaveZ[k]), index, z);
    }
  }
};

template <typename T>
struct LanesOf;
template <>
struct LanesOf<double> {
  using Type = Lanes8d;
};
template <>
struct LanesOf<float> {
  using Type = Lanes16f;
};
template <typename T>
using HalfLanesOf = avx2::LanesOf<T>;

#include "vesasolver/kernels/RowKernelBody.inc"

}  // namespace avx512
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------- dispatch

// The forms of the instruction set: kAvx512 takes the 512-bit vectors, any other the
// AVX2 ones (the callers pass only sets that Supported() accepts).
#define TOVRANE_ROW_DISPATCH(call) \
  do {                             \
    if (isa == Isa::kAvx512)       \
      avx512::call;                \
    else                           \
      avx2::call;                  \
  } while (false)

void AccumulateRow(Isa isa, const RowInput& in, long rowVoxel, int xlo, int xhi, double* const buffer[4][3]) {
  TOVRANE_ROW_DISPATCH(AccumulateRow(in, rowVoxel, xlo, xhi, buffer));
}
void AccumulateRow(Isa isa, const RowInputF& in, long rowVoxel, int xlo, int xhi, float* const buffer[4][3]) {
  TOVRANE_ROW_DISPATCH(AccumulateRow(in, rowVoxel, xlo, xhi, buffer));
}

void StoreNodeRow(Isa isa, const int* v2n, int lo, int hi, double* const part[3], double* t) {
  TOVRANE_ROW_DISPATCH(StoreNodeRow(v2n, lo, hi, part, t));
}
void StoreNodeRow(Isa isa, const int* v2n, int lo, int hi, float* const part[3], float* t) {
  TOVRANE_ROW_DISPATCH(StoreNodeRow(v2n, lo, hi, part, t));
}

void FinishNodeRow(Isa isa, const int* v2n, int lo, int hi, const Below& below, bool residual,
                   double* const part[3], const double* b, double* out) {
  TOVRANE_ROW_DISPATCH(FinishNodeRow(v2n, lo, hi, below, residual, part, b, out));
}
void FinishNodeRow(Isa isa, const int* v2n, int lo, int hi, const BelowF& below, bool residual,
                   float* const part[3], const float* b, float* out) {
  TOVRANE_ROW_DISPATCH(FinishNodeRow(v2n, lo, hi, below, residual, part, b, out));
}

void CopyRow(Isa isa, int lo, int hi, double* const from[3], double* const to[3]) {
  TOVRANE_ROW_DISPATCH(CopyRow(lo, hi, from, to));
}
void CopyRow(Isa isa, int lo, int hi, float* const from[3], float* const to[3]) {
  TOVRANE_ROW_DISPATCH(CopyRow(lo, hi, from, to));
}

void JacobiNodeRow(Isa isa, const int* v2n, int lo, int hi, const Below& below, double* const part[3],
                   const JacobiUpdate& step, double* out) {
  TOVRANE_ROW_DISPATCH(JacobiNodeRow(v2n, lo, hi, below, part, step, out));
}
void JacobiNodeRow(Isa isa, const int* v2n, int lo, int hi, const BelowF& below, float* const part[3],
                   const JacobiUpdateF& step, float* out) {
  TOVRANE_ROW_DISPATCH(JacobiNodeRow(v2n, lo, hi, below, part, step, out));
}

#undef TOVRANE_ROW_DISPATCH

}  // namespace rowkernels

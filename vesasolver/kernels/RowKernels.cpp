#include "vesasolver/kernels/RowKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

bool Supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Every function of the region is compiled for AVX2 with FMA; AccumulateRow is
// called only where Supported() holds. GCC takes the set from the target pragma,
// clang from an attribute on each function.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {

// The vector operations of the kernels in one precision: four doubles or eight
// floats per register. The bodies below are written once over these.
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
  static T First(V v) { return _mm256_cvtsd_f64(v); }
  static V Select(V old, V updated, V lanes) { return _mm256_blendv_pd(old, updated, lanes); }
  static bool AllPositive(V v) { return _mm256_movemask_pd(_mm256_cmp_pd(v, Zero(), _CMP_GT_OQ)) == 0xF; }
  static void StoreWide(double* p, V v) { _mm256_storeu_pd(p, v); }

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
  static T First(V v) { return _mm256_cvtss_f32(v); }
  static V Select(V old, V updated, V lanes) { return _mm256_blendv_ps(old, updated, lanes); }
  static bool AllPositive(V v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, Zero(), _CMP_GT_OQ)) == 0xFF; }
  static void StoreWide(double* p, V v) {
    _mm256_storeu_pd(p, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(p + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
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

template <typename L>
struct LanesOf;
template <>
struct LanesOf<double> {
  using Type = Lanes4d;
};
template <>
struct LanesOf<float> {
  using Type = Lanes8f;
};

// In-place 8-point transform of one component over the corners (index = corner
// bits before, mode bits after); the same butterflies give H v for the way back,
// with the low and high outputs taking v_lo - v_hi and v_lo + v_hi.
template <typename L>
inline void Forward(typename L::V* v, int stride) {
#pragma GCC unroll 3
  for (int axis = 0; axis < 3; ++axis) {
    const int step = 1 << axis;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k & step) continue;
      const typename L::V lo = v[stride * k], hi = v[stride * (k + step)];
      v[stride * k] = L::Add(hi, lo);
      v[stride * (k + step)] = L::Sub(hi, lo);
    }
  }
}

template <typename L>
inline void Backward(typename L::V* v, int stride) {
#pragma GCC unroll 3
  for (int axis = 0; axis < 3; ++axis) {
    const int step = 1 << axis;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k & step) continue;
      const typename L::V lo = v[stride * k], hi = v[stride * (k + step)];
      v[stride * k] = L::Sub(lo, hi);
      v[stride * (k + step)] = L::Add(lo, hi);
    }
  }
}

template <typename L, bool kIso>
void AccumulateRowT(const BasicRowInput<typename L::T>& in, long rowVoxel, int xlo, int xhi,
                    typename L::T* const buffer[4][3]) {
  using T = typename L::T;
  using V = typename L::V;
  constexpr int kLanes = L::kLanes;
  static const T kZeros[6] = {0, 0, 0, 0, 0, 0};
  const BasicHadamardTables<T>& h = *in.tables;
  const long offset[4] = {0, in.nx, in.nxy, static_cast<long>(in.nx) + in.nxy};
  // Per buffer and component the previous batch's last odd-corner result, in lane 0.
  V carry[4][3];
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c) carry[q][c] = L::Zero();
  int x0 = xlo;
  for (; x0 <= xhi; x0 += kLanes) {
    alignas(32) T w[kLanes];
    bool element[kLanes];
    bool all = true;
    if (in.voxelWeights) {
      // Weight 0 marks no element (an element of weight 0 adds nothing either way).
      const T* vw = in.voxelWeights + rowVoxel + x0;
      if (x0 + kLanes - 1 <= xhi) {
        L::Store(w, L::Load(vw));
      } else {
        for (int i = 0; i < kLanes; ++i) w[i] = x0 + i <= xhi ? vw[i] : T(0);
      }
      all = L::AllPositive(L::LoadAligned(w));
      if (!all)
        for (int i = 0; i < kLanes; ++i) element[i] = w[i] > 0;
    } else {
      for (int i = 0; i < kLanes; ++i) {
        w[i] = 0;
        const int x = x0 + i;
        int p = -1;
        if (x <= xhi) {
          const int n = in.voxelToNode[rowVoxel + x];
          if (n > 0) p = in.elementSlot[n];
        }
        element[i] = p >= 0;
        if (p >= 0)
          w[i] = in.weights[p];
        else
          all = false;
      }
    }
    // u[k][c]: component c at corner k of the elements.
    V u[8][3];
    if (all) {
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const int n = in.voxelToNode[rowVoxel + x0 + offset[q]];
        L::LoadNodes(in.x + 3 * static_cast<long>(n), u[2 * q], u[2 * q + 1]);
      }
    } else {
      alignas(32) T s[8][3][kLanes];
      for (int i = 0; i < kLanes; ++i) {
        for (int q = 0; q < 4; ++q) {
          const T* p =
              element[i] ? in.x + 3 * static_cast<long>(in.voxelToNode[rowVoxel + x0 + i + offset[q]]) : kZeros;
          for (int c = 0; c < 3; ++c) {
            s[2 * q][c][i] = p[c];
            s[2 * q + 1][c][i] = p[3 + c];
          }
        }
      }
      for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) u[k][c] = L::LoadAligned(s[k][c]);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) Forward<L>(&u[0][c], 3);
    const V wv = L::LoadAligned(w);
    V v[8][3];
    for (int c = 0; c < 3; ++c) v[0][c] = L::Zero();
    if (kIso) {
      // Modes e_i: the axial values u[e_i][i] couple through their sum, the shear pair
      // (e_i, j), (e_j, i) through its sum into one value for both.
      const V axialDiagonal = L::Mul(wv, L::Set1(h.iso[kIsoAxialDiagonal]));
      const V axialSum =
          L::Mul(L::Mul(wv, L::Set1(h.iso[kIsoAxialCross])), L::Add(L::Add(u[1][0], u[2][1]), u[4][2]));
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) v[1 << i][i] = L::Fmadd(axialDiagonal, u[1 << i][i], axialSum);
      const V shear = L::Mul(wv, L::Set1(h.iso[kIsoShear]));
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const V g = L::Mul(shear, L::Add(u[1 << i][j], u[1 << j][i]));
        v[1 << i][j] = g;
        v[1 << j][i] = g;
      }
      // Modes e_i + e_j, k the third axis.
      const V pin = L::Mul(wv, L::Set1(h.iso[kIsoPairIn]));
      const V pinCross = L::Mul(wv, L::Set1(h.iso[kIsoPairInCross]));
      const V pout = L::Mul(wv, L::Set1(h.iso[kIsoPairOut]));
      const V poutCross = L::Mul(wv, L::Set1(h.iso[kIsoPairOutCross]));
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        const int p = (1 << i) | (1 << j), pi = (1 << j) | (1 << k), pj = (1 << i) | (1 << k);
        v[p][i] = L::Fmadd(pin, u[p][i], L::Mul(pinCross, u[pi][k]));
        v[p][j] = L::Fmadd(pin, u[p][j], L::Mul(pinCross, u[pj][k]));
        v[p][k] = L::Fmadd(pout, u[p][k], L::Mul(poutCross, L::Add(u[pi][i], u[pj][j])));
      }
      const V full = L::Mul(wv, L::Set1(h.iso[kIsoFull]));
#pragma GCC unroll 3
      for (int a = 0; a < 3; ++a) v[7][a] = L::Mul(full, u[7][a]);
    } else {
#pragma GCC unroll 8
      for (int p = 1; p < 8; ++p)
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) {
          V acc = L::Mul(L::Set1(h.diag[p][a]), u[p][a]);
#pragma GCC unroll 3
          for (int b = 0; b < 3; ++b) {
            const int q = CrossMode(p, a, b);
            if (q >= 0) acc = L::Fmadd(L::Set1(h.cross[p][a][b]), u[q][b], acc);
          }
          v[p][a] = L::Mul(acc, wv);
        }
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) Backward<L>(&v[0][c], 3);
    // Node x0 + i takes the odd corner of element x0 + i - 1, then the even corner of
    // element x0 + i.
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        T* b = buffer[q][c] + x0;
        const V left = L::ShiftIn(v[2 * q + 1][c], carry[q][c]);
        L::Store(b, L::Add(L::Add(L::Load(b), left), v[2 * q][c]));
      }
  }
  // The last batch's odd corners at x0 (one past its elements).
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c) buffer[q][c][x0] += L::First(carry[q][c]);
}

template <typename T>
void AccumulateRowOf(const BasicRowInput<T>& in, long rowVoxel, int xlo, int xhi, T* const buffer[4][3]) {
  using L = typename LanesOf<T>::Type;
  if (in.tables->isotropic)
    AccumulateRowT<L, true>(in, rowVoxel, xlo, xhi, buffer);
  else
    AccumulateRowT<L, false>(in, rowVoxel, xlo, xhi, buffer);
}

// The three component arrays at x .. x + lanes - 1 as that many nodes' x, y, z
// interleaved; the entries are cleared for the next node row the buffer takes.
template <typename L>
inline void TakeRun(typename L::T* const part[3], int x, typename L::V out[3]) {
  typename L::V c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = L::Load(part[k] + x);
    L::Store(part[k] + x, L::Zero());
  }
  L::Interleave(c[0], c[1], c[2], out);
}

// As TakeRun, with the sums of the row below added first when there is one.
template <typename L>
inline void TakeRunWithBelow(typename L::T* const part[3], const BasicBelow<typename L::T>& below, int x,
                             typename L::V out[3]) {
  if (!below.row) {
    TakeRun<L>(part, x, out);
    return;
  }
  typename L::V c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = L::Add(L::Load(below.row[k] + x), L::Load(part[k] + x));
    L::Store(part[k] + x, L::Zero());
  }
  L::Interleave(c[0], c[1], c[2], out);
}

// The scalar form: the sum at x of component c and of the row or nodes below.
template <typename T>
inline T SumWithBelow(T* const part[3], const BasicBelow<T>& below, int x, int c, long i) {
  const T p = part[c][x];
  if (below.row) return below.row[c][x] + p;
  if (below.nodes) return below.nodes[i] + p;
  return p;
}

// Whether the nodes at x .. x + lanes - 1 all exist and are numbered one after the
// other.
template <typename L>
inline bool Run(const int* v2n, int x, int hi) {
  constexpr int last = L::kLanes - 1;
  return x + last <= hi && v2n[x] > 0 && v2n[x + last] == v2n[x] + last;
}

template <typename T>
void StoreNodeRowOf(const int* v2n, int lo, int hi, T* const part[3], T* t) {
  using L = typename LanesOf<T>::Type;
  int x = lo;
  while (x <= hi) {
    if (Run<L>(v2n, x, hi)) {
      typename L::V v[3];
      TakeRun<L>(part, x, v);
      T* d = t + 3 * static_cast<long>(v2n[x]);
      for (int k = 0; k < 3; ++k) L::Store(d + L::kLanes * k, v[k]);
      x += L::kLanes;
      continue;
    }
    const int n = v2n[x];
    if (n > 0)
      for (int c = 0; c < 3; ++c) t[3 * static_cast<long>(n) + c] = part[c][x];
    for (int c = 0; c < 3; ++c) part[c][x] = 0;
    ++x;
  }
}

template <typename T>
void FinishNodeRowOf(const int* v2n, int lo, int hi, const BasicBelow<T>& below, bool residual, T* const part[3],
                     const T* b, T* out) {
  using L = typename LanesOf<T>::Type;
  using V = typename L::V;
  const T* t = below.nodes;
  int x = lo;
  while (x <= hi) {
    if (Run<L>(v2n, x, hi)) {
      V v[3];
      TakeRunWithBelow<L>(part, below, x, v);
      const long i = 3 * static_cast<long>(v2n[x]);
      for (int k = 0; k < 3; ++k) {
        const long at = i + L::kLanes * k;
        V s = t && !below.row ? L::Add(L::Load(t + at), v[k]) : v[k];
        if (residual) s = L::Sub(L::Load(b + at), s);
        L::Store(out + at, s);
      }
      x += L::kLanes;
      continue;
    }
    const int n = v2n[x];
    if (n > 0)
      for (int c = 0; c < 3; ++c) {
        const long i = 3 * static_cast<long>(n) + c;
        const T s = SumWithBelow(part, below, x, c, i);
        out[i] = residual ? b[i] - s : s;
      }
    for (int c = 0; c < 3; ++c) part[c][x] = 0;
    ++x;
  }
}

template <typename T>
void CopyRowOf(int lo, int hi, T* const from[3], T* const to[3]) {
  using L = typename LanesOf<T>::Type;
  for (int c = 0; c < 3; ++c) {
    int x = lo;
    for (; x + L::kLanes - 1 <= hi; x += L::kLanes) {
      L::Store(to[c] + x, L::Load(from[c] + x));
      L::Store(from[c] + x, L::Zero());
    }
    for (; x <= hi; ++x) {
      to[c][x] = from[c][x];
      from[c][x] = 0;
    }
  }
}

template <typename T>
void JacobiNodeRowOf(const int* v2n, int lo, int hi, const BasicBelow<T>& below, T* const part[3],
                     const BasicJacobiUpdate<T>& step, T* out) {
  using L = typename LanesOf<T>::Type;
  using V = typename L::V;
  constexpr int kLanes = L::kLanes;
  const T* t = below.nodes;
  const T* b = step.b;
  const T* d = step.diagonal;
  const T* inverse = step.inverseDiagonal;
  double* wide = step.wide;
  const unsigned char* freeMask = step.freeMask;
  T* xs = step.x;
  const T weight = step.weight;
  const V w = L::Set1(weight);
  int x = lo;
  while (x <= hi) {
    if (Run<L>(v2n, x, hi)) {
      V v[3];
      TakeRunWithBelow<L>(part, below, x, v);
      const int n = v2n[x];
      const long i = 3 * static_cast<long>(n);
      // The free bits of the run's DOFs, DOF 3 k + c at bit 3 k + c.
      unsigned bits = 0;
      for (int k = 0; k < kLanes; ++k) bits |= (freeMask[n + k] & 7u) << (3 * k);
      for (int k = 0; k < 3; ++k) {
        const long at = i + kLanes * k;
        const V s = t && !below.row ? L::Add(L::Load(t + at), v[k]) : v[k];
        L::Store(out + at, s);
        const V r = L::Sub(L::Load(b + at), s);
        const V dx = inverse ? L::Mul(L::Mul(w, r), L::Load(inverse + at)) : L::Div(L::Mul(w, r), L::Load(d + at));
        const V old = L::Load(xs + at);
        const V updated = L::Select(old, L::Add(old, dx), L::LaneMask(bits >> (kLanes * k)));
        L::Store(xs + at, updated);
        if (wide) L::StoreWide(wide + at, updated);
      }
      x += kLanes;
      continue;
    }
    const int n = v2n[x];
    if (n > 0) {
      const unsigned mask = freeMask[n];
      for (int c = 0; c < 3; ++c) {
        const long i = 3 * static_cast<long>(n) + c;
        const T s = SumWithBelow(part, below, x, c, i);
        out[i] = s;
        if ((mask >> c) & 1) xs[i] += inverse ? weight * (b[i] - s) * inverse[i] : weight * (b[i] - s) / d[i];
        if (wide) wide[i] = xs[i];
      }
    }
    for (int c = 0; c < 3; ++c) part[c][x] = 0;
    ++x;
  }
}

}  // namespace

void AccumulateRow(const RowInput& in, long rowVoxel, int xlo, int xhi, double* const buffer[4][3]) {
  AccumulateRowOf(in, rowVoxel, xlo, xhi, buffer);
}
void AccumulateRow(const RowInputF& in, long rowVoxel, int xlo, int xhi, float* const buffer[4][3]) {
  AccumulateRowOf(in, rowVoxel, xlo, xhi, buffer);
}

void StoreNodeRow(const int* v2n, int lo, int hi, double* const part[3], double* t) {
  StoreNodeRowOf(v2n, lo, hi, part, t);
}
void StoreNodeRow(const int* v2n, int lo, int hi, float* const part[3], float* t) {
  StoreNodeRowOf(v2n, lo, hi, part, t);
}

void FinishNodeRow(const int* v2n, int lo, int hi, const Below& below, bool residual, double* const part[3],
                   const double* b, double* out) {
  FinishNodeRowOf(v2n, lo, hi, below, residual, part, b, out);
}
void FinishNodeRow(const int* v2n, int lo, int hi, const BelowF& below, bool residual, float* const part[3],
                   const float* b, float* out) {
  FinishNodeRowOf(v2n, lo, hi, below, residual, part, b, out);
}

void CopyRow(int lo, int hi, double* const from[3], double* const to[3]) { CopyRowOf(lo, hi, from, to); }
void CopyRow(int lo, int hi, float* const from[3], float* const to[3]) { CopyRowOf(lo, hi, from, to); }

void JacobiNodeRow(const int* v2n, int lo, int hi, const Below& below, double* const part[3],
                   const JacobiUpdate& step, double* out) {
  JacobiNodeRowOf(v2n, lo, hi, below, part, step, out);
}
void JacobiNodeRow(const int* v2n, int lo, int hi, const BelowF& below, float* const part[3],
                   const JacobiUpdateF& step, float* out) {
  JacobiNodeRowOf(v2n, lo, hi, below, part, step, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace rowkernels

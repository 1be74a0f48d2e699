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

// Nodes n .. n + 4 of a node row, their x, y, z at (n .. n + 3) and (n + 1 .. n + 4).
inline void LoadFive(const double* p, __m256d* lo, __m256d* hi) {
#define TOVRANE_PAIR(a, b) _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + (a))), _mm_loadu_pd(p + (b)), 1)
  const __m256d A = TOVRANE_PAIR(0, 6), B = TOVRANE_PAIR(3, 9);
  lo[0] = _mm256_unpacklo_pd(A, B);
  lo[1] = _mm256_unpackhi_pd(A, B);
  const __m256d C = TOVRANE_PAIR(2, 8), D = TOVRANE_PAIR(5, 11);
  lo[2] = _mm256_unpacklo_pd(C, D);
  hi[0] = _mm256_unpackhi_pd(C, D);
  const __m256d E = TOVRANE_PAIR(4, 10), F = TOVRANE_PAIR(7, 13);
#undef TOVRANE_PAIR
  hi[1] = _mm256_unpacklo_pd(E, F);
  hi[2] = _mm256_unpackhi_pd(E, F);
}

// In-place 8-point transform of one component over the corners (index = corner
// bits before, mode bits after); the same butterflies give H v for the way back,
// with the low and high outputs taking v_lo - v_hi and v_lo + v_hi.
inline void Forward(__m256d* v, int stride) {
#pragma GCC unroll 3
  for (int axis = 0; axis < 3; ++axis) {
    const int step = 1 << axis;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k & step) continue;
      const __m256d lo = v[stride * k], hi = v[stride * (k + step)];
      v[stride * k] = _mm256_add_pd(hi, lo);
      v[stride * (k + step)] = _mm256_sub_pd(hi, lo);
    }
  }
}

inline void Backward(__m256d* v, int stride) {
#pragma GCC unroll 3
  for (int axis = 0; axis < 3; ++axis) {
    const int step = 1 << axis;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if (k & step) continue;
      const __m256d lo = v[stride * k], hi = v[stride * (k + step)];
      v[stride * k] = _mm256_sub_pd(lo, hi);
      v[stride * (k + step)] = _mm256_add_pd(lo, hi);
    }
  }
}

}  // namespace

namespace {

template <bool kIso>
void AccumulateRowT(const RowInput& in, long rowVoxel, int xlo, int xhi, double* const buffer[4][3]) {
  static const double kZeros[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const HadamardTables& h = *in.tables;
  const long offset[4] = {0, in.nx, in.nxy, static_cast<long>(in.nx) + in.nxy};
  // Per buffer and component the previous batch's last odd-corner result, in lane 0.
  __m256d carry[4][3];
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c) carry[q][c] = _mm256_setzero_pd();
  int x0 = xlo;
  for (; x0 <= xhi; x0 += 4) {
    alignas(32) double w[4];
    bool element[4];
    bool all = true;
    for (int i = 0; i < 4; ++i) {
      w[i] = 0.0;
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
    // u[k][c]: component c at corner k of the four elements.
    __m256d u[8][3];
    if (all) {
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        const int n = in.voxelToNode[rowVoxel + x0 + offset[q]];
        LoadFive(in.x + 3 * static_cast<long>(n), u[2 * q], u[2 * q + 1]);
      }
    } else {
      alignas(32) double s[8][3][4];
      for (int i = 0; i < 4; ++i) {
        for (int q = 0; q < 4; ++q) {
          const double* p =
              element[i] ? in.x + 3 * static_cast<long>(in.voxelToNode[rowVoxel + x0 + i + offset[q]]) : kZeros;
          for (int c = 0; c < 3; ++c) {
            s[2 * q][c][i] = p[c];
            s[2 * q + 1][c][i] = p[3 + c];
          }
        }
      }
      for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c) u[k][c] = _mm256_load_pd(s[k][c]);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) Forward(&u[0][c], 3);
    const __m256d wv = _mm256_load_pd(w);
    __m256d v[8][3];
    for (int c = 0; c < 3; ++c) v[0][c] = _mm256_setzero_pd();
    if (kIso) {
      // Modes e_i: the axial values u[e_i][i] couple through their sum, the shear pair
      // (e_i, j), (e_j, i) through its sum into one value for both.
      const __m256d axialDiagonal = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoAxialDiagonal]));
      const __m256d axialSum = _mm256_mul_pd(_mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoAxialCross])),
                                             _mm256_add_pd(_mm256_add_pd(u[1][0], u[2][1]), u[4][2]));
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) v[1 << i][i] = _mm256_fmadd_pd(axialDiagonal, u[1 << i][i], axialSum);
      const __m256d shear = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoShear]));
#pragma GCC unroll 3
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const __m256d g = _mm256_mul_pd(shear, _mm256_add_pd(u[1 << i][j], u[1 << j][i]));
        v[1 << i][j] = g;
        v[1 << j][i] = g;
      }
      // Modes e_i + e_j, k the third axis.
      const __m256d in = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoPairIn]));
      const __m256d inCross = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoPairInCross]));
      const __m256d out = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoPairOut]));
      const __m256d outCross = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoPairOutCross]));
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        const int p = (1 << i) | (1 << j), pi = (1 << j) | (1 << k), pj = (1 << i) | (1 << k);
        v[p][i] = _mm256_fmadd_pd(in, u[p][i], _mm256_mul_pd(inCross, u[pi][k]));
        v[p][j] = _mm256_fmadd_pd(in, u[p][j], _mm256_mul_pd(inCross, u[pj][k]));
        v[p][k] = _mm256_fmadd_pd(out, u[p][k], _mm256_mul_pd(outCross, _mm256_add_pd(u[pi][i], u[pj][j])));
      }
      const __m256d full = _mm256_mul_pd(wv, _mm256_set1_pd(h.iso[kIsoFull]));
#pragma GCC unroll 3
      for (int a = 0; a < 3; ++a) v[7][a] = _mm256_mul_pd(full, u[7][a]);
    } else {
#pragma GCC unroll 8
      for (int p = 1; p < 8; ++p)
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a) {
          __m256d acc = _mm256_mul_pd(_mm256_set1_pd(h.diag[p][a]), u[p][a]);
#pragma GCC unroll 3
          for (int b = 0; b < 3; ++b) {
            const int q = CrossMode(p, a, b);
            if (q >= 0) acc = _mm256_fmadd_pd(_mm256_set1_pd(h.cross[p][a][b]), u[q][b], acc);
          }
          v[p][a] = _mm256_mul_pd(acc, wv);
        }
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) Backward(&v[0][c], 3);
    // Node x0 + i takes the odd corner of element x0 + i - 1, then the even corner of
    // element x0 + i.
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) {
        double* b = buffer[q][c] + x0;
        const __m256d rotated = _mm256_permute4x64_pd(v[2 * q + 1][c], 0x93);
        const __m256d left = _mm256_blend_pd(rotated, carry[q][c], 1);
        carry[q][c] = rotated;
        _mm256_storeu_pd(b, _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(b), left), v[2 * q][c]));
      }
  }
  // The last batch's odd corners at x0 (one past its elements).
  for (int q = 0; q < 4; ++q)
    for (int c = 0; c < 3; ++c) buffer[q][c][x0] += _mm256_cvtsd_f64(carry[q][c]);
}

}  // namespace

void AccumulateRow(const RowInput& in, long rowVoxel, int xlo, int xhi, double* const buffer[4][3]) {
  if (in.tables->isotropic)
    AccumulateRowT<true>(in, rowVoxel, xlo, xhi, buffer);
  else
    AccumulateRowT<false>(in, rowVoxel, xlo, xhi, buffer);
}

namespace {

// Four nodes' x, y, z (one register each) as the 12 consecutive values x0 y0 z0 x1 ...
inline void Interleave(__m256d x, __m256d y, __m256d z, __m256d out[3]) {
  const __m256d lo = _mm256_unpacklo_pd(x, y);  // x0 y0 x2 y2
  const __m256d hi = _mm256_unpackhi_pd(x, y);  // x1 y1 x3 y3
  const __m256d zx = _mm256_unpacklo_pd(z, hi);  // z0 x1 z2 x3
  const __m256d yz = _mm256_unpackhi_pd(hi, z);  // y1 z1 y3 z3
  out[0] = _mm256_permute2f128_pd(lo, zx, 0x20);
  out[1] = _mm256_permute2f128_pd(yz, lo, 0x30);
  out[2] = _mm256_permute2f128_pd(zx, yz, 0x31);
}

// The three component arrays at x .. x + 3 as four nodes' x, y, z interleaved; the
// entries are cleared for the next node row the buffer takes.
inline void TakeFour(double* const part[3], int x, __m256d out[3]) {
  const __m256d zero = _mm256_setzero_pd();
  __m256d c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = _mm256_loadu_pd(part[k] + x);
    _mm256_storeu_pd(part[k] + x, zero);
  }
  Interleave(c[0], c[1], c[2], out);
}

// As TakeFour, with the sums of the row below added first when there is one.
inline void TakeFourWithBelow(double* const part[3], const Below& below, int x, __m256d out[3]) {
  if (!below.row) {
    TakeFour(part, x, out);
    return;
  }
  const __m256d zero = _mm256_setzero_pd();
  __m256d c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = _mm256_add_pd(_mm256_loadu_pd(below.row[k] + x), _mm256_loadu_pd(part[k] + x));
    _mm256_storeu_pd(part[k] + x, zero);
  }
  Interleave(c[0], c[1], c[2], out);
}

// The scalar form: the sum at x of component c and of the row or nodes below.
inline double SumWithBelow(double* const part[3], const Below& below, int x, int c, long i) {
  const double p = part[c][x];
  if (below.row) return below.row[c][x] + p;
  if (below.nodes) return below.nodes[i] + p;
  return p;
}

// Whether the nodes at x .. x + 3 all exist and are numbered one after the other.
inline bool Run(const int* v2n, int x, int hi) { return x + 3 <= hi && v2n[x] > 0 && v2n[x + 3] == v2n[x] + 3; }

}  // namespace

void StoreNodeRow(const int* v2n, int lo, int hi, double* const part[3], double* t) {
  int x = lo;
  while (x <= hi) {
    if (Run(v2n, x, hi)) {
      __m256d v[3];
      TakeFour(part, x, v);
      double* d = t + 3 * static_cast<long>(v2n[x]);
      for (int k = 0; k < 3; ++k) _mm256_storeu_pd(d + 4 * k, v[k]);
      x += 4;
      continue;
    }
    const int n = v2n[x];
    if (n > 0)
      for (int c = 0; c < 3; ++c) t[3 * static_cast<long>(n) + c] = part[c][x];
    for (int c = 0; c < 3; ++c) part[c][x] = 0.0;
    ++x;
  }
}

void FinishNodeRow(const int* v2n, int lo, int hi, const Below& below, bool residual, double* const part[3],
                   const double* b, double* out) {
  const double* t = below.nodes;
  int x = lo;
  while (x <= hi) {
    if (Run(v2n, x, hi)) {
      __m256d v[3];
      TakeFourWithBelow(part, below, x, v);
      const long i = 3 * static_cast<long>(v2n[x]);
      for (int k = 0; k < 3; ++k) {
        __m256d s = t && !below.row ? _mm256_add_pd(_mm256_loadu_pd(t + i + 4 * k), v[k]) : v[k];
        if (residual) s = _mm256_sub_pd(_mm256_loadu_pd(b + i + 4 * k), s);
        _mm256_storeu_pd(out + i + 4 * k, s);
      }
      x += 4;
      continue;
    }
    const int n = v2n[x];
    if (n > 0)
      for (int c = 0; c < 3; ++c) {
        const long i = 3 * static_cast<long>(n) + c;
        const double s = SumWithBelow(part, below, x, c, i);
        out[i] = residual ? b[i] - s : s;
      }
    for (int c = 0; c < 3; ++c) part[c][x] = 0.0;
    ++x;
  }
}

void CopyRow(int lo, int hi, double* const from[3], double* const to[3]) {
  const __m256d zero = _mm256_setzero_pd();
  for (int c = 0; c < 3; ++c) {
    int x = lo;
    for (; x + 3 <= hi; x += 4) {
      _mm256_storeu_pd(to[c] + x, _mm256_loadu_pd(from[c] + x));
      _mm256_storeu_pd(from[c] + x, zero);
    }
    for (; x <= hi; ++x) {
      to[c][x] = from[c][x];
      from[c][x] = 0.0;
    }
  }
}

namespace {

// Lane masks of the four DOFs whose free bits are the bits of the index.
struct LaneMasks {
  double mask[16][4];
  LaneMasks() {
    for (int m = 0; m < 16; ++m)
      for (int l = 0; l < 4; ++l) {
        const std::uint64_t bits = ((m >> l) & 1) ? ~std::uint64_t{0} : 0;
        std::memcpy(&mask[m][l], &bits, sizeof(double));
      }
  }
};

}  // namespace

void JacobiNodeRow(const int* v2n, int lo, int hi, const Below& below, double* const part[3],
                   const JacobiUpdate& step, double* out) {
  const double* t = below.nodes;
  static const LaneMasks kLanes;
  const double* b = step.b;
  const double* d = step.diagonal;
  const unsigned char* freeMask = step.freeMask;
  double* xs = step.x;
  const double weight = step.weight;
  const __m256d w = _mm256_set1_pd(weight);
  int x = lo;
  while (x <= hi) {
    if (Run(v2n, x, hi)) {
      __m256d v[3];
      TakeFourWithBelow(part, below, x, v);
      const int n = v2n[x];
      const long i = 3 * static_cast<long>(n);
      // The free bits of the run's 12 DOFs, DOF 3 k + c at bit 3 k + c.
      const unsigned bits = (freeMask[n] & 7u) | (freeMask[n + 1] & 7u) << 3 | (freeMask[n + 2] & 7u) << 6 |
                            (freeMask[n + 3] & 7u) << 9;
      for (int k = 0; k < 3; ++k) {
        const __m256d s = t && !below.row ? _mm256_add_pd(_mm256_loadu_pd(t + i + 4 * k), v[k]) : v[k];
        _mm256_storeu_pd(out + i + 4 * k, s);
        const __m256d r = _mm256_sub_pd(_mm256_loadu_pd(b + i + 4 * k), s);
        const __m256d dx = _mm256_div_pd(_mm256_mul_pd(w, r), _mm256_loadu_pd(d + i + 4 * k));
        const __m256d old = _mm256_loadu_pd(xs + i + 4 * k);
        const __m256d lanes = _mm256_loadu_pd(kLanes.mask[(bits >> (4 * k)) & 15u]);
        _mm256_storeu_pd(xs + i + 4 * k, _mm256_blendv_pd(old, _mm256_add_pd(old, dx), lanes));
      }
      x += 4;
      continue;
    }
    const int n = v2n[x];
    if (n > 0) {
      const unsigned mask = freeMask[n];
      for (int c = 0; c < 3; ++c) {
        const long i = 3 * static_cast<long>(n) + c;
        const double s = SumWithBelow(part, below, x, c, i);
        out[i] = s;
        if ((mask >> c) & 1) xs[i] += weight * (b[i] - s) / d[i];
      }
    }
    for (int c = 0; c < 3; ++c) part[c][x] = 0.0;
    ++x;
  }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace rowkernels

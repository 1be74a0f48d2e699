#include "MeshCommon/levelset/FrontDistanceKernels.h"

#include <immintrin.h>


#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/levelset/DistanceTriangle.h"

// This file is compiled without floating-point contraction (see CMakeLists.txt),
// so that no multiply and add of a lane fuse into one rounding.

namespace frontkernels {

namespace {

std::uint32_t ScalarBatch(const DistanceTriangle& r, int count, const double* x, const double* y, const double* z,
                          double scale, double* t) {
  std::uint32_t bits = 0;
  for (int q = 0; q < count; ++q) {
    bool inside = false;
    t[q] = r.Distance(MPoint(x[q], y[q], z[q]), &inside) * scale;
    if (inside) bits |= 1u << q;
  }
  return bits;
}

}  // namespace

bool Supported(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return true;
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}

Isa Best() {
  static const Isa best = Supported(Isa::kAvx512) ? Isa::kAvx512 : (Supported(Isa::kAvx2) ? Isa::kAvx2 : Isa::kScalar);
  return best;
}

// Every function of a region is compiled for its instruction set, the included
// body with it, and runs only where Supported() holds for the set. GCC takes the
// set from the target pragma, clang from an attribute on each function.

// ---------------------------------------------------------------- AVX2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

using V = __m256d;
using M = long long __attribute__((vector_size(32)));
constexpr int kLanes = 4;
inline V Splat(double v) { return _mm256_set1_pd(v); }
inline V Load(const double* p) { return _mm256_loadu_pd(p); }
inline void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
inline V Sqrt(V v) { return _mm256_sqrt_pd(v); }
inline std::uint32_t InsideBits(M m) { return static_cast<std::uint32_t>(_mm256_movemask_pd(reinterpret_cast<V>(m))); }

#include "MeshCommon/levelset/FrontDistanceBody.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---------------------------------------------------------------- AVX-512F

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace avx512 {

using V = __m512d;
using M = long long __attribute__((vector_size(64)));
constexpr int kLanes = 8;
inline V Splat(double v) { return _mm512_set1_pd(v); }
inline V Load(const double* p) { return _mm512_loadu_pd(p); }
inline void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
// The zero-masked form with every lane kept: the plain one starts from an
// undefined vector that GCC 12 warns about.
inline V Sqrt(V v) { return _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xFF), v); }
inline std::uint32_t InsideBits(M m) {
  const __m512i bits = reinterpret_cast<__m512i>(m);
  return static_cast<std::uint32_t>(_mm512_test_epi64_mask(bits, bits));
}

#include "MeshCommon/levelset/FrontDistanceBody.inc"

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

std::uint32_t Distances(Isa isa, const DistanceTriangle& r, int count, const double* x, const double* y,
                        const double* z, double scale, double* t) {
  // A triangle without area takes the scalar path on every set: its segments'
  // minimum is rare and not worth lanes.
  if (r.Degenerate()) isa = Isa::kScalar;
  switch (isa) {
    case Isa::kAvx512:
      return avx512::Batch(r, count, x, y, z, scale, t);
    case Isa::kAvx2:
      return avx2::Batch(r, count, x, y, z, scale, t);
    case Isa::kScalar:
      break;
  }
  return ScalarBatch(r, count, x, y, z, scale, t);
}

}  // namespace frontkernels

#include "MeshCommon/predicates/InSphere.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "MeshCommon/predicates/ExpansionArithmetic.h"
#include "MeshCommon/predicates/PredicateConstants.h"
#include "MeshCommon/predicates/PredicateCounters.h"

#ifdef __FAST_MATH__
#error "the exact predicates need IEEE arithmetic: build this file without -ffast-math"
#endif

using expansion::CrossDifference;
using expansion::TwoDiffTail;

namespace {

const PredicateConstants& Constants() {
  static const PredicateConstants& constants = InitPredicateConstants();
  return constants;
}

// z1 * m1 + z2 * m2 + z3 * m3 exactly, for three four-component minors;
// out has room for 24 components.
int SumOfScaledMinors(double z1, const double* m1, double z2, const double* m2, double z3,
                      const double* m3, double* out) {
  double t1[8], t2[8], t3[8], t12[16];
  const int n1 = ScaleExpansion(4, m1, z1, t1);
  const int n2 = ScaleExpansion(4, m2, z2, t2);
  const int n3 = ScaleExpansion(4, m3, z3, t3);
  const int n12 = ExpansionSum(n1, t1, n2, t2, t12);
  return ExpansionSum(n12, t12, n3, t3, out);
}

// sign * (x^2 + y^2 + z^2) * t exactly, for t of at most kMax components;
// out has room for 12 * kMax. Each square is applied as two scalings, so no
// rounded square enters.
template <int kMax>
int LiftTimes(double x, double y, double z, double sign, int tlen, const double* t, double* out) {
  double once[2 * kMax];
  double xx[4 * kMax], yy[4 * kMax], zz[4 * kMax], xy[8 * kMax];
  int n = ScaleExpansion(tlen, t, x, once);
  const int nx = ScaleExpansion(n, once, sign * x, xx);
  n = ScaleExpansion(tlen, t, y, once);
  const int ny = ScaleExpansion(n, once, sign * y, yy);
  n = ScaleExpansion(tlen, t, z, once);
  const int nz = ScaleExpansion(n, once, sign * z, zz);
  const int nxy = ExpansionSum(nx, xx, ny, yy, xy);
  return ExpansionSum(nxy, xy, nz, zz, out);
}

// The lifted determinant of the points relative to e, and the same
// expression with every product in absolute value (the scale of its rounding
// error), evaluated in the floating type T.
template <class T>
struct LiftedFilter {
  T det;
  T permanent;
};

// Inlined into each stage that uses it: the filter decides almost every call,
// and a call returning the pair through memory costs a good part of it.
template <class T>
[[gnu::always_inline]] inline LiftedFilter<T> LiftedDeterminant(const double* a, const double* b, const double* c,
                                                                const double* d, const double* e) {
  const T aex = T(a[0]) - T(e[0]), aey = T(a[1]) - T(e[1]), aez = T(a[2]) - T(e[2]);
  const T bex = T(b[0]) - T(e[0]), bey = T(b[1]) - T(e[1]), bez = T(b[2]) - T(e[2]);
  const T cex = T(c[0]) - T(e[0]), cey = T(c[1]) - T(e[1]), cez = T(c[2]) - T(e[2]);
  const T dex = T(d[0]) - T(e[0]), dey = T(d[1]) - T(e[1]), dez = T(d[2]) - T(e[2]);

  const T aexbey = aex * bey, bexaey = bex * aey;
  const T bexcey = bex * cey, cexbey = cex * bey;
  const T cexdey = cex * dey, dexcey = dex * cey;
  const T dexaey = dex * aey, aexdey = aex * dey;
  const T aexcey = aex * cey, cexaey = cex * aey;
  const T bexdey = bex * dey, dexbey = dex * bey;
  const T ab = aexbey - bexaey, bc = bexcey - cexbey, cd = cexdey - dexcey;
  const T da = dexaey - aexdey, ac = aexcey - cexaey, bd = bexdey - dexbey;

  const T abc = aez * bc - bez * ac + cez * ab;
  const T bcd = bez * cd - cez * bd + dez * bc;
  const T cda = cez * da + dez * ac + aez * cd;
  const T dab = dez * ab + aez * bd + bez * da;

  const T alift = aex * aex + aey * aey + aez * aez;
  const T blift = bex * bex + bey * bey + bez * bez;
  const T clift = cex * cex + cey * cey + cez * cez;
  const T dlift = dex * dex + dey * dey + dez * dez;

  LiftedFilter<T> out;
  out.det = (dlift * abc - clift * dab) + (blift * cda - alift * bcd);

  const T aezAbs = std::fabs(aez), bezAbs = std::fabs(bez);
  const T cezAbs = std::fabs(cez), dezAbs = std::fabs(dez);
  const T abAbs = std::fabs(aexbey) + std::fabs(bexaey);
  const T bcAbs = std::fabs(bexcey) + std::fabs(cexbey);
  const T cdAbs = std::fabs(cexdey) + std::fabs(dexcey);
  const T daAbs = std::fabs(dexaey) + std::fabs(aexdey);
  const T acAbs = std::fabs(aexcey) + std::fabs(cexaey);
  const T bdAbs = std::fabs(bexdey) + std::fabs(dexbey);
  out.permanent = (cdAbs * bezAbs + bdAbs * cezAbs + bcAbs * dezAbs) * alift +
                  (daAbs * cezAbs + acAbs * dezAbs + cdAbs * aezAbs) * blift +
                  (abAbs * dezAbs + bdAbs * aezAbs + daAbs * bezAbs) * clift +
                  (bcAbs * aezAbs + acAbs * bezAbs + abAbs * cezAbs) * dlift;
  return out;
}

#ifdef __SSE2__
// The same for doubles, two lanes at a time: each lane does the operations
// of the scalar expression above on the same operands in the same order, so
// det and permanent are the same to the bit (a product's operands may come
// in either order: rounding does not depend on it).
template <>
[[gnu::always_inline]] inline LiftedFilter<double> LiftedDeterminant<double>(const double* a, const double* b,
                                                                            const double* c, const double* d,
                                                                            const double* e) {
  const __m128d ex = _mm_set1_pd(e[0]), ey = _mm_set1_pd(e[1]), ez = _mm_set1_pd(e[2]);
  // (aex, bex), (cex, dex) and the like.
  const __m128d xab = _mm_sub_pd(_mm_setr_pd(a[0], b[0]), ex), xcd = _mm_sub_pd(_mm_setr_pd(c[0], d[0]), ex);
  const __m128d yab = _mm_sub_pd(_mm_setr_pd(a[1], b[1]), ey), ycd = _mm_sub_pd(_mm_setr_pd(c[1], d[1]), ey);
  const __m128d zab = _mm_sub_pd(_mm_setr_pd(a[2], b[2]), ez), zcd = _mm_sub_pd(_mm_setr_pd(c[2], d[2]), ez);
  // (bex, cex) and (dex, aex), and so on.
  const __m128d xbc = _mm_shuffle_pd(xab, xcd, 1), xda = _mm_shuffle_pd(xcd, xab, 1);
  const __m128d ybc = _mm_shuffle_pd(yab, ycd, 1), yda = _mm_shuffle_pd(ycd, yab, 1);
  const __m128d zbc = _mm_shuffle_pd(zab, zcd, 1), zda = _mm_shuffle_pd(zcd, zab, 1);

  // (aexbey, bexcey) - (bexaey, cexbey) = (ab, bc); (cexdey, dexaey) -
  // (dexcey, aexdey) = (cd, da); (aexcey, bexdey) - (cexaey, dexbey) = (ac, bd).
  const __m128d pabbc = _mm_mul_pd(xab, ybc), qabbc = _mm_mul_pd(xbc, yab);
  const __m128d pcdda = _mm_mul_pd(xcd, yda), qcdda = _mm_mul_pd(xda, ycd);
  const __m128d pacbd = _mm_mul_pd(xab, ycd), qacbd = _mm_mul_pd(xcd, yab);
  const __m128d abbc = _mm_sub_pd(pabbc, qabbc), cdda = _mm_sub_pd(pcdda, qcdda), acbd = _mm_sub_pd(pacbd, qacbd);
  const __m128d bccd = _mm_shuffle_pd(abbc, cdda, 1), daab = _mm_shuffle_pd(cdda, abbc, 1);

  // (abc, bcd) = (aez bc - bez ac, bez cd - cez bd) + (cez ab, dez bc);
  // (cda, dab) = (cez da + dez ac, dez ab + aez bd) + (aez cd, bez da).
  const __m128d abcbcd =
      _mm_add_pd(_mm_sub_pd(_mm_mul_pd(zab, bccd), _mm_mul_pd(zbc, acbd)), _mm_mul_pd(zcd, abbc));
  const __m128d cdadab =
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(zcd, daab), _mm_mul_pd(zda, acbd)), _mm_mul_pd(zab, cdda));

  // (alift, blift) and (clift, dlift).
  const __m128d liftab = _mm_add_pd(_mm_add_pd(_mm_mul_pd(xab, xab), _mm_mul_pd(yab, yab)), _mm_mul_pd(zab, zab));
  const __m128d liftcd = _mm_add_pd(_mm_add_pd(_mm_mul_pd(xcd, xcd), _mm_mul_pd(ycd, ycd)), _mm_mul_pd(zcd, zcd));

  // (dlift abc - clift dab, blift cda - alift bcd), summed.
  const __m128d liftdb = _mm_unpackhi_pd(liftcd, liftab);    // (dlift, blift)
  const __m128d liftca = _mm_unpacklo_pd(liftcd, liftab);    // (clift, alift)
  const __m128d abccda = _mm_unpacklo_pd(abcbcd, cdadab);    // (abc, cda)
  const __m128d dabbcd = _mm_unpackhi_pd(cdadab, abcbcd);    // (dab, bcd)
  const __m128d halves = _mm_sub_pd(_mm_mul_pd(liftdb, abccda), _mm_mul_pd(liftca, dabbcd));

  const __m128d sign = _mm_set1_pd(-0.0);
  const auto abs = [sign](__m128d v) { return _mm_andnot_pd(sign, v); };
  const __m128d zabA = abs(zab), zbcA = abs(zbc), zcdA = abs(zcd), zdaA = abs(zda);
  const __m128d abbcA = _mm_add_pd(abs(pabbc), abs(qabbc));  // (abAbs, bcAbs)
  const __m128d cddaA = _mm_add_pd(abs(pcdda), abs(qcdda));  // (cdAbs, daAbs)
  const __m128d acbdA = _mm_add_pd(abs(pacbd), abs(qacbd));  // (acAbs, bdAbs)
  const __m128d bdacA = _mm_shuffle_pd(acbdA, acbdA, 1);
  const __m128d bccdA = _mm_shuffle_pd(abbcA, cddaA, 1), daabA = _mm_shuffle_pd(cddaA, abbcA, 1);
  // The first two terms of the permanent and the last two, before the
  // lifts: (cd bez + bd cez + bc dez, da cez + ac dez + cd aez) and
  // (ab dez + bd aez + da bez, bc aez + ac bez + ab cez).
  const __m128d first = _mm_mul_pd(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(cddaA, zbcA), _mm_mul_pd(bdacA, zcdA)), _mm_mul_pd(bccdA, zdaA)), liftab);
  const __m128d second = _mm_mul_pd(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(abbcA, zdaA), _mm_mul_pd(bdacA, zabA)), _mm_mul_pd(daabA, zbcA)), liftcd);

  double h[2], f[2], g[2];
  _mm_storeu_pd(h, halves);
  _mm_storeu_pd(f, first);
  _mm_storeu_pd(g, second);
  LiftedFilter<double> out;
  out.det = h[0] + h[1];
  out.permanent = ((f[0] + f[1]) + g[0]) + g[1];
  return out;
}
#endif

// Two's complement integers of N 64-bit limbs, least significant first:
// wide enough for the lifted determinant of 62-bit coordinates.
template <int N>
struct WideInt {
  std::uint64_t limb[N];
};

template <int N>
WideInt<N> Widen(__int128 v) {
  WideInt<N> r;
  const std::uint64_t fill = v < 0 ? ~std::uint64_t(0) : 0;
  r.limb[0] = static_cast<std::uint64_t>(v);
  for (int i = 1; i < N; ++i) r.limb[i] = i == 1 ? static_cast<std::uint64_t>(v >> 64) : fill;
  return r;
}

template <int N>
bool IsNegative(const WideInt<N>& a) {
  return (a.limb[N - 1] >> 63) != 0;
}

template <int N>
WideInt<N> Add(const WideInt<N>& a, const WideInt<N>& b) {
  WideInt<N> r;
  unsigned __int128 carry = 0;
  for (int i = 0; i < N; ++i) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a.limb[i]) + b.limb[i] + carry;
    r.limb[i] = static_cast<std::uint64_t>(t);
    carry = t >> 64;
  }
  return r;
}

template <int N>
WideInt<N> Negate(const WideInt<N>& a) {
  WideInt<N> r;
  unsigned __int128 carry = 1;
  for (int i = 0; i < N; ++i) {
    const unsigned __int128 t = static_cast<unsigned __int128>(~a.limb[i]) + carry;
    r.limb[i] = static_cast<std::uint64_t>(t);
    carry = t >> 64;
  }
  return r;
}

template <int N>
WideInt<N> Subtract(const WideInt<N>& a, const WideInt<N>& b) {
  return Add(a, Negate(b));
}

// a * b exactly; N holds the product (N >= A + B).
template <int N, int A, int B>
WideInt<N> Multiply(const WideInt<A>& a, const WideInt<B>& b) {
  static_assert(N >= A + B, "the product needs A + B limbs");
  const bool negative = IsNegative(a) != IsNegative(b);
  const WideInt<A> ma = IsNegative(a) ? Negate(a) : a;
  const WideInt<B> mb = IsNegative(b) ? Negate(b) : b;
  WideInt<N> r{};
  for (int i = 0; i < A; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < B; ++j) {
      const unsigned __int128 t =
          static_cast<unsigned __int128>(ma.limb[i]) * mb.limb[j] + r.limb[i + j] + carry;
      r.limb[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    r.limb[i + B] = carry;
  }
  return negative ? Negate(r) : r;
}

// z1 * m1 - z2 * m2 + z3 * m3 for 62-bit z and 125-bit minors (below 2^189).
WideInt<3> ScaledMinorSum(std::int64_t z1, __int128 m1, std::int64_t z2, __int128 m2, std::int64_t z3,
                          __int128 m3) {
  const WideInt<3> t1 = Multiply<3>(Widen<1>(z1), Widen<2>(m1));
  const WideInt<3> t2 = Multiply<3>(Widen<1>(z2), Widen<2>(m2));
  const WideInt<3> t3 = Multiply<3>(Widen<1>(z3), Widen<2>(m3));
  return Add(Subtract(t1, t2), t3);
}

__int128 Cross(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return static_cast<__int128>(a) * b - static_cast<__int128>(c) * d;
}

__int128 Lift(std::int64_t x, std::int64_t y, std::int64_t z) {
  return static_cast<__int128>(x) * x + static_cast<__int128>(y) * y + static_cast<__int128>(z) * z;
}

}  // namespace

bool InSphereSignByIntegers(const double* a, const double* b, const double* c, const double* d,
                            const double* e, int& sign) {
  const double* p[5] = {a, b, c, d, e};
  // Each nonzero coordinate is +-m 2^x for its integer significand m (the
  // implicit bit included) and x the exponent of its lowest significand bit;
  // its lowest set bit has weight 2^(x + tz(m)) and its magnitude is below
  // 2^(x + bits(m)).
  std::uint64_t significand[5][3];
  int shift[5][3];
  int lowest = std::numeric_limits<int>::max();
  int highest = std::numeric_limits<int>::min();
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &p[i][k], sizeof bits);
      const int field = static_cast<int>(bits >> 52 & 0x7ff);
      if (field == 0x7ff) return false;  // not finite
      std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
      if (field != 0) m |= std::uint64_t(1) << 52;
      significand[i][k] = m;
      if (m == 0) continue;
      const int tz = __builtin_ctzll(m);
      const int x = (field != 0 ? field : 1) - 1075;
      significand[i][k] = m >> tz;
      shift[i][k] = x + tz;
      lowest = std::min(lowest, x + tz);
      highest = std::max(highest, x + 64 - __builtin_clzll(m));
    }
  }
  if (highest == std::numeric_limits<int>::min()) {
    sign = 0;
    return true;
  }
  // Every coordinate times 2^-lowest is an integer below 2^(highest - lowest);
  // at most 2^61 keeps the differences within 62 bits.
  if (highest - lowest > 61) return false;
  std::int64_t v[5][3];
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t m = significand[i][k];
      const std::int64_t magnitude = m == 0 ? 0 : static_cast<std::int64_t>(m << (shift[i][k] - lowest));
      v[i][k] = std::signbit(p[i][k]) ? -magnitude : magnitude;
    }
  }
  std::int64_t t[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) t[i][k] = v[i][k] - v[4][k];
  const std::int64_t aex = t[0][0], aey = t[0][1], aez = t[0][2];
  const std::int64_t bex = t[1][0], bey = t[1][1], bez = t[1][2];
  const std::int64_t cex = t[2][0], cey = t[2][1], cez = t[2][2];
  const std::int64_t dex = t[3][0], dey = t[3][1], dez = t[3][2];

  // The filter's expression, every step exact: minors below 2^125, the
  // three-term sums below 2^189, the lifts below 2^126, the sum below 2^317.
  const __int128 ab = Cross(aex, bey, bex, aey), bc = Cross(bex, cey, cex, bey);
  const __int128 cd = Cross(cex, dey, dex, cey), da = Cross(dex, aey, aex, dey);
  const __int128 ac = Cross(aex, cey, cex, aey), bd = Cross(bex, dey, dex, bey);
  const WideInt<3> abc = ScaledMinorSum(aez, bc, bez, ac, cez, ab);
  const WideInt<3> bcd = ScaledMinorSum(bez, cd, cez, bd, dez, bc);
  const WideInt<3> cda = ScaledMinorSum(cez, da, -dez, ac, aez, cd);
  const WideInt<3> dab = ScaledMinorSum(dez, ab, -aez, bd, bez, da);

  const WideInt<5> dTerm = Multiply<5>(Widen<2>(Lift(dex, dey, dez)), abc);
  const WideInt<5> cTerm = Multiply<5>(Widen<2>(Lift(cex, cey, cez)), dab);
  const WideInt<5> bTerm = Multiply<5>(Widen<2>(Lift(bex, bey, bez)), cda);
  const WideInt<5> aTerm = Multiply<5>(Widen<2>(Lift(aex, aey, aez)), bcd);
  const WideInt<5> det = Add(Subtract(dTerm, cTerm), Subtract(bTerm, aTerm));

  if (IsNegative(det)) {
    sign = -1;
  } else {
    bool zero = true;
    for (std::uint64_t w : det.limb) zero = zero && w == 0;
    sign = zero ? 0 : 1;
  }
  return true;
}

namespace {

// The filter, and where it is not certain the stages after it: with
// signOnly the integers first, which give a value of the right sign only.
inline double InSphereStaged(const double* a, const double* b, const double* c, const double* d, const double* e,
                             bool signOnly) {
  predicate_counting::Count(predicate_counting::kInSphereCalls);

  const LiftedFilter<double> filter = LiftedDeterminant<double>(a, b, c, d, e);
  const double det = filter.det;
  const double permanent = filter.permanent;
  const double errbound = Constants().isperrboundA * permanent;
  if (det > errbound || -det > errbound) return det;

  predicate_counting::Count(predicate_counting::kInSphereAdaptive);
  // The integers decide every input whose coordinates fit, and cost less
  // than the extended filter (long double arithmetic is slow).
  int sign = 0;
  if (signOnly && InSphereSignByIntegers(a, b, c, d, e, sign)) return sign;
  double extended;
  if (InSphereExtended(a, b, c, d, e, extended)) return extended;
  return InSphereAdaptive(a, b, c, d, e, permanent);
}

}  // namespace

double InSphereSign(const double* a, const double* b, const double* c, const double* d,
                    const double* e) {
  return InSphereStaged(a, b, c, d, e, true);
}

double InSphere(const double* a, const double* b, const double* c, const double* d,
                const double* e) {
  return InSphereStaged(a, b, c, d, e, false);
}

bool InSphereExtended(const double* a, const double* b, const double* c, const double* d,
                      const double* e, double& result) {
  using Wide = long double;
  constexpr Wide eps = std::numeric_limits<Wide>::epsilon() / 2;
  if (std::numeric_limits<Wide>::digits <= std::numeric_limits<double>::digits) return false;

  const LiftedFilter<Wide> filter = LiftedDeterminant<Wide>(a, b, c, d, e);
  const Wide det = filter.det;
  const Wide permanent = filter.permanent;
  const Wide errbound = (16 + 224 * eps) * eps * permanent;
  if (!(det > errbound || -det > errbound)) return false;
  // The sign must survive the rounding back to double (no underflow to zero).
  result = static_cast<double>(det);
  return result != 0.0;
}


double InSphereAdaptive(const double* a, const double* b, const double* c, const double* d,
                        const double* e, double permanent) {
  const PredicateConstants& k = Constants();
  const double s = k.splitter;

  const double aex = a[0] - e[0], aey = a[1] - e[1], aez = a[2] - e[2];
  const double bex = b[0] - e[0], bey = b[1] - e[1], bez = b[2] - e[2];
  const double cex = c[0] - e[0], cey = c[1] - e[1], cez = c[2] - e[2];
  const double dex = d[0] - e[0], dey = d[1] - e[1], dez = d[2] - e[2];

  // The determinant of the rounded translated coordinates, exactly.
  double ab[4], bc[4], cd[4], da[4], ac[4], bd[4];
  CrossDifference(aex, bey, bex, aey, s, ab);
  CrossDifference(bex, cey, cex, bey, s, bc);
  CrossDifference(cex, dey, dex, cey, s, cd);
  CrossDifference(dex, aey, aex, dey, s, da);
  CrossDifference(aex, cey, cex, aey, s, ac);
  CrossDifference(bex, dey, dex, bey, s, bd);

  double abc[24], bcd[24], cda[24], dab[24];
  const int abcLen = SumOfScaledMinors(aez, bc, -bez, ac, cez, ab, abc);
  const int bcdLen = SumOfScaledMinors(bez, cd, -cez, bd, dez, bc, bcd);
  const int cdaLen = SumOfScaledMinors(cez, da, dez, ac, aez, cd, cda);
  const int dabLen = SumOfScaledMinors(dez, ab, aez, bd, bez, da, dab);

  double adet[288], bdet[288], cdet[288], ddet[288];
  const int aLen = LiftTimes<24>(aex, aey, aez, -1.0, bcdLen, bcd, adet);
  const int bLen = LiftTimes<24>(bex, bey, bez, 1.0, cdaLen, cda, bdet);
  const int cLen = LiftTimes<24>(cex, cey, cez, -1.0, dabLen, dab, cdet);
  const int dLen = LiftTimes<24>(dex, dey, dez, 1.0, abcLen, abc, ddet);

  double abdet[576], cddet[576], fin[1152];
  const int abLen = ExpansionSum(aLen, adet, bLen, bdet, abdet);
  const int cdLen = ExpansionSum(cLen, cdet, dLen, ddet, cddet);
  const int finLen = ExpansionSum(abLen, abdet, cdLen, cddet, fin);

  double det = ExpansionEstimate(finLen, fin);
  double errbound = k.isperrboundB * permanent;
  if (det >= errbound || -det >= errbound) return det;

  // The translation by -e was rounded; its errors (the tails) are all that
  // separates this determinant from the true one.
  const double aextail = TwoDiffTail(a[0], e[0], aex);
  const double aeytail = TwoDiffTail(a[1], e[1], aey);
  const double aeztail = TwoDiffTail(a[2], e[2], aez);
  const double bextail = TwoDiffTail(b[0], e[0], bex);
  const double beytail = TwoDiffTail(b[1], e[1], bey);
  const double beztail = TwoDiffTail(b[2], e[2], bez);
  const double cextail = TwoDiffTail(c[0], e[0], cex);
  const double ceytail = TwoDiffTail(c[1], e[1], cey);
  const double ceztail = TwoDiffTail(c[2], e[2], cez);
  const double dextail = TwoDiffTail(d[0], e[0], dex);
  const double deytail = TwoDiffTail(d[1], e[1], dey);
  const double deztail = TwoDiffTail(d[2], e[2], dez);
  if (aextail == 0.0 && aeytail == 0.0 && aeztail == 0.0 && bextail == 0.0 && beytail == 0.0 &&
      beztail == 0.0 && cextail == 0.0 && ceytail == 0.0 && ceztail == 0.0 && dextail == 0.0 &&
      deytail == 0.0 && deztail == 0.0) {
    return det;
  }

  // First-order correction: the determinant's derivative along the tails,
  // with the minors taken at their leading components.
  errbound = k.isperrboundC * permanent + k.resulterrbound * std::fabs(det);
  const double abeps = (aex * beytail + bey * aextail) - (aey * bextail + bex * aeytail);
  const double bceps = (bex * ceytail + cey * bextail) - (bey * cextail + cex * beytail);
  const double cdeps = (cex * deytail + dey * cextail) - (cey * dextail + dex * ceytail);
  const double daeps = (dex * aeytail + aey * dextail) - (dey * aextail + aex * deytail);
  const double aceps = (aex * ceytail + cey * aextail) - (aey * cextail + cex * aeytail);
  const double bdeps = (bex * deytail + dey * bextail) - (bey * dextail + dex * beytail);

  const double alift = aex * aex + aey * aey + aez * aez;
  const double blift = bex * bex + bey * bey + bez * bez;
  const double clift = cex * cex + cey * cey + cez * cez;
  const double dlift = dex * dex + dey * dey + dez * dez;
  const double abcLead = aez * bc[3] - bez * ac[3] + cez * ab[3];
  const double bcdLead = bez * cd[3] - cez * bd[3] + dez * bc[3];
  const double cdaLead = cez * da[3] + dez * ac[3] + aez * cd[3];
  const double dabLead = dez * ab[3] + aez * bd[3] + bez * da[3];
  const double abcEps = (aez * bceps - bez * aceps + cez * abeps) +
                        (aeztail * bc[3] - beztail * ac[3] + ceztail * ab[3]);
  const double bcdEps = (bez * cdeps - cez * bdeps + dez * bceps) +
                        (beztail * cd[3] - ceztail * bd[3] + deztail * bc[3]);
  const double cdaEps = (cez * daeps + dez * aceps + aez * cdeps) +
                        (ceztail * da[3] + deztail * ac[3] + aeztail * cd[3]);
  const double dabEps = (dez * abeps + aez * bdeps + bez * daeps) +
                        (deztail * ab[3] + aeztail * bd[3] + beztail * da[3]);
  const double aliftEps = aex * aextail + aey * aeytail + aez * aeztail;
  const double bliftEps = bex * bextail + bey * beytail + bez * beztail;
  const double cliftEps = cex * cextail + cey * ceytail + cez * ceztail;
  const double dliftEps = dex * dextail + dey * deytail + dez * deztail;

  det += ((blift * cdaEps + dlift * abcEps) - (alift * bcdEps + clift * dabEps)) +
         2.0 * ((bliftEps * cdaLead + dliftEps * abcLead) -
                (aliftEps * bcdLead + cliftEps * dabLead));
  if (det >= errbound || -det >= errbound) return det;

  predicate_counting::Count(predicate_counting::kInSphereExact);
  return InSphereExact(a, b, c, d, e);
}

double InSphereExact(const double* a, const double* b, const double* c, const double* d,
                     const double* e) {
  // The determinant of the 5x5 matrix with rows (x, y, z, x^2 + y^2 + z^2, 1),
  // equal to the translated 4x4 one, expanded along the lift column:
  //   det = sum over m of (-1)^(m+1) |p_m|^2 O(the other four points),
  // m = 0..4 over a..e, where O(p, q, r, s) is the determinant of the rows
  // (x, y, z, 1), itself expanded along z into the 3x3 determinants
  // T(p, q, r) of the rows (x, y, 1), each a sum of three 2x2 minors.
  const double s = Constants().splitter;
  const double* p[5] = {a, b, c, d, e};

  // minors[i][j] = x_i y_j - x_j y_i for i < j.
  double minors[5][5][4];
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) CrossDifference(p[i][0], p[j][1], p[j][0], p[i][1], s, minors[i][j]);
  }

  // T(i, j, k) = minor(i, j) + minor(j, k) - minor(i, k) for i < j < k.
  double triple[10][12];
  int tripleLen[10];
  int tripleAt[5][5][5];
  int t = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) {
      for (int k = j + 1; k < 5; ++k, ++t) {
        double negIk[4], sum8[8];
        NegateExpansion(4, minors[i][k], negIk);
        const int n = ExpansionSum(4, minors[i][j], 4, minors[j][k], sum8);
        tripleLen[t] = ExpansionSum(n, sum8, 4, negIk, triple[t]);
        tripleAt[i][j][k] = t;
      }
    }
  }

  double acc[2][5760];
  int accLen = 0;
  int cur = 0;
  for (int m = 0; m < 5; ++m) {
    int q[4];
    for (int i = 0, n = 0; i < 5; ++i) {
      if (i != m) q[n++] = i;
    }
    // O = z_q0 T(q1 q2 q3) - z_q1 T(q0 q2 q3) + z_q2 T(q0 q1 q3) - z_q3 T(q0 q1 q2).
    const int omitted[4][3] = {
        {q[1], q[2], q[3]}, {q[0], q[2], q[3]}, {q[0], q[1], q[3]}, {q[0], q[1], q[2]}};
    double scaled[4][24];
    int scaledLen[4];
    for (int r = 0; r < 4; ++r) {
      const int tr = tripleAt[omitted[r][0]][omitted[r][1]][omitted[r][2]];
      const double z = (r % 2 == 0) ? p[q[r]][2] : -p[q[r]][2];
      scaledLen[r] = ScaleExpansion(tripleLen[tr], triple[tr], z, scaled[r]);
    }
    double sum48a[48], sum48b[48], orient[96];
    const int na = ExpansionSum(scaledLen[0], scaled[0], scaledLen[1], scaled[1], sum48a);
    const int nb = ExpansionSum(scaledLen[2], scaled[2], scaledLen[3], scaled[3], sum48b);
    const int orientLen = ExpansionSum(na, sum48a, nb, sum48b, orient);

    double lifted[1152];
    const double sign = (m % 2 == 0) ? -1.0 : 1.0;
    const int liftedLen = LiftTimes<96>(p[m][0], p[m][1], p[m][2], sign, orientLen, orient, lifted);
    if (m == 0) {
      for (int i = 0; i < liftedLen; ++i) acc[cur][i] = lifted[i];
      accLen = liftedLen;
    } else {
      accLen = ExpansionSum(accLen, acc[cur], liftedLen, lifted, acc[1 - cur]);
      cur = 1 - cur;
    }
  }
  return acc[cur][accLen - 1];
}

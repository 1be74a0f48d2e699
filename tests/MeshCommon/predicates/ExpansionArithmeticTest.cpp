/*
 * Checks the error-free floating-point operations, and the expansions built from them, against
 * exact 128-bit integer sums and products. Doubles reach the integer side through ToInt, and whole
 * expansions through ValueOf, which first scales by 2^64 so that no fraction is left.
 * RandomExpansion builds its inputs with ExpansionSum itself, so the sum test checks those inputs
 * with ExpectWellFormed before it uses them. The ranges of the random numbers keep every integer
 * result inside __int128.
 */
#include "MeshCommon/predicates/ExpansionArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "MeshCommon/predicates/PredicateConstants.h"
#include "tests/MeshCommon/predicates/IntegerDeterminants.h"

namespace {

using predicate_test::Int128;

// Integer-valued doubles below 2^127 convert to __int128 exactly.
Int128 ToInt(double v) {
  const double mag = std::fabs(v);
  // Splitting at 2^64 is exact: hi takes the bits from 2^64 up and lo the remaining ones, so each
  // fits an unsigned 64-bit integer. The sign is put back at the end, since a negative double must
  // not be converted to unsigned.
  const double hi = std::floor(std::ldexp(mag, -64));
  const double lo = mag - std::ldexp(hi, 64);
  const Int128 value = (Int128(static_cast<unsigned long long>(hi)) << 64) +
                       Int128(static_cast<unsigned long long>(lo));
  return v < 0 ? -value : value;
}

// The random expansions below hold multiples of 2^-64 below 2^45, so their
// values times 2^64 are integers below 2^113.
Int128 ValueOf(const std::vector<double>& e) {
  Int128 sum = 0;
  for (double c : e) sum += ToInt(std::ldexp(c, 64));
  return sum;
}

// Exponent of the highest and lowest set bit of a nonzero double.
int HighBit(double v) { return std::ilogb(v); }
// Lowers exp until 2^exp divides v. For 6, fmod(6, 4) is 2 and fmod(6, 2) is 0, giving 1, while
// HighBit(6) is 2. Zero has no such bit and must not be passed.
int LowBit(double v) {
  int exp = std::ilogb(v);
  double m = std::fabs(v);
  while (std::fmod(m, std::ldexp(1.0, exp)) != 0.0) --exp;
  return exp;
}

// Nonoverlapping, increasing magnitude, no zero unless the single component
// of a zero expansion.
void ExpectWellFormed(const std::vector<double>& h) {
  ASSERT_FALSE(h.empty());
  if (h.size() == 1) return;
  // Zeros are ruled out first because HighBit and LowBit need nonzero values. A failed ASSERT
  // leaves only this helper; the calling test runs on.
  for (size_t i = 0; i < h.size(); ++i) ASSERT_NE(h[i], 0.0) << "component " << i;
  for (size_t i = 0; i + 1 < h.size(); ++i) {
    // {1, 2} passes, as bit 0 is below bit 1; {1, 3} fails, as both components use bit 0.
    ASSERT_LT(HighBit(h[i]), LowBit(h[i + 1])) << "components " << i << " and " << i + 1 << " overlap";
  }
}

// A random expansion: the exact sum of count random dyadic numbers of random
// sizes (multiples of 2^-64 below 2^45), built up one component at a time.
std::vector<double> RandomExpansion(std::mt19937_64& rng, int count, bool addZeros) {
  std::uniform_int_distribution<int> length(1, 53);
  std::uniform_int_distribution<int> shift(-64, 45 - 53);
  std::vector<double> e{0.0};
  for (int i = 0; i < count; ++i) {
    // Keeps 1 to 53 random bits, so the conversion to double is exact; setting the lowest bit
    // makes the term nonzero.
    const std::uint64_t bits = rng() >> (64 - length(rng));
    double term = std::ldexp(static_cast<double>(bits | 1), shift(rng));
    if (rng() & 1) term = -term;
    std::vector<double> h(e.size() + 1);
    // h has room for one component more than e, then shrinks to the count that ExpansionSum
    // returns.
    h.resize(ExpansionSum(int(e.size()), e.data(), 1, &term, h.data()));
    e = h;
  }
  if (addZeros) e.insert(e.begin(), 0.0);  // zero components are allowed on input
  return e;
}

TEST(ExpansionArithmetic, TwoTermOperationsAreErrorFree) {
  const double splitter = InitPredicateConstants().splitter;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> big(-(std::int64_t(1) << 62), std::int64_t(1) << 62);
  std::uniform_int_distribution<std::int64_t> factor(-(std::int64_t(1) << 50), std::int64_t(1) << 50);
  for (int i = 0; i < 20000; ++i) {
    // The shift by 0 to 59 bits varies the size of b, so the roundoff y ranges from nothing to
    // many bits.
    const double a = double(big(rng)), b = double(big(rng) >> (rng() % 60));
    double x, y;
    expansion::TwoSum(a, b, x, y);
    ASSERT_EQ(x, a + b);
    ASSERT_TRUE(ToInt(x) + ToInt(y) == ToInt(a) + ToInt(b)) << a << " + " << b;
    expansion::TwoDiff(a, b, x, y);
    ASSERT_TRUE(ToInt(x) + ToInt(y) == ToInt(a) - ToInt(b)) << a << " - " << b;
    // FastTwoSum is exact only if the first operand is at least as large in magnitude.
    if (std::fabs(a) >= std::fabs(b)) {
      expansion::FastTwoSum(a, b, x, y);
      ASSERT_TRUE(ToInt(x) + ToInt(y) == ToInt(a) + ToInt(b));
    }

    // Factors up to 2^50 keep products within 2^100 and the difference of two within 2^101.
    const double p = double(factor(rng)), q = double(factor(rng) >> (rng() % 50));
    expansion::TwoProduct(p, q, splitter, x, y);
    ASSERT_EQ(x, p * q);
    ASSERT_TRUE(ToInt(x) + ToInt(y) == ToInt(p) * ToInt(q)) << p << " * " << q;

    const double r = double(factor(rng)), s = double(factor(rng));
    double m[4];
    expansion::CrossDifference(p, q, r, s, splitter, m);
    ASSERT_TRUE(ToInt(m[0]) + ToInt(m[1]) + ToInt(m[2]) + ToInt(m[3]) ==
                ToInt(p) * ToInt(q) - ToInt(r) * ToInt(s));
  }
}

TEST(ExpansionArithmetic, SumAndScaleAreExactAndWellFormed) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> count(1, 12);
  // Values times 2^64 stay below 2^113, so a factor up to 2^12 keeps the scaled ones below 2^125,
  // within ToInt's range.
  std::uniform_int_distribution<std::int64_t> factor(-(std::int64_t(1) << 12), std::int64_t(1) << 12);
  for (int i = 0; i < 5000; ++i) {
    const std::vector<double> e = RandomExpansion(rng, count(rng), i % 3 == 0);
    const std::vector<double> f = RandomExpansion(rng, count(rng), i % 5 == 0);
    // Skips the zero that addZeros put in front, but keeps the single component of a zero
    // expansion.
    ExpectWellFormed({e.begin() + (e.size() > 1 && e[0] == 0.0 ? 1 : 0), e.end()});

    std::vector<double> h(e.size() + f.size());
    h.resize(ExpansionSum(int(e.size()), e.data(), int(f.size()), f.data(), h.data()));
    ExpectWellFormed(h);
    ASSERT_TRUE(ValueOf(h) == ValueOf(e) + ValueOf(f));
    // The largest nonoverlapping component outweighs all the others together, so the rounded
    // estimate must still have the exact sign.
    ASSERT_EQ(predicate_test::Sign(ExpansionEstimate(int(h.size()), h.data())),
              predicate_test::Sign(ValueOf(h)));

    const double b = double(factor(rng));
    std::vector<double> scaled(2 * e.size());
    scaled.resize(ScaleExpansion(int(e.size()), e.data(), b, scaled.data()));
    ExpectWellFormed(scaled);
    ASSERT_TRUE(ValueOf(scaled) == ValueOf(e) * ToInt(b));
  }
}

TEST(ExpansionArithmetic, ZeroResultsAreOneZeroComponent) {
  std::mt19937_64 rng(3);
  const std::vector<double> e = RandomExpansion(rng, 8, false);
  std::vector<double> negated(e.size());
  NegateExpansion(int(e.size()), e.data(), negated.data());
  std::vector<double> h(2 * e.size());
  // Every component cancels against its negation, yet the count is 1, not 0, in line with the
  // nonempty rule of ExpectWellFormed.
  ASSERT_EQ(ExpansionSum(int(e.size()), e.data(), int(e.size()), negated.data(), h.data()), 1);
  EXPECT_EQ(h[0], 0.0);
  ASSERT_EQ(ScaleExpansion(int(e.size()), e.data(), 0.0, h.data()), 1);
  EXPECT_EQ(h[0], 0.0);
  const double zeros[3] = {0.0, 0.0, 0.0};
  ASSERT_EQ(ExpansionSum(3, zeros, 3, zeros, h.data()), 1);
  EXPECT_EQ(h[0], 0.0);
}

}  // namespace

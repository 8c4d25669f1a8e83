#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "runtime/guest_fpu.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }
uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }

// ------------------------------------------------------ integer conversions

struct ConversionCase {
  double in;
  int32_t truncated;
  int32_t rounded;
};

TEST(GuestFpu, ConversionsToInt32SaturateAndMapNaNToMin) {
  const ConversionCase cases[] = {
      {kNaN, INT32_MIN, INT32_MIN},
      {-kNaN, INT32_MIN, INT32_MIN},
      {kInf, INT32_MAX, INT32_MAX},
      {-kInf, INT32_MIN, INT32_MIN},
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {5e-324, 0, 0},
      {0.5, 0, 0},
      {-0.5, 0, 0},
      {0.49999999999999994, 0, 0},
      {1.5, 1, 2},
      {2.5, 2, 2},
      {3.5, 3, 4},
      {-1.5, -1, -2},
      {-2.5, -2, -2},
      {-1.9, -1, -2},
      {1e10, INT32_MAX, INT32_MAX},
      {-1e10, INT32_MIN, INT32_MIN},
      {2147483647.0, INT32_MAX, INT32_MAX},
      {2147483647.4, INT32_MAX, INT32_MAX},
      {2147483647.5, INT32_MAX, INT32_MAX},  // rounds to 2^31, saturates
      {2147483647.99, INT32_MAX, INT32_MAX},
      {2147483648.0, INT32_MAX, INT32_MAX},
      {2147483646.5, 2147483646, 2147483646},
      {-2147483647.5, -2147483647, -2147483648},
      {-2147483648.0, INT32_MIN, INT32_MIN},
      {-2147483648.5, INT32_MIN, INT32_MIN},  // the tie goes to the even -2^31
      {-2147483648.99, INT32_MIN, INT32_MIN},
      {-2147483649.0, INT32_MIN, INT32_MIN},
      {-2147483649.5, INT32_MIN, INT32_MIN},
      {4503599627370497.0, INT32_MAX, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.in);
    EXPECT_EQ(truncateToInt32(c.in), c.truncated);
    EXPECT_EQ(roundToInt32(c.in), c.rounded);
  }
}

// --------------------------------------------------------------- frsp

TEST(GuestFpu, RoundToSingleRoundsToNearestEven) {
  struct Case {
    double in;
    double out;
  };
  const Case cases[] = {
      {1.5, 1.5},
      {0x1.000001p0, 1.0},                     // halfway, to even
      {0x1.000003p0, 0x1.000004p0},            // halfway, to even
      {0x1.0000010000001p0, 0x1.000002p0},     // just above halfway
      {0x1.0000017ffffffp0, 0x1.000002p0},
      {0x1.0000008p0, 1.0},
      {0.1, double(0.1f)},
      {-0.1, double(-0.1f)},
      {0x1.fffffep127, 0x1.fffffep127},
      {0x1.fffffefffffffp127, 0x1.fffffep127},  // below the overflow threshold
      {0x1.ffffffp127, kInf},                   // halfway to 2^128: overflows
      {1e300, kInf},
      {-1e300, -kInf},
      {kInf, kInf},
      {0x1p-149, 0x1p-149},
      {0x1p-150, 0.0},                          // halfway to the least subnormal
      {0x1.0000000000001p-150, 0x1p-149},
      {0x1.8p-149, 0x1p-148},                   // halfway, to even
      {0x1p-1000, 0.0},
      {-0x1p-1000, -0.0},
      {0x1.fffffcp-127, 0x1.fffffcp-127},       // largest subnormal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.in);
    EXPECT_EQ(bitsOf(roundToSingle(c.in)), bitsOf(c.out));
  }
  EXPECT_TRUE(std::isnan(roundToSingle(kNaN)));
  EXPECT_EQ(bitsOf(roundToSingle(-0.0)), bitsOf(-0.0));
}

// ----------------------------------------------------------- compares

struct CrBits {
  uint8_t lt, gt, eq, so;
  bool operator==(const CrBits&) const = default;
};

CrBits fieldOf(const GuestCpuContext& ctx, int field) {
  const uint8_t* f = &ctx.cr[field * 4];
  return {f[0], f[1], f[2], f[3]};
}

void PrintTo(const CrBits& b, std::ostream* os) {
  *os << "LT=" << int(b.lt) << " GT=" << int(b.gt) << " EQ=" << int(b.eq) << " SO=" << int(b.so);
}

TEST(GuestFpu, IntegerComparesSetTheirFieldAndCopySummaryOverflow) {
  struct Case {
    uint32_t a, b;
    uint32_t so;
    CrBits asSigned, asUnsigned;
  };
  const Case cases[] = {
      {1, 2, 0, {1, 0, 0, 0}, {1, 0, 0, 0}},
      {2, 1, 1, {0, 1, 0, 1}, {0, 1, 0, 1}},
      {7, 7, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
      {7, 7, 1, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {0xFFFFFFFF, 1, 0, {1, 0, 0, 0}, {0, 1, 0, 0}},
      {0x80000000, 0x7FFFFFFF, 0, {1, 0, 0, 0}, {0, 1, 0, 0}},
      {0, 0x80000000, 1, {0, 1, 0, 1}, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    for (int field : {0, 3, 7}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.a << " vs " << c.b << " field " << field);
      GuestCpuContext ctx{};
      std::memset(ctx.cr, 1, sizeof ctx.cr);
      ctx.xerSo = c.so;
      GuestCpuContext expected = ctx;

      compareSigned(ctx, field, int32_t(c.a), int32_t(c.b));
      EXPECT_EQ(fieldOf(ctx, field), c.asSigned);
      std::memcpy(&expected.cr[field * 4], &ctx.cr[field * 4], 4);
      EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << "only the field changes";

      std::memset(ctx.cr, 1, sizeof ctx.cr);
      compareUnsigned(ctx, field, c.a, c.b);
      EXPECT_EQ(fieldOf(ctx, field), c.asUnsigned);
      std::memcpy(&expected.cr[field * 4], &ctx.cr[field * 4], 4);
      EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << "only the field changes";
    }
  }
}

TEST(GuestFpu, FloatCompareSetsFieldAndReplacesOnlyTheConditionCode) {
  struct Case {
    double a, b;
    CrBits bits;
    uint32_t fpcc;
  };
  const Case cases[] = {
      {1.0, 2.0, {1, 0, 0, 0}, 0x8000},
      {2.0, 1.0, {0, 1, 0, 0}, 0x4000},
      {1.0, 1.0, {0, 0, 1, 0}, 0x2000},
      {-0.0, 0.0, {0, 0, 1, 0}, 0x2000},
      {5e-324, 0.0, {0, 1, 0, 0}, 0x4000},
      {kInf, 1e308, {0, 1, 0, 0}, 0x4000},
      {-kInf, -1e308, {1, 0, 0, 0}, 0x8000},
      {kInf, kInf, {0, 0, 1, 0}, 0x2000},
      {1.0, kNaN, {0, 0, 0, 1}, 0x1000},
      {kNaN, 1.0, {0, 0, 0, 1}, 0x1000},
      {kNaN, kNaN, {0, 0, 0, 1}, 0x1000},
      {-kNaN, kInf, {0, 0, 0, 1}, 0x1000},
  };
  for (uint32_t before : {0x00000000u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b << " fpscr " << std::hex << before);
      GuestCpuContext ctx{};
      std::memset(ctx.cr, 1, sizeof ctx.cr);
      ctx.fpscr = before;
      ctx.xerSo = 0;
      GuestCpuContext expected = ctx;
      compareFloat(ctx, 6, c.a, c.b);
      EXPECT_EQ(fieldOf(ctx, 6), c.bits);
      EXPECT_EQ(ctx.fpscr, (before & ~0xF000u) | c.fpcc);
      std::memcpy(&expected.cr[24], &ctx.cr[24], 4);
      expected.fpscr = ctx.fpscr;
      EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << "nothing else changes";
    }
  }
}

// -------------------------------------------------- fused multiply-add

// The exact value of a*c + b for finite singles, and its correct rounding.
// Every such value is an integer multiple of 2^-298 (the square of the least
// subnormal) below 2^257, so it fits a 576-bit fixed-point magnitude.
class ExactSum {
 public:
  static constexpr int kFractionBits = 298;

  // a*c + b, exactly; all three finite.
  static ExactSum multiplyAdd(float a, float c, float b) {
    ExactSum product;
    const Parts pa = split(a), pc = split(c);
    product.negative_ = pa.negative != pc.negative;
    product.place(pa.significand * pc.significand, pa.exponent + pc.exponent);
    product.zeroIsNegative_ = product.negative_;

    ExactSum addend;
    const Parts pb = split(b);
    addend.negative_ = pb.negative;
    addend.place(pb.significand, pb.exponent);

    ExactSum sum;
    if (product.negative_ == addend.negative_) {
      sum = product;
      sum.add(addend);
    } else if (compareMagnitude(product, addend) >= 0) {
      sum = product;
      sum.subtract(addend);
    } else {
      sum = addend;
      sum.subtract(product);
    }
    // An exact zero is negative only as -0 + -0; a cancellation gives +0.
    sum.zeroIsNegative_ = product.zeroIsNegative_ && pb.negative;
    return sum;
  }

  // Round to nearest, ties to even, with the single format's subnormals and
  // overflow to infinity.
  float toSingle() const {
    const int top = highestBit();
    if (top < 0) return zeroIsNegative_ ? -0.0f : 0.0f;
    const int exponent = top - kFractionBits;                    // value in [2^e, 2^(e+1))
    const int quantum = std::max(exponent - 23, -149);           // weight of the last kept bit
    const int cut = quantum + kFractionBits;                     // its position in the magnitude
    uint64_t kept = 0;
    for (int i = top; i >= cut; --i) kept = kept << 1 | bit(i);
    const bool half = bit(cut - 1);
    const bool sticky = anyBelow(cut - 1);
    if (half && (sticky || (kept & 1))) ++kept;
    // kept <= 2^24, so kept * 2^quantum is exact in double and either a
    // single or at least 2^128.
    const double value = std::ldexp(double(kept), quantum);
    const float magnitude = value >= 0x1p128 ? kInff : float(value);
    return negative_ ? -magnitude : magnitude;
  }

 private:
  struct Parts {
    bool negative;
    uint64_t significand;
    int exponent;  // value = significand * 2^exponent
  };

  static Parts split(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t biased = bits >> 23 & 0xFF;
    const uint32_t fraction = bits & 0x7FFFFF;
    if (biased == 0) return {bits >> 31 != 0, fraction, -149};
    return {bits >> 31 != 0, fraction | 0x800000u, int(biased) - 150};
  }

  void place(uint64_t significand, int exponent) {
    const int shift = exponent + kFractionBits;
    EXPECT_GE(shift, 0);
    const int word = shift / 64, offset = shift % 64;
    words_[word] |= significand << offset;
    if (offset != 0 && word + 1 < int(words_.size())) words_[word + 1] |= significand >> (64 - offset);
  }

  void add(const ExactSum& other) {
    unsigned carry = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      const unsigned __int128 s = (unsigned __int128)words_[i] + other.words_[i] + carry;
      words_[i] = uint64_t(s);
      carry = unsigned(s >> 64);
    }
    EXPECT_EQ(carry, 0u);
  }

  void subtract(const ExactSum& other) {  // |this| >= |other|
    unsigned borrow = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      const uint64_t o = other.words_[i];
      const uint64_t d = words_[i] - o - borrow;
      borrow = (words_[i] < o || (words_[i] == o && borrow)) ? 1 : 0;
      words_[i] = d;
    }
    EXPECT_EQ(borrow, 0u);
  }

  static int compareMagnitude(const ExactSum& x, const ExactSum& y) {
    for (size_t i = x.words_.size(); i-- > 0;) {
      if (x.words_[i] != y.words_[i]) return x.words_[i] < y.words_[i] ? -1 : 1;
    }
    return 0;
  }

  int highestBit() const {
    for (size_t i = words_.size(); i-- > 0;) {
      if (words_[i]) return int(i) * 64 + 63 - std::countl_zero(words_[i]);
    }
    return -1;
  }

  bool bit(int i) const { return i >= 0 && (words_[size_t(i) / 64] >> (i % 64) & 1); }

  bool anyBelow(int i) const {  // any bit at a position < i
    for (int w = 0; w * 64 < i; ++w) {
      const int n = std::min(64, i - w * 64);
      const uint64_t mask = n == 64 ? ~0ull : (1ull << n) - 1;
      if (words_[size_t(w)] & mask) return true;
    }
    return false;
  }

  std::array<uint64_t, 9> words_{};
  bool negative_ = false;
  bool zeroIsNegative_ = false;
};

float exactMultiplyAdd(float a, float c, float b) { return ExactSum::multiplyAdd(a, c, b).toSingle(); }

// The single rounding that the routine must avoid: to double, then to single.
float doubleRoundedMultiplyAdd(float a, float c, float b) {
  return float(std::fma(double(a), double(c), double(b)));
}

void expectMatchesExact(float a, float c, float b) {
  const float want = exactMultiplyAdd(a, c, b);
  const float got = fusedMultiplyAddSingle(a, c, b);
  EXPECT_EQ(bitsOf(got), bitsOf(want)) << std::hexfloat << a << " * " << c << " + " << b << ": got " << got
                                       << ", want " << want;
}

TEST(GuestFpu, ExactReferenceRoundsKnownValues) {
  struct Case {
    float a, c, b, want;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 2.0f},
      {3.0f, 0.5f, -1.5f, 0.0f},
      {-0.0f, 1.0f, -0.0f, -0.0f},
      {-0.0f, 1.0f, 0.0f, 0.0f},
      {0x1p-149f, 0.5f, 0.0f, 0.0f},          // halfway to zero, to even
      {0x1p-149f, 1.5f, 0.0f, 0x1p-148f},     // halfway, to even
      {-0x1p-149f, 0x1p-149f, 0.0f, -0.0f},
      {0x1.fffffep127f, 2.0f, -0x1.fffffep127f, 0x1.fffffep127f},
      {0x1.fffffep127f, 0x1.fffffep127f, 0.0f, kInff},
      {65535.0f, 65537 * 0x1p-56f, 0x1.000002p0f, 0x1.000002p0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitsOf(exactMultiplyAdd(c.a, c.c, c.b)), bitsOf(c.want))
        << std::hexfloat << c.a << " * " << c.c << " + " << c.b;
  }
}

TEST(GuestFpu, FusedMultiplyAddRoundsOnceWhereDoubleRoundingFails) {
  // 65535 * 65537 * 2^-56 = 2^-24 - 2^-56: just below the midpoint between
  // 1 + 2^-23 and 1 + 2^-22. Rounding first to double lands on the midpoint.
  const float a = 65535.0f, c = 65537 * 0x1p-56f, b = 0x1.000002p0f;
  EXPECT_EQ(fusedMultiplyAddSingle(a, c, b), 0x1.000002p0f);
  EXPECT_EQ(doubleRoundedMultiplyAdd(a, c, b), 0x1.000004p0f);
}

// Products m1 * m2 = 2^j +- 1 of two significands (j >= 30): put half an ulp
// of b away from b, a*c + b lies within 2^-53 relative of a midpoint between
// two singles, where rounding first to double lands on the midpoint itself.
TEST(GuestFpu, FusedMultiplyAddMatchesExactRoundingNearMidpoints) {
  struct Factors {
    uint32_t m1, m2;
    int j;
    int sign;  // m1 * m2 = 2^j + sign
  };
  const Factors factors[] = {
      {32767, 32769, 30, -1},      {32513, 33025, 30, +1},      {65535, 65537, 32, -1},
      {641, 6700417, 32, +1},      {14329, 599479, 33, -1},     {62571, 137283, 33, +1},
      {122921, 279527, 35, -1},    {132913, 258513, 35, +1},    {262143, 262145, 36, -1},
      {104353, 658529, 36, +1},    {647089, 849583, 39, -1},    {1048575, 1048577, 40, -1},
      {2095105, 2099201, 42, +1},  {2099863, 4188889, 43, -1},  {5058487, 6955513, 45, -1},
      {8384513, 8392705, 46, +1},  {10610063, 13264529, 47, -1},
  };
  std::mt19937_64 rng(12345);
  int doubleRoundingErrors = 0;
  for (const auto& f : factors) {
    ASSERT_EQ(int64_t(f.m1) * f.m2, (int64_t(1) << f.j) + f.sign);
    for (int trial = 0; trial < 2000; ++trial) {
      // b: a random significand (odd or even), normal or subnormal, whose
      // last bit weighs 2^u. The product's leading bit goes one below, at or
      // one above b's half ulp 2^(u-1): 2^j - 1 is hard one below, 2^j + 1 at.
      const bool subnormal = rng() % 4 == 0;
      const uint32_t mb = subnormal ? uint32_t(1 + rng() % 0x7FFFFF) : uint32_t(0x800000 | (rng() & 0x7FFFFF));
      const int u = subnormal ? -149 : int(rng() % 160) - 63;
      const int shift = int(rng() % 3) - 1;
      const int productTop = u - 1 + shift;  // exponent of the product's leading bit
      const int productLow = productTop - (f.j - (f.sign < 0 ? 1 : 0));
      // Share the product's exponent between a and c so both stay normal.
      const int split = productLow / 2 + int(rng() % 21) - 10;
      const float a = std::ldexp(float(f.m1), split);
      const float c = std::ldexp(float(f.m2), productLow - split);
      ASSERT_EQ(double(a) * double(c), std::ldexp(double(f.m1) * f.m2, productLow));
      float b = std::ldexp(float(mb), u);
      if (rng() & 1) b = -b;
      const float signedA = (rng() & 1) ? -a : a;
      expectMatchesExact(signedA, c, b);
      expectMatchesExact(signedA, c, -b);
      if (doubleRoundedMultiplyAdd(signedA, c, b) != exactMultiplyAdd(signedA, c, b)) ++doubleRoundingErrors;
    }
  }
  // The cases are hard: rounding through double gets some of them wrong.
  EXPECT_GT(doubleRoundingErrors, 0);
}

float randomFinite(std::mt19937_64& rng) {
  for (;;) {
    const float x = std::bit_cast<float>(uint32_t(rng()));
    if (std::isfinite(x)) return x;
  }
}

float randomNear(std::mt19937_64& rng, int minExponent, int maxExponent) {
  const int e = minExponent + int(rng() % uint64_t(maxExponent - minExponent + 1));
  const float x = std::ldexp(float(0x800000 | (rng() & 0x7FFFFF)), e - 23);
  return (rng() & 1) ? -x : x;
}

TEST(GuestFpu, FusedMultiplyAddMatchesExactRoundingOnRandomOperands) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    // Anything finite: mostly one term dominates, with overflow and underflow.
    expectMatchesExact(randomFinite(rng), randomFinite(rng), randomFinite(rng));

    // Terms of similar size: carries and partial cancellation.
    const float a = randomNear(rng, -10, 10), c = randomNear(rng, -10, 10);
    const int pe = std::ilogb(a) + std::ilogb(c);
    expectMatchesExact(a, c, randomNear(rng, pe - 30, pe + 30));

    // Near-total cancellation: b within a few ulps of -(a*c).
    const float p = float(double(a) * double(c));
    const float near = std::bit_cast<float>(std::bit_cast<uint32_t>(-p) + uint32_t(rng() % 7) - 3);
    expectMatchesExact(a, c, near);

    // Results among and around the subnormals.
    const float ta = randomNear(rng, -75, -60), tc = randomNear(rng, -90, -60);
    expectMatchesExact(ta, tc, randomNear(rng, -149, -120));
    expectMatchesExact(ta, tc, std::bit_cast<float>(uint32_t(rng() % 0x1000000) | uint32_t(rng() & 1) << 31));

    // Around the overflow threshold.
    const float ha = randomNear(rng, 60, 64), hc = randomNear(rng, 60, 64);
    expectMatchesExact(ha, hc, randomNear(rng, 100, 127));
  }
}

TEST(GuestFpu, FusedMultiplyAddSpecialOperands) {
  struct Case {
    float a, c, b;
    float want;  // NaN: any NaN
  };
  const Case cases[] = {
      {kNaNf, 1.0f, 1.0f, kNaNf},
      {1.0f, 1.0f, kNaNf, kNaNf},
      {kInff, 0.0f, 1.0f, kNaNf},
      {kInff, 1.0f, -kInff, kNaNf},
      {kInff, 2.0f, 1e30f, kInff},
      {-kInff, 2.0f, 1e30f, -kInff},
      {1.0f, 1.0f, -kInff, -kInff},
      {0x1p100f, 0x1p100f, -kInff, -kInff},
      {0x1p100f, 0x1p100f, 0.0f, kInff},
      {-0x1p100f, 0x1p100f, 0.0f, -kInff},
      {-0.0f, 0.0f, -0.0f, -0.0f},
      {-0.0f, -0.0f, -0.0f, 0.0f},
      {1.0f, 1.0f, -1.0f, 0.0f},
      {-1.0f, 1.0f, 1.0f, 0.0f},
      {0x1p-149f, -0x1p-149f, 0x1p-149f, 0x1p-149f},
      {0x1p-149f, -0x1p-149f, -0.0f, -0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.a << " * " << c.c << " + " << c.b);
    const float got = fusedMultiplyAddSingle(c.a, c.c, c.b);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(bitsOf(got), bitsOf(c.want));
    }
  }
}

TEST(GuestFpu, SubtractingAndNegatedFormsRoundOnce) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    const float a = randomNear(rng, -20, 20), c = randomNear(rng, -20, 20);
    const float b = randomNear(rng, std::ilogb(a) + std::ilogb(c) - 30, std::ilogb(a) + std::ilogb(c) + 30);
    SCOPED_TRACE(testing::Message() << std::hexfloat << a << " * " << c << " , " << b);
    EXPECT_EQ(bitsOf(fusedMultiplySubSingle(a, c, b)), bitsOf(exactMultiplyAdd(a, c, -b)));
    EXPECT_EQ(bitsOf(negatedMultiplyAddSingle(a, c, b)), bitsOf(-exactMultiplyAdd(a, c, b)));
    EXPECT_EQ(bitsOf(negatedMultiplySubSingle(a, c, b)), bitsOf(-exactMultiplyAdd(a, c, -b)));
  }
  // The negated forms negate the rounded result, zeros included.
  EXPECT_EQ(bitsOf(negatedMultiplyAddSingle(1.0f, 1.0f, -1.0f)), bitsOf(-0.0f));
  EXPECT_EQ(bitsOf(negatedMultiplySubSingle(1.0f, 1.0f, 1.0f)), bitsOf(-0.0f));
}

}  // namespace

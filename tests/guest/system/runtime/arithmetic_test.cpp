#include <climits>
#include <cmath>
#include <limits>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

constexpr uint32_t kDivideInt64 = 0x800b23f0;
constexpr uint32_t kDoubleToUint32 = 0x800b2178;
constexpr uint32_t kAbsInt = 0x800b4904;

using ArithmeticTest = RuntimeLibraryTest;

int64_t divide(int64_t a, int64_t b, GuestCpuContext& ctx) {
  ctx.r[3] = uint32_t(uint64_t(a) >> 32);
  ctx.r[4] = uint32_t(a);
  ctx.r[5] = uint32_t(uint64_t(b) >> 32);
  ctx.r[6] = uint32_t(b);
  ctx.lr = harness::kHarnessReturn;
  callGuest(ctx, kDivideInt64);
  return int64_t(uint64_t(ctx.r[3]) << 32 | ctx.r[4]);
}

TEST_F(ArithmeticTest, SignedDivisionTruncatesTowardZero) {
  const std::pair<int64_t, int64_t> cases[] = {
      {7, 2},           {-7, 2},         {7, -2},          {-7, -2},         {0, 5},
      {1000000000000, 3}, {INT64_MAX, 1}, {INT64_MIN, 1},   {INT64_MIN, 2},   {INT64_MAX, INT64_MIN},
      {5, 0x100000000}, {-1, INT64_MAX}, {0x123456789ABC, -0x1234},
  };
  for (const auto& [a, b] : cases) EXPECT_EQ(divide(a, b, ctx), a / b) << a << " / " << b;
}

TEST_F(ArithmeticTest, DivisionEdgesAreDefined) {
  EXPECT_EQ(divide(INT64_MIN, -1, ctx), INT64_MIN);  // the quotient wraps
  EXPECT_EQ(divide(12345, 0, ctx), 0);
}

class DoubleToUint32Test : public RuntimeLibraryTest {
 protected:
  void SetUp() override {
    RuntimeLibraryTest::SetUp();
    // The executable's constants.
    writeF64(0x8032a298, 0.0);
    writeF64(0x8032a2a0, 4294967296.0);
    writeF64(0x8032a2a8, 2147483648.0);
  }
  uint32_t convert(double value) {
    ctx.ps0[1] = value;
    return call(kDoubleToUint32);
  }
};

TEST_F(DoubleToUint32Test, TruncatesTowardZeroOverTheWholeRange) {
  const std::pair<double, uint32_t> cases[] = {
      {0.0, 0},
      {0.99, 0},
      {1.5, 1},
      {255.999, 255},
      {2147483647.9, 0x7FFFFFFF},
      {2147483648.0, 0x80000000},
      {3000000000.7, 3000000000u},
      {4294967295.0, 0xFFFFFFFF},
      {4294967295.9, 0xFFFFFFFF},
      {-0.0, 0},
      {-0.5, 0},
      {-1.0, 0},
      {4294967296.0, 0xFFFFFFFF},
      {1e300, 0xFFFFFFFF},
      {-1e300, 0},
      {std::numeric_limits<double>::infinity(), 0xFFFFFFFF},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0xFFFFFFFF},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(convert(value), expected) << value;
}

TEST_F(DoubleToUint32Test, TheBoundsAreTheExecutablesConstants) {
  writeF64(0x8032a298, 10.0);
  writeF64(0x8032a2a0, 100.0);
  writeF64(0x8032a2a8, 50.0);
  EXPECT_EQ(convert(9.9), 0u);
  EXPECT_EQ(convert(10.5), 10u);
  EXPECT_EQ(convert(60.5), 0x80000000u + 10u);
  EXPECT_EQ(convert(100.0), 0xFFFFFFFFu);
}

TEST_F(ArithmeticTest, AbsoluteValue) {
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0}, {5, 5}, {-5, 5}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 0x80000000u}};
  for (const auto& [v, expected] : cases) EXPECT_EQ(call(kAbsInt, v), expected) << v;
}

// Every save entry stores rN..r31 just below r11 and touches nothing else;
// the restore entry of the same register reloads exactly those.
TEST_F(ArithmeticTest, SaveAndRestoreEntriesCoverRNToR31BelowR11) {
  constexpr uint32_t kFrameTop = 0x81600100;
  for (int first = 14; first <= 31; ++first) {
    harness::writeBytes(kFrameTop - 128, std::vector<uint8_t>(136, 0xEE));
    for (int n = 0; n < 32; ++n) ctx.r[n] = 0x1000u * uint32_t(first) + uint32_t(n);
    ctx.r[11] = kFrameTop;
    ctx.r[1] = harness::kHarnessStackTop;
    const uint32_t save = 0x800b226c + 4 * uint32_t(first - 14);
    const uint32_t restore = 0x800b22b8 + 4 * uint32_t(first - 14);
    call(save);
    for (int n = 14; n <= 31; ++n) {
      const uint32_t slot = kFrameTop - 4 * uint32_t(32 - n);
      EXPECT_EQ(read32(slot), n >= first ? 0x1000u * uint32_t(first) + uint32_t(n) : 0xEEEEEEEEu) << first << " r" << n;
    }
    EXPECT_EQ(read32(kFrameTop), 0xEEEEEEEEu);
    for (int n = 14; n < 32; ++n) ctx.r[n] = 0;
    ctx.r[11] = kFrameTop;
    call(restore);
    for (int n = 14; n < 32; ++n)
      EXPECT_EQ(ctx.r[n], n >= first ? 0x1000u * uint32_t(first) + uint32_t(n) : 0u) << first << " r" << n;
  }
}

}  // namespace

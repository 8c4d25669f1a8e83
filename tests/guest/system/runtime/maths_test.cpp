#include <cmath>
#include <limits>

#include "tests/guest/system/runtime/runtime_test.h"

namespace {

using MathsTest = RuntimeLibraryTest;

struct OneArgument {
  uint32_t address;
  double (*host)(double);
  const char* name;
};

TEST_F(MathsTest, OneArgumentFunctionsMatchTheHost) {
  const OneArgument functions[] = {
      {0x800c0c14, [](double x) { return std::ceil(x); }, "ceil"},
      {0x800c0d80, [](double x) { return std::cos(x); }, "cos"},
      {0x800c0e54, [](double x) { return std::floor(x); }, "floor"},
      {0x800c1288, [](double x) { return std::sin(x); }, "sin"},
      {0x800c1360, [](double x) { return std::tan(x); }, "tan"},
      {0x800c13d8, [](double x) { return std::acos(x); }, "acos"},
      {0x800c13dc, [](double x) { return std::asin(x); }, "asin"},
      {0x800c1638, [](double x) { return std::sqrt(x); }, "sqrt"},
  };
  const double inputs[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 3.14159, 100.25, 1e-300, 1e300};
  for (const OneArgument& f : functions) {
    for (double x : inputs) {
      ctx.ps0[1] = x;
      call(f.address);
      const double expected = f.host(x);
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(ctx.ps0[1])) << f.name << " " << x;
      else EXPECT_EQ(ctx.ps0[1], expected) << f.name << " " << x;
    }
  }
}

TEST_F(MathsTest, TwoArgumentFunctionsTakeF1AndF2) {
  struct Case {
    uint32_t address;
    double x, y, expected;
  };
  const Case cases[] = {
      {0x800c13e0, 1.0, -1.0, std::atan2(1.0, -1.0)}, {0x800c13e0, -0.0, 1.0, std::atan2(-0.0, 1.0)},
      {0x800c13e4, 7.5, 2.0, 1.5},                    {0x800c13e4, -7.5, 2.0, -1.5},
      {0x800bdf90, 7.5, -2.0, 1.5},                   {0x800c13e8, 2.0, 10.0, 1024.0},
      {0x800c13e8, 9.0, 0.5, 3.0},
  };
  for (const Case& c : cases) {
    ctx.ps0[1] = c.x;
    ctx.ps0[2] = c.y;
    call(c.address);
    EXPECT_EQ(ctx.ps0[1], c.expected) << std::hex << c.address;
  }
}

TEST_F(MathsTest, SquareRootOfANegativeIsNaN) {
  ctx.ps0[1] = -4.0;
  call(0x800c1638);
  EXPECT_TRUE(std::isnan(ctx.ps0[1]));
}

TEST_F(MathsTest, ScaleByPowerOfTwoTakesASignedExponentInR3) {
  ctx.ps0[1] = 3.0;
  call(0x800c1020, 4);
  EXPECT_EQ(ctx.ps0[1], 48.0);
  ctx.ps0[1] = 3.0;
  call(0x800c1020, -2);
  EXPECT_EQ(ctx.ps0[1], 0.75);
}

TEST_F(MathsTest, SplitStoresTheIntegralPartAndReturnsTheFraction) {
  const std::pair<double, double> cases[] = {{3.75, 3.0}, {-3.75, -3.0}, {5.0, 5.0}, {-0.25, -0.0}};
  for (const auto& [x, integral] : cases) {
    ctx.ps0[1] = x;
    call(0x800c118c, 0x80100000u);
    EXPECT_EQ(readF64(0x80100000), integral) << x;
    EXPECT_EQ(ctx.ps0[1], x - integral) << x;
  }
}

}  // namespace

// The fixture of the maths library's tests: the library, panicf of the
// memory library and the report hooks, and helpers for vectors and matrices
// in guest memory.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "runtime/guest_printf.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_math_guestTable;
extern const GuestFunctionTable guest_mem_guestTable;

class MathTest : public GuestTest {
 protected:
  static constexpr uint32_t A = 0x80100000, B = 0x80100100, C = 0x80100200, D = 0x80100300;
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_mem_guestTable);  // panicf
    installTable(guest_math_guestTable);
    dispatchTable[(0x80183c58u - 0x80000000u) >> 2] = osReportHook;
    dispatchTable[(0x800eec80u - 0x80000000u) >> 2] = osPanicHook;
  }
  void setV(uint32_t a, std::array<float, 3> v) {
    for (uint32_t i = 0; i < 3; ++i) writeF32(a + 4 * i, v[i]);
  }
  void setQ(uint32_t a, std::array<float, 4> v) {
    for (uint32_t i = 0; i < 4; ++i) writeF32(a + 4 * i, v[i]);
  }
  void setM(uint32_t a, std::array<float, 12> v) {
    for (uint32_t i = 0; i < 12; ++i) writeF32(a + 4 * i, v[i]);
  }
  std::array<float, 3> getV(uint32_t a) { return {readF32(a), readF32(a + 4), readF32(a + 8)}; }
  std::array<float, 4> getQ(uint32_t a) { return {readF32(a), readF32(a + 4), readF32(a + 8), readF32(a + 12)}; }
  std::array<float, 12> getM(uint32_t a) {
    std::array<float, 12> m{};
    for (uint32_t i = 0; i < 12; ++i) m[i] = readF32(a + 4 * i);
    return m;
  }
  std::array<float, 16> getM44(uint32_t a) {
    std::array<float, 16> m{};
    for (uint32_t i = 0; i < 16; ++i) m[i] = readF32(a + 4 * i);
    return m;
  }
  // Calls with float arguments in f1.. and returns f1.
  template <class... F>
  float callF(uint32_t address, uint32_t r3, uint32_t r4, uint32_t r5, F... floats) {
    ctx.r[3] = r3;
    ctx.r[4] = r4;
    ctx.r[5] = r5;
    int n = 1;
    ((ctx.ps0[n++] = double(floats)), ...);
    ctx.lr = harness::kHarnessReturn;
    callGuest(ctx, address);
    return float(ctx.ps0[1]);
  }
  static constexpr std::array<float, 12> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

// Element-wise closeness in units of the last place (relative).
#define EXPECT_NEAR_ALL(actual, expected, tolerance)                                    \
  do {                                                                                  \
    const auto a_ = (actual);                                                           \
    const auto e_ = (expected);                                                         \
    for (size_t i_ = 0; i_ < a_.size(); ++i_) EXPECT_NEAR(a_[i_], e_[i_], tolerance) << "element " << i_; \
  } while (0)

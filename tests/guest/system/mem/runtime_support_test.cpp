// Array construction and destruction, and the double to unsigned conversion.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

class RuntimeSupportTest : public MemTest {};

TEST_F(RuntimeSupportTest, ArraysAreConstructedInOrderAndDestroyedBackwards) {
  std::vector<std::pair<uint32_t, int32_t>> calls;
  installFake(0x80610000, [&](GuestCpuContext& c) { calls.emplace_back(c.r[3], 0); });
  installFake(0x80610004, [&](GuestCpuContext& c) { calls.emplace_back(c.r[3], int32_t(c.r[4])); });
  call(0x800b1f30, 0x80500000, 0x80610000, 0x80610004, 48, 3);
  call(0x800b2028, 0x80500000, 0x80610004, 48, 3);
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int32_t>>{{0x80500000, 0}, {0x80500030, 0}, {0x80500060, 0},
                                                               {0x80500060, -1}, {0x80500030, -1}, {0x80500000, -1}}));
  call(0x800b2028, 0x80500000, 0, 48, 3);  // no destructor
  EXPECT_EQ(calls.size(), 6u);
}

TEST_F(RuntimeSupportTest, DoubleToUnsigned) {
  const std::pair<double, uint32_t> cases[] = {
      {0.0, 0}, {1.9, 1}, {2147483647.5, 0x7FFFFFFF}, {2147483648.0, 0x80000000}, {4294967295.0, 0xFFFFFFFF},
      {3000000000.7, 3000000000u}};
  for (const auto& [value, expected] : cases) {
    ctx.ps0[1] = value;
    EXPECT_EQ(call(0x800b2178), expected) << value;
  }
}

}  // namespace

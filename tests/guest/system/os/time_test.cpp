// The time base, system time and calendar conversion.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kReadTimeBase64 = 0x800f52dc;
constexpr uint32_t kTimeBaseToSystemTime = 0x800f5360;
constexpr uint32_t kTicksToCalendarTime = 0x800f5528;
constexpr uint32_t kCalendar = kData;
constexpr int64_t kTicksPerSecond = 60750000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;

class TimeTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    memWrite32(0x800000F8, 243000000);
    const uint32_t common[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    for (uint32_t m = 0; m < 12; ++m) {
      write32(0x8034D110 + 4 * m, common[m]);
      write32(0x8034D140 + 4 * m, common[m] + (m >= 2 ? 1 : 0));
    }
  }
  uint64_t result64() const { return uint64_t(ctx.r[3]) << 32 | ctx.r[4]; }
  // seconds, minutes, hours, day of month, month, year, day of week, day of
  // year, milliseconds, microseconds
  std::vector<int32_t> calendar(int64_t ticks) {
    call(kTicksToCalendarTime, uint64_t(ticks), kCalendar);
    std::vector<int32_t> fields;
    for (uint32_t i = 0; i < 10; ++i) fields.push_back(int32_t(read32(kCalendar + 4 * i)));
    return fields;
  }
};

TEST_F(TimeTest, TicksBecomeCalendarTimeCountedFrom2000) {
  struct Case {
    int64_t ticks;
    std::vector<int32_t> fields;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 1, 0, 2000, 6, 0, 0, 0}},
      {kTicksPerDay * 59, {0, 0, 0, 29, 1, 2000, 2, 59, 0, 0}},
      {kTicksPerDay * 60, {0, 0, 0, 1, 2, 2000, 3, 60, 0, 0}},
      {-1, {59, 59, 23, 31, 11, 1999, 5, 364, 999, 999}},
      {kTicksPerDay * 366, {0, 0, 0, 1, 0, 2001, 1, 0, 0, 0}},
      {kTicksPerDay * 36583, {0, 0, 0, 28, 1, 2100, 0, 58, 0, 0}},
      {kTicksPerDay * 36584, {0, 0, 0, 1, 2, 2100, 1, 59, 0, 0}},
      {kTicksPerSecond * 3661 + 61, {1, 1, 1, 1, 0, 2000, 6, 0, 0, 1}},
      {kTicksPerSecond * 59 + 60750 * 7 + 486 * 3, {59, 0, 0, 1, 0, 2000, 6, 0, 7, 24}},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar(c.ticks), c.fields) << c.ticks;
}

TEST_F(TimeTest, SystemTimeIsTheTimeBasePlusTheBias) {
  memWrite32(0x800030D8, 0x00000001);
  memWrite32(0x800030DC, 0x00000010);
  const uint64_t bias = 0x0000000100000010ull;
  const uint64_t before = guestTimeNow();
  call(kReadTimeBase64);
  const uint64_t timeBase = result64();
  call(kReadSystemTime);
  const uint64_t systemTime = result64();
  const uint64_t after = guestTimeNow();
  EXPECT_GE(timeBase, before);
  EXPECT_LE(timeBase, after);
  EXPECT_GE(systemTime, before + bias);
  EXPECT_LE(systemTime, after + bias);
}

TEST_F(TimeTest, TimeBaseToSystemTimeCarriesIntoTheUpperWord) {
  memWrite32(0x800030D8, 0xFFFFFFFF);
  memWrite32(0x800030DC, 0xFFFFFFFF);
  call(kTimeBaseToSystemTime, uint64_t(0x0000000200000001ull));
  EXPECT_EQ(result64(), 0x0000000200000000ull);
  EXPECT_EQ(ctx.msr & 0x8000, 0u);
}

}  // namespace

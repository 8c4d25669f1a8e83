#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

namespace {

uint64_t fakeCounter = 0;
uint64_t readFakeCounter() { return fakeCounter; }

// A counter of 10 MHz that the test moves by hand.
class TimeBaseTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    unsetenv("ZANDORO_SPEED");
    fakeCounter = 1000;  // the origin need not be 0
    platform::setClockSource({readFakeCounter, 10000000});
    initGuestClock();
    decrementer = Decrementer{};
  }
  void TearDown() override {
    platform::setClockSource(platform::monotonicClock());
    unsetenv("ZANDORO_SPEED");
    GuestTest::TearDown();
  }
  void advance(uint64_t counts) { fakeCounter += counts; }
  uint64_t timeAfter(uint64_t counts) {
    fakeCounter = 1000 + counts;
    return guestTimeNow();
  }
};

TEST_F(TimeBaseTest, SpeedFactorFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    double factor;
  };
  const Case cases[] = {{nullptr, 1.0}, {"2", 2.0},   {"40", 16.0},  {"0.1", 0.25}, {"abc", 0.25},
                        {"", 0.25},     {"nan", 16.0}, {"  3.5x", 3.5}, {"-4", 0.25}};
  for (const Case& c : cases) {
    if (c.value) setenv("ZANDORO_SPEED", c.value, 1);
    else unsetenv("ZANDORO_SPEED");
    initGuestClock();
    EXPECT_EQ(guestSpeedFactor(), c.factor) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(TimeBaseTest, TicksFromCounts) {
  EXPECT_EQ(timeAfter(10000000), 60750000u);
  EXPECT_EQ(timeAfter(5000000), 30375000u);
  EXPECT_EQ(timeAfter(1), 6u);
  EXPECT_EQ(timeAfter(0), 0u);
}

TEST_F(TimeBaseTest, ScaledCountsAreTruncated) {
  setenv("ZANDORO_SPEED", "2", 1);
  fakeCounter = 1000;
  initGuestClock();
  EXPECT_EQ(timeAfter(10000000), 121500000u);
  EXPECT_EQ(timeAfter(1), 12u);
  setenv("ZANDORO_SPEED", "0.25", 1);
  fakeCounter = 1000;
  initGuestClock();
  EXPECT_EQ(timeAfter(10000000), 15187500u);
  EXPECT_EQ(timeAfter(3), 0u);  // 0.75 counts truncate to 0
}

TEST_F(TimeBaseTest, LongRunsDoNotOverflow) {
  // About 3000 hours of a 10 MHz counter; a naive multiply-first would wrap.
  uint64_t counts = 10000000ull * 3600 * 3000;
  EXPECT_EQ(timeAfter(counts), 60750000ull * 3600 * 3000);
}

TEST_F(TimeBaseTest, ReadTimeBaseHalves) {
  fakeCounter = 1000 + 10000000ull * 100;  // 6,075,000,000 ticks: above 2^32
  uint64_t tb = 6075000000ull;
  EXPECT_EQ(readTimeBase(ctx, 269), uint32_t(tb >> 32));
  EXPECT_EQ(readTimeBase(ctx, 268), uint32_t(tb));
  EXPECT_EQ(readTimeBase(ctx, 12345), uint32_t(tb));
  EXPECT_EQ(readSpr(ctx, 269), uint32_t(tb >> 32));
  EXPECT_EQ(readSpr(ctx, 268), uint32_t(tb));
}

TEST_F(TimeBaseTest, DecrementerWrites) {
  for (uint32_t v : {0u, 0x80000000u}) {
    pollFlag.store(0);
    writeSpr(ctx, 22, v);
    EXPECT_TRUE(decrementer.pending);
    EXPECT_FALSE(decrementer.armed);
    EXPECT_EQ(pollFlag.load(), 1u);
  }
  // A positive write cancels the pending exception and arms a deadline.
  pollFlag.store(0);
  writeSpr(ctx, 22, 1000);
  EXPECT_FALSE(decrementer.pending);
  EXPECT_TRUE(decrementer.armed);
  EXPECT_EQ(decrementer.deadline, guestTimeNow() + 1000);
  EXPECT_EQ(pollFlag.load(), 0u);
}

TEST_F(TimeBaseTest, DecrementerReads) {
  // Before any write it reads as the negated low half of the time base.
  // 40 counts of the 10 MHz counter are exactly 243 ticks.
  advance(40);
  EXPECT_EQ(readSpr(ctx, 22), uint32_t(-243));
  writeSpr(ctx, 22, 600);
  EXPECT_EQ(readSpr(ctx, 22), 600u);
  advance(160);  // 972 ticks later: 372 past the deadline
  EXPECT_EQ(readSpr(ctx, 22), uint32_t(600 - 972));
}

TEST_F(TimeBaseTest, PlainAndConstantRegisters) {
  writeSpr(ctx, 284, 5);
  writeSpr(ctx, 285, 5);
  EXPECT_EQ(ctx.spr[284], 0u);
  EXPECT_EQ(ctx.spr[285], 0u);
  writeSpr(ctx, 287, 0x1234);
  EXPECT_EQ(readSpr(ctx, 287), 0x00087102u);
  writeSpr(ctx, 26, 0x80001000);
  writeSpr(ctx, 27, 0x9032);
  EXPECT_EQ(ctx.srr0, 0x80001000u);
  EXPECT_EQ(readSpr(ctx, 27), 0x9032u);
  writeSpr(ctx, 1008, 0xABCD);  // HID0: a plain word
  EXPECT_EQ(readSpr(ctx, 1008), 0xABCDu);
  writeSpr(ctx, 920 + 1024, 7);  // numbers wrap into the file
  EXPECT_EQ(ctx.spr[920], 7u);
}

TEST_F(TimeBaseTest, LockedCacheTransfers) {
  // DMA_L written with the trigger clear: only stored.
  writeSpr(ctx, 923, 0xE0000010);
  EXPECT_EQ(ctx.spr[923], 0xE0000010u);

  // Count 0 means 128 lines: 4096 bytes from main memory into the cache.
  for (uint32_t i = 0; i < 4096; ++i) memWrite8(0x80000000 + i, uint8_t(i * 7 + 1));
  writeSpr(ctx, 922, 0);
  writeSpr(ctx, 923, 0xE0000000 | 0x12);
  EXPECT_EQ(harness::readBytes(0xE0000000, 4096), harness::readBytes(0x80000000, 4096));
  EXPECT_EQ(ctx.spr[923], 0xE0000010u);

  // Five lines (upper count bit 1, lower bits 1) from the cache to 0x80100000.
  for (uint32_t i = 0; i < 256; ++i) memWrite8(0xE0000000 + i, uint8_t(0xF0 ^ i));
  writeSpr(ctx, 922, 0x00100000 | 1);
  writeSpr(ctx, 923, 0xE0000000 | 0x6);
  EXPECT_EQ(harness::readBytes(0x80100000, 160), harness::readBytes(0xE0000000, 160));
  EXPECT_EQ(memRead8(0x80100000 + 160), 0);
  EXPECT_EQ(ctx.spr[923], 0xE0000004u);
}

TEST_F(TimeBaseTest, ZeroCacheLine) {
  for (uint32_t i = 0; i < 64; ++i) memWrite8(0x80001000 + i, 0xFF);
  zeroCacheLine(ctx, 0x80001025);
  EXPECT_EQ(memRead8(0x8000101F), 0xFF);
  for (uint32_t i = 0x20; i < 0x40; ++i) EXPECT_EQ(memRead8(0x80001000 + i), 0) << i;
  zeroCacheLine(ctx, 0xCC000000);  // the register range: nothing happens, no fault
  zeroCacheLine(ctx, 0xCFFFFFFF);
  EXPECT_TRUE(fake_devices::state().accesses.empty());
}

TEST_F(TimeBaseTest, WriteFpscrFields) {
  struct Case {
    uint32_t mask, before, value, after;
  };
  const Case cases[] = {
      {0xFF, 0x12345678, 0x9ABCDEF0, 0x9ABCDEF0},
      {0x01, 0x12345678, 0x9ABCDEF0, 0x12345670},
      {0x80, 0x12345678, 0x9ABCDEF0, 0x92345678},
      {0x00, 0x12345678, 0x9ABCDEF0, 0x12345678},
  };
  for (const Case& c : cases) {
    ctx.fpscr = c.before;
    writeFpscrFields(ctx, c.mask, c.value);
    EXPECT_EQ(ctx.fpscr, c.after) << std::hex << c.mask;
  }
}

TEST(CrPacking, PackAndUnpack) {
  GuestCpuContext c{};
  c.cr[0] = 1;
  EXPECT_EQ(packCr(c), 0x80000000u);
  c.cr[0] = 0;
  c.cr[31] = 3;  // only bit 0 of each byte counts
  EXPECT_EQ(packCr(c), 0x00000001u);
  unpackCr(c, 0xA0000005);
  EXPECT_EQ(c.cr[0], 1);
  EXPECT_EQ(c.cr[1], 0);
  EXPECT_EQ(c.cr[2], 1);
  EXPECT_EQ(c.cr[29], 1);
  EXPECT_EQ(c.cr[31], 1);
  EXPECT_EQ(packCr(c), 0xA0000005u);
}

TEST(XerPacking, PackAndUnpack) {
  GuestCpuContext c{};
  unpackXer(c, 0xE000007F);
  EXPECT_EQ(c.xerSo, 1u);
  EXPECT_EQ(c.xerOv, 1u);
  EXPECT_EQ(c.xerCa, 1u);
  EXPECT_EQ(c.xerCount, 0x7Fu);
  c.xerOv = 0;
  EXPECT_EQ(packXer(c), 0xA000007Fu);
}

}  // namespace

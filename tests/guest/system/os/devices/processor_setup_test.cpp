// Processor and clock set-up.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitPairedSingleUnit = 0x800eccb4;
constexpr uint32_t kInitFloatingPointRegisters = 0x800eba60;
constexpr uint32_t kConfigureAudioClock = 0x800ed914;
constexpr uint32_t kReadTimeBaseLow = 0x800f52f4;

class ProcessorSetupTest : public DeviceTest {};

TEST_F(ProcessorSetupTest, PairedSinglesOnAndQuantisationCleared) {
  for (uint32_t i = 0; i < 8; ++i) ctx.gqr[i] = 0x00070007 + i;
  writeSpr(ctx, 920, 0x00000001);
  call(kInitPairedSingleUnit);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ctx.gqr[i], 0u) << i;
  EXPECT_EQ(readSpr(ctx, 920), 0xA0000001u);
  EXPECT_EQ(readSpr(ctx, 1008) & 0x0800, 0x0800u);  // instruction cache invalidated
}

TEST_F(ProcessorSetupTest, FloatingPointRegistersComeFromTheConstants) {
  writeF32(0x804562A8, 1.5f);
  writeF32(0x804562AC, -2.0f);
  writeF64(0x804562B0, 4.0);  // low word 0
  for (const bool paired : {true, false}) {
    for (int fr = 0; fr < 32; ++fr) ctx.ps1[fr] = 9.0;
    writeSpr(ctx, 920, paired ? 0x20000000 : 0);
    ctx.fpscr = 0xFF;
    call(kInitFloatingPointRegisters);
    EXPECT_EQ(ctx.msr & 0x2000, 0x2000u);
    for (int fr = 0; fr < 32; ++fr) {
      EXPECT_EQ(ctx.ps0[fr], 4.0) << fr;
      EXPECT_EQ(ctx.ps1[fr], paired ? -2.0 : 9.0) << fr;
    }
    EXPECT_EQ(ctx.fpscr, 0u);
  }
}

TEST_F(ProcessorSetupTest, AudioClockStepsAndWaits) {
  memWrite32(0x800000F8, 243000000);
  struct Case {
    uint32_t mode;
    uint32_t control;
    uint32_t divider;
  };
  for (const Case& c : {Case{1, 0x100, 0x04B0FFCE}, Case{0, 0, 0x04640FC0}}) {
    write32(0xCD800180, 0x180);
    write32(0xCD8001CC, 0xFFFFFFFF);
    write32(0xCD8001D0, 0x10000000);
    const uint32_t start = call(kReadTimeBaseLow);
    call(kConfigureAudioClock, c.mode);
    const uint32_t elapsed = call(kReadTimeBaseLow) - start;
    EXPECT_EQ(read32(0xCD800180), c.control) << c.mode;
    EXPECT_EQ(read32(0xCD8001CC), 0xF8000000u | c.divider) << c.mode;
    EXPECT_EQ(read32(0xCD8001D0), 0xC0000000u) << c.mode;
    EXPECT_GE(uint64_t(elapsed) * 8 / 486, 3200u) << c.mode;  // microseconds of guest time
  }
}

}  // namespace

#include <gtest/gtest.h>

#include "gfx/registers.h"
#include "runtime/devices.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

using RegistersTest = GfxTest;

TEST_F(RegistersTest, MaskAppliesToExactlyOneLoad) {
  parse(bpLoad(0x30, 0x123456) + bpLoad(0xFE, 0x0000FF) + bpLoad(0x30, 0xABCDEF));
  EXPECT_EQ(s_bp_regs[0x30], 0x1234EFu);
  EXPECT_EQ(s_bp_mask, 0xFFFFFFu);
  parse(bpLoad(0x30, 0xABCDEF));
  EXPECT_EQ(s_bp_regs[0x30], 0xABCDEFu);
}

TEST_F(RegistersTest, SecondMaskReplacesTheFirst) {
  parse(bpLoad(0xFE, 0x0000FF) + bpLoad(0xFE, 0xFF0000) + bpLoad(0x31, 0xABCDEF));
  EXPECT_EQ(s_bp_regs[0x31], 0xAB0000u);
  EXPECT_EQ(s_bp_regs[0xFE], 0u);
  EXPECT_TRUE(rec.bpWrites == std::vector<BpWrite>({{0x31, 0, 0xAB0000}}));
}

TEST_F(RegistersTest, PixelConstantFlag) {
  parse(bpLoad(0x30, 0x10));
  s_ps_consts_ok = 1;
  parse(bpLoad(0x30, 0x10));
  EXPECT_EQ(s_ps_consts_ok, 1);
  parse(bpLoad(0x30, 0x11));
  EXPECT_EQ(s_ps_consts_ok, 0);
  s_ps_consts_ok = 1;
  parse(bpLoad(0xE2, 0));  // unchanged, but a combiner colour
  EXPECT_EQ(s_ps_consts_ok, 0);
}

TEST_F(RegistersTest, CombinerColours) {
  struct Case {
    uint8_t reg;
    uint32_t value;
    bool konst;
    int pair;
    TevColor expected;
  };
  const Case cases[] = {
      {0xE0, 0x0007FF, false, 0, {-1, 0, 0, 0}},
      {0xE0, 0x8007FF, true, 0, {255, 0, 0, 0}},
      {0xE0, 0x3FF400, false, 0, {-1024, 0, 0, 1023}},  // red, alpha
      {0xE3, 0x123456, false, 1, {0, 0x123, 0x456 - 0x800, 0}},  // blue (low), green (high)
      {0xE7, 0x9FF0FF, true, 3, {0, 0xFF, 0xFF, 0}},
  };
  for (const Case& c : cases) {
    clearGraphicsState();
    parse(bpLoad(c.reg, c.value));
    const TevColor& got = (c.konst ? s_tev_konst : s_tev_regs)[c.pair];
    EXPECT_EQ(got.r, c.expected.r) << std::hex << c.value;
    EXPECT_EQ(got.g, c.expected.g) << std::hex << c.value;
    EXPECT_EQ(got.b, c.expected.b) << std::hex << c.value;
    EXPECT_EQ(got.a, c.expected.a) << std::hex << c.value;
    const TevColor& other = (c.konst ? s_tev_regs : s_tev_konst)[c.pair];
    EXPECT_EQ(other.r | other.g | other.b | other.a, 0);
  }
}

TEST_F(RegistersTest, OddAndEvenWritesKeepTheOtherComponents) {
  parse(bpLoad(0xE0, 0x001002) + bpLoad(0xE1, 0x003004));
  EXPECT_EQ(s_tev_regs[0].r, 2);
  EXPECT_EQ(s_tev_regs[0].a, 1);
  EXPECT_EQ(s_tev_regs[0].b, 4);
  EXPECT_EQ(s_tev_regs[0].g, 3);
}

TEST_F(RegistersTest, PaletteLoadCopiesUnswappedBytes) {
  harness::writeBytes(0x80400000, {1, 2, 3, 4, 5, 6});
  // Source 0x00400000 >> 5; two 32-byte units to offset 3 × 512.
  parse(bpLoad(0x64, 0x00400000 >> 5) + bpLoad(0x65, 2 << 10 | 3));
  EXPECT_EQ(s_tmem[3 * 512 + 0], 1);
  EXPECT_EQ(s_tmem[3 * 512 + 5], 6);
  s_tmem[5 * 512] = 0xEE;
  parse(bpLoad(0x65, 0 << 10 | 5));  // length 0 copies nothing
  EXPECT_EQ(s_tmem[5 * 512], 0xEE);
}

TEST_F(RegistersTest, LargestPaletteLoadStaysInTextureMemory) {
  parse(bpLoad(0x64, 0x1FFFFF) + bpLoad(0x65, 0x1FFFFF));  // source past main memory: zeros
  EXPECT_EQ(s_tmem[0x3FF * 512], 0);
  EXPECT_NE(harness::loggedText().find("[gfx] palette load"), std::string::npos);
}

TEST_F(RegistersTest, DeviceResetClearsTheRegisterFiles) {
  parse(cpLoad(0x50, 1) + xfLoad(0x1000, {2}) + bpLoad(0x30, 3) + bpLoad(0xFE, 0x0F) + bpLoad(0xE0, 5));
  resetDevices();
  EXPECT_EQ(s_cp_regs[0x50], 0u);
  EXPECT_EQ(s_xf_mem[0x1000], 0u);
  EXPECT_EQ(s_bp_regs[0x30], 0u);
  EXPECT_EQ(s_bp_mask, 0xFFFFFFu);
  EXPECT_EQ(s_tev_regs[0].r, 5);  // derived state is kept
}

}  // namespace

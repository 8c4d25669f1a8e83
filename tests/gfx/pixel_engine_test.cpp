#include <gtest/gtest.h>

#include "gfx/pixel_engine.h"
#include "gfx/registers.h"
#include "hw/mmio.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

constexpr uint32_t kStatus = 0xCC00100A;
constexpr uint32_t kToken = 0xCC00100E;

using PixelEngineTest = GfxTest;

TEST_F(PixelEngineTest, TokenInterruptWhenEnabled) {
  write16(kStatus, 0x0001);
  parse(bpLoad(0x48, 0x001234));
  EXPECT_EQ(read16(kToken), 0x1234);
  EXPECT_EQ(read16(kStatus), 0x0005);
  EXPECT_EQ(piCause & kPiCausePeToken, kPiCausePeToken);
  EXPECT_EQ(piCause & kPiCausePeFinish, 0u);
}

TEST_F(PixelEngineTest, PendingTokenRaisesTheCauseWhenEnabledLater) {
  parse(bpLoad(0x48, 0x001234));
  EXPECT_EQ(read16(kStatus), 0x0004);
  EXPECT_EQ(piCause & kPiCausePeToken, 0u);
  write16(kStatus, 0x0001);
  EXPECT_EQ(piCause & kPiCausePeToken, kPiCausePeToken);
}

TEST_F(PixelEngineTest, AcknowledgeClearsThePendingBitAndDropsTheCause) {
  write16(kStatus, 0x0001);
  parse(bpLoad(0x48, 0x1));
  write16(kStatus, 0x0005);
  EXPECT_EQ(read16(kStatus), 0x0001);
  EXPECT_EQ(piCause & kPiCausePeToken, 0u);
}

TEST_F(PixelEngineTest, DrawDone) {
  write16(kStatus, 0x0002);
  parse(bpLoad(0x45, 0x000000));
  EXPECT_EQ(read16(kStatus), 0x0002);
  EXPECT_EQ(piCause & kPiCausePeFinish, 0u);
  parse(bpLoad(0x45, 0x000002));
  EXPECT_EQ(read16(kStatus), 0x000A);
  EXPECT_EQ(piCause & kPiCausePeFinish, kPiCausePeFinish);
  write16(kStatus, 0x0000);  // disabling drops the cause, keeps the pending bit
  EXPECT_EQ(read16(kStatus), 0x0008);
  EXPECT_EQ(piCause & kPiCausePeFinish, 0u);
}

TEST_F(PixelEngineTest, PlainTokenLeavesTheStatus) {
  write16(kStatus, 0x0003);
  parse(bpLoad(0x47, 0x00BEEF));
  EXPECT_EQ(read16(kToken), 0xBEEF);
  EXPECT_EQ(read16(kStatus), 0x0003);
  EXPECT_EQ(piCause & (kPiCausePeToken | kPiCausePeFinish), 0u);
}

TEST_F(PixelEngineTest, MaskLimitsTheRegisterButNotTheToken) {
  parse(bpLoad(0xFE, 0x0000FF) + bpLoad(0x48, 0x001234));
  EXPECT_EQ(s_bp_regs[0x48], 0x34u);
  EXPECT_EQ(read16(kToken), 0x1234);
}

TEST_F(PixelEngineTest, OtherRegistersAreStoredAndTheTokenIsWritable) {
  write16(0xCC001010, 0x4321);
  write16(kToken, 0x0042);
  EXPECT_EQ(read16(0xCC001010), 0x4321);
  EXPECT_EQ(read16(0xCC001110), 0x4321);
  EXPECT_EQ(read16(kToken), 0x0042);
  EXPECT_EQ(read32(0xCC00100C), 0x00000042u);  // two halves, high first
}

}  // namespace

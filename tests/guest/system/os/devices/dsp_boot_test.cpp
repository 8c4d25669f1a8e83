// The kernel's DSP boot and halt against the emulated DSP.
#include <gtest/gtest.h>

#include "audio/dsp.h"
#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitDsp = 0x800edb34;
constexpr uint32_t kHaltDsp = 0x800edcfc;
constexpr uint32_t kConfigureAudioClock = 0x800ed914;
constexpr uint32_t kStaging = 0x81000000;

class DspBootTest : public DeviceTest {
 protected:
  bool clockConfigured = false;

  void SetUp() override {
    DeviceTest::SetUp();
    installAudioDevices();
    resetDspDevice();
    memWrite32(0x800000F8, 243000000);
    memWrite32(0x804562F0, 0x81700000);  // the MEM1 arena's upper bound
    for (uint32_t i = 0; i < 128; i += 4) write32(0x8034BD90 + i, 0xD5D50000 | i);
    installFake(kConfigureAudioClock, [this](GuestCpuContext& c) { clockConfigured = c.r[3] == 1; });
  }
  uint32_t readMail() {
    const uint32_t high = read16(0xCC005004);
    return high << 16 | read16(0xCC005006);
  }
};

TEST_F(DspBootTest, BootLeavesTheStagingAreaAndTheBootRomMail) {
  for (uint32_t i = 0; i < 128; i += 4) write32(kStaging + i, 0x11110000 | i);
  call(kInitDsp);
  EXPECT_TRUE(clockConfigured);
  for (uint32_t i = 0; i < 128; i += 4) ASSERT_EQ(read32(kStaging + i), 0x11110000u | i) << i;
  EXPECT_EQ(readMail(), 0x8071FEEDu);
  EXPECT_EQ(read16(0xCC00500A) & 0x0800, 0x0800u);  // halted again
}

TEST_F(DspBootTest, TheOverrideSkipsTheAudioClock) {
  memWrite32(0x80456290, 1);
  call(kInitDsp);
  EXPECT_FALSE(clockConfigured);
}

TEST_F(DspBootTest, HaltStopsAudioDmaAndResetsTheDsp) {
  write16(0xCC005036, 0x8010);
  call(kHaltDsp);
  EXPECT_EQ(read16(0xCC005036) & 0x8000, 0u);
  EXPECT_EQ(read16(0xCC00500A) & 0x0800, 0x0800u);
  EXPECT_EQ(readMail(), 0x8071FEEDu);
}

}  // namespace

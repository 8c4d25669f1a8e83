// The silent debug report and the console output over EXI channel 0,
// device 1.
#include <gtest/gtest.h>

#include <vector>

#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kDebugReport = 0x800d7d74;
constexpr uint32_t kInitConsole = 0x800d7ec0;
constexpr uint32_t kConsoleWrite = 0x800d7f08;
constexpr uint32_t kGetConsoleType = 0x800ebbf4;
constexpr uint32_t kExiWriteDeviceRegister = 0x800d9cfc;
constexpr uint32_t kConsoleMarker = 0x804561B4;
constexpr uint32_t kConsoleReady = 0x804561A8;
constexpr uint32_t kConsoleStatus = 0x804561AC;
constexpr uint32_t kText = 0x80200000;

// What channel 0 sends: the data word of every write transfer started.
std::vector<uint32_t> sent;
// The console's status reply, 0 for an empty queue.
uint32_t statusReply = 0;
uint32_t lastSent = 0;

uint32_t readExiRecording(uint32_t offset) {
  if (offset == 16 && lastSent == 0x30000100) return statusReply;
  return readExiRegister(offset);
}
void writeExiRecording(uint32_t offset, uint32_t value) {
  if (offset == 12 && (value & 1) != 0 && (value >> 2 & 3) == 1) {
    lastSent = readExiRegister(16);
    sent.push_back(lastSent);
  }
  writeExiRegister(offset, value);
}

class DebugConsoleTest : public DeviceTest {
 protected:
  uint32_t consoleType = 0x10000021;
  std::vector<uint32_t> probes;

  void SetUp() override {
    DeviceTest::SetUp();
    sent.clear();
    statusReply = 0;
    lastSent = 0;
    installRegisterBlock(Block32::Exi, RegisterBlock32{readExiRecording, writeExiRecording});
    call(kInitInterrupts);
    installFake(kGetConsoleType, [this](GuestCpuContext& c) { c.r[3] = consoleType; });
    installFake(kExiWriteDeviceRegister, [this](GuestCpuContext& c) {
      probes.push_back(c.r[3] == 0 && c.r[4] == 1 && c.r[5] == 0xB0000000 && c.r[7] == 1 ? read8(c.r[6]) : 0);
      c.r[3] = 1;
    });
    memWrite32(0x80458538, 4);
  }
};

TEST_F(DebugConsoleTest, TheDebugReportLeavesTheCallersMemory) {
  const uint32_t sp = ctx.r[1];
  for (uint32_t i = 0; i < 0x100; i += 4) memWrite32(sp + i, 0xA5A50000 | i);
  ctx.cr[6] = 1;
  harness::clearLoggedText();
  call(kDebugReport, 0x80300000, 1, 2, 3);
  for (uint32_t i = 0; i < 0x100; i += 4) ASSERT_EQ(memRead32(sp + i), 0xA5A50000u | i) << i;
  EXPECT_EQ(ctx.r[1], sp);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(DebugConsoleTest, InitFollowsTheConsoleType) {
  EXPECT_EQ(call(kInitConsole, 57600), 0u);
  EXPECT_EQ(memRead32(kConsoleMarker), 0xA5FF005Au);
  consoleType = 0x21;
  EXPECT_EQ(call(kInitConsole, 57600), 2u);
  EXPECT_EQ(memRead32(kConsoleMarker), 0u);
}

TEST_F(DebugConsoleTest, WithoutTheMarkerNothingIsSent) {
  harness::writeBytes(kText, {0x61, 0x0A, 0x62});
  EXPECT_EQ(call(kConsoleWrite, kText, 3), 2u);
  EXPECT_EQ(read8(kText + 1), 0x0A);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(probes.empty());
}

TEST_F(DebugConsoleTest, LineFeedsBecomeCarriageReturns) {
  call(kInitConsole, 57600);
  harness::writeBytes(kText, {0x61, 0x0A, 0x62});
  EXPECT_EQ(call(kConsoleWrite, kText, 3), 0u);
  EXPECT_EQ(probes, (std::vector<uint32_t>{0xF2, 0xF3}));
  EXPECT_EQ(memRead32(kConsoleReady), 1u);
  EXPECT_EQ(memRead32(kConsoleStatus), 0u);
  EXPECT_EQ(read8(kText + 1), 0x0D);
  EXPECT_EQ(sent, (std::vector<uint32_t>{0x30000100, 0xB0000100, 0x61000000, 0x0D000000, 0x62000000}));
  EXPECT_EQ(read32(0x803C1C10 + 12), 0u);  // unlocked, deselected
}

TEST_F(DebugConsoleTest, LongTextGoesInBlocksOf32) {
  call(kInitConsole, 57600);
  std::vector<uint8_t> text(40);
  for (uint32_t i = 0; i < 40; ++i) text[i] = uint8_t('A' + i % 26);
  harness::writeBytes(kText, text);
  EXPECT_EQ(call(kConsoleWrite, kText, 40), 0u);
  std::vector<uint32_t> expected = {0x30000100, 0xB0000100};
  for (uint32_t i = 0; i < 32; ++i) expected.push_back(uint32_t(text[i]) << 24);
  expected.push_back(0x30000100);
  expected.push_back(0xB0000100);
  for (uint32_t i = 32; i < 40; ++i) expected.push_back(uint32_t(text[i]) << 24);
  EXPECT_EQ(sent, expected);
}

TEST_F(DebugConsoleTest, AnImpossibleStatusEndsTheWrite) {
  call(kInitConsole, 57600);
  statusReply = 0x21000000;  // 33 bytes queued
  harness::writeBytes(kText, {0x61});
  EXPECT_EQ(call(kConsoleWrite, kText, 1), 3u);
  EXPECT_EQ(sent, (std::vector<uint32_t>{0x30000100}));
  EXPECT_EQ(read32(0x803C1C10 + 12), 0u);
}

}  // namespace

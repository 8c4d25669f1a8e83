#include <gtest/gtest.h>

#include "hw/hardware.h"
#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "runtime/guest_memory.h"
#include "tests/harness/harness.h"

namespace {

constexpr uint32_t kAiControl = 0xCC006C00;
constexpr uint32_t kExi0Status = 0xCC006800;
constexpr uint32_t kExi0Control = 0xCC00680C;
constexpr uint32_t kExi0Data = 0xCC006810;
constexpr uint32_t kSiComControl = 0xCD006434;
constexpr uint32_t kSiStatus = 0xCD006438;

class SerialBusTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    clearRegisterDispatch();
    installHardwareDevices();
    clearSerialBus();
    resetExi();
    resetSi();
    resetAi();
  }
  void TearDown() override {
    clearSerialBus();
    clearRegisterDispatch();
    GuestTest::TearDown();
  }

  // Channel 0 with the clock-and-SRAM device selected afresh and a command
  // sent.
  static void sendCommand(uint32_t command) {
    mmioWrite32(kExi0Status, 0);
    mmioWrite32(kExi0Status, 0x100);
    mmioWrite32(kExi0Data, command);
    mmioWrite32(kExi0Control, 0x05);  // immediate write, 1 byte
  }
  static uint32_t immediateRead4() {
    mmioWrite32(kExi0Control, 0x31);  // immediate read, 4 bytes
    return mmioRead32(kExi0Data);
  }
};

TEST_F(SerialBusTest, AudioControlSelectsTheSampleRate) {
  mmioWrite32(kAiControl, 0x40);
  EXPECT_EQ(aiSampleRate(), 32000u);
  mmioWrite32(kAiControl, 0);
  EXPECT_EQ(aiSampleRate(), 48000u);
  mmioWrite32(kAiControl, 0x28);
  EXPECT_EQ(mmioRead32(kAiControl), 0u);
  mmioWrite32(0xCC006C04, 0x1234);
  mmioWrite32(0xCC006C0C, 0x5678);
  mmioWrite32(0xCC006C10, 0x9);
  EXPECT_EQ(mmioRead32(0xCC006C04), 0x1234u);
  EXPECT_EQ(mmioRead32(0xCC006C0C), 0x5678u);
  EXPECT_EQ(mmioRead32(0xCC006C10), 0u);
  resetAi();
  EXPECT_EQ(mmioRead32(0xCC006C04), 0x1234u);
}

TEST_F(SerialBusTest, SramReadsTheResetImage) {
  sendCommand(0x20000100);
  EXPECT_EQ(immediateRead4(), 0x002CFFD0u);
  sendCommand(0x20000100 + 20 * 64);  // starts at the first slot identifier
  EXPECT_EQ(immediateRead4(), uint32_t('M' << 24 | 'E' << 16 | 'L' << 8 | 'K'));
}

TEST_F(SerialBusTest, SramWritesLandAtTheCommandsPosition) {
  sendCommand(0xA0000100);
  mmioWrite32(kExi0Data, 0x11223344);
  mmioWrite32(kExi0Control, 0x35);  // immediate write, 4 bytes
  mmioWrite32(kExi0Data, 0x55000000);
  mmioWrite32(kExi0Control, 0x05);
  sendCommand(0x20000100);
  EXPECT_EQ(immediateRead4(), 0x11223344u);
  mmioWrite32(kExi0Control, 0x01);  // 1 byte
  EXPECT_EQ(mmioRead32(kExi0Data), 0x55000000u);
}

TEST_F(SerialBusTest, SramDmaWrapsAroundItsSixtyFourBytes) {
  sendCommand(0x20000100);
  mmioWrite32(0xCC006804, 0x00200000);
  mmioWrite32(0xCC006808, 96);
  mmioWrite32(kExi0Control, 0x03);  // DMA read
  const std::vector<uint8_t> bytes = harness::readBytes(0x80200000, 96);
  EXPECT_EQ(bytes[0x13], 0x2C);
  EXPECT_EQ(std::string(bytes.begin() + 0x14, bytes.begin() + 0x20), "MELKORASLOTA");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 64, bytes.end()),
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
  EXPECT_EQ(mmioRead32(0xCC006808), 96u);
  mmioWrite32(0xCC006808, 0x3F);
  EXPECT_EQ(mmioRead32(0xCC006808), 0x20u);
}

TEST_F(SerialBusTest, ClockReadsItsValueMostSignificantByteFirst) {
  sendCommand(0x20000000);
  const uint32_t before = rtcValue();
  const uint32_t value = immediateRead4();
  const uint32_t after = rtcValue();
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  EXPECT_GT(value, 0x2F000000u);  // after 2025
}

TEST_F(SerialBusTest, OnlyReselectingStartsANewCommand) {
  sendCommand(0x20000100);
  mmioWrite32(kExi0Status, 0x100 | 0x4);  // still selected: the next write is data
  mmioWrite32(kExi0Data, 0xAB000000);
  mmioWrite32(kExi0Control, 0x05);
  sendCommand(0x20000100);
  EXPECT_EQ(immediateRead4(), 0xAB2CFFD0u);
}

TEST_F(SerialBusTest, ChannelsWithoutADeviceAnswerOnes) {
  piMask = kPiCauseExternal;
  mmioWrite32(0xCC006814, 0x4);  // channel 1: transfer interrupt enabled
  mmioWrite32(0xCC006814 + 16, 0);
  mmioWrite32(0xCC006814 + 12, 0x31);
  EXPECT_EQ(mmioRead32(0xCC006814 + 16), 0xFFFFFFFFu);
  EXPECT_EQ(mmioRead32(0xCC006814) & 0x8, 0x8u);
  EXPECT_EQ(piCause & kPiCauseExternal, kPiCauseExternal);
  EXPECT_EQ(mmioRead32(0xCC006814 + 12) & 1, 0u);
  mmioWrite32(0xCC006814, 0x8);  // clears the status and the interrupt
  EXPECT_EQ(piCause & kPiCauseExternal, 0u);

  harness::writeBytes(0x80200000, std::vector<uint8_t>(64, 0));
  mmioWrite32(0xCC006828 + 4, 0x00200000);
  mmioWrite32(0xCC006828 + 8, 32);
  mmioWrite32(0xCC006828 + 12, 0x03);
  EXPECT_EQ(harness::readBytes(0x80200000, 33), [] {
    std::vector<uint8_t> b(32, 0xFF);
    b.push_back(0);
    return b;
  }());
  EXPECT_EQ(mmioRead32(0xCC006828) & 0x8, 0x8u);

  mmioWrite32(kExi0Status, 0x1000);
  EXPECT_EQ(mmioRead32(kExi0Status), 0u);
  EXPECT_EQ(mmioRead32(0xCC00683C), 0u);
}

TEST_F(SerialBusTest, SerialTransfersCompleteAtOnce) {
  piMask = kPiCauseSerial;
  mmioWrite32(kSiComControl, 0x40000001);
  EXPECT_EQ(mmioRead32(kSiComControl), 0xE0000000u);
  EXPECT_EQ(piCause & kPiCauseSerial, kPiCauseSerial);
  mmioWrite32(kSiComControl, 0xC0000000);
  EXPECT_EQ(mmioRead32(kSiComControl), 0x40000000u);
  EXPECT_EQ(piCause & kPiCauseSerial, 0u);

  EXPECT_EQ(mmioRead32(kSiStatus), 0x08080808u);
  mmioWrite32(kSiStatus, 0);
  EXPECT_EQ(mmioRead32(kSiStatus), 0x08080808u);

  mmioWrite32(0xCC006480, 0x01020304);
  EXPECT_EQ(mmioRead8(0xCC006480), 0x01);
  EXPECT_EQ(mmioRead8(0xCC006483), 0x04);
  mmioWrite32(0xCC006500, 0x77);  // above the buffer: plain words
  EXPECT_EQ(mmioRead32(0xCC006400), 0x77u);
}

TEST_F(SerialBusTest, DiscInterfaceIsLoggedPlainStorage) {
  harness::clearLoggedText();
  mmioWrite32(0xCD006008, 0xABCD);
  EXPECT_EQ(mmioRead32(0xCC006008), 0xABCDu);
  EXPECT_EQ(harness::loggedText(),
            "[mmio] di W cc006008 <- 0000abcd (lr=00000000)\n[mmio] di R cc006008 -> 00000000 (lr=00000000)\n");
}

}  // namespace

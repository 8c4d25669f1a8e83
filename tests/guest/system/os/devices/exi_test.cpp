// The EXI driver against the hardware's EXI registers, whose channel 0
// device 1 is the clock-and-settings-memory device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "runtime/timebase.h"
#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kSetInterruptHandler = 0x800f15e4;
constexpr uint32_t kGetInterruptHandler = 0x800f15f8;
constexpr uint32_t kExiImmediate = 0x800d8224;
constexpr uint32_t kExiImmediateEx = 0x800d84a0;
constexpr uint32_t kExiDma = 0x800d8544;
constexpr uint32_t kExiSync = 0x800d863c;
constexpr uint32_t kSetExiCallback = 0x800d88b8;
constexpr uint32_t kExiSelect = 0x800d8c8c;
constexpr uint32_t kExiDeselect = 0x800d8dbc;
constexpr uint32_t kExiLock = 0x800d9420;
constexpr uint32_t kExiUnlock = 0x800d951c;
constexpr uint32_t kExiAttachHandler = 0x800d918c;
constexpr uint32_t kExiProbe = 0x800d893c;
constexpr uint32_t kExiDetach = 0x800d8bd4;
constexpr uint32_t kExiGetDeviceId = 0x800d961c;
constexpr uint32_t kExiIdRetryCallback = 0x800d95f4;
constexpr uint32_t kInitExi = 0x800d925c;
constexpr uint32_t kExiIdentifyDevice = 0x800d9b40;
constexpr uint32_t kReportMessage = 0x80183c58;

constexpr uint32_t kInterruptMask = 0x800000C4;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kPriorityList = 0x8034D058;
constexpr uint32_t kStamps = 0x800030C0;
constexpr uint32_t kContext = 0x80100000;
constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kCallback = 0x80034000;

constexpr uint32_t kSramRead = 0x20000100;
constexpr uint32_t kSramWrite = 0xA0000100;

// A device sits in the slot of channel 0 or 1: its status register shows
// the device-present bit over the hardware's own register file.
bool slotPresent[2];
uint32_t readExiWithSlots(uint32_t offset) {
  uint32_t value = readExiRegister(offset);
  if (offset % 20 == 0 && offset / 20 < 2 && slotPresent[offset / 20]) value |= 0x1000;
  return value;
}

constexpr uint32_t bit(uint32_t n) { return 0x80000000u >> n; }
uint32_t record(uint32_t channel) { return 0x803C1C10 + 64 * channel; }
uint32_t status(uint32_t channel) { return 0xCD006800 + 20 * channel; }
uint32_t state(uint32_t channel) { return read32(record(channel) + 12); }

class ExiTest : public DeviceTest {
 protected:
  std::vector<std::vector<uint32_t>> callbacks;  // (r3, r4) of each callback call

  void SetUp() override {
    DeviceTest::SetUp();
    slotPresent[0] = slotPresent[1] = false;
    installRegisterBlock(Block32::Exi, RegisterBlock32{readExiWithSlots, writeExiRegister});
    ctx.msr = 0x1032;
    memWrite32(0x800000F8, 243000000);
    call(kInitInterrupts);
    memWrite32(kCurrentContextWord, kContext);
    installFake(kCallback, [this](GuestCpuContext& c) { callbacks.push_back({c.r[3], c.r[4]}); });
  }

  // The settings-memory device: lock, select and send a command.
  void beginSram(uint32_t command) {
    ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
    ASSERT_EQ(call(kExiSelect, 0, 1, 3), 1u);
    write32(kBuffer + 0x100, command);
    ASSERT_EQ(call(kExiImmediateEx, 0, kBuffer + 0x100, 4, 1), 1u);
  }
  void endSram() {
    EXPECT_EQ(call(kExiDeselect, 0), 1u);
    EXPECT_EQ(call(kExiUnlock, 0), 1u);
  }
  // The presence stamp that a probe now would compute.
  static uint32_t nowStamp() { return uint32_t(guestTimeNow() / 60750 / 100 + 1); }
};

TEST_F(ExiTest, ATransferNeedsASelectedIdleChannel) {
  EXPECT_EQ(call(kExiImmediate, 0, kBuffer, 4, 0, 0), 0u);
  EXPECT_EQ(call(kExiDma, 0, kBuffer, 64, 0, 0), 0u);
  EXPECT_EQ(state(0), 0u);
  EXPECT_EQ(call(kExiSync, 0), 0u);  // nothing selected
  EXPECT_EQ(call(kExiDeselect, 0), 0u);
  EXPECT_EQ(call(kExiUnlock, 0), 0u);
  ASSERT_EQ(call(kExiLock, 1, 1, 0), 1u);
  ASSERT_EQ(call(kExiSelect, 1, 1, 0), 1u);
  EXPECT_EQ(call(kExiSelect, 1, 1, 0), 0u);  // already selected
  ASSERT_EQ(call(kExiImmediate, 1, kBuffer, 4, 0, 0), 1u);
  EXPECT_EQ(call(kExiImmediate, 1, kBuffer, 4, 0, 0), 0u);  // one is running
  EXPECT_EQ(call(kExiSync, 1), 1u);
}

TEST_F(ExiTest, AnImmediateWritePacksTheBytesHighFirst) {
  ASSERT_EQ(call(kExiLock, 1, 1, 0), 1u);
  ASSERT_EQ(call(kExiSelect, 1, 1, 2), 1u);
  EXPECT_EQ(read32(status(1)) & 0x3F0, 0x100u | 0x20);
  harness::writeBytes(kBuffer, {0x12, 0x34, 0x56, 0x78});
  ASSERT_EQ(call(kExiImmediate, 1, kBuffer, 2, 1, 0), 1u);
  EXPECT_EQ(read32(status(1) + 16), 0x12340000u);
  EXPECT_EQ(read32(status(1) + 12), 0x14u);  // write, 2 bytes, started (done at once)
  EXPECT_EQ(read32(record(1) + 16), 0u);
  EXPECT_EQ(state(1), 0x16u);
  EXPECT_EQ(call(kExiSync, 1), 1u);
  EXPECT_EQ(state(1), 0x14u);
}

TEST_F(ExiTest, SettingsMemoryRoundTripThroughImmediateTransfers) {
  beginSram(kSramRead + (0x14 << 6));
  ASSERT_EQ(call(kExiImmediate, 0, kBuffer, 4, 0, 0), 1u);
  EXPECT_EQ(read32(kBuffer), 0u);  // filled at completion
  EXPECT_EQ(call(kExiSync, 0), 1u);
  EXPECT_EQ(readGuestString(kBuffer, 4), "MELK");
  endSram();

  beginSram(kSramWrite + (0x14 << 6));
  harness::writeString(kBuffer, "ABCDEFGHI");
  EXPECT_EQ(call(kExiImmediateEx, 0, kBuffer, 9, 1), 1u);
  EXPECT_EQ(read32(status(0) + 12), 0x04u);  // the last step was one byte
  endSram();

  beginSram(kSramRead + (0x14 << 6));
  harness::writeString(kBuffer, "_________");
  EXPECT_EQ(call(kExiImmediateEx, 0, kBuffer, 10, 0), 1u);
  EXPECT_EQ(readGuestString(kBuffer, 10), std::string("ABCDEFGHIO"));
  endSram();
}

TEST_F(ExiTest, DmaProgramsTheAlignedAddress) {
  ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
  ASSERT_EQ(call(kExiSelect, 0, 1, 3), 1u);
  write32(kBuffer + 0x100, kSramRead);
  ASSERT_EQ(call(kExiImmediateEx, 0, kBuffer + 0x100, 4, 1), 1u);
  ASSERT_EQ(call(kExiDma, 0, kBuffer + 0x13, 64, 0, 0), 1u);
  EXPECT_EQ(read32(status(0) + 4), kBuffer & 0x03FFFFE0);  // the register keeps the physical bits
  EXPECT_EQ(read32(status(0) + 8), 64u);
  EXPECT_EQ(read32(status(0) + 12), 0x02u);  // read DMA, done
  EXPECT_EQ(state(0) & 0x03, 0x01u);
  EXPECT_EQ(call(kExiSync, 0), 1u);
  EXPECT_EQ(state(0) & 0x03, 0u);
  EXPECT_EQ(readGuestString(kBuffer + 0x14, 12), "MELKORASLOTA");
  endSram();
}

TEST_F(ExiTest, ATransferCallbackRunsFromTheCompletionInterrupt) {
  write32(kPriorityList, bit(10));
  call(kSetInterruptHandler, 10, 0x800d8f74);
  beginSram(kSramRead + (0x20 << 6));
  ctx.msr = 0x9032;
  ASSERT_EQ(call(kExiImmediate, 0, kBuffer, 4, 0, kCallback), 1u);
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0], (std::vector<uint32_t>{0, kContext}));
  EXPECT_EQ(readGuestString(kBuffer, 4), "MELK");  // completed by the handler
  EXPECT_EQ(state(0) & 0x03, 0u);
  EXPECT_EQ(read32(record(0) + 4), 0u);
  EXPECT_NE(memRead32(kInterruptMask) & bit(10), 0u);  // masked again
  EXPECT_EQ(read32(status(0)) & 0x08, 0u);              // acknowledged
  endSram();
}

TEST_F(ExiTest, LockRequestsWaitInLine) {
  ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
  EXPECT_EQ(call(kExiLock, 0, 2, kCallback), 0u);
  EXPECT_EQ(call(kExiLock, 0, 2, kCallback + 0x100), 0u);  // device 2 already waits
  EXPECT_EQ(call(kExiLock, 0, 3, 0), 0u);                  // no callback: not queued
  EXPECT_EQ(call(kExiLock, 0, 0, kCallback + 0x200), 0u);
  EXPECT_EQ(call(kExiLock, 0, 4, kCallback + 0x300), 0u);
  EXPECT_EQ(call(kExiLock, 0, 5, kCallback + 0x400), 0u);  // a fourth is refused
  EXPECT_EQ(read32(record(0) + 36), 3u);
  EXPECT_EQ(read32(record(0) + 40 + 8 * 2), 4u);

  EXPECT_EQ(call(kExiUnlock, 0), 1u);
  EXPECT_EQ(callbacks, (std::vector<std::vector<uint32_t>>{{0, 0}}));
  EXPECT_EQ(read32(record(0) + 36), 2u);
  EXPECT_EQ(read32(record(0) + 40), 0u);
  EXPECT_EQ(read32(record(0) + 44), kCallback + 0x200);
  EXPECT_EQ(state(0) & 0x10, 0u);  // the waiter takes the lock itself
}

TEST_F(ExiTest, SelectionNeedsTheLockExceptOnChannel2) {
  ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
  EXPECT_EQ(call(kExiSelect, 0, 2, 0), 0u);  // device 1 holds the lock
  EXPECT_EQ(call(kExiSelect, 1, 1, 0), 0u);  // channel 1 is not locked
  EXPECT_EQ(call(kExiSelect, 2, 0, 4), 1u);
  EXPECT_EQ(read32(status(2)) & 0x3F0, 0x80u | 0x40);
  EXPECT_EQ(call(kExiDeselect, 2), 1u);
  EXPECT_EQ(read32(status(2)) & 0x3F0, 0u);
  ASSERT_EQ(call(kExiUnlock, 0), 1u);
  ASSERT_EQ(call(kExiLock, 0, 0, 0), 1u);
  EXPECT_EQ(call(kExiSelect, 0, 0, 0), 0u);  // the slot is empty
}

TEST_F(ExiTest, TheExiInterruptIsOffWhileTheChannelIsLocked) {
  call(0x800f19a8, bit(9) | bit(15));
  call(0x800f1928, bit(9) | bit(15));
  EXPECT_EQ(call(kSetExiCallback, 0, kCallback), 0u);
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(9) | bit(15)), 0u);
  ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(9) | bit(15)), bit(9) | bit(15));
  ASSERT_EQ(call(kExiUnlock, 0), 1u);
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(9) | bit(15)), 0u);
  EXPECT_EQ(call(kSetExiCallback, 0, 0), kCallback);
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(9) | bit(15)), bit(9) | bit(15));
  // Channel 2 follows the debugger's interrupt 25.
  call(kSetInterruptHandler, 25, kCallback);
  call(kExiLock, 2, 0, 0);
  EXPECT_NE(memRead32(kInterruptMask) & bit(25), 0u);
  call(kExiUnlock, 2);
  EXPECT_EQ(memRead32(kInterruptMask) & bit(25), 0u);
}

TEST_F(ExiTest, ASlotDeviceCountsAsPresentThreeUnitsAfterItIsSeen) {
  EXPECT_EQ(call(kExiProbe, 2), 1u);
  EXPECT_EQ(call(kExiProbe, 0), 0u);  // empty
  EXPECT_EQ(memRead32(kStamps), 0u);
  slotPresent[0] = true;
  EXPECT_EQ(call(kExiProbe, 0), 0u);
  const uint32_t stamp = memRead32(kStamps);
  EXPECT_GE(stamp, 1u);
  EXPECT_LE(stamp, nowStamp());
  memWrite32(kStamps, stamp - 3);
  EXPECT_EQ(call(kExiProbe, 0), 1u);
  // Pulled while attached: both stamps are forgotten.
  write32(record(0) + 12, 0x08);
  write32(record(0) + 32, stamp - 3);
  slotPresent[0] = false;
  EXPECT_EQ(call(kExiProbe, 0), 0u);
  EXPECT_EQ(memRead32(kStamps), 0u);
  EXPECT_EQ(read32(record(0) + 32), 0u);
}

TEST_F(ExiTest, ACachedIdentifierIsReturnedWithoutBusTraffic) {
  slotPresent[1] = true;
  memWrite32(kStamps + 4, nowStamp() - 5);
  write32(record(1) + 28, 0x07010000);
  write32(record(1) + 32, nowStamp() - 5);
  EXPECT_EQ(call(kExiGetDeviceId, 1, 0, kBuffer), nowStamp() - 5);
  EXPECT_EQ(read32(kBuffer), 0x07010000u);
  EXPECT_EQ(state(1), 0u);
  EXPECT_EQ(read32(status(1) + 12), 0u);
}

TEST_F(ExiTest, IdentificationReleasesOnlyALockItTook) {
  EXPECT_EQ(call(kExiGetDeviceId, 0, 1, kBuffer), 1u);  // the settings device answers 0
  EXPECT_EQ(read32(kBuffer), 0u);
  EXPECT_EQ(state(0), 0u);

  ASSERT_EQ(call(kExiLock, 0, 2, 0), 1u);
  EXPECT_EQ(call(kExiGetDeviceId, 0, 1, kBuffer), 0u);
  EXPECT_EQ(state(0) & 0x10, 0x10u);  // still held by device 2
  EXPECT_EQ(read32(record(0) + 24), 2u);
  EXPECT_EQ(read32(record(0) + 36), 0u);
}

TEST_F(ExiTest, ASlotIdentificationWaitsForTheLock) {
  slotPresent[0] = true;
  memWrite32(kStamps, nowStamp() - 5);
  ASSERT_EQ(call(kExiLock, 0, 1, 0), 1u);
  EXPECT_EQ(call(kExiGetDeviceId, 0, 0, kBuffer), 0u);
  EXPECT_EQ(read32(record(0) + 36), 1u);
  EXPECT_EQ(read32(record(0) + 40), 0u);
  EXPECT_EQ(read32(record(0) + 44), kExiIdRetryCallback);
  EXPECT_EQ(state(0) & 0x08, 0u);  // the temporary attachment ended
  std::vector<uint32_t> retried;
  installFake(kExiIdRetryCallback, [&retried](GuestCpuContext& c) { retried.push_back(c.r[3]); });
  call(kExiUnlock, 0);
  EXPECT_EQ(retried, (std::vector<uint32_t>{0}));
}

TEST_F(ExiTest, DetachIsRefusedWhileDevice0HoldsTheLock) {
  for (const uint32_t holder : {0u, 1u}) {
    write32(record(0) + 12, 0x08);
    ASSERT_EQ(call(kExiLock, 0, holder, 0), 1u);
    EXPECT_EQ(call(kExiDetach, 0), holder == 0 ? 0u : 1u) << holder;
    EXPECT_EQ(state(0) & 0x08, holder == 0 ? 0x08u : 0u) << holder;
    call(kExiUnlock, 0);
  }
  EXPECT_EQ(call(kExiDetach, 0), 1u);  // not attached
}

TEST_F(ExiTest, TheAttachInterruptEndsTheAttachmentOnce) {
  write32(record(1) + 12, 0x08);
  write32(record(1) + 8, kCallback);
  call(0x800f19a8, bit(12) | bit(14));
  call(kExiAttachHandler, 14, kContext);
  EXPECT_EQ(callbacks, (std::vector<std::vector<uint32_t>>{{1, kContext}}));
  EXPECT_EQ(read32(record(1) + 8), 0u);
  EXPECT_EQ(state(1) & 0x08, 0u);
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(12) | bit(14)), bit(12) | bit(14));
  call(kExiAttachHandler, 14, kContext);
  EXPECT_EQ(callbacks.size(), 1u);
}

TEST_F(ExiTest, InitInstallsTheHandlersAndFindsNoSlotDevice) {
  bool typeSet = false;
  installFake(kExiIdentifyDevice, [&typeSet](GuestCpuContext&) { typeSet = true; });
  std::vector<uint32_t> reported;
  installFake(kReportMessage, [&reported](GuestCpuContext& c) { reported = {c.r[3], c.r[4]}; });
  memWrite32(0x80455120, 0x80350000);
  call(kInitExi);
  const uint32_t expected[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x800d8ebc, 0x800d8f74, 0x800d918c, 0x800d8ebc,
                                 0x800d8f74, 0x800d918c, 0x800d8ebc, 0x800d8f74};
  for (uint32_t n = 9; n <= 16; ++n) EXPECT_EQ(call(kGetInterruptHandler, n), expected[n]) << n;
  EXPECT_EQ(memRead32(kInterruptMask) & 0x007F8000, 0x007F8000u);
  EXPECT_EQ(memRead32(0x804561B8), 0xFFFFFFFFu);  // nothing answers on device 2
  EXPECT_FALSE(typeSet);
  EXPECT_EQ(reported, (std::vector<uint32_t>{0x80455204, 0x80350000}));
}

}  // namespace

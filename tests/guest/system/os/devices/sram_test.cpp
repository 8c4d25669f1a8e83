// The settings memory against the hardware's clock-and-settings device.
#include <gtest/gtest.h>

#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kInitSram = 0x800f3154;
constexpr uint32_t kUnlockSram = 0x800f3354;
constexpr uint32_t kIsSramSynced = 0x800f3634;
constexpr uint32_t kReadRom = 0x800f3644;
constexpr uint32_t kGetSramEntry = 0x800f3768;
constexpr uint32_t kSetSramEntry = 0x800f37e0;
constexpr uint32_t kReadControlWord = 0x800f387c;
constexpr uint32_t kClearControlWord = 0x800f3998;
constexpr uint32_t kExiLock = 0x800d9420;
constexpr uint32_t kExiUnlock = 0x800d951c;

constexpr uint32_t kBuffer = 0x803CF020;
constexpr uint32_t kDirty = 0x803CF060;
constexpr uint32_t kLocked = 0x803CF068;
constexpr uint32_t kExiState0 = 0x803C1C10 + 12;

class SramTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ctx.msr = 0x9032;
    call(kInitInterrupts);
  }
  // Reads the device afresh into the buffer.
  void reload() {
    for (uint32_t i = 0; i < 64; i += 4) write32(kBuffer + i, 0);
    call(kInitSram);
  }
  // The module's inline lock, as its users take it.
  void lock() {
    ASSERT_EQ(read32(kLocked), 0u);
    write32(0x803CF064, 1);
    write32(kLocked, 1);
    ctx.msr &= ~0x8000u;
  }
};

TEST_F(SramTest, InitReadsTheDevice) {
  call(kInitSram);
  EXPECT_EQ(call(kIsSramSynced), 1u);
  EXPECT_EQ(read32(kDirty), 64u);
  EXPECT_EQ(readGuestString(kBuffer + 0x14, 12), "MELKORASLOTA");
  EXPECT_EQ(read8(kBuffer + 0x13), 0x2C);
  EXPECT_EQ(read32(kLocked), 0u);
  EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);
}

TEST_F(SramTest, EntriesRoundTripThroughTheDevice) {
  call(kInitSram);
  call(kSetSramEntry, 3, 0x1234);
  EXPECT_EQ(call(kGetSramEntry, 3), 0x1234u);
  reload();
  EXPECT_EQ(read16(kBuffer + 48 + 6), 0x1234u);
  EXPECT_EQ(call(kGetSramEntry, 3), 0x1234u);
  EXPECT_EQ(readGuestString(kBuffer + 0x14, 12), "MELKORASLOTA");  // written back unchanged
}

TEST_F(SramTest, ACommitFromZeroWritesTheChecksums) {
  call(kInitSram);
  const uint8_t words[8] = {0, 1, 0, 2, 0, 3, 0, 4};
  for (uint32_t i = 0; i < 8; ++i) write8(kBuffer + 12 + i, words[i]);
  lock();
  EXPECT_EQ(call(kUnlockSram, 1, 0), 1u);
  EXPECT_EQ(read16(kBuffer + 0), 0x000Au);
  EXPECT_EQ(read16(kBuffer + 2), 0xFFF2u);
  EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);
  reload();
  EXPECT_EQ(read16(kBuffer + 0), 0x000Au);
  EXPECT_EQ(read16(kBuffer + 2), 0xFFF2u);
  EXPECT_EQ(read16(kBuffer + 18), 4u);
}

TEST_F(SramTest, TheLowBitsOfByte19AndTheValidatedWord) {
  struct Case {
    uint8_t byte19;
    uint8_t storedByte19;
    uint16_t word;
    uint16_t storedWord;
  };
  const Case cases[] = {{0x07, 0x04, 0x5000, 0}, {0x05, 0x05, 0x00C0, 0}, {0x03, 0x00, 0x4C00, 0x4C00},
                        {0x02, 0x02, 0x0080, 0x0080}};
  call(kInitSram);
  for (const Case& c : cases) {
    write8(kBuffer + 19, c.byte19);
    write16(kBuffer + 60, c.word);
    lock();
    call(kUnlockSram, 1, 0);
    EXPECT_EQ(read8(kBuffer + 19), c.storedByte19) << int(c.byte19);
    EXPECT_EQ(read16(kBuffer + 60), c.storedWord) << c.word;
  }
  reload();
  EXPECT_EQ(read16(kBuffer + 60), 0x0080u);
}

TEST_F(SramTest, ABusyChannelDefersTheWriteBackToItsUnlock) {
  call(kInitSram);
  ASSERT_EQ(call(kExiLock, 0, 0, 0), 1u);  // another user holds the channel
  write16(kBuffer + 12, 0x0100);
  lock();
  EXPECT_EQ(call(kUnlockSram, 1, 0), 0u);
  EXPECT_EQ(read32(kDirty), 0u);
  lock();
  EXPECT_EQ(call(kUnlockSram, 1, 20), 0u);
  EXPECT_EQ(read32(kDirty), 0u);  // the lower offset is kept
  lock();
  EXPECT_EQ(call(kUnlockSram, 0, 0), 0u);  // no commit: nothing written
  ASSERT_EQ(call(kExiUnlock, 0), 1u);       // the queued write-back runs
  EXPECT_EQ(call(kIsSramSynced), 1u);
  EXPECT_EQ(read32(kDirty), 64u);
  const uint16_t sum = read16(kBuffer + 0);
  reload();
  EXPECT_EQ(read16(kBuffer + 12), 0x0100u);
  EXPECT_EQ(read16(kBuffer + 0), sum);
}

TEST_F(SramTest, SettingTheStoredValueWritesNothing) {
  call(kInitSram);
  ASSERT_EQ(call(kExiLock, 0, 0, 0), 1u);
  call(kSetSramEntry, 2, 0);  // already 0
  EXPECT_EQ(call(kIsSramSynced), 1u);
  EXPECT_EQ(read32(0x803C1C10 + 36), 0u);  // no write-back queued
  call(kExiUnlock, 0);
}

TEST_F(SramTest, RomBlocksAndTheControlWord) {
  for (uint32_t i = 0; i < 64; i += 4) write32(0x80200000 + i, 0xFFFFFFFF);
  EXPECT_EQ(call(kReadRom, 0x80200000, 64, 0x1000), 1u);
  for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(read32(0x80200000 + i), 0u) << i;
  write32(0x80200100, 0x12345678);
  EXPECT_EQ(call(kReadControlWord, 0x80200100), 1u);
  EXPECT_EQ(read32(0x80200100), 0u);
  EXPECT_EQ(call(kClearControlWord), 1u);
  ASSERT_EQ(call(kExiLock, 0, 2, 0), 1u);
  write32(0x80200100, 0x12345678);
  EXPECT_EQ(call(kReadControlWord, 0x80200100), 0u);
  EXPECT_EQ(read32(0x80200100), 0x12345678u);
  EXPECT_EQ(call(kReadRom, 0x80200000, 64, 0), 0u);
  EXPECT_EQ(call(kClearControlWord), 0u);
  EXPECT_EQ(read32(kExiState0) & 0x10, 0x10u);
}

}  // namespace

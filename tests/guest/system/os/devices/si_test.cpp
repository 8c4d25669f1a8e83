// The SI driver against the hardware's SI registers, on which no port
// answers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kReadSystemTime = 0x800f52fc;
constexpr uint32_t kInitSi = 0x801408a8;
constexpr uint32_t kSiSetPollMode = 0x801411f4;
constexpr uint32_t kSiSetPollTiming = 0x80140b3c;
constexpr uint32_t kSiStartTransfer = 0x80140968;
constexpr uint32_t kSiRequestTransfer = 0x80140c24;
constexpr uint32_t kSiRetryAlarmHandler = 0x80140b98;
constexpr uint32_t kSiGetType = 0x80141040;
constexpr uint32_t kSiTypeCallback = 0x80140d90;
constexpr uint32_t kViGetVideoStandard = 0x800fbf44;
constexpr uint32_t kGetSramEntry = 0x800f3768;
constexpr uint32_t kSetSramEntry = 0x800f37e0;

constexpr uint32_t kSiPoll = 0xCD006430;
constexpr uint32_t kSiControl = 0xCD006434;
constexpr uint32_t kRunningPort = 0x803670B0;
constexpr uint32_t kPollCopy = 0x803670B4;
constexpr uint32_t kPollTable = 0x803670D8;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kPriorityList = 0x8034D058;
constexpr uint32_t kContext = 0x80100000;
constexpr uint32_t kCallback = 0x80034000;
constexpr uint32_t kBuffer = 0x80200000;
constexpr int64_t kTicksPerMs = 243000000 / 4 / 1000;

uint32_t typeWord(uint32_t port) { return 0x803670C8 + 4 * port; }
uint32_t queued(uint32_t port) { return 0x80429280 + 32 * port; }
uint32_t typeTime(uint32_t port) { return 0x80429320 + 8 * port; }
uint32_t retryAlarm(uint32_t port) { return 0x80429340 + 48 * port; }

class SiTest : public DeviceTest {
 protected:
  uint32_t standard = 0;
  std::vector<std::vector<uint32_t>> callbacks;
  std::vector<std::vector<uint32_t>> sramWrites;

  void SetUp() override {
    DeviceTest::SetUp();
    ctx.msr = 0x1032;
    memWrite32(0x800000F8, 243000000);
    call(kInitInterrupts);
    memWrite32(kCurrentContextWord, kContext);
    write32(kPriorityList, 0x800);
    call(0x800f15e4, 20, 0x801404bc);  // the SI interrupt, as initSi installs it
    call(0x800f19a8, 0x800);
    memWrite64(0x800030D8, 60750000ull * 3600);  // system time an hour after the epoch
    installFake(kViGetVideoStandard, [this](GuestCpuContext& c) { c.r[3] = standard; });
    installFake(kGetSramEntry, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kSetSramEntry, [this](GuestCpuContext& c) { sramWrites.push_back({c.r[3], c.r[4]}); });
    installFake(kCallback, [this](GuestCpuContext& c) { callbacks.push_back({c.r[3], c.r[4], c.r[5]}); });
    for (uint32_t i = 0; i < 24; ++i) {
      write16(kPollTable + 4 * i, uint16_t(0x100 + i));
      write8(kPollTable + 4 * i + 2, uint8_t(i));
    }
    for (uint32_t port = 0; port < 4; ++port) write32(queued(port), 0xFFFFFFFF);
    write32(kRunningPort, 0xFFFFFFFF);
  }

  int64_t now() {
    call(kReadSystemTime);
    return int64_t(uint64_t(ctx.r[3]) << 32 | ctx.r[4]);
  }
  // A transfer request with the spacing in r9:r10.
  uint32_t request(uint32_t port, uint32_t callback, uint64_t spacing) {
    return call(kSiRequestTransfer, port, kBuffer, 1, kBuffer + 0x40, 3, callback, spacing);
  }
};

TEST_F(SiTest, InitIdentifiesNoDeviceOnAnyPort) {
  ctx.msr = 0x9032;
  call(kInitSi);
  for (uint32_t port = 0; port < 4; ++port) EXPECT_EQ(read32(typeWord(port)), 8u) << port;
  EXPECT_EQ(int32_t(read32(kRunningPort)), -1);
  EXPECT_EQ(memRead32(0x800000C4) & 0x800, 0u);
  EXPECT_EQ(read32(kSiPoll), 0x01000000u);  // mode 0 of the first half: X 0x100, Y 0
  EXPECT_EQ(sramWrites.size(), 4u);            // identifier 0 stored for each port
  write32(kPollCopy, 0x12345678);
  call(kInitSi);  // a second start does nothing
  EXPECT_EQ(read32(kPollCopy), 0x12345678u);
}

TEST_F(SiTest, PollTimingKeepsTheOtherBits) {
  write32(kPollCopy, 0xFFFFFFFF);
  call(kSiSetPollTiming, 0x200, 0x10);
  EXPECT_EQ(read32(kPollCopy), 0xFE0010FFu);
  EXPECT_EQ(read32(kSiPoll), 0xFE0010FFu);
}

TEST_F(SiTest, PollModeComesFromTheTableHalfOfTheStandard) {
  struct Case {
    uint32_t standard;
    uint32_t index;
    uint16_t viClock;
    uint32_t x;
    uint32_t y;
  };
  const Case cases[] = {{0, 3, 0, 0x103, 3},  {5, 20, 0, 0x10B, 11}, {1, 2, 0, 0x10E, 14},
                        {1, 2, 1, 0x21C, 14}, {7, 4, 0, 0x100, 0}};
  for (const Case& c : cases) {
    standard = c.standard;
    write16(0xCC00206C, c.viClock);
    write32(kPollCopy, 0);
    call(kSiSetPollMode, c.index);
    EXPECT_EQ(read32(kPollCopy), c.x << 16 | c.y << 8) << c.standard << " " << c.index;
    EXPECT_EQ(memRead32(0x80456770), c.index > 11 ? 11 : c.index);
  }
  write16(0xCC00206C, 0);
}

TEST_F(SiTest, ABusyBusQueuesTheRequestUntilTheInterrupt) {
  write32(kBuffer, 0x00FFFFFF);
  ASSERT_EQ(call(kSiStartTransfer, 0, kBuffer, 1, kBuffer + 0x40, 3, kCallback), 1u);
  EXPECT_EQ(read32(kSiControl) & 0x407F7F07, 0x40010300u | 0 << 1);
  EXPECT_EQ(call(kSiStartTransfer, 1, kBuffer, 1, kBuffer + 0x40, 3, kCallback), 0u);
  EXPECT_EQ(request(0, kCallback, 0), 0u);  // port 0's transfer is running
  EXPECT_EQ(request(2, kCallback, 0), 1u);  // queued behind it
  EXPECT_EQ(read32(queued(2)), 2u);
  EXPECT_EQ(request(2, kCallback, 0), 0u);  // already queued
  ctx.msr = 0x1032;
  call(0x800f15ac);  // interrupts on: port 0 completes, port 2 starts
  ASSERT_GE(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0], (std::vector<uint32_t>{0, 8, kContext}));  // no response
  EXPECT_EQ(int32_t(read32(queued(2))), -1);
  if (callbacks.size() < 2) call(0x800f15ac);
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[1][0], 2u);
  EXPECT_EQ(int32_t(read32(kRunningPort)), -1);
}

TEST_F(SiTest, ASpacingAheadSetsTheRetryAlarm) {
  write64(0x80429300 + 8 * 3, uint64_t(now()));
  EXPECT_EQ(request(3, 0, uint64_t(kTicksPerMs * 1000)), 1u);
  EXPECT_EQ(read32(queued(3)), 3u);
  EXPECT_EQ(int32_t(read32(kRunningPort)), -1);
  EXPECT_EQ(read32(retryAlarm(3)), kSiRetryAlarmHandler);
  call(kSiRetryAlarmHandler, retryAlarm(3), kContext);
  EXPECT_EQ(int32_t(read32(queued(3))), -1);
  EXPECT_EQ(read32(kRunningPort), 3u);
}

TEST_F(SiTest, TypeQueriesRefreshAfterFiftyMilliseconds) {
  struct Case {
    int64_t ageMs;
    uint32_t expected;
    bool identifies;
  };
  const Case cases[] = {{10, 0x09000000, false}, {60, 0x09000000, true}, {100, 0x80, true}};
  for (const Case& c : cases) {
    write32(kRunningPort, 0xFFFFFFFF);
    write32(typeWord(1), 0x09000000);
    write64(typeTime(1), uint64_t(now() - c.ageMs * kTicksPerMs));
    EXPECT_EQ(call(kSiGetType, 1), c.expected) << c.ageMs;
    EXPECT_EQ(read32(kRunningPort), c.identifies ? 1u : 0xFFFFFFFFu) << c.ageMs;
    EXPECT_EQ(read32(typeWord(1)), c.identifies ? 0x80u : 0x09000000u) << c.ageMs;
  }
}

TEST_F(SiTest, AnIdentifiedDeviceWithAnIdentifierGetsItsCommand) {
  write32(typeWord(2), 0xC8001280);  // answer bytes with the identifying mark
  write32(0x80429460 + 16 * 2, kCallback);
  call(kSiTypeCallback, 2, 0);
  EXPECT_EQ(sramWrites, (std::vector<std::vector<uint32_t>>{{2, 0x1012}}));
  EXPECT_EQ(read32(0x80429450 + 4 * 2), 0x4E101200u);
  EXPECT_EQ(read32(typeWord(2)), 0x80u);
  EXPECT_EQ(read32(kRunningPort), 2u);  // the command is on its way
  EXPECT_TRUE(callbacks.empty());

  sramWrites.clear();
  write32(kRunningPort, 0xFFFFFFFF);
  write32(typeWord(2), 0x09000080);  // a device without an identifier
  call(kSiTypeCallback, 2, 0);
  EXPECT_TRUE(sramWrites.empty());
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0][0], 2u);
  EXPECT_EQ(callbacks[0][1], 0x09000000u);
  EXPECT_EQ(read32(0x80429460 + 16 * 2), 0u);  // called once

  write32(typeWord(2), 0x80);
  call(kSiTypeCallback, 2, 8);
  EXPECT_EQ(read32(typeWord(2)), 8u);
  EXPECT_EQ(sramWrites, (std::vector<std::vector<uint32_t>>{{2, 0}}));
}

}  // namespace

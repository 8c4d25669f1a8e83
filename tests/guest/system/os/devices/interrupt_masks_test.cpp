// Interrupt masks and external-interrupt dispatch against the hardware's
// PI, MI, EXI and AI registers.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "hw/mmio.h"
#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kMaskInterrupts = 0x800f1928;
constexpr uint32_t kUnmaskInterrupts = 0x800f19a8;
constexpr uint32_t kSetInterruptHandler = 0x800f15e4;
constexpr uint32_t kOsEnableInterrupts = 0x800f15ac;
constexpr uint32_t kExternalInterruptEntry = 0x800f1ccc;

constexpr uint32_t kInterruptMask = 0x800000C4;
constexpr uint32_t kUserInterruptMask = 0x800000C8;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kPriorityList = 0x8034D058;
constexpr uint32_t kLastSrr0 = 0x80456310;
constexpr uint32_t kLastInterrupt = 0x80456314;
constexpr uint32_t kLastTime = 0x80456318;

constexpr uint32_t kPiCauseReg = 0xCC003000;
constexpr uint32_t kPiMaskReg = 0xCC003004;
constexpr uint32_t kMiMaskReg = 0xCC00401C;
constexpr uint32_t kMiStatusReg = 0xCC00401E;
constexpr uint32_t kAiControlReg = 0xCD006C00;
constexpr uint32_t kExiStatus0 = 0xCD006800;
constexpr uint32_t kExiControl0 = 0xCD00680C;

constexpr uint32_t kContext = 0x80100000;
constexpr uint32_t kHandlers = 0x80032000;  // fake handlers, 0x10 apart

// Interrupt 21 is a PI cause that no emulated device drives.
constexpr uint32_t bit(uint32_t n) { return 0x80000000u >> n; }

class InterruptMasksTest : public DeviceTest {
 protected:
  std::vector<std::pair<uint32_t, uint32_t>> handled;  // (number, context)

  void SetUp() override {
    DeviceTest::SetUp();
    ctx.msr = 0x1032;
    call(kInitInterrupts);
    memWrite32(kCurrentContextWord, kContext);
  }

  // A handler for interrupt n that records its call and runs ack.
  void installHandler(uint32_t n, std::function<void()> ack) {
    const uint32_t address = kHandlers + 0x10 * n;
    installFake(address, [this, ack](GuestCpuContext& c) {
      handled.emplace_back(c.r[3], c.r[4]);
      ack();
    });
    call(kSetInterruptHandler, n, address);
  }

  void writePriorityList(std::initializer_list<uint32_t> words) {
    uint32_t at = kPriorityList;
    for (uint32_t w : words) {
      write32(at, w);
      at += 4;
    }
    write32(at, 0);
  }

  // Opens EE: pending external interrupts are delivered before this returns.
  void enable() {
    ctx.msr = 0x1032;
    call(kOsEnableInterrupts);
  }
};

TEST_F(InterruptMasksTest, InitMasksEverySourceAndInstallsTheEntry) {
  EXPECT_EQ(memRead32(0x80456320), 0x80003040u);
  EXPECT_EQ(memRead32(kInterruptMask), 0xFFFFFFF0u);
  EXPECT_EQ(memRead32(kUserInterruptMask), 0u);
  EXPECT_EQ(read32(kPiMaskReg), 0xF0u);
  EXPECT_EQ(read16(kMiMaskReg), 0u);
  EXPECT_EQ(read32(kExiStatus0) & 0x0405, 0u);
  EXPECT_EQ(read32(0x80003000 + 4 * 4), kExternalInterruptEntry);
  EXPECT_EQ(ctx.msr & 0x8000, 0u);  // the state found is restored
}

TEST_F(InterruptMasksTest, UnmaskingProgramsTheSourcesGroup) {
  struct Case {
    uint32_t set;
    uint32_t reg;
    bool halfword;
    uint32_t enableBits;
    uint32_t expected;
  };
  const Case cases[] = {
      {bit(0) | bit(2), kMiMaskReg, true, 0x1F, 0x05},
      {bit(8), kAiControlReg, false, 0x04, 0x04},
      {bit(9) | bit(10) | bit(11), kExiStatus0, false, 0x0405, 0x0405},
      {bit(13), kExiStatus0 + 20, false, 0x0405, 0x0004},
      {bit(15) | bit(16), kExiStatus0 + 40, false, 0x0005, 0x0005},
      {bit(17) | bit(24) | bit(27), kPiMaskReg, false, 0xFFFF, 0xF0 | 0x0800 | 0x0100 | 0x4000},
  };
  for (const Case& c : cases) {
    call(kMaskInterrupts, 0xFFFFFFF0);
    EXPECT_EQ(call(kUnmaskInterrupts, c.set), 0xFFFFFFF0u);
    EXPECT_EQ(memRead32(kInterruptMask), 0xFFFFFFF0u & ~c.set);
    const uint32_t value = c.halfword ? read16(c.reg) : read32(c.reg);
    EXPECT_EQ(value & c.enableBits, c.expected) << std::hex << c.set;
    EXPECT_EQ(call(kMaskInterrupts, c.set), 0xFFFFFFF0u & ~c.set);
    const uint32_t masked = c.halfword ? read16(c.reg) : read32(c.reg);
    EXPECT_EQ(masked & c.enableBits & ~0xF0u, 0u) << std::hex << c.set;
  }
}

TEST_F(InterruptMasksTest, TheUserMaskKeepsASourceDisabled) {
  memWrite32(kUserInterruptMask, bit(24));
  call(kUnmaskInterrupts, bit(24) | bit(20));
  EXPECT_EQ(memRead32(kInterruptMask) & (bit(24) | bit(20)), 0u);
  EXPECT_EQ(read32(kPiMaskReg), 0xF0u | 0x0008);  // 20 on, 24 still off
}

TEST_F(InterruptMasksTest, MaskingAMaskedSetWritesNoRegister) {
  write32(kPiMaskReg, 0x12F0);  // not what the masks say
  call(kMaskInterrupts, bit(24));
  EXPECT_EQ(read32(kPiMaskReg), 0x12F0u);
}

TEST_F(InterruptMasksTest, AnEnableUpdateLeavesAPendingBitPending) {
  write32(kExiControl0 + 20, 1);  // an immediate transfer on channel 1 completes at once
  ASSERT_EQ(read32(kExiStatus0 + 20) & 0x0008, 0x0008u);
  call(kUnmaskInterrupts, bit(13));
  EXPECT_EQ(read32(kExiStatus0 + 20) & 0x000C, 0x000Cu);
  call(kMaskInterrupts, bit(13));
  EXPECT_EQ(read32(kExiStatus0 + 20) & 0x000C, 0x0008u);
}

TEST_F(InterruptMasksTest, ThePriorityListChoosesTheHandler) {
  struct Case {
    std::initializer_list<uint32_t> list;
    uint32_t expected;
  };
  const Case cases[] = {
      {{bit(21), bit(10)}, 21},
      {{bit(10), bit(21)}, 10},
      {{bit(21) | bit(10)}, 10},
  };
  installHandler(10, [] { write32(kExiStatus0, (read32(kExiStatus0) & 0x07F5) | 0x0008); });
  installHandler(21, [] { setInterruptCause(0x0004, false); });
  for (const Case& c : cases) {
    handled.clear();
    writePriorityList(c.list);
    call(kUnmaskInterrupts, bit(10) | bit(21));
    write32(kExiControl0, 1);  // a transfer on channel 0 completes at once
    setInterruptCause(0x0004, true);
    ASSERT_NE(read32(kPiCauseReg) & 0x0010, 0u);
    enable();
    ASSERT_GE(handled.size(), 1u);
    EXPECT_EQ(handled[0].first, c.expected);
    EXPECT_EQ(handled[0].second, kContext);
    enable();  // the other source is still pending
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_NE(handled[1].first, c.expected);
    EXPECT_EQ(read32(kPiCauseReg) & 0x0014, 0u);
    call(kMaskInterrupts, bit(10) | bit(21));
  }
}

TEST_F(InterruptMasksTest, TheLastInterruptWordsRecordSourcesAboveFour) {
  writePriorityList({bit(0), bit(21)});
  installHandler(0, [] {
    write16(kMiStatusReg, 0);
    setInterruptCause(0x0080, false);
  });
  installHandler(21, [] { setInterruptCause(0x0004, false); });
  write32(kContext + 408, 0x80012340);
  call(kUnmaskInterrupts, bit(0) | bit(21));

  write16(kMiStatusReg, 0x0001);
  setInterruptCause(0x0080, true);
  enable();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(memRead16(kLastInterrupt), 0u);
  EXPECT_EQ(memRead32(kLastSrr0), 0u);

  ctx.msr = 0x1032;
  setInterruptCause(0x0004, true);
  enable();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].first, 21u);
  EXPECT_EQ(memRead16(kLastInterrupt), 21u);
  EXPECT_NE(memRead64(kLastTime), 0u);
}

TEST_F(InterruptMasksTest, ASourceWithoutHandlerStaysPending) {
  writePriorityList({bit(21)});
  call(kUnmaskInterrupts, bit(21));
  setInterruptCause(0x0004, true);
  enable();
  EXPECT_NE(read32(kPiCauseReg) & 0x0004, 0u);  // not acknowledged
  installHandler(21, [] { setInterruptCause(0x0004, false); });
  enable();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].first, 21u);
}

TEST_F(InterruptMasksTest, AMaskedSourceIsNotDispatched) {
  writePriorityList({bit(21), bit(20)});
  installHandler(21, [] { setInterruptCause(0x0004, false); });
  installHandler(20, [] { setInterruptCause(0x0008, false); });
  call(kUnmaskInterrupts, bit(21) | bit(20));
  memWrite32(kInterruptMask, memRead32(kInterruptMask) | bit(21));  // masked in the word only
  setInterruptCause(0x000C, true);
  enable();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].first, 20u);
  setInterruptCause(0x0004, false);
}

}  // namespace

// Interrupt enable and disable, the interrupt-handler table, and the
// special-register accessors with the halt loop.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kContext = 0x80100000;
constexpr uint32_t kHandler = 0x80032000;
constexpr uint32_t kHandlerTableWord = 0x80456320;

class InterruptsTest : public KernelTest {
 protected:
  std::vector<uint32_t> delivered;

  // A decrementer handler that resumes the interrupted context at once.
  void installResumingHandler() {
    memWrite32(0x80003000 + 4 * 8, kHandler);
    installFake(kHandler, [this](GuestCpuContext& c) {
      delivered.push_back(c.r[3]);
      guestCall(c, kLoadContext, kHandler, c.r[4]);
    });
    memWrite32(kCurrentContextWord, kContext);
  }
};

TEST_F(InterruptsTest, DisableAndRestoreReturnThePreviousState) {
  ctx.msr = 0x9032;
  EXPECT_EQ(call(kDisableInterrupts), 1u);
  EXPECT_EQ(ctx.msr, 0x1032u);
  EXPECT_EQ(call(kDisableInterrupts), 0u);
  EXPECT_EQ(call(kRestoreInterrupts, 5), 0u);  // any non-zero state enables
  EXPECT_EQ(ctx.msr, 0x9032u);
  EXPECT_EQ(call(kRestoreInterrupts, 0), 1u);
  EXPECT_EQ(ctx.msr, 0x1032u);
  EXPECT_EQ(call(kOsEnableInterrupts), 0u);
  EXPECT_EQ(ctx.msr, 0x9032u);
  EXPECT_EQ(call(0x800f15a4, 0x8000), 1u);  // the shared tail
}

TEST_F(InterruptsTest, APendingInterruptIsTakenWhenInterruptsAreEnabledAgain) {
  installResumingHandler();
  for (uint32_t enable : {kOsEnableInterrupts, kRestoreInterrupts}) {
    delivered.clear();
    ctx.msr = 0x1032;
    decrementer.pending = true;
    ctx.r[3] = 1;
    call(enable, 1);
    EXPECT_EQ(delivered, (std::vector<uint32_t>{8})) << enable;
    EXPECT_EQ(ctx.r[3], 0u);  // the previous state, after the handler ran
    EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);
  }
}

TEST_F(InterruptsTest, HandlerTableEntriesAreSetAndRead) {
  memWrite32(kHandlerTableWord, 0x80003040);
  EXPECT_EQ(call(kSetInterruptHandler, 5, 0x80123450), 0u);
  EXPECT_EQ(read32(0x80003040 + 20), 0x80123450u);
  EXPECT_EQ(call(kGetInterruptHandler, 5), 0x80123450u);
  EXPECT_EQ(call(kSetInterruptHandler, 5, 0), 0x80123450u);
  EXPECT_EQ(call(kGetInterruptHandler, 5), 0u);
}

TEST_F(InterruptsTest, SpecialRegisterAccessorsReachTheirRegisters) {
  struct Case {
    uint32_t set;
    uint32_t get;  // 0: write-only
    uint32_t spr;
  };
  const Case cases[] = {{0x8010a468, 0x8010a460, 1008}, {0x8010a478, 0x8010a470, 1017},
                        {0x8010a524, 0x8010a51c, 920},  {0x8010a538, 0x8010a52c, 921},
                        {0x8010a4a4, 0, 952},           {0x8010a4ac, 0, 956},
                        {0x8010a4b4, 0, 953},           {0x8010a4bc, 0, 954},
                        {0x8010a4c4, 0, 957},           {0x8010a4cc, 0, 958}};
  for (const Case& c : cases) {
    call(c.set, 0x12340000 + c.spr);
    EXPECT_EQ(ctx.spr[c.spr], 0x12340000 + c.spr) << c.spr;
    if (c.get != 0) {
      EXPECT_EQ(call(c.get), 0x12340000 + c.spr) << c.spr;
    }
  }
  call(0x8010a468, 0x80000001);
  call(0x8010a540);  // setHid0Bit0200
  EXPECT_EQ(ctx.spr[1008], 0x80000201u);
  call(0x8010a458, 0x2032);  // setMachineState
  EXPECT_EQ(call(0x8010a450), 0x2032u);
  EXPECT_EQ(call(0x800c4014), 0x2032u);
  call(0x8010a480, 1000);  // setDecrementer
  EXPECT_TRUE(decrementer.armed);
}

TEST_F(InterruptsTest, FpscrAccessors) {
  call(0x8010a4f4, 0x000000F1);
  EXPECT_EQ(call(0x8010a4d4), 0x000000F1u);
  call(0x8010a568);
  EXPECT_EQ(call(0x8010a4d4), 0x000000F5u);
}

TEST_F(InterruptsTest, SetHid4AlwaysSetsItsTopBitAndReportsWhenTheCallerDidNot) {
  std::vector<uint32_t> reports;
  installFake(kReportMessage, [&](GuestCpuContext& c) { reports.push_back(c.r[3]); });
  call(0x8010a570, 0x80000010);
  EXPECT_EQ(ctx.spr[1011], 0x80000010u);
  EXPECT_TRUE(reports.empty());
  call(0x8010a570, 0x00000020);
  EXPECT_EQ(ctx.spr[1011], 0x80000020u);
  EXPECT_EQ(reports, (std::vector<uint32_t>{0x8035F440}));
}

TEST_F(InterruptsTest, ReservedLowWordsAreCleared) {
  for (uint32_t a = 0x800030C4; a <= 0x800030D4; a += 4) memWrite32(a, 0xFFFFFFFF);
  call(0x800f1d1c);
  EXPECT_EQ(memRead32(0x800030C4), 0xFFFFFFFFu);
  EXPECT_EQ(memRead32(0x800030C8), 0u);
  EXPECT_EQ(memRead32(0x800030CC), 0u);
  EXPECT_EQ(memRead32(0x800030D0), 0u);
  EXPECT_EQ(memRead32(0x800030D4), 0xFFFFFFFFu);
}

TEST_F(InterruptsTest, TheHaltLoopKeepsTakingInterrupts) {
  struct LeftTheHaltLoop {};
  memWrite32(0x80003000 + 4 * 8, kHandler);
  memWrite32(kCurrentContextWord, kContext);
  int taken = 0;
  installFake(kHandler, [&](GuestCpuContext& c) {
    if (++taken == 3) throw LeftTheHaltLoop{};
    decrementer.pending = true;
    guestCall(c, kLoadContext, kHandler, c.r[4]);
  });
  ctx.msr = 0x9032;
  decrementer.pending = true;
  pollFlag.store(1);
  EXPECT_THROW(call(0x8010a490), LeftTheHaltLoop);
  EXPECT_EQ(taken, 3);
}

}  // namespace

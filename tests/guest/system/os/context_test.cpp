// Saved contexts: initialisation through the runtime's hook, making a
// context current, the floating-point save and restore, the FPU hand-over,
// and calls on another stack.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kContext = 0x80100000;
constexpr uint32_t kOther = 0x80100400;
constexpr uint32_t kEntry = 0x80020000;
constexpr uint32_t kFunction = 0x80033000;
constexpr uint32_t kSaveFpuState = 0x800ee51c;
constexpr uint32_t kRestoreFpuState = 0x800ee3f8;
constexpr uint32_t kSaveFpuContext = 0x800ee644;
constexpr uint32_t kCallOnStack = 0x800ee814;
constexpr uint32_t kCallWithStack = 0x800ee844;
constexpr uint32_t kFpuUnavailableHandler = 0x800eebb4;

void fillContext(uint32_t context) {
  for (uint32_t off = 0; off < 712; off += 4) write32(context + off, 0xEEEEEEEE);
}

using ContextTest = KernelTest;

TEST_F(ContextTest, InitContextPreparesANewThreadAndLeavesTheRest) {
  fillContext(kContext);
  memWrite32(kFpuOwnerWord, kContext);
  call(kInitContext, kContext, kEntry, 0x81000000);
  EXPECT_EQ(read32(kContext + 408), kEntry);
  EXPECT_EQ(read32(kContext + 4), 0x81000000u);
  EXPECT_EQ(read32(kContext + 412), 0x9032u);
  EXPECT_EQ(read32(kContext + 128), 0u);
  EXPECT_EQ(read32(kContext + 140), 0u);
  EXPECT_EQ(read32(kContext + 8), 0x8045EF00u);
  EXPECT_EQ(read32(kContext + 52), 0x8045CEC0u);
  for (uint32_t n = 3; n < 32; ++n)
    if (n != 13) {
      EXPECT_EQ(read32(kContext + 4 * n), 0u) << n;
    }
  for (uint32_t n = 0; n < 8; ++n) EXPECT_EQ(read32(kContext + 420 + 4 * n), 0u) << n;
  EXPECT_EQ(read16(kContext + 416), 0);
  EXPECT_EQ(read16(kContext + 418), 0);
  EXPECT_EQ(memRead32(kFpuOwnerWord), 0u);
  // Left as they were: r0, LR, CTR and the floating-point fields.
  EXPECT_EQ(read32(kContext + 0), 0xEEEEEEEEu);
  EXPECT_EQ(read32(kContext + 132), 0xEEEEEEEEu);
  EXPECT_EQ(read32(kContext + 136), 0xEEEEEEEEu);
  EXPECT_EQ(read32(kContext + 144), 0xEEEEEEEEu);
  EXPECT_EQ(read32(kContext + 404), 0xEEEEEEEEu);
  EXPECT_EQ(read32(kContext + 456), 0xEEEEEEEEu);
}

TEST_F(ContextTest, ClearContextKeepsAnotherContextsOwnership) {
  memWrite32(kFpuOwnerWord, kOther);
  write32(kContext + 416, 0xFFFFFFFF);
  call(kClearContext, kContext);
  EXPECT_EQ(read32(kContext + 416), 0u);
  EXPECT_EQ(memRead32(kFpuOwnerWord), kOther);
}

TEST_F(ContextTest, SetCurrentContextRecordsItAndSetsFpByOwnership) {
  struct Case {
    uint32_t owner;
    uint32_t srr1;
    uint32_t msr;
  };
  for (const Case& c : {Case{0, 0x0000D032, 0x00001032}, Case{kContext, 0x0000F032, 0x00003032}}) {
    memWrite32(kFpuOwnerWord, c.owner);
    write32(kContext + 412, 0x0000D032 | (c.owner == 0 ? 0x2000 : 0));
    ctx.msr = 0x3030;  // FP on, RI off, interrupts off
    call(kSetCurrentContext, kContext);
    EXPECT_EQ(memRead32(kCurrentContextWord), kContext);
    EXPECT_EQ(memRead32(0x800000C0), kContext & 0x3FFFFFFF);
    EXPECT_EQ(read32(kContext + 412), c.srr1) << c.owner;
    EXPECT_EQ(ctx.msr, c.msr) << c.owner;
    EXPECT_EQ(call(0x800ee6a8), kContext);  // getCurrentContext
  }
}

TEST_F(ContextTest, FloatingPointStateIsSavedAndRestoredWithPairsOnlyWhenEnabled) {
  for (bool paired : {false, true}) {
    SCOPED_TRACE(paired);
    fillContext(kContext);
    write16(kContext + 418, 0);
    ctx.spr[920] = paired ? 0xE0000000 : 0xC0000000;
    for (int i = 0; i < 32; ++i) {
      ctx.ps0[i] = i + 0.5;
      ctx.ps1[i] = -i - 0.25;
    }
    ctx.fpscr = 0x000000F8;
    call(kSaveFpuState, 0, 0, kContext);
    EXPECT_EQ(read16(kContext + 418), 1);
    EXPECT_EQ(readF64(kContext + 144 + 8 * 7), 7.5);
    EXPECT_EQ(read32(kContext + 400), 0xFFF80000u);
    EXPECT_EQ(read32(kContext + 404), 0xF8u);
    if (paired) {
      EXPECT_EQ(readF32(kContext + 456 + 8 * 7), 7.5f);
      EXPECT_EQ(readF32(kContext + 460 + 8 * 7), -7.25f);
    } else {
      EXPECT_EQ(read32(kContext + 456 + 8 * 7), 0xEEEEEEEEu);
    }
    for (int i = 0; i < 32; ++i) ctx.ps0[i] = ctx.ps1[i] = 0;
    ctx.fpscr = 0;
    call(kRestoreFpuState, 0, kContext);
    EXPECT_EQ(ctx.ps0[7], 7.5);
    EXPECT_EQ(ctx.ps1[7], paired ? -7.25 : 0.0);
    EXPECT_EQ(ctx.fpscr, 0xF8u);
  }
}

TEST_F(ContextTest, RestoreWithoutSavedStateChangesNoRegister) {
  fillContext(kContext);
  write16(kContext + 418, 2);
  ctx.ps0[3] = 1.5;
  ctx.fpscr = 4;
  call(kRestoreFpuState, 0, kContext);
  EXPECT_EQ(ctx.ps0[3], 1.5);
  EXPECT_EQ(ctx.fpscr, 4u);
  ctx.ps0[3] = 2.5;
  call(kSaveFpuContext, kContext);
  EXPECT_EQ(readF64(kContext + 144 + 24), 2.5);
}

TEST_F(ContextTest, FpuHandOverSavesThePreviousOwnerAndResumes) {
  fillContext(kContext);
  fillContext(kOther);
  write16(kContext + 418, 0x0003);
  for (int i = 0; i < 32; ++i) writeF64(kContext + 144 + 8 * uint32_t(i), 100.0 + i);
  write32(kContext + 404, 0x10);
  write32(kContext + 412, 0x9032);
  write32(kContext + 408, harness::kHarnessReturn);  // resumes where the call returns
  write32(kContext + 132, harness::kHarnessReturn);
  write32(kContext + 136, 0xC7C7);
  write32(kContext + 12, 0x33);
  write32(kContext + 16, 0x44);
  write32(kContext + 20, 0x55);
  write16(kOther + 418, 0);
  memWrite32(kFpuOwnerWord, kOther);
  ctx.ps0[9] = 9.25;
  ctx.spr[920] = 0;
  ctx.msr = 0x1032;
  call(kFpuUnavailableHandler, 7, kContext);
  EXPECT_EQ(memRead32(kFpuOwnerWord), kContext);
  EXPECT_EQ(read16(kOther + 418), 1);
  EXPECT_EQ(readF64(kOther + 144 + 72), 9.25);
  EXPECT_EQ(ctx.ps0[9], 109.0);
  EXPECT_EQ(ctx.fpscr, 0x10u);
  EXPECT_EQ(read16(kContext + 418), 1);
  EXPECT_EQ(ctx.msr, 0x9032u | 0x2000u);
  EXPECT_EQ(read32(kContext + 412), 0x9032u);  // the record keeps its value
  EXPECT_EQ(ctx.ctr, 0xC7C7u);
  EXPECT_EQ(ctx.r[3], 0x33u);
  EXPECT_EQ(ctx.r[4], 0x44u);
  EXPECT_EQ(ctx.r[5], 0x55u);
}

TEST_F(ContextTest, FpuHandOverToTheOwnerMovesNothing) {
  fillContext(kContext);
  write16(kContext + 418, 0x0001);
  write32(kContext + 408, harness::kHarnessReturn);
  write32(kContext + 132, harness::kHarnessReturn);
  memWrite32(kFpuOwnerWord, kContext);
  ctx.ps0[2] = 2.0;
  call(kFpuUnavailableHandler, 7, kContext);
  EXPECT_EQ(ctx.ps0[2], 2.0);
}

TEST_F(ContextTest, InitFpuSwitchingInstallsTheHandler) {
  memWrite32(kFpuOwnerWord, kContext);
  call(0x800eec38);
  EXPECT_EQ(read32(0x80003000 + 4 * 7), kFpuUnavailableHandler);
  EXPECT_EQ(memRead32(kFpuOwnerWord), 0u);
}

TEST_F(ContextTest, CallOnStackRunsTheFunctionOnTheOtherStack) {
  const uint32_t callerSp = ctx.r[1];
  installFake(kFunction, [&](GuestCpuContext& c) {
    EXPECT_EQ(c.r[1], 0x81200000u - 8);
    EXPECT_EQ(c.r[3], kFunction);
    EXPECT_EQ(c.r[4], 0x81200000u - 8);
    EXPECT_EQ(read32(c.r[1]), callerSp);
    c.r[1] = 0x81300000;  // a function may move its own stack pointer
    c.lr = 0;
    c.r[3] = 42;
  });
  EXPECT_EQ(call(kCallOnStack, kFunction, 0x81200000), 42u);
  EXPECT_EQ(ctx.r[1], callerSp);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
}

TEST_F(ContextTest, CallWithStackPassesFourArguments) {
  const uint32_t callerSp = ctx.r[1];
  installFake(kFunction, [&](GuestCpuContext& c) {
    EXPECT_EQ(c.r[1], 0x81200000u - 8);
    c.r[3] = c.r[3] + c.r[4] + c.r[5] + c.r[6];
  });
  EXPECT_EQ(call(kCallWithStack, 1, 2, 3, 4, kFunction, 0x81200000), 10u);
  EXPECT_EQ(ctx.r[1], callerSp);
  EXPECT_EQ(ctx.lr, harness::kHarnessReturn);
  EXPECT_EQ(call(0x800ee80c), callerSp);  // getStackPointer
}

}  // namespace

// The exception vectors, the exception-handler table and the default
// handler.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kInstallExceptionVectors = 0x800ec8f4;
constexpr uint32_t kSetExceptionHandler = 0x800ecb9c;
constexpr uint32_t kGetExceptionHandler = 0x800ecbb0;
constexpr uint32_t kDefaultExceptionHandler = 0x800ecc5c;
constexpr uint32_t kTrampolineCode = 0x800ECB74;
constexpr uint32_t kHookInstruction = 0x800ECB98;
constexpr uint32_t kStubTemplate = 0x800ECBC0;
constexpr uint32_t kStubKindWord = 0x800ECC28;
constexpr uint32_t kVectorOffsets = 0x8034BCA8;
constexpr uint32_t kDebuggerKindPointer = 0x804562C4;
constexpr uint32_t kDebuggerKind = 0x804562C0;
constexpr uint32_t kIsExceptionClaimedByDebugger = 0x801384d0;
constexpr uint32_t kFlush = 0x800ede68;
constexpr uint32_t kInvalidate = 0x800edeec;
constexpr uint32_t kReportUnhandledException = 0x800ef034;

uint32_t vector(uint32_t kind) { return 0x80000000 + 0x100 * (kind + 1); }

class ExceptionsTest : public KernelTest {
 protected:
  uint32_t claimed = 0;  // bit 1 << kind
  std::vector<uint32_t> flushed;

  void SetUp() override {
    KernelTest::SetUp();
    memWrite32(0x804562A0, 0);
    for (uint32_t kind = 0; kind < 15; ++kind) write32(kVectorOffsets + 4 * kind, 0x100 * (kind + 1));
    for (uint32_t off = 0; off < 152; off += 4) write32(kStubTemplate + off, 0xA0000000 + off);
    write32(kStubKindWord, 0x38600000);
    for (uint32_t off = 0; off < 36; off += 4) write32(kTrampolineCode + off, 0x7C000000 + off);
    write32(kHookInstruction, 0x48001234);
    installFake(kIsExceptionClaimedByDebugger, [this](GuestCpuContext& c) { c.r[3] = claimed >> c.r[3] & 1; });
    installFake(kFlush, [this](GuestCpuContext& c) { flushed.push_back(c.r[3]); });
    installFake(kInvalidate, [](GuestCpuContext&) {});
  }
};

TEST_F(ExceptionsTest, EveryVectorGetsTheStubAndEveryKindTheDefaultHandler) {
  call(kInstallExceptionVectors);
  EXPECT_EQ(read32(0x80000060), 0x7C000000u);
  EXPECT_EQ(read32(0x80000060 + 32), 0x7C000020u);
  for (uint32_t kind = 0; kind < 15; ++kind) {
    EXPECT_EQ(read32(vector(kind)), 0xA0000000u) << kind;
    EXPECT_EQ(read32(vector(kind) + 0x68), 0x38600000u | kind) << kind;  // the kind it loads
    EXPECT_EQ(read32(vector(kind) + 0x58), 0x60000000u) << kind;         // no debugger hook
    EXPECT_EQ(read32(vector(kind) + 148), 0xA0000000u + 148) << kind;
    EXPECT_EQ(read32(0x80003000 + 4 * kind), kDefaultExceptionHandler) << kind;
  }
  EXPECT_EQ(read32(kStubKindWord), 0x38600000u);  // the template is put back
  EXPECT_EQ(memRead32(0x804562A0), 0x80003000u);
  EXPECT_EQ(flushed.size(), 16u);
}

TEST_F(ExceptionsTest, TheTrampolineIsCopiedOnlyOnceButTheTableIsResetEachTime) {
  call(kInstallExceptionVectors);
  call(kSetExceptionHandler, 8, 0x80123450);
  write32(kTrampolineCode, 0x11111111);
  call(kInstallExceptionVectors);
  EXPECT_EQ(read32(0x80000060), 0x7C000000u);
  EXPECT_EQ(read32(0x80003000 + 32), kDefaultExceptionHandler);
}

TEST_F(ExceptionsTest, KindsTheDebuggerClaimsAreHookedOrLeftToIt) {
  claimed = 1u << 3;
  for (uint32_t debuggerKind : {0u, 2u}) {
    SCOPED_TRACE(debuggerKind);
    write32(vector(3), 0x5A5A5A5A);
    memWrite32(kDebuggerKindPointer, kDebuggerKind);
    memWrite32(kDebuggerKind, debuggerKind);
    call(kInstallExceptionVectors);
    if (debuggerKind >= 2) {
      EXPECT_EQ(read32(vector(3)), 0x5A5A5A5Au);  // left unchanged
    } else {
      EXPECT_EQ(read32(vector(3) + 0x58), 0x48001234u);  // the hook instruction
    }
    EXPECT_EQ(read32(vector(4) + 0x58), 0x60000000u);
    EXPECT_EQ(read32(0x80003000 + 12), kDefaultExceptionHandler);
  }
}

TEST_F(ExceptionsTest, HandlersAreSetAndReadByTheLowByteOfTheKind) {
  call(kInstallExceptionVectors);
  EXPECT_EQ(call(kSetExceptionHandler, 0x108, 0x80123450), kDefaultExceptionHandler);
  EXPECT_EQ(call(kGetExceptionHandler, 8), 0x80123450u);
  EXPECT_EQ(call(kGetExceptionHandler, 0x208), 0x80123450u);
}

TEST_F(ExceptionsTest, TheDefaultHandlerCompletesTheContextAndReports) {
  constexpr uint32_t kContext = 0x80100000;
  std::vector<uint32_t> report;
  installFake(kReportUnhandledException, [&](GuestCpuContext& c) {
    report = {c.r[3], c.r[4], c.r[5], c.r[6]};
    EXPECT_EQ(read32(c.r[1]), 0x81000000u);  // an 8-byte frame below the interrupted stack
  });
  for (int n = 0; n < 32; ++n) ctx.r[n] = 0x100 + uint32_t(n);
  ctx.r[1] = 0x81000000;
  for (int n = 0; n < 8; ++n) ctx.gqr[n] = 0x700 + uint32_t(n);
  ctx.spr[18] = 0xD5;
  ctx.spr[19] = 0xDA;
  write32(kContext + 12, 0x3333);
  ctx.r[3] = 6;
  ctx.r[4] = kContext;
  ctx.lr = harness::kHarnessReturn;
  callGuest(ctx, kDefaultExceptionHandler);
  EXPECT_EQ(report, (std::vector<uint32_t>{6, kContext, 0xD5, 0xDA}));
  EXPECT_EQ(read32(kContext + 0), 0x100u);
  EXPECT_EQ(read32(kContext + 4), 0x81000000u);
  EXPECT_EQ(read32(kContext + 12), 0x3333u);  // r3-r5 are the delivery's
  EXPECT_EQ(read32(kContext + 4 * 6), 0x106u);
  EXPECT_EQ(read32(kContext + 4 * 31), 0x11Fu);
  EXPECT_EQ(read32(kContext + 420), 0u);
  EXPECT_EQ(read32(kContext + 424), 0x701u);
  EXPECT_EQ(read32(kContext + 448), 0x707u);
}

}  // namespace

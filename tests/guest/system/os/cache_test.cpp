// Cache operations, the locked cache and the cache start-up.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kZeroDataCacheRange = 0x800edec0;
constexpr uint32_t kEnableLockedCache = 0x800ee010;
constexpr uint32_t kDisableLockedCache = 0x800ee048;
constexpr uint32_t kTransferLockedCacheDma = 0x800ee0b8;
constexpr uint32_t kQueueLength = 0x800ee158;
constexpr uint32_t kWaitQueue = 0x800ee164;
constexpr uint32_t kHandleMachineCheck = 0x800ee178;
constexpr uint32_t kInitCaches = 0x800ee2c0;
constexpr uint32_t kSetErrorHandler = 0x800eedac;
constexpr uint32_t kDumpContext = 0x800ee954;
constexpr uint32_t kHalt = 0x8010a490;
constexpr uint32_t kTexts = 0x8034BE10;

constexpr uint32_t kHid0 = 1008;
constexpr uint32_t kHid2 = 920;
constexpr uint32_t kL2cr = 1017;
constexpr uint32_t kLockedCache = 0xE0000000;

class CacheTest : public KernelTest {};

TEST_F(CacheTest, ZeroingCoversWholeLines) {
  for (uint32_t a = 0x80000FE0; a < 0x80001060; ++a) write8(a, 0xAA);
  call(kZeroDataCacheRange, 0x80001010, 0x20);
  for (uint32_t a = 0x80000FE0; a < 0x80001060; ++a)
    EXPECT_EQ(read8(a), a >= 0x80001000 && a < 0x80001040 ? 0 : 0xAA) << std::hex << a;
  call(kZeroDataCacheRange, 0x80000FE0, 0);
  EXPECT_EQ(read8(0x80000FE0), 0xAA);
}

TEST_F(CacheTest, RangeOperationsLeaveMemoryAlone) {
  for (uint32_t op : {0x800edddcu, 0x800ede08u, 0x800ede38u, 0x800ede68u, 0x800ede94u, 0x800edeecu}) {
    write32(0x80001000, 0x12345678);
    call(op, 0x80001000, 0x100);
    EXPECT_EQ(read32(0x80001000), 0x12345678u) << std::hex << op;
  }
}

TEST_F(CacheTest, LockedCacheTransfersSplitIntoRequestsOf128Lines) {
  struct Case {
    uint32_t length;
    uint32_t requests;
    uint32_t copied;  // whole lines
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 32}, {4096, 1, 4096}, {4097, 2, 4128}, {8192, 2, 8192}};
  call(kEnableLockedCache);
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < 0x4000; i += 4) {
      memWrite32(kLockedCache + i, 0);
      write32(0x80200000 + i, 0x80000000 | i);
    }
    EXPECT_EQ(call(kTransferLockedCacheDma, 0x80200000, kLockedCache | 0x10, c.length), c.requests) << c.length;
    for (uint32_t i = 0; i < 0x4000; i += 4)
      ASSERT_EQ(memRead32(kLockedCache + i), i < c.copied ? (0x80000000 | i) : 0) << c.length << " at " << i;
    EXPECT_EQ(call(kQueueLength), 0u);
  }
  // And back out to memory.
  memWrite32(kLockedCache + 0x40, 0xCAFEF00D);
  EXPECT_EQ(call(kTransferLockedCacheDma, 0x80300000, kLockedCache, 0x60), 1u);
  EXPECT_EQ(read32(0x80300040), 0xCAFEF00Du);
  call(kWaitQueue, 0);  // returns at once
}

TEST_F(CacheTest, EnablingTheLockedCacheZeroesItAndMapsIt) {
  for (uint32_t i = 0; i < 0x4000; i += 4) memWrite32(kLockedCache + i, 0xFFFFFFFF);
  ctx.msr = 0x9032;
  call(kEnableLockedCache);
  EXPECT_EQ(readSpr(ctx, kHid2) & 0x100F0000, 0x100F0000u);
  EXPECT_EQ(readSpr(ctx, 543), 0xE0000002u);
  EXPECT_EQ(readSpr(ctx, 542), 0xE00001FEu);
  EXPECT_EQ(ctx.msr, 0x9032u | 0x1000);
  for (uint32_t i = 0; i < 0x4000; i += 4) ASSERT_EQ(memRead32(kLockedCache + i), 0u) << i;
  call(kDisableLockedCache);
  EXPECT_EQ(readSpr(ctx, kHid2) & 0x100F0000, 0x000F0000u);
}

TEST_F(CacheTest, InitEnablesTheCachesAndInstallsTheMachineCheckHandler) {
  std::vector<uint32_t> handlerCall;
  installFake(kSetErrorHandler, [&](GuestCpuContext& c) { handlerCall = {c.r[3], c.r[4]}; });
  ctx.msr = 0x9032;
  call(kInitCaches);
  EXPECT_EQ(readSpr(ctx, kHid0) & 0xC000, 0xC000u);
  EXPECT_EQ(readSpr(ctx, kL2cr), 0x80000000u);
  EXPECT_EQ(ctx.msr, 0x9032u);
  EXPECT_EQ(handlerCall, (std::vector<uint32_t>{1, kHandleMachineCheck}));
}

class MachineCheckTest : public KernelTest {
 protected:
  std::vector<uint32_t> reports;  // text offsets
  std::vector<uint32_t> dumped;
  bool halted = false;
  static constexpr uint32_t kContext = 0x80100000;

  void SetUp() override {
    KernelTest::SetUp();
    installFake(kReportMessage, [this](GuestCpuContext& c) { reports.push_back(c.r[3] - kTexts); });
    installFake(kDumpContext, [this](GuestCpuContext& c) { dumped.push_back(c.r[3]); });
    installFake(kHalt, [this](GuestCpuContext&) { halted = true; });
  }
};

TEST_F(MachineCheckTest, ALockedCacheDmaErrorIsReportedAndCleared) {
  writeSpr(ctx, kHid2, 0x10A00000);
  write32(kContext + 412, 0x00200000);
  call(kHandleMachineCheck, 1, kContext);
  EXPECT_EQ(reports, (std::vector<uint32_t>{48, 72, 152, 212, 268, 376}));
  EXPECT_TRUE(dumped.empty());
  EXPECT_FALSE(halted);
}

TEST_F(MachineCheckTest, AnyOtherMachineCheckDumpsAndHalts) {
  writeSpr(ctx, kHid2, 0x10800000);
  write32(kContext + 412, 0);
  call(kHandleMachineCheck, 1, kContext);
  EXPECT_EQ(reports, (std::vector<uint32_t>{48, 72, 104}));
  EXPECT_EQ(dumped, (std::vector<uint32_t>{kContext}));
  EXPECT_TRUE(halted);
}

}  // namespace

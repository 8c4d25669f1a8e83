// Memory protection and memory mapping against the memory interface's
// registers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/devices/device_test.h"

namespace {

constexpr uint32_t kInitInterrupts = 0x800f1608;
constexpr uint32_t kGetInterruptHandler = 0x800f15f8;
constexpr uint32_t kMemoryShutdownFunction = 0x800f2038;
constexpr uint32_t kMemoryInterruptHandler = 0x800f2074;
constexpr uint32_t kConfigureMemoryMapping = 0x800f261c;
constexpr uint32_t kInitMemoryProtection = 0x800f276c;
constexpr uint32_t kCallInRealMode = 0x800f2604;
constexpr uint32_t kReportUnhandledException = 0x800ef034;

constexpr uint32_t kMapMain24 = 0x800f20bc;
constexpr uint32_t kMapMain48 = 0x800f213c;
constexpr uint32_t kMapSecond52 = 0x800f21bc;
constexpr uint32_t kMapSecond56 = 0x800f229c;
constexpr uint32_t kMapSecond64 = 0x800f237c;
constexpr uint32_t kMapSecond112 = 0x800f2428;
constexpr uint32_t kMapSecond128 = 0x800f2508;

constexpr uint32_t kMiProtection = 0xCC004010;
constexpr uint32_t kMiMask = 0xCC00401C;
constexpr uint32_t kMiStatus = 0xCC00401E;
constexpr uint32_t kMiFaultClear = 0xCC004020;
constexpr uint32_t kMiFaultLow = 0xCC004022;
constexpr uint32_t kMiFaultHigh = 0xCC004024;
constexpr uint32_t kMiUsedSize = 0xCC004028;

constexpr uint32_t kInterruptMask = 0x800000C4;
constexpr uint32_t kShutdownRecord = 0x8034D088;
constexpr uint32_t kShutdownListHead = 0x80456328;
constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;
constexpr uint32_t kContext = 0x80100000;

class MemoryTest : public DeviceTest {
 protected:
  void setSizes(uint32_t used, uint32_t physical, uint32_t size2, uint32_t end2) {
    memWrite32(0x80003104, used);
    memWrite32(0x80003100, physical);
    memWrite32(0x8000311C, size2);
    memWrite32(0x80003120, end2);
  }
};

TEST_F(MemoryTest, TheMapRoutinesFollowTheMemorySizes) {
  struct Case {
    uint32_t used, physical, size2, end2;
    std::vector<uint32_t> routines;
    uint16_t usedSizeRegister;
  };
  const Case cases[] = {
      {0x01800000, 0x03000000, 0x04000000, 0x93400000, {kMapMain24, kMapSecond52}, 2},
      {0x01800000, 0x01800000, 0x04000000, 0x93400000, {kMapMain24, kMapSecond52}, 0},
      {0x02000000, 0x03000000, 0x04000000, 0x93400001, {kMapMain48, kMapSecond56}, 0},
      {0x03000001, 0x04000000, 0x04000000, 0x93800001, {kMapSecond64}, 0},
      {0x01000000, 0x01800000, 0x08000000, 0x97000000, {kMapMain24, kMapSecond112}, 0},
      {0x01000000, 0x01800000, 0x08000000, 0x97000001, {kMapMain24, kMapSecond128}, 0},
      {0x01000000, 0x01800000, 0x08000001, 0x98000000, {kMapMain24}, 0},
  };
  std::vector<uint32_t> ran;
  for (uint32_t routine : {kMapMain24, kMapMain48, kMapSecond52, kMapSecond56, kMapSecond64, kMapSecond112,
                           kMapSecond128})
    installFake(routine, [&ran, routine](GuestCpuContext&) { ran.push_back(routine); });
  for (const Case& c : cases) {
    ran.clear();
    write16(kMiUsedSize, 0);
    setSizes(c.used, c.physical, c.size2, c.end2);
    call(kConfigureMemoryMapping);
    EXPECT_EQ(ran, c.routines) << std::hex << c.used << " " << c.size2 << " " << c.end2;
    EXPECT_EQ(read16(kMiUsedSize), c.usedSizeRegister) << std::hex << c.used;
  }
}

TEST_F(MemoryTest, MapRoutinesWriteTheTranslationRegisters) {
  struct Case {
    uint32_t routine;
    std::vector<std::pair<uint32_t, uint32_t>> registers;  // (SPR, value)
  };
  const Case cases[] = {
      {kMapMain24,
       {{536, 0x800001FF}, {537, 0x00000002}, {528, 0x800001FF}, {529, 0x00000002},
        {540, 0x810000FF}, {541, 0x01000002}, {532, 0x810000FF}, {533, 0x01000002}}},
      {kMapSecond52,
       {{568, 0x900003FF}, {569, 0x10000002}, {560, 0x900003FF}, {570, 0xD00007FF}, {571, 0x1000002A},
        {562, 0}, {563, 0}, {572, 0x920001FF}, {573, 0x12000002}, {564, 0x920001FF},
        {574, 0x9300007F}, {575, 0x13000002}, {566, 0x9300007F}, {567, 0x13000002}}},
      {kMapSecond128,
       {{568, 0x90000FFF}, {569, 0x10000002}, {570, 0xD0000FFF}, {571, 0x1000002A},
        {564, 0}, {565, 0}, {566, 0}, {567, 0}, {572, 0}, {573, 0}, {574, 0}, {575, 0}}},
  };
  for (const Case& c : cases) {
    for (uint32_t spr = 528; spr < 544; ++spr) writeSpr(ctx, spr, 0xEEEEEEEE);
    for (uint32_t spr = 560; spr < 576; ++spr) writeSpr(ctx, spr, 0xEEEEEEEE);
    ctx.msr = 0x2002;  // translation off, as the real-mode call leaves it
    call(kCallInRealMode, c.routine);
    for (const auto& [spr, value] : c.registers) EXPECT_EQ(readSpr(ctx, spr), value) << std::hex << c.routine << " " << std::dec << spr;
    EXPECT_EQ(ctx.msr, 0x2032u) << std::hex << c.routine;
  }
}

TEST_F(MemoryTest, AFaultBecomesErrorKind15) {
  for (const bool gameHandler : {true, false}) {
    std::vector<uint32_t> args;
    const uint32_t target = gameHandler ? 0x80034000 : kReportUnhandledException;
    write32(kErrorHandlerTable + 4 * 15, gameHandler ? target : 0);
    installFake(target, [&args](GuestCpuContext& c) { args = {c.r[3], c.r[4], c.r[5], c.r[6], c.r[7]}; });
    write16(kMiStatus, 0x0010);
    write16(kMiFaultHigh, 0xFC01);
    write16(kMiFaultLow, 0x1234);
    write16(kMiFaultClear, 5);
    call(kMemoryInterruptHandler, 4, kContext);
    EXPECT_EQ(args, (std::vector<uint32_t>{15, kContext, 0x0010, 0x00011234, 0xFC01})) << gameHandler;
    EXPECT_EQ(read16(kMiFaultClear), 0u);
  }
}

TEST_F(MemoryTest, InitSwitchesProtectionOffAndTakesTheInterrupts) {
  ctx.msr = 0x9032;
  call(kInitInterrupts);
  setSizes(0x01800000, 0x01800000, 0x04000000, 0x93400000);
  write32(kShutdownRecord + 0, kMemoryShutdownFunction);
  write32(kShutdownRecord + 4, 127);
  write16(kMiProtection, 0x1234);
  call(kInitMemoryProtection);
  EXPECT_EQ(read16(kMiProtection), 0x00FFu);
  for (uint32_t n = 0; n <= 4; ++n) EXPECT_EQ(call(kGetInterruptHandler, n), kMemoryInterruptHandler) << n;
  EXPECT_EQ(memRead32(kInterruptMask) & 0xF8000000, 0xF0000000u);
  EXPECT_EQ(read16(kMiMask), 0x0010u);
  EXPECT_EQ(memRead32(kShutdownListHead), kShutdownRecord);
  EXPECT_EQ(readSpr(ctx, 536), 0x800001FFu);
  EXPECT_EQ(readSpr(ctx, 568), 0x900003FFu);
  EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);
}

TEST_F(MemoryTest, TheShutdownFunctionActsOnlyInTheFinalPass) {
  call(kInitInterrupts);
  call(0x800f19a8, 0xF8000000);  // unmask 0-4
  write16(kMiProtection, 0x1234);
  EXPECT_EQ(call(kMemoryShutdownFunction, 0, 0), 1u);
  EXPECT_EQ(read16(kMiProtection), 0x1234u);
  EXPECT_EQ(read16(kMiMask), 0x001Fu);
  EXPECT_EQ(call(kMemoryShutdownFunction, 1, 0), 1u);
  EXPECT_EQ(read16(kMiProtection), 0x00FFu);
  EXPECT_EQ(read16(kMiMask), 0x0010u);
}

}  // namespace

// The program entry: initial registers, sections, the debugger monitor's
// kind, boot arguments, the order of the start-up steps and the return when
// the game's main returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kProgramEntry = 0x80006124;
constexpr uint32_t kHaltProgram = 0x800060bc;
constexpr uint32_t kCopyTable = 0x80006420;
constexpr uint32_t kZeroTable = 0x800064b0;
constexpr uint32_t kMemFill = 0x80004104;
constexpr uint32_t kInitKernel = 0x800ec4f0;
constexpr uint32_t kInitPairedSingleUnit = 0x800eccb4;
constexpr uint32_t kInitFloatingPointRegisters = 0x800eba60;
constexpr uint32_t kInitCaches = 0x800ee2c0;
constexpr uint32_t kEnterDebugMonitor = 0x800c5f38;
constexpr uint32_t kStartMonitor = 0x800c5fd0;
constexpr uint32_t kInitDebugInterface = 0x80138450;
constexpr uint32_t kRunStaticConstructors = 0x800f6988;
constexpr uint32_t kGameMain = 0x80183c24;
constexpr uint32_t kResetSourceName = 0x8034D098;
constexpr uint32_t kResetRefusedFormat = 0x8034D0D4;

constexpr uint32_t kBlock = 0x80700000;  // a boot-argument block

struct Seen {
  std::vector<std::string> steps;
  std::vector<uint32_t> monitorModes;
  uint32_t count = 0xFFFFFFFF, vector = 0xFFFFFFFF;
  uint32_t mainR1 = 0, mainR2 = 0, mainR13 = 0;
};

class EntryTest : public KernelTest {
 protected:
  Seen seen;

  void SetUp() override {
    KernelTest::SetUp();
    installFake(kMemFill, [](GuestCpuContext& c) {
      for (uint32_t i = 0; i < c.r[5]; ++i) write8(c.r[3] + i, uint8_t(c.r[4]));
    });
    auto step = [this](const char* name) {
      return [this, name](GuestCpuContext&) { seen.steps.emplace_back(name); };
    };
    installFake(kInitPairedSingleUnit, step("pairedSingles"));
    installFake(kInitFloatingPointRegisters, step("floatingPoint"));
    installFake(kInitCaches, step("caches"));
    installFake(kInitDebugInterface, step("debugInterface"));
    installFake(kInitKernel, step("kernel"));
    installFake(kStartMonitor, step("startMonitor"));
    installFake(kRunStaticConstructors, step("constructors"));
    installFake(kEnterDebugMonitor, [this](GuestCpuContext& c) { seen.monitorModes.push_back(c.r[5]); });
    installFake(kGameMain, [this](GuestCpuContext& c) {
      seen.steps.emplace_back("main");
      seen.count = c.r[3];
      seen.vector = c.r[4];
      seen.mainR1 = c.r[1];
      seen.mainR2 = c.r[2];
      seen.mainR13 = c.r[13];
    });
    // The boot information as start-up leaves it, as far as the entry reads it.
    memWrite32(0x80000034, 0x817FE000);
    memWrite32(0x80003110, 0x817FE000);
    memWrite16(0x800030E6, 0x8201);
    memWrite32(0x80000044, 0xFFFFFFFF);
    harness::writeString(kResetSourceName, "reset.c");
    harness::writeString(kResetRefusedFormat, "reset refused");
  }
};

TEST_F(EntryTest, StartsEverythingInOrderAndReturnsWhenMainReturns) {
  ctx.msr = 0x0032;
  call(kProgramEntry);
  EXPECT_EQ(seen.steps, (std::vector<std::string>{"pairedSingles", "floatingPoint", "caches", "debugInterface",
                                                  "kernel", "constructors", "main"}));
  EXPECT_EQ(ctx.msr & 0x2000, 0x2000u);
  EXPECT_EQ(seen.mainR1, 0x8046BE28u);  // the outermost frame
  EXPECT_EQ(memRead32(0x8046BE28), 0xFFFFFFFFu);  // ends every stack trace
  EXPECT_EQ(seen.mainR2, 0x8045EF00u);
  EXPECT_EQ(seen.mainR13, 0x8045CEC0u);
  EXPECT_EQ(memRead32(0x80000044), 0u);
  // No arguments and no monitor with start-up's boot information.
  EXPECT_EQ(seen.count, 0u);
  EXPECT_EQ(seen.vector, 0u);
  EXPECT_TRUE(seen.monitorModes.empty());
  EXPECT_EQ(memRead32(0x80000034), 0x817FE000u);
  EXPECT_EQ(memRead32(0x80003110), 0x817FE000u);
}

TEST_F(EntryTest, CopiesAndClearsTheSectionsTheTablesName) {
  const uint32_t tables[][3] = {
      {0x80710000, 0x80720000, 8},  // copied
      {0x80730000, 0x80730000, 8},  // destination is its source: left alone
      {0x80740000, 0x80750000, 4},  // copied
  };
  std::vector<uint32_t> synced;
  installFake(0x800063ec, [&](GuestCpuContext& c) { synced.push_back(c.r[3]); });
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t k = 0; k < 3; ++k) write32(kCopyTable + 12 * i + 4 * k, tables[i][k]);
    for (uint32_t b = 0; b < 8; ++b) write8(tables[i][0] + b, uint8_t(0x10 * (i + 1) + b));
  }
  write32(kZeroTable + 0, 0x80760000);
  write32(kZeroTable + 4, 6);
  for (uint32_t b = 0; b < 8; ++b) write8(0x80760000 + b, 0xEE);
  call(kProgramEntry);
  EXPECT_EQ(harness::readBytes(0x80720000, 8), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(harness::readBytes(0x80750000, 8), (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33, 0, 0, 0, 0}));
  EXPECT_EQ(synced, (std::vector<uint32_t>{0x80720000, 0x80750000}));
  EXPECT_EQ(harness::readBytes(0x80760000, 8), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
}

struct KindCase {
  uint32_t block;          // 0: no boot-argument block
  uint32_t kindInBlock;
  uint32_t bootLoaderBound;
  uint32_t lowMemoryKind;  // the word at 0x800030E8
  std::vector<uint32_t> monitorModes;
  bool monitorStarted;
};

TEST_F(EntryTest, TheDebuggerKindChoosesTheMonitorStart) {
  const KindCase cases[] = {
      {0, 0, 0x817FE000, 0, {}, false},
      {0, 0, 0x817FE000, 2, {0}, false},
      {0, 0, 0x817FE000, 3, {1}, false},
      {0, 0, 0x817FE000, 4, {}, true},
      {0, 0, 0x817FE000, 5, {}, false},
      {0, 0, 0, 2, {}, false},  // no boot loader: the low-memory kind is not read
      {kBlock, 3, 0, 2, {1}, false},
      {kBlock, 4, 0x817FE000, 0, {}, true},
  };
  for (const KindCase& k : cases) {
    seen = Seen{};
    memWrite8(0x80456368, 0);
    memWrite32(0x800000F4, k.block);
    if (k.block != 0) {
      write32(k.block + 8, 0);
      write32(k.block + 12, k.kindInBlock);
    }
    memWrite32(0x80000034, k.bootLoaderBound);
    memWrite32(0x800030E8, k.lowMemoryKind);
    call(kProgramEntry);
    EXPECT_EQ(seen.monitorModes, k.monitorModes) << k.block << " " << k.lowMemoryKind;
    const bool started = std::find(seen.steps.begin(), seen.steps.end(), "startMonitor") != seen.steps.end();
    EXPECT_EQ(started, k.monitorStarted) << k.block << " " << k.lowMemoryKind;
  }
}

TEST_F(EntryTest, BootArgumentsBecomeAnArgumentVector) {
  memWrite32(0x800000F4, kBlock);
  write32(kBlock + 8, 0x40);    // the argument array
  write32(kBlock + 12, 0);
  write32(kBlock + 0x40, 2);    // two arguments
  write32(kBlock + 0x44, 0x80);
  write32(kBlock + 0x48, 0x90);
  call(kProgramEntry);
  EXPECT_EQ(seen.count, 2u);
  EXPECT_EQ(seen.vector, kBlock + 0x44);
  EXPECT_EQ(read32(kBlock + 0x44), kBlock + 0x80);
  EXPECT_EQ(read32(kBlock + 0x48), kBlock + 0x90);
  EXPECT_EQ(memRead32(0x80000034), kBlock + 0x40);
  EXPECT_EQ(memRead32(0x80003110), kBlock + 0x40);
}

TEST_F(EntryTest, AnEmptyArgumentArrayChangesNothing) {
  memWrite32(0x800000F4, kBlock);
  write32(kBlock + 8, 0x40);
  write32(kBlock + 0x40, 0);
  call(kProgramEntry);
  EXPECT_EQ(seen.count, 0u);
  EXPECT_EQ(seen.vector, 0u);
  EXPECT_EQ(memRead32(0x80000034), 0x817FE000u);
  EXPECT_EQ(memRead32(0x80003110), 0x817FE000u);
}

TEST_F(EntryTest, TheDeviceCodeDecidesWhetherTheBootResetWordIsChecked) {
  memWrite16(0x800030E4, 0x0EEF);  // asks for a reset
  for (uint16_t code : {uint16_t(0x8001), uint16_t(0x0000)}) {
    memWrite16(0x800030E6, code);
    EXPECT_GUEST_FATAL(call(kProgramEntry), "OSPanic in reset.c:1020: reset refused");
  }
  memWrite16(0x800030E6, 0x8201);
  call(kProgramEntry);
  EXPECT_EQ(seen.steps.back(), "main");

  memWrite16(0x800030E6, 0x0000);
  memWrite16(0x800030E4, 0x0EEE);  // not every bit: no reset
  seen = Seen{};
  call(kProgramEntry);
  EXPECT_EQ(seen.steps.back(), "main");
}

TEST_F(EntryTest, TheMonitorsTerminateCommandEndsInTheRefusedReset) {
  EXPECT_GUEST_FATAL(call(kHaltProgram), "OSPanic in reset.c:1020: reset refused");
}

}  // namespace

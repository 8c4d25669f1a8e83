// The kernel's start: the order of its steps, the arenas' bounds, the boot
// checks, the drive's device code, the arenas cleared at boot and the
// banner. The modules it starts are stood in for by address.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/startup.h"
#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kInitKernel = 0x800ec4f0;
constexpr uint32_t kClearMem1ArenaAtBoot = 0x800ebe64;
constexpr uint32_t kClearMem2ArenaAtBoot = 0x800ec040;
constexpr uint32_t kOnDriveInfoRead = 0x800ec224;
constexpr uint32_t kPrintKernelBanner = 0x800ec260;
constexpr uint32_t kZeroDataCacheRange = 0x800edec0;
constexpr uint32_t kFlushDataCacheRange = 0x800ede08;
constexpr uint32_t kInvalidateDataCacheRange = 0x800edddc;
constexpr uint32_t kPollSettingsLoad = 0x800f6adc;
constexpr uint32_t kRequestDriveInfo = 0x8013d56c;
constexpr uint32_t kTexts = 0x8034B990;
constexpr uint32_t kSourceName = 0x80455208;

const std::pair<uint32_t, const char*> kSteps[] = {
    {0x800f5938, "ipcBounds"},    {0x800ec8f4, "vectors"},     {0x800f3ac8, "systemCall"},
    {0x800ecd94, "alarms"},       {0x800f1d1c, "lowWords"},    {0x800f1608, "interrupts"},
    {0x800eec38, "fpu"},          {0x800ee2c0, "caches"},      {0x800d925c, "exi"},
    {0x801408a8, "si"},           {0x800f3154, "sram"},        {0x800f3b9c, "threads"},
    {0x800edb34, "dsp"},          {0x800f276c, "protection"},  {0x800c6234, "monitor"},
    {0x800e4210, "ipc"},          {0x800f5ac8, "stateManager"}, {0x800f6a3c, "settings"},
    {0x800f68e4, "settingsDone"}, {0x80139b58, "disc"},        {0x800f649c, "settingsSetup"},
};

class KernelInitTest : public KernelTest {
 protected:
  std::vector<std::string> steps;
  std::vector<std::pair<uint32_t, uint32_t>> zeroed, flushed;
  int settingsPolls = 0;
  uint32_t driveRequest[3] = {};

  void SetUp() override {
    KernelTest::SetUp();
    writeBootInformation(std::vector<uint8_t>(32, 0x41), std::vector<uint8_t>(64, 0), std::vector<uint8_t>(256, 0),
                         0x1000);
    for (const auto& [address, name] : kSteps) {
      const std::string step = name;
      installFake(address, [this, step](GuestCpuContext&) { steps.push_back(step); });
    }
    installFake(kPollSettingsLoad, [this](GuestCpuContext& c) {
      steps.emplace_back("settingsPoll");
      c.r[3] = ++settingsPolls < 3 ? 1 : 0;
    });
    installFake(kZeroDataCacheRange, [this](GuestCpuContext& c) { zeroed.emplace_back(c.r[3], c.r[4]); });
    installFake(kFlushDataCacheRange, [this](GuestCpuContext& c) { flushed.emplace_back(c.r[3], c.r[4]); });
    installFake(kInvalidateDataCacheRange, [](GuestCpuContext&) {});
    installFake(kRequestDriveInfo, [this](GuestCpuContext& c) {
      driveRequest[0] = c.r[3];
      driveRequest[1] = c.r[4];
      driveRequest[2] = c.r[5];
    });
    writeTexts();
  }

  void writeTexts() {
    const std::pair<uint32_t, const char*> texts[] = {
        {72, "kernel\n"},        {88, "%s %s\n"},          {112, "built"},           {124, "today"},
        {136, "--\n"},           {152, "type a\n"},        {176, "type b\n"},        {204, "type c\n"},
        {232, "type %08x\n"},    {244, "kind 1\n"},        {256, "kind 2\n"},        {268, "kind 3\n"},
        {280, "kind 4\n"},       {292, "kind 5\n"},        {304, "kind 6\n"},        {328, "kind %08x\n"},
        {356, "model %d\n"},     {384, "io %d.%d.%d\n"},   {412, "d %d/%d/%d\n"}, {424, "memory %d MB\n"},
        {440, "mem1 %08x-%08x\n"}, {468, "mem2 %08x-%08x\n"}, {600, "first check\n"}, {680, "stopped"},
        {704, "second check\n"},
    };
    for (const auto& [offset, text] : texts) harness::writeString(kTexts + offset, text);
    harness::writeString(0x804551FC, "other %08x\n");
    harness::writeString(0x80455204, "%s\n");
    harness::writeString(0x80700000, "kernel version 1");
    memWrite32(0x804551F8, 0x80700000);
    harness::writeString(kSourceName, "kernel.c");
  }

  std::string log() { return harness::loggedText(); }
};

TEST_F(KernelInitTest, StartsTheModulesInOrderOnce) {
  ctx.msr = 0x2032;
  call(kInitKernel);
  const std::vector<std::string> expected = {
      "ipcBounds", "vectors",  "systemCall", "alarms",       "lowWords", "interrupts",   "fpu",
      "caches",    "exi",      "si",         "sram",         "threads",  "dsp",          "protection",
      "ipc",       "stateManager", "settings", "settingsPoll", "settingsPoll", "settingsPoll", "settingsDone",
      "disc",      "settingsSetup"};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);  // interrupts on at the end
  EXPECT_EQ(memRead32(0x8045629C), 1u);
  EXPECT_EQ(memRead32(0x804554A8), 1u);
  EXPECT_EQ(memRead32(0x804562C8), 0x80000000u);
  EXPECT_EQ(memRead32(0x804562C4), 0x804562C0u);  // the kind in low memory, 0
  EXPECT_EQ(ctx.spr[1011], 0x83900000u);          // HID4
  EXPECT_EQ(ctx.spr[1008] & 0x200, 0x200u);       // HID0
  EXPECT_EQ(ctx.fpscr & 4, 4u);                   // non-IEEE mode
  EXPECT_EQ(read32(0x803C2F60), 0u);              // no boot parameters
  EXPECT_EQ(memRead16(0x800030E6), 0x8201u);      // no drive request needed
  EXPECT_EQ(driveRequest[0], 0u);
  EXPECT_NE(log().find("[guest] kernel version 1\n"), std::string::npos) << log();

  steps.clear();
  call(kInitKernel);
  EXPECT_TRUE(steps.empty());
}

struct ArenaCase {
  uint32_t lowOverride, lowOffered, highBound, bootLoaderBound, mem2Low, mem2High;
  uint8_t kind;
  uint32_t mem1Low, mem1High, mem2LowOut, mem2HighOut;
};

TEST_F(KernelInitTest, ArenaBoundsFollowTheBootInformation) {
  const uint32_t fst = fileTableAddress(64);
  const ArenaCase cases[] = {
      {0, 0, fst, fst, 0x90000800, 0x933E0000, 0, 0x8046BE40, fst, 0x90000800, 0x933E0000},  // start-up's values
      {0x80500000, 0x80600000, fst, fst, 0x90000800, 0x933E0000, 0, 0x80500000, fst, 0x90000800, 0x933E0000},
      {0, 0x80600000, 0, 0x81000000, 0x90000400, 0x93000000, 0, 0x80600000, 0x81000000, 0x90000800, 0x93000000},
      {0, 0, 0, 0, 0x90001000, 0, 0, 0x8046DE40, 0x81700000, 0x90001000, 0},  // no boot loader: no kind
      {0, 0, fst, fst, 0, 0, 2, 0x8046DE40, fst, 0, 0},                         // a monitor kind
  };
  for (const ArenaCase& a : cases) {
    memWrite32(0x8045629C, 0);
    memWrite32(0x80455228, 0);
    memWrite32(0x804562F0, 0);
    memWrite32(0x8045522C, 0);
    memWrite32(0x804562F4, 0);
    memWrite32(0x8000310C, a.lowOverride);
    memWrite32(0x80000030, a.lowOffered);
    memWrite32(0x80003110, a.highBound);
    memWrite32(0x80000034, a.bootLoaderBound);
    memWrite32(0x80003124, a.mem2Low);
    memWrite32(0x80003128, a.mem2High);
    memWrite8(0x800030E8, a.kind);
    call(kInitKernel);
    EXPECT_EQ(memRead32(0x80455228), a.mem1Low) << a.lowOverride << " " << a.lowOffered;
    EXPECT_EQ(memRead32(0x804562F0), a.mem1High) << a.highBound;
    EXPECT_EQ(memRead32(0x8045522C), a.mem2LowOut) << a.mem2Low;
    EXPECT_EQ(memRead32(0x804562F4), a.mem2HighOut) << a.mem2High;
  }
}

TEST_F(KernelInitTest, AMonitorKindAboveOneStartsTheMonitor) {
  memWrite8(0x800030E8, 2);
  call(kInitKernel);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "monitor"), steps.end());
}

TEST_F(KernelInitTest, ABootCheckByteOf0x81StopsTheGame) {
  memWrite8(0x8000315C, 0x81);
  EXPECT_GUEST_FATAL(call(kInitKernel), "OSPanic in kernel.c:1112: stopped");
  EXPECT_NE(log().find("[guest] first check\n"), std::string::npos);

  memWrite32(0x8045629C, 0);
  memWrite8(0x8000315C, 0x80);
  memWrite8(0x8000315D, 0x81);
  EXPECT_GUEST_FATAL(call(kInitKernel), "OSPanic in kernel.c:1130: stopped");
  EXPECT_NE(log().find("[guest] second check\n"), std::string::npos);

  memWrite32(0x8045629C, 0);
  memWrite32(0x80456290, 1);  // the emulation override skips the checks and the disc
  steps.clear();
  call(kInitKernel);
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "disc"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "protection"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "settingsSetup"), steps.end());
}

TEST_F(KernelInitTest, SettingsSkipWordsSkipTheSettingsStart) {
  for (uint32_t word : {0x80456294u, 0x804562F8u}) {
    memWrite32(0x8045629C, 0);
    memWrite32(0x80456294, 0);
    memWrite32(0x804562F8, 0);
    memWrite32(word, 1);
    steps.clear();
    call(kInitKernel);
    for (const char* skipped : {"stateManager", "settings", "settingsPoll", "settingsDone", "settingsSetup"})
      EXPECT_EQ(std::find(steps.begin(), steps.end(), skipped), steps.end()) << skipped;
    EXPECT_NE(std::find(steps.begin(), steps.end(), "disc"), steps.end());
  }
}

TEST_F(KernelInitTest, TheDeviceCodeComesFromTheOverrideOrTheDrive) {
  memWrite32(0x80456298, 1);
  call(kInitKernel);
  EXPECT_EQ(memRead16(0x800030E6), 0x9000u);
  EXPECT_EQ(driveRequest[0], 0u);

  memWrite32(0x8045629C, 0);
  memWrite32(0x80456298, 0);
  memWrite16(0x800030E6, 0);
  call(kInitKernel);
  EXPECT_EQ(driveRequest[0], 0x803C2FA0u);
  EXPECT_EQ(driveRequest[1], 0x803C2F80u);
  EXPECT_EQ(driveRequest[2], kOnDriveInfoRead);

  // The callback: the drive's code with the valid bit, or 0x0001 on failure.
  write16(0x803C2F82, 0x0203);
  write32(0x803C2FA0 + 12, 0);
  call(kOnDriveInfoRead, 0, 0x803C2FA0);
  EXPECT_EQ(memRead16(0x800030E6), 0x8203u);
  write32(0x803C2FA0 + 12, 0xFFFFFFFF);
  call(kOnDriveInfoRead, 0, 0x803C2FA0);
  EXPECT_EQ(memRead16(0x800030E6), 0x0001u);
}

TEST_F(KernelInitTest, BootParametersAreCopiedWhenTheBootLeftThem) {
  for (uint32_t i = 0; i < 28; i += 4) write32(0x80710000 + i, 0x11110000 + i);
  memWrite32(0x800030F0, 0x80710000);
  call(kInitKernel);
  for (uint32_t i = 0; i < 28; i += 4) EXPECT_EQ(read32(0x803C2F60 + i), 0x11110000 + i);
}

struct ClearCase {
  const char* what;
  uint32_t storedCode;      // 0: a cold start
  uint32_t preservedStart, preservedEnd;
  uint32_t low, high;
  std::vector<std::pair<uint32_t, uint32_t>> zeroed, flushed;
};

TEST_F(KernelInitTest, ArenasAreClearedExceptARangeAHotResetKeeps) {
  const ClearCase cases[] = {
      {"cold start", 0, 0x80300000, 0x80310000, 0x80100000, 0x80800000,
       {{0x80100000, 0x700000}}, {{0x807C0000, 0x40000}}},
      {"hot reset", 1, 0x80300000, 0x80310000, 0x80100000, 0x80800000,
       {{0x80100000, 0x200000}, {0x80310000, 0x4F0000}}, {{0x802C0000, 0x40000}, {0x807C0000, 0x40000}}},
      {"range below the arena", 1, 0x80300000, 0x80310000, 0x80400000, 0x80800000, {}, {}},
      {"range above the arena", 1, 0x80900000, 0x80910000, 0x80100000, 0x80800000,
       {{0x80100000, 0x700000}}, {{0x807C0000, 0x40000}}},
      {"range in the other memory", 1, 0x90300000, 0x90310000, 0x80100000, 0x80800000,
       {{0x80100000, 0x700000}}, {{0x807C0000, 0x40000}}},
      {"small arena", 0, 0, 0, 0x80100000, 0x80110000, {{0x80100000, 0x10000}}, {{0x80100000, 0x40000}}},
  };
  for (const ClearCase& c : cases) {
    zeroed.clear();
    flushed.clear();
    write32(0x803C2F60, c.storedCode);
    write32(0x803C2F64, 0);
    write32(0x803C2F6C, c.preservedStart);
    write32(0x803C2F70, c.preservedEnd);
    memWrite32(0x80455228, c.low);
    memWrite32(0x804562F0, c.high);
    call(kClearMem1ArenaAtBoot);
    EXPECT_EQ(zeroed, c.zeroed) << c.what;
    EXPECT_EQ(flushed, c.flushed) << c.what;
  }
  // The second memory's arena with a range kept in it.
  zeroed.clear();
  write32(0x803C2F60, 1);
  write32(0x803C2F6C, 0x90300000);
  write32(0x803C2F70, 0x90310000);
  memWrite32(0x8045522C, 0x90000800);
  memWrite32(0x804562F4, 0x933E0000);
  call(kClearMem2ArenaAtBoot);
  EXPECT_EQ(zeroed, (std::vector<std::pair<uint32_t, uint32_t>>{{0x90000800, 0x2FF800}, {0x90310000, 0x30D0000}}));
}

TEST_F(KernelInitTest, TheBannerNamesConsoleFirmwareMemoryAndArenas) {
  memWrite32(0x80455228, 0x8046BE40);
  memWrite32(0x804562F0, 0x817FE000);
  memWrite32(0x8045522C, 0x90000800);
  memWrite32(0x804562F4, 0x933E0000);
  memWrite32(0x804562C8, 0x80000000);
  // Console type 0x10000021 (start-up's values): the table's last entry.
  write32(0x8034BB80 + 4 * 25, kTexts + 268);
  call(kPrintKernelBanner);
  const std::string expected =
      "[guest] kernel\n[guest] built today\n[guest] --\n[guest] kind 3\n[guest] io 21.15.15\n"
      "[guest] d 3/1/2010\n[guest] memory 88 MB\n[guest] mem1 8046be40-817fe000\n"
      "[guest] mem2 90000800-933e0000\n";
  EXPECT_NE(log().find(expected), std::string::npos) << log();
}

struct ConsoleCase {
  uint32_t bootInfoPointer;   // 0 gives type 0x10000002
  uint32_t revision;
  uint32_t tableEntry;        // written for the type's slot when in range
  const char* line;
};

TEST_F(KernelInitTest, TheConsoleLineFollowsTheConsoleType) {
  const ConsoleCase cases[] = {
      {0x80000000, 0x11, kTexts + 244, "[guest] kind 1\n"},
      {0x80000000, 0x11, 0x80004000, "[guest] kind 10000021\n"},  // not one of the texts
      {0, 0x11, 0, "[guest] kind 10000002\n"},                    // below the table
  };
  for (const ConsoleCase& c : cases) {
    harness::clearLoggedText();
    memWrite32(0x804562C8, c.bootInfoPointer);
    memWrite32(0x80003138, c.revision);
    write32(0x8034BB80 + 4 * 25, c.tableEntry);
    call(kPrintKernelBanner);
    EXPECT_NE(log().find("[guest] --\n" + std::string(c.line)), std::string::npos) << c.line << log();
  }
}

}  // namespace

// The program's start end to end: start-up's boot information, the
// executable's data the kernel reads, the real entry and kernel with the
// I/O-OS client libraries and the emulated hardware, and stand-ins at the
// addresses of the subsystems not built yet. A body in place of the game's
// main runs threads, a mutex, a message queue, a periodic alarm and a wake-up
// by interrupt; the shutdown ends the program through the state manager.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/dsp.h"
#include "hw/hardware.h"
#include "hw/ipc.h"
#include "hw/mmio.h"
#include "hw/serial_bus.h"
#include "hw/sysconf.h"
#include "hw/system_devices.h"
#include "runtime/contexts.h"
#include "runtime/startup.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;
extern const GuestFunctionTable guest_os_guestTable;
extern const GuestFunctionTable guest_ipc_guestTable;
extern const GuestFunctionTable guest_fs_guestTable;
extern const GuestFunctionTable guest_nand_guestTable;
extern const GuestFunctionTable guest_settings_guestTable;
extern const GuestFunctionTable guest_runtime_guestTable;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Entry points.
constexpr uint32_t kProgramEntry = 0x80006124;
constexpr uint32_t kShutdownSystem = 0x800f2de8;
constexpr uint32_t kSetInterruptHandler = 0x800f15e4;
constexpr uint32_t kUnmaskInterrupts = 0x800f19a8;
constexpr uint32_t kCreateThread = 0x800f4404;
constexpr uint32_t kResumeThread = 0x800f4b0c;
constexpr uint32_t kJoinThread = 0x800f492c;
constexpr uint32_t kSleepForTicks = 0x800f5228;
constexpr uint32_t kInitThreadQueue = 0x800f3e20;
constexpr uint32_t kSleepOnThreadQueue = 0x800f4f38;
constexpr uint32_t kWakeThreadQueue = 0x800f5024;
constexpr uint32_t kDisableInterrupts = 0x800f1598;
constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
constexpr uint32_t kInitMutex = 0x800f281c;
constexpr uint32_t kLockMutex = 0x800f2854;
constexpr uint32_t kUnlockMutex = 0x800f2930;
constexpr uint32_t kInitMessageQueue = 0x800f1d34;
constexpr uint32_t kSendMessage = 0x800f1d94;
constexpr uint32_t kReceiveMessage = 0x800f1e5c;
constexpr uint32_t kCreateAlarm = 0x800ecdec;
constexpr uint32_t kSetPeriodicAlarm = 0x800ed0bc;
constexpr uint32_t kCancelAlarm = 0x800ed140;
constexpr uint32_t kReadTimeBase64 = 0x800f52dc;

// Subsystems not built yet, stood in for.
constexpr uint32_t kGameMain = 0x80183c24;
constexpr uint32_t kInitDebugInterface = 0x80138450;
constexpr uint32_t kIsExceptionClaimedByDebugger = 0x801384d0;
constexpr uint32_t kDiscInit = 0x80139b58;
constexpr uint32_t kStopDiscService = 0x8013def0;
constexpr uint32_t kGetDiscServiceState = 0x8013dbe0;
constexpr uint32_t kFinishSettingsLoad = 0x800f68e4;
constexpr uint32_t kCompleteSettingsSetup = 0x800f649c;
constexpr uint32_t kFlushSettings = 0x800f64f0;
constexpr uint32_t kSetBootFlag40 = 0x800ca98c;
constexpr uint32_t kViGetVideoStandard = 0x800fbf44;
constexpr uint32_t kIpcInitBufferArea = 0x800e3d50;
constexpr uint32_t kGetIpcBufferLow = 0x800e3dc4;
constexpr uint32_t kGetIpcBufferHigh = 0x800e3dbc;
constexpr uint32_t kSetIpcBufferLow = 0x800e3dcc;
constexpr uint32_t kIpcBootLow = 0x80455258;
constexpr uint32_t kIpcBootHigh = 0x80456340;
constexpr uint32_t kIpcBufferLow = 0x8045624C;
constexpr uint32_t kIpcBufferHigh = 0x80456250;
constexpr uint32_t kViGetCurrentHalfLine = 0x800fbeb4;

// The executable's data.
constexpr uint32_t kCopyTable = 0x80006420;
constexpr uint32_t kConstructorList = 0x802e9dc0;
constexpr uint32_t kConstructor = 0x80020000;
constexpr uint32_t kKernelTexts = 0x8034B990;
constexpr uint32_t kVectorOffsets = 0x8034BCA8;
constexpr uint32_t kAlarmShutdownRecord = 0x8034BD80;
constexpr uint32_t kDspBootCode = 0x8034BD90;
constexpr uint32_t kMemoryShutdownRecord = 0x8034D088;
constexpr uint32_t kInterruptPriorityList = 0x8034D058;
constexpr uint32_t kSectionSource = 0x80300000;
constexpr uint32_t kSectionCopy = 0x80310000;

// Kernel words.
constexpr uint32_t kCurrentThread = 0x800000E4;
constexpr uint32_t kDefaultThread = 0x803CF078;
constexpr uint32_t kInterruptTablePointer = 0x80456320;

// The body's records, inside the MEM1 arena (cleared at boot).
constexpr uint32_t kThreads = 0x80500000;  // 0x400 apart
constexpr uint32_t kStacks = 0x81000000;   // tops, 0x10000 apart
constexpr uint32_t kEntries = 0x80021000;  // thread entries, 0x100 apart
constexpr uint32_t kData = 0x80600000;
constexpr uint32_t kMutex = kData;
constexpr uint32_t kWork = kData + 0x40;
constexpr uint32_t kWorkSlots = kData + 0x80;
constexpr uint32_t kTicks = kData + 0x100;
constexpr uint32_t kTickSlots = kData + 0x140;
constexpr uint32_t kCounter = kData + 0x200;
constexpr uint32_t kAlarm = kData + 0x240;
constexpr uint32_t kOut = kData + 0x280;
constexpr uint32_t kWakeQueue = kData + 0x300;
constexpr uint32_t kTickHandler = 0x80022000;
constexpr uint32_t kTokenHandler = 0x80022100;
constexpr uint32_t kTokenInterrupt = 18;  // the pixel engine's token
constexpr uint32_t kTokenCause = 0x0200;

uint32_t threadRecord(uint32_t i) { return kThreads + 0x400 * i; }
uint32_t threadStack(uint32_t i) { return kStacks + 0x10000 * (i + 1); }
uint32_t threadEntry(uint32_t i) { return kEntries + 0x100 * i; }

uint32_t at(GuestCpuContext& c, uint32_t target) { return guestCall(c, target, harness::kHarnessReturn); }
template <class... Args>
uint32_t at(GuestCpuContext& c, uint32_t target, Args... args) {
  return guestCall(c, target, harness::kHarnessReturn, args...);
}

class BootTest : public GuestTest {
 protected:
  std::string root;
  bool constructed = false;
  std::function<void(GuestCpuContext&)> body;

  void SetUp() override {
    GuestTest::SetUp();
    static bool ticking = [] {
      startTickThread();
      return true;
    }();
    (void)ticking;
    initGuestClock();
    clearRegisterDispatch();
    installHardwareDevices();
    installAudioDevices();
    resetDspDevice();
    clearSerialBus();
    resetExi();
    resetSi();
    resetAi();
    clearIpc();
    resetContextRecords();
    decrementer = Decrementer{};
    std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);

    std::string folder = (fs::temp_directory_path() / "zandoro-boot-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    root = folder;
    nandRoot = root + "/nand";
    fs::create_directories(nandRoot);

    for (const GuestFunctionTable* table : {&zandoro_runtime_guestTable, &guest_runtime_guestTable, &guest_os_guestTable,
                                            &guest_ipc_guestTable, &guest_fs_guestTable, &guest_nand_guestTable,
                                            &guest_settings_guestTable})
      installTable(*table);
    installStandIns();
    writeBootInformation(Bytes(32, 0x5A), Bytes(64, 0), Bytes(256, 0), guestTimeNow());
    writeExecutableData();
  }

  void TearDown() override {
    resetContextRecords();
    decrementer = Decrementer{};
    clearIpc();
    heldEventHook = {};
    clearSerialBus();
    clearRegisterDispatch();
    nandRoot.clear();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    GuestTest::TearDown();
  }

  void installStandIns() {
    for (uint32_t address : {kInitDebugInterface, kDiscInit, kStopDiscService, kFinishSettingsLoad,
                             kCompleteSettingsSetup, kFlushSettings})
      installFake(address, [](GuestCpuContext&) {});
    installFake(kIsExceptionClaimedByDebugger, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kGetDiscServiceState, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kSetBootFlag40, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kIpcInitBufferArea, [](GuestCpuContext&) {
      memWrite32(kIpcBufferLow, memRead32(kIpcBootLow));
      memWrite32(kIpcBufferHigh, memRead32(kIpcBootHigh));
    });
    installFake(kGetIpcBufferLow, [](GuestCpuContext& c) { c.r[3] = memRead32(kIpcBufferLow); });
    installFake(kGetIpcBufferHigh, [](GuestCpuContext& c) { c.r[3] = memRead32(kIpcBufferHigh); });
    installFake(kSetIpcBufferLow, [](GuestCpuContext& c) { memWrite32(kIpcBufferLow, c.r[3]); });
    installFake(kViGetVideoStandard, [](GuestCpuContext& c) { c.r[3] = 0; });
    installFake(kViGetCurrentHalfLine, [](GuestCpuContext& c) { c.r[3] = uint32_t(guestTimeNow() / 3858); });
    installFake(kConstructor, [this](GuestCpuContext&) { constructed = true; });
    installFake(kGameMain, [this](GuestCpuContext& c) {
      if (body) body(c);
    });
  }

  void writeExecutableData() {
    // One section to copy, then the tables' ends; one constructor.
    for (uint32_t i = 0; i < 16; ++i) write8(kSectionSource + i, uint8_t(0xC0 + i));
    write32(kCopyTable + 0, kSectionSource);
    write32(kCopyTable + 4, kSectionCopy);
    write32(kCopyTable + 8, 16);
    write32(kConstructorList, kConstructor);
    // The kernel's texts.
    const std::pair<uint32_t, const char*> texts[] = {
        {72, "Boot test\n"},    {88, "built %s %s\n"},   {112, "today"},          {124, "now"},
        {136, "console:\n"},    {152, "type a\n"},       {176, "type b\n"},      {204, "type c\n"},
        {232, "type %08x\n"},   {244, "c one\n"},        {256, "c two\n"},       {268, "c three\n"},
        {280, "c four\n"},      {292, "c five\n"},       {304, "c six\n"},       {328, "c %08x\n"},
        {356, "model %d\n"},    {384, "fw %d.%d.%d\n"},  {412, "%d/%d/%d\n"},    {424, "memory %d MB\n"},
        {440, "arena %08x-%08x\n"}, {468, "arena2 %08x-%08x\n"},
    };
    for (const auto& [offset, text] : texts) harness::writeString(kKernelTexts + offset, text);
    write32(0x8034BB80 + 4 * 25, kKernelTexts + 292);  // the console type start-up leaves
    harness::writeString(0x80455204, "%s\n");
    harness::writeString(0x80340000, "kernel library of the test program");
    memWrite32(0x804551F8, 0x80340000);
    harness::writeString(0x80455238, "/dev/es");
    const uint32_t vectors[15] = {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800,
                                  0x900, 0xC00, 0xD00, 0xF00, 0x1300, 0x1400, 0x1700};
    for (uint32_t i = 0; i < 15; ++i) write32(kVectorOffsets + 4 * i, vectors[i]);
    write32(kAlarmShutdownRecord + 0, 0x800ed4dc);
    write32(kAlarmShutdownRecord + 4, 110);
    write32(kMemoryShutdownRecord + 0, 0x800f2038);
    write32(kMemoryShutdownRecord + 4, 127);
    for (uint32_t i = 0; i < 128; i += 4) write32(kDspBootCode + i, 0xD5D50000 | i);
    write32(kInterruptPriorityList, 0xFFFFFFF0);  // one level for every source
    write32(kInterruptPriorityList + 4, 0);
    memWrite32(0x80455250, 0x800F3B28);  // the thread-switch callback: none
  }

  // A settings file whose shutdown item asks for the system menu.
  void writeSettingsAskingForTheMenu() {
    Bytes sysconf = buildDefaultSysconf();
    const std::string name = "IPL.IDL";
    auto found = std::search(sysconf.begin(), sysconf.end(), name.begin(), name.end());
    ASSERT_NE(found, sysconf.end());
    const size_t data = size_t(found - sysconf.begin()) + name.size() + 1;  // after the size byte
    ASSERT_EQ(sysconf[data], 0x00);
    sysconf[data] = 0x01;
    fs::create_directories(nandRoot + "/shared2/sys");
    std::ofstream(nandRoot + "/shared2/sys/SYSCONF", std::ios::binary)
        .write(reinterpret_cast<const char*>(sysconf.data()), std::streamsize(sysconf.size()));
  }

  void createThread(GuestCpuContext& c, uint32_t index, int32_t priority, harness::FakeFunction entry) {
    installFake(threadEntry(index), std::move(entry));
    EXPECT_EQ(at(c, kCreateThread, threadRecord(index), threadEntry(index), index, threadStack(index), 0x8000u,
                 uint32_t(priority), 0u),
              1u);
  }
};

TEST_F(BootTest, TheProgramBootsAndRunsThreadsInterruptsAndAlarms) {
  std::vector<uint32_t> consumed;
  int ticksPosted = 0;
  bool woken = false;
  bool bodyRan = false;
  body = [&](GuestCpuContext& c) {
    bodyRan = true;
    // What the kernel left: the tables, the arenas, the running thread.
    EXPECT_EQ(memRead32(0x80003000 + 4 * 4), 0x800f1cccu);  // external interrupts
    EXPECT_EQ(memRead32(0x80003000 + 4 * 7), 0x800eebb4u);  // floating point unavailable
    EXPECT_EQ(memRead32(0x80003000 + 4 * 8), 0x800ed484u);  // decrementer
    for (uint32_t kind : {0u, 1u, 2u, 3u, 5u, 6u, 9u, 14u}) EXPECT_EQ(memRead32(0x80003000 + 4 * kind), 0x800ecc5cu);
    EXPECT_EQ(memRead32(kInterruptTablePointer), 0x80003040u);
    EXPECT_NE(memRead32(0x80003040 + 4 * 27), 0u);           // the inter-processor channel's handler
    EXPECT_EQ(memRead32(0x80455228), 0x8046BE40u);
    EXPECT_EQ(memRead32(0x804562F0), fileTableAddress(64));
    EXPECT_EQ(memRead32(0x8045522C), 0x90000800u);
    EXPECT_EQ(memRead32(0x804562F4), 0x933E0000u);
    EXPECT_EQ(memRead32(kCurrentThread), kDefaultThread);
    EXPECT_EQ(c.msr & 0x8000, 0x8000u);
    EXPECT_TRUE(constructed);
    EXPECT_EQ(harness::readBytes(kSectionCopy, 16), harness::readBytes(kSectionSource, 16));

    at(c, kInitMutex, kMutex);
    at(c, kInitMessageQueue, kWork, kWorkSlots, 2u);
    at(c, kInitMessageQueue, kTicks, kTickSlots, 4u);
    auto bump = [](GuestCpuContext& t) {
      at(t, kLockMutex, kMutex);
      write32(kCounter, read32(kCounter) + 1);
      at(t, kUnlockMutex, kMutex);
    };
    createThread(c, 1, 12, [&](GuestCpuContext& t) {
      for (uint32_t i = 1; i <= 4; ++i) {
        bump(t);
        at(t, kSendMessage, kWork, i * 10, 1u);
        at(t, kSleepForTicks, uint64_t(30375));
      }
      t.r[3] = 0x600D;
    });
    createThread(c, 2, 10, [&](GuestCpuContext& t) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < 4; ++i) {
        at(t, kReceiveMessage, kWork, kOut + 0x10, 1u);
        consumed.push_back(read32(kOut + 0x10));
        sum += read32(kOut + 0x10);
        bump(t);
      }
      t.r[3] = sum;
    });
    // Waits on a queue until the interrupt handler wakes it.
    at(c, kInitThreadQueue, kWakeQueue);
    createThread(c, 3, 8, [&](GuestCpuContext& t) {
      const uint32_t enabled = at(t, kDisableInterrupts);
      while (!woken) at(t, kSleepOnThreadQueue, kWakeQueue);
      at(t, kRestoreInterrupts, enabled);
      t.r[3] = 0xAB;
    });
    installFake(kTokenHandler, [&](GuestCpuContext& t) {
      EXPECT_EQ(t.r[3], kTokenInterrupt);
      setInterruptCause(kTokenCause, false);
      woken = true;
      at(t, kWakeThreadQueue, kWakeQueue);
    });
    at(c, kSetInterruptHandler, kTokenInterrupt, kTokenHandler);
    at(c, kUnmaskInterrupts, 0x80000000u >> kTokenInterrupt);
    installFake(kTickHandler, [&](GuestCpuContext& t) {
      ++ticksPosted;
      at(t, kSendMessage, kTicks, uint32_t(ticksPosted), 0u);
    });

    for (uint32_t i = 1; i <= 3; ++i) at(c, kResumeThread, threadRecord(i));
    at(c, kCreateAlarm, kAlarm);
    const uint64_t now = uint64_t(at(c, kReadTimeBase64)) << 32 | c.r[4];
    at(c, kSetPeriodicAlarm, kAlarm, now, uint64_t(60750), kTickHandler);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(at(c, kReceiveMessage, kTicks, kOut, 1u), 1u);
    at(c, kCancelAlarm, kAlarm);

    setInterruptCause(kTokenCause, true);  // the hardware signals; the waiter wakes
    EXPECT_EQ(at(c, kJoinThread, threadRecord(3), kOut), 1u);
    EXPECT_EQ(read32(kOut), 0xABu);
    EXPECT_EQ(at(c, kJoinThread, threadRecord(2), kOut), 1u);
    EXPECT_EQ(read32(kOut), 10u + 20 + 30 + 40);
    EXPECT_EQ(at(c, kJoinThread, threadRecord(1), kOut), 1u);
    EXPECT_EQ(read32(kOut), 0x600Du);
    EXPECT_EQ(memRead32(kCurrentThread), kDefaultThread);
  };

  call(kProgramEntry);  // returns when the body, the game's main, returns

  EXPECT_TRUE(bodyRan);
  EXPECT_TRUE(woken);
  EXPECT_EQ(consumed, (std::vector<uint32_t>{10, 20, 30, 40}));
  EXPECT_EQ(read32(kCounter), 8u);
  EXPECT_GE(ticksPosted, 2);
  const std::string log = harness::loggedText();
  EXPECT_NE(log.find("[guest] Boot test\n[guest] built today now\n[guest] console:\n"
                     "[guest] c five\n[guest] fw 21.15.15\n[guest] 3/1/2010\n[guest] memory 88 MB\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[guest] kernel library of the test program\n"), std::string::npos) << log;
}

TEST_F(BootTest, ShutdownEndsTheProgramThroughTheStateManagerWhenTheMenuCannotBeLaunched) {
  writeSettingsAskingForTheMenu();
  body = [](GuestCpuContext& c) { at(c, kShutdownSystem); };
  EXPECT_EXIT(call(kProgramEntry), ::testing::ExitedWithCode(0),
              "\\[es\\] unhandled ioctlv 13[^\n]*\n(.*\n)*\\[stm\\] reset/shutdown requested \\(2003\\)");
}

}  // namespace

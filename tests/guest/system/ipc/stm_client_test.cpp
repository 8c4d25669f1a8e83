// The state-manager client against the real state-manager devices.
#include "tests/guest/system/ipc/ipc_test.h"

namespace {

using namespace ipc_test;

constexpr uint32_t kStmSetEvent20000 = 0x800f5950;
constexpr uint32_t kStmSetEvent800 = 0x800f5a0c;
constexpr uint32_t kStmInit = 0x800f5ac8;
constexpr uint32_t kStmRequestShutdown = 0x800f5be0;
constexpr uint32_t kStmRequestReset = 0x800f5c58;
constexpr uint32_t kStmSendVideoRecord = 0x800f5cc8;
constexpr uint32_t kStmSendModeWord = 0x800f5dc0;
constexpr uint32_t kStmReleaseEventHook = 0x800f5e00;
constexpr uint32_t kDefault20000 = kStmDefaultEvent20000;
constexpr uint32_t kDefault800 = kStmDefaultEvent800;
constexpr uint32_t kOsPanic = 0x800eec80;
constexpr uint32_t kResetCallback = 0x80010100;
constexpr uint32_t kPowerCallback = 0x80010200;
constexpr uint32_t kInterruptCause = 0xCC003000;

class StmTest : public IpcTest {
 protected:
  int resets = 0, powers = 0;
  void SetUp() override {
    IpcTest::SetUp();
    ASSERT_EQ(startIpc(), 0);
    installFake(kResetCallback, [this](GuestCpuContext&) { ++resets; });
    installFake(kPowerCallback, [this](GuestCpuContext&) { ++powers; });
    installFake(kOsPanic, [](GuestCpuContext& c) { fatalError("panic at line %u", c.r[4]); });
  }
  // The state manager reports an event on the pending hook.
  void reportEvent(uint32_t event) {
    ASSERT_NE(heldEventHook.request, 0u) << "no hook pending";
    memWrite32(heldEventHook.output, event);
    const uint32_t request = heldEventHook.request;
    heldEventHook = {};
    ipcReply(request, 0);
    processIpc();
    drain();
  }
};

TEST_F(StmTest, InitOpensBothDevicesAndKeepsAHookPending) {
  EXPECT_EQ(call(kStmInit), 1u);
  EXPECT_NE(heldEventHook.request, 0u);
  drain();
  EXPECT_EQ(call(kStmSetEvent20000, kResetCallback), kDefault20000);
  EXPECT_EQ(call(kStmSetEvent800, kPowerCallback), kDefault800);
  // A second init opens nothing and puts the defaults back.
  harness::clearLoggedText();
  EXPECT_EQ(call(kStmInit), 1u);
  EXPECT_EQ(harness::loggedText().find("open"), std::string::npos);
  EXPECT_EQ(call(kStmSetEvent20000, 0u), kDefault20000);
  EXPECT_EQ(call(kStmSetEvent800, 0u), kDefault800);
}

TEST_F(StmTest, EventsFireTheirCallbackOnce) {
  ASSERT_EQ(call(kStmInit), 1u);
  call(kStmSetEvent20000, kResetCallback);
  call(kStmSetEvent800, kPowerCallback);
  reportEvent(0x800);
  EXPECT_EQ(powers, 1);
  EXPECT_EQ(heldEventHook.request, 0u);  // not registered again
  // A setter registers the hook again; the default took the slot.
  EXPECT_EQ(call(kStmSetEvent800, kPowerCallback), kDefault800);
  EXPECT_NE(heldEventHook.request, 0u);
  reportEvent(0x800);
  EXPECT_EQ(powers, 2);
  EXPECT_EQ(call(kStmSetEvent800, 0u), kDefault800);
  reportEvent(0x800);  // a callback of 0 is not called
  EXPECT_EQ(powers, 2);
  EXPECT_EQ(call(kStmSetEvent20000, 0u), kResetCallback);
}

TEST_F(StmTest, ResetEventWithTheSwitchBitSetRunsNoCallback) {
  ASSERT_EQ(call(kStmInit), 1u);
  call(kStmSetEvent20000, kResetCallback);
  // The emulated cause register reads the reset-switch bit as set.
  ASSERT_EQ(mmioRead32(kInterruptCause) & 0x10000, 0x10000u);
  reportEvent(0x20000);
  EXPECT_EQ(resets, 0);
  EXPECT_NE(heldEventHook.request, 0u);  // registered again
  EXPECT_EQ(call(kStmSetEvent20000, 0u), kResetCallback);
}

TEST_F(StmTest, VideoRecordIsSentOnceAtATime) {
  EXPECT_EQ(int32_t(call(kStmSendVideoRecord, 1u, 2u, 3u)), -10);
  ASSERT_EQ(call(kStmInit), 1u);
  drain();
  EXPECT_EQ(call(kStmSendVideoRecord, 1u, 2u, 3u), 1u);
  EXPECT_EQ(call(kStmSendVideoRecord, 1u, 2u, 3u), 0u);
  const std::vector<uint32_t> expected{0x93, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFF0000, 0};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(memRead32(0x803CFB00 + 4 * i), expected[i]) << i;
  drain();
  EXPECT_EQ(call(kStmSendVideoRecord, 0u, 0u, 1u), 1u);
  drain();
}

TEST_F(StmTest, ModeWordAndRelease) {
  EXPECT_EQ(int32_t(call(kStmSendModeWord, 5u)), -6);
  EXPECT_EQ(int32_t(call(kStmReleaseEventHook)), 0);  // none pending
  ASSERT_EQ(call(kStmInit), 1u);
  drain();
  EXPECT_EQ(int32_t(call(kStmSendModeWord, 5u)), 0);
  EXPECT_EQ(memRead32(0x803CFAC0), 5u);
  call(kStmSetEvent20000, kResetCallback);
  EXPECT_EQ(int32_t(call(kStmReleaseEventHook)), 0);
  EXPECT_EQ(heldEventHook.request, 0u);
  drain();
  EXPECT_EQ(resets, 0);  // the hook ended with no event
  harness::clearLoggedText();
  EXPECT_EQ(int32_t(call(kStmReleaseEventHook)), 0);
  EXPECT_EQ(harness::loggedText().find("ioctl"), std::string::npos);
}

TEST_F(StmTest, FailuresPanicWithTheirLines) {
  EXPECT_GUEST_FATAL(call(kStmRequestShutdown), "panic at line 276");
  EXPECT_GUEST_FATAL(call(kStmRequestReset), "panic at line 340");
  EXPECT_GUEST_FATAL(call(kStmEventHookDone, uint32_t(-1), 0u), "panic at line 748");
}

TEST_F(StmTest, InitFailsWhenADeviceCannotBeOpened) {
  installFake(kIpcOpen, [](GuestCpuContext& c) { c.r[3] = uint32_t(-6); });
  EXPECT_EQ(call(kStmInit), 0u);
  EXPECT_EQ(int32_t(call(kStmSendVideoRecord, 1u, 2u, 3u)), -10);
}

}  // namespace

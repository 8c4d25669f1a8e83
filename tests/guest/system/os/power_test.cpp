// The power paths, the reset code, the refused reset and the system-call
// vector. The services they drive are stood in for by address.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kShutdownSystem = 0x800f2de8;
constexpr uint32_t kShutdownToSystemMenu = 0x800f2efc;
constexpr uint32_t kGetResetCode = 0x800f2fd0;
constexpr uint32_t kRequestReset = 0x800f3000;
constexpr uint32_t kInstallSystemCallHandler = 0x800f3ac8;
constexpr uint32_t kInstallSystemCallHandlerSecondEntry = 0x800f3ac4;

constexpr uint32_t kReadStateRecord = 0x800f67bc;
constexpr uint32_t kWriteStateRecord = 0x800f66d8;
constexpr uint32_t kGetDiscServiceState = 0x8013dbe0;
constexpr uint32_t kStopDiscService = 0x8013def0;
constexpr uint32_t kReadControlWord = 0x800f387c;
constexpr uint32_t kClearControlWord = 0x800f3998;
constexpr uint32_t kInitSettings = 0x800f6a3c;
constexpr uint32_t kPollSettingsLoad = 0x800f6adc;
constexpr uint32_t kGetSettingItem = 0x800f787c;
constexpr uint32_t kFlushSettings = 0x800f64f0;
constexpr uint32_t kReleaseStmEventHook = 0x800f5e00;
constexpr uint32_t kRunShutdownSequence = 0x800f2c58;
constexpr uint32_t kReturnToSystemMenu = 0x800ef348;
constexpr uint32_t kSendStmRequest2003 = 0x800f5be0;
constexpr uint32_t kSendStmRequest2001 = 0x800f5c58;
constexpr uint32_t kSetEncoderRegister1To3 = 0x800fe048;

// The state manager's request ends the program; here it ends the call.
struct Ended {
  uint32_t request;
};

class PowerTest : public KernelTest {
 protected:
  std::vector<std::string> steps;
  std::vector<uint8_t> storedRecord = std::vector<uint8_t>(32, 0);
  std::vector<uint8_t> writtenRecord;
  uint32_t discState = 2;
  uint32_t controlRead = 1, controlWord = 0;
  uint8_t shutdownSetting = 0;
  std::vector<uint32_t> events;
  uint32_t disableCountAtRequest = 0;

  void SetUp() override {
    KernelTest::SetUp();
    auto step = [this](const char* name) { return [this, name](GuestCpuContext&) { steps.emplace_back(name); }; };
    installFake(kReadStateRecord, [this](GuestCpuContext& c) {
      EXPECT_EQ(c.r[4], 32u);
      harness::writeBytes(c.r[3], storedRecord);
      c.r[3] = 1;
    });
    installFake(kWriteStateRecord, [this](GuestCpuContext& c) {
      steps.emplace_back("writeRecord");
      writtenRecord = harness::readBytes(c.r[3], 32);
      c.r[3] = 1;
    });
    installFake(kGetDiscServiceState, [this](GuestCpuContext& c) { c.r[3] = discState; });
    installFake(kReadControlWord, [this](GuestCpuContext& c) {
      write32(c.r[3], controlWord);
      c.r[3] = controlRead;
    });
    installFake(kClearControlWord, step("clearControl"));
    installFake(kInitSettings, step("initSettings"));
    installFake(kPollSettingsLoad, [this](GuestCpuContext& c) { c.r[3] = steps.size() < 3 ? 1 : 0; steps.emplace_back("poll"); });
    installFake(kGetSettingItem, [this](GuestCpuContext& c) {
      EXPECT_EQ(c.r[4], 2u);
      EXPECT_EQ(c.r[5], 9u);
      write8(c.r[3], shutdownSetting);
    });
    installFake(kFlushSettings, step("flushSettings"));
    installFake(kReleaseStmEventHook, step("releaseHook"));
    installFake(kStopDiscService, step("stopDisc"));
    installFake(kRunShutdownSequence, [this](GuestCpuContext& c) {
      EXPECT_GT(int32_t(memRead32(kDisableCountWord)), 0);
      events.push_back(c.r[3]);
      steps.emplace_back("shutdownSequence");
    });
    installFake(kReturnToSystemMenu, [this](GuestCpuContext& c) {
      steps.emplace_back("systemMenu");
      c.r[3] = uint32_t(-4);  // the title service cannot launch it
    });
    installFake(kSetEncoderRegister1To3, step("encoder"));
    installFake(kSendStmRequest2003, [this](GuestCpuContext&) {
      disableCountAtRequest = memRead32(kDisableCountWord);
      throw Ended{0x2003};
    });
    installFake(kSendStmRequest2001, [this](GuestCpuContext&) {
      disableCountAtRequest = memRead32(kDisableCountWord);
      throw Ended{0x2001};
    });
  }

  uint32_t run(uint32_t path) {
    try {
      call(path);
    } catch (const Ended& ended) {
      return ended.request;
    }
    return 0;
  }
};

TEST_F(PowerTest, TheResetCodeIsTheStoredOneOrTheHardwares) {
  fake_devices::state().read = [](uint32_t address, unsigned) { return address == 0xCC003024 ? 0x18u : 0u; };
  EXPECT_EQ(call(kGetResetCode), 3u);
  write32(0x803C2F60, 1);
  write32(0x803C2F64, 0x12);
  fake_devices::state().accesses.clear();
  EXPECT_EQ(call(kGetResetCode), 0x80000012u);
  EXPECT_TRUE(fake_devices::state().accesses.empty());  // the register is not read
}

TEST_F(PowerTest, ARequestedResetIsRefused) {
  harness::writeString(0x8034D098, "reset.c");
  harness::writeString(0x8034D0D4, "no reset here");
  EXPECT_GUEST_FATAL(call(kRequestReset, 0, 0, 0), "OSPanic in reset.c:1020: no reset here");
}

TEST_F(PowerTest, TheSystemCallHandlerIsCopiedToItsVector) {
  for (uint32_t i = 0; i < 28; ++i) write8(0x800f3aa8 + i, uint8_t(0xA0 + i));
  for (uint32_t entry : {kInstallSystemCallHandler, kInstallSystemCallHandlerSecondEntry}) {
    std::vector<uint8_t> zero(28, 0);
    harness::writeBytes(0x80000C00, zero);
    call(entry);
    EXPECT_EQ(harness::readBytes(0x80000C00, 28), harness::readBytes(0x800f3aa8, 28));
  }
}

struct RecordCase {
  uint8_t discByteBefore;
  uint32_t discState;
  uint32_t controlRead, controlWord;
  uint8_t discByteAfter;
};

TEST_F(PowerTest, TheStateRecordNotesTheDiscServiceAndTheWayTheProgramEnds) {
  const RecordCase cases[] = {
      {1, 2, 1, 0, 1}, {1, 2, 1, 5, 2}, {1, 2, 0, 5, 1},  // the control word decides
      {0, 2, 1, 5, 2}, {1, 0, 1, 0, 3}, {1, 1, 1, 0, 3},
  };
  for (const RecordCase& c : cases) {
    storedRecord.assign(32, 0);
    storedRecord[6] = c.discByteBefore;
    storedRecord[9] = 0x77;
    discState = c.discState;
    controlRead = c.controlRead;
    controlWord = c.controlWord;
    EXPECT_EQ(run(kShutdownToSystemMenu), 0x2001u);
    ASSERT_EQ(writtenRecord.size(), 32u);
    EXPECT_EQ(writtenRecord[6], c.discByteAfter) << int(c.discByteBefore) << " " << c.discState;
    EXPECT_EQ(writtenRecord[5], 3);
    EXPECT_EQ(writtenRecord[9], 0x77);
  }
}

TEST_F(PowerTest, TheSystemMenuPathEndsInAResetWhenTheMenuCannotBeLaunched) {
  EXPECT_EQ(run(kShutdownToSystemMenu), 0x2001u);
  EXPECT_EQ(steps, (std::vector<std::string>{"flushSettings", "releaseHook", "stopDisc", "clearControl", "writeRecord",
                                             "shutdownSequence", "systemMenu", "encoder"}));
  EXPECT_EQ(events, (std::vector<uint32_t>{5}));
  EXPECT_EQ(disableCountAtRequest, 1u);  // the scheduler is off again for the request
}

TEST_F(PowerTest, ShutdownFollowsTheSettingAndNeverReturns) {
  const struct {
    uint8_t setting;
    uint8_t ending;
    uint32_t event;
    bool menu;
  } cases[] = {{1, 5, 5, true}, {0, 1, 2, false}, {2, 1, 2, false}};
  for (const auto& c : cases) {
    steps.clear();
    events.clear();
    memWrite32(kDisableCountWord, 0);
    shutdownSetting = c.setting;
    // The request ends the program; with the menu refused, the menu path
    // asks for it too instead of returning into a halted machine.
    EXPECT_EQ(run(kShutdownSystem), 0x2003u) << int(c.setting);
    EXPECT_EQ(writtenRecord[5], c.ending);
    EXPECT_EQ(events, std::vector<uint32_t>{c.event});
    EXPECT_EQ(std::find(steps.begin(), steps.end(), "systemMenu") != steps.end(), c.menu);
    EXPECT_EQ(disableCountAtRequest, 1u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
              (std::vector<std::string>{"initSettings", "poll", "poll", "poll"}));
  }
}

}  // namespace

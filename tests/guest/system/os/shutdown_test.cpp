// Shutdown functions and the shutdown sequence.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kRegisterShutdownFunction = 0x800f2b20;
constexpr uint32_t kCallShutdownFunctions = 0x800f2ba8;
constexpr uint32_t kRunShutdownSequence = 0x800f2c58;
constexpr uint32_t kIsSramSynced = 0x800f3634;
constexpr uint32_t kHaltDsp = 0x800edcfc;
constexpr uint32_t kDisableLockedCache = 0x800ee048;
constexpr uint32_t kSetBootFlag40 = 0x800ca98c;
constexpr uint32_t kRecords = 0x80610000;  // 0x10 apart
constexpr uint32_t kFunctions = 0x80034000;  // 0x10 apart

struct Call {
  int record;
  uint32_t final;
  uint32_t event;
  bool operator==(const Call&) const = default;
};

class ShutdownTest : public KernelTest {
 protected:
  std::vector<Call> calls;
  std::vector<uint32_t> answers;  // per record: what its function returns
  uint32_t sramSynced = 1;
  std::vector<uint32_t> bootFlagCalls;
  std::vector<const char*> steps;

  void SetUp() override {
    KernelTest::SetUp();
    installFake(kIsSramSynced, [this](GuestCpuContext& c) { c.r[3] = sramSynced; });
    installFake(kHaltDsp, [this](GuestCpuContext&) { steps.push_back("dsp"); });
    installFake(kDisableLockedCache, [this](GuestCpuContext&) { steps.push_back("cache"); });
    installFake(kSetBootFlag40, [this](GuestCpuContext& c) {
      bootFlagCalls.push_back(c.r[3]);
      c.r[3] = 0;
    });
  }
  uint32_t record(int i) { return kRecords + 0x10 * uint32_t(i); }
  void addRecord(int i, uint32_t priority) {
    if (answers.size() <= size_t(i)) answers.resize(size_t(i) + 1, 1);
    const uint32_t function = kFunctions + 0x10 * uint32_t(i);
    installFake(function, [this, i](GuestCpuContext& c) {
      calls.push_back({i, c.r[3], c.r[4]});
      c.r[3] = answers[size_t(i)];
    });
    write32(record(i), function);
    write32(record(i) + 4, priority);
    call(kRegisterShutdownFunction, record(i));
  }
  std::vector<int> order() {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.record);
    return out;
  }
};

TEST_F(ShutdownTest, FunctionsRunInAscendingPriorityAndRegistrationOrder) {
  addRecord(0, 127);
  addRecord(1, 0);
  addRecord(2, 127);
  addRecord(3, 255);
  EXPECT_EQ(call(kCallShutdownFunctions, 0, 2), 1u);
  EXPECT_EQ(order(), (std::vector<int>{1, 0, 2, 3}));
  EXPECT_EQ(calls[0], (Call{1, 0, 2}));
  EXPECT_EQ(read32(record(3) + 12), record(2));
  EXPECT_EQ(read32(record(3) + 8), 0u);
}

TEST_F(ShutdownTest, APassStopsAfterThePriorityOfAFunctionThatIsNotReady) {
  addRecord(0, 127);
  addRecord(1, 127);
  addRecord(2, 255);
  answers[0] = 0;
  EXPECT_EQ(call(kCallShutdownFunctions, 0, 0), 0u);
  EXPECT_EQ(order(), (std::vector<int>{0, 1}));
}

TEST_F(ShutdownTest, AnEmptyListAnswersWhetherTheSettingsAreWrittenBack) {
  for (uint32_t synced : {0u, 1u}) {
    sramSynced = synced;
    EXPECT_EQ(call(kCallShutdownFunctions, 1, 0), synced);
  }
}

TEST_F(ShutdownTest, TheSequenceKeepsTheBootFlagOnlyForItsEvents) {
  struct Case {
    uint32_t event;
    std::vector<uint32_t> flagCalls;
  };
  for (const Case& c : {Case{2, {}}, Case{5, {1, 0}}, Case{0, {1, 0}}, Case{uint32_t(-1), {}}}) {
    bootFlagCalls.clear();
    call(kRunShutdownSequence, c.event);
    EXPECT_EQ(bootFlagCalls, c.flagCalls) << c.event;
  }
}

TEST_F(ShutdownTest, TheSequencePreparesUntilReadyThenRunsTheFinalPassAndEndsThreads) {
  startThreadSystem();
  const uint32_t queue = kData;
  call(kInitThreadQueue, queue);
  const uint32_t suspended = createThread(1, 20, [](GuestCpuContext&) {});
  const uint32_t waiting = createThread(2, 10, [&](GuestCpuContext&) { call(kSleepOnThreadQueue, queue); });
  const uint32_t ended = createThread(3, 10, [](GuestCpuContext&) {});
  call(kResumeThread, waiting);
  call(kResumeThread, ended);
  addRecord(0, 10);
  answers[0] = 0;
  installFake(kFunctions, [this](GuestCpuContext& c) {
    calls.push_back({0, c.r[3], c.r[4]});
    EXPECT_EQ(c.msr & 0x8000, c.r[3] != 0 ? 0u : 0x8000u);  // prepare passes with interrupts on
    c.r[3] = calls.size() >= 3 ? 1 : 0;                    // ready on the third pass
  });
  call(kRunShutdownSequence, 2);
  EXPECT_EQ(calls, (std::vector<Call>{{0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 1, 2}}));
  EXPECT_EQ(steps, (std::vector<const char*>{"dsp", "cache"}));
  EXPECT_EQ(ctx.msr & 0x8000, 0u);
  EXPECT_EQ(state(suspended), 8);
  EXPECT_EQ(state(waiting), 8);
  EXPECT_EQ(state(ended), 8);
  EXPECT_EQ(read32(queue), 0u);
  EXPECT_EQ(state(kDefaultThread), 2);
}

}  // namespace

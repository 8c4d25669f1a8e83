// The activity record's state machine against the real NAND stack, with
// the kernel's alarm and time base faked; and the NAND service start-up.
#include "guest/system/settings/settings_records.h"
#include "tests/guest/system/nand/nand_test.h"

extern const GuestFunctionTable guest_settings_guestTable;
void readNandFileAsync(GuestCpuContext& ctx);

namespace {

using namespace nand_test;

constexpr uint32_t kActivityRecordStep = 0x800f5fec;
constexpr uint32_t kStartActivityRecord = 0x800f649c;
constexpr uint32_t kStopActivityRecord = 0x800f64f0;
constexpr uint32_t kClearAlarm = 0x800ecdec;
constexpr uint32_t kSetAlarm = 0x800ed04c;
constexpr uint32_t kCancelAlarm = 0x800ed140;
constexpr uint32_t kTimeBase = 0x800f52dc;
constexpr uint32_t kReadNandFileAsync = 0x800e8ce0;
constexpr uint64_t kTicksPerSecond = 60750000;  // bus clock 243 MHz / 4
constexpr uint64_t kBoot = 1000 * kTicksPerSecond;

const std::string kRecordFile = "/title/00000001/00000002/data/activity.dat";

uint32_t word(const Bytes& bytes, size_t offset) {
  return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
         bytes[offset + 3];
}
uint64_t stampOf(const Bytes& bytes) { return uint64_t(word(bytes, 0x60)) << 32 | word(bytes, 0x64); }

// A record whose carried bytes are a pattern, stamped with stamp.
Bytes record(uint64_t stamp) {
  Bytes bytes(128);
  for (size_t i = 4; i < 128; ++i) bytes[i] = uint8_t(i * 3 + 1);
  for (int i = 0; i < 8; ++i) bytes[0x60 + size_t(i)] = uint8_t(stamp >> (56 - 8 * i));
  return bytes;
}

class ActivityRecordTest : public NandTest {
 protected:
  uint64_t now = kBoot;
  uint64_t tickPerRead = 0;      // time that passes at each time-base read
  bool interruptsAtReads = false;  // the stop routine's waits let replies in
  uint64_t alarmDelay = 0;
  uint32_t alarmHandler = 0;
  int alarmsSet = 0, alarmsCancelled = 0;

  void SetUp() override {
    NandTest::SetUp();
    installTable(guest_settings_guestTable);
    memWrite32(0x800000F8, uint32_t(kTicksPerSecond * 4));
    installFake(kClearAlarm, [](GuestCpuContext& c) { memWrite32(c.r[3], 0), memWrite32(c.r[3] + 4, 0); });
    installFake(kSetAlarm, [this](GuestCpuContext& c) {
      EXPECT_EQ(c.r[3], ActivityBlock::kAlarm);
      alarmDelay = uint64_t(c.r[5]) << 32 | c.r[6];
      alarmHandler = c.r[7];
      ++alarmsSet;
    });
    installFake(kCancelAlarm, [this](GuestCpuContext&) { ++alarmsCancelled; });
    installFake(kTimeBase, [this](GuestCpuContext& c) {
      now += tickPerRead;
      if (interruptsAtReads) deliverInterrupt();
      c.r[3] = uint32_t(now >> 32);
      c.r[4] = uint32_t(now);
    });
  }
  uint32_t state() const { return memRead32(kActivityState); }
  Bytes file() const { return readHostFile(host(kRecordFile)); }
  void startWith(const Bytes& bytes) {
    writeHostFile(host(kRecordFile), bytes);
    startNand();
    call(kStartActivityRecord);
    drain();
  }
  // The alarm fires after its delay; its replies are handled.
  void fireAlarm() {
    now += alarmDelay;
    call(alarmHandler, ActivityBlock::kAlarm, kContext);
    drain();
  }
  int opens() const {
    const std::string log = harness::loggedText();
    int count = 0;
    for (size_t at = log.find("activity.dat\", 3)"); at != std::string::npos; at = log.find("activity.dat\", 3)", at + 1))
      ++count;
    return count;
  }
  // The file's record: stamped now, checksum of words 1..31, the rest kept.
  void expectStamped(const Bytes& original, uint64_t stamp) const {
    const Bytes bytes = file();
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(stampOf(bytes), stamp);
    uint32_t sum = 0;
    for (size_t i = 4; i < 128; i += 4) sum += word(bytes, i);
    EXPECT_EQ(word(bytes, 0), sum);
    EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.begin() + 0x60, original.begin() + 4));
    EXPECT_TRUE(std::equal(bytes.begin() + 0x68, bytes.end(), original.begin() + 0x68));
  }
};

TEST_F(ActivityRecordTest, StampsTheRecordEveryMinuteWithTheFileOpen) {
  const Bytes original = record(kBoot - 10 * kTicksPerSecond);
  startWith(original);
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(alarmDelay, 60 * kTicksPerSecond);
  EXPECT_EQ(alarmHandler, kActivityRecordAlarm);
  EXPECT_EQ(memRead64(kActivitySavedTime), kBoot - 10 * kTicksPerSecond);
  EXPECT_EQ(file(), original);  // read, not written
  for (int minute = 1; minute <= 3; ++minute) {
    fireAlarm();
    EXPECT_EQ(state(), 4u);
    expectStamped(original, now);
  }
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(memRead32(kActivityError), 0u);
}

TEST_F(ActivityRecordTest, AStampOlderThanFiveMinutesMakesItReopen) {
  const Bytes original = record(kBoot - 301 * kTicksPerSecond);
  startWith(original);
  fireAlarm();  // 4 -> 5 -> 6 -> 1 -> 4
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(opens(), 2);
  EXPECT_EQ(memRead64(kActivitySavedTime), now);
  expectStamped(original, now);
  fireAlarm();  // within five minutes of the new saved time: stays open
  EXPECT_EQ(opens(), 2);
}

TEST_F(ActivityRecordTest, AStampInTheFutureKeepsTheFileOpen) {
  startWith(record(kBoot + 200 * kTicksPerSecond));
  for (int minute = 0; minute < 4; ++minute) fireAlarm();
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(state(), 4u);
}

TEST_F(ActivityRecordTest, AMissingFileLeavesItDormant) {
  startNand();
  call(kStartActivityRecord);
  drain();
  EXPECT_EQ(state(), 7u);
  EXPECT_EQ(memRead32(kActivityError), 1u);
  EXPECT_EQ(alarmsSet, 0);
  call(kActivityRecordStep, 0u);
  EXPECT_EQ(state(), 7u);
}

TEST_F(ActivityRecordTest, AShortReadClosesAndStops) {
  startWith(Bytes(100, 1));
  EXPECT_EQ(state(), 7u);
  EXPECT_EQ(memRead8(ActivityBlock::kFile + 138), 2u);  // closed
  EXPECT_EQ(file(), Bytes(100, 1));
}

TEST_F(ActivityRecordTest, ABusyStartIsRetriedEverySecond) {
  writeHostFile(host(kRecordFile), record(kBoot));
  startNand();
  int refusals = 2;
  installFake(kReadNandFileAsync, [&refusals](GuestCpuContext& c) {
    if (refusals == 0) return readNandFileAsync(c);
    --refusals;
    c.r[3] = uint32_t(-3);
  });
  call(kStartActivityRecord);
  drain();
  EXPECT_EQ(state(), 2u);
  EXPECT_EQ(memRead32(kActivityRetryPending), 1u);
  EXPECT_EQ(alarmDelay, kTicksPerSecond);
  fireAlarm();
  EXPECT_EQ(state(), 2u);
  fireAlarm();
  EXPECT_EQ(state(), 4u);
  EXPECT_EQ(memRead32(kActivityError), 0u);
}

TEST_F(ActivityRecordTest, StopWhileIdleWritesOnceAndCloses) {
  const Bytes original = record(kBoot);
  startWith(original);
  now += 5 * kTicksPerSecond;
  call(kStopActivityRecord);
  EXPECT_EQ(state(), 9u);
  EXPECT_EQ(alarmsCancelled, 1);
  expectStamped(original, now);
  EXPECT_EQ(memRead8(ActivityBlock::kFile + 138), 2u);
  // Later completions are acknowledged and do nothing.
  call(kActivityRecordStep, 0u);
  EXPECT_EQ(state(), 9u);
  EXPECT_EQ(memRead32(kActivityStopAcknowledged), 1u);
}

TEST_F(ActivityRecordTest, StopWaitsForAnOperationInFlight) {
  startWith(record(kBoot));
  now += alarmDelay;
  call(alarmHandler, ActivityBlock::kAlarm, kContext);  // the write is in flight
  ASSERT_EQ(state(), 5u);
  tickPerRead = kTicksPerSecond / 100;
  interruptsAtReads = true;
  call(kStopActivityRecord);
  EXPECT_EQ(state(), 9u);
  EXPECT_EQ(memRead8(ActivityBlock::kFile + 138), 2u);
  EXPECT_EQ(stampOf(file()), kBoot + 60 * kTicksPerSecond);
}

TEST_F(ActivityRecordTest, StopGivesUpAfterHalfASecond) {
  startWith(record(kBoot));
  now += alarmDelay;
  call(alarmHandler, ActivityBlock::kAlarm, kContext);  // its reply never comes
  tickPerRead = kTicksPerSecond / 100;
  call(kStopActivityRecord);
  EXPECT_EQ(state(), 8u);
  EXPECT_EQ(memRead8(ActivityBlock::kFile + 138), 1u);  // left open
}

TEST_F(ActivityRecordTest, StopWithARetryPendingClosesWithoutWaiting) {
  writeHostFile(host(kRecordFile), record(kBoot));
  startNand();
  installFake(kReadNandFileAsync, [](GuestCpuContext& c) { c.r[3] = uint32_t(-3); });
  call(kStartActivityRecord);
  drain();
  ASSERT_EQ(state(), 2u);
  call(kStopActivityRecord);
  EXPECT_EQ(state(), 9u);
  EXPECT_EQ(alarmsCancelled, 1);
  EXPECT_EQ(memRead8(ActivityBlock::kFile + 138), 2u);
}

TEST_F(ActivityRecordTest, StopBeforeTheStartOrAfterAFailureOnlyMarksItStopped) {
  for (const uint32_t s : {0u, 7u, 8u}) {
    memWrite32(kActivityState, s);
    call(kStopActivityRecord);
    EXPECT_EQ(state(), 9u);
  }
  EXPECT_EQ(alarmsCancelled, 0);
}

// The NAND-backed service library's start at boot.
class ServiceStartTest : public NandTest {
 protected:
  std::vector<int> calls;
  int32_t results[3] = {0, 0, 0};
  uint8_t version = 5;
  void SetUp() override {
    NandTest::SetUp();
    installTable(guest_settings_guestTable);
    installFake(0x800ebb88, [this](GuestCpuContext& c) {
      for (uint32_t i = 0; i < 8; ++i) memWrite8(c.r[3] + i, 0);
      memWrite8(c.r[3] + 1, version);
    });
    const uint32_t steps[3] = {0x8014a964, 0x80148d00, 0x8014a230};
    for (int i = 0; i < 3; ++i)
      installFake(steps[i], [this, i](GuestCpuContext& c) {
        calls.push_back(i + 1);
        c.r[3] = uint32_t(results[i]);
      });
  }
};

TEST_F(ServiceStartTest, OldOrSpecialVersionsLeaveTheLibraryAlone) {
  for (const uint8_t v : {uint8_t(0), uint8_t(4), uint8_t(9)}) {
    version = v;
    call(0x800f68e4);
  }
  EXPECT_TRUE(calls.empty());
  version = 5;
  call(0x800f68e4);
  EXPECT_EQ(calls, std::vector<int>({1, 3}));
  EXPECT_EQ(reports, 0);
}

TEST_F(ServiceStartTest, FailuresAreReportedAndTheStartGoesOn) {
  struct Case {
    int32_t first, second, third;
    std::vector<int> calls;
    int reports;
  };
  const Case cases[] = {
      {0, 0, 0, {1, 3}, 0},      {1, 0, 0, {1, 2, 3}, 0},   {-2, 0, 0, {1, 2, 3}, 1},
      {1, -1, 0, {1, 2, 3}, 1},  {1, 5, 0, {1, 2, 3}, 0},   {0, 0, 3, {1, 3}, 1},
      {-2, -1, -7, {1, 2, 3}, 3},
  };
  for (const Case& c : cases) {
    calls.clear();
    reports = 0;
    results[0] = c.first, results[1] = c.second, results[2] = c.third;
    call(0x800f68e4);
    EXPECT_EQ(calls, c.calls) << c.first << " " << c.second << " " << c.third;
    EXPECT_EQ(reports, c.reports) << c.first << " " << c.second << " " << c.third;
  }
}

}  // namespace

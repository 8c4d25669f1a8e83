#include "tests/guest/system/os/kernel_test.h"

#include <cstring>

#include "runtime/contexts.h"
#include "tests/fakes/fake_devices.h"

extern const GuestFunctionTable guest_os_guestTable;
extern const GuestFunctionTable zandoro_runtime_guestTable;

using namespace kernel_test;

namespace {

constexpr uint32_t kSwitchRecorder = 0x80030000;
constexpr uint32_t kExceptionTablePointer = 0x804562A0;
constexpr uint32_t kAlarmShutdownRecord = 0x8034BD80;

}  // namespace

void KernelTest::SetUp() {
  GuestTest::SetUp();
  // The guest kernel waits in its idle loop for the poll flag, which the tick
  // thread sets every millisecond, as in the program.
  static bool ticking = [] {
    startTickThread();
    return true;
  }();
  (void)ticking;
  initGuestClock();
  fake_devices::reset();
  resetContextRecords();
  decrementer = Decrementer{};
  std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
  installTable(zandoro_runtime_guestTable);
  installTable(guest_os_guestTable);
  installFake(kMemCopy, [](GuestCpuContext& c) {
    for (uint32_t i = 0; i < c.r[5]; ++i) write8(c.r[3] + i, read8(c.r[4] + i));
  });
  installFake(kDivideInt64, [](GuestCpuContext& c) {
    const int64_t a = int64_t(uint64_t(c.r[3]) << 32 | c.r[4]);
    const int64_t b = int64_t(uint64_t(c.r[5]) << 32 | c.r[6]);
    const uint64_t q = uint64_t(a / b);
    c.r[3] = uint32_t(q >> 32);
    c.r[4] = uint32_t(q);
  });
  installFake(kDebugReport, [](GuestCpuContext&) {});
  switches.clear();
  installFake(kSwitchRecorder, [this](GuestCpuContext& c) { switches.push_back(c.r[4]); });
  // The executable's data: the default switch callback and the exception
  // table pointer that the vector installation leaves.
  memWrite32(kSwitchCallbackWord, kDefaultSwitchCallback);
  memWrite32(kExceptionTablePointer, 0x80003000);
  write32(kAlarmShutdownRecord + 0, 0x800ed4dc);
  write32(kAlarmShutdownRecord + 4, 110);
  // The default thread's own stack, as the program entry sets it.
  ctx.r[1] = 0x8046BE30 - 0x100;
  ctx.r[2] = 0x8045EF00;
  ctx.r[13] = 0x8045CEC0;
}

void KernelTest::TearDown() {
  resetContextRecords();
  decrementer = Decrementer{};
  GuestTest::TearDown();
}

void KernelTest::startThreadSystem() {
  call(kInitThreadSystem);
  call(kSetThreadSwitchCallback, kSwitchRecorder);
  call(kInitAlarms);
  ctx.msr = 0x9032;  // the default thread runs with interrupts enabled
}

uint32_t KernelTest::createThread(int index, int32_t priority, harness::FakeFunction entry, uint32_t attributes) {
  installFake(threadEntry(index), std::move(entry));
  const uint32_t thread = threadRecord(index);
  const uint32_t stackSize = 0x8000;
  EXPECT_EQ(call(kCreateThread, thread, threadEntry(index), uint32_t(index), threadStack(index), stackSize,
                 uint32_t(priority), attributes),
            1u);
  return thread;
}

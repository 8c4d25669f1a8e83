// The fixture of the kernel's tests: the kernel's functions and the
// runtime's context hooks installed (the hooks are real), fakes for the
// callees in other libraries, and the executable's data the kernel reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/harness/harness.h"

namespace kernel_test {

// Kernel entry points by guest address.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;
inline constexpr uint32_t kOsEnableInterrupts = 0x800f15ac;
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
inline constexpr uint32_t kSetInterruptHandler = 0x800f15e4;
inline constexpr uint32_t kGetInterruptHandler = 0x800f15f8;
inline constexpr uint32_t kSetCurrentContext = 0x800ee64c;
inline constexpr uint32_t kLoadContext = 0x800ee734;
inline constexpr uint32_t kInitContext = 0x800ee898;
inline constexpr uint32_t kClearContext = 0x800ee874;
inline constexpr uint32_t kInitThreadSystem = 0x800f3b9c;
inline constexpr uint32_t kSetThreadSwitchCallback = 0x800f3b2c;
inline constexpr uint32_t kInitThreadQueue = 0x800f3e20;
inline constexpr uint32_t kGetCurrentThread = 0x800f3e30;
inline constexpr uint32_t kIsThreadTerminated = 0x800f3e3c;
inline constexpr uint32_t kDisableScheduler = 0x800f3e68;
inline constexpr uint32_t kEnableScheduler = 0x800f3ea4;
inline constexpr uint32_t kReschedule = 0x800f4188;
inline constexpr uint32_t kYieldThread = 0x800f43c8;
inline constexpr uint32_t kCreateThread = 0x800f4404;
inline constexpr uint32_t kExitThread = 0x800f4670;
inline constexpr uint32_t kCancelThread = 0x800f4754;
inline constexpr uint32_t kJoinThread = 0x800f492c;
inline constexpr uint32_t kDetachThread = 0x800f4a6c;
inline constexpr uint32_t kResumeThread = 0x800f4b0c;
inline constexpr uint32_t kSuspendThread = 0x800f4da4;
inline constexpr uint32_t kSleepOnThreadQueue = 0x800f4f38;
inline constexpr uint32_t kWakeThreadQueue = 0x800f5024;
inline constexpr uint32_t kSetThreadPriority = 0x800f5118;
inline constexpr uint32_t kSleepForTicks = 0x800f5228;
inline constexpr uint32_t kInitMutex = 0x800f281c;
inline constexpr uint32_t kLockMutex = 0x800f2854;
inline constexpr uint32_t kUnlockMutex = 0x800f2930;
inline constexpr uint32_t kTryLockMutex = 0x800f2a64;
inline constexpr uint32_t kInitMessageQueue = 0x800f1d34;
inline constexpr uint32_t kSendMessage = 0x800f1d94;
inline constexpr uint32_t kReceiveMessage = 0x800f1e5c;
inline constexpr uint32_t kJamMessage = 0x800f1f38;
inline constexpr uint32_t kInitAlarms = 0x800ecd94;
inline constexpr uint32_t kCreateAlarm = 0x800ecdec;
inline constexpr uint32_t kSetAlarm = 0x800ed04c;
inline constexpr uint32_t kSetPeriodicAlarm = 0x800ed0bc;
inline constexpr uint32_t kCancelAlarm = 0x800ed140;
inline constexpr uint32_t kReadSystemTime = 0x800f52fc;

// Callees in other libraries, faked.
inline constexpr uint32_t kMemCopy = 0x80004000;
inline constexpr uint32_t kDivideInt64 = 0x800b23f0;
inline constexpr uint32_t kDebugReport = 0x800d7d74;
inline constexpr uint32_t kReportMessage = 0x80183c58;

// Kernel words.
inline constexpr uint32_t kCurrentContextWord = 0x800000D4;
inline constexpr uint32_t kFpuOwnerWord = 0x800000D8;
inline constexpr uint32_t kActiveHead = 0x800000DC;
inline constexpr uint32_t kActiveTail = 0x800000E0;
inline constexpr uint32_t kCurrentThreadWord = 0x800000E4;
inline constexpr uint32_t kReadyMaskWord = 0x80456338;
inline constexpr uint32_t kReschedulePendingWord = 0x80456334;
inline constexpr uint32_t kDisableCountWord = 0x80456330;
inline constexpr uint32_t kSwitchCallbackWord = 0x80455250;
inline constexpr uint32_t kDefaultSwitchCallback = 0x800F3B28;
inline constexpr uint32_t kRunQueues = 0x803CF390;
inline constexpr uint32_t kDefaultThread = 0x803CF078;
inline constexpr uint32_t kIdleContext = 0x803CF490;
inline constexpr uint32_t kAlarmHead = 0x804562D8;
inline constexpr uint32_t kAlarmTail = 0x804562DC;

// KernelThread fields.
inline constexpr uint32_t kState = 0x2C8;
inline constexpr uint32_t kAttributes = 0x2CA;
inline constexpr uint32_t kSuspend = 0x2CC;
inline constexpr uint32_t kPriority = 0x2D0;
inline constexpr uint32_t kBasePriority = 0x2D4;
inline constexpr uint32_t kExitValue = 0x2D8;
inline constexpr uint32_t kQueue = 0x2DC;
inline constexpr uint32_t kNext = 0x2E0;
inline constexpr uint32_t kPrev = 0x2E4;
inline constexpr uint32_t kJoinQueue = 0x2E8;

// Guest memory the tests use.
inline constexpr uint32_t kThreadRecords = 0x80500000;  // 0x400 apart
inline constexpr uint32_t kThreadStacks = 0x81000000;   // 0x10000 apart, tops
inline constexpr uint32_t kEntries = 0x80020000;        // fake thread entries, 0x100 apart
inline constexpr uint32_t kData = 0x80600000;           // queues, mutexes, alarms

inline uint32_t threadRecord(int i) { return kThreadRecords + 0x400 * uint32_t(i); }
inline uint32_t threadStack(int i) { return kThreadStacks + 0x10000 * uint32_t(i + 1); }
inline uint32_t threadEntry(int i) { return kEntries + 0x100 * uint32_t(i); }

}  // namespace kernel_test

class KernelTest : public GuestTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Thread-system start on the test's own fiber, which carries the default
  // thread, with the alarm module's decrementer handler installed.
  void startThreadSystem();
  // createThread with a fake entry, the default stack and attributes 0.
  uint32_t createThread(int index, int32_t priority, harness::FakeFunction entry, uint32_t attributes = 0);

  uint16_t state(uint32_t thread) { return read16(thread + kernel_test::kState); }
  int32_t priority(uint32_t thread) { return int32_t(read32(thread + kernel_test::kPriority)); }

  // Names of the threads switched to, in order (through the switch callback).
  std::vector<uint32_t> switches;
};

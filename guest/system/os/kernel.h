// The kernel's records, its words in low memory and small data, and the
// functions its modules call across files. Shared inside guest/system/os only.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// The register save area of a thread or of interrupt-level code (712 bytes).
struct SavedContext {
  static constexpr uint32_t kSize = 712;
  static uint32_t gpr(uint32_t n) { return 4 * n; }
  static constexpr GuestField<uint32_t> cr{128};
  static constexpr GuestField<uint32_t> lr{132};
  static constexpr GuestField<uint32_t> ctr{136};
  static constexpr GuestField<uint32_t> xer{140};
  static uint32_t fpr(uint32_t n) { return 144 + 8 * n; }
  static constexpr GuestField<uint32_t> fpscrHigh{400};
  static constexpr GuestField<uint32_t> fpscr{404};
  static constexpr GuestField<uint32_t> srr0{408};
  static constexpr GuestField<uint32_t> srr1{412};
  static constexpr GuestField<uint16_t> mode{416};
  static constexpr GuestField<uint16_t> state{418};
  static uint32_t gqr(uint32_t n) { return 420 + 4 * n; }
  static uint32_t psf(uint32_t n) { return 456 + 8 * n; }
  static constexpr uint16_t kFpuSaved = 0x0001;
  static constexpr uint16_t kExceptionSaved = 0x0002;
};

// Two words: the first and last thread linked through the threads' queue links.
struct ThreadQueue {
  static constexpr GuestField<uint32_t> head{0};
  static constexpr GuestField<uint32_t> tail{4};
};

// A thread (792 bytes); it begins with its SavedContext.
struct KernelThread {
  static constexpr GuestField<uint16_t> state{0x2C8};
  static constexpr GuestField<uint16_t> attributes{0x2CA};
  static constexpr GuestField<int32_t> suspendCount{0x2CC};
  static constexpr GuestField<int32_t> priority{0x2D0};      // effective
  static constexpr GuestField<int32_t> basePriority{0x2D4};
  static constexpr GuestField<uint32_t> exitValue{0x2D8};
  static constexpr GuestField<uint32_t> queue{0x2DC};
  static constexpr GuestField<uint32_t> next{0x2E0};
  static constexpr GuestField<uint32_t> prev{0x2E4};
  static constexpr uint32_t joinQueue = 0x2E8;                // a ThreadQueue
  static constexpr GuestField<uint32_t> awaitedMutex{0x2F0};
  static constexpr GuestField<uint32_t> firstMutex{0x2F4};
  static constexpr GuestField<uint32_t> lastMutex{0x2F8};
  static constexpr GuestField<uint32_t> activeNext{0x2FC};
  static constexpr GuestField<uint32_t> activePrev{0x300};
  static constexpr GuestField<uint32_t> stackBase{0x304};
  static constexpr GuestField<uint32_t> stackEnd{0x308};
  static constexpr GuestField<uint32_t> spare0{0x30C};
  static constexpr GuestField<uint32_t> spare1{0x310};
  static constexpr GuestField<uint32_t> spare2{0x314};

  static constexpr uint16_t kInactive = 0;
  static constexpr uint16_t kReady = 1;
  static constexpr uint16_t kRunning = 2;
  static constexpr uint16_t kWaiting = 4;
  static constexpr uint16_t kEnded = 8;
  static constexpr uint16_t kDetached = 1;
  static constexpr int32_t kSuspendedWaiterPriority = 32;
  static constexpr uint32_t kStackGuard = 0xDEADBABE;
};

// A recursive mutex (24 bytes); its wait queue comes first.
struct KernelMutex {
  static constexpr uint32_t waitQueue = 0;
  static constexpr GuestField<uint32_t> owner{8};
  static constexpr GuestField<int32_t> count{12};
  static constexpr GuestField<uint32_t> next{16};
  static constexpr GuestField<uint32_t> prev{20};
};

// A bounded ring of words (32 bytes).
struct MessageQueue {
  static constexpr uint32_t senders = 0;
  static constexpr uint32_t receivers = 8;
  static constexpr GuestField<uint32_t> messages{16};
  static constexpr GuestField<int32_t> capacity{20};
  static constexpr GuestField<int32_t> first{24};
  static constexpr GuestField<int32_t> count{28};
};

// A timer record owned by the caller; the kernel only links it.
struct KernelAlarm {
  static constexpr GuestField<uint32_t> handler{0};
  static constexpr GuestField<uint32_t> tag{4};
  static constexpr GuestField<uint64_t> fire{8};
  static constexpr GuestField<uint32_t> prev{16};
  static constexpr GuestField<uint32_t> next{20};
  static constexpr GuestField<uint64_t> period{24};
  static constexpr GuestField<uint64_t> start{32};
  static constexpr GuestField<uint32_t> userData{40};
  static constexpr uint32_t kSize = 44;
};

// A registered shutdown function (16 bytes, in the registering module's data).
struct ShutdownHandlerRecord {
  static constexpr GuestField<uint32_t> function{0};
  static constexpr GuestField<uint32_t> priority{4};
  static constexpr GuestField<uint32_t> next{8};
  static constexpr GuestField<uint32_t> prev{12};
};

// One EXI channel's driver state (64 bytes), at kExiChannels + 64 * channel.
struct ExiChannel {
  static constexpr GuestField<uint32_t> exiCallback{0};
  static constexpr GuestField<uint32_t> transferCallback{4};
  static constexpr GuestField<uint32_t> attachCallback{8};
  static constexpr GuestField<uint32_t> state{12};
  static constexpr GuestField<uint32_t> immediateReadLength{16};
  static constexpr GuestField<uint32_t> immediateBuffer{20};
  static constexpr GuestField<uint32_t> lockedDevice{24};
  static constexpr GuestField<uint32_t> cachedId{28};
  static constexpr GuestField<uint32_t> cachedIdStamp{32};
  static constexpr GuestField<int32_t> waiterCount{36};
  static uint32_t waiterDevice(uint32_t i) { return 40 + 8 * i; }
  static uint32_t waiterCallback(uint32_t i) { return 44 + 8 * i; }
  static constexpr uint32_t kMaxWaiters = 3;
  // ExiChannelState
  static constexpr uint32_t kDma = 0x01;
  static constexpr uint32_t kImmediate = 0x02;
  static constexpr uint32_t kSelected = 0x04;
  static constexpr uint32_t kAttached = 0x08;
  static constexpr uint32_t kLocked = 0x10;
};
inline constexpr uint32_t kExiChannels = 0x803C1C10;

// Kernel words in low memory.
inline constexpr uint32_t kCurrentContextPhysical = 0x800000C0;
inline constexpr uint32_t kInterruptMask = 0x800000C4;
inline constexpr uint32_t kUserInterruptMask = 0x800000C8;
inline constexpr uint32_t kCurrentContext = 0x800000D4;
inline constexpr uint32_t kFpuOwnerContext = 0x800000D8;
inline constexpr uint32_t kActiveThreadHead = 0x800000DC;
inline constexpr uint32_t kActiveThreadTail = 0x800000E0;
inline constexpr uint32_t kCurrentThread = 0x800000E4;
inline constexpr uint32_t kBusClock = 0x800000F8;
inline constexpr uint32_t kExceptionHandlerTable = 0x80003000;
inline constexpr uint32_t kSystemTimeBias = 0x800030D8;

inline constexpr uint32_t kExiPresenceStamps = 0x800030C0;  // channels 0 and 1
inline constexpr uint32_t kDeviceCode = 0x800030E6;         // u16
// The device that the EXI identification found: channel, device and two
// marker words (16 bytes); only written. Its place in small data is not
// known.
inline constexpr uint32_t kExiFoundDevice = kHostDataArea + 0x1F00;
inline constexpr uint32_t kConsoleOutputMarker = 0xA5FF005A;

// Kernel words in small data and the kernel's global records.
inline constexpr uint32_t kInterruptHandlerTable = 0x80456320;  // holds the table's address
inline constexpr uint32_t kExceptionTablePointer = 0x804562A0;
inline constexpr uint32_t kAlarmQueueHead = 0x804562D8;
inline constexpr uint32_t kAlarmQueueTail = 0x804562DC;
inline constexpr uint32_t kShutdownListHead = 0x80456328;
inline constexpr uint32_t kShutdownListTail = 0x8045632C;
inline constexpr uint32_t kRescheduleDisableCount = 0x80456330;
inline constexpr uint32_t kReschedulePending = 0x80456334;
inline constexpr uint32_t kReadyMask = 0x80456338;
inline constexpr uint32_t kThreadSwitchCallback = 0x80455250;
inline constexpr uint32_t kRunQueues = 0x803CF390;             // 32 ThreadQueues
inline constexpr uint32_t kDefaultThread = 0x803CF078;
inline constexpr uint32_t kIdleContext = 0x803CF490;
inline constexpr uint32_t kLastInterruptSrr0 = 0x80456310;
inline constexpr uint32_t kLastInterrupt = 0x80456314;       // u16
inline constexpr uint32_t kLastInterruptTime = 0x80456318;   // u64
// The executable's data the kernel reads.
inline constexpr uint32_t kInterruptPriorityList = 0x8034D058;  // interrupt sets in priority order

// Kernel routines whose addresses the runtime's hooks hold: always called by
// address, so that the hook runs.
inline constexpr uint32_t kHookedSetCurrentContext = 0x800ee64c;
inline constexpr uint32_t kHookedLoadContext = 0x800ee734;
inline constexpr uint32_t kHookedInitContext = 0x800ee898;
// The panic routine, answered by the runtime's hook.
inline constexpr uint32_t kOsPanic = 0x800eec80;
// The halt routine, called by address so that tests can stand in for it.
inline constexpr uint32_t kHalt = 0x8010a490;
// The silent debug report, called by address so that tests can stand in for it.
inline constexpr uint32_t kDebugReport = 0x800d7d74;
// Console identification and version reports.
inline constexpr uint32_t kGetConsoleType = 0x800ebbf4;
inline constexpr uint32_t kReadCd006024Byte = 0x800ecd08;
inline constexpr uint32_t kReportLibraryVersion = 0x800ecd18;
// The emulation override word of the boot information.
inline constexpr uint32_t kEmulationOverride = 0x80456290;

// Guest functions of the kernel that other kernel modules call by name.
// Interrupts.
void disableInterrupts(GuestCpuContext& ctx);
void osEnableInterrupts(GuestCpuContext& ctx);
void restoreInterrupts(GuestCpuContext& ctx);
void setInterruptHandler(GuestCpuContext& ctx);
void getInterruptHandler(GuestCpuContext& ctx);
void maskInterrupts(GuestCpuContext& ctx);
void unmaskInterrupts(GuestCpuContext& ctx);
// Special registers.
void setDecrementer(GuestCpuContext& ctx);
void haltLoop(GuestCpuContext& ctx);
void getMachineState(GuestCpuContext& ctx);
void setMachineState(GuestCpuContext& ctx);
void getFpscr(GuestCpuContext& ctx);
void setFpscr(GuestCpuContext& ctx);
// Arenas and caches.
void getMem1ArenaLow(GuestCpuContext& ctx);
void getMem1ArenaHigh(GuestCpuContext& ctx);
void setMem1ArenaLow(GuestCpuContext& ctx);
void setMem1ArenaHigh(GuestCpuContext& ctx);
void allocFromMem1ArenaLow(GuestCpuContext& ctx);
void flushDataCacheRange(GuestCpuContext& ctx);
void storeDataCacheRange(GuestCpuContext& ctx);
// Contexts.
void clearContext(GuestCpuContext& ctx);
void saveFpuState(GuestCpuContext& ctx);
void restoreFpuState(GuestCpuContext& ctx);
void saveFpuContext(GuestCpuContext& ctx);
void callOnStack(GuestCpuContext& ctx);
// Exceptions.
void setExceptionHandler(GuestCpuContext& ctx);
void getExceptionHandler(GuestCpuContext& ctx);
// EXI driver.
void exiImmediate(GuestCpuContext& ctx);
void exiImmediateEx(GuestCpuContext& ctx);
void exiDma(GuestCpuContext& ctx);
void exiSync(GuestCpuContext& ctx);
void exiSelect(GuestCpuContext& ctx);
void exiDeselect(GuestCpuContext& ctx);
void exiLock(GuestCpuContext& ctx);
void exiUnlock(GuestCpuContext& ctx);
void setExiCallback(GuestCpuContext& ctx);
void probeConsole(GuestCpuContext& ctx);
void exiProbe(GuestCpuContext& ctx);
void exiGetDeviceId(GuestCpuContext& ctx);
void updateExiInterruptMask(GuestCpuContext& ctx);
// Scheduler and threads.
void initThreadQueue(GuestCpuContext& ctx);
void reschedule(GuestCpuContext& ctx);
void rescheduleIfPending(GuestCpuContext& ctx);
void disableScheduler(GuestCpuContext& ctx);
void enableScheduler(GuestCpuContext& ctx);
void removeFromRunQueue(GuestCpuContext& ctx);
void sleepOnThreadQueue(GuestCpuContext& ctx);
void wakeThreadQueue(GuestCpuContext& ctx);
void cancelThread(GuestCpuContext& ctx);
void resumeThread(GuestCpuContext& ctx);
void suspendThread(GuestCpuContext& ctx);
void exitThread(GuestCpuContext& ctx);
// Mutexes and priorities.
void releaseOwnedMutexes(GuestCpuContext& ctx);
void computeInheritedPriority(GuestCpuContext& ctx);
void setEffectivePriority(GuestCpuContext& ctx);
void promotePriorityChain(GuestCpuContext& ctx);
// Time and alarms.
void readTimeBase64(GuestCpuContext& ctx);
void readTimeBaseLow(GuestCpuContext& ctx);
void readSystemTime(GuestCpuContext& ctx);
void timeBaseToSystemTime(GuestCpuContext& ctx);
void daysToDate(GuestCpuContext& ctx);
void createAlarm(GuestCpuContext& ctx);
void setAlarm(GuestCpuContext& ctx);
void cancelAlarm(GuestCpuContext& ctx);
void setAlarmTag(GuestCpuContext& ctx);
void setAlarmUserData(GuestCpuContext& ctx);
void getAlarmUserData(GuestCpuContext& ctx);
void handleDecrementer(GuestCpuContext& ctx);
// Shutdown.
void registerShutdownFunction(GuestCpuContext& ctx);
void callShutdownFunctions(GuestCpuContext& ctx);

// Shared steps of the thread operations (not guest functions of their own:
// the guest carries them out inline).
namespace kernel {

// The queue disciplines on a thread's links (732-740).
void appendToQueue(uint32_t queue, uint32_t thread);
void insertByPriority(uint32_t queue, uint32_t thread);
void unlinkFromQueue(uint32_t queue, uint32_t thread);
uint32_t removeQueueHead(uint32_t queue);
// The active-thread list (764/768).
void appendActiveThread(uint32_t thread);
void unlinkActiveThread(uint32_t thread);
// Makes a thread ready on the run queue of its effective priority.
void enqueueReady(uint32_t thread);
// What an exception entry stores before its handling: r0-r2, r6-r31 and
// GQR1-GQR7 into the interrupted context (the runtime's delivery saved the
// rest).
void saveExceptionRegisters(GuestCpuContext& ctx, uint32_t context);
// The chain recomputation of inherited priorities, starting from a thread.
void recomputePriorityChain(GuestCpuContext& ctx, uint32_t thread, uint32_t returnAddress);

}  // namespace kernel

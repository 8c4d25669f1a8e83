// Poll requests, the poll routine, the tick thread and interrupt delivery.
//
// Translated code tests pollFlag at every loop back-edge (pollPoint) and
// calls poll when it is set; poll advances the devices and delivers the
// decrementer and external interrupts while MSR.EE is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/cpu_context.h"

// Nonzero when a poll is wanted. Set by the tick thread every millisecond,
// by requestPoll and by the poll routine itself; cleared only by poll.
extern std::atomic<uint32_t> pollFlag;

// requestPoll calls since the last statistics line, by kind AND 15.
extern int32_t pollRequestCounts[16];

// Request kinds counted in the statistics line.
enum PollRequestKind : int32_t {
  kPollDspMail = 1,
  kPollDspMailRead = 2,
  kPollInterruptCause = 3,
  kPollInterruptMask = 4,
  kPollIosReply = 5,
  kPollContextLoad = 6,
  kPollPending = 10,
};

// Counts the request under kind AND 15 and sets the poll flag.
void requestPoll(int32_t kind);

// The poll routine; resumeAddress is the guest address at which the
// interrupted code continues (the SRR0 of any exception delivered).
void poll(GuestCpuContext& ctx, uint32_t resumeAddress);

// The poll point of a loop back-edge, with the guest address of the loop head.
inline void pollPoint(GuestCpuContext& ctx, uint32_t loopHead) {
  if (pollFlag.load(std::memory_order_relaxed) != 0) [[unlikely]]
    poll(ctx, loopHead);
}

// mtmsr; resumeAddress is the guest address after the instruction.
void writeMsr(GuestCpuContext& ctx, uint32_t value, uint32_t resumeAddress);

// A decrementer exception or an external interrupt is due.
bool anyInterruptPending();

// Delivers one exception (4 external interrupt, 8 decrementer); returns only
// when the interrupted context is resumed.
void enterException(GuestCpuContext& ctx, uint32_t resumeAddress, int kind);

// Starts the thread that sets the poll flag every millisecond.
void startTickThread();

// The poll routine's statistics (game thread only).
struct PollStatistics {
  int32_t pollCount = 0;       // polls in the current window; paces the core sampling
  int32_t exceptionCount = 0;  // exceptions delivered in the current window
  int32_t coreSamples = 0;     // since the last statistics line
  int32_t eCoreSamples = 0;    // of those, taken on an efficiency core
  uint8_t efficiencyClassByProcessor[256] = {};
  uint8_t maxEfficiencyClass = 0;
  bool coreTableBuilt = false;
  uint64_t windowStart = 0;    // time base at which the current window began
  uint64_t lastFrameMark = 0;  // presented frames at the last statistics line
  uint64_t lastCpuMark = 0;    // game thread time (100 ns) at the last line
};
extern PollStatistics pollStatistics;

// The host's monotonic counter, behind a source that tests can drive.
#pragma once

#include <cstdint>

namespace platform {

struct ClockSource {
  uint64_t (*read)();   // the counter's current value
  uint64_t frequency;   // counts per second
};

// The monotonic clock in nanoseconds (frequency 1,000,000,000).
ClockSource monotonicClock();

// The source in use: the monotonic clock unless a test replaced it.
const ClockSource& clockSource();
void setClockSource(const ClockSource& source);

inline uint64_t readCounter() { return clockSource().read(); }

// Sleeps the calling thread for about `milliseconds`.
void sleepMilliseconds(uint32_t milliseconds);

}  // namespace platform

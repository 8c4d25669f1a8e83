#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

uint64_t readMonotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

ClockSource current{readMonotonic, 1000000000u};

}  // namespace

ClockSource monotonicClock() { return {readMonotonic, 1000000000u}; }
const ClockSource& clockSource() { return current; }
void setClockSource(const ClockSource& source) { current = source; }

void sleepMilliseconds(uint32_t milliseconds) {
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform

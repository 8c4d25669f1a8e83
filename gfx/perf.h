// Graphics performance counters: with ZANDORO_PERF set at start, timed
// sections add their host time and count to a counter pair, and the present
// path reports the time per second every five seconds or more.
#pragma once

#include <cstdint>

struct PerfCounter {
  uint64_t ticks = 0;
  uint64_t count = 0;
};

enum class PerfSection { Draw, Tex, Decode, TexHash, EfbHash, Consts, VsFill, Map, Submit, Copy, Present, Count };

extern bool s_perf_enabled;  // ZANDORO_PERF existed at process start
extern PerfCounter s_perf[static_cast<int>(PerfSection::Count)];

// Host performance counter and its frequency (ticks per second).
uint64_t perfNow();
uint64_t perfFrequency();

class PerfTimer {
 public:
  explicit PerfTimer(PerfSection section) : pair_(s_perf[static_cast<int>(section)]) {
    if (s_perf_enabled) start_ = perfNow();
  }
  ~PerfTimer() {
    if (s_perf_enabled) {
      pair_.ticks += perfNow() - start_;
      pair_.count += 1;
    }
  }
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;

 private:
  PerfCounter& pair_;
  uint64_t start_ = 0;
};

// Called by the present path after each present while measuring is on.
void reportGraphicsPerf();
// The same at a given counter value and frequency.
void reportGraphicsPerfAt(uint64_t now, uint64_t frequency);

// Tests: counters and the last report time back to 0, flag as given.
void resetGraphicsPerf(bool enabled);

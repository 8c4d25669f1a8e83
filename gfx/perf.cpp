#include "gfx/perf.h"

#include <chrono>
#include <cstdlib>

#include "runtime/log.h"

bool s_perf_enabled = std::getenv("ZANDORO_PERF") != nullptr;
PerfCounter s_perf[static_cast<int>(PerfSection::Count)];

namespace {
uint64_t lastReport = 0;
}

uint64_t perfNow() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

uint64_t perfFrequency() { return 1000000000; }

void reportGraphicsPerf() { reportGraphicsPerfAt(perfNow(), perfFrequency()); }

void reportGraphicsPerfAt(uint64_t now, uint64_t frequency) {
  if (lastReport == 0) {
    lastReport = now;
    return;
  }
  double f = double(frequency);
  double s = double(now - lastReport) / f;
  if (s < 5.0) return;
  auto ms = [&](PerfSection p) { return double(s_perf[int(p)].ticks) * 1000.0 / f / s; };
  auto rate = [&](PerfSection p) { return static_cast<unsigned long long>(double(s_perf[int(p)].count) / s); };
  printLog("[gfxperf] ms/s: draw %.1f (%llu/s) tex %.1f decode %.1f texhash %.1f efbhash %.1f copy %.1f (%llu/s) present %.1f\n",
           ms(PerfSection::Draw), rate(PerfSection::Draw), ms(PerfSection::Tex), ms(PerfSection::Decode),
           ms(PerfSection::TexHash), ms(PerfSection::EfbHash), ms(PerfSection::Copy), rate(PerfSection::Copy),
           ms(PerfSection::Present));
  printLog("[gfxperf] ms/s: consts %.1f (vsfill %.1f, %llu/s) map %.1f submit %.1f\n", ms(PerfSection::Consts),
           ms(PerfSection::VsFill), rate(PerfSection::VsFill), ms(PerfSection::Map), ms(PerfSection::Submit));
  for (PerfCounter& c : s_perf) c = PerfCounter{};
  lastReport = now;
}

void resetGraphicsPerf(bool enabled) {
  s_perf_enabled = enabled;
  for (PerfCounter& c : s_perf) c = PerfCounter{};
  lastReport = 0;
}

// Costs on the hot paths of translated code: a call by guest address through
// the dispatch table against a plain indirect call, and a big-endian guest
// load and store against plain host ones.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/guest.h"

namespace {

void ensureGuest() {
  static bool once = [] {
    reserveGuestMemory();
    registerGuestFunctions(GuestFunctionTable{nullptr, 0, nullptr, 0});
    return true;
  }();
  (void)once;
}

[[gnu::noinline]] void addOne(GuestCpuContext& ctx) { ctx.r[3] += 1; }

void BM_CallByGuestAddress(benchmark::State& state) {
  ensureGuest();
  dispatchTable[(0x80004000u - 0x80000000u) >> 2] = addOne;
  uint32_t address = 0x80004000;
  benchmark::DoNotOptimize(address);
  for (auto _ : state) {
    callGuest(guestContext, address);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CallByGuestAddress);

void BM_PlainIndirectCall(benchmark::State& state) {
  GuestFunction f = addOne;
  benchmark::DoNotOptimize(f);
  for (auto _ : state) {
    f(guestContext);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainIndirectCall);

void BM_GuestLoadStore32(benchmark::State& state) {
  ensureGuest();
  uint32_t address = 0x80010000;
  benchmark::DoNotOptimize(address);
  for (auto _ : state) {
    uint32_t v = read32(address);
    write32(address + 4, v + 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GuestLoadStore32);

void BM_HostLoadStore32(benchmark::State& state) {
  static uint32_t words[4];
  uint32_t* p = words;
  benchmark::DoNotOptimize(p);
  for (auto _ : state) {
    uint32_t v = p[0];
    p[1] = v + 1;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HostLoadStore32);

void BM_GuestTimeNow(benchmark::State& state) {
  initGuestClock();
  for (auto _ : state) benchmark::DoNotOptimize(guestTimeNow());
}
BENCHMARK(BM_GuestTimeNow);

}  // namespace

BENCHMARK_MAIN();

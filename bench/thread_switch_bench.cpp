// A guest thread switch round trip through the real context hooks: thread A
// saves at the scheduler's save point and loads B, which runs on a fiber of
// its own; B saves and loads A again. Per iteration: two save points, two
// floating-point register swaps, two context loads, two fiber switches and
// two non-local jumps.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/contexts.h"
#include "runtime/guest.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;

namespace {

constexpr uint32_t kCtxA = 0x80100000;
constexpr uint32_t kCtxB = 0x80100400;
constexpr uint32_t kScheduler = 0x80010000;
constexpr uint32_t kSaveReturn = 0x80010040;
constexpr uint32_t kEntryB = 0x80020000;

// The kernel's own part of setCurrentContext, reduced to its stores.
void setCurrentContextBody(GuestCpuContext& c) {
  memWrite32(0x800000D4, c.r[3]);
  memWrite32(0x800000C0, c.r[3] & 0x3FFFFFFF);
}

const GuestFunctionEntry kernelBodies[] = {{kSetCurrentContext, setCurrentContextBody}};

// The scheduler's switch: save r3 at the save point, make r4 current, load it.
void scheduler(GuestCpuContext& c) {
  uint32_t next = c.r[4];
  c.lr = kSaveReturn;
  ContextFiberRecord* record = makeSavePoint(c);
  if (armSavePoint(record) != 0) return;
  c.r[3] = next;
  callGuest(c, kSetCurrentContext);
  c.r[3] = next;
  callGuest(c, kLoadContext);
}

void threadB(GuestCpuContext& c) {
  for (;;) {
    c.r[3] = kCtxB;
    c.r[4] = kCtxA;
    callGuest(c, kScheduler);
  }
}

void BM_GuestThreadSwitchRoundTrip(benchmark::State& state) {
  static bool once = [] {
    reserveGuestMemory();
    registerGuestFunctions(zandoro_runtime_guestTable);
    registerGuestFunctions({nullptr, 0, kernelBodies, 1});
    dispatchTable[(kScheduler - 0x80000000u) >> 2] = scheduler;
    dispatchTable[(kEntryB - 0x80000000u) >> 2] = threadB;
    return true;
  }();
  (void)once;
  resetContextRecords();
  std::memset(&guestContext, 0, sizeof guestContext);
  guestContext.r[1] = 0x81700000;
  std::memset(guestBase + kCtxB, 0, 0x400);
  memWrite32(kCtxB + 4, 0x81600000);   // B's stack
  memWrite32(kCtxB + 408, kEntryB);    // where B starts
  guestContext.r[3] = kCtxA;
  callGuest(guestContext, kSetCurrentContext);

  for (auto _ : state) {
    guestContext.r[3] = kCtxA;
    guestContext.r[4] = kCtxB;
    callGuest(guestContext, kScheduler);
  }
  resetContextRecords();
}
BENCHMARK(BM_GuestThreadSwitchRoundTrip);

}  // namespace

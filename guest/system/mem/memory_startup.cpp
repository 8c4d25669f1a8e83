// Memory start-up: the two arenas the kernel leaves after boot become the
// root block heap objects; the default heap inside the MEM1 heap becomes
// the current heap.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kSite = 0x800a3f2c;  // no address of its own is known
constexpr uint32_t kBootMemorySize = 0x80000028;
constexpr uint32_t kTopPart = 0x4000000;  // 64 MB
constexpr float kSizeDivisor = 1024.0f;    // reports in KB
constexpr const char* kFile = "memory_startup.cpp";
constexpr const char* kFormats[3] = {"MEM1 heap at %08x: %.1f KB", "MEM2 heap at %08x: %.1f KB",
                                     "MEM2 top heap at %08x: %.1f KB"};

void report(GuestCpuContext& ctx, int which, uint32_t start, uint32_t size) {
  GuestFrame frame = GuestFrame::enter(ctx, 96);
  for (uint32_t i = 0; i == 0 || kFile[i - 1] != 0; ++i) memWrite8(frame.local(i), uint8_t(kFile[i]));
  const char* format = kFormats[which];
  for (uint32_t i = 0; i == 0 || format[i - 1] != 0; ++i) memWrite8(frame.local(32 + i), uint8_t(format[i]));
  const float quotient = float(double(size)) / kSizeDivisor;
  guestCall(ctx, warnf, kSite, 1, frame.local(0), frame.local(32), start, double(quotient));
  frame.leave(ctx);
}

}  // namespace

// memoryStartUp(record): no result. Runs once, before any heap object.
void memoryStartUp(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t record = ctx.r[3];
  const uint32_t mem1Low = guestCall(ctx, kGetMem1ArenaLow, kSite);
  const uint32_t mem1High = guestCall(ctx, kGetMem1ArenaHigh, kSite);
  const uint32_t mem2Low = guestCall(ctx, kGetMem2ArenaLow, kSite);
  const uint32_t mem2High = guestCall(ctx, kGetMem2ArenaHigh, kSite);
  const uint32_t lo1 = guestCall(ctx, kInitKernelHeaps, kSite, mem1Low, mem1High, 2);
  const uint32_t lo2 = guestCall(ctx, kInitKernelHeaps, kSite, mem2Low, mem2High, 2);
  const uint32_t mem1Start = (lo1 + 31) & ~31u;
  const uint32_t mem1End = mem1High & ~31u;
  const uint32_t mem2Start = (lo2 + 31) & ~31u;
  const uint32_t mem2End = mem2High & ~31u;
  SystemRecord::mem1Start.set(record, mem1Start);
  SystemRecord::arenaStart.set(record, mem1Start);
  SystemRecord::mem1End.set(record, mem1End);
  SystemRecord::mem2Start.set(record, mem2Start);
  SystemRecord::mem2End.set(record, mem2End);
  SystemRecord::memoryBase.set(record, 0x80000000);
  SystemRecord::memorySize.set(record, read32(kBootMemorySize));
  guestCall(ctx, kSetMem1ArenaLow, kSite, mem1End);
  guestCall(ctx, kSetMem1ArenaHigh, kSite, mem1End);
  guestCall(ctx, kSetMem2ArenaLow, kSite, mem2End);
  guestCall(ctx, kSetMem2ArenaHigh, kSite, mem2End);
  guestCall(ctx, initHeapSystem, kSite);
  const uint32_t size1 = mem1End - mem1Start;
  uint32_t size2 = mem2End - mem2Start;
  uint32_t top = 0;
  if (size2 >= kTopPart) {
    size2 = (size2 - kTopPart) & ~31u;
    top = kTopPart;
  }
  const uint32_t topStart = mem2Start + size2;
  report(ctx, 0, mem1Start, size1);
  report(ctx, 1, mem2Start, size2);
  report(ctx, 2, topStart, top);
  const uint32_t mem1Heap = guestCall(ctx, createBlockHeapAt, kSite, mem1Start, size1, 0);
  SystemRecord::mem1Heap.set(record, mem1Heap);
  SystemRecord::mem2Heap.set(record, guestCall(ctx, createBlockHeapAt, kSite, mem2Start, size2, 0));
  SystemRecord::mem2TopHeap.set(record, top == 0 ? 0 : guestCall(ctx, createBlockHeapAt, kSite, topStart, top, 0));
  // Without a MEM1 heap there is nothing to hold the default heap: it stays 0
  // and the current heap's assertion stops the program.
  const uint32_t defaultHeap =
      mem1Heap == 0 ? 0 : guestCall(ctx, createBlockHeap, kSite, SystemRecord::defaultHeapSize.get(record), mem1Heap, 0);
  SystemRecord::defaultHeap.set(record, defaultHeap);
  guestCall(ctx, setCurrentHeap, kSite, defaultHeap);
  frame.leave(ctx);
}

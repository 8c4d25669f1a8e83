// Stand-ins for what the memory library calls in other libraries: the
// intrusive list, the kernel's mutexes and interrupt switch, the runtime
// library's fill, and the heap-bound object base. Plain functions, so that
// tests, the fuzzer and the benchmark install the same ones.
#pragma once

#include <cstdint>

#include "guest/system/mem/callees.h"
#include "runtime/guest.h"

namespace mem_fakes {

struct Counters {
  uint32_t locks = 0;
  uint32_t unlocks = 0;
  uint32_t interruptsDisabled = 0;
  uint32_t fills = 0;
};
inline Counters counters;

// IntrusiveList {first, last, u16 count, u16 linkOffset}; links {prev, next}.
inline void listInit(GuestCpuContext& ctx) {
  write32(ctx.r[3], 0);
  write32(ctx.r[3] + 4, 0);
  write16(ctx.r[3] + 8, 0);
  write16(ctx.r[3] + 10, uint16_t(ctx.r[4]));
}

inline void listAppend(GuestCpuContext& ctx) {
  const uint32_t list = ctx.r[3], object = ctx.r[4];
  const uint32_t link = object + read16(list + 10);
  const uint32_t last = read32(list + 4);
  write32(link, last);
  write32(link + 4, 0);
  if (last != 0) write32(last + read16(list + 10) + 4, object); else write32(list, object);
  write32(list + 4, object);
  write16(list + 8, uint16_t(read16(list + 8) + 1));
}

inline void listRemove(GuestCpuContext& ctx) {
  const uint32_t list = ctx.r[3], object = ctx.r[4];
  const uint32_t offset = read16(list + 10);
  const uint32_t prev = read32(object + offset), next = read32(object + offset + 4);
  if (prev != 0) write32(prev + offset + 4, next); else write32(list, next);
  if (next != 0) write32(next + offset, prev); else write32(list + 4, prev);
  write32(object + offset, 0);
  write32(object + offset + 4, 0);
  write16(list + 8, uint16_t(read16(list + 8) - 1));
}

inline void listNext(GuestCpuContext& ctx) {
  const uint32_t list = ctx.r[3], object = ctx.r[4];
  ctx.r[3] = object == 0 ? read32(list) : read32(object + read16(list + 10) + 4);
}

inline void initMutex(GuestCpuContext& ctx) {
  for (uint32_t i = 0; i < 24; i += 4) write32(ctx.r[3] + i, 0);
}
inline void lockMutex(GuestCpuContext& ctx) {
  ++counters.locks;
  write32(ctx.r[3] + 12, read32(ctx.r[3] + 12) + 1);
}
inline void unlockMutex(GuestCpuContext& ctx) {
  ++counters.unlocks;
  write32(ctx.r[3] + 12, read32(ctx.r[3] + 12) - 1);
}
inline void disableInterrupts(GuestCpuContext& ctx) {
  ++counters.interruptsDisabled;
  ctx.r[3] = 1;
}
inline void restoreInterrupts(GuestCpuContext& ctx) { ctx.r[3] = 0; }

inline void memFill(GuestCpuContext& ctx) {
  ++counters.fills;
  for (uint32_t i = 0; i < ctx.r[5]; ++i) write8(ctx.r[3] + i, uint8_t(ctx.r[4]));
}

// HeapDisposer: {vtable, owner, prev, next}; the owner's disposer list is the
// IntrusiveList at +40 of the heap object.
inline constexpr uint32_t kHeapDisposerVtable = 0x80347f00;
inline void heapDisposerInit(GuestCpuContext& ctx) {
  const uint32_t self = ctx.r[3];
  const uint32_t lr = ctx.lr;
  write32(self, kHeapDisposerVtable);
  const uint32_t owner = guestCall(ctx, 0x800a37acu, lr, self);
  write32(self + 4, owner);
  if (owner != 0) guestCall(ctx, listAppend, lr, owner + 40, self);
  ctx.r[3] = self;
  ctx.lr = lr;
}
inline void heapDisposerDestroy(GuestCpuContext& ctx) {
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  const uint32_t lr = ctx.lr;
  if (self != 0) {
    write32(self, kHeapDisposerVtable);
    const uint32_t owner = read32(self + 4);
    if (owner != 0) guestCall(ctx, listRemove, lr, owner + 40, self);
    if (flag > 0) guestCall(ctx, 0x800a3a38u, lr, self);
  }
  ctx.r[3] = self;
  ctx.lr = lr;
}

struct Fake {
  uint32_t address;
  GuestFunction function;
};

inline constexpr Fake kFakes[] = {
    {kListInit, listInit},
    {kListAppend, listAppend},
    {kListRemove, listRemove},
    {kListNext, listNext},
    {kInitMutex, initMutex},
    {kLockMutex, lockMutex},
    {kUnlockMutex, unlockMutex},
    {kDisableInterrupts, disableInterrupts},
    {kRestoreInterrupts, restoreInterrupts},
    {kMemFill, memFill},
    {kHeapDisposerInit, heapDisposerInit},
    {kHeapDisposerDestroy, heapDisposerDestroy},
};

}  // namespace mem_fakes

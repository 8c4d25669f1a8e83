// Calls from translated code: arguments into guest registers, calls by guest
// address or to a known translated function, virtual calls, and guest stack
// frames.
//
//   uint32_t block = guestCall(ctx, kHeapNew, 0x800a4410, size, 32);
//   double d = guestCallF(ctx, kVec3Length, 0x800a4410, vector);
//   guestCall(ctx, virtualTarget(object, 0, 0x0C), 0x800a4418, object, flags);
//
// The third argument is the return address the guest stores in LR for the
// call (the call site + 4); where it is not known, the caller's own guest
// address. Integer, enum and pointer-sized arguments go to r3-r10 in order,
// 64-bit integers to the next odd-even pair (r3:r4, r5:r6, ...), float and
// double arguments to f1-f8; more than that belongs in the caller's
// parameter area (write it with the frame's stack words).
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/cpu_context.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace guest_call_detail {

struct ArgCursor {
  int gpr = 3;
  int fpr = 1;
};

template <class T>
inline void place(GuestCpuContext& ctx, ArgCursor& at, T value) {
  if constexpr (std::is_floating_point_v<T>) {
    ctx.ps0[at.fpr++] = static_cast<double>(value);
  } else if constexpr (sizeof(T) == 8) {
    if ((at.gpr & 1) == 0) ++at.gpr;  // pairs start at an odd register
    auto v = static_cast<uint64_t>(value);
    ctx.r[at.gpr] = static_cast<uint32_t>(v >> 32);
    ctx.r[at.gpr + 1] = static_cast<uint32_t>(v);
    at.gpr += 2;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "guest arguments are integers or floats");
    ctx.r[at.gpr++] = static_cast<uint32_t>(value);
  }
}

template <class... Args>
inline void placeAll(GuestCpuContext& ctx, Args... args) {
  ArgCursor at;
  (place(ctx, at, args), ...);
}

inline void invoke(GuestCpuContext& ctx, uint32_t address) { callGuest(ctx, address); }
inline void invoke(GuestCpuContext& ctx, GuestFunction function) { function(ctx); }

}  // namespace guest_call_detail

// Calls the translated function at a guest address (through the dispatch
// table) or a known one directly; returns r3.
template <class Target, class... Args>
inline uint32_t guestCall(GuestCpuContext& ctx, Target target, uint32_t returnAddress, Args... args) {
  guest_call_detail::placeAll(ctx, args...);
  ctx.lr = returnAddress;
  guest_call_detail::invoke(ctx, target);
  return ctx.r[3];
}

// The same, returning the 64-bit result in r3:r4.
template <class Target, class... Args>
inline uint64_t guestCall64(GuestCpuContext& ctx, Target target, uint32_t returnAddress, Args... args) {
  guestCall(ctx, target, returnAddress, args...);
  return uint64_t(ctx.r[3]) << 32 | ctx.r[4];
}

// The same, returning f1.
template <class Target, class... Args>
inline double guestCallF(GuestCpuContext& ctx, Target target, uint32_t returnAddress, Args... args) {
  guestCall(ctx, target, returnAddress, args...);
  return ctx.ps0[1];
}

// The guest address held in slot `slotOffset` (bytes) of the virtual table
// whose address the object holds at `tableFieldOffset`.
inline uint32_t virtualTarget(uint32_t object, uint32_t tableFieldOffset, uint32_t slotOffset) {
  return read32(read32(object + tableFieldOffset) + slotOffset);
}

// A guest stack frame, laid out as the guest lays it out: the word at the
// frame is the caller's r1 (back chain) and the function's LR is saved at
// the caller's r1 + 4. Locals whose address reaches guest code live at
// local(offset), 8 bytes above the frame. Trivially destructible on purpose:
// call leave before every return.
//
//   GuestFrame frame = GuestFrame::enter(ctx, 16);   // 16 bytes of locals
//   uint32_t out = frame.local(0);
//   guestCall(ctx, kReadValue, 0x800a4410, out);
//   uint32_t v = memRead32(out);
//   frame.leave(ctx);
struct GuestFrame {
  uint32_t sp;        // this frame's r1
  uint32_t callerSp;  // the r1 to restore

  static GuestFrame enter(GuestCpuContext& ctx, uint32_t localBytes) {
    uint32_t caller = ctx.r[1];
    uint32_t size = (8 + localBytes + 7) & ~7u;
    uint32_t sp = caller - size;
    memWrite32(caller + 4, ctx.lr);
    memWrite32(sp, caller);
    ctx.r[1] = sp;
    return {sp, caller};
  }

  uint32_t local(uint32_t offset) const { return sp + 8 + offset; }

  void leave(GuestCpuContext& ctx) const {
    ctx.lr = memRead32(callerSp + 4);
    ctx.r[1] = callerSp;
  }
};

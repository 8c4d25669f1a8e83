// The worked example of docs/translating.md: a small guest class.
//
// A Ticker (16 bytes, guest memory, big-endian):
//   +0x00  virtual table address
//   +0x04  count: samples taken (u32)
//   +0x08  samples: guest address of `capacity` floats
//   +0x0C  capacity (u32)
// Its virtual table (supplied by the executable at 0x80300000) holds the
// deleting destructor at +0x08 and `sample` (this, index) -> f1 at +0x0C.
// The addresses below belong to this example only.
#include "docs/example/callees.h"
#include "runtime/guest.h"

namespace {

struct Ticker {
  static constexpr GuestField<uint32_t> vtable{0x00};
  static constexpr GuestField<uint32_t> count{0x04};
  static constexpr GuestField<uint32_t> samples{0x08};
  static constexpr GuestField<uint32_t> capacity{0x0C};
  static constexpr uint32_t kSampleSlot = 0x0C;
};

constexpr uint32_t kTickerVtable = 0x80300000;

}  // namespace

// Ticker::Ticker(capacity): r3 = this, r4 = capacity; returns this. The
// sample array comes from the current heap; a failed allocation leaves the
// capacity 0.
GUEST_FUNCTION(0x80010000, constructTicker) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t capacity = ctx.r[4];
  Ticker::vtable.set(self, kTickerVtable);
  Ticker::count.set(self, 0);
  const uint32_t block = guestCall(ctx, kHeapNew, 0x80010024, capacity * 4);
  Ticker::samples.set(self, block);
  Ticker::capacity.set(self, block != 0 ? capacity : 0);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// fillTicker(this, step): r3 = this, f1 = step. Takes one sample per slot
// through the virtual `sample`, scaled by step in single precision, and
// returns the count in r3.
GUEST_FUNCTION(0x80010080, fillTicker) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const float step = static_cast<float>(ctx.ps0[1]);
  const uint32_t capacity = Ticker::capacity.get(self);
  for (uint32_t i = 0; i < capacity; ++i) {
    const uint32_t target = virtualTarget(self, Ticker::vtable.offset, Ticker::kSampleSlot);
    const float value = static_cast<float>(guestCallF(ctx, target, 0x800100b8, self, i));
    writeF32(Ticker::samples.get(self) + 4 * i, value * step);
    Ticker::count.set(self, Ticker::count.get(self) + 1);
    pollPoint(ctx, 0x800100a0);  // the loop head
  }
  ctx.r[3] = Ticker::count.get(self);
  frame.leave(ctx);
}

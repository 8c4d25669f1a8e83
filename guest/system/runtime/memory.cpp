// Memory copy, fill and compare of the runtime library, and the bounded guest
// memory access its other sources share.
#include <algorithm>
#include <cstring>

#include "guest/system/runtime/callees.h"
#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"

namespace guest_runtime {

namespace {

struct View {
  uint32_t start;
  uint32_t size;
};

constexpr View kViews[] = {
    {0x00000000u, kMainMemorySize},   {0x80000000u, kMainMemorySize},   {0xC0000000u, kMainMemorySize},
    {0x10000000u, kSecondMemorySize}, {0x90000000u, kSecondMemorySize}, {0xD0000000u, kSecondMemorySize},
    {kScratchAddress, kScratchSize},
};

}  // namespace

uint32_t mappedBytesFrom(uint32_t address) {
  for (const View& v : kViews) {
    const uint32_t offset = address - v.start;
    if (offset < v.size) return v.size - offset;
  }
  return 0;
}

void writeGuestBytes(uint32_t address, const void* data, size_t count) {
  const size_t room = std::min<size_t>(count, mappedBytesFrom(address));
  if (room != 0) std::memcpy(guestBase + address, data, room);
}

uint32_t readWordOrZero(uint32_t address) { return mappedBytesFrom(address) >= 4 ? memRead32(address) : 0; }

uint64_t readDoublewordOrZero(uint32_t address) { return mappedBytesFrom(address) >= 8 ? memRead64(address) : 0; }

namespace {

// True when count bytes from address are plain memory (no hardware register,
// no end of a view in between).
bool plainRange(uint32_t address, uint32_t count) { return count <= mappedBytesFrom(address); }

}  // namespace

void moveBytes(uint32_t destination, uint32_t source, uint32_t count) {
  if (count == 0) return;
  if (plainRange(destination, count) && plainRange(source, count)) {
    std::memmove(guestBase + destination, guestBase + source, count);
  } else if (destination - source >= count) {  // forward unless the destination starts inside the source
    for (uint32_t i = 0; i < count; ++i) write8(destination + i, read8(source + i));
  } else {
    for (uint32_t i = count; i-- > 0;) write8(destination + i, read8(source + i));
  }
}

void fillBytes(uint32_t destination, uint8_t value, uint32_t count) {
  if (plainRange(destination, count)) {
    std::memset(guestBase + destination, value, count);
  } else {
    for (uint32_t i = 0; i < count; ++i) write8(destination + i, value);
  }
}

uint32_t stringLengthAt(uint32_t address) {
  const uint32_t room = mappedBytesFrom(address);
  if (room != 0) {
    const void* zero = std::memchr(guestBase + address, 0, room);
    return zero != nullptr ? uint32_t(static_cast<const uint8_t*>(zero) - (guestBase + address)) : room;
  }
  uint32_t n = 0;
  while (read8(address + n) != 0) ++n;
  return n;
}

uint32_t wideStringLengthAt(uint32_t address) {
  const uint32_t room = mappedBytesFrom(address) / 2;
  uint32_t n = 0;
  if (room != 0) {
    while (n < room && memRead16(address + 2 * n) != 0) ++n;
    return n;
  }
  while (read16(address + 2 * n) != 0) ++n;
  return n;
}

}  // namespace guest_runtime

namespace {

using guest_runtime::mappedBytesFrom;

bool plainRange(uint32_t address, uint32_t count) { return count <= mappedBytesFrom(address); }

}  // namespace

// memCopy(destination, source, count): copies count bytes, correct for
// overlapping ranges; returns the destination.
GUEST_FUNCTION(0x80004000, memCopy) {
  const uint32_t destination = ctx.r[3];
  guest_runtime::moveBytes(destination, ctx.r[4], ctx.r[5]);
  ctx.r[3] = destination;
}

// memFill(destination, value, count): count bytes := the low byte of value;
// returns the destination.
GUEST_FUNCTION(0x80004104, memFill) {
  const uint32_t destination = ctx.r[3];
  guest_runtime::fillBytes(destination, uint8_t(ctx.r[4]), ctx.r[5]);
  ctx.r[3] = destination;
}

// The fill that the debugger monitor links against: hands the work to the
// monitor's own byte fill and returns the destination.
GUEST_FUNCTION(0x80004134, memFillThroughMonitor) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t destination = ctx.r[3];
  guestCall(ctx, kMonitorFillBytes, 0x80004134, destination, ctx.r[4], ctx.r[5]);
  ctx.r[3] = destination;
  frame.leave(ctx);
}

namespace {

// The first unequal pair of bytes of two ranges, as unsigned values; equal
// when the ranges are.
struct FirstDifference {
  int a = 0;
  int b = 0;
};

FirstDifference firstDifference(uint32_t a, uint32_t b, uint32_t count) {
  if (plainRange(a, count) && plainRange(b, count)) {
    const uint8_t* pa = guestBase + a;
    const uint8_t* pb = guestBase + b;
    const auto mismatch = std::mismatch(pa, pa + count, pb);
    if (mismatch.first == pa + count) return {};
    return {*mismatch.first, *mismatch.second};
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t x = read8(a + i);
    const uint8_t y = read8(b + i);
    if (x != y) return {x, y};
  }
  return {};
}

}  // namespace

// memCompare(a, b, count): 0 when the ranges are equal, else -1 or 1 as the
// first unequal byte of a is below or above that of b (unsigned).
GUEST_FUNCTION(0x800b5478, memCompare) {
  const FirstDifference d = firstDifference(ctx.r[3], ctx.r[4], ctx.r[5]);
  ctx.r[3] = d.a == d.b ? 0u : d.a < d.b ? uint32_t(-1) : 1u;
}

// compareBytes(a, b, count): the difference of the first unequal bytes
// (unsigned), 0 when the ranges are equal.
GUEST_FUNCTION(0x800b946c, compareBytes) {
  const FirstDifference d = firstDifference(ctx.r[3], ctx.r[4], ctx.r[5]);
  ctx.r[3] = uint32_t(d.a - d.b);
}

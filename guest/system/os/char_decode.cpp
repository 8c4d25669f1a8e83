// One character from a UTF-8 or big-endian UTF-16 string: its code point
// and the position of the next character, or 0 for malformed input.
#include "guest/system/os/font.h"
#include "guest/system/os/kernel.h"

// (position, code point output) -> next position, or 0 (nothing stored).
// A zero byte is code point 0 and is not consumed.
GUEST_FUNCTION(0x800f56f0, decodeUtf8Char) {
  uint32_t p = ctx.r[3];
  const uint32_t out = ctx.r[4];
  const uint32_t lead = read8(p);
  if (lead != 0) ++p;
  uint32_t value = lead;
  uint32_t continuations = 0;
  if (lead >= 0x80) {
    if ((lead & 0xE0) == 0xC0) {
      continuations = 1;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      continuations = 2;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      continuations = 3;
      value = lead & 0x07;
    } else {
      ctx.r[3] = 0;
      return;
    }
  }
  for (uint32_t i = 0; i < continuations; ++i) {
    const uint32_t c = read8(p);
    if ((c & 0xC0) != 0x80) {
      ctx.r[3] = 0;
      return;
    }
    value = value << 6 | (c & 0x3F);
    ++p;
  }
  // The shortest form only; four-byte forms have no upper bound.
  const uint32_t shortest = value < 0x80 ? 0 : value < 0x800 ? 1 : value <= 0xFFFF ? 2 : 3;
  if (continuations != shortest || (value >= 0xD800 && value <= 0xDFFF)) {
    ctx.r[3] = 0;
    return;
  }
  write32(out, value);
  ctx.r[3] = p;
}

// (position, code point output) -> next position, or 0 (nothing stored).
// A zero unit is code point 0 and is not consumed.
GUEST_FUNCTION(0x800f5800, decodeUtf16Char) {
  uint32_t p = ctx.r[3];
  const uint32_t out = ctx.r[4];
  const uint32_t unit = read16(p);
  if (unit != 0) p += 2;
  uint32_t value = unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    if (unit > 0xDBFF) {
      ctx.r[3] = 0;
      return;
    }
    const uint32_t low = read16(p);
    p += 2;
    if (low < 0xDC00 || low > 0xDFFF) {
      ctx.r[3] = 0;
      return;
    }
    value = ((unit & 0x3FF) << 10 | (low & 0x3FF)) + 0x10000;
  }
  write32(out, value);
  ctx.r[3] = p;
}

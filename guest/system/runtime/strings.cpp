// String routines of the runtime library: 8-bit strings with C semantics
// and the two routines on strings of 16-bit characters.
#include "guest/system/runtime/callees.h"
#include "guest/system/runtime/runtime_library.h"
#include "runtime/guest.h"

using guest_runtime::moveBytes;
using guest_runtime::stringLengthAt;
using guest_runtime::wideStringLengthAt;

// stringLength(s): the number of bytes before the terminating zero (strlen).
GUEST_FUNCTION(0x800b1c2c, stringLength) { ctx.r[3] = stringLengthAt(ctx.r[3]); }

// stringCopy(destination, source): copies the string with its terminator;
// returns the destination (strcpy).
GUEST_FUNCTION(0x800b91d4, stringCopy) {
  const uint32_t destination = ctx.r[3];
  const uint32_t source = ctx.r[4];
  moveBytes(destination, source, stringLengthAt(source) + 1);
  ctx.r[3] = destination;
}

// stringCopyN(destination, source, n): copies at most n characters and fills
// the rest of the n bytes with zeros; no terminator when the source has n
// characters or more (strncpy). Returns the destination.
GUEST_FUNCTION(0x800b9294, stringCopyN) {
  const uint32_t destination = ctx.r[3];
  const uint32_t source = ctx.r[4];
  const uint32_t n = ctx.r[5];
  uint32_t length = 0;
  while (length < n && read8(source + length) != 0) ++length;
  moveBytes(destination, source, length);
  guest_runtime::fillBytes(destination + length, 0, n - length);
  ctx.r[3] = destination;
}

// stringConcat(destination, source): appends the source with its terminator
// to the destination string; returns the destination (strcat).
GUEST_FUNCTION(0x800b92d8, stringConcat) {
  const uint32_t destination = ctx.r[3];
  const uint32_t source = ctx.r[4];
  moveBytes(destination + stringLengthAt(destination), source, stringLengthAt(source) + 1);
  ctx.r[3] = destination;
}

// stringCompare(a, b): 0 when the strings are equal, else the difference of
// the first unequal bytes as unsigned values (strcmp).
GUEST_FUNCTION(0x800b9350, stringCompare) {
  const uint32_t a = ctx.r[3];
  const uint32_t b = ctx.r[4];
  for (uint32_t i = 0;; ++i) {
    const uint8_t x = read8(a + i);
    const uint8_t y = read8(b + i);
    if (x != y || x == 0) {
      ctx.r[3] = uint32_t(int(x) - int(y));
      return;
    }
  }
}

// stringFind(text, pattern): the address of the first occurrence of pattern
// in text, the text itself for an empty pattern, 0 when there is none or
// when either address is 0 (strstr).
GUEST_FUNCTION(0x800b94dc, stringFind) {
  const uint32_t text = ctx.r[3];
  const uint32_t pattern = ctx.r[4];
  ctx.r[3] = 0;
  if (text == 0 || pattern == 0) return;
  const uint32_t textLength = stringLengthAt(text);
  const uint32_t patternLength = stringLengthAt(pattern);
  for (uint32_t at = 0; at + patternLength <= textLength; ++at) {
    uint32_t i = 0;
    while (i < patternLength && read8(text + at + i) == read8(pattern + i)) ++i;
    if (i == patternLength) {
      ctx.r[3] = text + at;
      return;
    }
  }
}

// wideStrLen(s): the number of 16-bit characters before the terminating 0.
GUEST_FUNCTION(0x800bd4a4, wideStrLen) { ctx.r[3] = wideStringLengthAt(ctx.r[3]); }

// copyWideString(destination, source): copies the 16-bit string with its
// terminator; returns the destination.
GUEST_FUNCTION(0x800bd4c0, copyWideString) {
  const uint32_t destination = ctx.r[3];
  const uint32_t source = ctx.r[4];
  moveBytes(destination, source, 2 * (wideStringLengthAt(source) + 1));
  ctx.r[3] = destination;
}

// Code points to font codes for the kernel's text output: the single-byte
// font (the first 256 code points without the 0x80-0x9F controls) and the
// double-byte font through the executable's two-level code table.
#include "runtime/guest.h"

namespace {

// 256 words, one per page of 256 code points: 0 or the address of a page of
// 256 big-endian 16-bit codes.
constexpr uint32_t kDoubleByteCodeTable = 0x80358BB0;

}  // namespace

// convertToSingleByteCode(code point) -> the single-byte code, or 0.
GUEST_FUNCTION(0x800f5870, convertToSingleByteCode) {
  const uint32_t cp = ctx.r[3];
  ctx.r[3] = cp > 0xFF || (cp >= 0x80 && cp <= 0x9F) ? 0 : cp;
}

// convertToDoubleByteCode(code point) -> the 16-bit double-byte code, or 0.
GUEST_FUNCTION(0x800f58e8, convertToDoubleByteCode) {
  const uint32_t cp = ctx.r[3];
  uint32_t code = 0;
  if (cp <= 0xFFFF) {
    const uint32_t page = read32(kDoubleByteCodeTable + 4 * (cp >> 8));
    if (page != 0) code = read16(page + 2 * (cp & 0xFF));
  }
  ctx.r[3] = code;
}

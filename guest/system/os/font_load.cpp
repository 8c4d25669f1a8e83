// Loading the system fonts from the boot ROM: reading, decompression, the
// one glyph patch of the Shift-JIS font, and the expansion of the packed
// 2-bit sheets to 4 or 8 bits per texel.
//
// The boot ROM is outside data. Its images are checked as they are used:
// decompression reads only the bytes read from the ROM and writes only the
// size the image announces, a font must fit the room its caller has for it,
// and a font whose expansion would leave that room is not expanded.
#include <algorithm>

#include "guest/system/os/font.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kShiftJisRomOffset = 0x1AFF00;
constexpr uint32_t kShiftJisRomBytes = 0x4D000;
constexpr uint32_t kSingleByteRomOffset = 0x1FCF00;
constexpr uint32_t kSingleByteRomBytes = 0x3000;
constexpr uint32_t kRomPiece = 256;
constexpr uint32_t kImageHeaderBytes = 16;
constexpr uint32_t kPatchValues = 0x80458728;  // four 16-bit rows, the kernel's data
constexpr uint32_t kPatchedCode = 0x54;

// Work-area layout of initFonts.
constexpr uint32_t kSingleOnlyBuffer = 0x1D120;    // encoding 0
constexpr uint32_t kShiftJisOnlyBuffer = 0xD3F00;  // encoding 1
constexpr uint32_t kBothShiftJisFont = 0x20120;    // encodings 3-5
constexpr uint32_t kBothBuffer = 0xF4020;

constexpr uint32_t kNoLimit = 0xFFFFFFFF;

uint32_t romBytes(uint32_t shiftJis) { return shiftJis == 1 ? kShiftJisRomBytes : kSingleByteRomBytes; }

// Room for a decompressed font at dest that does not reach into the
// compressed bytes it comes from.
uint32_t roomBeside(uint32_t dest, uint32_t buffer, uint32_t bufferBytes) {
  if (dest < buffer) return buffer - dest;
  if (uint64_t(dest) >= uint64_t(buffer) + bufferBytes) return kNoLimit;
  return 0;
}

// Bounded reader of the compressed image: false once a read would leave it.
struct Input {
  uint32_t image;
  uint32_t bytes;
  uint64_t at;
  bool ok = true;

  uint32_t byte() {
    if (at + 1 > bytes) {
      ok = false;
      return 0;
    }
    return read8(image + uint32_t(at++));
  }
  uint32_t word() {
    if (at + 4 > bytes) {
      ok = false;
      return 0;
    }
    const uint32_t v = read32(image + uint32_t(at));
    at += 4;
    return v;
  }
};

// Decompresses an image of at most inputBytes into dst. Returns false, with
// the output cut short, when the image reads past its end or refers back
// before the start of the output; a last copy that runs past the announced
// size is cut at that size.
bool decompress(GuestCpuContext& ctx, uint32_t src, uint32_t inputBytes, uint32_t dst) {
  if (inputBytes < kImageHeaderBytes || !guestRangeMapped(src, inputBytes)) return false;
  const uint32_t total = read32(src + 4);
  if (!guestRangeMapped(dst, total)) return false;
  Input refs{src, inputBytes, read32(src + 8)};
  Input lits{src, inputBytes, read32(src + 12)};
  Input control{src, inputBytes, kImageHeaderBytes};
  uint32_t out = 0;
  uint32_t word = 0;
  int bits = 0;
  while (out < total) {
    if (bits == 0) {
      pollPoint(ctx, 0x800f0380);
      word = control.word();
      if (!control.ok) return false;
      bits = 32;
    }
    if ((word & 0x80000000) != 0) {
      const uint32_t b = lits.byte();
      if (!lits.ok) return false;
      write8(dst + out, uint8_t(b));
      ++out;
    } else {
      const uint32_t b0 = refs.byte();
      const uint32_t b1 = refs.byte();
      const uint32_t distance = (b0 & 0x0F) << 8 | b1;
      const uint32_t n = b0 >> 4;
      const uint32_t length = n == 0 ? lits.byte() + 18 : n + 2;
      if (!refs.ok || !lits.ok || distance + 1 > out) return false;
      const uint32_t end = std::min(total, out + length);
      for (; out < end; ++out) write8(dst + out, read8(dst + out - distance - 1));
    }
    word <<= 1;
    --bits;
  }
  return true;
}

// Rewrites rows 4-7 of the first eight texels of the glyph of the Shift-JIS
// single-byte code 0x54 in the packed sheet, inside the decompressed bytes.
void patchShiftJisGlyph(GuestCpuContext& ctx, uint32_t dest, uint32_t size) {
  const int32_t glyph = int32_t(guestCall(ctx, glyphIndexForCode, 0x800f0790, 1u, kPatchedCode));
  const int32_t cols = SystemFontHeader::cellsPerRow.get(dest);
  const int32_t perSheet = int32_t(uint32_t(cols) * SystemFontHeader::cellRows.get(dest));
  const int32_t sheet = font::divide(glyph, perSheet);
  const int32_t k = glyph - sheet * perSheet;
  const int32_t row = font::divide(k, cols);
  const uint32_t y0 = uint32_t(row) * SystemFontHeader::cellHeight.get(dest);
  const uint32_t x0 = uint32_t(k - row * cols) * SystemFontHeader::cellWidth.get(dest);
  const uint32_t base =
      dest + SystemFontHeader::sheetImage.get(dest) + (uint32_t(sheet) * SystemFontHeader::sheetSize.get(dest)) / 2;
  const uint32_t tileRow = ((uint32_t(SystemFontHeader::sheetWidth.get(dest)) * 4) & ~31u) / 2;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t y = y0 + 4 + i;
    uint32_t address = base + (y / 8) * tileRow + (x0 / 8) * 16 + (y % 8) * 2;
    if (i == 0) address += (x0 % 8) / 4;
    const uint32_t offset = address - dest;
    if (offset < size && size - offset >= 2) write16(address, read16(kPatchValues + 2 * i));
  }
}

// Reads one font from the boot ROM into buffer, checks it and decompresses
// it to dest, which has room for `room` bytes. Returns the decompressed size,
// or 0 when the ROM holds no usable font.
uint32_t loadFont(GuestCpuContext& ctx, uint32_t buffer, uint32_t shiftJis, uint32_t dest, uint32_t room) {
  uint32_t offset = shiftJis == 1 ? kShiftJisRomOffset : kSingleByteRomOffset;
  uint32_t remaining = romBytes(shiftJis);
  uint32_t p = buffer;
  while (remaining > 0) {
    pollPoint(ctx, 0x800f0618);
    const uint32_t piece = std::min(remaining, kRomPiece);
    remaining -= piece;
    while (guestCall(ctx, kReadRom, 0x800f0640, p, piece, offset) == 0) pollPoint(ctx, 0x800f0634);
    offset += piece;
    p += piece;
  }
  uint32_t size = 0;
  if (read8(buffer) == 0x59 && read8(buffer + 1) == 0x61 && read8(buffer + 2) == 0x79) size = read32(buffer + 4);
  if (size == 0 || size > room) return 0;
  if (!decompress(ctx, buffer, romBytes(shiftJis), dest)) return 0;
  if (shiftJis == 1) patchShiftJisGlyph(ctx, dest, size);
  return size;
}

// Expands a loaded font within `room` bytes from its start: the sheet image
// moves to the next 32-byte boundary. False, with nothing changed, when the
// packed image lies outside the decompressed bytes or the expanded one would
// leave the room.
bool expandFont(GuestCpuContext& ctx, uint32_t font, uint32_t size, uint32_t room) {
  const uint32_t old = SystemFontHeader::sheetImage.get(font);
  const uint32_t aligned = (old + 31) & ~31u;
  const uint32_t total = SystemFontHeader::imageSize.get(font);
  const uint16_t format = SystemFontHeader::sheetFormat.get(font);
  uint64_t packed = 0;
  uint64_t expanded = 0;
  if (format == SystemFontHeader::kFormat4Bit) {
    packed = total / 2;
    expanded = total;
  } else if (format == SystemFontHeader::kFormat8Bit) {
    packed = total / 4;
    expanded = total;
  }
  if (old + packed > size || aligned < old || aligned + expanded > room) return false;
  SystemFontHeader::sheetImage.set(font, aligned);
  guestCall(ctx, expandFontSheets, 0x800f1190, font, font + old, font + aligned);
  return true;
}

}  // namespace

// (compressed image, destination): decompresses an image of the boot ROM's
// largest size at most.
GUEST_FUNCTION(0x800f034c, decompressFontImage) { decompress(ctx, ctx.r[3], kShiftJisRomBytes, ctx.r[4]); }

// (buffer, Shift-JIS flag, destination) -> decompressed size, or 0 when the
// ROM holds no usable font. The decompressed font must not reach into the
// buffer.
GUEST_FUNCTION(0x800f05c4, loadRomFont) {
  const uint32_t buffer = ctx.r[3];
  const uint32_t shiftJis = ctx.r[4];
  const uint32_t dest = ctx.r[5];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = loadFont(ctx, buffer, shiftJis, dest, roomBeside(dest, buffer, romBytes(shiftJis)));
  frame.leave(ctx);
}

// (destination, buffer) -> total decompressed size, or 0: the fonts of the
// current encoding, packed, the Shift-JIS font right after the single-byte one.
GUEST_FUNCTION(0x800f08c4, loadPackedFonts) {
  const uint32_t dest = ctx.r[3];
  const uint32_t buffer = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t encoding = font::currentEncoding();
  uint32_t result = 0;
  if (encoding == 0) {
    memWrite32(kSingleByteFont, dest);
    result = loadFont(ctx, buffer, 0, dest, roomBeside(dest, buffer, kSingleByteRomBytes));
  } else if (encoding == 1) {
    memWrite32(kShiftJisFont, dest);
    result = loadFont(ctx, buffer, 1, dest, roomBeside(dest, buffer, kShiftJisRomBytes));
  } else if (encoding >= 3 && encoding <= 5) {
    memWrite32(kSingleByteFont, dest);
    const uint32_t n = loadFont(ctx, buffer, 0, dest, roomBeside(dest, buffer, kSingleByteRomBytes));
    if (n != 0) {
      memWrite32(kShiftJisFont, dest + n);
      result = n + loadFont(ctx, buffer, 1, dest + n, roomBeside(dest + n, buffer, kShiftJisRomBytes));
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (work area) -> 1, or 0 when a font of the current encoding is not usable:
// the fonts expanded in their regions of the work area.
GUEST_FUNCTION(0x800f11a0, initFonts) {
  const uint32_t area = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t encoding = font::currentEncoding();
  uint32_t ok = 1;
  if (encoding == 0) {
    memWrite32(kSingleByteFont, area);
    const uint32_t n = loadFont(ctx, area + kSingleOnlyBuffer, 0, area, kSingleOnlyBuffer);
    ok = n != 0 && expandFont(ctx, area, n, kSingleOnlyBuffer) ? 1 : 0;
  } else if (encoding == 1) {
    memWrite32(kShiftJisFont, area);
    const uint32_t n = loadFont(ctx, area + kShiftJisOnlyBuffer, 1, area, kShiftJisOnlyBuffer);
    ok = n != 0 && expandFont(ctx, area, n, kShiftJisOnlyBuffer) ? 1 : 0;
  } else if (encoding >= 3 && encoding <= 5) {
    const uint32_t buffer = area + kBothBuffer;
    memWrite32(kSingleByteFont, area);
    const uint32_t n = loadFont(ctx, buffer, 0, area, kBothShiftJisFont);
    ok = n != 0 && expandFont(ctx, area, n, kBothShiftJisFont) ? 1 : 0;
    if (ok != 0) {
      const uint32_t shiftJis = area + kBothShiftJisFont;
      const uint32_t room = kBothBuffer - kBothShiftJisFont;
      memWrite32(kShiftJisFont, shiftJis);
      const uint32_t m = loadFont(ctx, buffer, 1, shiftJis, room);
      ok = m != 0 && expandFont(ctx, shiftJis, m, room) ? 1 : 0;
    }
  }
  ctx.r[3] = ok;
  frame.leave(ctx);
}

// (font header, packed image, destination): 2-bit texels to the sheet
// format's 4 or 8 bits through the level table, from the last byte down so
// that the destination may lie at or above the source in the same memory;
// then the destination is written back from the data cache.
GUEST_FUNCTION(0x800f0f34, expandFontSheets) {
  const uint32_t font = ctx.r[3];
  const uint32_t src = ctx.r[4];
  const uint32_t dst = ctx.r[5];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t total = SystemFontHeader::imageSize.get(font);
  const uint16_t format = SystemFontHeader::sheetFormat.get(font);
  uint8_t level[4];
  for (uint32_t i = 0; i < 4; ++i) level[i] = read8(font + SystemFontHeader::levels + i);
  const bool inMemory = guestRangeMapped(src, total / 2) && guestRangeMapped(dst, total);
  if (inMemory && format == SystemFontHeader::kFormat4Bit) {
    for (uint32_t i = total / 2; i-- > 0;) {
      pollPoint(ctx, 0x800f0fa0);
      const uint32_t b = read8(src + i);
      write8(dst + 2 * i, uint8_t((level[b >> 6] & 0xF0) | (level[(b >> 4) & 3] & 0x0F)));
      write8(dst + 2 * i + 1, uint8_t((level[(b >> 2) & 3] & 0xF0) | (level[b & 3] & 0x0F)));
    }
  } else if (inMemory && format == SystemFontHeader::kFormat8Bit) {
    for (uint32_t i = total / 4; i-- > 0;) {
      pollPoint(ctx, 0x800f1070);
      const uint32_t b = read8(src + i);
      write8(dst + 4 * i, level[b >> 6]);
      write8(dst + 4 * i + 1, level[(b >> 4) & 3]);
      write8(dst + 4 * i + 2, level[(b >> 2) & 3]);
      write8(dst + 4 * i + 3, level[b & 3]);
    }
  }
  guestCall(ctx, storeDataCacheRange, 0x800f1180, dst, total);
  frame.leave(ctx);
}

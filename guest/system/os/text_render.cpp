// Message text drawn with the system font straight into a luma/chroma frame
// buffer: each glyph is copied from the font's packed sheet into a small
// 4-bit tile buffer and blended from there in the text colour.
//
// A glyph is only copied from a font that is there to copy from: a header in
// guest memory with non-zero cell counts and sizes, whose cell fits the
// destination and whose sheet bytes lie in guest memory. Otherwise the
// character is consumed and nothing is drawn.
#include "guest/system/os/font.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kGlyphSize = 24;                 // texels, both ways
constexpr uint32_t kGlyphBufferBytes = 288;         // 3 x 3 tiles of 32 bytes
constexpr uint32_t kGlyphBufferWidth = 6;           // in drawPackedGlyph's units
constexpr uint32_t kGlyphBufferTileRow = 96;
constexpr uint32_t kMarginRight = 48;
constexpr uint32_t kNoRowLimit = 0xFFFFFFFF;

// Span of the bytes a tiled image uses for the rectangle from its origin to
// (columns, rows) texels, with tileRowBytes per tile row and tileBytes per
// tile of 8 x 8 texels.
uint64_t tiledSpan(uint64_t columns, uint64_t rows, uint64_t tileRowBytes, uint64_t tileBytes) {
  return (rows - 1) / 8 * tileRowBytes + ((columns - 1) / 8 + 1) * tileBytes;
}

// Reads the character at s through the installed reader and ORs its glyph
// into the tiled 4-bit destination (w: (w x 4) / 8 tiles per tile row) at
// texel column dx0, provided its cell has at most maxRows rows. Stores the
// glyph's advance width (0 when the font has none to give) and returns the
// next position.
uint32_t drawGlyph(GuestCpuContext& ctx, uint32_t s, uint32_t dst, uint32_t dx0, uint32_t w, uint32_t advanceOut,
                   uint32_t maxRows) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t fontWord = frame.local(0);
  const uint32_t glyphWord = frame.local(4);
  const uint32_t encoding = font::currentEncoding();
  const uint32_t next = guestCall(ctx, memRead32(kFontCharacterReader), 0x800f0d08, encoding, s, fontWord, glyphWord);
  const uint32_t font = memRead32(fontWord);
  const uint32_t glyph = memRead32(glyphWord);
  const bool header = font != 0 && guestRangeMapped(font, SystemFontHeader::kSize);

  const uint32_t tilesPerRow = (w * 4) / 8;
  const uint32_t tileRow = tilesPerRow * 32;
  if (header) {
    const int32_t cols = SystemFontHeader::cellsPerRow.get(font);
    const int32_t rows = SystemFontHeader::cellRows.get(font);
    const uint32_t cellWidth = SystemFontHeader::cellWidth.get(font);
    const uint32_t cellHeight = SystemFontHeader::cellHeight.get(font);
    const int32_t perSheet = int32_t(uint32_t(cols) * uint32_t(rows));
    const int32_t sheet = font::divide(int32_t(glyph), perSheet);
    const int32_t k = int32_t(glyph) - sheet * perSheet;
    const int32_t cellRow = font::divide(k, cols);
    const int32_t cellCol = k - cellRow * cols;
    const uint32_t base = font + SystemFontHeader::sheetImage.get(font) +
                          (uint32_t(sheet) * SystemFontHeader::sheetSize.get(font)) / 2;
    const uint32_t y0 = uint32_t(cellRow) * cellHeight;
    const uint32_t x0 = uint32_t(cellCol) * cellWidth;
    const uint32_t sheetTileRow = (uint32_t(SystemFontHeader::sheetWidth.get(font)) * 2) & ~15u;
    const bool fits = perSheet > 0 && cols > 0 && cellWidth != 0 && cellHeight != 0 && cellHeight <= maxRows &&
                      uint64_t(dx0) + cellWidth <= uint64_t(tilesPerRow) * 8 &&
                      guestRangeMapped(base, tiledSpan(uint64_t(cellCol) * cellWidth + cellWidth,
                                                         uint64_t(cellRow) * cellHeight + cellHeight, sheetTileRow, 16)) &&
                      guestRangeMapped(dst, tiledSpan(uint64_t(dx0) + cellWidth, cellHeight, tileRow, 32));
    if (fits) {
      for (uint32_t y = 0; y < cellHeight; ++y) {
        for (uint32_t x = 0; x < cellWidth; ++x) {
          const uint32_t sy = y0 + y;
          const uint32_t sx = x0 + x;
          const uint32_t dx = dx0 + x;
          const uint32_t b = read8(base + (sy / 8) * sheetTileRow + (sx / 8) * 16 + (sy % 8) * 2 + (sx % 8) / 4);
          const uint32_t t = (b >> (6 - 2 * (sx % 4))) & 3;
          const uint32_t level = read8(font + SystemFontHeader::levels + t);
          const uint32_t d = dst + (y / 8) * tileRow + (dx / 8) * 32 + (y % 8) * 4 + (dx % 8) / 2;
          write8(d, uint8_t(read8(d) | (dx % 2 == 0 ? level & 0xF0 : level & 0x0F)));
        }
      }
    }
  }
  if (advanceOut != 0) {
    uint32_t advance = 0;
    if (header) {
      const uint32_t widthAddress = font + SystemFontHeader::widthTable.get(font) + glyph;
      if (guestRangeMapped(widthAddress, 1)) advance = read8(widthAddress);
    }
    write32(advanceOut, advance);
  }
  frame.leave(ctx);
  return next;
}

// The 4-bit texel (c, r) of the glyph tile buffer.
uint32_t glyphTexel(uint32_t buffer, uint32_t c, uint32_t r) {
  const uint32_t word = memRead32(buffer + (r / 8) * kGlyphBufferTileRow + (r % 8) * 4 + (c / 8) * 32);
  return (word >> ((7 - c % 8) * 4)) & 0xF;
}

}  // namespace

// (frame buffer, width, height, text colour, x, y, line advance, string):
// draws the string from (x, y), breaking lines at 0x0A and before a glyph
// that would start past width - 48, until the string ends or a line would
// pass height - 24. A character that moves neither the string nor the pen,
// or a line that consumes nothing and does not move down, ends the drawing,
// since nothing after it could change.
GUEST_FUNCTION(0x800ef5f4, drawMessageText) {
  const uint32_t fb = ctx.r[3];
  const uint32_t width = ctx.r[4];
  const uint32_t height = ctx.r[5];
  const uint32_t colour = ctx.r[6];
  const uint32_t x = ctx.r[7];
  int32_t y = int32_t(ctx.r[8]);
  const int32_t advance = int32_t(ctx.r[9]);
  uint32_t s = ctx.r[10];
  GuestFrame frame = GuestFrame::enter(ctx, kGlyphBufferBytes + 8);
  const uint32_t buffer = frame.local(0);
  const uint32_t advanceWord = frame.local(kGlyphBufferBytes);
  const int32_t right = int32_t(width) - int32_t(kMarginRight);
  const int32_t bottom = int32_t(height) - int32_t(kGlyphSize);
  const uint8_t luma = read8(colour);
  const uint8_t cb = read8(colour + 1);
  const uint8_t cr = read8(colour + 2);
  while (y <= bottom) {
    int32_t pen = int32_t(x);
    uint32_t p = fb + (uint32_t(y) * width + x) * 2;
    const uint32_t lineStart = s;
    for (;;) {
      pollPoint(ctx, 0x800ef678);
      const uint32_t c = read8(s);
      if (c == 0) {
        frame.leave(ctx);
        return;
      }
      if (c == 0x0A) {
        y += advance;
        ++s;
        break;
      }
      if (pen > right) {
        if (advance <= 0 && s == lineStart) {
          frame.leave(ctx);
          return;
        }
        y += advance;
        break;
      }
      for (uint32_t i = 0; i < kGlyphBufferBytes; i += 4) memWrite32(buffer + i, 0);
      ctx.lr = 0x800ef6f0;
      const uint32_t next = drawGlyph(ctx, s, buffer, 0, kGlyphBufferWidth, advanceWord, kGlyphSize);
      const uint32_t step = memRead32(advanceWord);
      if (next == s && step == 0) {
        frame.leave(ctx);
        return;
      }
      s = next;
      for (uint32_t r = 0; r < kGlyphSize; ++r) {
        for (uint32_t col = 0; col < kGlyphSize; ++col) {
          const uint32_t v = glyphTexel(buffer, col, r);
          if (v == 0) continue;
          const uint32_t q = p + (r * width + col) * 2;
          write8(q, uint8_t(16 + ((v * luma * 239) / 255) / 15));
          const bool even = (uint32_t(pen) + col) % 2 == 0;
          write8(q - 1, even ? cr : cb);
          write8(q + 1, even ? cb : cr);
        }
      }
      pen += int32_t(step);
      p += 2 * step;
    }
  }
  frame.leave(ctx);
}

// (string position, destination, destination x, destination width w,
// advance output or 0) -> position after the character: ORs its glyph from
// the packed sheet into a tiled 4-bit destination of (w x 4) / 8 tiles per
// tile row.
GUEST_FUNCTION(0x800f0ca4, drawPackedGlyph) {
  ctx.r[3] = drawGlyph(ctx, ctx.r[3], ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], kNoRowLimit);
}

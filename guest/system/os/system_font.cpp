// The system font's encodings, its character readers and the glyph lookup.
//
// A character reader turns a string position into the font to draw from,
// the glyph index in it and the next position. Encodings 0 and 1 read single
// bytes and Shift-JIS; 3, 4 and 5 read UTF-8, UTF-16 and UTF-32 and convert
// each code point to a code of one of the two fonts.
#include "guest/system/os/font.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kBootVideoMode = 0x800000CC;
constexpr uint32_t kViFontSelect = 0xCC00206E;  // bit 0x0002: the Shift-JIS font
// The executable's glyph-index tables of the Shift-JIS font (16-bit entries).
constexpr uint32_t kShiftJisSingleByteGlyphs = 0x8034C548;  // codes 0x20-0xDF
constexpr uint32_t kShiftJisSymbolGlyphs = 0x8034C6C8;      // codes 0x8140-0x879D

struct FontCharacter {
  uint32_t font;
  uint32_t code;
  uint32_t next;
};

bool isShiftJisLead(uint32_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isShiftJisTrail(uint32_t t) { return t >= 0x40 && t <= 0xFC && t != 0x7F; }

// One character of encoding 0 or 1 (any other encoding reads nothing).
FontCharacter readByteCharacter(uint32_t encoding, uint32_t position) {
  const uint32_t c = read8(position);
  if (encoding == 0) return {memRead32(kSingleByteFont), c, c != 0 ? position + 1 : position};
  if (encoding == 1) {
    const uint32_t font = memRead32(kShiftJisFont);
    if (c == 0) return {font, 0, position};
    if (isShiftJisLead(c)) {
      const uint32_t t = read8(position + 1);
      if (isShiftJisTrail(t)) return {font, c << 8 | t, position + 2};
    }
    return {font, c, position + 1};
  }
  return {0, 0, position};
}

// Where a glyph of a font lies: the sheet address (sheets at their expanded
// size) and the cell's texel position on it.
struct GlyphPlace {
  uint32_t sheet;
  uint32_t x;
  uint32_t y;
};

GlyphPlace placeGlyph(uint32_t font, uint32_t glyph) {
  const int32_t cols = SystemFontHeader::cellsPerRow.get(font);
  const int32_t perSheet = int32_t(uint32_t(cols) * SystemFontHeader::cellRows.get(font));
  const int32_t sheet = font::divide(int32_t(glyph), perSheet);
  const int32_t k = int32_t(glyph) - sheet * perSheet;
  const int32_t row = font::divide(k, cols);
  const int32_t col = k - row * cols;
  return {font + SystemFontHeader::sheetImage.get(font) + uint32_t(sheet) * SystemFontHeader::sheetSize.get(font),
          uint32_t(col) * SystemFontHeader::cellWidth.get(font), uint32_t(row) * SystemFontHeader::cellHeight.get(font)};
}

uint32_t glyphWidth(uint32_t font, uint32_t glyph) {
  return read8(font + SystemFontHeader::widthTable.get(font) + glyph);
}

struct FontGlyph {
  uint32_t font;
  uint32_t glyph;
  uint32_t next;
};

// Calls the installed character reader.
FontGlyph readThroughReader(GuestCpuContext& ctx, uint32_t position, uint32_t fontWord, uint32_t glyphWord,
                                uint32_t returnAddress) {
  const uint32_t encoding = font::currentEncoding();
  const uint32_t next =
      guestCall(ctx, memRead32(kFontCharacterReader), returnAddress, encoding, position, fontWord, glyphWord);
  return {memRead32(fontWord), memRead32(glyphWord), next};
}

}  // namespace

uint16_t font::currentEncoding() {
  uint16_t encoding = memRead16(kFontEncoding);
  if (encoding != kEncodingUnchosen) return encoding;
  if (memRead32(kBootVideoMode) != 0)
    encoding = 0;
  else
    encoding = (read16(kViFontSelect) & 0x0002) != 0 ? 1 : 0;
  memWrite16(kFontEncoding, encoding);
  memWrite32(kFontCharacterReader, kReadFontCharacter);
  return encoding;
}

// () -> the encoding, chosen on first use.
GUEST_FUNCTION(0x800f04f0, getFontEncoding) { ctx.r[3] = font::currentEncoding(); }

// (encoding) -> previous encoding. Encodings above 5 change nothing; 3-5
// install the Unicode reader, which stays installed.
GUEST_FUNCTION(0x800f0544, setFontEncoding) {
  const uint32_t encoding = ctx.r[3];
  const uint16_t previous = font::currentEncoding();
  if (encoding <= 5) {
    memWrite16(kFontEncoding, uint16_t(encoding));
    if (encoding >= 3) memWrite32(kFontCharacterReader, kReadFontCharacterUnicode);
  }
  ctx.r[3] = previous;
}

// (Shift-JIS flag, character code) -> glyph index of the code in its font.
GUEST_FUNCTION(0x800f0218, glyphIndexForCode) {
  const uint32_t flag = ctx.r[3];
  const uint32_t code = ctx.r[4];
  uint32_t glyph = 0;
  if (flag != 1) {
    if (code >= 0x21 && code <= 0xFF) glyph = code - 0x20;
  } else if (code >= 0x20 && code <= 0xDF) {
    glyph = read16(kShiftJisSingleByteGlyphs + 2 * (code - 0x20));
  } else {
    const uint32_t lead = code >> 8;
    const uint32_t trail = code & 0xFF;
    if (isShiftJisTrail(trail)) {
      const uint32_t trailIndex = trail >= 0x80 ? trail - 0x41 : trail - 0x40;
      const uint32_t position = lead * 188 + trailIndex;
      if (code >= 0x889F && code <= 0x9872)
        glyph = position - 24866;
      else if (code >= 0x8140 && code <= 0x879D)
        glyph = read16(kShiftJisSymbolGlyphs + 2 * (position - 24252));
    }
  }
  ctx.r[3] = glyph;
}

// (encoding, position, font output, glyph output) -> next position; reads
// encodings 0 and 1, any other reads nothing and gives glyph 0.
GUEST_FUNCTION(0x800f09ec, readFontCharacter) {
  const uint32_t encoding = ctx.r[3];
  const uint32_t fontOut = ctx.r[5];
  const uint32_t glyphOut = ctx.r[6];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const FontCharacter c = readByteCharacter(encoding, ctx.r[4]);
  write32(fontOut, c.font);
  write32(glyphOut, guestCall(ctx, glyphIndexForCode, 0x800f0ac4, encoding, c.code));
  ctx.r[3] = c.next;
  frame.leave(ctx);
}

// (encoding, position, font output, glyph output) -> next position; reads
// encodings 0, 1 and 3-5. A code point is drawn from the single-byte font
// when it has a code there (below 0x80 only while ASCII is not preferred
// from the Shift-JIS font), else from the Shift-JIS font when it has one
// there; a code point neither knows is glyph 0 of the single-byte font.
GUEST_FUNCTION(0x800f0ae8, readFontCharacterUnicode) {
  const uint32_t encoding = ctx.r[3];
  const uint32_t position = ctx.r[4];
  const uint32_t fontOut = ctx.r[5];
  const uint32_t glyphOut = ctx.r[6];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t codePoint = frame.local(0);
  memWrite32(codePoint, 0);
  uint32_t flag = encoding;
  uint32_t font = 0;
  uint32_t code = 0;
  uint32_t next = position;
  if (encoding == 3) {
    next = guestCall(ctx, decodeUtf8Char, 0x800f0b40, position, codePoint);
  } else if (encoding == 4) {
    next = guestCall(ctx, decodeUtf16Char, 0x800f0b54, position, codePoint);
  } else if (encoding == 5) {
    const uint32_t u = read32(position);
    memWrite32(codePoint, u);
    next = u != 0 ? position + 4 : position;
  } else if (encoding <= 1) {
    const FontCharacter c = readByteCharacter(encoding, position);
    font = c.font;
    code = c.code;
    next = c.next;
  }
  const uint32_t u = memRead32(codePoint);
  if (u != 0) {
    font = memRead32(kSingleByteFont);
    flag = 0;
    const uint32_t single = guestCall(ctx, convertToSingleByteCode, 0x800f0bb8, u);
    if (single != 0 && (memRead32(kPreferShiftJisForAscii) == 0 || u > 0x7F)) {
      code = single;
    } else {
      code = guestCall(ctx, convertToDoubleByteCode, 0x800f0bec, u);
      if ((code & 0xFFFF) != 0) {
        flag = 1;
        font = memRead32(kShiftJisFont);
      }
    }
  }
  write32(fontOut, font);
  write32(glyphOut, guestCall(ctx, glyphIndexForCode, 0x800f0c74, flag, code & 0xFFFF));
  ctx.r[3] = next;
  frame.leave(ctx);
}

// (position, sheet output, x output, y output, advance output or 0) -> next
// position: where the glyph of the character lies in an expanded font.
GUEST_FUNCTION(0x800f1390, getGlyphLocation) {
  const uint32_t position = ctx.r[3];
  const uint32_t sheetOut = ctx.r[4];
  const uint32_t xOut = ctx.r[5];
  const uint32_t yOut = ctx.r[6];
  const uint32_t widthOut = ctx.r[7];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const FontGlyph c = readThroughReader(ctx, position, frame.local(0), frame.local(4), 0x800f13e4);
  const GlyphPlace place = placeGlyph(c.font, c.glyph);
  write32(sheetOut, place.sheet);
  write32(xOut, place.x);
  write32(yOut, place.y);
  if (widthOut != 0) write32(widthOut, glyphWidth(c.font, c.glyph));
  ctx.r[3] = c.next;
  frame.leave(ctx);
}

// (position, advance output or 0) -> next position.
GUEST_FUNCTION(0x800f14e0, getGlyphWidth) {
  const uint32_t position = ctx.r[3];
  const uint32_t widthOut = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const FontGlyph c = readThroughReader(ctx, position, frame.local(0), frame.local(4), 0x800f1528);
  if (widthOut != 0) write32(widthOut, glyphWidth(c.font, c.glyph));
  ctx.r[3] = c.next;
  frame.leave(ctx);
}

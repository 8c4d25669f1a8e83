// Message text drawn with the packed system font into a luma/chroma frame
// buffer, and the glyph copy into a tiled 4-bit buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/guest/system/os/font_images.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_os_guestTable;

using font_images::FontSpec;

namespace {

constexpr uint32_t kDrawMessageText = 0x800ef5f4;
constexpr uint32_t kDrawPackedGlyph = 0x800f0ca4;
constexpr uint32_t kFontEncoding = 0x80455248;
constexpr uint32_t kFontCharacterReader = 0x80456300;
constexpr uint32_t kSingleByteFont = 0x8045630C;

constexpr uint32_t kFont = 0x80500000;
constexpr uint32_t kText = 0x80400000;
constexpr uint32_t kTiles = 0x80410000;
constexpr uint32_t kAdvance = 0x80411000;
constexpr uint32_t kColour = 0x80412000;
constexpr uint32_t kFb = 0x80600000;
constexpr uint32_t kWidth = 80;
constexpr uint32_t kHeight = 48;
constexpr uint8_t kBackground = 0x11;
constexpr uint8_t kLuma = 235, kCb = 0x60, kCr = 0xA0;

// Glyph 1 ('!'): texels 1, 2, 3 along its top row. Glyph 2 ('"'): texel 3
// at (1, 1). Glyph 3 ('#'): texel 1 at (0, 0). Glyph 4 ('$'): texel 2 at
// (0, 0). Others blank.
uint32_t texels(uint32_t glyph, uint32_t x, uint32_t y) {
  if (glyph == 1 && y == 0 && x < 3) return x + 1;
  if (glyph == 2 && x == 1 && y == 1) return 3;
  if (glyph == 3 && x == 0 && y == 0) return 1;
  if (glyph == 4 && x == 0 && y == 0) return 2;
  return 0;
}

class TextRenderTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    installTable(guest_os_guestTable);
    memWrite16(kFontEncoding, 0);
    memWrite32(kFontCharacterReader, 0x800F09EC);
    memWrite32(kSingleByteFont, kFont);
    write8(kColour, kLuma);
    write8(kColour + 1, kCb);
    write8(kColour + 2, kCr);
    std::memset(guestPtr(kFb), kBackground, kWidth * kHeight * 2);
  }

  void loadFont(const FontSpec& spec, uint8_t advance = 8) {
    harness::writeBytes(kFont, font_images::buildPackedFont(spec, texels, [advance](uint32_t) { return advance; }));
  }

  // The 4-bit texel (c, r) of a tiled buffer with `tilesPerRow` tiles per row.
  static uint32_t tileTexel(uint32_t buffer, uint32_t c, uint32_t r, uint32_t tilesPerRow = 3) {
    const uint32_t word = read32(buffer + (r / 8) * tilesPerRow * 32 + (r % 8) * 4 + (c / 8) * 32);
    return (word >> ((7 - c % 8) * 4)) & 0xF;
  }

  uint32_t draw(const std::string& text, uint32_t x, uint32_t y, uint32_t lineAdvance) {
    harness::writeString(kText, text);
    return call(kDrawMessageText, kFb, kWidth, kHeight, kColour, x, y, lineAdvance, kText);
  }

  // The frame buffer expected after lighting pixels: {x, y, texel value}.
  struct Lit {
    uint32_t x, y, v;
  };
  static std::vector<uint8_t> expectedFrame(const std::vector<Lit>& lit) {
    std::vector<uint8_t> fb(kWidth * kHeight * 2, kBackground);
    for (const Lit& p : lit) {
      const uint32_t q = (p.y * kWidth + p.x) * 2;
      fb[q] = uint8_t(16 + ((p.v * kLuma * 239) / 255) / 15);
      fb[q - 1] = p.x % 2 == 0 ? kCr : kCb;
      fb[q + 1] = p.x % 2 == 0 ? kCb : kCr;
    }
    return fb;
  }
  static std::vector<uint8_t> frame() { return harness::readBytes(kFb, kWidth * kHeight * 2); }
};

TEST_F(TextRenderTest, PackedGlyphIntoTiles) {
  FontSpec spec;
  spec.levels[0] = 0x00;
  spec.levels[1] = 0x1E;
  spec.levels[2] = 0x2D;
  spec.levels[3] = 0x3C;
  loadFont(spec, 9);
  for (uint32_t dx0 : {0u, 3u, 16u}) {
    SCOPED_TRACE(dx0);
    std::memset(guestPtr(kTiles), 0, 288);
    harness::writeString(kText, "!");
    EXPECT_EQ(call(kDrawPackedGlyph, kText, kTiles, dx0, 6u, kAdvance), kText + 1);
    EXPECT_EQ(read32(kAdvance), 9u);
    for (uint32_t r = 0; r < 24; ++r)
      for (uint32_t c = 0; c < 24; ++c) {
        uint32_t expected = 0;
        if (c >= dx0 && c < dx0 + 8 && r < 8) {
          const uint8_t level = spec.levels[texels(1, c - dx0, r)];
          expected = c % 2 == 0 ? level >> 4 : level & 0xF;  // even columns take the high nibble
        }
        ASSERT_EQ(tileTexel(kTiles, c, r), expected) << c << "," << r;
      }
  }
}

TEST_F(TextRenderTest, PackedGlyphsAreOredIntoTheDestination) {
  FontSpec spec;
  loadFont(spec);
  std::memset(guestPtr(kTiles), 0, 288);
  harness::writeString(kText, "!$");
  write32(kAdvance, 0x12345678);
  EXPECT_EQ(call(kDrawPackedGlyph, kText, kTiles, 0u, 6u, 0u), kText + 1);
  EXPECT_EQ(call(kDrawPackedGlyph, kText + 1, kTiles, 0u, 6u, 0u), kText + 2);
  EXPECT_EQ(read32(kAdvance), 0x12345678u);  // no advance output
  EXPECT_EQ(tileTexel(kTiles, 0, 0), 0x5u | 0xAu);
  EXPECT_EQ(tileTexel(kTiles, 1, 0), 0xAu);
  // Drawing a glyph again over itself changes nothing.
  const auto before = harness::readBytes(kTiles, 288);
  call(kDrawPackedGlyph, kText, kTiles, 0u, 6u, 0u);
  EXPECT_EQ(harness::readBytes(kTiles, 288), before);
}

TEST_F(TextRenderTest, PackedGlyphOnASecondSheetAndAWiderDestination) {
  FontSpec spec;
  spec.cellsPerRow = 1;
  spec.cellRows = 1;
  spec.sheets = 4;
  spec.sheetWidth = 8;
  loadFont(spec);
  std::memset(guestPtr(kTiles), 0, 8 * 32);
  harness::writeString(kText, "\"");  // glyph 2: the third sheet
  call(kDrawPackedGlyph, kText, kTiles, 40u, 16u, 0u);
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 64; ++c) ASSERT_EQ(tileTexel(kTiles, c, r, 8), c == 41 && r == 1 ? 0xFu : 0u) << c;
}

TEST_F(TextRenderTest, GlyphsThatCannotBeCopiedAreSkipped) {
  struct Case {
    const char* name;
    FontSpec spec;
    bool fontLoaded;
    uint32_t advance;
  };
  FontSpec wide;
  wide.cellWidth = 32;
  wide.sheetWidth = 128;
  FontSpec noCells;
  noCells.cellsPerRow = 0;
  FontSpec noRows;
  noRows.cellRows = 0;
  // Fonts without cells have no width table either: the width byte read
  // belongs to their (blank) sheet.
  const Case cases[] = {{"no font", FontSpec{}, false, 0}, {"cell wider than the buffer", wide, true, 8},
                        {"no cells per row", noCells, true, 0}, {"no cell rows", noRows, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(guestPtr(kFont), 0, 0x1000);
    if (c.fontLoaded) {
      harness::writeBytes(kFont, font_images::buildPackedFont(c.spec, [](uint32_t, uint32_t, uint32_t) { return 3u; },
                                                              [](uint32_t) { return uint8_t(8); }));
    }
    memWrite32(kSingleByteFont, c.fontLoaded ? kFont : 0);
    std::memset(guestPtr(kTiles), 0xEE, 0x400);
    harness::writeString(kText, "!");
    EXPECT_EQ(call(kDrawPackedGlyph, kText, kTiles, 0u, 6u, kAdvance), kText + 1);
    EXPECT_EQ(harness::readBytes(kTiles, 0x400), std::vector<uint8_t>(0x400, 0xEE));
    EXPECT_EQ(read32(kAdvance), c.advance);
    // The message text consumes the string and draws nothing.
    harness::writeString(kText, "!!!");
    call(kDrawMessageText, kFb, kWidth, kHeight, kColour, 2u, 0u, 24u, kText);
    EXPECT_EQ(frame(), expectedFrame({}));
  }
}

TEST_F(TextRenderTest, TallCellsStayInsideTheGlyphBuffer) {
  FontSpec tall;
  tall.cellHeight = 32;
  harness::writeBytes(kFont, font_images::buildPackedFont(tall, [](uint32_t, uint32_t, uint32_t) { return 3u; },
                                                          [](uint32_t) { return uint8_t(8); }));
  // Everything above the caller's stack pointer but the saved LR stays.
  const uint32_t sp = ctx.r[1];
  std::memset(guestPtr(sp + 8), 0xCC, 0x100);
  draw("!", 2, 0, 24);
  EXPECT_EQ(frame(), expectedFrame({}));
  EXPECT_EQ(harness::readBytes(sp + 8, 0x100), std::vector<uint8_t>(0x100, 0xCC));
}

TEST_F(TextRenderTest, TextPixelsAndTheirChroma) {
  loadFont(FontSpec{});
  draw("!\"", 2, 0, 24);
  // '!' at pen 2 (texels 5, 10, 15 at x 2-4), '"' at pen 10 (15 at 11, 1).
  EXPECT_EQ(frame(), expectedFrame({{2, 0, 5}, {3, 0, 10}, {4, 0, 15}, {11, 1, 15}}));
  // A pixel of luma 236 from texel 15 and colour luma 235.
  EXPECT_EQ(read8(kFb + 4 * 2), 236);
  EXPECT_EQ(read8(kFb + 2 * 2), 89);
  EXPECT_EQ(read8(kFb + 3 * 2), 162);
}

TEST_F(TextRenderTest, OddPenPositions) {
  loadFont(FontSpec{}, 7);
  draw("##", 3, 2, 24);
  EXPECT_EQ(frame(), expectedFrame({{3, 2, 5}, {10, 2, 5}}));
}

TEST_F(TextRenderTest, LinesWrapBeforeAPenPastTheRightMargin) {
  loadFont(FontSpec{});
  // Right margin 32: pens 8, 16, 24 and 32 on the first line, four more on
  // the second line 24 below; a third line would pass the bottom (24).
  draw("#########", 8, 0, 24);
  EXPECT_EQ(frame(), expectedFrame({{8, 0, 5}, {16, 0, 5}, {24, 0, 5}, {32, 0, 5}, {8, 24, 5}, {16, 24, 5},
                                    {24, 24, 5}, {32, 24, 5}}));
}

TEST_F(TextRenderTest, LineBreaksAndTheBottom) {
  loadFont(FontSpec{});
  draw("#\n#\n#", 4, 0, 24);
  EXPECT_EQ(frame(), expectedFrame({{4, 0, 5}, {4, 24, 5}}));
  std::memset(guestPtr(kFb), kBackground, kWidth * kHeight * 2);
  draw("#\n", 4, 0, 10);
  EXPECT_EQ(frame(), expectedFrame({{4, 0, 5}}));
  std::memset(guestPtr(kFb), kBackground, kWidth * kHeight * 2);
  draw("#", 4, 25, 10);  // below the last line that fits
  EXPECT_EQ(frame(), expectedFrame({}));
}

TEST_F(TextRenderTest, AZeroByteEndsTheText) {
  loadFont(FontSpec{});
  memWrite16(kFontEncoding, 4);
  memWrite32(kFontCharacterReader, 0x800F0AE8);
  harness::writeBytes(kText, {0x00, 0x23, 0x00, 0x00});
  call(kDrawMessageText, kFb, kWidth, kHeight, kColour, 2u, 0u, 24u, kText);
  EXPECT_EQ(frame(), expectedFrame({}));
}

TEST_F(TextRenderTest, TextThatCannotMoveOnEnds) {
  loadFont(FontSpec{});
  // Encoding 2 reads nothing and names no font: nothing moves.
  memWrite16(kFontEncoding, 2);
  for (uint32_t lineAdvance : {0u, 10u}) {
    draw("#", 2, 0, lineAdvance);
    EXPECT_EQ(frame(), expectedFrame({}));
  }
  // A glyph of width 0 that consumes nothing.
  memWrite16(kFontEncoding, 0);
  harness::writeBytes(kFont, font_images::buildPackedFont(FontSpec{}, texels, [](uint32_t) { return uint8_t(0); }));
  memWrite16(kFontEncoding, 2);
  draw("#", 2, 0, 10);
  EXPECT_EQ(frame(), expectedFrame({}));
  // Starting past the right margin with no line advance: the wrap neither
  // consumes nor moves down.
  memWrite16(kFontEncoding, 0);
  draw("#", 40, 0, 0);
  EXPECT_EQ(frame(), expectedFrame({}));
  // With a line advance the wrap moves down to the bottom.
  draw("#", 40, 0, 10);
  EXPECT_EQ(frame(), expectedFrame({}));
}

}  // namespace

// Loading the system fonts: boot-ROM reads, decompression, the Shift-JIS
// glyph patch, the two front ends and the expansion of the sheets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/guest/system/os/font_images.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_os_guestTable;

using font_images::FontSpec;

namespace {

constexpr uint32_t kDecompressFontImage = 0x800f034c;
constexpr uint32_t kLoadRomFont = 0x800f05c4;
constexpr uint32_t kLoadPackedFonts = 0x800f08c4;
constexpr uint32_t kInitFonts = 0x800f11a0;
constexpr uint32_t kExpandFontSheets = 0x800f0f34;
constexpr uint32_t kReadRom = 0x800f3644;

constexpr uint32_t kFontEncoding = 0x80455248;
constexpr uint32_t kShiftJisFont = 0x80456308;
constexpr uint32_t kSingleByteFont = 0x8045630C;
constexpr uint32_t kSingleByteGlyphs = 0x8034C548;
constexpr uint32_t kPatchValues = 0x80458728;

constexpr uint32_t kShiftJisRom = 0x1AFF00;
constexpr uint32_t kSingleByteRom = 0x1FCF00;

constexpr uint32_t kDest = 0x80700000;
constexpr uint32_t kBuffer = 0x80800000;
constexpr uint32_t kArea = 0x80900000;
constexpr uint8_t kGuard = 0xEE;

uint32_t texelPattern(uint32_t glyph, uint32_t x, uint32_t y) { return (x + 2 * y + glyph) % 4; }
uint8_t widthPattern(uint32_t glyph) { return uint8_t(glyph % 7 + 3); }

std::vector<uint8_t> header(uint32_t total, uint32_t refs, uint32_t lits) {
  std::vector<uint8_t> b(16, 0);
  b[0] = 0x59;
  b[1] = 0x61;
  b[2] = 0x79;
  b[3] = 0x30;
  font_images::put32(b, 4, total);
  font_images::put32(b, 8, refs);
  font_images::put32(b, 12, lits);
  return b;
}

// An image from its control words, back-reference bytes and literals.
std::vector<uint8_t> image(uint32_t total, const std::vector<uint32_t>& control, const std::vector<uint8_t>& refs,
                           const std::vector<uint8_t>& lits) {
  const uint32_t refsAt = 16 + 4 * uint32_t(control.size());
  const uint32_t litsAt = refsAt + uint32_t(refs.size());
  std::vector<uint8_t> b = header(total, refsAt, litsAt);
  b.resize(litsAt + lits.size());
  for (size_t i = 0; i < control.size(); ++i) font_images::put32(b, 16 + 4 * i, control[i]);
  std::copy(refs.begin(), refs.end(), b.begin() + refsAt);
  std::copy(lits.begin(), lits.end(), b.begin() + litsAt);
  return b;
}

class FontLoadTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    installTable(guest_os_guestTable);
    rom.assign(0x200000, 0);
    installFake(kReadRom, [this](GuestCpuContext& c) {
      const uint32_t buffer = c.r[3], length = c.r[4], offset = c.r[5];
      reads.push_back({offset, length});
      if (failuresLeft > 0) {
        --failuresLeft;
        c.r[3] = 0;
        return;
      }
      for (uint32_t i = 0; i < length; ++i) write8(buffer + i, rom.at(offset + i));
      c.r[3] = 1;
    });
    memWrite16(kFontEncoding, 0xFFFF);
    memWrite32(0x800000CC, 1);  // encoding 0 when chosen
    memWrite16(kSingleByteGlyphs + 2 * (0x54 - 0x20), 5);
    for (uint32_t i = 0; i < 4; ++i) memWrite16(kPatchValues + 2 * i, uint16_t(0xA000 + i));
  }

  void putRom(uint32_t offset, const std::vector<uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), rom.begin() + offset); }
  void guard(uint32_t address, uint32_t bytes) { std::memset(guestPtr(address), kGuard, bytes); }
  bool untouched(uint32_t address, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
      if (read8(address + i) != kGuard) return false;
    return true;
  }

  struct Read {
    uint32_t offset, length;
  };
  std::vector<uint8_t> rom;
  std::vector<Read> reads;
  int failuresLeft = 0;
};

TEST_F(FontLoadTest, DecompressionCases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::vector<uint8_t> output;
  };
  std::vector<uint8_t> repeated(274, 'Q');
  std::vector<uint8_t> pattern;
  for (int i = 0; i < 20; ++i) pattern.push_back(uint8_t("abc"[i % 3]));
  const Case cases[] = {
      {"literals only", image(7, {0xFFFFFFFF}, {}, {'A', 'B', 'C', 'D', 'E', 'F', 'G'}),
       {'A', 'B', 'C', 'D', 'E', 'F', 'G'}},
      {"distance 0 repeats the last byte", image(7, {0x80000000}, {0x40, 0x00}, {'Z'}), std::vector<uint8_t>(7, 'Z')},
      {"length byte 0xFF copies 273", image(274, {0x80000000}, {0x00, 0x00}, {'Q', 0xFF}), repeated},
      {"a copy of the bytes three back", image(20, {0xE0000000}, {0xF0, 0x02}, {'a', 'b', 'c'}),
       pattern},
      {"the last copy stops at the size", image(5, {0x80000000}, {0xF0, 0x00}, {'a'}), std::vector<uint8_t>(5, 'a')},
      {"control words span several words",
       image(40, {0xFFFFFFFF, 0xFF000000}, {}, std::vector<uint8_t>(40, 'x')), std::vector<uint8_t>(40, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::writeBytes(kBuffer, c.image);
    guard(kDest, 0x400);
    call(kDecompressFontImage, kBuffer, kDest);
    EXPECT_EQ(harness::readBytes(kDest, c.output.size()), c.output);
    EXPECT_TRUE(untouched(kDest + uint32_t(c.output.size()), 0x400 - uint32_t(c.output.size())));
  }
}

TEST_F(FontLoadTest, MalformedImagesStopWithinTheirBounds) {
  // Tables that begin where the 0x3000 bytes read from the ROM end.
  std::vector<uint8_t> refsPastTheRead = header(16, 0x3000, 0x2FFF);
  refsPastTheRead.resize(0x3000, 0);
  font_images::put32(refsPastTheRead, 16, 0x80000000);
  refsPastTheRead[0x2FFF] = 'z';
  std::vector<uint8_t> litsPastTheRead = header(16, 20, 0x3000);
  litsPastTheRead.resize(20);
  font_images::put32(litsPastTheRead, 16, 0xFFFFFFFF);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    uint32_t written;  // bytes of output produced before the fault
  };
  const Case cases[] = {
      {"a reference before the output", image(16, {0x00000000}, {0x00, 0x04}, {}), 0},
      {"a reference past the first bytes", image(16, {0xC0000000}, {0x00, 0x02}, {'a', 'b'}), 2},
      {"references past the image", refsPastTheRead, 1},
      {"literals past the image", litsPastTheRead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is all the ROM holds: after it, the read stops.
    rom.assign(0x200000, 0);
    putRom(kSingleByteRom, c.image);
    guard(kDest, 0x100);
    EXPECT_EQ(call(kLoadRomFont, kBuffer, 0u, kDest), 0u);
    EXPECT_TRUE(untouched(kDest + c.written, 0x100 - c.written));
  }
}

TEST_F(FontLoadTest, ImagesAreReadOnlyAsFarAsTheRomRead) {
  // Control words that call for literals beyond the 0x3000 bytes read: the
  // bytes after the buffer would supply them, but are not part of the image.
  std::vector<uint8_t> img = image(0x4000, std::vector<uint32_t>(0x200, 0xFFFFFFFF), {}, {});
  img.resize(0x3000, 'L');
  putRom(kSingleByteRom, img);
  std::memset(guestPtr(kBuffer + 0x3000), 'M', 0x2000);
  guard(kDest, 0x5000);
  EXPECT_EQ(call(kLoadRomFont, kBuffer, 0u, kDest), 0u);
  const uint32_t literals = 0x3000 - (16 + 4 * 0x200);
  EXPECT_EQ(read8(kDest + literals - 1), 'L');
  EXPECT_TRUE(untouched(kDest + literals, 0x5000 - literals));
}

TEST_F(FontLoadTest, LoadsAFontInPiecesWithRetries) {
  FontSpec spec;
  const auto packed = font_images::buildPackedFont(spec, texelPattern, widthPattern);
  putRom(kSingleByteRom, font_images::compress(packed));
  failuresLeft = 2;
  guard(kDest, uint32_t(packed.size()) + 64);
  EXPECT_EQ(call(kLoadRomFont, kBuffer, 0u, kDest), packed.size());
  EXPECT_EQ(harness::readBytes(kDest, packed.size()), packed);
  EXPECT_TRUE(untouched(kDest + uint32_t(packed.size()), 64));
  // 48 pieces of 256 bytes, the first read three times.
  ASSERT_EQ(reads.size(), 50u);
  for (size_t i = 0; i < reads.size(); ++i) {
    const uint32_t piece = i < 3 ? 0 : uint32_t(i - 2);
    EXPECT_EQ(reads[i].offset, kSingleByteRom + 256 * piece);
    EXPECT_EQ(reads[i].length, 256u);
  }
}

TEST_F(FontLoadTest, UnusableRomImagesLoadNothing) {
  FontSpec spec;
  const auto packed = font_images::buildPackedFont(spec, texelPattern, widthPattern);
  struct Case {
    const char* name;
    std::vector<uint8_t> rom;
    uint32_t dest;
  };
  auto badMagic = font_images::compress(packed);
  badMagic[2] = 0x7A;
  auto zeroSize = font_images::compress(packed);
  font_images::put32(zeroSize, 4, 0);
  const Case cases[] = {
      {"no font in the ROM", std::vector<uint8_t>(16, 0), kDest},
      {"wrong magic", badMagic, kDest},
      {"size 0", zeroSize, kDest},
      {"no room before the buffer", font_images::compress(packed), kBuffer - uint32_t(packed.size()) + 1},
      {"destination inside the buffer", font_images::compress(packed), kBuffer + 0x100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rom.assign(0x200000, 0);
    putRom(kSingleByteRom, c.rom);
    guard(c.dest, uint32_t(packed.size()));
    EXPECT_EQ(call(kLoadRomFont, kBuffer, 0u, c.dest), 0u);
    if (c.dest < kBuffer) {
      EXPECT_TRUE(untouched(c.dest, std::min(uint32_t(packed.size()), kBuffer - c.dest)));
    }
  }
}

TEST_F(FontLoadTest, ShiftJisFontGetsItsGlyphPatch) {
  struct Case {
    uint16_t cellWidth;
    uint32_t firstRowOffset;  // of the patched rows, from the sheet image
  };
  // Glyph 5 is cell (1, 1) of 4 x 2; the packed tile row is 64 bytes.
  const Case cases[] = {{8, 64 + 16 + 4 * 2}, {4, 64 + 0 + 4 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cellWidth);
    FontSpec spec;
    spec.cellWidth = c.cellWidth;
    auto packed = font_images::buildPackedFont(spec, texelPattern, widthPattern);
    putRom(kShiftJisRom, font_images::compress(packed));
    EXPECT_EQ(call(kLoadRomFont, kBuffer, 1u, kDest), packed.size());
    const uint32_t sheet = kDest + font_images::imageOffset(spec);
    // x0 = 4 leaves the first row's word one byte further on.
    const uint32_t shift = c.cellWidth == 4 ? 1 : 0;
    // (The first row's high byte; a shifted word's low byte is overwritten
    // by the second row.)
    EXPECT_EQ(read8(sheet + c.firstRowOffset + shift), 0xA0);
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(read16(sheet + c.firstRowOffset + 2 * i), 0xA000 + i);
    // Everything else is as decompressed.
    auto patched = harness::readBytes(kDest, packed.size());
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = font_images::imageOffset(spec) + c.firstRowOffset + 2 * i + (i == 0 ? shift : 0);
      patched[at] = packed[at];
      patched[at + 1] = packed[at + 1];
    }
    EXPECT_EQ(patched, packed);
  }
}

TEST_F(FontLoadTest, PackedFontsOfEachEncoding) {
  FontSpec single;
  FontSpec shiftJis;
  shiftJis.cellWidth = 16;
  shiftJis.cellHeight = 16;
  shiftJis.sheetWidth = 64;
  const auto singlePacked = font_images::buildPackedFont(single, texelPattern, widthPattern);
  const auto shiftJisPacked = font_images::buildPackedFont(shiftJis, texelPattern, widthPattern);
  putRom(kSingleByteRom, font_images::compress(singlePacked));
  putRom(kShiftJisRom, font_images::compress(shiftJisPacked));
  const uint32_t n = uint32_t(singlePacked.size());
  const uint32_t m = uint32_t(shiftJisPacked.size());
  struct Case {
    uint16_t encoding;
    uint32_t result;
    uint32_t singleFont, shiftJisFont;
  };
  const Case cases[] = {{0, n, kDest, 0}, {1, m, 0, kDest}, {3, n + m, kDest, kDest + n},
                        {5, n + m, kDest, kDest + n}, {2, 0, 0, 0}, {6, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    memWrite16(kFontEncoding, c.encoding);
    memWrite32(kSingleByteFont, 0);
    memWrite32(kShiftJisFont, 0);
    reads.clear();
    EXPECT_EQ(call(kLoadPackedFonts, kDest, kBuffer), c.result);
    EXPECT_EQ(memRead32(kSingleByteFont), c.singleFont);
    EXPECT_EQ(memRead32(kShiftJisFont), c.shiftJisFont);
    if (c.singleFont != 0) {
      EXPECT_EQ(harness::readBytes(c.singleFont, 48), std::vector<uint8_t>(singlePacked.begin(), singlePacked.begin() + 48));
    }
    if (c.shiftJisFont != 0) {
      EXPECT_EQ(read16(c.shiftJisFont + 16), 16);
    }
    if (c.result == 0) {
      EXPECT_TRUE(reads.empty());
    }
  }
}

TEST_F(FontLoadTest, PackedFontsStopAtAMissingSingleByteFont) {
  memWrite16(kFontEncoding, 4);
  EXPECT_EQ(call(kLoadPackedFonts, kDest, kBuffer), 0u);
  EXPECT_EQ(memRead32(kSingleByteFont), kDest);
  EXPECT_EQ(memRead32(kShiftJisFont), 0u);
}

// The 4-bit texel (x, y) of an expanded sheet.
uint32_t expandedTexel(uint32_t sheet, const FontSpec& s, uint32_t x, uint32_t y) {
  const uint32_t tileRow = font_images::packedTileRow(s) * 2;
  const uint8_t b = read8(sheet + (y / 8) * tileRow + (x / 8) * 32 + (y % 8) * 4 + (x % 8) / 2);
  return x % 2 == 0 ? b >> 4 : b & 0xF;
}

TEST_F(FontLoadTest, InitFontsExpandsInPlace) {
  FontSpec single;  // image right after 48 + 8 width bytes: offset 56
  FontSpec shiftJis;
  shiftJis.format = 2;
  shiftJis.imageOffset = 64;  // already aligned
  putRom(kSingleByteRom, font_images::compress(font_images::buildPackedFont(single, texelPattern, widthPattern)));
  putRom(kShiftJisRom, font_images::compress(font_images::buildPackedFont(shiftJis, texelPattern, widthPattern)));
  memWrite16(kFontEncoding, 3);
  EXPECT_EQ(call(kInitFonts, kArea), 1u);
  const uint32_t sjis = kArea + 0x20120;
  EXPECT_EQ(memRead32(kSingleByteFont), kArea);
  EXPECT_EQ(memRead32(kShiftJisFont), sjis);
  EXPECT_EQ(read32(kArea + 36), 64u);  // moved up to the 32-byte boundary
  EXPECT_EQ(read32(sjis + 36), 64u);
  // Every texel through the level table: 4 bits (level nibbles) and 8 bits.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const uint32_t glyph = (y / 8) * 4 + x / 8;
      const uint32_t t = texelPattern(glyph, x % 8, y % 8);
      ASSERT_EQ(expandedTexel(kArea + 64, single, x, y), 5 * t) << x << "," << y;
      const uint32_t tileRow = font_images::packedTileRow(shiftJis) * 4;
      if (x / 8 == 1 && y >= 12) continue;  // the patched rows of glyph 5
      ASSERT_EQ(read8(sjis + 64 + (y / 8) * tileRow + (x / 8) * 64 + (y % 8) * 8 + x % 8), shiftJis.levels[t]);
    }
}

TEST_F(FontLoadTest, InitFontsOfEachEncoding) {
  FontSpec spec;
  putRom(kSingleByteRom, font_images::compress(font_images::buildPackedFont(spec, texelPattern, widthPattern)));
  putRom(kShiftJisRom, font_images::compress(font_images::buildPackedFont(spec, texelPattern, widthPattern)));
  struct Case {
    uint16_t encoding;
    uint32_t singleFont, shiftJisFont, firstBuffer;
  };
  const Case cases[] = {{0, kArea, 0, kArea + 0x1D120}, {1, 0, kArea, kArea + 0xD3F00}, {2, 0, 0, 0}, {7, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    memWrite16(kFontEncoding, c.encoding);
    memWrite32(kSingleByteFont, 0);
    memWrite32(kShiftJisFont, 0);
    reads.clear();
    EXPECT_EQ(call(kInitFonts, kArea), 1u);
    EXPECT_EQ(memRead32(kSingleByteFont), c.singleFont);
    EXPECT_EQ(memRead32(kShiftJisFont), c.shiftJisFont);
    EXPECT_EQ(reads.empty(), c.firstBuffer == 0);
    if (c.firstBuffer != 0) {
      EXPECT_EQ(read32(kArea + 36), 64u);
    }
  }
}

TEST_F(FontLoadTest, InitFontsRefusesFontsThatLeaveTheirRegion) {
  // An 8-bit font whose expanded sheets would pass the compressed data.
  FontSpec big;
  big.format = 2;
  big.sheets = 0x1D120 / (font_images::packedSheetBytes(big) * 4) + 1;
  putRom(kSingleByteRom, font_images::compress(font_images::buildPackedFont(big, texelPattern, widthPattern)));
  memWrite16(kFontEncoding, 0);
  EXPECT_EQ(call(kInitFonts, kArea), 0u);
  EXPECT_EQ(memRead32(kSingleByteFont), kArea);
  EXPECT_EQ(read32(kArea + 36), font_images::imageOffset(big));
  // And with no font at all.
  rom.assign(0x200000, 0);
  EXPECT_EQ(call(kInitFonts, kArea), 0u);
}

TEST_F(FontLoadTest, ExpandFontSheetsLeavesOtherFormats) {
  FontSpec spec;
  spec.format = 1;
  const auto packed = font_images::buildPackedFont(spec, texelPattern, widthPattern);
  harness::writeBytes(kDest, packed);
  call(kExpandFontSheets, kDest, kDest + font_images::imageOffset(spec), kDest + 64);
  EXPECT_EQ(harness::readBytes(kDest, packed.size()), packed);
}

}  // namespace

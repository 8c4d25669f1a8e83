// The system font's encodings, character readers and glyph lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_devices.h"
#include "tests/guest/system/os/font_images.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable guest_os_guestTable;

namespace {

constexpr uint32_t kGlyphIndexForCode = 0x800f0218;
constexpr uint32_t kGetFontEncoding = 0x800f04f0;
constexpr uint32_t kSetFontEncoding = 0x800f0544;
constexpr uint32_t kReadFontCharacter = 0x800f09ec;
constexpr uint32_t kReadFontCharacterUnicode = 0x800f0ae8;
constexpr uint32_t kGetGlyphLocation = 0x800f1390;
constexpr uint32_t kGetGlyphWidth = 0x800f14e0;

constexpr uint32_t kFontEncoding = 0x80455248;
constexpr uint32_t kFontCharacterReader = 0x80456300;
constexpr uint32_t kPreferShiftJisForAscii = 0x80456304;
constexpr uint32_t kShiftJisFont = 0x80456308;
constexpr uint32_t kSingleByteFont = 0x8045630C;
constexpr uint32_t kBootVideoMode = 0x800000CC;
constexpr uint32_t kViFontSelect = 0xCC00206E;
constexpr uint32_t kSingleByteGlyphs = 0x8034C548;
constexpr uint32_t kSymbolGlyphs = 0x8034C6C8;
constexpr uint32_t kCodePages = 0x80358BB0;  // code point page -> Shift-JIS code page

constexpr uint32_t kSingleFontAddress = 0x80500000;
constexpr uint32_t kShiftJisFontAddress = 0x80600000;
constexpr uint32_t kText = 0x80400000;
constexpr uint32_t kOut = 0x80410000;  // font word, glyph word, x, y, width
constexpr uint32_t kPage00 = 0x80420000;
constexpr uint32_t kPage30 = 0x80420200;

class SystemFontTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    installTable(guest_os_guestTable);
    memWrite16(kFontEncoding, 0xFFFF);
    memWrite32(kSingleByteFont, kSingleFontAddress);
    memWrite32(kShiftJisFont, kShiftJisFontAddress);
    // The executable's tables: a few Shift-JIS glyph entries and the code
    // pages of U+00xx and U+30xx.
    memWrite16(kSingleByteGlyphs + 2 * (0x41 - 0x20), 0x0123);
    memWrite16(kSingleByteGlyphs + 2 * (0x54 - 0x20), 0x0077);
    memWrite16(kSymbolGlyphs + 2 * 0, 0x0201);
    memWrite16(kSymbolGlyphs + 2 * 283, 0x0283);
    memWrite16(kSymbolGlyphs + 2 * 1220, 0x0999);
    memWrite32(kCodePages + 4 * 0x00, kPage00);
    memWrite16(kPage00 + 2 * 0x41, 0x8260);
    memWrite32(kCodePages + 4 * 0x30, kPage30);
    memWrite16(kPage30 + 2 * 0x42, 0x82A0);
  }

  void setEncoding(uint32_t e) { call(kSetFontEncoding, e); }

  struct Read {
    uint32_t advance;
    uint32_t font;
    uint32_t glyph;
  };
  Read read(uint32_t reader, uint32_t encoding, const std::vector<uint8_t>& bytes) {
    harness::writeBytes(kText, bytes);
    write32(kOut, 0xEEEEEEEE);
    write32(kOut + 4, 0xEEEEEEEE);
    const uint32_t next = call(reader, encoding, kText, kOut, kOut + 4);
    return {next - kText, read32(kOut), read32(kOut + 4)};
  }
};

TEST_F(SystemFontTest, EncodingIsChosenOnFirstUse) {
  struct Case {
    uint32_t videoMode;
    uint16_t select;
    uint32_t encoding;
    bool readsRegister;
  };
  const Case cases[] = {{1, 0x0002, 0, false}, {0, 0x0002, 1, true}, {0, 0x0000, 0, true}, {0, 0xFFFD, 0, true}};
  for (const Case& c : cases) {
    memWrite16(kFontEncoding, 0xFFFF);
    memWrite32(kFontCharacterReader, 0);
    memWrite32(kBootVideoMode, c.videoMode);
    fake_devices::reset();
    fake_devices::state().read = [&](uint32_t address, unsigned) { return address == kViFontSelect ? c.select : 0u; };
    EXPECT_EQ(call(kGetFontEncoding), c.encoding);
    EXPECT_EQ(memRead16(kFontEncoding), c.encoding);
    EXPECT_EQ(memRead32(kFontCharacterReader), kReadFontCharacter);
    EXPECT_EQ(!fake_devices::state().accesses.empty(), c.readsRegister);
    // Chosen once: later calls keep it.
    fake_devices::state().accesses.clear();
    EXPECT_EQ(call(kGetFontEncoding), c.encoding);
    EXPECT_TRUE(fake_devices::state().accesses.empty());
  }
}

TEST_F(SystemFontTest, SettingTheEncodingKeepsTheUnicodeReader) {
  memWrite32(kBootVideoMode, 1);
  EXPECT_EQ(call(kSetFontEncoding, 1u), 0u);  // chosen first, then set
  EXPECT_EQ(memRead32(kFontCharacterReader), kReadFontCharacter);
  EXPECT_EQ(call(kSetFontEncoding, 3u), 1u);
  EXPECT_EQ(memRead32(kFontCharacterReader), 0x800F0AE8u);
  EXPECT_EQ(call(kSetFontEncoding, 1u), 3u);
  EXPECT_EQ(memRead32(kFontCharacterReader), 0x800F0AE8u);
  EXPECT_EQ(call(kSetFontEncoding, 6u), 1u);  // ignored
  EXPECT_EQ(call(kSetFontEncoding, 0xFFFFu), 1u);
  EXPECT_EQ(call(kGetFontEncoding), 1u);
}

TEST_F(SystemFontTest, GlyphIndexForCode) {
  struct Case {
    uint32_t flag, code, glyph;
  };
  const Case cases[] = {
      {0, 0x20, 0},       {0, 0x21, 1},          {0, 0x41, 0x21},       {0, 0xFF, 0xDF},   {0, 0x100, 0},
      {0, 0x1F, 0},       {2, 0x41, 0x21},       {1, 0x41, 0x0123},     {1, 0x54, 0x0077}, {1, 0x20, 0},
      {1, 0x889F, 796},   {1, 0x9872, 3760},     {1, 0x9873, 0},        {1, 0x8940, 890},
      {1, 0x8980, 953},  {1, 0x897F, 0},        {1, 0x8140, 0x0201},   {1, 0x82A0, 0x0283},
      {1, 0x879D, 0x0999}, {1, 0x879E, 0},       {1, 0x8100, 0},        {1, 0xE040, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(kGlyphIndexForCode, c.flag, c.code), c.glyph) << c.flag << " " << std::hex << c.code;
}

TEST_F(SystemFontTest, ByteReaders) {
  struct Case {
    uint32_t encoding;
    std::vector<uint8_t> bytes;
    uint32_t advance, font, glyph;
  };
  const Case cases[] = {
      {0, {0x41, 0}, 1, kSingleFontAddress, 0x21},
      {0, {0x82, 0xA0}, 1, kSingleFontAddress, 0x62},  // single bytes only
      {0, {0x00}, 0, kSingleFontAddress, 0},
      {1, {0x82, 0xA0}, 2, kShiftJisFontAddress, 0x0283},
      {1, {0x41, 0x42}, 1, kShiftJisFontAddress, 0x0123},
      {1, {0x81, 0x7F}, 1, kShiftJisFontAddress, 0},   // no trail: the lead byte alone
      {1, {0x81, 0x00}, 1, kShiftJisFontAddress, 0},
      {1, {0x00, 0x41}, 0, kShiftJisFontAddress, 0},
      {2, {0x41, 0x42}, 0, 0, 0},                      // reads nothing
  };
  for (uint32_t reader : {kReadFontCharacter, kReadFontCharacterUnicode})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << reader << " encoding " << c.encoding);
      const Read r = read(reader, c.encoding, c.bytes);
      EXPECT_EQ(r.advance, c.advance);
      EXPECT_EQ(r.font, c.font);
      EXPECT_EQ(r.glyph, c.glyph);
    }
}

TEST_F(SystemFontTest, UnicodeReader) {
  struct Case {
    uint32_t encoding;
    std::vector<uint8_t> bytes;
    uint32_t preferShiftJis;
    uint32_t advance, font, glyph;
  };
  const Case cases[] = {
      {3, {0x41, 0}, 0, 1, kSingleFontAddress, 0x21},
      {3, {0x41, 0}, 1, 1, kShiftJisFontAddress, 0},          // 0x8260 has no glyph here
      {3, {0xC3, 0xA9}, 1, 2, kSingleFontAddress, 0xE9 - 0x20},  // above 0x7F stays single-byte
      {3, {0xE3, 0x81, 0x82}, 0, 3, kShiftJisFontAddress, 0x0283},
      {3, {0xE2, 0x82, 0xAC}, 0, 3, kSingleFontAddress, 0},   // known to neither font
      {3, {0x00}, 0, 0, 0, 0},
      {4, {0x30, 0x42}, 0, 2, kShiftJisFontAddress, 0x0283},
      {4, {0x00, 0x5A}, 0, 2, kSingleFontAddress, 0x3A},
      {5, {0x00, 0x00, 0x30, 0x42}, 0, 4, kShiftJisFontAddress, 0x0283},
      {5, {0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
      {6, {0x41, 0x00}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << " first byte " << std::hex << int(c.bytes[0]));
    memWrite32(kPreferShiftJisForAscii, c.preferShiftJis);
    const Read r = read(kReadFontCharacterUnicode, c.encoding, c.bytes);
    EXPECT_EQ(r.advance, c.advance);
    EXPECT_EQ(r.font, c.font);
    EXPECT_EQ(r.glyph, c.glyph);
  }
}

TEST_F(SystemFontTest, MalformedUnicodeGivesTheDecodersResult) {
  harness::writeBytes(kText, {0xC0, 0x80});
  EXPECT_EQ(call(kReadFontCharacterUnicode, 3u, kText, kOut, kOut + 4), 0u);
  EXPECT_EQ(read32(kOut + 4), 0u);
}

TEST_F(SystemFontTest, GlyphLocationAndWidth) {
  font_images::FontSpec spec;  // 8 x 8 cells, 4 x 2 per sheet
  spec.sheets = 2;
  const auto font =
      font_images::buildPackedFont(spec, [](uint32_t, uint32_t, uint32_t) { return 0u; },
                                   [](uint32_t g) { return uint8_t(10 + g); });
  harness::writeBytes(kSingleFontAddress, font);
  const uint32_t image = kSingleFontAddress + font_images::imageOffset(spec);
  const uint32_t sheet = font_images::expandedSheetBytes(spec);
  memWrite32(kBootVideoMode, 1);  // encoding 0
  struct Case {
    uint8_t code;
    uint32_t sheet, x, y;
  };
  // Code c is glyph c - 0x20: 8 glyphs per sheet, 4 per row.
  const Case cases[] = {{0x21, image, 8, 0}, {0x26, image, 16, 8}, {0x29, image + sheet, 8, 0},
                        {0x2F, image + sheet, 24, 8}};
  for (const Case& c : cases) {
    harness::writeBytes(kText, {c.code, 0});
    EXPECT_EQ(call(kGetGlyphLocation, kText, kOut, kOut + 4, kOut + 8, kOut + 12), kText + 1);
    EXPECT_EQ(read32(kOut), c.sheet) << int(c.code);
    EXPECT_EQ(read32(kOut + 4), c.x) << int(c.code);
    EXPECT_EQ(read32(kOut + 8), c.y) << int(c.code);
    EXPECT_EQ(read32(kOut + 12), 10u + c.code - 0x20);
    write32(kOut + 12, 0);
    EXPECT_EQ(call(kGetGlyphWidth, kText, kOut + 12), kText + 1);
    EXPECT_EQ(read32(kOut + 12), 10u + c.code - 0x20);
  }
  // Without a width output nothing more is written.
  write32(kOut + 12, 0x12345678);
  call(kGetGlyphLocation, kText, kOut, kOut + 4, kOut + 8, 0u);
  call(kGetGlyphWidth, kText, 0u);
  EXPECT_EQ(read32(kOut + 12), 0x12345678u);
}

TEST_F(SystemFontTest, GlyphLocationInAFontWithoutCells) {
  // An empty header (no font loaded): no cells per row or sheet.
  memWrite32(kBootVideoMode, 1);
  harness::writeBytes(kText, {0x41, 0});
  EXPECT_EQ(call(kGetGlyphLocation, kText, kOut, kOut + 4, kOut + 8, kOut + 12), kText + 1);
  EXPECT_EQ(read32(kOut), kSingleFontAddress);
  EXPECT_EQ(read32(kOut + 4), 0u);
  EXPECT_EQ(read32(kOut + 8), 0u);
}

}  // namespace

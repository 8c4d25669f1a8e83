// The system font: its header, the kernel words that select and locate the
// two fonts, and the steps the font modules share. Inside guest/system/os only.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// The start of a font image as it comes out of decompression (big-endian).
struct SystemFontHeader {
  static constexpr GuestField<uint16_t> lineAdvance{14};
  static constexpr GuestField<uint16_t> cellWidth{16};
  static constexpr GuestField<uint16_t> cellHeight{18};
  static constexpr GuestField<uint32_t> sheetSize{20};  // one sheet, expanded
  static constexpr GuestField<uint16_t> sheetFormat{24};
  static constexpr GuestField<uint16_t> cellsPerRow{26};
  static constexpr GuestField<uint16_t> cellRows{28};
  static constexpr GuestField<uint16_t> sheetWidth{30};
  static constexpr GuestField<uint16_t> widthTable{34};
  static constexpr GuestField<uint32_t> sheetImage{36};
  static constexpr GuestField<uint32_t> imageSize{40};  // all sheets, expanded
  static constexpr uint32_t levels = 44;                // 4 bytes
  static constexpr uint32_t kSize = 48;

  static constexpr uint16_t kFormat4Bit = 0;
  static constexpr uint16_t kFormat8Bit = 2;
};

// Kernel words of the system font (small data).
inline constexpr uint32_t kFontEncoding = 0x80455248;  // u16, 0xFFFF until chosen
inline constexpr uint32_t kFontCharacterReader = 0x80456300;
inline constexpr uint32_t kPreferShiftJisForAscii = 0x80456304;
inline constexpr uint32_t kShiftJisFont = 0x80456308;
inline constexpr uint32_t kSingleByteFont = 0x8045630C;

inline constexpr uint16_t kEncodingUnchosen = 0xFFFF;
inline constexpr uint32_t kReadFontCharacter = 0x800F09EC;
inline constexpr uint32_t kReadFontCharacterUnicode = 0x800F0AE8;

// The boot-ROM reader, called by address so that tests can supply a ROM.
inline constexpr uint32_t kReadRom = 0x800f3644;

// Guest functions of the font modules that other font modules call by name.
void decodeUtf8Char(GuestCpuContext& ctx);
void decodeUtf16Char(GuestCpuContext& ctx);
void glyphIndexForCode(GuestCpuContext& ctx);
void loadPackedFonts(GuestCpuContext& ctx);
void drawMessageText(GuestCpuContext& ctx);
void expandFontSheets(GuestCpuContext& ctx);
void setMessageScreenVideoMode(GuestCpuContext& ctx);
void convertToSingleByteCode(GuestCpuContext& ctx);
void convertToDoubleByteCode(GuestCpuContext& ctx);

namespace font {

// The encoding, chosen first from the boot information's video mode word
// and the video interface when it is still unchosen.
uint16_t currentEncoding();

// Signed 32-bit division as the processor's divide gives it for the
// header's values, with 0 for a zero divisor (where the processor's result
// is undefined).
inline int32_t divide(int32_t a, int32_t b) {
  if (b == 0 || (b == -1 && a == INT32_MIN)) return 0;
  return a / b;
}

}  // namespace font

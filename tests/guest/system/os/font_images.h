// Small system fonts for the font tests, built on the host: a packed font
// image (header, advance widths, 2-bit sheets) and its compressed ROM form.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace font_images {

struct FontSpec {
  uint16_t lineAdvance = 26;
  uint16_t cellWidth = 8;
  uint16_t cellHeight = 8;
  uint16_t format = 0;       // 0: 4 bits per texel once expanded, 2: 8 bits
  uint16_t cellsPerRow = 4;
  uint16_t cellRows = 2;
  uint16_t sheetWidth = 32;  // texels
  uint32_t sheets = 1;
  uint8_t levels[4] = {0x00, 0x55, 0xAA, 0xFF};
  uint32_t imageOffset = 0;  // 0: right after the width table
};

// The 2-bit value of texel (x, y) of a glyph.
using GlyphTexels = std::function<uint32_t(uint32_t glyph, uint32_t x, uint32_t y)>;

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

inline uint32_t glyphCount(const FontSpec& s) { return uint32_t(s.cellsPerRow) * s.cellRows * s.sheets; }
inline uint32_t packedTileRow(const FontSpec& s) { return (uint32_t(s.sheetWidth) * 2) & ~15u; }
inline uint32_t packedSheetBytes(const FontSpec& s) {
  return (uint32_t(s.cellRows) * s.cellHeight + 7) / 8 * packedTileRow(s);
}
// The sheet size as the header gives it: the expanded size.
inline uint32_t expandedSheetBytes(const FontSpec& s) { return packedSheetBytes(s) * (s.format == 2 ? 4 : 2); }
inline uint32_t imageOffset(const FontSpec& s) { return s.imageOffset != 0 ? s.imageOffset : 48 + glyphCount(s); }

// The decompressed (packed) font: glyph g's advance width is width(g).
inline std::vector<uint8_t> buildPackedFont(const FontSpec& s, const GlyphTexels& texel,
                                            const std::function<uint8_t(uint32_t)>& width) {
  const uint32_t offset = imageOffset(s);
  std::vector<uint8_t> b(offset + packedSheetBytes(s) * s.sheets, 0);
  put16(b, 14, s.lineAdvance);
  put16(b, 16, s.cellWidth);
  put16(b, 18, s.cellHeight);
  put32(b, 20, expandedSheetBytes(s));
  put16(b, 24, s.format);
  put16(b, 26, s.cellsPerRow);
  put16(b, 28, s.cellRows);
  put16(b, 30, s.sheetWidth);
  put16(b, 34, 48);
  put32(b, 36, offset);
  put32(b, 40, expandedSheetBytes(s) * s.sheets);
  for (int i = 0; i < 4; ++i) b[44 + size_t(i)] = s.levels[i];
  for (uint32_t g = 0; g < glyphCount(s); ++g) b[48 + g] = width(g);
  const uint32_t perSheet = uint32_t(s.cellsPerRow) * s.cellRows;
  for (uint32_t g = 0; g < glyphCount(s); ++g) {
    const uint32_t sheet = g / perSheet, k = g % perSheet;
    const uint32_t x0 = (k % s.cellsPerRow) * s.cellWidth, y0 = (k / s.cellsPerRow) * s.cellHeight;
    for (uint32_t y = 0; y < s.cellHeight; ++y)
      for (uint32_t x = 0; x < s.cellWidth; ++x) {
        const uint32_t sx = x0 + x, sy = y0 + y;
        const size_t at = offset + sheet * packedSheetBytes(s) + (sy / 8) * packedTileRow(s) + (sx / 8) * 16 +
                          (sy % 8) * 2 + (sx % 8) / 4;
        b[at] = uint8_t(b[at] | (texel(g, x, y) & 3) << (6 - 2 * (sx % 4)));
      }
  }
  return b;
}

// Compressed form: header, control words, back-reference table, literals.
// Greedy matching over the last 4096 bytes when `matches` is set, literal
// bytes only otherwise.
inline std::vector<uint8_t> compress(const std::vector<uint8_t>& data, bool matches = true) {
  std::vector<bool> decisions;  // true: literal
  std::vector<uint8_t> refs, lits;
  size_t at = 0;
  while (at < data.size()) {
    size_t bestLength = 0, bestDistance = 0;
    if (matches) {
      const size_t window = at < 4096 ? at : 4096;
      for (size_t d = 1; d <= window; ++d) {
        size_t n = 0;
        while (n < 273 && at + n < data.size() && data[at + n] == data[at + n - d]) ++n;
        if (n > bestLength) {
          bestLength = n;
          bestDistance = d;
          if (n == 273) break;
        }
      }
    }
    if (bestLength >= 3) {
      decisions.push_back(false);
      const uint32_t d = uint32_t(bestDistance - 1);
      if (bestLength >= 18) {
        refs.push_back(uint8_t(d >> 8));
        refs.push_back(uint8_t(d));
        lits.push_back(uint8_t(bestLength - 18));
      } else {
        refs.push_back(uint8_t((bestLength - 2) << 4 | d >> 8));
        refs.push_back(uint8_t(d));
      }
      at += bestLength;
    } else {
      decisions.push_back(true);
      lits.push_back(data[at]);
      ++at;
    }
  }
  const size_t words = (decisions.size() + 31) / 32;
  const size_t refsAt = 16 + 4 * words;
  const size_t litsAt = refsAt + refs.size();
  std::vector<uint8_t> out(litsAt + lits.size(), 0);
  out[0] = 0x59;
  out[1] = 0x61;
  out[2] = 0x79;
  out[3] = 0x30;
  put32(out, 4, uint32_t(data.size()));
  put32(out, 8, uint32_t(refsAt));
  put32(out, 12, uint32_t(litsAt));
  for (size_t i = 0; i < decisions.size(); ++i)
    if (decisions[i]) out[16 + 4 * (i / 32) + (i % 32) / 8] |= uint8_t(0x80 >> (i % 8));
  for (size_t i = 0; i < refs.size(); ++i) out[refsAt + i] = refs[i];
  for (size_t i = 0; i < lits.size(); ++i) out[litsAt + i] = lits[i];
  return out;
}

}  // namespace font_images

#include "gfx/texture_decode.h"

namespace {

struct BlockShape {
  uint32_t width, height, bytes;
};

BlockShape blockShape(uint32_t format) {
  switch (format) {
    case 0:
    case 8:
    case 14: return {8, 8, 32};
    case 1:
    case 2:
    case 9: return {8, 4, 32};
    case 6: return {4, 4, 64};
    default: return {4, 4, 32};
  }
}

constexpr uint32_t kMagenta = 0xFFFF00FF;

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
inline uint32_t expand5(uint32_t v) { return v << 3 | v >> 2; }
inline uint32_t expand6(uint32_t v) { return v << 2 | v >> 4; }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

inline uint32_t fromRgb565(uint32_t v) { return rgba(expand5(v >> 11), expand6((v >> 5) & 0x3F), expand5(v & 0x1F), 255); }

inline uint32_t fromRgb5a3(uint32_t v) {
  if (v & 0x8000) return rgba(expand5((v >> 10) & 0x1F), expand5((v >> 5) & 0x1F), expand5(v & 0x1F), 255);
  uint32_t a = (v >> 12) & 7;
  return rgba(((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17, 36 * a + (a >> 1));
}

inline uint32_t fromIa8(uint32_t alpha, uint32_t intensity) { return rgba(intensity, intensity, intensity, alpha); }

inline uint32_t paletteEntry(const uint8_t* palette, uint32_t format, uint32_t index) {
  const uint8_t* p = palette + 2 * index;
  switch (format & 3) {
    case 0: return fromIa8(p[0], p[1]);
    case 1: return fromRgb565(be16(p));
    default: return fromRgb5a3(be16(p));
  }
}

// Decodes the texels of one block, row by row, into block[bw * bh].
void decodeBlock(uint32_t* block, const uint8_t* s, uint32_t format, const uint8_t* palette, uint32_t paletteFormat) {
  switch (format) {
    case 0:
      for (uint32_t i = 0; i < 64; ++i) {
        uint32_t v = (s[i / 2] >> (i % 2 ? 0 : 4)) & 15;
        block[i] = v * 17 * 0x01010101u;
      }
      break;
    case 1:
      for (uint32_t i = 0; i < 32; ++i) block[i] = s[i] * 0x01010101u;
      break;
    case 2:
      for (uint32_t i = 0; i < 32; ++i) {
        uint32_t v = (s[i] & 15) * 17;
        block[i] = rgba(v, v, v, (s[i] >> 4) * 17);
      }
      break;
    case 3:
      for (uint32_t i = 0; i < 16; ++i) block[i] = fromIa8(s[2 * i], s[2 * i + 1]);
      break;
    case 4:
      for (uint32_t i = 0; i < 16; ++i) block[i] = fromRgb565(be16(s + 2 * i));
      break;
    case 5:
      for (uint32_t i = 0; i < 16; ++i) block[i] = fromRgb5a3(be16(s + 2 * i));
      break;
    case 6:
      for (uint32_t i = 0; i < 16; ++i) block[i] = rgba(s[2 * i + 1], s[32 + 2 * i], s[33 + 2 * i], s[2 * i]);
      break;
    case 8:
      for (uint32_t i = 0; i < 64; ++i)
        block[i] = paletteEntry(palette, paletteFormat, (s[i / 2] >> (i % 2 ? 0 : 4)) & 15);
      break;
    case 9:
      for (uint32_t i = 0; i < 32; ++i) block[i] = paletteEntry(palette, paletteFormat, s[i]);
      break;
    case 10:
      for (uint32_t i = 0; i < 16; ++i) block[i] = paletteEntry(palette, paletteFormat, be16(s + 2 * i) & 0x3FFF);
      break;
    case 14:
      for (uint32_t sub = 0; sub < 4; ++sub) {
        const uint8_t* b = s + 8 * sub;
        uint32_t c0 = be16(b), c1 = be16(b + 2);
        uint32_t r[4], g[4], bl[4], a[4] = {255, 255, 255, 255};
        r[0] = expand5(c0 >> 11), g[0] = expand6((c0 >> 5) & 0x3F), bl[0] = expand5(c0 & 0x1F);
        r[1] = expand5(c1 >> 11), g[1] = expand6((c1 >> 5) & 0x3F), bl[1] = expand5(c1 & 0x1F);
        if (c0 > c1) {
          r[2] = (5 * r[0] + 3 * r[1]) >> 3, g[2] = (5 * g[0] + 3 * g[1]) >> 3, bl[2] = (5 * bl[0] + 3 * bl[1]) >> 3;
          r[3] = (3 * r[0] + 5 * r[1]) >> 3, g[3] = (3 * g[0] + 5 * g[1]) >> 3, bl[3] = (3 * bl[0] + 5 * bl[1]) >> 3;
        } else {
          r[2] = r[3] = (r[0] + r[1]) >> 1;
          g[2] = g[3] = (g[0] + g[1]) >> 1;
          bl[2] = bl[3] = (bl[0] + bl[1]) >> 1;
          a[3] = 0;
        }
        uint32_t x0 = (sub & 1) * 4, y0 = (sub >> 1) * 4;
        for (uint32_t y = 0; y < 4; ++y) {
          uint8_t row = b[4 + y];
          for (uint32_t x = 0; x < 4; ++x) {
            uint32_t i = (row >> (6 - 2 * x)) & 3;
            block[(y0 + y) * 8 + x0 + x] = rgba(r[i], g[i], bl[i], a[i]);
          }
        }
      }
      break;
    default:
      for (uint32_t i = 0; i < 16; ++i) block[i] = kMagenta;
      break;
  }
}

}  // namespace

uint32_t textureByteSize(uint32_t width, uint32_t height, uint32_t format) {
  BlockShape b = blockShape(format);
  return b.bytes * ((width + b.width - 1) / b.width) * ((height + b.height - 1) / b.height);
}

void decodeTextureLevel(uint32_t* out, const uint8_t* source, uint32_t width, uint32_t height, uint32_t format,
                        const uint8_t* palette, uint32_t paletteFormat) {
  BlockShape shape = blockShape(format);
  uint32_t across = (width + shape.width - 1) / shape.width;
  uint32_t down = (height + shape.height - 1) / shape.height;
  if (across == 0 || down == 0) return;
  bool paletted = format >= 8 && format <= 10;
  if (paletted && palette == nullptr) format = 7;  // opaque magenta
  uint32_t block[64];
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx, source += shape.bytes) {
      decodeBlock(block, source, format, palette, paletteFormat);
      uint32_t x0 = bx * shape.width, y0 = by * shape.height;
      for (uint32_t y = 0; y < shape.height && y0 + y < height; ++y) {
        uint32_t* row = out + size_t(y0 + y) * width;
        for (uint32_t x = 0; x < shape.width && x0 + x < width; ++x) row[x0 + x] = block[y * shape.width + x];
      }
    }
  }
}

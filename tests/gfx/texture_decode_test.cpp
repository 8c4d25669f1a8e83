#include <gtest/gtest.h>

#include <vector>

#include "gfx/texture_decode.h"

#if ZANDORO_HAVE_SQUISH
#include <squish.h>
#endif

namespace {

constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
constexpr uint32_t kMagenta = rgba(255, 0, 255, 255);

std::vector<uint32_t> decode(const std::vector<uint8_t>& src, uint32_t w, uint32_t h, uint32_t format,
                             const uint8_t* palette = nullptr, uint32_t paletteFormat = 0) {
  std::vector<uint8_t> bytes = src;
  bytes.resize(textureByteSize(w, h, format));
  std::vector<uint32_t> out(size_t(w) * h, 0xDEADBEEF);
  decodeTextureLevel(out.data(), bytes.data(), w, h, format, palette, paletteFormat);
  return out;
}

TEST(TextureDecode, ByteSizes) {
  struct Case {
    uint32_t w, h, format, size;
  };
  const Case cases[] = {
      {1, 1, 0, 32},   {16, 4, 1, 64},  {8, 8, 6, 256}, {9, 9, 14, 128}, {4, 4, 20, 32},
      {6, 6, 4, 128},  {8, 8, 8, 32},   {8, 4, 9, 32},  {4, 4, 10, 32},  {8, 8, 2, 64},
      {4, 4, 3, 32},   {4, 4, 7, 32},   {0, 4, 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(textureByteSize(c.w, c.h, c.format), c.size) << c.w << "x" << c.h << " f" << c.format;
}

TEST(TextureDecode, OneTexelOfEachFormat) {
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> bytes;
    uint32_t first, second;
  };
  const Case cases[] = {
      {"I4 high nibble first", 0, {0xF0}, rgba(255, 255, 255, 255), rgba(0, 0, 0, 0)},
      {"I8", 1, {0x40, 0x80}, rgba(64, 64, 64, 64), rgba(128, 128, 128, 128)},
      {"IA4", 2, {0x3C}, rgba(204, 204, 204, 51), 0},
      {"IA8", 3, {0x80, 0xFF}, rgba(255, 255, 255, 128), 0},
      {"RGB565", 4, {0xF8, 0x00, 0x07, 0xE0}, rgba(255, 0, 0, 255), rgba(0, 255, 0, 255)},
      {"RGB5A3 opaque", 5, {0x7F, 0xFF, 0x80, 0x00}, rgba(255, 255, 255, 255), rgba(0, 0, 0, 255)},
      {"RGB5A3 zero", 5, {0x00, 0x00, 0xFC, 0x00}, rgba(0, 0, 0, 0), rgba(255, 0, 0, 255)},
      {"RGB5A3 translucent", 5, {0x3A, 0x50, 0, 0}, rgba(170, 85, 0, 109), 0},
      {"format 7", 7, {}, kMagenta, kMagenta},
      {"format 11", 11, {}, kMagenta, kMagenta},
      {"format 15", 15, {}, kMagenta, kMagenta},
      {"C4 without palette", 8, {}, kMagenta, kMagenta},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> t = decode(c.bytes, 8, 8, c.format);
    EXPECT_EQ(t[0], c.first) << c.name;
    if (c.second != 0) {
      EXPECT_EQ(t[1], c.second) << c.name;
    }
  }
}

TEST(TextureDecode, Rgba8TakesItsTwoPlanes) {
  std::vector<uint8_t> block(64);
  block[0] = 0x11;  // alpha
  block[1] = 0x22;  // red
  block[32] = 0x33;  // green
  block[33] = 0x44;  // blue
  block[30] = 0x55, block[31] = 0x66, block[62] = 0x77, block[63] = 0x88;  // texel 15
  std::vector<uint32_t> t = decode(block, 4, 4, 6);
  EXPECT_EQ(t[0], rgba(0x22, 0x33, 0x44, 0x11));
  EXPECT_EQ(t[15], rgba(0x66, 0x77, 0x88, 0x55));
}

TEST(TextureDecode, BlocksAreTiledAndPartialEdgesDropped) {
  // 6 × 6 RGB565: four 4 × 4 blocks; texel (x, y) of block b carries b * 16 + y * 4 + x.
  std::vector<uint8_t> src;
  for (uint32_t b = 0; b < 4; ++b)
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t v = (b * 16 + i) << 5;  // in the green field
      src.push_back(uint8_t(v >> 8));
      src.push_back(uint8_t(v));
    }
  std::vector<uint32_t> t = decode(src, 6, 6, 4);
  auto green = [&](uint32_t x, uint32_t y) {
    uint32_t g6 = (t[y * 6 + x] >> 10) & 0x3F;
    return g6;
  };
  EXPECT_EQ(green(0, 0), 0u);
  EXPECT_EQ(green(3, 3), 15u);
  EXPECT_EQ(green(4, 0), 16u);  // block 1: top right
  EXPECT_EQ(green(5, 1), 16u + 5);
  EXPECT_EQ(green(0, 4), 32u);  // block 2: bottom left
  EXPECT_EQ(green(5, 5), 48u + 5);
  for (uint32_t v : t) EXPECT_NE(v, 0xDEADBEEF);
}

TEST(TextureDecode, I4BlockIsEightByEight) {
  std::vector<uint8_t> src(64);
  src[4] = 0x0F;                      // row 1 of block 0, texel (1, 1)
  src[32] = 0xF0;                     // block 1 texel (0, 0): x = 8
  std::vector<uint32_t> t = decode(src, 16, 8, 0);
  EXPECT_EQ(t[1 * 16 + 1], 0xFFFFFFFFu);
  EXPECT_EQ(t[8], 0xFFFFFFFFu);
  EXPECT_EQ(t[0], 0u);
}

TEST(TextureDecode, PaletteFormats) {
  uint8_t palette[32768] = {};
  palette[6] = 0xF8, palette[7] = 0x00;  // entry 3: RGB565 red / RGB5A3 opaque
  palette[2 * 0x3FFF] = 0x80, palette[2 * 0x3FFF + 1] = 0x1F;
  palette[2 * 5] = 0x40, palette[2 * 5 + 1] = 0x99;  // IA8
  struct Case {
    const char* name;
    uint32_t format, paletteFormat;
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  const Case cases[] = {
      {"C8 RGB565", 9, 1, {3}, rgba(255, 0, 0, 255)},
      {"C8 RGB5A3", 9, 2, {3}, rgba(247, 0, 0, 255)},
      {"C8 format 3 is RGB5A3", 9, 3, {3}, rgba(247, 0, 0, 255)},
      {"C4 IA8", 8, 0, {0x50}, rgba(0x99, 0x99, 0x99, 0x40)},
      {"C14X2 masks the index", 10, 1, {0xFF, 0xFF}, rgba(132, 0, 255, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, 8, 8, c.format, palette, c.paletteFormat)[0], c.expected) << c.name;
}

// One CMPR sub-block in the console's order.
std::vector<uint8_t> cmprSubBlock(uint16_t c0, uint16_t c1, const uint8_t rows[4]) {
  return {uint8_t(c0 >> 8), uint8_t(c0), uint8_t(c1 >> 8), uint8_t(c1), rows[0], rows[1], rows[2], rows[3]};
}

TEST(TextureDecode, CmprPalettesByHand) {
  const uint8_t rows[4] = {0x1B, 0x1B, 0x1B, 0x1B};  // indices 0, 1, 2, 3 in every row
  struct Case {
    const char* name;
    uint16_t c0, c1;
    uint32_t colours[4];
  };
  const Case cases[] = {
      // red (255, 0, 0) over blue (0, 0, 255): weights 5/8 and 3/8.
      {"four colours", 0xF800, 0x001F,
       {rgba(255, 0, 0, 255), rgba(0, 0, 255, 255), rgba(159, 0, 95, 255), rgba(95, 0, 159, 255)}},
      {"three colours", 0x001F, 0xF800,
       {rgba(0, 0, 255, 255), rgba(255, 0, 0, 255), rgba(127, 0, 127, 255), rgba(127, 0, 127, 0)}},
      {"equal endpoints", 0x07E0, 0x07E0,
       {rgba(0, 255, 0, 255), rgba(0, 255, 0, 255), rgba(0, 255, 0, 255), rgba(0, 255, 0, 0)}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block;
    for (int s = 0; s < 4; ++s) {
      std::vector<uint8_t> sub = cmprSubBlock(c.c0, c.c1, rows);
      block.insert(block.end(), sub.begin(), sub.end());
    }
    std::vector<uint32_t> t = decode(block, 8, 8, 14);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(t[i], c.colours[i]) << c.name << " index " << i;
      EXPECT_EQ(t[7 * 8 + 4 + i], c.colours[i]) << c.name << " bottom right, index " << i;
    }
  }
}

TEST(TextureDecode, CmprSubBlocksCoverTheFourQuarters) {
  const uint8_t zeros[4] = {};
  std::vector<uint8_t> block;
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  for (uint16_t c : colours) {
    std::vector<uint8_t> sub = cmprSubBlock(c, 0, zeros);
    block.insert(block.end(), sub.begin(), sub.end());
  }
  std::vector<uint32_t> t = decode(block, 8, 8, 14);
  EXPECT_EQ(t[0], rgba(255, 0, 0, 255));
  EXPECT_EQ(t[4], rgba(0, 255, 0, 255));
  EXPECT_EQ(t[4 * 8], rgba(0, 0, 255, 255));
  EXPECT_EQ(t[63], rgba(255, 255, 255, 255));
}

#if ZANDORO_HAVE_SQUISH
// The sub-block rearranged into the common S3TC layout: little-endian
// endpoints, the leftmost texel of a row in the low two bits.
std::vector<uint8_t> toS3tc(const std::vector<uint8_t>& sub) {
  std::vector<uint8_t> out{sub[1], sub[0], sub[3], sub[2]};
  for (int r = 0; r < 4; ++r) {
    uint8_t v = sub[4 + r], w = 0;
    for (int x = 0; x < 4; ++x) w |= uint8_t(((v >> (6 - 2 * x)) & 3) << (2 * x));
    out.push_back(w);
  }
  return out;
}

TEST(TextureDecode, CmprAgreesWithAnS3tcDecoder) {
  // Pseudo-random sub-blocks of both modes. Endpoints, index layout and the
  // half-way colour of the three-colour mode agree exactly; the 1/3 and 2/3
  // colours of the four-colour mode are weighted 3/8 and 5/8 here, so those
  // may differ by the difference of the weights only.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345, uint8_t(seed >> 16); };
  for (int n = 0; n < 200; ++n) {
    std::vector<uint8_t> sub(8);
    for (uint8_t& b : sub) b = next();
    std::vector<uint8_t> block;
    for (int s = 0; s < 4; ++s) block.insert(block.end(), sub.begin(), sub.end());
    std::vector<uint32_t> ours = decode(block, 8, 8, 14);
    uint8_t theirs[64];
    std::vector<uint8_t> s3tc = toS3tc(sub);
    squish::Decompress(theirs, s3tc.data(), squish::kDxt1);
    bool fourColours = (sub[0] << 8 | sub[1]) > (sub[2] << 8 | sub[3]);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        int index = (sub[4 + y] >> (6 - 2 * x)) & 3;
        uint32_t o = ours[y * 8 + x];
        const uint8_t* t = theirs + 4 * (y * 4 + x);
        for (int c = 0; c < 3; ++c) {
          int a = int((o >> (8 * c)) & 0xFF), b = t[c];
          if (index < 2 || (!fourColours && index == 2)) {
            EXPECT_EQ(a, b) << "block " << n << " texel " << x << "," << y;
          } else if (fourColours) {
            // |5/8 - 2/3| of the endpoint distance, plus rounding.
            EXPECT_LE(std::abs(a - b), 255 / 24 + 2) << "block " << n;
          }
        }
        uint32_t alpha = o >> 24;
        EXPECT_EQ(alpha, t[3]) << "block " << n << " texel " << x << "," << y;
      }
    }
  }
}
#endif

}  // namespace

#include <gtest/gtest.h>

#include "gfx/perf.h"
#include "gfx/present_count.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "runtime/guest_memory.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

constexpr uint32_t kTexture = 0x00400000;

class TextureCacheTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    resetGraphicsPerf(true);  // the counters show how often memory was hashed
  }
  void TearDown() override {
    resetGraphicsPerf(false);
    GfxTest::TearDown();
  }
  // One combiner stage that samples `map`.
  void useMap(uint32_t map) {
    s_bp_regs[0x00] = 0;
    s_bp_regs[0x28] = 0x40 | map;
  }
  // Map m (0-3) at an address with a size and format.
  void setMap(uint32_t m, uint32_t address, uint32_t w, uint32_t h, uint32_t format) {
    s_bp_regs[0x88 + m] = (w - 1) | (h - 1) << 10 | format << 20;
    s_bp_regs[0x94 + m] = address >> 5;
  }
  TextureBinding resolve(uint32_t map) {
    TextureBinding b[8];
    resolveTextures(b);
    return b[map];
  }
  uint64_t hashes() const { return s_perf[int(PerfSection::TexHash)].count; }
};

TEST_F(TextureCacheTest, HashGoldenValues) {
  std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(hashBytes(bytes.data(), 0), 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(hashBytes(bytes.data(), 1), 0x22BFEB334B90D7AFull);
  EXPECT_EQ(hashBytes(bytes.data(), 11), 0x450DD499039361DAull);
  uint8_t zeros[32] = {};
  EXPECT_EQ(paletteHash(zeros, 32), 0x8874550126359465ull);
}

TEST_F(TextureCacheTest, UnusedMapsGetTheDummy) {
  useMap(2);
  setMap(2, kTexture, 4, 4, 4);
  TextureBinding b[8];
  resolveTextures(b);
  for (uint32_t m = 0; m < 8; ++m) {
    if (m == 2) continue;
    EXPECT_EQ(b[m].view, 0u);
    EXPECT_TRUE(b[m].pointSampler);
    EXPECT_EQ(b[m].width, 1.0f);
  }
  EXPECT_NE(b[2].view, 0u);
  EXPECT_FALSE(b[2].pointSampler);
  EXPECT_EQ(rec.textures.size(), 1u);
}

TEST_F(TextureCacheTest, UsedMaps) {
  struct Case {
    const char* name;
    uint32_t gen, order01, order23, iref;
    uint32_t used;
  };
  const Case cases[] = {
      {"stage 0 map 2", 0, 0x42, 0, 0, 1u << 2},
      {"stage 1 map 5", 1u << 10, 0x45000, 0, 0, 1u << 5},
      {"stage 1 beyond the stage count", 0, 0x45000, 0, 0, 0},
      {"disabled stage", 0, 0x02, 0, 0, 0},
      {"stage 2", 2u << 10, 0, 0x47, 0, 1u << 7},
      {"two indirect stages", 2u << 16, 0, 0, 3 | 4u << 6 | 6u << 12, 1u << 3 | 1u << 4},
      {"indirect stage count capped at 4", 7u << 16, 0, 0, 1 | 2u << 6 | 3u << 12 | 4u << 18 | 5u << 24, 0x1E},
  };
  for (const Case& c : cases) {
    s_bp_regs[0x00] = c.gen;
    s_bp_regs[0x28] = c.order01;
    s_bp_regs[0x29] = c.order23;
    s_bp_regs[0x27] = c.iref;
    EXPECT_EQ(usedTextureMaps(), c.used) << c.name;
  }
}

TEST_F(TextureCacheTest, AddressZeroBindsTheDummyWithItsSampler) {
  useMap(1);
  setMap(1, 0, 32, 16, 4);
  s_bp_regs[0x81] = 0x15;
  TextureBinding b = resolve(1);
  EXPECT_EQ(b.view, 0u);
  EXPECT_FALSE(b.pointSampler);
  EXPECT_EQ(b.mode0, 0x15u);
  EXPECT_EQ(b.width, 32.0f);
  EXPECT_EQ(b.height, 16.0f);
  EXPECT_TRUE(rec.textures.empty());
}

TEST_F(TextureCacheTest, FormatIsPartOfTheKey) {
  useMap(0);
  setMap(0, kTexture, 4, 4, 4);
  TextureHandle a = resolve(0).view;
  setMap(0, kTexture, 4, 4, 5);
  TextureHandle b = resolve(0).view;
  EXPECT_NE(a, b);
  EXPECT_EQ(s_tex_cache.size(), 2u);
}

TEST_F(TextureCacheTest, HashedAtMostOncePerFrameAndRebuiltWhenChanged) {
  useMap(0);
  setMap(0, kTexture, 4, 4, 4);
  memWrite16(kTexture, 0xF800);
  TextureHandle first = resolve(0).view;
  EXPECT_EQ(rec.textures[0].texels[0][0], 0xFF0000FFu);
  memWrite16(kTexture, 0x07E0);  // rewritten within the frame: not seen yet
  EXPECT_EQ(resolve(0).view, first);
  EXPECT_EQ(hashes(), 1u);
  memWrite16(kTexture, 0x001F);  // and again
  countPresentedFrame();
  TextureHandle second = resolve(0).view;
  EXPECT_EQ(hashes(), 2u);
  ASSERT_EQ(rec.textures.size(), 2u);
  EXPECT_EQ(rec.textures[1].texels[0][0], 0xFFFF0000u);  // the last version
  EXPECT_EQ(rec.released, std::vector<TextureHandle>{first});
  EXPECT_EQ(resolve(0).view, second);
  countPresentedFrame();
  EXPECT_EQ(resolve(0).view, second);  // unchanged: hashed, not decoded
  EXPECT_EQ(hashes(), 3u);
  EXPECT_EQ(rec.textures.size(), 2u);
}

TEST_F(TextureCacheTest, LevelCounts) {
  struct Case {
    uint32_t mode0, mode1, w, h, levels;
  };
  const Case cases[] = {
      {5u << 5, 0x30u << 8, 64, 16, 4},
      {5u << 5, 0x0Fu << 8, 64, 16, 1},
      {4u << 5, 0x30u << 8, 64, 16, 1},  // minification without mipmaps
      {6u << 5, 0xF0u << 8, 8, 8, 4},    // stops when both are below 2
      {1u << 5, 0x10u << 8, 1, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(textureLevelCount(c.mode0, c.mode1, c.w, c.h), c.levels) << c.w << "x" << c.h;
}

TEST_F(TextureCacheTest, MipmapLevelsAreDecodedFromConsecutiveBytes) {
  useMap(0);
  setMap(0, kTexture, 8, 8, 1);  // I8: 8 × 4 blocks
  s_bp_regs[0x80] = 5u << 5;
  s_bp_regs[0x84] = 0x30u << 8;
  memWrite8(kTexture + 64, 0x77);  // first byte of level 1 (8 × 8 I8 = 64 bytes)
  TextureBinding b = resolve(0);
  EXPECT_TRUE(b.hasMipmaps);
  ASSERT_EQ(rec.textures[0].levels.size(), 4u);
  EXPECT_EQ(rec.textures[0].levels[3].width, 1u);
  EXPECT_EQ(rec.textures[0].texels[1][0], 0x77777777u);
}

TEST_F(TextureCacheTest, EfbCopyIsUsedUntilItsDestinationChanges) {
  useMap(0);
  setMap(0, kTexture, 16, 16, 6);
  recordEfbCopy(kTexture, 42, 16, 16, 1024);
  TextureBinding b = resolve(0);
  EXPECT_EQ(b.view, 42u);
  EXPECT_EQ(b.width, 16.0f);
  countPresentedFrame();
  EXPECT_EQ(resolve(0).view, 42u);
  EXPECT_EQ(s_perf[int(PerfSection::EfbHash)].count, 1u);
  memWrite8(kTexture + 1000, 1);
  EXPECT_EQ(resolve(0).view, 42u);  // confirmed this frame already
  countPresentedFrame();
  TextureHandle decoded = resolve(0).view;
  EXPECT_NE(decoded, 42u);
  EXPECT_EQ(rec.released, std::vector<TextureHandle>{42});
  EXPECT_TRUE(s_efb_copies.empty());
}

TEST_F(TextureCacheTest, PaletteOffsetIsPartOfTheKeyAndPaletteEditsRebuild) {
  useMap(0);
  setMap(0, kTexture, 8, 4, 9);
  s_bp_regs[0x98] = 1 | 1u << 10;  // offset 512, RGB565
  TextureHandle a = resolve(0).view;
  s_bp_regs[0x98] = 2 | 1u << 10;
  TextureHandle b = resolve(0).view;
  EXPECT_NE(a, b);
  EXPECT_EQ(s_tex_cache.size(), 2u);
  s_tmem[2 * 512] = 0xF8;  // entry 0 of the second palette becomes red
  countPresentedFrame();
  TextureHandle c = resolve(0).view;
  EXPECT_NE(c, b);
  EXPECT_EQ(rec.textures.back().texels[0][0], 0xFF0000FFu);
}

TEST_F(TextureCacheTest, TextureOutsideGuestMemoryDecodesZeros) {
  useMap(0);
  setMap(0, 0x05000000, 4, 4, 3);
  resolve(0);
  ASSERT_EQ(rec.textures.size(), 1u);
  EXPECT_EQ(rec.textures[0].texels[0][0], 0u);
  EXPECT_NE(harness::loggedText().find("[gfx] texture at 05000000"), std::string::npos);
}

TEST_F(TextureCacheTest, DrawCarriesItsBindings) {
  useMap(3);
  setMap(3, kTexture, 8, 2, 4);
  s_cp_regs[0x50] = 1;
  parse({0xB8, 0x00, 0x01, 0x00});  // one point
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].textures[3].width, 8.0f);
  EXPECT_NE(rec.draws[0].textures[3].view, 0u);
  EXPECT_EQ(rec.draws[0].textures[0].view, 0u);
}

}  // namespace

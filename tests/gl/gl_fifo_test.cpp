// Command-stream bytes in, pixels out: register loads and a primitive
// command parsed by the command processor, drawn by the GL renderer, copied
// and presented.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/gl/test_window.h"

namespace {

uint32_t f32(float f) { return std::bit_cast<uint32_t>(f); }

class GlFifoTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    setenv("ZANDORO_SCALE", "1", 1);
    installGlRenderer();
    setSwapOnPresent(false);
  }
  void TearDown() override {
    renderer().uploadGeometry();
    GfxTest::TearDown();
  }

  // The register set-up of a flat, vertex-coloured draw of vertex format 0
  // (float x, y, z and an RGBA8 colour) onto the whole EFB.
  static std::vector<uint8_t> setUpStream() {
    std::vector<uint8_t> s = cpLoad(0x50, 0x200 | 0x2000) + cpLoad(0x60, 0) + cpLoad(0x70, 1 | (4u << 1) | (5u << 14));
    s = s + xfLoad(0x000, {f32(1), 0, 0, 0, 0, f32(1), 0, 0, 0, 0, f32(1), 0});
    s = s + xfLoad(0x1009, {1});
    s = s + xfLoad(0x100E, {1, 0, 1, 0});
    s = s + xfLoad(0x101A, {f32(320), f32(-264), 0, f32(342 + 320), f32(342 + 264), f32(8388608.0f)});
    s = s + xfLoad(0x1020, {f32(1), 0, f32(1), 0, 0, 0, 1});
    s = s + xfLoad(0x103F, {0});
    s = s + bpLoad(0x00, 0) + bpLoad(0x59, 171 | (171u << 10));
    s = s + bpLoad(0x20, (342u << 12) | 342) + bpLoad(0x21, (981u << 12) | 869);
    s = s + bpLoad(0xC0, (15u << 12) | (15u << 8) | (15u << 4) | 10u | (1u << 19));
    s = s + bpLoad(0xC1, (7u << 13) | (7u << 10) | (7u << 7) | (5u << 4) | (1u << 19));
    s = s + bpLoad(0x28, 0) + bpLoad(0xF6, 4) + bpLoad(0xF7, 14) + bpLoad(0xF3, (7u << 16) | (7u << 19));
    s = s + bpLoad(0x41, 0x18) + bpLoad(0x43, 0) + bpLoad(0x40, 0);
    return s;
  }

  static void vertex(std::vector<uint8_t>& s, float x, float y, uint32_t rgba) {
    put32(s, f32(x));
    put32(s, f32(y));
    put32(s, 0);
    put32(s, rgba);
  }
};

TEST_F(GlFifoTest, TriangleFromTheCommandStreamReachesTheEfbAndACopy) {
  std::vector<uint8_t> s = setUpStream();
  // Clear the EFB to black through a copy with the clear bit.
  s = s + bpLoad(0x4F, 0) + bpLoad(0x50, 0) + bpLoad(0x49, 0) + bpLoad(0x4A, 639 | (527u << 10)) +
      bpLoad(0x4B, 0x00100000 / 32) + bpLoad(0x52, 0x60 | 0x800);
  // One triangle over the top-left half (kind 2: a triangle list).
  s.insert(s.end(), {0x90, 0x00, 0x03});
  vertex(s, -1, 1, 0xFF8000FF);
  vertex(s, 1, 1, 0xFF8000FF);
  vertex(s, -1, -1, 0xFF8000FF);
  // Copy a 4 x 4 block at the top-left corner to a texture.
  s = s + bpLoad(0x49, 0) + bpLoad(0x4A, 3 | (3u << 10)) + bpLoad(0x4B, 0x00200000 / 32) + bpLoad(0x52, 0x60);
  parse(s);

  uint32_t orange = 0xFF0080FF;
  EXPECT_EQ(readTexturePixels(s_efb, 20, 20, 1, 1)[0], orange);
  EXPECT_EQ(readTexturePixels(s_efb, 600, 500, 1, 1)[0], 0xFF000000u);
  auto it = s_efb_copies.find(0x00200000);
  ASSERT_NE(it, s_efb_copies.end());
  EXPECT_EQ(readTexturePixels(GLuint(it->second.tex), 3, 3, 1, 1)[0], orange);

  // And on to the window.
  setTestClientSize(1280, 720, true);
  parse(bpLoad(0x4A, 639 | (527u << 10)) + bpLoad(0x52, 0x4000));
  std::vector<uint32_t> px = readBackBufferPixels(0, 0, 1280, 720);
  EXPECT_EQ(px[size_t(20) * 1280 + 20], orange);
  EXPECT_EQ(px[size_t(700) * 1280 + 1260], 0xFF000000u);
}

}  // namespace

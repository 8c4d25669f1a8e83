// Command-stream bytes in, pixels out: register loads and a primitive
// command parsed by the command processor, drawn by the GL renderer, copied
// and presented.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/gl/test_window.h"
#include "tests/gl/window_capture.h"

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

// The synthetic frame of the window test, in EFB pixels: a background and
// three rectangles, colours as the command stream carries them (RRGGBBAA).
struct SceneRect {
  int x0, y0, x1, y1;
  uint32_t rgba;
};
constexpr SceneRect kScene[] = {
    {80, 66, 320, 264, 0xF02818FF},
    {320, 264, 560, 462, 0x20D848FF},
    {160, 462, 480, 528, 0xFFFFFFFF},  // rows 480 and on are not presented
};
constexpr uint32_t kSceneBackground = 0x102060FF;

// A stream colour as a pixel read back (red in bits 0-7).
uint32_t pixelOf(uint32_t rgba) {
  return (rgba >> 24) | (((rgba >> 16) & 0xFF) << 8) | (((rgba >> 8) & 0xFF) << 16) | 0xFF000000u;
}

uint32_t sceneAt(double x, double y) {
  uint32_t c = kSceneBackground;
  for (const SceneRect& r : kScene)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) c = r.rgba;
  return pixelOf(c);
}

// Compares a window image with the expected picture: black bars around a
// 16:9 picture of the presented rectangle. Pixels whose value depends on
// filtering or on an edge's rounding (near a colour edge or the picture's
// edge) are not compared; all others must match within 2 of 255.
void compareWithPicture(const std::vector<uint32_t>& shot, int width, int height, size_t& compared, size_t& wrong,
                        std::string& firstWrong) {
  double W = width, H = height, a = 16.0 / 9.0;
  double vw = H < W / a ? a * H : W, vh = H < W / a ? H : W / a;
  double left = (W - vw) / 2, top = (H - vh) / 2;
  compared = 0;
  wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double px = x + 0.5, py = y + 0.5;
      uint32_t want;
      if (px < left - 1.5 || px > left + vw + 1.5 || py < top - 1.5 || py > top + vh + 1.5) {
        want = 0xFF000000u;
      } else if (px > left + 1.5 && px < left + vw - 1.5 && py > top + 1.5 && py < top + vh - 1.5) {
        double ex = (px - left) * 640 / vw, ey = (py - top) * 480 / vh;
        want = sceneAt(ex, ey);
        bool edge = false;
        for (double dx : {-1.5, 1.5})
          for (double dy : {-1.5, 1.5}) edge = edge || sceneAt(ex + dx, ey + dy) != want;
        if (edge) continue;
      } else {
        continue;
      }
      ++compared;
      uint32_t got = shot[size_t(y) * size_t(width) + size_t(x)];
      bool match = true;
      for (int k = 0; k < 3; ++k)
        match = match && std::abs(int((got >> (8 * k)) & 0xFF) - int((want >> (8 * k)) & 0xFF)) <= 2;
      if (!match && wrong++ == 0) first << "(" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
    }
  }
  firstWrong = first.str();
}

TEST_F(GlFifoTest, SyntheticFramePresentedInAWindowOnTheXServer) {
  renderer().initRenderer();
  showTestWindow(true);

  setSwapOnPresent(true);
  struct Restore {
    ~Restore() {
      setSwapOnPresent(false);
      showTestWindow(false);
      setTestClientSize(1280, 720, true);
    }
  } restore;

  // Clear to the background through a copy with the clear bit, then each
  // rectangle as two triangles (clip x = x / 320 - 1, clip y = 1 - y / 264).
  const uint32_t red = kSceneBackground >> 24, green = (kSceneBackground >> 16) & 0xFF,
                 blue = (kSceneBackground >> 8) & 0xFF;
  std::vector<uint8_t> frame = setUpStream() + bpLoad(0x4F, red) + bpLoad(0x50, blue | (green << 8)) +
                               bpLoad(0x49, 0) + bpLoad(0x4A, 639 | (527u << 10)) + bpLoad(0x4B, 0x00100000 / 32) +
                               bpLoad(0x52, 0x60 | 0x800);
  for (const SceneRect& r : kScene) {
    float x0 = float(r.x0) / 320 - 1, x1 = float(r.x1) / 320 - 1;
    float y0 = 1 - float(r.y0) / 264, y1 = 1 - float(r.y1) / 264;
    frame.insert(frame.end(), {0x90, 0x00, 0x06});
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) vertex(frame, c[0], c[1], r.rgba);
  }
  // Present the top 640 × 480.
  frame = frame + bpLoad(0x49, 0) + bpLoad(0x4A, 639 | (479u << 10)) + bpLoad(0x52, 0x4000);

  struct Case {
    int width, height;
  } const cases[] = {{480, 360}, {640, 240}};  // bars above and below; bars left and right
  for (const Case& c : cases) {
    setTestClientSize(c.width, c.height, true);
    // The X server takes the resize in its own time, and the driver sees the
    // new size only after a swap: frames are presented until the window
    // shows the expected picture, a few at most.
    size_t compared = 0, wrong = 0;
    std::string firstWrong;
    for (int attempt = 0; attempt < 20; ++attempt) {
      parse(frame);
      glFinish();
      std::vector<uint32_t> shot = captureWindow(testWindow(), c.width, c.height);
      ASSERT_EQ(shot.size(), size_t(c.width) * size_t(c.height)) << "no image of the window from the X server";
      compareWithPicture(shot, c.width, c.height, compared, wrong, firstWrong);
      if (wrong == 0) break;
      SDL_Delay(50);
    }
    EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << ", first at " << firstWrong;
    EXPECT_GT(compared, size_t(c.width) * size_t(c.height) * 9 / 10) << c.width << "x" << c.height;
  }
}

}  // namespace

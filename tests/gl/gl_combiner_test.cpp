// The pixel shader's combiner, alpha test and batching limits against a CPU
// reference of the same integer formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "tests/gl/gl_fixture.h"
#include "tests/gl/test_window.h"

namespace {

struct Regs {
  std::array<int32_t, 4> prev, r0, r1, r2;
};

// Reference of one combiner blend on one component.
int32_t lerp(int32_t a, int32_t b, int32_t c, int32_t d, uint32_t bias, bool sub, uint32_t shift, bool colour) {
  c += c >> 7;
  if (bias == 1) d += 128;
  if (bias == 2) d -= 128;
  int32_t l = a * 256 + (b - a) * c;
  int32_t round = sub ? 127 : 128;
  if (shift != 3) {
    l <<= shift;
    d <<= shift;
    if (colour) l += round;
  } else if (!colour) {
    l += round;
  }
  int32_t r = l >> 8;
  r = sub ? d - r : d + r;
  if (shift == 3) r >>= 1;
  return r;
}

class GlCombinerTest : public GlEfbTest {
 protected:
  void SetUp() override {
    GlEfbTest::SetUp();
    s_bp_regs[0x43] = 1;
    VertexConstants v{};
    v.c_pos[0] = {1, 0, 0, 0};
    v.c_pos[1] = {0, 1, 0, 0};
    v.c_pos[2] = {0, 0, 1, 0};
    v.c_proj0 = {1, 0, 1, 0};
    v.c_proj1 = {0, 0, 1, 1};
    v.c_depth = {0, 0.25f * 16777216.0f, 0, 0};
    renderer().uploadVertexConstants(v);
  }

  // Fills the EFB with (1, 2, 3, 4) through a clear, runs one full-screen
  // draw with the given pixel constants and returns the EFB's centre pixel.
  static uint32_t render(const PixelConstants& p) {
    s_bp_regs[0x4F] = 1 | (4 << 8);
    s_bp_regs[0x50] = 3 | (2 << 8);
    s_bp_regs[0x49] = 0;
    s_bp_regs[0x4A] = 639 | (527u << 10);
    s_bp_regs[0x4B] = 0x00100000 / 32;
    renderer().onBpWrite(0x52, 0, 0x60 | 0x800);
    renderer().uploadPixelConstants(p);
    std::vector<VertexRecord> v(4);
    const float xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
      v[size_t(i)].position[0] = xy[i][0];
      v[size_t(i)].position[1] = xy[i][1];
    }
    std::vector<uint32_t> idx{0, 1, 2, 0, 2, 3};
    std::array<TextureBinding, 8> b{};
    renderer().draw({0, 0, Topology::TriangleList, v, idx, std::span<const TextureBinding, 8>(b)});
    return readTexturePixels(s_efb, 320, 264, 1, 1)[0];
  }

  static PixelConstants stage(const Regs& r, uint32_t bias, bool sub, uint32_t shift) {
    PixelConstants p{};
    p.c_cfg = {1, 0, (7u << 16) | (7u << 19), 0};
    uint32_t common = (bias << 16) | (uint32_t(sub) << 18) | (1u << 19) | (shift << 20);
    // Colour: A = r0, B = r1, C = r2, D = prev; alpha the same registers.
    p.c_stage[0] = {(2u << 12) | (4u << 8) | (6u << 4) | 0u | common, (1u << 13) | (2u << 10) | (3u << 7) | common,
                    0, 0};
    const std::array<int32_t, 4>* regs[4] = {&r.prev, &r.r0, &r.r1, &r.r2};
    for (int i = 0; i < 4; ++i) p.c_reg[i] = {(*regs[i])[0], (*regs[i])[1], (*regs[i])[2], (*regs[i])[3]};
    for (auto& s : p.c_swap) s = {0, 1, 2, 3};
    return p;
  }
};

TEST_F(GlCombinerTest, StageMatchesTheReferenceFormulas) {
  const Regs regs{{10, 200, 255, 30}, {40, 250, 0, 7}, {220, 3, 128, 250}, {128, 255, 77, 129}};
  struct Case {
    uint32_t bias;
    bool sub;
    uint32_t shift;
  } cases[] = {{0, false, 0}, {1, true, 1}, {2, false, 2}, {0, false, 3}, {0, true, 3}, {1, false, 3}};
  for (const Case& c : cases) {
    uint32_t got = render(stage(regs, c.bias, c.sub, c.shift));
    uint32_t want = 0;
    for (int i = 0; i < 3; ++i) {
      int32_t v = lerp(regs.r0[size_t(i)], regs.r1[size_t(i)], regs.r2[size_t(i)], regs.prev[size_t(i)], c.bias, c.sub,
                       c.shift, true);
      want |= uint32_t(std::clamp(v, 0, 255)) << (8 * i);
    }
    int32_t a = lerp(regs.r0[3], regs.r1[3], regs.r2[3], regs.prev[3], c.bias, c.sub, c.shift, false);
    want |= uint32_t(std::clamp(a, 0, 255)) << 24;
    EXPECT_EQ(got, want) << "bias " << c.bias << " sub " << c.sub << " shift " << c.shift;
  }
}

TEST_F(GlCombinerTest, CompareModePicksCWhereATestHolds) {
  // Per-component greater-than (mode 6): shift 3, subtract off.
  const Regs regs{{1, 2, 3, 4}, {50, 10, 90, 20}, {40, 10, 100, 10}, {7, 8, 9, 11}};
  uint32_t got = render(stage(regs, 3, false, 3));
  // Red 50 > 40 adds 7, green equal, blue 90 < 100; alpha: mode 6 tests 20 > 10.
  EXPECT_EQ(got, (1u + 7) | (2u << 8) | (3u << 16) | ((4u + 11) << 24));
}

TEST_F(GlCombinerTest, AlphaTestDiscardsOrPasses) {
  const Regs regs{{100, 100, 100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  PixelConstants p = stage(regs, 0, false, 0);
  p.c_cfg.z = 0;  // both never, both must pass: every pixel is discarded
  EXPECT_EQ(render(p), 0x04030201u);
  p.c_cfg.z = 3u << 22;  // both fail, "both equal" passes
  EXPECT_EQ(render(p), 0x64646464u);
  p.c_cfg.z = (100u) | (2u << 16) | (4u << 19) | (2u << 22);  // a == 100 xor a > 0: exactly one fails
  EXPECT_EQ(render(p), 0x04030201u);
}

TEST_F(GlCombinerTest, FrameBufferFlags) {
  const Regs regs{{0x47, 0x81, 0xFF, 0x13}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  PixelConstants p = stage(regs, 0, false, 0);
  p.c_cfg.w = 3;  // 6-bit quantisation, alpha forced to 1
  EXPECT_EQ(render(p), 0x44u | (0x80u << 8) | (0xFCu << 16) | (0xFFu << 24));
}

TEST_F(GlCombinerTest, BatchLimitsSubmitFirst) {
  std::vector<VertexRecord> many(32767);
  std::vector<uint32_t> idx(32767);
  for (uint32_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::array<TextureBinding, 8> b{};
  renderer().draw({7, 0, Topology::PointList, many, idx, std::span<const TextureBinding, 8>(b)});
  EXPECT_EQ(pendingVertexCount(), 32767u);
  std::vector<VertexRecord> two(2);
  std::vector<uint32_t> twoIdx{0, 1};
  renderer().draw({7, 0, Topology::PointList, two, twoIdx, std::span<const TextureBinding, 8>(b)});
  EXPECT_EQ(pendingVertexCount(), 2u);
  EXPECT_EQ(pendingIndexCount(), 2u);
  // A single larger draw forms a batch of its own.
  renderer().uploadGeometry();
  std::vector<VertexRecord> huge(32769);
  std::vector<uint32_t> hugeIdx(32769);
  for (uint32_t i = 0; i < hugeIdx.size(); ++i) hugeIdx[i] = i;
  renderer().draw({7, 0, Topology::PointList, huge, hugeIdx, std::span<const TextureBinding, 8>(b)});
  EXPECT_EQ(pendingVertexCount(), 32769u);
  renderer().uploadGeometry();
  EXPECT_EQ(pendingVertexCount(), 0u);
}

}  // namespace

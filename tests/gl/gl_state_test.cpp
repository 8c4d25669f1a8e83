// Pipeline-state descriptions, viewport and scissor from the register image
// (no GL context needed).
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/gl_renderer.h"
#include "gfx/gl_state.h"
#include "gfx/registers.h"

namespace {

class GlStateTest : public ::testing::Test {
 protected:
  void SetUp() override { clearGraphicsState(); }
  void TearDown() override { clearGraphicsState(); }
  static void xf(uint32_t address, float value) { std::memcpy(&s_xf_mem[address], &value, 4); }
};

struct BlendCase {
  uint32_t bp41, bp42, bp43;
  bool enable;
  GLenum srcColor, dstColor, srcAlpha, dstAlpha, opColor;
  uint8_t mask;
};

TEST_F(GlStateTest, BlendDescriptions) {
  const BlendCase cases[] = {
      // Blend on, ZERO/ZERO; alpha not writable without an alpha channel.
      {0x0019, 0, 0, true, GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_FUNC_ADD, 7},
      {0x0019, 0, 1, true, GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_FUNC_ADD, 15},
      // Source alpha / inverse source alpha.
      {0x0019 | (4 << 8) | (5 << 5), 0, 1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
       GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, 15},
      // Subtract: ONE, ONE, destination minus source.
      {0x0819, 0, 0, true, GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, 7},
      // Constant destination alpha with blending off.
      {0x0018, 0x1FF, 0, true, GL_ONE, GL_ZERO, GL_CONSTANT_ALPHA, GL_ZERO, GL_FUNC_ADD, 15},
      // Logic operation 5 keeps the destination.
      {0x500A, 0, 0, true, GL_ZERO, GL_ONE, GL_ZERO, GL_ONE, GL_FUNC_ADD, 7},
      // Nothing on: blending off, no writes.
      {0, 0, 0, false, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD, 0},
  };
  for (const BlendCase& c : cases) {
    s_bp_regs[0x41] = c.bp41;
    s_bp_regs[0x42] = c.bp42;
    s_bp_regs[0x43] = c.bp43;
    BlendDesc d = blendDesc();
    SCOPED_TRACE(c.bp41);
    EXPECT_EQ(d.enable, c.enable);
    EXPECT_EQ(d.srcColor, c.srcColor);
    EXPECT_EQ(d.dstColor, c.dstColor);
    EXPECT_EQ(d.srcAlpha, c.srcAlpha);
    EXPECT_EQ(d.dstAlpha, c.dstAlpha);
    EXPECT_EQ(d.opColor, c.opColor);
    EXPECT_EQ(d.writeMask, c.mask);
  }
  s_bp_regs[0x42] = 0x1FF;
  EXPECT_FLOAT_EQ(blendAlpha(), 1.0f);
}

TEST_F(GlStateTest, DepthDescriptions) {
  struct Case {
    uint32_t bp40;
    DepthDesc want;
  } cases[] = {
      {0x00, {false, false, GL_NEVER}},
      {0x10, {true, true, GL_ALWAYS}},  // writes without a test still write
      {0x17, {true, true, GL_LEQUAL}},
      {0x09, {true, false, GL_GREATER}},
  };
  for (const Case& c : cases) {
    s_bp_regs[0x40] = c.bp40;
    EXPECT_EQ(depthDesc(), c.want) << c.bp40;
  }
}

TEST_F(GlStateTest, RasterKeysCullTrianglesOnly) {
  s_bp_regs[0x00] = 1u << 14;
  EXPECT_EQ(rasterDesc(rasterKey(0)).cull, GLenum(GL_BACK));
  EXPECT_EQ(rasterDesc(rasterKey(5)).cull, GLenum(GL_NONE));  // lines are never culled
  s_bp_regs[0x00] = 2u << 14;
  EXPECT_EQ(rasterDesc(rasterKey(3)).cull, GLenum(GL_FRONT));
}

TEST_F(GlStateTest, SamplerDescriptions) {
  // LOD bias field 0xF0 is -16 / 32.
  EXPECT_FLOAT_EQ(samplerDesc(0xF0u << 9, 0, false).lodBias, -0.5f);
  // Linear with a linear mip filter, but no mipmaps: linear, one level.
  SamplerDesc d = samplerDesc(0x6 << 5 | 0x10, 0x4010, false);
  EXPECT_EQ(d.minFilter, GLenum(GL_LINEAR));
  EXPECT_EQ(d.magFilter, GLenum(GL_LINEAR));
  EXPECT_EQ(d.maxLod, 0.0f);
  d = samplerDesc(0x6 << 5 | 0x10 | 1 | (2 << 2), 0x4010, true);
  EXPECT_EQ(d.minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
  EXPECT_EQ(d.wrapS, GLenum(GL_REPEAT));
  EXPECT_EQ(d.wrapT, GLenum(GL_MIRRORED_REPEAT));
  EXPECT_FLOAT_EQ(d.minLod, 1.0f);
  EXPECT_FLOAT_EQ(d.maxLod, 4.0f);
}

TEST_F(GlStateTest, ScissorAndViewport) {
  s_bp_regs[0x59] = 171 | (171 << 10);
  s_bp_regs[0x20] = (342 << 12) | 342;
  s_bp_regs[0x21] = (981u << 12) | 869;
  for (int scale : {1, 3}) {
    ScissorRect r = drawScissor(scale);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 640 * scale);
    EXPECT_EQ(r.bottom, 528 * scale);
  }
  // An inverted rectangle collapses to empty instead of going negative.
  s_bp_regs[0x21] = (300u << 12) | 300;
  s_bp_regs[0x20] = (400u << 12) | 400;
  s_bp_regs[0x59] = 0;
  ScissorRect r = drawScissor(1);
  EXPECT_EQ(r.right, r.left);
  EXPECT_EQ(r.bottom, r.top);

  s_bp_regs[0x59] = 171 | (171 << 10);
  xf(0x101A, 320.0f);
  xf(0x101B, -264.0f);
  xf(0x101D, 342.0f + 320.0f);
  xf(0x101E, 342.0f + 264.0f);
  Viewport v = drawViewport(2);
  EXPECT_FLOAT_EQ(v.left, 0.0f);
  EXPECT_FLOAT_EQ(v.top, 0.0f);
  EXPECT_FLOAT_EQ(v.width, 1280.0f);
  EXPECT_FLOAT_EQ(v.height, 1056.0f);
  xf(0x101A, 0.0f);
  EXPECT_FLOAT_EQ(drawViewport(2).width, 1.0f);
}

TEST(RenderScale, FromTheEnvironmentText) {
  struct Case {
    const char* text;
    int scale;
  } cases[] = {{nullptr, 2}, {"0", 1}, {"1", 1}, {"abc", 1}, {" 3x", 3}, {"12", 8}, {"-4", 1}};
  for (const Case& c : cases) EXPECT_EQ(parseRenderScale(c.text), c.scale) << (c.text ? c.text : "unset");
}

}  // namespace

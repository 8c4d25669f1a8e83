#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "gfx/constant_buffers.h"
#include "gfx/registers.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

uint32_t f2u(float f) { return std::bit_cast<uint32_t>(f); }

template <class T>
T at(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}

class ConstantBuffersTest : public GfxTest {
 protected:
  // A point draw of format f with a one-byte vertex (position-matrix index).
  void pointDraw(uint8_t f = 0) {
    s_cp_regs[0x50] |= 1;
    std::vector<uint8_t> s{uint8_t(0xB8 | f), 0x00, 0x01, 0x00};
    s.resize(3 + vertexBytes());
    parse(s);
  }
  uint32_t vertexBytes();
};

uint32_t ConstantBuffersTest::vertexBytes() {
  // Position-matrix index plus a colour 0 of RGBA8888 when present.
  return 1 + ((s_cp_regs[0x50] >> 13 & 3) == 1 ? 4 : 0);
}

TEST_F(ConstantBuffersTest, IdenticalDrawsUploadOnce) {
  pointDraw();
  pointDraw();
  EXPECT_EQ(rec.calls, "igvpdid");
}

TEST_F(ConstantBuffersTest, TextureSizeChangeRebuildsOnlyThePixelConstants) {
  s_bp_regs[0x28] = 0x40;
  s_bp_regs[0x88] = 3 | 3u << 10;
  pointDraw();
  s_bp_regs[0x88] = 7 | 3u << 10;  // 8 × 4
  pointDraw();
  EXPECT_EQ(rec.vertexUploads.size(), 1u);
  ASSERT_EQ(rec.pixelUploads.size(), 2u);
  EXPECT_EQ(at<float>(&rec.pixelUploads[1], 832), 8.0f);
  EXPECT_EQ(at<float>(&rec.pixelUploads[1], 836), 4.0f);
  EXPECT_EQ(rec.calls, "igvpdigpd");
}

TEST_F(ConstantBuffersTest, ComponentMaskChangeRebuildsTheVertexConstants) {
  s_cp_regs[0x70] = 5u << 14;
  pointDraw();
  s_vs_consts_ok = 1;  // no XF or CP change reported...
  s_cp_regs[0x50] |= 1u << 13;  // ...but colour 0 is now present
  pointDraw();
  ASSERT_EQ(rec.vertexUploads.size(), 2u);
  EXPECT_EQ(rec.vertexUploads[0].c_misc.w, 0u);
  EXPECT_EQ(rec.vertexUploads[1].c_misc.w, 4u);
}

TEST_F(ConstantBuffersTest, ComponentMasks) {
  struct Case {
    uint32_t lo, a, mask;
  };
  const Case cases[] = {
      {0, 0, 0}, {1u << 11, 0, 1}, {1u << 11, 1u << 9, 3}, {0, 1u << 9, 0}, {2u << 13, 0, 4}, {3u << 15, 0, 8},
  };
  for (const Case& c : cases) {
    s_cp_regs[0x50] = c.lo;
    s_cp_regs[0x75] = c.a;
    EXPECT_EQ(componentMask(5), c.mask) << std::hex << c.lo << " " << c.a;
  }
}

TEST_F(ConstantBuffersTest, VertexConstantLayout) {
  for (uint32_t i = 0; i < kXfWords; ++i) s_xf_mem[i] = 0x40000000 + i;  // distinct patterns
  s_xf_mem[0x623] = 0xFF800040;  // light 2 colour
  s_xf_mem[0x100A] = 0x000000FF;
  s_xf_mem[0x101B] = f2u(0.0f);
  s_xf_mem[0x1026] = 3;
  s_xf_mem[0x1009] = 6;
  s_xf_mem[0x103F] = 13;
  s_xf_mem[0x1012] = 3;
  VertexConstants v;
  fillVertexConstants(v, 0xB);
  const void* b = &v;
  EXPECT_EQ(at<uint32_t>(b, 4 * 0x25), 0x40000025u);           // c_pos copied whole
  EXPECT_EQ(at<uint32_t>(b, 1024 + 16 * 5 + 8), 0x40000400u + 17);  // c_nrm row 5, z
  EXPECT_EQ(at<uint32_t>(b, 1024 + 16 * 5 + 12), 0u);
  EXPECT_EQ(at<uint32_t>(b, 1536 + 4 * 0x13), 0x40000513u);     // c_post
  EXPECT_EQ(at<float>(b, 2560 + 16 * 2), 1.0f);                  // c_lcol[2] red
  EXPECT_EQ(at<float>(b, 2560 + 16 * 2 + 4), 128.0f / 255);
  EXPECT_EQ(at<float>(b, 2560 + 16 * 2 + 12), 64.0f / 255);
  EXPECT_EQ(at<uint32_t>(b, 2688 + 16 * 7 + 8), 0x40000676u);    // c_lcos[7].z = XF 0x606 + 0x70
  EXPECT_EQ(at<uint32_t>(b, 2816 + 16 * 1), 0x40000617u);        // c_ldist[1].x
  EXPECT_EQ(at<uint32_t>(b, 2944 + 16 * 0 + 4), 0x4000060Bu);    // c_lpos[0].y
  EXPECT_EQ(at<uint32_t>(b, 3072 + 16 * 3 + 8), 0x4000063Fu);    // c_ldir[3].z
  EXPECT_EQ(at<float>(b, 3200 + 12), 1.0f);                      // c_amb[0] alpha
  EXPECT_EQ(at<uint32_t>(b, 3264 + 12), 0x40001011u);            // c_chan.w
  EXPECT_EQ(at<uint32_t>(b, 3280 + 16 * 6), 0x40001046u);        // c_texgen[6]
  EXPECT_EQ(at<uint32_t>(b, 3280 + 16 * 6 + 4), 0x40001056u);
  EXPECT_EQ(at<uint32_t>(b, 3408 + 12), 0x40001023u);            // c_proj0.w
  EXPECT_EQ(at<float>(b, 3424 + 8), 1.0f);                       // projection type
  EXPECT_EQ(at<float>(b, 3424 + 12), 1.0f);                      // y scale 0.0: +1
  EXPECT_EQ(at<uint32_t>(b, 3440 + 4), 0x4000101Fu);             // c_depth.y
  EXPECT_EQ(at<uint32_t>(b, 3456), 2u);
  EXPECT_EQ(at<uint32_t>(b, 3460), 8u);                          // capped
  EXPECT_EQ(at<uint32_t>(b, 3464), 1u);
  EXPECT_EQ(at<uint32_t>(b, 3468), 0xBu);
  s_xf_mem[0x101B] = f2u(1.0f);
  fillVertexConstants(v, 0);
  EXPECT_EQ(v.c_proj1.w, -1.0f);
}

TEST_F(ConstantBuffersTest, PixelConstantLayout) {
  s_bp_regs[0x00] = 2u << 10 | 1u << 16;  // three stages, one indirect stage
  s_bp_regs[0xC2] = 0x111111;
  s_bp_regs[0xC3] = 0x222222;
  s_bp_regs[0x28] = 0x123456;
  s_bp_regs[0xF6] = 3u << 4 | 4u << 9 | 5u << 14 | 6u << 19 | 0x9;  // stages 0, 1; swap entry
  s_bp_regs[0xF7] = 0x6;
  s_bp_regs[0x11] = 0xFFFFFF;
  s_bp_regs[0x13] = 0xFFFFFF;  // stage 3: beyond the stage count
  s_bp_regs[0x43] = 1;
  s_bp_regs[0xF3] = 0xABCDEF;
  s_bp_regs[0x31 + 2 * 3] = 0x12FFFF;
  s_bp_regs[0xEE] = 0x3F800;  // 1.0 << -12
  s_bp_regs[0xF1] = 0x3F800 | 5u << 21;
  s_bp_regs[0xEF] = 0x1000;
  s_bp_regs[0xF0] = 0x25;
  s_bp_regs[0xF2] = 0x123456;
  s_tev_regs[1] = {-1, 2, -3, 4};
  s_tev_konst[3] = {9, 8, 7, 6};
  TextureSizes sizes{};
  sizes[7] = {64.0f, 32.0f};
  PixelConstants p;
  fillPixelConstants(p, sizes);
  const void* b = &p;
  EXPECT_EQ(at<uint32_t>(b, 16), 0x111111u);  // c_stage[1]
  EXPECT_EQ(at<uint32_t>(b, 20), 0x222222u);
  EXPECT_EQ(at<uint32_t>(b, 8), 0x456u);       // order of stage 0
  EXPECT_EQ(at<uint32_t>(b, 24), 0x123u);      // order of stage 1
  EXPECT_EQ(at<uint32_t>(b, 12), 4u * 32 + 3);
  EXPECT_EQ(at<uint32_t>(b, 28), 6u * 32 + 5);
  EXPECT_EQ(at<uint32_t>(b, 256 + 16), 0x1FFFFFu);  // c_ind[1]
  EXPECT_EQ(at<uint32_t>(b, 256 + 48), 0u);         // c_ind[3]
  EXPECT_EQ(at<int32_t>(b, 512 + 16), -1);          // c_reg[1]
  EXPECT_EQ(at<int32_t>(b, 512 + 28), 4);
  EXPECT_EQ(at<int32_t>(b, 576 + 48 + 4), 8);       // c_konst[3].g
  EXPECT_EQ(at<uint32_t>(b, 640), 1u);              // c_swap[0] from 0xF6 = ...1001, 0xF7 = 0110
  EXPECT_EQ(at<uint32_t>(b, 644), 2u);
  EXPECT_EQ(at<uint32_t>(b, 648), 2u);
  EXPECT_EQ(at<uint32_t>(b, 652), 1u);
  EXPECT_EQ(p.c_cfg.x, 3u);
  EXPECT_EQ(p.c_cfg.y, 1u);
  EXPECT_EQ(p.c_cfg.z, 0xABCDEFu);
  EXPECT_EQ(p.c_cfg.w, 2u);  // pixel format 1: the 6-bit format with alpha
  EXPECT_EQ(at<float>(b, 832 + 16 * 7), 64.0f);
  EXPECT_EQ(at<float>(b, 960 + 16 * 3), 1.0f);      // c_tcdim[3].x: BP 0x36 = 0
  EXPECT_EQ(at<float>(b, 960 + 16 * 3 + 4), 65536.0f);
  EXPECT_EQ(p.c_fogp.x, 16777215.0f);  // projection bit 0
  EXPECT_EQ(p.c_fogp.y, 1.0f);
  EXPECT_EQ(p.c_fogp.z, 4096.0f);
  EXPECT_EQ(p.c_fogp.w, 5.0f);
  EXPECT_EQ(p.c_fogc.x, 5u);
  EXPECT_EQ(p.c_fogc.y, 0u);
  EXPECT_EQ(p.c_fogc.z, 0x123456u);
}

TEST_F(ConstantBuffersTest, FrameBufferFlags) {
  const uint32_t cases[][2] = {{0, 1}, {2, 1}, {1, 2}, {3, 0}, {4, 0}, {5, 0}};
  PixelConstants p;
  for (const auto& c : cases) {
    s_bp_regs[0x43] = c[0];
    fillPixelConstants(p, TextureSizes{});
    EXPECT_EQ(p.c_cfg.w, c[1]) << c[0];
  }
}

TEST_F(ConstantBuffersTest, IndirectMatrix) {
  s_bp_regs[0x06] = 3u << 22 | 0x400 | 0x3FFu << 11;  // -1024, 1023
  s_bp_regs[0x07] = 1;
  s_bp_regs[0x08] = 2u << 11;
  PixelConstants p;
  fillPixelConstants(p, TextureSizes{});
  float s = std::ldexp(1.0f, -14);
  EXPECT_EQ(p.c_imtx[0].x, -1024 * s / 1024);
  EXPECT_EQ(p.c_imtx[0].y, s / 1024);
  EXPECT_EQ(p.c_imtx[0].z, 0.0f);
  EXPECT_EQ(p.c_imtx[0].w, s / 256);
  EXPECT_EQ(p.c_imtx[1].x, 1023 * s / 1024);
  EXPECT_EQ(p.c_imtx[1].z, 2 * s / 1024);
  // Matrix 2 with the largest exponent.
  s_bp_regs[0x0C] = 3u << 22 | 1;
  s_bp_regs[0x0D] = 3u << 22;
  s_bp_regs[0x0E] = 3u << 22;
  fillPixelConstants(p, TextureSizes{});
  EXPECT_EQ(p.c_imtx[4].x, std::ldexp(1.0f, 63 - 17) / 1024);
}

}  // namespace

// The GL renderer end to end on the host's OpenGL: constants, draws, EFB
// copies, clears and presents, with pixels read back from the GPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gfx/constant_buffers.h"
#include "gfx/gl_renderer.h"
#include "gfx/gl_shader.h"
#include "gfx/present_count.h"
#include "gfx/registers.h"
#include "gfx/snapshot.h"
#include "gfx/texture_cache.h"
#include "runtime/startup.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/gl/test_window.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

class GlRendererTest : public GfxTest {
 protected:
  fs::path folder;

  void SetUp() override {
    GfxTest::SetUp();
    folder = fs::temp_directory_path() / ("zandoro_gl_" + std::to_string(getpid()));
    fs::create_directories(folder / "bin");
    rootFolder = folder.string();
    setenv("ZANDORO_SCALE", "1", 1);
    installGlRenderer();
    setSwapOnPresent(false);
    setTestClientSize(1280, 720, true);
    resetSnapshots();
    renderer().initRenderer();
    renderer().uploadGeometry();
    // Whole EFB viewport and scissor, no depth, colour writes.
    s_bp_regs[0x20] = 0;
    s_bp_regs[0x21] = (639u << 12) | 527;
    s_bp_regs[0x41] = 0x18;
    xf(0x101A, 320.0f);
    xf(0x101B, -264.0f);
    xf(0x101D, 320.0f);
    xf(0x101E, 264.0f);
    clearEfb(0, 0, 0);
  }

  void TearDown() override {
    renderer().uploadGeometry();
    unsetenv("ZANDORO_SNAP_EVERY");
    unsetenv("ZANDORO_DUMP_COPIES");
    fs::remove_all(folder);
    GfxTest::TearDown();
  }

  static void xf(uint32_t address, float value) { std::memcpy(&s_xf_mem[address], &value, 4); }

  // A copy execute of the EFB rectangle with the given BP 0x52 value.
  static void copyExecute(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t value, uint32_t dest = 0) {
    s_bp_regs[0x49] = x | (y << 10);
    s_bp_regs[0x4A] = (w - 1) | ((h - 1) << 10);
    s_bp_regs[0x4B] = dest / 32;
    s_bp_regs[0x52] = value;
    renderer().onBpWrite(0x52, 0, value);
  }

  // Clears the whole EFB through a texture copy with the clear bit.
  static void clearEfb(uint32_t r, uint32_t g, uint32_t b) {
    s_bp_regs[0x4F] = r;
    s_bp_regs[0x50] = b | (g << 8);
    s_bp_regs[0x51] = 0xFFFFFF;
    s_bp_regs[0x40] = 0x10;
    copyExecute(0, 0, 640, 528, 0x60 | 0x800, 0x00100000);
    s_bp_regs[0x40] = 0;
  }

  // Constants of a flat pass-through: identity position matrix, orthographic
  // projection onto the EFB, y up, depth 0.5; one combiner stage whose
  // output is the rasterised colour (or the texture of map 0).
  static void uploadPassThrough(bool textured) {
    VertexConstants v{};
    v.c_pos[0] = {1, 0, 0, 0};
    v.c_pos[1] = {0, 1, 0, 0};
    v.c_pos[2] = {0, 0, 1, 0};
    v.c_pos[3] = {1, 0, 0, 0};
    v.c_pos[4] = {0, 1, 0, 0};
    v.c_proj0 = {1, 0, 1, 0};
    v.c_proj1 = {0, 0, 1, 1};
    v.c_depth = {0, 0.5f * 16777216.0f, 0, 0};
    v.c_misc = {0, textured ? 1u : 0u, 0, 4};
    v.c_texgen[0] = {5u << 7, 0, 0, 0};
    renderer().uploadVertexConstants(v);

    PixelConstants p{};
    p.c_cfg = {1, 0, (7u << 16) | (7u << 19), 0};
    uint32_t cd = textured ? 8 : 10, ad = textured ? 4 : 5;
    p.c_stage[0] = {(15u << 12) | (15u << 8) | (15u << 4) | cd | (1u << 19),
                    (7u << 13) | (7u << 10) | (7u << 7) | (ad << 4) | (1u << 19), textured ? 0x40u : 0u, 0};
    for (auto& s : p.c_swap) s = {0, 1, 2, 3};
    p.c_tdim[0] = {2, 2, 0, 0};
    p.c_tcdim[0] = {2, 2, 0, 0};
    renderer().uploadPixelConstants(p);
  }

  static VertexRecord vertex(float x, float y, const std::array<float, 4>& color, float s = 0, float t = 0) {
    VertexRecord r{};
    r.position[0] = x;
    r.position[1] = y;
    for (int i = 0; i < 4; ++i) r.color0[i] = color[size_t(i)];
    r.texCoord[0][0] = s;
    r.texCoord[0][1] = t;
    r.texMatrixIndex[0] = 3;
    return r;
  }

  static void drawTriangles(const std::vector<VertexRecord>& v, const std::vector<uint32_t>& idx,
                            TextureHandle tex = 0, uint32_t kind = 0) {
    std::array<TextureBinding, 8> b{};
    if (tex != 0) {
      b[0].view = tex;
      b[0].pointSampler = false;
      b[0].width = b[0].height = 2;
    }
    DrawCall call{kind, 0, Topology::TriangleList, v, idx, std::span<const TextureBinding, 8>(b)};
    renderer().draw(call);
  }

  static uint32_t efbPixel(int x, int y) { return readTexturePixels(s_efb, x, y, 1, 1)[0]; }
};

TEST_F(GlRendererTest, ClearFillsOnlyTheCopiedRectangle) {
  s_bp_regs[0x4F] = 10;
  s_bp_regs[0x50] = 30 | (20 << 8);
  copyExecute(100, 50, 20, 10, 0x60 | 0x800, 0x00200000);
  EXPECT_EQ(efbPixel(100, 50), rgba(10, 20, 30, 255));  // no alpha channel: alpha 1.0
  EXPECT_EQ(efbPixel(119, 59), rgba(10, 20, 30, 255));
  EXPECT_EQ(efbPixel(120, 59), kBlack);
  EXPECT_EQ(efbPixel(99, 50), kBlack);
  EXPECT_EQ(efbPixel(100, 60), kBlack);
  // With an alpha channel the clear alpha is used; with colour writes off
  // only alpha changes.
  s_bp_regs[0x43] = 1;
  s_bp_regs[0x4F] = 200 | (77 << 8);
  s_bp_regs[0x41] = 0x10;
  copyExecute(0, 0, 4, 4, 0x60 | 0x800, 0x00200000);
  EXPECT_EQ(efbPixel(1, 1), rgba(0, 0, 0, 77));
}

TEST_F(GlRendererTest, TriangleWithVertexColour) {
  uploadPassThrough(false);
  std::array<float, 4> red{1, 0, 0, 1};
  // Top-left half of the EFB (y up in clip space).
  drawTriangles({vertex(-1, 1, red), vertex(1, 1, red), vertex(-1, -1, red)}, {0, 1, 2});
  EXPECT_EQ(efbPixel(10, 10), kRed);
  EXPECT_EQ(efbPixel(600, 500), kBlack);
  EXPECT_EQ(efbPixel(630, 5), kRed);
  EXPECT_EQ(efbPixel(5, 520), kRed);
}

TEST_F(GlRendererTest, TwoDrawsOfOneStateShareOneSubmit) {
  uploadPassThrough(false);
  std::array<float, 4> green{0, 1, 0, 1};
  uint64_t before = glRendererStats().submits;
  drawTriangles({vertex(-1, 1, green), vertex(0, 1, green), vertex(-1, 0, green)}, {0, 1, 2});
  drawTriangles({vertex(0, 0, green), vertex(1, 0, green), vertex(0, -1, green)}, {0, 1, 2});
  EXPECT_EQ(pendingVertexCount(), 6u);
  EXPECT_EQ(pendingIndexCount(), 6u);
  renderer().uploadGeometry();
  EXPECT_EQ(glRendererStats().submits, before + 1);
  // The second draw's indices were rebased onto its own vertices.
  EXPECT_EQ(efbPixel(330, 270), kGreen);
  EXPECT_EQ(efbPixel(10, 10), kGreen);
  EXPECT_EQ(efbPixel(600, 500), kBlack);
  // A state change splits the batch.
  drawTriangles({vertex(-1, 1, green), vertex(0, 1, green), vertex(-1, 0, green)}, {0, 1, 2});
  s_bp_regs[0x41] = 0x08;
  drawTriangles({vertex(-1, 1, green), vertex(0, 1, green), vertex(-1, 0, green)}, {0, 1, 2});
  EXPECT_EQ(glRendererStats().submits, before + 2);
  EXPECT_EQ(pendingVertexCount(), 3u);
}

TEST_F(GlRendererTest, CullingByFacing) {
  uploadPassThrough(false);
  std::array<float, 4> red{1, 0, 0, 1};
  // Clockwise on screen: (-1,1) top-left, (1,1) top-right, (-1,-1) bottom-left.
  std::vector<VertexRecord> cw{vertex(-1, 1, red), vertex(1, 1, red), vertex(-1, -1, red)};
  s_bp_regs[0x00] = 1u << 14;  // cull back faces: clockwise ones stay
  drawTriangles(cw, {0, 1, 2});
  EXPECT_EQ(efbPixel(10, 10), kRed);
  clearEfb(0, 0, 0);
  s_bp_regs[0x00] = 2u << 14;  // cull front faces
  drawTriangles(cw, {0, 1, 2});
  EXPECT_EQ(efbPixel(10, 10), kBlack);
  s_bp_regs[0x00] = 0;
}

TEST_F(GlRendererTest, TexturedQuadSamplesEachTexel) {
  uploadPassThrough(true);
  const uint32_t texels[4] = {kRed, kGreen, kBlue, kWhite};
  TextureLevel level{2, 2, texels};
  TextureHandle tex = renderer().createTexture(std::span<const TextureLevel>(&level, 1));
  std::array<float, 4> white{1, 1, 1, 1};
  drawTriangles({vertex(-1, 1, white, 0, 0), vertex(1, 1, white, 1, 0), vertex(1, -1, white, 1, 1),
                 vertex(-1, -1, white, 0, 1)},
                {0, 1, 2, 0, 2, 3}, tex);
  EXPECT_EQ(efbPixel(100, 100), kRed);
  EXPECT_EQ(efbPixel(500, 100), kGreen);
  EXPECT_EQ(efbPixel(100, 400), kBlue);
  EXPECT_EQ(efbPixel(500, 400), kWhite);
  renderer().releaseTexture(tex);
}

TEST_F(GlRendererTest, TextureCopyKeepsTheRegionUnderItsAddress) {
  clearEfb(0, 0, 255);
  s_bp_regs[0x4F] = 255;
  s_bp_regs[0x50] = 0;
  copyExecute(10, 10, 4, 2, 0x60 | 0x800, 0x00300000);  // a red 4 x 2 block
  copyExecute(8, 8, 8, 4, 0x60, 0x00400000);
  auto it = s_efb_copies.find(0x00400000);
  ASSERT_NE(it, s_efb_copies.end());
  EXPECT_EQ(it->second.width, 8u);
  EXPECT_EQ(it->second.height, 4u);
  EXPECT_EQ(it->second.size, 8u * 4 * 4);
  std::vector<uint32_t> px = readTexturePixels(GLuint(it->second.tex), 0, 0, 8, 4);
  EXPECT_EQ(px[0], kBlue);
  EXPECT_EQ(px[2 * 8 + 2], kRed);
  EXPECT_EQ(px[3 * 8 + 5], kRed);
  EXPECT_EQ(px[3 * 8 + 6], kBlue);

  // The same size renders into the same texture; another size replaces it.
  TextureHandle first = it->second.tex;
  copyExecute(8, 8, 8, 4, 0x60, 0x00400000);
  EXPECT_EQ(s_efb_copies[0x00400000].tex, first);
  copyExecute(0, 0, 640, 528, 0x60 | 0x200, 0x00400000);
  EXPECT_EQ(s_efb_copies[0x00400000].width, 320u);
  EXPECT_EQ(s_efb_copies[0x00400000].height, 264u);
  copyExecute(0, 0, 1, 1, 0x60 | 0x200, 0x00500000);
  EXPECT_EQ(s_efb_copies[0x00500000].width, 1u);
}

TEST_F(GlRendererTest, CopyFormatsApplyTheirColourMatrix) {
  s_bp_regs[0x43] = 1;
  s_bp_regs[0x4F] = 200 | (100 << 8);
  s_bp_regs[0x50] = 50 | (150 << 8);
  copyExecute(0, 0, 2, 2, 0x60 | 0x800, 0x00600000);
  struct Case {
    uint32_t value;
    uint32_t want;
  } cases[] = {
      {0x60, rgba(200, 150, 50, 100)},         // format 6: identity
      {0x70, rgba(100, 100, 100, 100)},        // 7: alpha everywhere
      {0x08 | 0x10, rgba(150, 150, 150, 150)}, // 9: green
      {0x08 | 0x30, rgba(200, 150, 200, 150)}, // 11: red, green, red, green
      {0x40, rgba(200, 150, 50, 255)},         // 4: alpha forced to 1
  };
  for (const Case& c : cases) {
    copyExecute(0, 0, 2, 2, c.value, 0x00700000);
    uint32_t got = readTexturePixels(GLuint(s_efb_copies[0x00700000].tex), 0, 0, 1, 1)[0];
    EXPECT_EQ(got, c.want) << std::hex << c.value;
  }
}

TEST_F(GlRendererTest, PresentLetterboxesTo16By9) {
  struct Case {
    int w, h;
    Viewport want;
  } cases[] = {
      {1280, 720, {0, 0, 1280, 720, 0, 1}},
      {1000, 1000, {0, 218.75f, 1000, 562.5f, 0, 1}},
      {2560, 1080, {320, 0, 1920, 1080, 0, 1}},
  };
  for (const Case& c : cases) {
    setTestClientSize(c.w, c.h, false);
    uint64_t frames = presentedFrameCount();
    copyExecute(0, 0, 640, 480, 0x4000);
    EXPECT_EQ(presentedFrameCount(), frames + 1);
    const Viewport& v = glRendererStats().presentViewport;
    EXPECT_FLOAT_EQ(v.left, c.want.left);
    EXPECT_FLOAT_EQ(v.top, c.want.top);
    EXPECT_FLOAT_EQ(v.width, c.want.width);
    EXPECT_FLOAT_EQ(v.height, c.want.height);
    EXPECT_EQ(glRendererStats().backBufferWidth, uint32_t(c.w));
    std::array<float, 4> pointer = testPointerViewport();
    EXPECT_FLOAT_EQ(pointer[1], c.want.top);
  }
  // A minimised window keeps the last size.
  setTestClientSize(0, 0, false);
  copyExecute(0, 0, 640, 480, 0x4000);
  EXPECT_EQ(glRendererStats().backBufferWidth, 2560u);
}

TEST_F(GlRendererTest, PresentedFrameShowsInTheWindowWithBars) {
  setTestClientSize(800, 600, true);
  clearEfb(0, 255, 0);
  copyExecute(0, 0, 640, 528, 0x4000);
  // 800 x 600: picture 800 x 450 from y = 75.
  std::vector<uint32_t> column = readBackBufferPixels(400, 0, 1, 600);
  EXPECT_EQ(column[10], kBlack);
  EXPECT_EQ(column[74], kBlack);
  EXPECT_EQ(column[76], kGreen);
  EXPECT_EQ(column[300], kGreen);
  EXPECT_EQ(column[523], kGreen);
  EXPECT_EQ(column[530], kBlack);
  setTestClientSize(1280, 720, true);
}

TEST_F(GlRendererTest, PresentThenClearWithBothBits) {
  clearEfb(0, 0, 255);
  s_bp_regs[0x4F] = 255;
  s_bp_regs[0x50] = 0;
  uint64_t frames = presentedFrameCount();
  copyExecute(0, 0, 640, 528, 0x4000 | 0x800);
  EXPECT_EQ(presentedFrameCount(), frames + 1);
  EXPECT_EQ(efbPixel(320, 264), kRed);
}

// An independent BMP reader: the headers and the pixel at (x, y), y from
// the top.
struct Bmp {
  std::vector<uint8_t> bytes;
  uint32_t u32(size_t at) const {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
  }
  uint32_t width() const { return u32(18); }
  uint32_t height() const { return u32(22); }
  uint32_t pixel(uint32_t x, uint32_t y) const {
    uint32_t row = (width() * 3 + 3) & ~3u;
    size_t at = 54 + size_t(height() - 1 - y) * row + 3 * x;
    return rgba(bytes[at + 2], bytes[at + 1], bytes[at], 255);
  }
};
Bmp readBmp(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bmp{std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {})};
}

TEST_F(GlRendererTest, SnapshotsAreSavedEveryNthFrame) {
  setenv("ZANDORO_SNAP_EVERY", "2", 1);
  clearEfb(255, 0, 0);
  s_bp_regs[0x4F] = 0;
  s_bp_regs[0x50] = 255;
  copyExecute(0, 0, 1, 1, 0x60 | 0x800, 0x00800000);  // one blue pixel at the origin
  uint64_t frame = presentedFrameCount();
  if (frame % 2 != 0) copyExecute(0, 0, 640, 528, 0x4000), ++frame;
  copyExecute(0, 0, 3, 2, 0x4000);
  copyExecute(0, 0, 3, 2, 0x4000);
  char name[64];
  std::snprintf(name, sizeof name, "snap_%05llu.bmp", static_cast<unsigned long long>(frame));
  Bmp bmp = readBmp(folder / name);
  ASSERT_EQ(bmp.bytes.size(), 54u + 12 * 2);
  EXPECT_EQ(bmp.bytes[0], 'B');
  EXPECT_EQ(bmp.u32(2), 54u + 24);
  EXPECT_EQ(bmp.width(), 3u);
  EXPECT_EQ(bmp.height(), 2u);
  EXPECT_EQ(bmp.pixel(0, 0), kBlue);
  EXPECT_EQ(bmp.pixel(1, 0), kRed);
  EXPECT_EQ(bmp.pixel(2, 1), kRed);
  std::snprintf(name, sizeof name, "snap_%05llu.bmp", static_cast<unsigned long long>(frame + 1));
  EXPECT_FALSE(fs::exists(folder / name));
}

TEST_F(GlRendererTest, SnapshotRectangleIsClampedToTheEfb) {
  setenv("ZANDORO_SNAP_EVERY", "1", 1);
  uint64_t frame = presentedFrameCount();
  copyExecute(630, 520, 100, 100, 0x4000);
  char name[64];
  std::snprintf(name, sizeof name, "snap_%05llu.bmp", static_cast<unsigned long long>(frame));
  Bmp bmp = readBmp(folder / name);
  EXPECT_EQ(bmp.width(), 10u);
  EXPECT_EQ(bmp.height(), 8u);
}

TEST_F(GlRendererTest, CopyDumpsHoldColourAndAlpha) {
  setenv("ZANDORO_DUMP_COPIES", "1", 1);
  s_bp_regs[0x43] = 1;
  s_bp_regs[0x4F] = 255 | (128 << 8);
  s_bp_regs[0x50] = 0;
  copyExecute(0, 0, 3, 1, 0x60 | 0x800, 0x00900000);  // dumped before its clear
  copyExecute(0, 0, 3, 1, 0x60, 0x00900000);
  EXPECT_NE(harness::loggedText().find("[gfx] EFB copy #0 -> 00900000 fmt 6 3x1 (pfmt 1)"), std::string::npos);
  EXPECT_NE(harness::loggedText().find("[gfx] EFB copy #1 -> 00900000 fmt 6 3x1 (pfmt 1)"), std::string::npos);
  Bmp bmp = readBmp(folder / "copy_001_00900000_f6_3x1.bmp");
  ASSERT_EQ(bmp.bytes.size(), 54u + 20);
  EXPECT_EQ(bmp.width(), 6u);
  EXPECT_EQ(bmp.pixel(0, 0), kRed);
  EXPECT_EQ(bmp.pixel(3, 0), rgba(128, 128, 128, 255));
}

TEST_F(GlRendererTest, ConstantBlocksMatchTheHostLayout) {
  GLuint program = buildProgram("vs_main", "ps_main", folder.string());
  struct Field {
    const char* name;
    size_t offset;
  } fields[] = {
      {"c_pos[0]", offsetof(VertexConstants, c_pos)},       {"c_nrm[0]", offsetof(VertexConstants, c_nrm)},
      {"c_post[0]", offsetof(VertexConstants, c_post)},     {"c_lcol[0]", offsetof(VertexConstants, c_lcol)},
      {"c_lcos[0]", offsetof(VertexConstants, c_lcos)},     {"c_ldist[0]", offsetof(VertexConstants, c_ldist)},
      {"c_lpos[0]", offsetof(VertexConstants, c_lpos)},     {"c_ldir[0]", offsetof(VertexConstants, c_ldir)},
      {"c_amb[0]", offsetof(VertexConstants, c_amb)},       {"c_mat[0]", offsetof(VertexConstants, c_mat)},
      {"c_chan", offsetof(VertexConstants, c_chan)},        {"c_texgen[0]", offsetof(VertexConstants, c_texgen)},
      {"c_proj0", offsetof(VertexConstants, c_proj0)},      {"c_proj1", offsetof(VertexConstants, c_proj1)},
      {"c_depth", offsetof(VertexConstants, c_depth)},      {"c_misc", offsetof(VertexConstants, c_misc)},
      {"c_stage[0]", offsetof(PixelConstants, c_stage)},    {"c_ind[0]", offsetof(PixelConstants, c_ind)},
      {"c_reg[0]", offsetof(PixelConstants, c_reg)},        {"c_konst[0]", offsetof(PixelConstants, c_konst)},
      {"c_swap[0]", offsetof(PixelConstants, c_swap)},      {"c_cfg", offsetof(PixelConstants, c_cfg)},
      {"c_iref", offsetof(PixelConstants, c_iref)},         {"c_imtx[0]", offsetof(PixelConstants, c_imtx)},
      {"c_tdim[0]", offsetof(PixelConstants, c_tdim)},      {"c_tcdim[0]", offsetof(PixelConstants, c_tcdim)},
      {"c_fogp", offsetof(PixelConstants, c_fogp)},         {"c_fogc", offsetof(PixelConstants, c_fogc)},
  };
  for (const Field& f : fields) {
    GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM, f.name);
    ASSERT_NE(index, GL_INVALID_INDEX) << f.name;
    GLenum props[2] = {GL_OFFSET, GL_ARRAY_STRIDE};
    GLint values[2] = {-1, -1};
    glGetProgramResourceiv(program, GL_UNIFORM, index, 2, props, 2, nullptr, values);
    EXPECT_EQ(values[0], GLint(f.offset)) << f.name;
    EXPECT_TRUE(values[1] == 0 || values[1] == 16) << f.name;
  }
  struct Block {
    const char* name;
    size_t size;
  } blocks[] = {{"VSC", sizeof(VertexConstants)}, {"PSC", sizeof(PixelConstants)}};
  for (const Block& b : blocks) {
    GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, b.name);
    GLenum prop = GL_BUFFER_DATA_SIZE;
    GLint size = 0;
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 1, &prop, 1, nullptr, &size);
    EXPECT_EQ(size, GLint(b.size)) << b.name;
  }
  glDeleteProgram(program);

  GLuint copy = buildProgram("vs_quad", "ps_copy", folder.string());
  GLuint index = glGetProgramResourceIndex(copy, GL_UNIFORM_BLOCK, "CopyC");
  GLenum prop = GL_BUFFER_DATA_SIZE;
  GLint size = 0;
  glGetProgramResourceiv(copy, GL_UNIFORM_BLOCK, index, 1, &prop, 1, nullptr, &size);
  EXPECT_EQ(size, GLint(sizeof(CopyConstants)));
  glDeleteProgram(copy);
}

TEST_F(GlRendererTest, ProgramBinaryCacheIsReusedAndDamageRecompiles) {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  if (formats == 0) GTEST_SKIP() << "the driver offers no program binary format";
  std::string dir = (folder / "cache").string();
  fs::create_directories(dir);
  std::string path = shaderCachePath(dir, "ps_copy");
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Compiled);
  ASSERT_TRUE(fs::exists(path));
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Cache);

  // Damaged body: rejected by the driver, rebuilt, rewritten.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(16);
    std::string junk(64, '\x5A');
    f.write(junk.data(), std::streamsize(junk.size()));
  }
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Compiled);
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Cache);

  // A file of only its key is treated as missing.
  fs::resize_file(path, 8);
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Compiled);
  // An unwritable folder only costs the cache.
  glDeleteProgram(buildProgram("vs_quad", "ps_copy", dir + "/missing"));
  EXPECT_EQ(lastProgramSource(), ProgramSource::Compiled);
}

TEST(ShaderSource, HashChangesWithOneByte) {
  std::string text = kShaderSource;
  uint64_t h = shaderSourceHash(text);
  text[text.size() / 2] ^= 1;
  EXPECT_NE(shaderSourceHash(text), h);
  EXPECT_NE(shaderCacheKey(kShaderSource, "a", "1"), shaderCacheKey(kShaderSource, "b", "1"));
}

}  // namespace

#include <gtest/gtest.h>

#include "gfx/registers.h"
#include "gfx/vertex_decoder.h"
#include "runtime/guest_memory.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

class VertexDecoderTest : public GfxTest {
 protected:
  // Vertex format 0 with the given descriptor and format words.
  void format0(uint32_t lo, uint32_t hi, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    s_cp_regs[0x50] = lo;
    s_cp_regs[0x60] = hi;
    s_cp_regs[0x70] = a;
    s_cp_regs[0x80] = b;
    s_cp_regs[0x90] = c;
  }
  std::vector<VertexRecord> decode(const std::vector<uint8_t>& data, uint32_t count, uint32_t size) {
    std::vector<VertexRecord> out;
    decodeVertices(0, count, data.data(), size, out);
    return out;
  }
  // A primitive command of format 0 with `count` vertices of one byte each
  // (position-matrix index only), parsed.
  void drawCommand(uint32_t kind, uint32_t count) {
    format0(0x1, 0, 0);
    std::vector<uint8_t> s{uint8_t(0x80 | kind << 3), uint8_t(count >> 8), uint8_t(count)};
    for (uint32_t i = 0; i < count; ++i) s.push_back(uint8_t(i));
    parse(s);
  }
};

TEST_F(VertexDecoderTest, IndexLists) {
  struct Case {
    uint32_t kind, count;
    Topology topology;
    std::vector<uint32_t> indices;
  };
  const Case cases[] = {
      {0, 6, Topology::TriangleList, {0, 1, 2, 0, 2, 3}},
      {1, 8, Topology::TriangleList, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
      {2, 7, Topology::TriangleList, {0, 1, 2, 3, 4, 5}},
      {3, 5, Topology::TriangleList, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {4, 4, Topology::TriangleList, {0, 1, 2, 0, 2, 3}},
      {5, 5, Topology::LineList, {0, 1, 2, 3}},
      {6, 3, Topology::LineList, {0, 1, 1, 2}},
      {7, 3, Topology::PointList, {0, 1, 2}},
      {3, 2, Topology::TriangleList, {}},
      {6, 1, Topology::LineList, {}},
      {5, 1, Topology::LineList, {}},
  };
  std::vector<uint32_t> out;
  for (const Case& c : cases) {
    EXPECT_EQ(buildIndices(c.kind, c.count, out), c.topology) << c.kind;
    EXPECT_EQ(out, c.indices) << "kind " << c.kind << " count " << c.count;
  }
}

TEST_F(VertexDecoderTest, DrawsReachTheRendererWithTheirIndexList) {
  drawCommand(0, 6);
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(rec.draws[0].vertices.size(), 6u);
  EXPECT_EQ(rec.draws[0].vertices[5].position[3], 5.0f);
  EXPECT_EQ(rec.calls, "igvpd");  // first draw: constants uploaded after a submit
}

TEST_F(VertexDecoderTest, DroppedDraws) {
  drawCommand(2, 2);  // too few for a triangle
  EXPECT_TRUE(rec.draws.empty());
  EXPECT_EQ(rec.inits, 1);
  std::vector<uint8_t> s{0x90, 0xAA, 0xAB};  // 43,691 vertices of size 0
  format0(0, 0, 0);
  parse(s);
  EXPECT_TRUE(rec.draws.empty());
  s = {0x90, 0xAA, 0xAA};  // one fewer: drawn
  parse(s);
  EXPECT_EQ(rec.draws.size(), 1u);
}

TEST_F(VertexDecoderTest, CullAllDropsTrianglesButNotLinesOrPoints) {
  s_bp_regs[0x00] = 3u << 14;
  for (uint32_t kind : {0u, 2u, 3u, 4u}) drawCommand(kind, 4);
  EXPECT_TRUE(rec.draws.empty());
  for (uint32_t kind : {5u, 6u, 7u}) drawCommand(kind, 4);
  EXPECT_EQ(rec.draws.size(), 3u);
}

TEST_F(VertexDecoderTest, PositionFormats) {
  struct Case {
    const char* name;
    uint32_t a;
    std::vector<uint8_t> bytes;
    float x, y, z;
  };
  const Case cases[] = {
      {"s16 shift 8", 3u << 1 | 8u << 4 | 1, {0xFF, 0x00, 0x01, 0x00, 0x00, 0x80}, -1.0f, 1.0f, 0.5f},
      {"u8 xy", 0u << 1, {200, 3}, 200.0f, 3.0f, 0.0f},
      {"s8 shift 1", 1u << 1 | 1u << 4, {0xFE, 5}, -1.0f, 2.5f, 0.0f},
      {"u16 xy", 2u << 1 | 2u << 4, {0xFF, 0xFF, 0, 4}, 16383.75f, 1.0f, 0.0f},
      {"float ignores the shift", 4u << 1 | 5u << 4 | 1, {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0}, 1.0f, -2.0f, 0.0f},
      {"type 6 is zero and takes nothing", 6u << 1 | 1, {}, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    format0(0x200, 0, c.a);
    std::vector<uint8_t> data = c.bytes;
    data.resize(16);
    VertexRecord r = decode(data, 1, 16)[0];
    EXPECT_EQ(r.position[0], c.x) << c.name;
    EXPECT_EQ(r.position[1], c.y) << c.name;
    EXPECT_EQ(r.position[2], c.z) << c.name;
  }
}

TEST_F(VertexDecoderTest, InitialRecordAndMatrixIndices) {
  s_xf_mem[0x1018] = 5 | 6u << 6 | 7u << 12 | 8u << 18 | 9u << 24;
  s_xf_mem[0x1019] = 10 | 11u << 6 | 12u << 12 | 13u << 18;
  format0(0, 0, 0);
  VertexRecord r = decode({0}, 1, 0)[0];
  EXPECT_EQ(r.position[3], 5.0f);
  const float expected[8] = {6, 7, 8, 9, 10, 11, 12, 13};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(r.texMatrixIndex[n], expected[n]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.color0[i], 1.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.color1[i], 1.0f);
  EXPECT_EQ(r.normal[0], 0.0f);
  // Present indices: the vertex's bytes AND 0x3F (position, then coordinate 1).
  format0(0x1 | 0x4, 0, 0);
  r = decode({0xC7, 0x41}, 1, 2)[0];
  EXPECT_EQ(r.position[3], 7.0f);
  EXPECT_EQ(r.texMatrixIndex[1], 1.0f);
  EXPECT_EQ(r.texMatrixIndex[0], 6.0f);
}

TEST_F(VertexDecoderTest, NormalScales) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
    float x;
  };
  const Case cases[] = {
      {1, {64, 0, 0}, 1.0f},
      {0, {128, 0, 0}, 1.0f},
      {3, {0x40, 0x00, 0, 0, 0, 0}, 1.0f},
      {2, {0x80, 0x00, 0, 0, 0, 0}, 1.0f},
      {4, {0x3F, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0.5f},
  };
  for (const Case& c : cases) {
    format0(0x800, 0, c.type << 10);
    VertexRecord r = decode(c.bytes, 1, uint32_t(c.bytes.size()))[0];
    EXPECT_EQ(r.normal[0], c.x) << c.type;
  }
}

TEST_F(VertexDecoderTest, DirectNormalBinormalTangent) {
  format0(0x800, 0, 1u << 9 | 1u << 10);
  VertexRecord r = decode({64, 0, 0, 0, 64, 0, 0, 0, 0xC0}, 1, 9)[0];
  EXPECT_EQ(r.normal[0], 1.0f);
  EXPECT_EQ(r.binormal[1], 1.0f);
  EXPECT_EQ(r.tangent[2], -1.0f);
}

TEST_F(VertexDecoderTest, IndexedNormalsWithSeparateIndices) {
  // Array 1 at 0x00200000, stride 9 (s8 nbt): element i = nine bytes.
  s_cp_regs[0xA1] = 0x00200000;
  s_cp_regs[0xB1] = 9;
  for (uint32_t i = 0; i < 27; ++i) memWrite8(0x00200000 + i, uint8_t(i));
  // Both bits: three indices; vector j from element(index j) + 3j.
  format0(0x1000, 0, 1u << 9 | 1u << 10 | 1u << 31);
  VertexRecord r = decode({2, 0, 1}, 1, 3)[0];
  EXPECT_EQ(r.normal[0], 18.0f / 64);    // element 2, byte 0
  EXPECT_EQ(r.binormal[0], 3.0f / 64);   // element 0, byte 3
  EXPECT_EQ(r.tangent[0], 15.0f / 64);   // element 1, byte 6
  // Bit 31 alone: one index, the vectors one after the other.
  format0(0x1000, 0, 1u << 10 | 1u << 31);
  r = decode({1, 0xEE, 0xEE}, 1, 1)[0];
  EXPECT_EQ(r.normal[0], 9.0f / 64);
  EXPECT_EQ(r.normal[2], 11.0f / 64);
  EXPECT_EQ(r.binormal[0], 0.0f);
}

TEST_F(VertexDecoderTest, ColourEncodings) {
  struct Case {
    uint32_t encoding;
    std::vector<uint8_t> bytes;
    float r, g, b, a;
  };
  const Case cases[] = {
      {0, {0xF8, 0x00}, 1, 0, 0, 1},
      {0, {0x07, 0xE0}, 0, 1, 0, 1},
      {1, {255, 0, 51}, 1, 0, 0.2f, 1},
      {2, {0, 255, 0, 7}, 0, 1, 0, 1},
      {3, {0x0F, 0x0F}, 0, 1, 0, 1},
      {4, {0xFC, 0x00, 0x3F}, 1, 0, 0, 1},
      {5, {0, 0, 255, 51}, 0, 0, 1, 0.2f},
      {6, {255, 255, 0, 0}, 1, 1, 0, 0},
      {7, {0, 0, 0, 255}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    format0(0x2000, 0, c.encoding << 14);
    std::vector<uint8_t> data = c.bytes;
    data.push_back(0x99);  // a following byte that must not be read
    VertexRecord r = decode(data, 1, uint32_t(data.size()))[0];
    EXPECT_FLOAT_EQ(r.color0[0], c.r) << c.encoding;
    EXPECT_FLOAT_EQ(r.color0[1], c.g) << c.encoding;
    EXPECT_FLOAT_EQ(r.color0[2], c.b) << c.encoding;
    EXPECT_FLOAT_EQ(r.color0[3], c.a) << c.encoding;
  }
}

TEST_F(VertexDecoderTest, IndexedColourOneAndTextureCoordinates) {
  s_cp_regs[0xA3] = 0x80200000;  // colour 1 array, any view of memory
  s_cp_regs[0xB3] = 4;
  memWrite32(0x00200000 + 4 * 0x102, 0xFF000080);
  s_cp_regs[0xA4 + 4] = 0x00210000;  // coordinate 4 array
  s_cp_regs[0xB4 + 4] = 2;
  memWrite16(0x00210000 + 2 * 3, 0x0010);
  // colour 1 16-bit index RGBA8888; coordinate 0 direct s,t u8 shift 2;
  // coordinate 4 8-bit index, s only, u8 with its shift (3) in C bits 0-4.
  format0(3u << 15, 1 | 2u << 8, 5u << 18 | 1u << 21 | 0u << 22 | 2u << 25, 0u << 27 | 2u << 28, 3);
  VertexRecord r = decode({0x01, 0x02, 8, 4, 3}, 1, 5)[0];
  EXPECT_FLOAT_EQ(r.color1[0], 1.0f);
  EXPECT_FLOAT_EQ(r.color1[3], 128.0f / 255);
  EXPECT_EQ(r.texCoord[0][0], 2.0f);
  EXPECT_EQ(r.texCoord[0][1], 1.0f);
  EXPECT_EQ(r.texCoord[4][0], 2.0f);  // 16 / 8
  EXPECT_EQ(r.texCoord[4][1], 0.0f);
}

TEST_F(VertexDecoderTest, EachVertexStartsAtItsStride) {
  format0(0x200, 0, 0);  // position u8 x, y: 2 bytes of a 3-byte stride
  std::vector<VertexRecord> v = decode({1, 2, 99, 3, 4, 99}, 2, 3);
  EXPECT_EQ(v[1].position[0], 3.0f);
  EXPECT_EQ(v[1].position[1], 4.0f);
}

TEST_F(VertexDecoderTest, ArrayElementOutsideGuestMemoryReadsZeros) {
  s_cp_regs[0xA0] = 0x05000000;
  s_cp_regs[0xB0] = 12;
  format0(0x400, 0, 4u << 1 | 1);
  VertexRecord r = decode({7}, 1, 1)[0];
  EXPECT_EQ(r.position[0], 0.0f);
  EXPECT_NE(harness::loggedText().find("[gfx] vertex array"), std::string::npos);
}

}  // namespace

// The streamed vertex and index rings at their ends: a batch that ends
// exactly at the end of a ring goes there, the next one starts the ring
// again, and what is drawn on either side of the wrap is correct; steady
// drawing across wraps allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "tests/gl/gl_fixture.h"

// Every operator new of the thread that armed the count is counted.
namespace {
thread_local bool t_counting = false;
std::atomic<uint64_t> s_allocations{0};

void* allocate(std::size_t n) {
  if (t_counting) s_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

// All the unaligned forms, so that whatever one of them allocates another
// frees with the same allocator; the aligned forms stay the library's.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (t_counting) s_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr uint32_t kVertexRingBytes = 16777216;
constexpr uint32_t kIndexRingBytes = 4194304;
constexpr size_t kRecordBytes = sizeof(VertexRecord);

class GlRingTest : public GlEfbTest {
 protected:
  // Storage the draws point into, made before anything is counted.
  std::vector<VertexRecord> filler = std::vector<VertexRecord>(0x8000);
  std::vector<uint32_t> fillerIndices = std::vector<uint32_t>(0x30000, 0);
  std::array<TextureBinding, 8> bindings{};

  void SetUp() override {
    GlEfbTest::SetUp();
    // Eye space in EFB pixels; one stage outputting the vertex colour.
    VertexConstants v{};
    for (int r = 0; r < 3; ++r) v.c_pos[r] = {r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f, 0};
    v.c_proj0 = {1.0f / 320.0f, -1.0f, -1.0f / 264.0f, 1.0f};
    v.c_proj1 = {0.0f, 0.5f, 1.0f, 1.0f};
    v.c_depth = {16777216.0f, 0, 0, 0};
    v.c_misc = {0, 0, 0, 4};
    renderer().uploadVertexConstants(v);
    PixelConstants p{};
    p.c_cfg = {1, 0, (7u << 16) | (7u << 19), 0};
    p.c_stage[0] = {(15u << 12) | (15u << 8) | (15u << 4) | 10u | (1u << 19),
                    (7u << 13) | (7u << 10) | (7u << 7) | (5u << 4) | (1u << 19), 0, 0};
    for (auto& s : p.c_swap) s = {0, 1, 2, 3};
    renderer().uploadPixelConstants(p);
    // Filler vertices lie far outside the picture; their triangles are
    // degenerate as well.
    for (VertexRecord& r : filler) r.position[0] = r.position[1] = 1e6f;
    clearEfb();
  }

  void draw(std::span<const VertexRecord> vertices, std::span<const uint32_t> indices) {
    renderer().draw({0, 0, Topology::TriangleList, vertices, indices, std::span<const TextureBinding, 8>(bindings)});
  }

  // A batch of its own that moves the vertex ring by `vertices` records and
  // the index ring by `indices` indices, drawing nothing.
  void fillerBatch(size_t vertices, size_t indices) {
    draw(std::span(filler.data(), vertices), std::span(fillerIndices.data(), indices));
    renderer().uploadGeometry();
  }

  // Filler batches until the vertex ring's next byte is `target`; a ring
  // already past it is wrapped first.
  void advanceVertexRingTo(uint32_t target) {
    while (vertexRingPosition() != target) {
      uint32_t pos = vertexRingPosition();
      size_t n = pos < target ? std::min<size_t>(0x8000, (target - pos) / kRecordBytes) : 0x8000;
      fillerBatch(n, 3);
    }
  }
  void advanceIndexRingTo(uint32_t target) {
    while (indexRingPosition() != target) {
      uint32_t pos = indexRingPosition();
      size_t n = pos < target ? std::min<size_t>(0x30000, (target - pos) / 4) : 0x30000;
      fillerBatch(1, n);
    }
  }

  // A quad over EFB pixels [x0, x1) × [y0, y1) in one colour.
  struct Quad {
    std::array<VertexRecord, 4> vertices{};
    std::array<uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    uint32_t rgba;
    int x0, y0, x1, y1;
    Quad(int ax0, int ay0, int ax1, int ay1, uint32_t colour) : rgba(colour), x0(ax0), y0(ay0), x1(ax1), y1(ay1) {
      const int xy[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
      for (size_t i = 0; i < 4; ++i) {
        vertices[i].position[0] = float(xy[i][0]);
        vertices[i].position[1] = float(xy[i][1]);
        for (int c = 0; c < 4; ++c) vertices[i].color0[c] = float((colour >> (8 * c)) & 0xFF) / 255.0f;
      }
    }
  };
  void drawQuad(const Quad& q) { draw(q.vertices, q.indices); }

  static void expectQuad(const Quad& q, const char* what) {
    std::vector<uint32_t> px = readTexturePixels(s_efb, q.x0, q.y0, q.x1 - q.x0, q.y1 - q.y0);
    size_t wrong = size_t(std::count_if(px.begin(), px.end(), [&](uint32_t p) { return p != q.rgba; }));
    EXPECT_EQ(wrong, 0u) << what;
    // Nothing spills past its edges.
    EXPECT_EQ(readTexturePixels(s_efb, q.x1, q.y0, 1, 1)[0], 0xFF000000u) << what;
    EXPECT_EQ(readTexturePixels(s_efb, q.x0, q.y1, 1, 1)[0], 0xFF000000u) << what;
  }
};

TEST_F(GlRingTest, IndexBatchEndingAtTheEndStaysThenTheNextWraps) {
  // The last batch before the end: filler indices plus a quad, 96 indices.
  const Quad atEnd(10, 10, 60, 40, 0xFF2040C0), wrapped(100, 10, 150, 40, 0xFFC04020),
      afterWrap(200, 10, 250, 40, 0xFF20C040);
  advanceIndexRingTo(kIndexRingBytes - 96 * 4);
  draw(std::span(filler.data(), 1), std::span(fillerIndices.data(), 90));
  drawQuad(atEnd);
  renderer().uploadGeometry();
  EXPECT_EQ(indexRingPosition(), kIndexRingBytes);  // drawn in place, up to the last byte

  drawQuad(wrapped);
  renderer().uploadGeometry();
  EXPECT_EQ(indexRingPosition(), 6u * 4);  // one more index would not fit: started again
  drawQuad(afterWrap);
  renderer().uploadGeometry();
  EXPECT_EQ(indexRingPosition(), 12u * 4);

  expectQuad(atEnd, "at the end of the index ring");
  expectQuad(wrapped, "wrapping the index ring");
  expectQuad(afterWrap, "after the wrap");
}

TEST_F(GlRingTest, VertexBatchAcrossTheEndStartsTheRingAgain) {
  // Records are 192 bytes, which the ring's size is no multiple of: the
  // last whole record ends 64 bytes short of the end.
  const uint32_t lastFit = kVertexRingBytes / kRecordBytes * kRecordBytes;
  ASSERT_EQ(kVertexRingBytes - lastFit, 64u);
  const Quad atEnd(10, 100, 60, 130, 0xFF808000), wrapped(100, 100, 150, 130, 0xFF008080),
      afterWrap(200, 100, 250, 130, 0xFF800080);
  advanceVertexRingTo(lastFit - 4 * kRecordBytes);
  drawQuad(atEnd);
  renderer().uploadGeometry();
  EXPECT_EQ(vertexRingPosition(), lastFit);

  drawQuad(wrapped);
  renderer().uploadGeometry();
  EXPECT_EQ(vertexRingPosition(), 4 * kRecordBytes);
  drawQuad(afterWrap);
  renderer().uploadGeometry();
  EXPECT_EQ(vertexRingPosition(), 8 * kRecordBytes);

  expectQuad(atEnd, "at the end of the vertex ring");
  expectQuad(wrapped, "wrapping the vertex ring");
  expectQuad(afterWrap, "after the wrap");
}

TEST_F(GlRingTest, SteadyDrawingAcrossWrapsAllocatesNothing) {
  const Quad a(300, 300, 340, 330, 0xFF4080FF), b(400, 300, 440, 330, 0xFFFF8040);
  // Both rings round twice with full-size batches; the first round grows the
  // batch storage to its largest, the second is counted.
  // Each step moves a ring by less than its size, so a ring that ends a
  // step lower than it started wrapped within it.
  int vertexWraps = 0, indexWraps = 0;
  auto step = [&](auto&& work) {
    uint32_t v = vertexRingPosition(), i = indexRingPosition();
    work();
    vertexWraps += vertexRingPosition() < v;
    indexWraps += indexRingPosition() < i;
  };
  auto round = [&] {
    for (int i = 0; i < 3; ++i) {
      step([&] {
        drawQuad(a);
        draw(std::span(filler.data(), 0x8000 - 4), std::span(fillerIndices.data(), 0x30000 - 6));
        drawQuad(b);  // over the batch limits: submits the first two draws
        renderer().uploadGeometry();
      });
    }
    for (int i = 0; i < 6; ++i) step([&] { fillerBatch(1, 0x30000); });
  };
  round();
  s_allocations = 0;
  vertexWraps = indexWraps = 0;
  t_counting = true;
  round();
  round();
  t_counting = false;
  EXPECT_EQ(s_allocations.load(), 0u);
  EXPECT_GE(vertexWraps, 2);
  EXPECT_GE(indexWraps, 2);
  expectQuad(a, "first quad of the last batch");
  expectQuad(b, "second quad of the last batch");
}

}  // namespace

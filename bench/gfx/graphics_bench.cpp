// Graphics command processing: command-stream parsing, vertex decoding and
// texture decoding, each beside memcpy of the same bytes as the ceiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/command_parser.h"
#include "gfx/registers.h"
#include "gfx/texture_decode.h"
#include "gfx/vertex_decoder.h"
#include "runtime/guest_memory.h"

namespace {

struct Setup {
  Setup() { reserveGuestMemory(); }
};

void put32(std::vector<uint8_t>& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(v >> (8 * i)));
}

// A typical vertex: position 3 × float, normal 3 × s8, colour RGBA8888,
// texture coordinate 0 s, t as s16 with shift 8. 12 + 3 + 4 + 4 = 23 bytes.
void typicalFormat() {
  clearGraphicsState();
  s_cp_regs[0x50] = 1u << 9 | 1u << 11 | 1u << 13;
  s_cp_regs[0x60] = 1;
  s_cp_regs[0x70] = 1 | 4u << 1 | 1u << 10 | 5u << 14 | 1u << 21 | 3u << 22 | 8u << 25;
}

std::vector<uint8_t> typicalVertices(uint32_t count) {
  std::vector<uint8_t> v;
  for (uint32_t i = 0; i < count; ++i) {
    put32(v, 0x3F800000 + i);
    put32(v, 0x40000000 + i);
    put32(v, 0x40400000 + i);
    v.insert(v.end(), {64, 0, 0xC0, 255, 128, 64, 255, 0x01, 0x00, 0x02, 0x00});
  }
  return v;
}

// A frame-like stream: register loads and strips of 32 typical vertices.
std::vector<uint8_t> typicalStream() {
  std::vector<uint8_t> s;
  std::vector<uint8_t> vertices = typicalVertices(32);
  for (int draw = 0; draw < 256; ++draw) {
    s.insert(s.end(), {0x61, 0x30, 0x00, 0x00, uint8_t(draw)});
    s.insert(s.end(), {0x10, 0x00, 0x03, 0x00, 0x00});
    for (int i = 0; i < 4; ++i) put32(s, 0x3F800000);
    s.insert(s.end(), {0x98, 0x00, 32});
    s.insert(s.end(), vertices.begin(), vertices.end());
  }
  return s;
}

void BM_ParseFifo(benchmark::State& state) {
  static Setup setup;
  typicalFormat();
  std::vector<uint8_t> stream = typicalStream();
  for (auto _ : state) benchmark::DoNotOptimize(parseFifo(stream.data(), stream.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ParseFifo);

void BM_ParseFifoMemcpy(benchmark::State& state) {
  std::vector<uint8_t> stream = typicalStream();
  std::vector<uint8_t> out(stream.size());
  for (auto _ : state) {
    std::memcpy(out.data(), stream.data(), stream.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ParseFifoMemcpy);

void BM_DecodeVertices(benchmark::State& state) {
  static Setup setup;
  typicalFormat();
  constexpr uint32_t kCount = 1024;
  std::vector<uint8_t> data = typicalVertices(kCount);
  std::vector<VertexRecord> out;
  for (auto _ : state) {
    decodeVertices(0, kCount, data.data(), 23, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecodeVertices);

void BM_DecodeVerticesMemcpy(benchmark::State& state) {
  constexpr uint32_t kCount = 1024;
  std::vector<uint8_t> data = typicalVertices(kCount);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecodeVerticesMemcpy);

// A 256 × 256 texture of the format in range(0).
void BM_DecodeTexture(benchmark::State& state) {
  uint32_t format = uint32_t(state.range(0));
  std::vector<uint8_t> source(textureByteSize(256, 256, format));
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + 7);
  std::vector<uint8_t> palette(32768, 0x5A);
  std::vector<uint32_t> out(256 * 256);
  for (auto _ : state) {
    decodeTextureLevel(out.data(), source.data(), 256, 256, format, palette.data(), 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_DecodeTexture)->ArgName("format")->Arg(1)->Arg(4)->Arg(5)->Arg(6)->Arg(9)->Arg(14);

void BM_DecodeTextureMemcpy(benchmark::State& state) {
  std::vector<uint8_t> source(textureByteSize(256, 256, uint32_t(state.range(0))));
  std::vector<uint8_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_DecodeTextureMemcpy)->ArgName("format")->Arg(4)->Arg(14);

}  // namespace

BENCHMARK_MAIN();

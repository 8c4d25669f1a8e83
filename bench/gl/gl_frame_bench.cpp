// A synthetic frame through the GL renderer: a few hundred small draws with
// a blend change every ten draws, then a present, at scale 1, on the host's
// OpenGL (llvmpipe in CI) under an X server.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/gl_renderer.h"
#include "gfx/registers.h"
#include "runtime/startup.h"

namespace {

constexpr int kDraws = 300;

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("ZANDORO_SCALE", "1", 1);
  rootFolder = "/tmp";
  installGlRenderer();
  setSwapOnPresent(false);
  renderer().initRenderer();
  s_bp_regs[0x21] = (639u << 12) | 527;
  const float xf[4] = {320.0f, -264.0f, 320.0f, 264.0f};
  std::memcpy(&s_xf_mem[0x101A], &xf[0], 4);
  std::memcpy(&s_xf_mem[0x101B], &xf[1], 4);
  std::memcpy(&s_xf_mem[0x101D], &xf[2], 4);
  std::memcpy(&s_xf_mem[0x101E], &xf[3], 4);
  VertexConstants v{};
  v.c_pos[0] = {1, 0, 0, 0};
  v.c_pos[1] = {0, 1, 0, 0};
  v.c_pos[2] = {0, 0, 1, 0};
  v.c_proj0 = {1, 0, 1, 0};
  v.c_proj1 = {0, 0, 1, 1};
  v.c_misc = {0, 0, 0, 4};
  renderer().uploadVertexConstants(v);
  PixelConstants p{};
  p.c_cfg = {1, 0, (7u << 16) | (7u << 19), 0};
  p.c_stage[0] = {(15u << 12) | (15u << 8) | (15u << 4) | 10u | (1u << 19),
                  (7u << 13) | (7u << 10) | (7u << 7) | (5u << 4) | (1u << 19), 0, 0};
  for (auto& s : p.c_swap) s = {0, 1, 2, 3};
  renderer().uploadPixelConstants(p);
}

void BM_SyntheticFrame(benchmark::State& state) {
  setUp();
  std::vector<VertexRecord> quad(4);
  std::vector<uint32_t> idx{0, 1, 2, 0, 2, 3};
  std::array<TextureBinding, 8> bindings{};
  double ours = 0;
  for (auto _ : state) {
    for (int d = 0; d < kDraws; ++d) {
      float x = -1.0f + float(d % 20) * 0.1f, y = 1.0f - float(d / 20) * 0.13f;
      const float xy[4][2] = {{x, y}, {x + 0.08f, y}, {x + 0.08f, y - 0.1f}, {x, y - 0.1f}};
      for (int i = 0; i < 4; ++i) {
        quad[size_t(i)].position[0] = xy[i][0];
        quad[size_t(i)].position[1] = xy[i][1];
        quad[size_t(i)].color0[0] = float(d & 7) / 7.0f;
        quad[size_t(i)].color0[3] = 1.0f;
      }
      s_bp_regs[0x41] = 0x18 | ((d / 10) & 1);
      auto t0 = std::chrono::steady_clock::now();
      renderer().draw({0, 0, Topology::TriangleList, quad, idx, std::span<const TextureBinding, 8>(bindings)});
      ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    s_bp_regs[0x49] = 0;
    s_bp_regs[0x4A] = 639 | (527u << 10);
    renderer().onBpWrite(0x52, 0, 0x4000);
    glFinish();
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["draws_per_s"] =
      benchmark::Counter(double(state.iterations()) * kDraws, benchmark::Counter::kIsRate);
  state.counters["draw_side_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

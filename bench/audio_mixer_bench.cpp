// The voice processor's speed: 64 looping voices of one sample format and
// one interpolator mixed per command list (96 output samples, 3 ms of audio
// at 32,000 Hz). `realtime` is audio time produced per second of host time
// for all 64 voices; `voices_realtime` is the number of such voices one core
// could mix in real time.
#include <benchmark/benchmark.h>

#include <cstring>

#include "audio/sonel.h"
#include "runtime/guest_memory.h"
#include "runtime/timebase.h"

namespace {

using namespace voice_block;

constexpr uint32_t kBlocks = 0x80300000;
constexpr uint32_t kSamples = 0x00400000;  // physical byte address
constexpr uint32_t kSampleBytes = 0x4000;
constexpr int kVoices = 64;

void ensureGuest() {
  static bool once = [] {
    reserveGuestMemory();
    initGuestClock();
    return true;
  }();
  (void)once;
}

// Sample data: a pseudo-random walk (ADPCM frames get valid headers).
void writeSamples(uint16_t format) {
  uint32_t x = 12345;
  for (uint32_t i = 0; i < kSampleBytes; ++i) {
    x = x * 1103515245u + 12345u;
    uint8_t byte = uint8_t(x >> 16);
    if (format == kFormatAdpcm && i % 8 == 0) byte = uint8_t(0x10 | (byte % 12));
    memWrite8(0x80000000u | (kSamples + i), byte);
  }
}

void writeVoices(uint16_t format, uint16_t mode, bool full) {
  uint32_t start, end;
  if (format == kFormatAdpcm) {
    start = kSamples * 2;
    end = (kSamples + kSampleBytes) * 2 - 1;
  } else if (format == kFormatPcm16) {
    start = kSamples / 2;
    end = (kSamples + kSampleBytes) / 2 - 1;
  } else {
    start = kSamples;
    end = kSamples + kSampleBytes - 1;
  }
  for (int v = 0; v < kVoices; ++v) {
    uint32_t b = kBlocks + uint32_t(v) * kSize;
    std::memset(guestBase + b, 0, kSize);
    memWrite32(b + kNext, v + 1 < kVoices ? b + kSize : 0);
    memWrite16(b + kInterpolation, mode);
    memWrite32(b + kMixerControl, full ? 0x7FFF001F : 0x00000007);
    memWrite16(b + kState, 1);
    for (int p = 0; p < 12; ++p) {
      memWrite16(b + kMixVolumes + 4 * p, 0x2000);
      memWrite16(b + kMixVolumes + 4 * p + 2, 1);
    }
    memWrite16(b + kVolume, 0x6000);
    memWrite16(b + kLoop, 1);
    memWrite16(b + kFormat, format);
    memWrite32(b + kLoopAddress, format == kFormatAdpcm ? start + 2 : start);
    memWrite32(b + kEndAddress, end);
    memWrite32(b + kCurrentAddress, start);
    for (int c = 0; c < 8; ++c) {
      memWrite16(b + kCoefficients + 4 * c, 0x0F00);
      memWrite16(b + kCoefficients + 4 * c + 2, uint16_t(-0x0700));
    }
    memWrite16(b + kLoopPredScale, 0x0012);
    memWrite32(b + kRatio, 0x16000 + uint32_t(v) * 64);  // about 1.38
    if (full) {
      memWrite16(b + kLowPassOn, 1);
      memWrite16(b + kLowPassA0, 0x4000);
      memWrite16(b + kLowPassB0, 0x3000);
      memWrite16(b + kBiquadOn, 1);
      memWrite16(b + kBiquadCoefficients, 0x2000);
      memWrite16(b + kBiquadCoefficients + 2, 0x1000);
      memWrite16(b + kBiquadCoefficients + 6, 0x0800);
    }
  }
}

void BM_MixVoices(benchmark::State& state) {
  ensureGuest();
  auto format = uint16_t(state.range(0));
  auto mode = uint16_t(state.range(1));
  bool full = state.range(2) != 0;
  writeSamples(format);
  writeVoices(format, mode, full);
  resetSonelMixer();
  for (auto _ : state) {
    processSonelVoices(kBlocks);
    benchmark::ClobberMemory();
  }
  double audioSeconds = double(state.iterations()) * kSonelFrameSamples / 32000.0;
  state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  state.counters["voices_realtime"] = benchmark::Counter(audioSeconds * kVoices, benchmark::Counter::kIsRate);
}

// format (0 ADPCM, 10 PCM16, 25 PCM8), interpolation (0 cubic, 1 linear,
// 2 none), all stages (filters and twelve ramped targets) or two targets.
BENCHMARK(BM_MixVoices)
    ->ArgNames({"format", "interp", "full"})
    ->ArgsProduct({{kFormatAdpcm, kFormatPcm16, kFormatPcm8}, {0, 1, 2}, {0}})
    ->Args({kFormatAdpcm, 0, 1});

}  // namespace

BENCHMARK_MAIN();

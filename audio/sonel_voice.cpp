// The voice processor: for every running voice parameter block of a chain,
// 96 samples decoded (ADPCM, PCM16, PCM8), resampled, scaled, filtered and
// mixed into the buses, with the block's state written back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/guest_buffer.h"
#include "audio/sonel.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/timebase.h"

using namespace audio_memory;
using namespace voice_block;

void resetSonelListLogging();

namespace {

constexpr int N = kSonelFrameSamples;
constexpr uint32_t kMaxChain = 256;
constexpr uint32_t kMaxDumpChain = 128;
constexpr uint64_t kVoiceLogTicks = kTimeBaseRate * 2;
constexpr size_t kCaptureSamples = 132300;
constexpr uint32_t kDumpMemoryBytes = 0x80000;

struct VoiceDebug {
  int dumpedBlocks = 0;
  uint64_t lastVoiceLog = 0;
  uint32_t capturedVoice = 0;
  bool voiceDumped = false;
  bool captureDone = false;
  std::vector<int16_t> capture;
};
VoiceDebug debug;

// The local copy of one block, big-endian as in guest memory.
struct Block {
  uint8_t b[kReadSize];
  uint16_t u16(uint32_t at) const { return uint16_t(b[at] << 8 | b[at + 1]); }
  int16_t s16(uint32_t at) const { return int16_t(u16(at)); }
  uint32_t u32(uint32_t at) const { return uint32_t(u16(at)) << 16 | u16(at + 2); }
  void set16(uint32_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  }
  void set32(uint32_t at, uint32_t v) {
    set16(at, uint16_t(v >> 16));
    set16(at + 2, uint16_t(v));
  }
};

std::string rootPath(const char* name) { return (rootFolder.empty() ? std::string(".") : rootFolder) + "/" + name; }

// Mix targets in processing order: enable bit, ramp bit, bus, volume pair,
// last-sample slot.
struct MixTarget {
  uint32_t enable, ramp;
  int bus, pair, slot;
};
constexpr MixTarget kTargets[12] = {
    {0x00000001, 0x00000004, 0, 0, 0},   {0x00000002, 0x00000004, 1, 1, 4},
    {0x00000008, 0x00000010, 2, 8, 8},   {0x00010000, 0x00040000, 3, 2, 1},
    {0x00020000, 0x00040000, 4, 3, 5},   {0x00080000, 0x00100000, 5, 9, 9},
    {0x00200000, 0x00800000, 6, 4, 2},   {0x00400000, 0x00800000, 7, 5, 6},
    {0x01000000, 0x02000000, 8, 10, 10}, {0x04000000, 0x10000000, 9, 6, 3},
    {0x08000000, 0x10000000, 10, 7, 7},  {0x20000000, 0x40000000, 11, 11, 11},
};

// The decoder of one voice across one frame.
struct Decoder {
  Block& pb;
  uint32_t current, loopAddress, endAddress;
  uint16_t format, predScale;
  int16_t history1, history2;
  bool ended = false;
  bool capturing = false;

  int16_t fetch() {
    int16_t s = fetchOne();
    if (capturing && debug.capture.size() < kCaptureSamples) {
      debug.capture.push_back(s);
      if (debug.capture.size() == kCaptureSamples) writeCapture();
    }
    return s;
  }

  int16_t fetchOne() {
    if (ended) return 0;
    ended = true;
    int32_t s;
    switch (format) {
      case kFormatPcm8: s = int32_t(int8_t(loadU8(current))) * 256; break;
      case kFormatPcm16: s = int16_t(loadU16(2 * current)); break;
      case kFormatAdpcm: {
        if ((current & 0xF) == 0) {
          predScale = loadU8(current / 2);
          current |= 2;
        }
        uint8_t byte = loadU8(current / 2);
        int32_t nibble = (current & 1) ? (byte & 0xF) : (byte >> 4);
        if (nibble >= 8) nibble -= 16;
        int pair = (predScale >> 4) & 7;
        int32_t c1 = pb.s16(kCoefficients + 4 * pair);
        int32_t c2 = pb.s16(kCoefficients + 4 * pair + 2);
        int64_t predicted = (int64_t(c1) * history1 + int64_t(c2) * history2 + 0x400) >> 11;
        int64_t v = int64_t(nibble) * (int64_t(1) << (predScale & 0xF)) + predicted;
        s = int32_t(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
        break;
      }
      default: return 0;  // unknown format: silence, the marker stays set
    }
    if (current == endAddress) {
      if (pb.u16(kLoop) == 0) {
        pb.set16(kState, 0);
        history2 = history1;
        history1 = int16_t(s);
        current = loopAddress;
      } else {
        predScale = pb.u16(kLoopPredScale);
        if (pb.u16(kStream) == 1) {
          history2 = history1;
          history1 = int16_t(s);
        } else {
          history1 = pb.s16(kLoopHistory1);
          history2 = pb.s16(kLoopHistory2);
        }
        current = loopAddress;
        ended = false;
      }
    } else {
      ++current;
      ended = false;
      history2 = history1;
      history1 = int16_t(s);
    }
    return int16_t(s);
  }

  static void writeCapture() {
    std::string path = rootPath("voice_hle.raw");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    bool ok = std::fwrite(debug.capture.data(), sizeof(int16_t), debug.capture.size(), f) == debug.capture.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) printLog("[sonel] wrote voice_hle.raw\n");
  }
};

void generate(Block& pb, uint32_t blockAddress, int16_t out[N]) {
  uint32_t f = pb.u16(kFraction);
  uint32_t ratio = pb.u32(kRatio);
  int16_t h[4] = {pb.s16(kInterpHistory), pb.s16(kInterpHistory + 2), pb.s16(kInterpHistory + 4),
                  pb.s16(kInterpHistory + 6)};
  Decoder d{pb,
            physical(pb.u32(kCurrentAddress)),
            physical(pb.u32(kLoopAddress)),
            physical(pb.u32(kEndAddress)),
            pb.u16(kFormat),
            pb.u16(kPredScale),
            pb.s16(kHistory1),
            pb.s16(kHistory2)};
  d.capturing = debug.capturedVoice != 0 && blockAddress == debug.capturedVoice && !debug.captureDone &&
                debug.capture.size() < kCaptureSamples;
  uint16_t mode = pb.u16(kInterpolation);
  for (int i = 0; i < N; ++i) {
    f += ratio;
    if (d.ended && !d.capturing && f >= 0x10000) {
      // Past the end every fetch gives 0: shift in up to four zeros at once.
      uint32_t fetches = f >> 16;
      for (uint32_t k = 0; k < fetches && k < 4; ++k) {
        h[3] = h[2];
        h[2] = h[1];
        h[1] = h[0];
        h[0] = 0;
      }
      f &= 0xFFFF;
    }
    while (f >= 0x10000) {
      int16_t s = d.fetch();
      h[3] = h[2];
      h[2] = h[1];
      h[1] = h[0];
      h[0] = s;
      f -= 0x10000;
    }
    if (mode == 2) {
      out[i] = h[0];
    } else if (mode == 1) {
      int32_t v = low32(int64_t(0x10000 - f) * h[1] + int64_t(f) * h[0]);
      out[i] = int16_t(uint16_t(uint32_t(v >> 16)));
    } else {
      float t = float(f) / 65536.0f;
      float p0 = h[3], p1 = h[2], p2 = h[1], p3 = h[0];
      float v = 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t * t +
                        (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t * t * t);
      v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
      out[i] = int16_t(v);
    }
  }
  if (d.capturing && debug.capture.size() >= kCaptureSamples) debug.captureDone = true;
  pb.set16(kFraction, uint16_t(f));
  for (int k = 0; k < 4; ++k) pb.set16(kInterpHistory + 2 * k, uint16_t(h[k]));
  pb.set32(kCurrentAddress, d.current);
  pb.set16(kPredScale, d.predScale);
  pb.set16(kHistory1, uint16_t(d.history1));
  pb.set16(kHistory2, uint16_t(d.history2));
}

void applyVolume(Block& pb, int16_t s[N]) {
  uint16_t v = pb.u16(kVolume);
  int32_t d = pb.s16(kVolumeStep);
  for (int i = 0; i < N; ++i) {
    uint32_t gain = uint32_t(int32_t(v) + d * i) & 0xFFFF;
    s[i] = clamp16((int64_t(s[i]) * gain) >> 15);
  }
  pb.set16(kVolume, uint16_t(uint32_t(int32_t(v) + 96 * d)));
}

void applyLowPass(Block& pb, int16_t s[N]) {
  int32_t a0 = pb.u16(kLowPassA0);
  int32_t b0 = pb.s16(kLowPassB0);
  int16_t y = pb.s16(kLowPassState);
  for (int i = 0; i < N; ++i) {
    y = clamp16(low32(int64_t(a0) * s[i] + int64_t(b0) * y) >> 15);
    s[i] = y;
  }
  pb.set16(kLowPassState, uint16_t(y));
}

void applyBiquad(Block& pb, int16_t s[N]) {
  int64_t b0 = pb.s16(kBiquadCoefficients), b1 = pb.s16(kBiquadCoefficients + 2),
          b2 = pb.s16(kBiquadCoefficients + 4), a1 = pb.s16(kBiquadCoefficients + 6),
          a2 = pb.s16(kBiquadCoefficients + 8);
  int16_t x1 = pb.s16(kBiquadHistory), x2 = pb.s16(kBiquadHistory + 2), y1 = pb.s16(kBiquadHistory + 4),
          y2 = pb.s16(kBiquadHistory + 6);
  for (int i = 0; i < N; ++i) {
    int64_t acc = b0 * s[i] + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
    int16_t y = clamp16((acc + 0x1FFF + ((acc >> 14) & 1)) >> 14);
    x2 = x1;
    x1 = s[i];
    y2 = y1;
    y1 = y;
    s[i] = y;
  }
  pb.set16(kBiquadHistory, uint16_t(x1));
  pb.set16(kBiquadHistory + 2, uint16_t(x2));
  pb.set16(kBiquadHistory + 4, uint16_t(y1));
  pb.set16(kBiquadHistory + 6, uint16_t(y2));
}

void mix(Block& pb, const int16_t s[N]) {
  uint32_t control = pb.u32(kMixerControl);
  for (const MixTarget& t : kTargets) {
    if (!(control & t.enable)) continue;
    uint32_t volumeAt = kMixVolumes + 4 * uint32_t(t.pair);
    int32_t v = pb.u16(volumeAt);
    int32_t d = (control & t.ramp) ? pb.s16(volumeAt + 2) : 0;
    int32_t* bus = sonelMixer.bus[t.bus];
    int16_t last = 0;
    for (int i = 0; i < N; ++i) {
      int32_t product = low32(int64_t(s[i]) * (v + d * i));
      last = clamp16(product >> 15);
      bus[i] = wrapAdd(bus[i], last);
    }
    pb.set16(kLastSamples + 2 * uint32_t(t.slot), uint16_t(last));
    pb.set16(volumeAt, uint16_t(uint32_t(v + 96 * d)));
  }
}

void dumpBlocks(uint32_t head) {
  uint32_t address = head;
  for (uint32_t n = 0; n < kMaxDumpChain && address != 0; ++n) {
    uint8_t bytes[kSize];
    loadBytes(address, bytes, kSize);
    bool used = false;
    for (int i = 0x08; i < 0x14; ++i) used |= bytes[i] != 0;
    if (used) {
      std::string text;
      char word[8];
      for (uint32_t w = 0; w < kSize / 2; ++w) {
        std::snprintf(word, sizeof word, "%04x ", bytes[2 * w] << 8 | bytes[2 * w + 1]);
        text += word;
      }
      printLog("[sonel] PB @%08x: %s\n", address, text.c_str());
      if (++debug.dumpedBlocks > 2) return;
    }
    address = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  }
}

void logVoice(uint32_t address, const Block& pb) {
  printLog(
      "[sonel] voice %08x fmt=%02x src=%u ratio=%08x mix=%04x%04x vol=%04x/%04x L=%04x R=%04x S=%04x lpf=%u "
      "biq=%u loop=%u cur=%04x%04x end=%04x%04x loopa=%04x%04x ps=%04x stream=%u\n",
      address, pb.u16(kFormat), pb.u16(kInterpolation), pb.u32(kRatio), pb.u16(kMixerControl),
      pb.u16(kMixerControl + 2), pb.u16(kVolume), pb.u16(kVolumeStep), pb.u16(kMixVolumes),
      pb.u16(kMixVolumes + 4), pb.u16(kMixVolumes + 32), pb.u16(kLowPassOn), pb.u16(kBiquadOn), pb.u16(kLoop),
      pb.u16(kCurrentAddress), pb.u16(kCurrentAddress + 2), pb.u16(kEndAddress), pb.u16(kEndAddress + 2),
      pb.u16(kLoopAddress), pb.u16(kLoopAddress + 2), pb.u16(kPredScale), pb.u16(kStream));
}

void dumpVoice(uint32_t address, const Block& pb) {
  debug.voiceDumped = true;
  std::string path = rootPath("voice_dump.bin");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  uint16_t words[kReadSize / 2];
  for (uint32_t w = 0; w < kReadSize / 2; ++w) words[w] = pb.u16(2 * w);
  std::vector<uint8_t> memory(kDumpMemoryBytes);
  loadBytes(pb.u32(kCurrentAddress) / 2, memory.data(), kDumpMemoryBytes);
  std::fwrite(words, 1, sizeof words, f);
  std::fwrite(memory.data(), 1, memory.size(), f);
  std::fclose(f);
  printLog("[sonel] dumped voice %08x\n", address);
  debug.capturedVoice = address;
}

}  // namespace

void processSonelVoices(uint32_t firstBlock) {
  if (debug.dumpedBlocks < 3) dumpBlocks(firstBlock);
  bool logVoices = false;
  if (std::getenv("ZANDORO_SONEL_DEBUG")) {
    uint64_t now = guestTimeNow();
    if (now - debug.lastVoiceLog > kVoiceLogTicks) {
      debug.lastVoiceLog = now;
      logVoices = true;
    }
  }
  bool dumpWanted = std::getenv("ZANDORO_SONEL_DUMPVOICE") != nullptr;
  uint32_t address = firstBlock;
  for (uint32_t n = 0; address != 0 && n < kMaxChain; ++n) {
    Block pb;
    loadBytes(address, pb.b, kReadSize);
    bool running = pb.u16(kState) == 1;
    if (dumpWanted && !debug.voiceDumped && running && pb.u16(kFormat) == kFormatAdpcm &&
        pb.u16(kRatio) == 1 && pb.u16(kRatio + 2) != 0)
      dumpVoice(address, pb);
    if (running) {
      if (logVoices) logVoice(address, pb);
      int16_t samples[N];
      generate(pb, address, samples);
      applyVolume(pb, samples);
      if (pb.u16(kLowPassOn) != 0) applyLowPass(pb, samples);
      if (pb.u16(kBiquadOn) != 0) applyBiquad(pb, samples);
      mix(pb, samples);
    }
    storeBytes(address, pb.b, kWriteSize);
    address = pb.u32(kNext);
  }
}

void resetSonelDebugState() {
  debug = VoiceDebug{};
  resetSonelListLogging();
}

// Sonel command lists: the fetch, the command set, the mix buses, the
// volume ramps, the auxiliary exchanges and the frame output.
#include <algorithm>
#include <cstdio>
#include <string>

#include "audio/dsp.h"
#include "audio/guest_buffer.h"
#include "audio/sonel.h"
#include "runtime/log.h"

using namespace audio_memory;

SonelMixer sonelMixer;

namespace {

constexpr int N = kSonelFrameSamples;
constexpr int kMaxCommands = 64;
int listsToLog = 3;

uint32_t argAddress(const uint16_t* words, size_t at) { return uint32_t(words[at]) << 16 | words[at + 1]; }

// (s × ramp) >> 15 with a 64-bit product, keeping the low 32 bits.
inline int32_t scale(int32_t s, uint16_t ramp) { return low32((int64_t(s) * ramp) >> 15); }

void busSetup(uint32_t address) {
  for (int k = 0; k < kSonelBusCount; ++k) {
    uint32_t initial = loadU32(address + 6 * k);
    int32_t step = int16_t(loadU16(address + 6 * k + 4));
    for (int i = 0; i < N; ++i) sonelMixer.bus[k][i] = int32_t(initial + uint32_t(step * i));
  }
}

void addBuffer(uint32_t address, bool subtract) {
  for (int i = 0; i < N; ++i) {
    int32_t v = int32_t(loadU32(address + 4 * i));
    for (int b = 0; b < 2; ++b)
      sonelMixer.bus[b][i] = subtract ? wrapSub(sonelMixer.bus[b][i], v) : wrapAdd(sonelMixer.bus[b][i], v);
  }
}

void auxExchange(int n, uint16_t volume, uint32_t sendAddress, uint32_t returnAddress) {
  uint16_t ramp[N];
  buildVolumeRamp(sonelMixer.auxReturnVolume[n], volume, ramp);
  sonelMixer.auxReturnVolume[n] = volume;
  int first = 3 + 3 * n;
  if (sendAddress != 0) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < N; ++i) storeU32(sendAddress + 0x180 * c + 4 * i, uint32_t(sonelMixer.bus[first + c][i]));
  }
  // A return buffer at address 0 is not set up: it mixes silence.
  if (physical(returnAddress) == 0) return;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < N; ++i) {
      int32_t v = int32_t(loadU32(returnAddress + 0x180 * c + 4 * i));
      sonelMixer.bus[c][i] = wrapAdd(sonelMixer.bus[c][i], scale(v, ramp[i]));
    }
}

void frameOutput(uint16_t volume, uint32_t surroundAddress, uint32_t outputAddress) {
  uint16_t ramp[N];
  buildVolumeRamp(sonelMixer.mainVolume, volume, ramp);
  sonelMixer.mainVolume = volume;
  if (surroundAddress != 0)
    for (int i = 0; i < N; ++i) storeU32(surroundAddress + 4 * i, uint32_t(sonelMixer.bus[2][i]));
  for (int i = 0; i < N; ++i) {
    int16_t left = clamp16(scale(sonelMixer.bus[0][i], ramp[i]));
    int16_t right = clamp16(scale(sonelMixer.bus[1][i], ramp[i]));
    storeU16(outputAddress + 4 * i, uint16_t(right));
    storeU16(outputAddress + 4 * i + 2, uint16_t(left));
  }
  queueDspMail(0xDCD10004, true, 0);
}

}  // namespace

void buildVolumeRamp(uint16_t from, uint16_t to, uint16_t ramp[kSonelFrameSamples]) {
  float delta = float(int32_t(to) - int32_t(from)) / 96.0f;
  for (int i = 0; i < N; ++i) {
    float v = float(from) + delta * float(i);
    ramp[i] = uint16_t(std::clamp<int32_t>(int32_t(v), 0, 65535));
  }
}

void resetSonelMixer() {
  for (auto& bus : sonelMixer.bus) std::fill(std::begin(bus), std::end(bus), 0);
  sonelMixer.mainVolume = 0x8000;
  for (uint16_t& v : sonelMixer.auxReturnVolume) v = 0x8000;
}

void audioMixHle(uint32_t listAddress, uint16_t length) {
  size_t count = size_t(std::max<uint16_t>(length, 1)) + 32;
  // Game thread only; too large for a guest fiber's stack. The words past
  // the copy read as 0, so a command that starts near its end stays inside.
  static uint16_t words[65535 + 32 + 14];
  for (size_t i = 0; i < count; ++i) words[i] = loadU16(listAddress + uint32_t(2 * i));
  std::fill(words + count, words + count + 14, 0);
  if (listsToLog > 0) {
    --listsToLog;
    std::string text;
    char word[8];
    for (size_t i = 0; i < std::min<size_t>(length, 64); ++i) {
      std::snprintf(word, sizeof word, "%04x ", words[i]);
      text += word;
    }
    printLog("[sonel] cmdlist (%u words): %s\n", unsigned(length), text.c_str());
  }
  static constexpr size_t kWords[15] = {3, 3, 3, 3, 3, 6, 6, 6, 14, 14, 5, 6, 6, 9, 1};
  size_t at = 0;
  for (int executed = 0; executed < kMaxCommands; ++executed) {
    if (at >= count) break;
    uint16_t id = words[at];
    if (id > 14) {
      printLog("[sonel] unknown command %04x at %zu\n", id, at);
      break;
    }
    switch (id) {
      case 0: busSetup(argAddress(words, at + 1)); break;
      case 1: addBuffer(argAddress(words, at + 1), false); break;
      case 2: addBuffer(argAddress(words, at + 1), true); break;
      case 4: processSonelVoices(argAddress(words, at + 1)); break;
      case 5:
      case 6:
      case 7:
        auxExchange(id - 5, words[at + 1], argAddress(words, at + 2), argAddress(words, at + 4));
        break;
      case 11:
      case 12: frameOutput(words[at + 1], argAddress(words, at + 2), argAddress(words, at + 4)); break;
      case 14: return;
      default: break;  // 3, 8, 9, 10, 13: not emulated
    }
    at += kWords[id];
  }
}

void resetSonelListLogging() { listsToLog = 3; }

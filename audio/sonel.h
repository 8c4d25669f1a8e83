// The Sonel microcode, emulated: command-list execution with its twelve mix
// buses and the voice processor that mixes the voice parameter blocks.
#pragma once

#include <cstdint>

inline constexpr int kSonelBusCount = 12;
inline constexpr int kSonelFrameSamples = 96;

// The emulated mixer. Buses 0-2 main left, right, surround; 3-5, 6-8 and
// 9-11 auxiliary A, B and C (left, right, surround). Volumes are Q15
// (0x8000 = unity).
struct SonelMixer {
  int32_t bus[kSonelBusCount][kSonelFrameSamples];
  uint16_t mainVolume;
  uint16_t auxReturnVolume[3];
};
extern SonelMixer sonelMixer;

// Buses to 0 and the four volumes to unity; run at every microcode boot.
void resetSonelMixer();

// Executes the command list at `listAddress`, `length` words long.
void audioMixHle(uint32_t listAddress, uint16_t length);

// Processes the chain of voice parameter blocks starting at `firstBlock`
// into the mix buses (command 4).
void processSonelVoices(uint32_t firstBlock);

// A volume ramp over one frame, from `from` to `to`.
void buildVolumeRamp(uint16_t from, uint16_t to, uint16_t ramp[kSonelFrameSamples]);

// Voice parameter block layout (byte offsets).
namespace voice_block {
inline constexpr uint32_t kSize = 340;
inline constexpr uint32_t kReadSize = 300;
inline constexpr uint32_t kWriteSize = 0xD6;
inline constexpr uint32_t kNext = 0x00, kInterpolation = 0x08, kMixerControl = 0x0C, kState = 0x10,
                          kStream = 0x12, kMixVolumes = 0x14, kLastSamples = 0x52, kVolume = 0x6A,
                          kVolumeStep = 0x6C, kLoop = 0x6E, kFormat = 0x70, kLoopAddress = 0x72,
                          kEndAddress = 0x76, kCurrentAddress = 0x7A, kCoefficients = 0x7E,
                          kPredScale = 0xA0, kHistory1 = 0xA2, kHistory2 = 0xA4, kRatio = 0xA6,
                          kFraction = 0xAA, kInterpHistory = 0xAC, kLoopPredScale = 0xB4,
                          kLoopHistory1 = 0xB6, kLoopHistory2 = 0xB8, kLowPassOn = 0xBA,
                          kLowPassState = 0xBC, kLowPassA0 = 0xBE, kLowPassB0 = 0xC0, kBiquadOn = 0xC2,
                          kBiquadHistory = 0xC4, kBiquadCoefficients = 0xCC;
inline constexpr uint16_t kFormatAdpcm = 0, kFormatPcm16 = 10, kFormatPcm8 = 25;
}  // namespace voice_block

// Debug state kept for the whole run (list logging count, block dumps,
// the raw voice capture); tests start each case from scratch with this.
void resetSonelDebugState();

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace {

using namespace voice_block;

constexpr uint32_t kBlock = 0x80300000;
constexpr uint32_t kSamples = 0x00400000;  // physical byte address of sample data

void set16(uint32_t block, uint32_t at, uint16_t v) { memWrite16(block + at, v); }
void set32(uint32_t block, uint32_t at, uint32_t v) { memWrite32(block + at, v); }
uint16_t get16(uint32_t block, uint32_t at) { return memRead16(block + at); }

// A running voice that mixes into main left at unity, no filters.
void makeVoice(uint32_t block, uint16_t format, uint32_t ratio, uint16_t mode, uint32_t current, uint32_t end,
               uint32_t loop = 0, bool looping = false) {
  for (uint32_t i = 0; i < kSize; i += 4) memWrite32(block + i, 0);
  set16(block, kInterpolation, mode);
  set32(block, kMixerControl, 0x00000001);
  set16(block, kState, 1);
  set16(block, kMixVolumes, 0x8000);
  set16(block, kVolume, 0x8000);
  set16(block, kLoop, looping ? 1 : 0);
  set16(block, kFormat, format);
  set32(block, kLoopAddress, loop);
  set32(block, kEndAddress, end);
  set32(block, kCurrentAddress, current);
  set32(block, kRatio, ratio);
}

void writePcm16(const std::vector<int16_t>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) memWrite16(0x80000000 | (kSamples + 2 * uint32_t(i)), uint16_t(samples[i]));
}

// Runs one list of "voices at kBlock" and returns main left.
std::vector<int32_t> mixOnce(uint32_t block = kBlock) {
  resetSonelMixer();
  processSonelVoices(block);
  return std::vector<int32_t>(sonelMixer.bus[0], sonelMixer.bus[0] + 96);
}

class SonelVoice : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    resetSonelDebugState();
    // Use up the three block dumps of the run with one used block.
    uint32_t spare = kBlock + 0x10000;
    makeVoice(spare, 99, 0x10000, 2, 0, 0);
    set16(spare, kState, 0);
    processSonelVoices(spare);
    processSonelVoices(spare);
    processSonelVoices(spare);
    harness::clearLoggedText();
  }
};

TEST_F(SonelVoice, StoppedBlockIsWrittenBackUnchangedAndMixesNothing) {
  makeVoice(kBlock, kFormatPcm16, 0x10000, 2, kSamples / 2, kSamples / 2 + 1000);
  set16(kBlock, kState, 0);
  for (uint32_t i = 0x100; i < kSize; i += 2) set16(kBlock, i, uint16_t(i * 7));
  std::vector<uint8_t> before = harness::readBytes(kBlock, kSize);
  auto bus = mixOnce();
  EXPECT_EQ(harness::readBytes(kBlock, kSize), before);
  for (int32_t v : bus) EXPECT_EQ(v, 0);
}

TEST_F(SonelVoice, NoInterpolationAtRatioOneAndTwo) {
  std::vector<int16_t> input(400);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(i * 3 - 500);
  writePcm16(input);
  makeVoice(kBlock, kFormatPcm16, 0x10000, 2, kSamples / 2, kSamples / 2 + 399);
  auto bus = mixOnce();
  for (int i = 0; i < 96; ++i) EXPECT_EQ(bus[i], input[i]) << i;
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), kSamples / 2 + 96);
  EXPECT_EQ(int16_t(get16(kBlock, kInterpHistory)), input[95]);
  EXPECT_EQ(int16_t(get16(kBlock, kInterpHistory + 6)), input[92]);

  makeVoice(kBlock, kFormatPcm16, 0x20000, 2, kSamples / 2, kSamples / 2 + 399);
  bus = mixOnce();
  for (int i = 0; i < 96; ++i) EXPECT_EQ(bus[i], input[2 * i + 1]) << i;
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), kSamples / 2 + 192);
}

TEST_F(SonelVoice, LinearInterpolationAtHalfRate) {
  std::vector<int16_t> input(100);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(1000 + 100 * i);
  writePcm16(input);
  makeVoice(kBlock, kFormatPcm16, 0x8000, 1, kSamples / 2, kSamples / 2 + 99);
  auto bus = mixOnce();
  // Outputs lag one input sample and fall half-way between inputs.
  EXPECT_EQ(bus[0], 0);
  EXPECT_EQ(bus[1], 0);
  EXPECT_EQ(bus[2], 500);
  EXPECT_EQ(bus[3], 1000);
  EXPECT_EQ(bus[4], 1050);
  EXPECT_EQ(bus[5], 1100);
  EXPECT_EQ(get16(kBlock, kFraction), 0);
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), kSamples / 2 + 48);
}

// A PCM16 sine resampled by each interpolator follows the ideal sine at the
// interpolated positions (each interpolator has its own delay).
TEST_F(SonelVoice, SineResampledByEachInterpolator) {
  const double kPeriod = 32.0, kAmplitude = 10000.0;
  std::vector<int16_t> input(600);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * double(i) / kPeriod)));
  writePcm16(input);
  struct Case {
    uint32_t ratio;
    uint16_t mode;
    double delay;      // output position = consumed position - delay
    double tolerance;  // of the interpolator at this period
  };
  const Case cases[] = {
      {0x8000, 0, 3, 40},  {0x10000, 0, 3, 2},  {0x18000, 0, 3, 40},
      {0x8000, 1, 2, 500}, {0x10000, 1, 2, 2},  {0x18000, 1, 2, 500},
      {0x8000, 2, 1, 2},   {0x10000, 2, 1, 2},  {0x18000, 2, 1, 2},
  };
  for (const Case& c : cases) {
    makeVoice(kBlock, kFormatPcm16, c.ratio, c.mode, kSamples / 2, kSamples / 2 + 599);
    auto bus = mixOnce();
    for (int i = 0; i < 96; ++i) {
      double consumed = double(i + 1) * c.ratio / 65536.0;
      if (consumed < 5) continue;  // the histories still hold the zeros of the start
      double position = c.mode == 2 ? std::floor(consumed) - 1 : consumed - c.delay;
      double expected = kAmplitude * std::sin(2 * M_PI * position / kPeriod);
      EXPECT_NEAR(bus[i], expected, c.tolerance) << "ratio " << std::hex << c.ratio << " mode " << c.mode << " at " << std::dec << i;
    }
  }
}

TEST_F(SonelVoice, Pcm16EndWithoutLoopStopsTheVoice) {
  std::vector<int16_t> input(50);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(i + 1);
  writePcm16(input);
  uint32_t start = kSamples / 2;
  makeVoice(kBlock, kFormatPcm16, 0x10000, 2, start, start + 39, start + 5);
  auto bus = mixOnce();
  EXPECT_EQ(bus[39], 40);  // the end sample is used
  for (int i = 40; i < 96; ++i) EXPECT_EQ(bus[i], 0) << i;
  EXPECT_EQ(get16(kBlock, kState), 0);
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), start + 5);
  // A stopped voice stays silent.
  bus = mixOnce();
  for (int32_t v : bus) EXPECT_EQ(v, 0);
}

TEST_F(SonelVoice, Pcm8LoopsAtTheEnd) {
  uint32_t start = kSamples;
  for (int i = 0; i < 10; ++i) memWrite8(0x80000000 | (start + i), uint8_t(i - 5));
  makeVoice(kBlock, kFormatPcm8, 0x10000, 2, start, start + 9, start + 2, true);
  auto bus = mixOnce();
  EXPECT_EQ(bus[0], -5 * 256);
  EXPECT_EQ(bus[9], 4 * 256);
  EXPECT_EQ(bus[10], -3 * 256);  // back at the loop address
  EXPECT_EQ(get16(kBlock, kState), 1);
}

TEST_F(SonelVoice, UnknownFormatIsSilentWithoutAdvancing) {
  makeVoice(kBlock, 7, 0x10000, 2, 0x1234, 0x2000);
  for (int32_t v : mixOnce()) EXPECT_EQ(v, 0);
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), 0x1234u);
}

// ---- ADPCM ----------------------------------------------------------------

struct AdpcmVoice {
  std::vector<uint8_t> bytes;
  std::vector<int16_t> decoded;  // what the encoder's decoder model gives
};

int16_t decodeModel(int nibble, int scale, int c1, int c2, int h1, int h2) {
  int64_t v = int64_t(nibble) * (1 << scale) + ((int64_t(c1) * h1 + int64_t(c2) * h2 + 0x400) >> 11);
  return int16_t(std::clamp<int64_t>(v, -32767, 32767));
}

// Encodes whole 14-sample frames with coefficient pair 1, choosing per frame
// the scale with the smallest worst error and per sample the nearest nibble.
AdpcmVoice encodeAdpcm(const std::vector<int16_t>& input, int c1, int c2) {
  AdpcmVoice out;
  int h1 = 0, h2 = 0;
  for (size_t frame = 0; frame * 14 < input.size(); ++frame) {
    int bestScale = 0;
    int64_t bestError = INT64_MAX;
    std::vector<int> bestNibbles;
    int bestH1 = 0, bestH2 = 0;
    std::vector<int16_t> bestDecoded;
    for (int scale = 0; scale <= 12; ++scale) {
      int a = h1, b = h2;
      int64_t worst = 0;
      std::vector<int> nibbles;
      std::vector<int16_t> dec;
      for (size_t i = frame * 14; i < frame * 14 + 14; ++i) {
        int target = i < input.size() ? input[i] : 0;
        int best = 0;
        int64_t bestE = INT64_MAX;
        for (int n = -8; n <= 7; ++n) {
          int64_t e = std::llabs(int64_t(decodeModel(n, scale, c1, c2, a, b)) - target);
          if (e < bestE) bestE = e, best = n;
        }
        int16_t s = decodeModel(best, scale, c1, c2, a, b);
        worst = std::max(worst, bestE);
        nibbles.push_back(best);
        dec.push_back(s);
        b = a;
        a = s;
      }
      if (worst < bestError) {
        bestError = worst, bestScale = scale, bestNibbles = nibbles, bestH1 = a, bestH2 = b, bestDecoded = dec;
      }
    }
    out.bytes.push_back(uint8_t(1 << 4 | bestScale));
    for (int i = 0; i < 14; i += 2) out.bytes.push_back(uint8_t((bestNibbles[i] & 0xF) << 4 | (bestNibbles[i + 1] & 0xF)));
    out.decoded.insert(out.decoded.end(), bestDecoded.begin(), bestDecoded.end());
    h1 = bestH1, h2 = bestH2;
  }
  return out;
}

TEST_F(SonelVoice, AdpcmSineDecodesAsEncoded) {
  std::vector<int16_t> input(14 * 8);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * double(i) / 40)));
  const int c1 = 3900, c2 = -1950;
  AdpcmVoice voice = encodeAdpcm(input, c1, c2);
  uint32_t byteAddress = kSamples;
  harness::writeBytes(0x80000000 | byteAddress, voice.bytes);
  uint32_t start = byteAddress * 2;  // nibble address of the first header
  makeVoice(kBlock, kFormatAdpcm, 0x10000, 2, start, start + 16 * 20);
  set16(kBlock, kCoefficients + 4, uint16_t(c1));
  set16(kBlock, kCoefficients + 6, uint16_t(c2));
  auto bus = mixOnce();
  for (int i = 0; i < 96; ++i) {
    EXPECT_EQ(bus[i], voice.decoded[i]) << i;
    EXPECT_NEAR(bus[i], input[i], 600) << i;
  }
  // 96 samples: six full frames and 12 nibbles of the seventh.
  EXPECT_EQ(memRead32(kBlock + kCurrentAddress), start + 6 * 16 + 2 + 12);
  EXPECT_EQ(int16_t(get16(kBlock, kHistory1)), voice.decoded[95]);
  EXPECT_EQ(int16_t(get16(kBlock, kHistory2)), voice.decoded[94]);
  EXPECT_EQ(get16(kBlock, kPredScale), voice.bytes[6 * 8]);
}

TEST_F(SonelVoice, AdpcmFrameHeaderAndNibbleOrder) {
  // Nibble address 0x1000: header at byte 0x800, first sample from the high
  // nibble of byte 0x801.
  harness::writeBytes(0x80000800, {0x03, 0x7F, 0x80});
  makeVoice(kBlock, kFormatAdpcm, 0x10000, 2, 0x1000, 0x1004);
  auto bus = mixOnce();
  EXPECT_EQ(bus[0], 7 << 3);
  EXPECT_EQ(bus[1], -1 << 3);
  EXPECT_EQ(bus[2], -8 << 3);
  EXPECT_EQ(bus[3], 0);  // ended
}

TEST_F(SonelVoice, AdpcmClampsToMinus32767) {
  harness::writeBytes(0x80000800, {0x0C, 0x80});
  makeVoice(kBlock, kFormatAdpcm, 0x10000, 2, 0x1000, 0x1002);
  set16(kBlock, kVolume, 0x8000);
  mixOnce();
  EXPECT_EQ(int16_t(get16(kBlock, kHistory1)), -32767);
}

TEST_F(SonelVoice, AdpcmLoopTakesLoopStateUnlessStreamed) {
  struct Case {
    uint16_t stream;
    int16_t history1, history2;
  };
  harness::writeBytes(0x80000800, {0x02, 0x12, 0x34, 0x56});
  for (const Case& c : {Case{0, 111, 222}, Case{1, 0, 0}}) {
    makeVoice(kBlock, kFormatAdpcm, 0x10000, 2, 0x1000, 0x1003, 0x1002, true);
    set16(kBlock, kStream, c.stream);
    set16(kBlock, kLoopPredScale, 0x0005);
    set16(kBlock, kLoopHistory1, 111);
    set16(kBlock, kLoopHistory2, 222);
    processSonelVoices(kBlock);
    // 96 samples from a loop of two: the last one decoded is at 0x1003.
    EXPECT_EQ(get16(kBlock, kPredScale), 0x0005);
    EXPECT_EQ(memRead32(kBlock + kCurrentAddress), 0x1002u);
    if (c.stream == 0) {
      EXPECT_EQ(int16_t(get16(kBlock, kHistory1)), 111);
      EXPECT_EQ(int16_t(get16(kBlock, kHistory2)), 222);
    } else {
      // Streamed: the histories run on: the last two samples decoded.
      EXPECT_EQ(int16_t(get16(kBlock, kHistory1)), 2 << 5);
      EXPECT_EQ(int16_t(get16(kBlock, kHistory2)), 1 << 5);
    }
  }
}

// ---- Volume, filters and mixing -------------------------------------------

// A voice that plays a constant `value` (a one-sample PCM16 loop at sample
// `slot` of the sample area).
void constantVoice(uint32_t block, int16_t value, uint32_t slot = 0) {
  uint32_t at = kSamples / 2 + slot;
  memWrite16(0x80000000 | (2 * at), uint16_t(value));
  makeVoice(block, kFormatPcm16, 0x10000, 2, at, at, at, true);
}

TEST_F(SonelVoice, VoiceVolumeRampAndSaturation) {
  constantVoice(kBlock, 20000);
  set16(kBlock, kVolume, 0x4000);
  set16(kBlock, kVolumeStep, 0x0100);
  auto bus = mixOnce();
  EXPECT_EQ(bus[0], (20000 * 0x4000) >> 15);
  EXPECT_EQ(bus[10], (20000 * (0x4000 + 10 * 0x100)) >> 15);
  EXPECT_EQ(get16(kBlock, kVolume), 0x4000 + 96 * 0x100);
  // Above unity the sample saturates.
  set16(kBlock, kVolume, 0xFFFF);
  set16(kBlock, kVolumeStep, 0);
  bus = mixOnce();
  EXPECT_EQ(bus[50], 32767);
}

TEST_F(SonelVoice, LowPassFromItsState) {
  constantVoice(kBlock, 1000);
  set16(kBlock, kLowPassOn, 1);
  set16(kBlock, kLowPassA0, 0x4000);
  set16(kBlock, kLowPassB0, 0x4000);
  auto bus = mixOnce();
  EXPECT_EQ(bus[0], 500);
  EXPECT_EQ(bus[1], 750);
  EXPECT_EQ(bus[2], 875);
  EXPECT_EQ(int16_t(get16(kBlock, kLowPassState)), bus[95]);
}

TEST_F(SonelVoice, BiquadIdentityAndRounding) {
  std::vector<int16_t> input(200);
  for (size_t i = 0; i < input.size(); ++i) input[i] = int16_t((i * 7919) % 20000 - 10000);
  writePcm16(input);
  makeVoice(kBlock, kFormatPcm16, 0x10000, 2, kSamples / 2, kSamples / 2 + 199);
  set16(kBlock, kBiquadOn, 1);
  set16(kBlock, kBiquadCoefficients, 0x4000);
  auto bus = mixOnce();
  for (int i = 0; i < 96; ++i) EXPECT_EQ(bus[i], input[i]) << i;
  EXPECT_EQ(int16_t(get16(kBlock, kBiquadHistory)), input[95]);
  EXPECT_EQ(int16_t(get16(kBlock, kBiquadHistory + 2)), input[94]);
  EXPECT_EQ(int16_t(get16(kBlock, kBiquadHistory + 4)), input[95]);

  // b0 = 0.5: halves round to even (1 -> 0, 3 -> 2, -1 -> 0, -3 -> -2).
  std::vector<int16_t> odd = {1, 3, 5, -1, -3, -5};
  writePcm16(odd);
  makeVoice(kBlock, kFormatPcm16, 0x10000, 2, kSamples / 2, kSamples / 2 + 5);
  set16(kBlock, kBiquadOn, 1);
  set16(kBlock, kBiquadCoefficients, 0x2000);
  bus = mixOnce();
  const int32_t expected[] = {0, 2, 2, 0, -2, -2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bus[i], expected[i]) << i;
}

TEST_F(SonelVoice, MixTargetsVolumesAndLastSamples) {
  constantVoice(kBlock, 1000);
  // Main right ramps (step 1), aux C surround at half volume without ramp
  // bit, main left disabled.
  set32(kBlock, kMixerControl, 0x00000002 | 0x00000004 | 0x20000000);
  set16(kBlock, kMixVolumes + 4 * 1, 0x4000);
  set16(kBlock, kMixVolumes + 4 * 1 + 2, 1);
  set16(kBlock, kMixVolumes + 4 * 11, 0x4000);
  set16(kBlock, kMixVolumes + 4 * 11 + 2, 100);  // ignored without the ramp bit
  resetSonelMixer();
  sonelMixer.bus[1][0] = 7;
  processSonelVoices(kBlock);
  EXPECT_EQ(sonelMixer.bus[0][0], 0);
  EXPECT_EQ(sonelMixer.bus[1][0], 7 + 500);
  EXPECT_EQ(sonelMixer.bus[1][95], (1000 * (0x4000 + 95)) >> 15);
  EXPECT_EQ(sonelMixer.bus[11][95], 500);
  EXPECT_EQ(get16(kBlock, kMixVolumes + 4), 0x4000 + 96);
  EXPECT_EQ(get16(kBlock, kMixVolumes + 44), 0x4000);
  EXPECT_EQ(int16_t(get16(kBlock, kLastSamples + 2 * 4)), (1000 * (0x4000 + 95)) >> 15);
  EXPECT_EQ(int16_t(get16(kBlock, kLastSamples + 2 * 11)), 500);
  EXPECT_EQ(get16(kBlock, kLastSamples), 0);
}

TEST_F(SonelVoice, ChainsAreWalkedAndCutAt256) {
  constantVoice(kBlock, 10);
  uint32_t second = kBlock + 0x200;
  constantVoice(second, 1, 1);
  set32(kBlock, kNext, second);
  EXPECT_EQ(mixOnce()[0], 11);
  set32(second, kNext, kBlock);  // a cycle: 256 blocks, 128 of each
  EXPECT_EQ(mixOnce()[0], 128 * 11);
}

// ---- Debugging aids -------------------------------------------------------

TEST_F(SonelVoice, FirstThreeUsedBlocksAreDumped) {
  resetSonelDebugState();
  constantVoice(kBlock, 1);
  uint32_t unused = kBlock + 0x200;
  for (uint32_t i = 0; i < kSize; i += 4) memWrite32(unused + i, 0);
  set32(kBlock, kNext, unused);
  processSonelVoices(kBlock);
  std::string log = harness::loggedText();
  EXPECT_EQ(log.rfind("[sonel] PB @80300000: 8030 0200 0000 0000 0002 0000 0000 0001 0001 0000 8000 0000", 0), 0u);
  EXPECT_EQ(log.find("@80300200"), std::string::npos);
  processSonelVoices(kBlock);
  processSonelVoices(kBlock);
  harness::clearLoggedText();
  processSonelVoices(kBlock);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(SonelVoice, DebugVoiceLineEveryTwoSeconds) {
  setenv("ZANDORO_SONEL_DEBUG", "1", 1);
  constantVoice(kBlock, 1);
  advance(121500001);
  processSonelVoices(kBlock);
  EXPECT_EQ(harness::loggedText(),
            "[sonel] voice 80300000 fmt=0a src=2 ratio=00010000 mix=00000001 vol=8000/0000 L=8000 R=0000 S=0000 "
            "lpf=0 biq=0 loop=1 cur=00200000 end=00200000 loopa=00200000 ps=0000 stream=0\n");
  harness::clearLoggedText();
  advance(121500000);
  processSonelVoices(kBlock);
  EXPECT_EQ(harness::loggedText(), "");
}

TEST_F(SonelVoice, VoiceDumpAndRawCaptureGoToTheRootFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zandoro_voice_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string savedRoot = rootFolder;
  rootFolder = dir.string();
  setenv("ZANDORO_SONEL_DUMPVOICE", "1", 1);

  harness::writeBytes(0x80000800, {0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
  uint32_t other = kBlock + 0x200;
  makeVoice(other, kFormatAdpcm, 0x10000, 2, 0x1000, 0x100F, 0x1000, true);  // ratio 1.0: not chosen
  makeVoice(kBlock, kFormatAdpcm, 0x18000, 2, 0x1000, 0x100F, 0x1000, true);
  set32(other, kNext, kBlock);
  processSonelVoices(other);
  EXPECT_EQ(harness::loggedText(), "[sonel] dumped voice 80300000\n");
  EXPECT_EQ(fs::file_size(dir / "voice_dump.bin"), 300u + 0x80000u);
  {
    std::ifstream dump(dir / "voice_dump.bin", std::ios::binary);
    uint16_t words[kReadSize / 2];
    dump.read(reinterpret_cast<char*>(words), sizeof words);
    EXPECT_EQ(words[kState / 2], 1);  // host order
    EXPECT_EQ(words[kFormat / 2], 0);
  }
  // 144 fetches per list at ratio 1.5; the capture holds 132,300 samples.
  harness::clearLoggedText();
  int lists = 1;
  while (harness::loggedText().empty() && lists < 2000) {
    processSonelVoices(other);
    ++lists;
  }
  EXPECT_EQ(harness::loggedText(), "[sonel] wrote voice_hle.raw\n");
  EXPECT_EQ(lists, (132300 + 143) / 144);
  EXPECT_EQ(fs::file_size(dir / "voice_hle.raw"), 132300u * 2);
  {
    std::ifstream raw(dir / "voice_hle.raw", std::ios::binary);
    int16_t first[2];
    raw.read(reinterpret_cast<char*>(first), sizeof first);
    EXPECT_EQ(first[0], 1);  // nibble 1 at scale 0, coefficients 0
  }
  harness::clearLoggedText();
  processSonelVoices(other);
  EXPECT_EQ(harness::loggedText(), "");

  rootFolder = savedRoot;
  fs::remove_all(dir);
}

}  // namespace

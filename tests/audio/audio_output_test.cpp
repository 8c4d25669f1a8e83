#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/audio/audio_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBuffer = 0x80200000;
constexpr uint32_t kBlockBytes = 384;  // 96 frames

// Fills the guest buffer with 96 frames: right = r0 + i, left = l0 + i.
void fillBuffer(int16_t right0, int16_t left0, uint32_t address = kBuffer) {
  for (int i = 0; i < 96; ++i) {
    memWrite16(address + 4 * i, uint16_t(right0 + i));
    memWrite16(address + 4 * i + 2, uint16_t(left0 + i));
  }
}

std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}
bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> fileBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class AudioOutputTest : public AudioTest {
 protected:
  fs::path dir;
  void SetUp() override {
    AudioTest::SetUp();
    dir = fs::temp_directory_path() / ("zandoro_audio_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    setAudioOutput(nullptr);  // closes the capture
    setWavCaptureLimit(0xFFFFFFFF);
    fs::remove_all(dir);
    AudioTest::TearDown();
  }
  void submit(int n = 1) {
    for (int i = 0; i < n; ++i) audioSubmitBlock(kBuffer, kBlockBytes);
  }
};

TEST_F(AudioOutputTest, GuestFramesBecomeHostFramesLeftFirst) {
  harness::writeBytes(kBuffer, {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFE, 0x80, 0x00});
  audioSubmitBlock(kBuffer, 32);
  ASSERT_EQ(output.blocks.size(), 1u);
  ASSERT_EQ(output.blocks[0].size(), 16u);
  EXPECT_EQ(output.blocks[0][0], 2);
  EXPECT_EQ(output.blocks[0][1], 1);
  EXPECT_EQ(output.blocks[0][2], -32768);
  EXPECT_EQ(output.blocks[0][3], -2);
  EXPECT_EQ(output.opens, std::vector<uint32_t>{32000});
  EXPECT_EQ(harness::loggedText(), "[audio] SDL2 output at 32000 Hz\n");
}

TEST_F(AudioOutputTest, StartsAtEightQueuedBlocksAndStopsWhenDry) {
  submit(7);
  EXPECT_EQ(output.starts, 0);
  submit();
  EXPECT_EQ(output.starts, 1);
  output.queued = 0;  // the device ran dry
  submit();
  EXPECT_EQ(output.stops, 1);
  submit(6);  // eight again with the one that found the queue empty
  EXPECT_EQ(output.starts, 1);
  submit();
  EXPECT_EQ(output.starts, 2);
}

TEST_F(AudioOutputTest, SteeringTargetsByQueueDepth) {
  struct Case {
    uint32_t queued;
    float target;  // 0: no ratio set
    bool submitted;
  };
  const Case cases[] = {{8, 1.0f, true}, {20, 1.03f, true}, {2, 0.976f, true}, {1, 0.972f, true},
                        {32, 1.03f, true}, {33, 0.0f, false}};
  for (const Case& c : cases) {
    setAudioOutput(&output);
    output = audio_test::RecordingOutput{};
    output.autoQueue = false;
    output.queued = 7;
    submit();  // starts
    output.queued = c.queued;
    output.ratios.clear();
    output.blocks.clear();
    submit();
    EXPECT_EQ(output.blocks.size(), c.submitted ? 1u : 0u) << c.queued;
    if (c.target == 0.0f) {
      EXPECT_TRUE(output.ratios.empty());
    } else {
      ASSERT_EQ(output.ratios.size(), 1u);
      EXPECT_FLOAT_EQ(output.ratios[0], 1.0f + (c.target - 1.0f) * 0.05f) << c.queued;
    }
  }
  EXPECT_FLOAT_EQ(1.0f + (1.03f - 1.0f) * 0.05f, 1.0015f);
}

TEST_F(AudioOutputTest, EmptyQueueOnAStartedStreamIsAnUnderrun) {
  output.autoQueue = false;
  output.queued = 7;
  submit();
  output.queued = 0;
  output.ratios.clear();
  submit();
  EXPECT_EQ(output.stops, 1);
  EXPECT_TRUE(output.ratios.empty());  // not steered while stopped
  advance(5 * kTimeBaseRate + 1);
  harness::clearLoggedText();
  submit();
  EXPECT_EQ(harness::loggedText(), "[audio] 3 blocks submitted, 1 underruns, 0 queued\n");
}

TEST_F(AudioOutputTest, RateChangeReopensTheStream) {
  submit(8);
  EXPECT_EQ(output.starts, 1);
  audio_test::fakeRate = 48000;
  output.queued = 0;  // the new stream starts empty
  submit();
  EXPECT_EQ(output.opens, (std::vector<uint32_t>{32000, 48000}));
  EXPECT_EQ(output.stops, 1);  // the new stream is empty: an underrun
  submit(6);
  EXPECT_EQ(output.starts, 1);
  submit();
  EXPECT_EQ(output.starts, 2);
}

TEST_F(AudioOutputTest, FailedOpenDropsTheBlockAndRetries) {
  output.openFails = true;
  submit(2);
  EXPECT_TRUE(output.blocks.empty());
  output.openFails = false;
  submit();
  EXPECT_EQ(output.blocks.size(), 1u);
}

TEST_F(AudioOutputTest, NoAudioTurnsEverythingOff) {
  setenv("ZANDORO_NO_AUDIO", "1", 1);
  setenv("ZANDORO_WAV", (dir / "a.wav").c_str(), 1);
  submit(9);
  unsetenv("ZANDORO_NO_AUDIO");
  EXPECT_TRUE(output.opens.empty());
  EXPECT_TRUE(output.blocks.empty());
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  EXPECT_EQ(harness::loggedText(), "");
}

// The queue steering holds a consumer whose clock runs 2 % slow: the queue
// settles where the ratio makes up the difference, with no drops or
// underruns once started.
TEST_F(AudioOutputTest, SteeringHoldsASlowConsumer) {
  output.autoQueue = false;
  double queue = 0;
  size_t submittedBefore = 0;
  for (int step = 0; step < 4000; ++step) {
    output.queued = uint32_t(queue);
    submittedBefore = output.blocks.size();
    submit();
    if (output.blocks.size() > submittedBefore) queue += 1;
    if (output.starts > 0) {
      float ratio = output.ratios.empty() ? 1.0f : output.ratios.back();
      queue = std::max(0.0, queue - ratio * 0.98);
    }
  }
  EXPECT_EQ(output.stops, 0);
  EXPECT_EQ(output.blocks.size(), 4000u);
  EXPECT_NEAR(output.ratios.back(), 1.0 / 0.98, 0.003);
  EXPECT_NEAR(queue, 8 + (1.0 / 0.98 - 1) / 0.004, 2);
}

// ---- WAV capture ----------------------------------------------------------

std::vector<uint8_t> wavHeader(uint32_t rate, uint32_t bytes) {
  std::vector<uint8_t> h;
  auto str = [&](const char* s) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(s[i]));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    h.push_back(uint8_t(v));
    h.push_back(uint8_t(v >> 8));
  };
  str("RIFF"), u32(bytes + 36), str("WAVE"), str("fmt "), u32(16), u16(1), u16(2), u32(rate), u32(rate * 4), u16(4),
      u16(16), str("data"), u32(bytes);
  return h;
}

TEST_F(AudioOutputTest, CaptureIsByteExactAfterEveryBlock) {
  fs::path wav = dir / "out.wav";
  setenv("ZANDORO_WAV", wav.c_str(), 1);
  fillBuffer(100, -200);
  submit();
  std::vector<uint8_t> expected = wavHeader(32000, kBlockBytes);
  for (int i = 0; i < 96; ++i)
    for (int16_t v : {int16_t(-200 + i), int16_t(100 + i)}) {
      expected.push_back(uint8_t(v));
      expected.push_back(uint8_t(uint16_t(v) >> 8));
    }
  EXPECT_EQ(fileBytes(wav), expected);
  submit();
  EXPECT_EQ(fs::file_size(wav), 44u + 2 * kBlockBytes);
  std::vector<uint8_t> header = fileBytes(wav);
  header.resize(44);
  EXPECT_EQ(header, wavHeader(32000, 2 * kBlockBytes));
}

TEST_F(AudioOutputTest, CaptureDoesNotNeedTheDevice) {
  fs::path wav = dir / "out.wav";
  setenv("ZANDORO_WAV", wav.c_str(), 1);
  output.openFails = true;
  submit(2);
  output.openFails = false;
  output.autoQueue = false;
  output.queued = 40;  // the device drops these blocks
  submit(2);
  EXPECT_EQ(fs::file_size(wav), 44u + 4 * kBlockBytes);
}

TEST_F(AudioOutputTest, RateChangeAndFullFileGoOnInNumberedFiles) {
  EXPECT_EQ(wavCapturePath("/a/out.wav", 0), "/a/out.wav");
  EXPECT_EQ(wavCapturePath("/a/out.wav", 2), "/a/out.2.wav");
  EXPECT_EQ(wavCapturePath("/a.b/out", 1), "/a.b/out.1");
  EXPECT_EQ(wavCapturePath("/a/.wav", 1), "/a/.wav.1");

  fs::path wav = dir / "out.wav";
  setenv("ZANDORO_WAV", wav.c_str(), 1);
  submit(2);
  audio_test::fakeRate = 48000;
  submit();
  EXPECT_EQ(fileBytes(wav).size(), 44u + 2 * kBlockBytes);
  std::vector<uint8_t> second = fileBytes(dir / "out.1.wav");
  second.resize(44);
  EXPECT_EQ(second, wavHeader(48000, kBlockBytes));

  setWavCaptureLimit(3 * kBlockBytes);
  submit(3);  // the second file is full after two more
  EXPECT_EQ(fs::file_size(dir / "out.1.wav"), 44u + 3 * kBlockBytes);
  EXPECT_EQ(fs::file_size(dir / "out.2.wav"), 44u + kBlockBytes);
}

TEST_F(AudioOutputTest, UnopenableCaptureIsRetriedAndWriteErrorsStopIt) {
  setenv("ZANDORO_WAV", (dir / "missing" / "out.wav").c_str(), 1);
  submit();
  fs::create_directories(dir / "missing");
  submit();
  EXPECT_EQ(fs::file_size(dir / "missing" / "out.wav"), 44u + kBlockBytes);

  setAudioOutput(&output);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  setenv("ZANDORO_WAV", "/dev/full", 1);
  harness::clearLoggedText();
  size_t before = output.blocks.size();
  submit(3);
  std::string log = harness::loggedText();
  EXPECT_NE(log.find("[audio] WAV capture write failed, capture stopped: /dev/full\n"), std::string::npos);
  EXPECT_EQ(log.find("capture stopped"), log.rfind("capture stopped"));  // once
  EXPECT_EQ(output.blocks.size(), before + 3);  // the output goes on
}

// The capture as outside tools read it: a 1 kHz sine at 32,000 Hz, 0.6 s.
TEST_F(AudioOutputTest, CaptureReadByOutsideTools) {
  fs::path wav = dir / "sine.wav";
  setenv("ZANDORO_WAV", wav.c_str(), 1);
  const int kBlocks = 200;  // 19,200 frames
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < 96; ++i) {
      double t = double(b * 96 + i) / 32000.0;
      int16_t v = int16_t(std::lround(16384 * std::sin(2 * M_PI * 1000 * t)));
      memWrite16(kBuffer + 4 * i, uint16_t(v / 2));  // right: half level
      memWrite16(kBuffer + 4 * i + 2, uint16_t(v));  // left
    }
    submit();
  }
  std::string py = run("python3 -c \"import wave; w = wave.open('" + wav.string() +
                       "'); print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" 2>&1");
  EXPECT_EQ(py, "2 2 32000 19200\n");

  if (!haveTool("soxi") || !haveTool("sox")) GTEST_SKIP() << "sox is not installed";
  EXPECT_EQ(run("soxi -r '" + wav.string() + "'"), "32000\n");
  EXPECT_EQ(run("soxi -c '" + wav.string() + "'"), "2\n");
  EXPECT_EQ(run("soxi -b '" + wav.string() + "'"), "16\n");
  EXPECT_EQ(run("soxi -s '" + wav.string() + "'"), "19200\n");
  // Left channel: level and frequency.
  std::string stat = run("sox '" + wav.string() + "' -n remix 1 stat 2>&1");
  auto value = [&](const std::string& key) {
    size_t at = stat.find(key);
    return at == std::string::npos ? -1.0 : std::stod(stat.substr(stat.find(':', at) + 1));
  };
  EXPECT_NEAR(value("Maximum amplitude"), 0.5, 0.001);
  EXPECT_NEAR(value("RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.002);
  EXPECT_NEAR(value("Rough   frequency"), 1000, 20);
  stat = run("sox '" + wav.string() + "' -n remix 2 stat 2>&1");
  EXPECT_NEAR(value("Maximum amplitude"), 0.25, 0.001);
}

// ---- The SDL device, on SDL's dummy driver --------------------------------

TEST(SdlAudioOutput, QueuesResampledBlocksWhilePaused) {
  if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  AudioOutput& sdl = sdlAudioOutput();
  if (!sdl.open(32000)) GTEST_SKIP() << "no SDL audio driver";
  std::vector<int16_t> frames(192);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(i);
  EXPECT_EQ(sdl.queuedBlocks(), 0u);
  sdl.submit(frames.data(), 384);
  sdl.submit(frames.data(), 384);
  EXPECT_EQ(sdl.queuedBlocks(), 2u);
  sdl.setFrequencyRatio(1.03f);
  for (int i = 0; i < 100; ++i) sdl.submit(frames.data(), 384);
  EXPECT_EQ(sdl.queuedBlocks(), 102u);
  // 100 blocks of 96 frames at ratio 1.03 leave about 9,320 frames.
  EXPECT_TRUE(sdl.open(48000));
  EXPECT_EQ(sdl.queuedBlocks(), 0u);
  sdl.start();
  sdl.stop();
}

}  // namespace

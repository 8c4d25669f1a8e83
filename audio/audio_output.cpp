// Submission of output blocks: conversion, queue-driven rate steering,
// statistics and the WAV capture.
#include "audio/audio_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/dsp.h"
#include "audio/guest_buffer.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

namespace {

constexpr uint64_t kReportTicks = kTimeBaseRate * 5;
constexpr uint32_t kTargetQueued = 8;
constexpr uint32_t kMaxQueued = 32;
constexpr uint32_t kStartQueued = 7;
// RIFF sizes are 32-bit and count 36 header bytes besides the samples.
constexpr uint32_t kRiffDataLimit = 0xFFFFFFFFu - 36;

// The WAV capture: one file at a time; a change of sample rate or a full
// file goes on in the next numbered file.
struct WavCapture {
  std::FILE* file = nullptr;
  std::string path;      // of the open file
  int index = 0;         // number of the open (or next) file
  uint32_t rate = 0;     // rate the open file declares
  uint32_t bytes = 0;    // sample bytes in the open file
  uint32_t limit = kRiffDataLimit;
  bool failed = false;   // a write failed: the capture has stopped

  void close() {
    if (file) std::fclose(file);
    file = nullptr;
  }

  void stop(const char* what) {
    printLog("[audio] WAV capture %s failed, capture stopped: %s\n", what, path.c_str());
    close();
    failed = true;
  }

  bool writeHeader() {
    uint8_t h[44];
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
      h[at] = uint8_t(v);
      h[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(h + 0, "RIFF", 4);
    put32(4, bytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, rate);
    put32(28, rate * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(40, bytes);
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file) == sizeof h &&
           std::fseek(file, 0, SEEK_END) == 0 && std::fflush(file) == 0;
  }

  bool openNext(const std::string& base, uint32_t newRate) {
    path = wavCapturePath(base, index);
    file = std::fopen(path.c_str(), "wb");
    if (!file) return false;  // skipped; the next block tries again
    rate = newRate;
    bytes = 0;
    static const uint8_t zeros[44] = {};
    if (std::fwrite(zeros, 1, sizeof zeros, file) != sizeof zeros) {
      stop("write");
      return false;
    }
    return true;
  }

  void append(const char* base, const int16_t* frames, uint32_t size, uint32_t newRate) {
    if (failed) return;
    if (file && (newRate != rate || uint64_t(bytes) + size > limit)) {
      close();
      ++index;
    }
    if (!file && !openNext(base, newRate)) return;
    if (std::fwrite(frames, 1, size, file) != size) return stop("write");
    bytes += size & ~1u;
    if (!writeHeader()) stop("write");
  }
};

struct OutputState {
  AudioOutput* output = nullptr;
  bool haveStream = false;
  uint32_t streamRate = 0;
  bool started = false;
  float ratio = 1.0f;
  int32_t blocks = 0;
  int32_t underruns = 0;
  uint64_t lastReport = 0;
  WavCapture capture;
  std::vector<int16_t> frames;
};
OutputState state;

AudioOutput& output() { return state.output ? *state.output : sdlAudioOutput(); }

}  // namespace

std::string wavCapturePath(const std::string& base, int index) {
  if (index == 0) return base;
  size_t slash = base.find_last_of('/');
  size_t dot = base.find_last_of('.');
  std::string number = "." + std::to_string(index);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return base + number;
  return base.substr(0, dot) + number + base.substr(dot);
}

void audioSubmitBlock(uint32_t address, uint32_t bytes) {
  if (std::getenv("ZANDORO_NO_AUDIO")) return;
  uint32_t rate = audioSampleRate();

  // Guest frames are big-endian (right, left); host frames are (left, right).
  uint32_t frameCount = bytes / 4;
  state.frames.resize(size_t(frameCount) * 2);
  for (uint32_t j = 0; j < frameCount; ++j) {
    state.frames[2 * j] = int16_t(audio_memory::loadU16(address + 4 * j + 2));
    state.frames[2 * j + 1] = int16_t(audio_memory::loadU16(address + 4 * j));
  }
  uint32_t frameBytes = frameCount * 4;

  // The capture records every block, whether or not the device plays it.
  if (const char* wav = std::getenv("ZANDORO_WAV"))
    state.capture.append(wav, state.frames.data(), frameBytes, rate);

  AudioOutput& out = output();
  if (!state.haveStream || state.streamRate != rate) {
    state.haveStream = false;
    if (!out.open(rate)) return;
    state.haveStream = true;
    state.streamRate = rate;
    printLog("[audio] SDL2 output at %u Hz\n", rate);
  }

  uint32_t queued = out.queuedBlocks();
  ++state.blocks;
  if (queued == 0 && state.started) {
    out.stop();
    state.started = false;
    ++state.underruns;
  }
  uint64_t now = guestTimeNow();
  if (now - state.lastReport > kReportTicks) {
    state.lastReport = now;
    printLog("[audio] %d blocks submitted, %d underruns, %u queued\n", state.blocks, state.underruns, queued);
    state.blocks = 0;
    state.underruns = 0;
  }
  if (queued > kMaxQueued) return;
  if (state.started) {
    float target = 1.0f + (float(int32_t(queued) - int32_t(kTargetQueued)) * 0.004f);
    target = target < 0.97f ? 0.97f : target > 1.03f ? 1.03f : target;
    state.ratio = state.ratio + (target - state.ratio) * 0.05f;
    out.setFrequencyRatio(state.ratio);
  }
  out.submit(state.frames.data(), frameBytes);
  if (!state.started && queued >= kStartQueued) {
    out.start();
    state.started = true;
  }
}

void setAudioOutput(AudioOutput* newOutput) {
  state.capture.close();
  uint32_t limit = state.capture.limit;
  state = OutputState{};
  state.capture.limit = limit;
  state.output = newOutput;
}

float audioFrequencyRatio() { return state.ratio; }

void setWavCaptureLimit(uint32_t bytes) { state.capture.limit = bytes < kRiffDataLimit ? bytes : kRiffDataLimit; }

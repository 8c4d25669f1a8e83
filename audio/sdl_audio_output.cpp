// The SDL2 sound device: a queued device (no callback) fed with converted
// blocks. SDL has no playback-rate control, so each block is resampled by
// the steering ratio before it is queued (linear interpolation, continuous
// across blocks); the queue's depth in blocks is found from the queued byte
// count and the sizes of the blocks queued last.
#include <SDL.h>

#include <cmath>
#include <deque>
#include <vector>

#include "audio/audio_output.h"
#include "runtime/log.h"

namespace {

class SdlAudioOutput final : public AudioOutput {
 public:
  ~SdlAudioOutput() override { closeDevice(); }

  bool open(uint32_t rate) override {
    closeDevice();
    if (unavailable_ || rate == failedRate_) return false;
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      printLog("[audio] no audio device (%s), running silent\n", SDL_GetError());
      unavailable_ = true;
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = int(rate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      if (!loggedFailure_) printLog("[audio] no audio device (%s), running silent\n", SDL_GetError());
      loggedFailure_ = true;
      failedRate_ = rate;
      return false;
    }
    ratio_ = 1.0;
    position_ = 1.0;
    last_[0] = last_[1] = 0;
    return true;
  }

  uint32_t queuedBlocks() override {
    if (device_ == 0) return 0;
    uint64_t queuedBytes = SDL_GetQueuedAudioSize(device_);
    // The newest blocks that together cover the queued bytes are still queued.
    uint32_t count = 0;
    uint64_t covered = 0;
    for (auto it = sizes_.rbegin(); it != sizes_.rend() && covered < queuedBytes; ++it) {
      covered += *it;
      ++count;
    }
    while (sizes_.size() > count) sizes_.pop_front();
    return count;
  }

  void submit(const int16_t* frames, size_t bytes) override {
    if (device_ == 0) return;
    size_t n = bytes / 4;
    if (n == 0) return;
    resampled_.clear();
    // position_ counts input frames from the last frame of the previous
    // block (position 0) to this block's frames (1..n).
    double p = position_;
    while (p <= double(n)) {
      size_t i = size_t(p);
      double t = p - double(i);
      for (int c = 0; c < 2; ++c) {
        double a = i == 0 ? last_[c] : frames[2 * (i - 1) + c];
        double b = i < n ? frames[2 * i + c] : a;
        resampled_.push_back(int16_t(std::lrint(a + (b - a) * t)));
      }
      p += ratio_;
    }
    position_ = p - double(n);
    last_[0] = frames[2 * (n - 1)];
    last_[1] = frames[2 * (n - 1) + 1];
    uint32_t size = uint32_t(resampled_.size() * sizeof(int16_t));
    if (size == 0) return;
    if (SDL_QueueAudio(device_, resampled_.data(), size) == 0) sizes_.push_back(size);
  }

  void start() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }
  void stop() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  }
  void setFrequencyRatio(float ratio) override { ratio_ = ratio > 0.5f && ratio < 2.0f ? ratio : 1.0; }

 private:
  void closeDevice() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    sizes_.clear();
  }

  SDL_AudioDeviceID device_ = 0;
  bool unavailable_ = false;
  bool loggedFailure_ = false;
  uint32_t failedRate_ = 0;
  double ratio_ = 1.0;
  double position_ = 1.0;
  int16_t last_[2] = {};
  std::deque<uint32_t> sizes_;
  std::vector<int16_t> resampled_;
};

}  // namespace

AudioOutput& sdlAudioOutput() {
  static SdlAudioOutput output;
  return output;
}

// Shared set-up of the audio tests: guest memory from the harness, the DSP
// block installed in the real register dispatch, a guest clock that the
// test moves by hand (one count per time-base tick), and a recording
// stand-in for the sound device.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/audio_output.h"
#include "audio/dsp.h"
#include "audio/sonel.h"
#include "hw/mmio.h"
#include "platform/clock.h"
#include "runtime/guest.h"
#include "runtime/startup.h"
#include "tests/harness/harness.h"

namespace audio_test {

inline uint64_t fakeTicks = 0;
inline uint64_t readFakeTicks() { return fakeTicks; }
inline uint32_t fakeRate = 32000;
inline uint32_t readFakeRate() { return fakeRate; }

// The sound device as a recording: what was opened, submitted, started and
// stopped; `queued` is what the device reports as not yet played.
struct RecordingOutput : AudioOutput {
  std::vector<uint32_t> opens;
  std::vector<std::vector<int16_t>> blocks;
  std::vector<float> ratios;
  int starts = 0, stops = 0;
  uint32_t queued = 0;
  bool openFails = false;
  bool autoQueue = true;  // every submitted block stays queued

  bool open(uint32_t rate) override {
    if (openFails) return false;
    opens.push_back(rate);
    return true;
  }
  uint32_t queuedBlocks() override { return queued; }
  void submit(const int16_t* frames, size_t bytes) override {
    blocks.emplace_back(frames, frames + bytes / 2);
    if (autoQueue) ++queued;
  }
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void setFrequencyRatio(float ratio) override { ratios.push_back(ratio); }
};

}  // namespace audio_test

class AudioTest : public GuestTest {
 protected:
  audio_test::RecordingOutput output;

  void SetUp() override {
    GuestTest::SetUp();
    unsetenv("ZANDORO_NO_AUDIO");
    unsetenv("ZANDORO_WAV");
    unsetenv("ZANDORO_SONEL_DEBUG");
    unsetenv("ZANDORO_SONEL_DUMPVOICE");
    audio_test::fakeTicks = 1000;  // the clock's origin need not be 0
    platform::setClockSource({audio_test::readFakeTicks, kTimeBaseRate});
    initGuestClock();
    audio_test::fakeRate = 32000;
    setAudioSampleRateSource(audio_test::readFakeRate);
    clearRegisterDispatch();
    installAudioDevices();
    setAudioOutput(&output);
    resetSonelDebugState();
    resetSonelMixer();
    resetDspDevice();
    harness::clearLoggedText();
  }
  void TearDown() override {
    setAudioOutput(nullptr);
    clearRegisterDispatch();
    setAudioSampleRateSource(nullptr);
    platform::setClockSource(platform::monotonicClock());
    unsetenv("ZANDORO_WAV");
    unsetenv("ZANDORO_SONEL_DEBUG");
    unsetenv("ZANDORO_SONEL_DUMPVOICE");
    GuestTest::TearDown();
  }

  static void advance(uint64_t ticks) { audio_test::fakeTicks += ticks; }

  static uint16_t reg(uint32_t offset) { return read16(0xCC005000u + offset); }
  static void setReg(uint32_t offset, uint16_t value) { write16(0xCC005000u + offset, value); }
  // A CPU-to-DSP mail as the guest sends it: one 32-bit store.
  static void mail(uint32_t value) { write32(0xCC005000u, value); }
  // The next DSP-to-CPU mail as the guest reads it (high half, then low).
  static uint32_t readMail() {
    uint32_t high = reg(0x04);
    uint32_t low = reg(0x06);
    return high << 16 | low;
  }
  static void drainMails() {
    while (dspQueuedMailCount() != 0 || (reg(0x04) & 0x8000)) readMail();
  }
  // Boots the Sonel microcode through the boot-ROM protocol and takes the
  // boot answers.
  static void bootSonel() {
    drainMails();
    for (uint32_t m : {0x80F3A001u, 0x00010000u, 0x80F3A002u, 0x1000u, 0x80F3C002u, 0u, 0x80F3D001u, 0x10u})
      mail(m);
    advance(1000);
    drainMails();
    setReg(0x0A, kDspControlDspInterrupt);
    harness::clearLoggedText();
  }
};

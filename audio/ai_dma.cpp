// Audio-interface DMA pacing: every output buffer the guest names gets a
// due time on the guest time base from its length and the sample rate, is
// handed to the output when it starts and raises the AI interrupt.
#include <algorithm>

#include "audio/audio_output.h"
#include "audio/dsp.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

namespace {

// Ticks per second times the 8 frames of one 32-byte block.
constexpr uint64_t kBlockTicksPerHz = kTimeBaseRate * 8;  // 486,000,000
constexpr uint64_t kEmptyBufferTicks = kTimeBaseRate / 1000;
constexpr uint64_t kResyncTicks = kTimeBaseRate / 10;
constexpr uint64_t kReportTicks = kTimeBaseRate * 5;

struct AiDma {
  uint32_t startAddress = 0;
  uint16_t length = 0;
  bool enabled = false;
  uint32_t currentAddress = 0;
  uint16_t currentLength = 0;
  uint64_t due = 0;
  uint64_t worstLateness = 0;
  uint64_t lastReport = 0;
};
AiDma ai;

}  // namespace

uint16_t readAiDmaRegister(uint32_t offset) {
  switch (offset) {
    case 0x30: return uint16_t(ai.startAddress >> 16);
    case 0x32: return uint16_t(ai.startAddress);
    case 0x36: return uint16_t((ai.enabled ? 0x8000 : 0) | ai.length);
    case 0x3A: {
      if (!ai.enabled) return 0;
      uint64_t now = guestTimeNow();
      uint64_t left = ai.due > now ? ai.due - now : 0;
      uint64_t p = uint64_t(audioSampleRate()) * left;
      return p < kBlockTicksPerHz ? 0 : uint16_t(p / kBlockTicksPerHz - 1);
    }
    default: return 0;
  }
}

void writeAiDmaRegister(uint32_t offset, uint16_t value) {
  switch (offset) {
    case 0x30: ai.startAddress = (ai.startAddress & 0xFFFF) | uint32_t(value & 0x1FFF) << 16; break;
    case 0x32: ai.startAddress = (ai.startAddress & 0xFFFF0000u) | (value & 0xFFE0u); break;
    case 0x36:
      ai.length = value & 0x7FFF;
      if (value & 0x8000) {
        if (!ai.enabled) {
          ai.enabled = true;
          runAiDmaBlock(true);
        }
      } else {
        ai.enabled = false;
      }
      break;
    default: break;
  }
}

void runAiDmaBlock(bool start) {
  ai.currentAddress = ai.startAddress;
  ai.currentLength = ai.length;
  uint64_t rate = audioSampleRate();
  uint64_t duration = ai.currentLength != 0 ? ai.currentLength * kBlockTicksPerHz / rate : kEmptyBufferTicks;
  uint64_t now = guestTimeNow();
  if (!start && now > ai.due) ai.worstLateness = std::max(ai.worstLateness, now - ai.due);
  if (now - ai.lastReport > kReportTicks) {
    if (ai.lastReport != 0)
      printLog("[dsp] worst AI DMA lateness %.2f ms\n", double(ai.worstLateness) * 1000.0 / double(kTimeBaseRate));
    ai.worstLateness = 0;
    ai.lastReport = now;
  }
  if (!start && now <= ai.due + kResyncTicks)
    ai.due += duration;
  else
    ai.due = now + duration;
  if (ai.currentLength != 0) audioSubmitBlock(ai.currentAddress, uint32_t(ai.currentLength) * 32);
  raiseDspControlBits(kDspControlAiInterrupt);
}

void advanceAiDma(uint64_t now) {
  if (ai.enabled && now >= ai.due && !(dspControl() & kDspControlAiInterrupt)) runAiDmaBlock(false);
}

void resetAiDma() { ai = AiDma{}; }

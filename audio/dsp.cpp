// The DSP register block, the timed mail queue and the two mail protocols
// (boot-ROM upload and Sonel).
#include "audio/dsp.h"

#include <deque>

#include "audio/sonel.h"
#include "hw/mmio.h"
#include "runtime/log.h"
#include "runtime/poll.h"
#include "runtime/timebase.h"

namespace {

struct DspMail {
  uint32_t mail;
  bool raiseInterrupt;
  uint64_t due;
};

struct DspState {
  uint16_t plain[64] = {};
  uint32_t cpuMail = 0;
  uint16_t control = 0x0004;
  std::deque<DspMail> queue;
  uint32_t latchedMail = 0;
  bool latched = false;
  DspMode mode = DspMode::BootRom;
  // Boot-ROM protocol.
  uint32_t pendingRomCommand = 0;
  uint32_t uploadAddress = 0;
  uint32_t uploadLength = 0;
  uint32_t uploadDestination = 0;
  // Sonel protocol.
  bool awaitingListAddress = false;
  uint16_t listLength = 0;
};
DspState dsp;

AudioSampleRateSource sampleRateSource = nullptr;

constexpr uint32_t kBootRomReady = 0x8071FEED;
constexpr uint32_t kInitProgramReady = 0x80544348;

void updateInterruptLine() {
  uint16_t c = dsp.control;
  bool asserted = (c & 0x0018) == 0x0018 || (c & 0x0060) == 0x0060 || (c & 0x0180) == 0x0180;
  setInterruptCause(kPiCauseDsp, asserted);
}

void tryLatchMail() {
  if (dsp.latched || dsp.queue.empty()) return;
  const DspMail& front = dsp.queue.front();
  if (guestTimeNow() < front.due) return;
  dsp.latchedMail = front.mail;
  dsp.latched = true;
  bool raise = front.raiseInterrupt;
  dsp.queue.pop_front();
  if (raise) {
    dsp.control |= kDspControlDspInterrupt;
    updateInterruptLine();
  }
}

void clearMailboxes() {
  dsp.queue.clear();
  dsp.latched = false;
  dsp.latchedMail = 0;
}

void bootMicrocode(uint32_t entry) {
  printLog("[dsp] boot ucode mram=%08x len=%x iram=%x entry=%x -> Sonel HLE\n", dsp.uploadAddress,
           dsp.uploadLength, dsp.uploadDestination, entry);
  dsp.mode = DspMode::SonelHle;
  dsp.awaitingListAddress = false;
  resetSonelMixer();
  queueDspMail(0xDCD10000, true, 1000);
}

void bootRomMail(uint32_t mail) {
  if (dsp.pendingRomCommand == 0) {
    if ((mail >> 16) == 0x80F3)
      dsp.pendingRomCommand = mail;
    else
      printLog("[dsp] ROM: unhandled mail %08x\n", mail);
    return;
  }
  uint32_t command = dsp.pendingRomCommand;
  dsp.pendingRomCommand = 0;
  switch (command) {
    case 0x80F3A001: dsp.uploadAddress = mail; break;
    case 0x80F3A002: dsp.uploadLength = mail; break;
    case 0x80F3C002: dsp.uploadDestination = mail; break;
    case 0x80F3D001: bootMicrocode(mail); break;
    default: break;
  }
}

void sonelMail(uint32_t mail) {
  if (dsp.awaitingListAddress) {
    dsp.awaitingListAddress = false;
    audioMixHle(mail, dsp.listLength);
    queueDspMail(0xDCD10002, true, 2000);
    return;
  }
  if ((mail >> 16) == 0xBABE) {
    dsp.awaitingListAddress = true;
    dsp.listLength = uint16_t(mail);
    return;
  }
  switch (mail) {
    case 0xCDD10000: queueDspMail(0xDCD10001, true, 0); break;
    case 0xCDD10001: printLog("[dsp] Sonel: new ucode upload requested\n"); break;
    case 0xCDD10002: resetDsp(); break;
    case 0xCDD10003: break;
    default: printLog("[dsp] Sonel: unhandled mail %08x\n", mail); break;
  }
}

void handleCpuMail(uint32_t mail) {
  switch (dsp.mode) {
    case DspMode::BootRom: bootRomMail(mail); break;
    case DspMode::InitProgram: break;
    case DspMode::SonelHle: sonelMail(mail); break;
  }
}

void writeControl(uint16_t value) {
  uint16_t old = dsp.control;
  dsp.control = uint16_t((old & ~value & 0x00A8) | (value & 0xFD56));
  if (value & kDspControlReset) resetDsp();
  if ((old & kDspControlHalt) && !(value & kDspControlHalt)) {
    dsp.mode = DspMode::InitProgram;
    clearMailboxes();
    dsp.queue.push_back({kInitProgramReady, false, guestTimeNow()});
    requestPoll(kPollDspMail);
  }
  updateInterruptLine();
}

}  // namespace

uint16_t readDspRegister(uint32_t address) {
  uint32_t offset = address & 0xFE;
  switch (offset) {
    case 0x00: return uint16_t((dsp.cpuMail >> 16) & 0x7FFF);
    case 0x02: return uint16_t(dsp.cpuMail);
    case 0x04:
      if (!dsp.latched) tryLatchMail();
      return dsp.latched ? uint16_t((dsp.latchedMail >> 16) | 0x8000) : 0;
    case 0x06: {
      if (!dsp.latched && !dsp.queue.empty()) tryLatchMail();
      if (!dsp.latched) return 0;
      dsp.latched = false;
      if (!dsp.queue.empty()) requestPoll(kPollDspMailRead);
      return uint16_t(dsp.latchedMail);
    }
    case 0x0A: return uint16_t(dsp.control & 0xFBFF);
    case 0x30:
    case 0x32:
    case 0x36:
    case 0x3A: return readAiDmaRegister(offset);
    default: return dsp.plain[(offset & 0x7E) / 2];
  }
}

void writeDspRegister(uint32_t address, uint16_t value) {
  uint32_t offset = address & 0xFE;
  switch (offset) {
    case 0x00: dsp.cpuMail = (dsp.cpuMail & 0xFFFF) | uint32_t(value) << 16; return;
    case 0x02:
      dsp.cpuMail = (dsp.cpuMail & 0xFFFF0000u) | value;
      handleCpuMail(dsp.cpuMail);
      return;
    case 0x0A: writeControl(value); return;
    case 0x2A:
      dsp.plain[(offset & 0x7E) / 2] = value;
      dsp.control |= kDspControlAramInterrupt;
      updateInterruptLine();
      return;
    case 0x30:
    case 0x32:
    case 0x36: writeAiDmaRegister(offset, value); return;
    default: dsp.plain[(offset & 0x7E) / 2] = value; return;
  }
}

void queueDspMail(uint32_t mail, bool raiseInterrupt, uint64_t delay) {
  dsp.queue.push_back({mail, raiseInterrupt, guestTimeNow() + delay});
  requestPoll(kPollDspMail);
}

void resetDsp() {
  dsp.mode = DspMode::BootRom;
  clearMailboxes();
  dsp.pendingRomCommand = 0;
  queueDspMail(kBootRomReady, false, 0);
}

void resetDspDevice() {
  for (uint16_t& slot : dsp.plain) slot = 0;
  dsp.control = 0x0004;
  dsp.cpuMail = 0;
  dsp.awaitingListAddress = false;
  resetAiDma();
  resetDsp();
}

void advanceDsp(uint64_t now) {
  tryLatchMail();
  advanceAiDma(now);
}

uint16_t dspControl() { return dsp.control; }

void raiseDspControlBits(uint16_t bits) {
  dsp.control |= bits;
  updateInterruptLine();
}

DspMode dspMode() { return dsp.mode; }
size_t dspQueuedMailCount() { return dsp.queue.size(); }

void setAudioSampleRateSource(AudioSampleRateSource source) { sampleRateSource = source; }

uint32_t audioSampleRate() {
  uint32_t rate = sampleRateSource ? sampleRateSource() : 0;
  return rate != 0 ? rate : 32000;
}

void installAudioDevices() {
  RegisterBlock16 block;
  block.read = [](uint32_t offset) { return readDspRegister(0xCC005000u | offset); };
  block.write = [](uint32_t offset, uint16_t value) { writeDspRegister(0xCC005000u | offset, value); };
  installRegisterBlock(Block16::Dsp, block);
  DeviceSteps steps;
  steps.reset = resetDspDevice;
  steps.advance = advanceDsp;
  installDeviceSteps(DeviceStep::Dsp, steps);
}

#include "hw/serial_bus.h"

#include <cstring>
#include <ctime>

#include "hw/ios_device.h"
#include "hw/mmio.h"
#include "runtime/guest_memory.h"
#include "runtime/timebase.h"

namespace {

// ---- AI ----
uint32_t aiControl = 0;
uint32_t aiVolume = 0;
uint32_t aiInterruptTiming = 0;
constexpr uint32_t kAiRate32k = 0x40;
constexpr uint32_t kAiClearOnWrite = 0x08;
constexpr uint32_t kAiNeverStored = 0x20;

// ---- EXI ----
struct ExiChannel {
  uint32_t status, dmaAddress, dmaLength, control, data;
};
ExiChannel exiChannels[3];
uint8_t exiSram[64];
uint32_t exiCommand = 0;
bool exiCommandReceived = false;
uint32_t exiPosition = 0;
constexpr uint32_t kExiSelectMask = 0x380;
constexpr uint32_t kExiSelectRtc = 0x100;
constexpr uint32_t kExiClearOnWrite = 0x80A;
constexpr uint32_t kExiTransferComplete = 0x08;
constexpr uint32_t kExiTransferEnable = 0x04;
constexpr uint32_t kRtcCommand = 0x20000000;
constexpr uint32_t kSramFirst = 0x20000100;
constexpr uint32_t kSramLast = 0x200010FF;

// ---- SI ----
uint32_t siWords[64];
uint8_t siBuffer[128];
constexpr uint32_t kSiComControl = 0x34;
constexpr uint32_t kSiStatus = 0x38;

// ---- DI ----
uint32_t diWords[16];

uint32_t& word(ExiChannel& c, uint32_t index) {
  uint32_t* words[] = {&c.status, &c.dmaAddress, &c.dmaLength, &c.control, &c.data};
  return *words[index];
}

void updateExiInterrupt() {
  bool pending = false;
  for (const ExiChannel& c : exiChannels)
    pending |= (c.status & 0x003) == 0x003 || (c.status & 0x00C) == 0x00C || (c.status & 0xC00) == 0xC00;
  setInterruptCause(kPiCauseExternal, pending);
}

bool sramCommand(uint32_t c) { return c >= kSramFirst && c <= kSramLast; }
uint32_t sramStart(uint32_t c) { return (c - kSramFirst) >> 6; }

void writeToDevice(uint8_t byte) {
  const uint32_t c = exiCommand & 0x7FFFFFFF;
  if (sramCommand(c)) exiSram[(sramStart(c) + exiPosition) % 64] = byte;
  ++exiPosition;
}

void runExiTransfer(uint32_t channel, ExiChannel& c) {
  const uint32_t v = c.control;
  const uint32_t direction = (v >> 2) & 3;
  const bool device = channel == 0 && (c.status & kExiSelectMask) == kExiSelectRtc;
  if ((v & 0x02) != 0) {
    // DMA into main memory (the address is physical; 0 is a valid one).
    uint8_t* buffer =
        uint64_t(c.dmaAddress) + c.dmaLength <= kMainMemorySize ? guestPtr(c.dmaAddress) : nullptr;
    if (buffer != nullptr) {
      if (device && direction == 0) {
        for (uint32_t i = 0; i < c.dmaLength; ++i) buffer[i] = readRtcOrSram();
      } else if (device) {
        for (uint32_t i = 0; i < c.dmaLength; ++i) writeToDevice(buffer[i]);
      } else if (direction == 0) {
        std::memset(buffer, 0xFF, c.dmaLength);
      }
    }
  } else {
    const uint32_t count = ((v >> 4) & 3) + 1;
    if (!device) {
      if (direction != 1) c.data = 0xFFFFFFFF;
    } else if (direction == 1 && !exiCommandReceived) {
      exiCommand = c.data;
      exiCommandReceived = true;
      exiPosition = 0;
    } else if (direction == 1) {
      for (uint32_t i = 0; i < count; ++i) writeToDevice(uint8_t(c.data >> (24 - 8 * i)));
    } else {
      uint32_t value = 0;
      for (uint32_t i = 0; i < count; ++i) value |= uint32_t(readRtcOrSram()) << (24 - 8 * i);
      c.data = value;
    }
  }
  const bool interruptEnabled = (c.status & kExiTransferEnable) != 0;
  c.control &= ~1u;
  c.status |= kExiTransferComplete;
  if (interruptEnabled) setInterruptCause(kPiCauseExternal, true);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// ---- AI ----

uint32_t readAiRegister(uint32_t offset) {
  switch (offset) {
    case 0x00: return aiControl;
    case 0x04: return aiVolume;
    case 0x08: return uint32_t(guestTimeNow() * 48000 / kTimeBaseRate);
    case 0x0C: return aiInterruptTiming;
    default: return 0;
  }
}

void writeAiRegister(uint32_t offset, uint32_t v) {
  switch (offset) {
    case 0x00:
      aiControl = (v & ~(kAiClearOnWrite | kAiNeverStored)) | ((v & kAiClearOnWrite) != 0 ? 0 : aiControl & kAiClearOnWrite);
      break;
    case 0x04: aiVolume = v; break;
    case 0x0C: aiInterruptTiming = v; break;
    default: break;
  }
}

void resetAi() { aiControl = 0; }

uint32_t aiSampleRate() { return (aiControl & kAiRate32k) != 0 ? 32000 : 48000; }

// ---- EXI ----

uint32_t readExiRegister(uint32_t offset) {
  if (offset >= 0x3C) return 0;
  ExiChannel& c = exiChannels[offset / 20];
  const uint32_t index = (offset % 20) / 4;
  return index == 0 ? c.status & ~0x1000u : word(c, index);
}

void writeExiRegister(uint32_t offset, uint32_t v) {
  if (offset >= 0x3C) return;
  const uint32_t channel = offset / 20;
  ExiChannel& c = exiChannels[channel];
  switch ((offset % 20) / 4) {
    case 0: {
      const uint32_t old = c.status;
      c.status = (old & ~v & kExiClearOnWrite) | (v & ~kExiClearOnWrite);
      if (channel == 0 && ((old ^ v) & kExiSelectMask) != 0) {
        exiCommandReceived = false;
        exiPosition = 0;
      }
      updateExiInterrupt();
      break;
    }
    case 1: c.dmaAddress = v & 0x3FFFFE0; break;
    case 2: c.dmaLength = v & 0x3FFFFE0; break;
    case 3:
      c.control = v;
      if ((v & 1) != 0) runExiTransfer(channel, c);
      updateExiInterrupt();
      break;
    case 4: c.data = v; break;
  }
}

uint32_t rtcValue() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  std::tm utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  utc.tm_isdst = 0;
  const int64_t offset = int64_t(std::difftime(std::mktime(&local), std::mktime(&utc)));
  return uint32_t(int64_t(t) + offset - 946684800);
}

uint8_t readRtcOrSram() {
  const uint32_t p = exiPosition++;
  const uint32_t c = exiCommand & 0x7FFFFFFF;
  if (c == kRtcCommand) return uint8_t(rtcValue() >> (24 - 8 * (p % 4)));
  if (sramCommand(c)) return exiSram[(sramStart(c) + p) % 64];
  return 0;
}

void resetExi() {
  std::memset(exiChannels, 0, sizeof exiChannels);
  std::memset(exiSram, 0, sizeof exiSram);
  exiSram[0x13] = 0x2C;
  std::memcpy(exiSram + 0x14, "MELKORASLOTA", 12);
  std::memcpy(exiSram + 0x20, "MELKORASLOTB", 12);
  uint32_t sum = 0, inverse = 0;
  for (uint32_t at = 0x0C; at < 0x14; at += 2) {
    const uint32_t w = uint32_t(exiSram[at]) << 8 | exiSram[at + 1];
    sum += w;
    inverse += ~w & 0xFFFF;
  }
  exiSram[0] = uint8_t(sum >> 8);
  exiSram[1] = uint8_t(sum);
  exiSram[2] = uint8_t(inverse >> 8);
  exiSram[3] = uint8_t(inverse);
}

// ---- SI ----

uint32_t readSiRegister(uint32_t offset) {
  if (offset >= 0x80 && offset < 0x100) return be32(siBuffer + (offset & 0x7C));
  const uint32_t w = siWords[(offset & 0xFC) / 4];
  if (offset < 0x100 && (offset & 0xFC) == kSiStatus) return w | 0x08080808;
  return w;
}

void writeSiRegister(uint32_t offset, uint32_t v) {
  uint32_t& w = siWords[(offset & 0xFC) / 4];
  if (offset >= 0x100) {
    w = v;
    return;
  }
  if (offset >= 0x80) {
    uint8_t* p = siBuffer + (offset & 0x7C);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return;
  }
  switch (offset & 0xFC) {
    case kSiComControl: {
      uint32_t next = v & ~(0x80000000u | 0x08000000u | 1u);
      if ((v & 0x80000000u) == 0) next |= w & 0x80000000u;
      if ((v & 0x08000000u) == 0) next |= w & 0x08000000u;
      if ((v & 1) != 0) next |= 0xA0000000u;
      w = next;
      setInterruptCause(kPiCauseSerial,
                        (w & 0xC0000000u) == 0xC0000000u || (w & 0x0C000000u) == 0x0C000000u);
      break;
    }
    case kSiStatus: w &= ~(v & 0x0F0F0F0F); break;
    default: w = v; break;
  }
}

void resetSi() {
  std::memset(siWords, 0, sizeof siWords);
  siWords[kSiStatus / 4] = 0x08080808;
}

// ---- DI ----

uint32_t readDiRegister(uint32_t offset) {
  logMmioAccess("di", 0xCC006000 + offset, 0, false);
  return diWords[(offset & 0x3C) / 4];
}

void writeDiRegister(uint32_t offset, uint32_t v) {
  logMmioAccess("di", 0xCC006000 + offset, v, true);
  diWords[(offset & 0x3C) / 4] = v;
}

void clearSerialBus() {
  aiControl = aiVolume = aiInterruptTiming = 0;
  std::memset(exiChannels, 0, sizeof exiChannels);
  std::memset(exiSram, 0, sizeof exiSram);
  exiCommand = 0;
  exiCommandReceived = false;
  exiPosition = 0;
  std::memset(siWords, 0, sizeof siWords);
  std::memset(siBuffer, 0, sizeof siBuffer);
  std::memset(diWords, 0, sizeof diWords);
}

#include "gfx/fifo.h"

#include <cstring>
#include <vector>

#include "gfx/command_parser.h"
#include "gfx/guest_range.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kBurst = 32;
constexpr uint32_t kAddressMask = 0x1FFFFFE0;
constexpr uint32_t kWrapFlag = 0x20000000;
constexpr uint32_t kMaxBurstsPerDrain = 1u << 20;

struct FifoState {
  uint32_t piBase = 0;
  uint32_t piEnd = 0;
  uint32_t piWrite = 0;
  uint8_t gather[kBurst + 3] = {};
  uint32_t gatherCount = 0;
  uint16_t cpControl = 0;
  uint32_t cpBase = 0, cpEnd = 0, cpWrite = 0, cpRead = 0, cpBreakpoint = 0;
  uint16_t slots[64] = {};
};

FifoState fifo;
// Bytes copied from the ring and not yet consumed; keeps its capacity.
std::vector<uint8_t> parseBuffer;
size_t parseLength = 0;

bool linked() { return (fifo.cpControl & 0x11) == 0x11; }

void setLow(uint32_t& reg, uint16_t value) { reg = (reg & 0xFFFF0000) | (value & 0xFFE0); }
void setHigh(uint32_t& reg, uint16_t value) { reg = (reg & 0xFFFF) | uint32_t(value & 0x1FFF) << 16; }

void writeBurst() {
  uint32_t address = fifo.piWrite & kAddressMask;
  if (guestRangeMapped(address, kBurst)) std::memcpy(guestPtr(address), fifo.gather, kBurst);
  else reportUnmappedRange("FIFO burst write", address, kBurst);
  if (address == fifo.piEnd) fifo.piWrite = fifo.piBase | kWrapFlag;
  else fifo.piWrite = (address + kBurst) | (fifo.piWrite & kWrapFlag);
  fifo.gatherCount -= kBurst;
  std::memcpy(fifo.gather, fifo.gather + kBurst, fifo.gatherCount);
  if (linked()) {
    fifo.cpWrite = fifo.piWrite & kAddressMask;
    drainFifo();
  }
}

inline void gather(uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) fifo.gather[fifo.gatherCount + i] = uint8_t(value >> (8 * (count - 1 - i)));
  fifo.gatherCount += count;
  if (fifo.gatherCount >= kBurst) writeBurst();
}

}  // namespace

void gatherWrite8(uint32_t value) { gather(value, 1); }
void gatherWrite16(uint32_t value) { gather(value, 2); }
void gatherWrite32(uint32_t value) { gather(value, 4); }

uint32_t readPiFifoBase() { return fifo.piBase; }
uint32_t readPiFifoEnd() { return fifo.piEnd; }
uint32_t readPiFifoWritePointer() { return fifo.piWrite; }
void writePiFifoBase(uint32_t value) { fifo.piBase = value & kAddressMask; }
void writePiFifoEnd(uint32_t value) { fifo.piEnd = value & kAddressMask; }
void writePiFifoWritePointer(uint32_t value) {
  fifo.piWrite = value & kAddressMask;
  fifo.gatherCount = 0;
}

uint16_t readCpRegister(uint32_t offset) {
  uint32_t reg = offset & 0xFF;
  switch (reg) {
    case 0x00: return 0x0014;
    case 0x02: return fifo.cpControl;
    case 0x20: return uint16_t(fifo.cpBase);
    case 0x22: return uint16_t(fifo.cpBase >> 16);
    case 0x24: return uint16_t(fifo.cpEnd);
    case 0x26: return uint16_t(fifo.cpEnd >> 16);
    case 0x30:
    case 0x32: return 0;
    case 0x34: return uint16_t(fifo.cpWrite);
    case 0x36: return uint16_t(fifo.cpWrite >> 16);
    case 0x38: return uint16_t(fifo.cpRead);
    case 0x3A: return uint16_t(fifo.cpRead >> 16);
    case 0x3C: return uint16_t(fifo.cpBreakpoint);
    case 0x3E: return uint16_t(fifo.cpBreakpoint >> 16);
    default: return fifo.slots[reg / 2 % 64];
  }
}

void writeCpRegister(uint32_t offset, uint16_t value) {
  uint32_t reg = offset & 0xFF;
  switch (reg) {
    case 0x02:
      fifo.cpControl = value;
      if (linked()) {
        fifo.cpWrite = fifo.piWrite & kAddressMask;
        drainFifo();
      }
      break;
    case 0x04: break;
    case 0x20: setLow(fifo.cpBase, value); break;
    case 0x22: setHigh(fifo.cpBase, value); break;
    case 0x24: setLow(fifo.cpEnd, value); break;
    case 0x26: setHigh(fifo.cpEnd, value); break;
    case 0x34: setLow(fifo.cpWrite, value); break;
    case 0x36: setHigh(fifo.cpWrite, value); break;
    case 0x38:
      setLow(fifo.cpRead, value);
      parseLength = 0;
      break;
    case 0x3A:
      setHigh(fifo.cpRead, value);
      parseLength = 0;
      break;
    case 0x3C: setLow(fifo.cpBreakpoint, value); break;
    case 0x3E: setHigh(fifo.cpBreakpoint, value); break;
    default: fifo.slots[reg / 2 % 64] = value; break;
  }
}

void drainFifo() {
  for (uint32_t n = 0; fifo.cpRead != fifo.cpWrite && n < kMaxBurstsPerDrain; ++n) {
    if (parseBuffer.size() < parseLength + kBurst) parseBuffer.resize(std::max<size_t>(parseBuffer.size() * 2, parseLength + kBurst));
    uint8_t* out = parseBuffer.data() + parseLength;
    if (guestRangeMapped(fifo.cpRead, kBurst)) std::memcpy(out, guestPtr(fifo.cpRead), kBurst);
    else {
      reportUnmappedRange("FIFO burst read", fifo.cpRead, kBurst);
      std::memset(out, 0, kBurst);
    }
    parseLength += kBurst;
    fifo.cpRead = fifo.cpRead == fifo.cpEnd ? fifo.cpBase : fifo.cpRead + kBurst;
  }
  if (parseLength == 0) return;
  size_t consumed = parseFifo(parseBuffer.data(), parseLength, 0);
  if (consumed != 0) {
    std::memmove(parseBuffer.data(), parseBuffer.data() + consumed, parseLength - consumed);
    parseLength -= consumed;
  }
}

void resetFifo() {
  fifo = FifoState{};
  parseLength = 0;
}

uint32_t pendingParseBytes() { return uint32_t(parseLength); }

#include "hw/mmio.h"

#include "hw/hardware.h"

#include <cstring>
#include <iterator>
#include <unordered_map>

#include "runtime/cpu_context.h"
#include "runtime/log.h"
#include "runtime/poll.h"

uint32_t piCause = 0;
uint32_t piMask = 0;

namespace {

constexpr uint32_t kPiCauseReadsSet = 0x10000;      // never stored, always reads 1
constexpr uint32_t kPiCauseGuestClearable = 0x1003;
constexpr uint32_t kPiConstantOffset = 0x2C;
constexpr uint32_t kPiConstantValue = 0x246500B1;
constexpr uint32_t kLogLinesPerKey = 8;

uint32_t piRegisters[64];
uint16_t miRegisters[128];
// Key: register address | 1 for writes. Counts stop at the cap.
std::unordered_map<uint32_t, uint32_t> mmioLogCounts;

RegisterBlock16 blocks16[4];
RegisterBlock32 blocks32[5];
GraphicsPorts graphics;
DeviceSteps deviceSteps[7];
// The hardware's own devices are installed by the first resetDevices of the
// program, unless a test has taken the dispatch over.
bool hardwareDevicesPending = true;
static_assert(static_cast<size_t>(Block16::Dsp) + 1 == std::size(blocks16));
static_assert(static_cast<size_t>(Block32::Tessaline) + 1 == std::size(blocks32));
static_assert(static_cast<size_t>(DeviceStep::Graphics) + 1 == std::size(deviceSteps));

constexpr size_t index(Block16 b) { return static_cast<size_t>(b); }
constexpr size_t index(Block32 b) { return static_cast<size_t>(b); }

uint32_t topByte(uint32_t a) { return a >> 24; }

bool isGatherPipe(uint32_t a) { return (a & 0xFFFFF000u) == 0xCC008000u; }

// On the 0xCC page, blocks 0, 1, 2, 4 and 5 hold 16-bit registers.
bool inSixteenBitBlock(uint32_t a) {
  return topByte(a) == 0xCC && !((a & 0xF000) >= 0x3000 && (a & 0xE000) != 0x4000);
}

// The 16-bit block of an address on the 0xCC page, or null for any other
// block (including the MI block, which is handled here).
const RegisterBlock16* ownerOf16(uint32_t a) {
  switch ((a >> 12) & 0xF) {
    case 0: return &blocks16[index(Block16::Cp)];
    case 1: return &blocks16[index(Block16::Pe)];
    case 2: return &blocks16[index(Block16::Vi)];
    case 5: return &blocks16[index(Block16::Dsp)];
    default: return nullptr;
  }
}

bool isMi(uint32_t a) { return topByte(a) == 0xCC && ((a >> 12) & 0xF) == 4; }

// One halfword of a 16-bit block; a halfword of any other block reads 0.
uint16_t readHalf(uint32_t a) {
  if (topByte(a) != 0xCC) return 0;
  if (isMi(a)) return miRegisters[(a & 0xFE) / 2];
  const RegisterBlock16* owner = ownerOf16(a);
  if (owner == nullptr) return 0;
  if (owner->read == nullptr) {
    logMmioAccess("unk", a, 0, false);
    return 0;
  }
  return owner->read(a & 0xFFF);
}

// One halfword of a 16-bit block; a halfword of any other block is dropped.
void writeHalf(uint32_t a, uint16_t v) {
  if (topByte(a) != 0xCC) return;
  if (isMi(a)) {
    miRegisters[(a & 0xFE) / 2] = v;
    return;
  }
  const RegisterBlock16* owner = ownerOf16(a);
  if (owner == nullptr) return;
  if (owner->write == nullptr) {
    logMmioAccess("unk", a, v, true);
    return;
  }
  owner->write(a & 0xFFF, v);
}

// The 1 KB windows of the serial-bus page (0x6000-0x6FFF): DI, SI, EXI, AI.
const RegisterBlock32* serialWindowOf(uint32_t a) {
  switch (a & 0xFC00) {
    case 0x6000: return &blocks32[index(Block32::Di)];
    case 0x6400: return &blocks32[index(Block32::Si)];
    case 0x6800: return &blocks32[index(Block32::Exi)];
    case 0x6C00: return &blocks32[index(Block32::Ai)];
    default: return nullptr;
  }
}

bool isTessaline(uint32_t a) { return topByte(a) == 0xCD && (a & 0x7FF000) != 0x6000; }

uint32_t readPi(uint32_t a) {
  uint32_t offset = a & 0xFFF;
  switch (offset) {
    case 0x00: return piCause | kPiCauseReadsSet;
    case 0x04: return piMask;
    case 0x0C:
      if (graphics.readFifoBase == nullptr) break;
      return graphics.readFifoBase();
    case 0x10:
      if (graphics.readFifoEnd == nullptr) break;
      return graphics.readFifoEnd();
    case 0x14:
      if (graphics.readFifoWritePointer == nullptr) break;
      return graphics.readFifoWritePointer();
    case kPiConstantOffset: return kPiConstantValue;
    default: return piRegisters[(offset & 0xFC) / 4];
  }
  logMmioAccess("unk", a, 0, false);
  return 0;
}

void writePi(uint32_t a, uint32_t v) {
  uint32_t offset = a & 0xFFF;
  void (*fifoWrite)(uint32_t) = nullptr;
  switch (offset) {
    case 0x00:
      piCause &= ~(v & kPiCauseGuestClearable);
      return;
    case 0x04:
      piMask = v;
      if ((piMask & piCause) != 0) requestPoll(kPollInterruptMask);
      return;
    case 0x0C: fifoWrite = graphics.writeFifoBase; break;
    case 0x10: fifoWrite = graphics.writeFifoEnd; break;
    case 0x14: fifoWrite = graphics.writeFifoWritePointer; break;
    default:
      piRegisters[(offset & 0xFC) / 4] = v;
      return;
  }
  if (fifoWrite == nullptr) {
    logMmioAccess("unk", a, v, true);
    return;
  }
  fifoWrite(v);
}

// Decoder of the 32-bit registers; a is 4-aligned.
uint32_t mmioRead32Wide(uint32_t a) {
  if (isTessaline(a)) {
    const RegisterBlock32& owner = blocks32[index(Block32::Tessaline)];
    if (owner.read != nullptr) return owner.read(a & 0x7FFFFF);
  } else if ((a & 0xF000) == 0x3000) {
    return readPi(a);
  } else if (const RegisterBlock32* owner = serialWindowOf(a)) {
    if (owner->read != nullptr) return owner->read(a & 0x3FF);
  }
  logMmioAccess("unk", a, 0, false);
  return 0;
}

void mmioWrite32Wide(uint32_t a, uint32_t v) {
  if (isTessaline(a)) {
    const RegisterBlock32& owner = blocks32[index(Block32::Tessaline)];
    if (owner.write != nullptr) return owner.write(a & 0x7FFFFF, v);
  } else if ((a & 0xF000) == 0x3000) {
    return writePi(a, v);
  } else if (const RegisterBlock32* owner = serialWindowOf(a)) {
    if (owner->write != nullptr) return owner->write(a & 0x3FF, v);
  }
  logMmioAccess("unk", a, v, true);
}

// The gather pipe's ports; without an owner the write is unhandled.
void gatherPipeWrite(void (*port)(uint32_t), uint32_t a, uint32_t v) {
  if (port == nullptr) {
    logMmioAccess("unk", a, v, true);
    return;
  }
  port(v);
}

}  // namespace

uint32_t mmioRead32(uint32_t a) {
  if (!inSixteenBitBlock(a)) return mmioRead32Wide(a & ~3u);
  uint32_t high = readHalf(a);
  uint32_t low = readHalf(a + 2);
  return high << 16 | low;
}

uint16_t mmioRead16(uint32_t a) {
  if (inSixteenBitBlock(a)) return readHalf(a);
  uint32_t w = mmioRead32Wide(a & ~3u);
  return static_cast<uint16_t>((a & 2) == 0 ? w >> 16 : w);
}

uint8_t mmioRead8(uint32_t a) {
  uint16_t h = mmioRead16(a & ~1u);
  return static_cast<uint8_t>((a & 1) == 0 ? h >> 8 : h);
}

void mmioWrite32(uint32_t a, uint32_t v) {
  if (isGatherPipe(a)) return gatherPipeWrite(graphics.gatherPipeWrite32, a, v);
  if (!inSixteenBitBlock(a)) return mmioWrite32Wide(a & ~3u, v);
  writeHalf(a, static_cast<uint16_t>(v >> 16));
  writeHalf(a + 2, static_cast<uint16_t>(v));
}

void mmioWrite16(uint32_t a, uint16_t v) {
  if (isGatherPipe(a)) return gatherPipeWrite(graphics.gatherPipeWrite16, a, v);
  if (inSixteenBitBlock(a)) return writeHalf(a, v);
  // A halfword of a 32-bit register: read the word (with the read's effects)
  // and write the merged word back (with the whole word's write effects).
  uint32_t w = mmioRead32Wide(a & ~3u);
  uint32_t merged = (a & 2) == 0 ? uint32_t(v) << 16 | (w & 0xFFFF) : (w & 0xFFFF0000u) | v;
  mmioWrite32Wide(a & ~3u, merged);
}

void mmioWrite8(uint32_t a, uint8_t v) {
  if (isGatherPipe(a)) return gatherPipeWrite(graphics.gatherPipeWrite8, a, v);
  // No register takes byte writes.
  logMmioAccess("w8", a, v & 0xFF, true);
}

void setInterruptCause(uint32_t bits, bool set) {
  bits &= ~kPiCauseReadsSet;
  if (set)
    piCause |= bits;
  else
    piCause &= ~bits;
  if ((piCause & piMask) != 0) requestPoll(kPollInterruptCause);
}

bool interruptPending() { return (piCause & piMask) != 0; }

void logMmioAccess(const char* name, uint32_t address, uint32_t value, bool isWrite) {
  uint32_t& count = mmioLogCounts[address | (isWrite ? 1u : 0u)];
  if (count >= kLogLinesPerKey) return;
  printLog("[mmio] %s %s %08x %s %08x (lr=%08x)\n", name, isWrite ? "W" : "R", address, isWrite ? "<-" : "->", value,
           guestContext.lr);
  count += 1;
}

void resetDevices() {
  if (hardwareDevicesPending) {
    hardwareDevicesPending = false;
    installHardwareDevices();
  }
  for (const DeviceSteps& steps : deviceSteps)
    if (steps.reset != nullptr) steps.reset();
}

void advanceDevices(uint64_t now) {
  for (const DeviceSteps& steps : deviceSteps)
    if (steps.advance != nullptr) steps.advance(now);
}

void installRegisterBlock(Block16 block, const RegisterBlock16& handlers) { blocks16[index(block)] = handlers; }
void installRegisterBlock(Block32 block, const RegisterBlock32& handlers) { blocks32[index(block)] = handlers; }
void installGraphicsPorts(const GraphicsPorts& ports) { graphics = ports; }
void installDeviceSteps(DeviceStep device, const DeviceSteps& steps) {
  deviceSteps[static_cast<size_t>(device)] = steps;
}

void clearRegisterDispatch() {
  hardwareDevicesPending = false;
  piCause = 0;
  piMask = 0;
  std::memset(piRegisters, 0, sizeof piRegisters);
  std::memset(miRegisters, 0, sizeof miRegisters);
  mmioLogCounts.clear();
  for (auto& b : blocks16) b = RegisterBlock16{};
  for (auto& b : blocks32) b = RegisterBlock32{};
  graphics = GraphicsPorts{};
  for (auto& s : deviceSteps) s = DeviceSteps{};
}

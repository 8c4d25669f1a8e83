#include "gfx/pixel_engine.h"

#include <cstring>

#include "hw/mmio.h"

uint16_t s_pe_token;
uint16_t s_pe_status;

namespace {

uint16_t slots[64];

void updateInterrupts() {
  setInterruptCause(kPiCausePeToken, (s_pe_status & 0x5) == 0x5);
  setInterruptCause(kPiCausePeFinish, (s_pe_status & 0xA) == 0xA);
}

}  // namespace

uint16_t readPeRegister(uint32_t offset) {
  switch (offset & 0xFF) {
    case 0x0A: return s_pe_status;
    case 0x0E: return s_pe_token;
    default: return slots[(offset & 0xFF) / 2 % 64];
  }
}

void writePeRegister(uint32_t offset, uint16_t value) {
  switch (offset & 0xFF) {
    case 0x0A:
      s_pe_status = uint16_t((value & 0x3) | (s_pe_status & 0xC & ~value));
      updateInterrupts();
      break;
    case 0x0E: s_pe_token = value; break;
    default: slots[(offset & 0xFF) / 2 % 64] = value; break;
  }
}

void pixelEngineBpEffect(uint8_t reg, uint32_t payload) {
  switch (reg) {
    case 0x47: s_pe_token = uint16_t(payload); break;
    case 0x48:
      s_pe_token = uint16_t(payload);
      s_pe_status |= 0x4;
      updateInterrupts();
      break;
    case 0x45:
      if (payload & 0x2) {
        s_pe_status |= 0x8;
        updateInterrupts();
      }
      break;
    default: break;
  }
}

void resetPixelEngine() {
  s_pe_token = 0;
  s_pe_status = 0;
  std::memset(slots, 0, sizeof slots);
}

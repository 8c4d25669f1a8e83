// The video interface: its registers as plain storage, the field clock on
// the guest time base and the retrace interrupts DI0 and DI1.
#pragma once

#include <cstdint>

uint16_t readViRegister(uint32_t offset);
void writeViRegister(uint32_t offset, uint16_t value);
void resetVi();
void advanceVi(uint64_t now);

// The field rate of the current registers (Hz), its period in time-base
// ticks and the line count of a frame.
struct ViFieldRate {
  double rate;
  uint64_t period;
  uint32_t lines;
};
ViFieldRate viFieldRate();

// The field clock: when the current field started, when the next one is
// due, and which field (0 or 1) is current.
struct ViFieldClock {
  uint64_t lastFieldStart;
  uint64_t nextFieldDue;
  uint32_t fieldParity;
};
ViFieldClock viFieldClock();

// Tests: the registers and the field clock as at program start, and a
// field clock set at will.
void clearVi();
void setViFieldClock(const ViFieldClock& clock);

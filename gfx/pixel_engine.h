// The pixel engine's token and interrupt status: tokens and draw-done
// markers in the command stream are reached at once, and the PE token and
// finish causes of the processor interface follow the pending and enable
// bits.
#pragma once

#include <cstdint>

extern uint16_t s_pe_token;
extern uint16_t s_pe_status;

// The 16-bit PE registers (offset = address & 0xFFF; the low eight bits
// select the register).
uint16_t readPeRegister(uint32_t offset);
void writePeRegister(uint32_t offset, uint16_t value);

// BP 0x45, 0x47 and 0x48 with the load's unmasked 24-bit payload; other
// registers are ignored.
void pixelEngineBpEffect(uint8_t reg, uint32_t payload);

// Tests: token, status and slots back to 0.
void resetPixelEngine();

// The four 1 KB register windows of the 0xCC006000 page: the disc
// interface (plain storage, every access logged), the serial interface
// (transfers complete at once, unanswered), the external interface (the
// clock-and-SRAM device on channel 0) and the audio interface.
#pragma once

#include <cstdint>

uint32_t readDiRegister(uint32_t offset);
void writeDiRegister(uint32_t offset, uint32_t value);
uint32_t readSiRegister(uint32_t offset);
void writeSiRegister(uint32_t offset, uint32_t value);
uint32_t readExiRegister(uint32_t offset);
void writeExiRegister(uint32_t offset, uint32_t value);
uint32_t readAiRegister(uint32_t offset);
void writeAiRegister(uint32_t offset, uint32_t value);

void resetExi();
void resetSi();
void resetAi();

// 32,000 when the audio control word selects it, else 48,000.
uint32_t aiSampleRate();

// The next byte the clock-and-SRAM device sends.
uint8_t readRtcOrSram();
// The clock: seconds since 2000-01-01 in local time.
uint32_t rtcValue();

// Tests: every register as at program start.
void clearSerialBus();

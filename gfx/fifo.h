// The write-gather pipe and the graphics FIFO: pipe stores are collected into
// 32-byte bursts and written to the ring in guest memory at the processor
// interface's write pointer; while the command processor is linked to the
// pipe, every burst is drained from the ring into the parse buffer and
// parsed at once, inside the store that completed it.
#pragma once

#include <cstdint>

void gatherWrite8(uint32_t value);
void gatherWrite16(uint32_t value);
void gatherWrite32(uint32_t value);

uint32_t readPiFifoBase();
uint32_t readPiFifoEnd();
uint32_t readPiFifoWritePointer();
void writePiFifoBase(uint32_t value);
void writePiFifoEnd(uint32_t value);
void writePiFifoWritePointer(uint32_t value);

// The 16-bit CP registers (offset = address & 0xFFF; the low eight bits
// select the register).
uint16_t readCpRegister(uint32_t offset);
void writeCpRegister(uint32_t offset, uint16_t value);

// Copies the bursts between the CP read and write pointers into the parse
// buffer and parses the whole commands there.
void drainFifo();

// Tests: every register, the gather buffer and the parse buffer back to 0.
void resetFifo();
// Bytes waiting in the parse buffer (an incomplete command).
uint32_t pendingParseBytes();

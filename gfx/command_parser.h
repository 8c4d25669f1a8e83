// The graphics command parser: decodes whole commands of the command stream
// (register loads, display-list calls, primitives) into the register image
// and the draw side.
#pragma once

#include <cstddef>
#include <cstdint>

// Parses whole commands from bytes[0, length) and returns the offset of the
// first incomplete one (length when all were complete). inDisplayList only
// appears in the unknown-opcode report.
size_t parseFifo(const uint8_t* bytes, size_t length, int inDisplayList);

// Bytes of one vertex of vertex format 0-7 under the current descriptor.
uint32_t vertexSize(uint32_t format);

// Tests: the unknown-opcode count and display-list depth back to 0.
void resetCommandParser();

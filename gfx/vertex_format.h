// Field sizes of the packed vertex formats, shared by the command parser
// (which must know where the next command starts) and the vertex decoder, so
// the two can never disagree.
#pragma once

#include <cstdint>

// Bytes of one component of type 0-7: 8-bit, 8-bit, 16-bit, 16-bit, float;
// the undefined types 5-7 take no bytes and decode as zero.
inline constexpr uint8_t kComponentSize[8] = {1, 1, 2, 2, 4, 0, 0, 0};
// Bytes of one colour of encoding 0-7; the undefined encodings 6 and 7 are
// read as four-byte RGBA8888.
inline constexpr uint8_t kColorSize[8] = {2, 3, 4, 2, 3, 4, 4, 4};

inline constexpr uint32_t bits(uint32_t value, unsigned first, unsigned count) {
  return (value >> first) & ((1u << count) - 1);
}

// Where texture coordinate n's count bit, type and shift sit: word (0 = A,
// 1 = B, 2 = C) and bit of the count bit; the type follows at +1 (3 bits),
// the shift at +4 (5 bits). Coordinate 4 has its shift in C bits 0-4.
struct TexCoordField {
  uint8_t word;
  uint8_t bit;
};
inline constexpr TexCoordField kTexCoordField[8] = {{0, 21}, {1, 0}, {1, 9}, {1, 18}, {1, 27}, {2, 5}, {2, 14}, {2, 23}};

// Bytes one vertex of vertex format f takes under the given descriptor and
// attribute format words.
uint32_t vertexSizeOf(uint32_t descLow, uint32_t descHigh, uint32_t a, uint32_t b, uint32_t c);

#include "gfx/command_parser.h"

#include <cstring>
#include <vector>

#include "gfx/guest_range.h"
#include "gfx/pixel_engine.h"
#include "gfx/registers.h"
#include "gfx/vertex_decoder.h"
#include "gfx/vertex_format.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"

namespace {

int displayListDepth = 0;
int unknownOpcodes = 0;
constexpr int kMaxDisplayListDepth = 5;
constexpr int kUnknownOpcodeReports = 20;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The offset of the first non-zero byte at or after offset: runs of no-op
// commands (padding of the stream, unused memory) are skipped in blocks.
size_t skipNops(const uint8_t* bytes, size_t offset, size_t length) {
  static constexpr uint8_t kZeros[256] = {};
  while (offset + sizeof kZeros <= length && std::memcmp(bytes + offset, kZeros, sizeof kZeros) == 0)
    offset += sizeof kZeros;
  while (offset + 8 <= length) {
    uint64_t group;
    std::memcpy(&group, bytes + offset, 8);
    if (group != 0) break;
    offset += 8;
  }
  while (offset < length && bytes[offset] == 0) ++offset;
  return offset;
}

uint32_t indexSize(uint32_t mode) { return mode == 2 ? 1 : mode == 3 ? 2 : 0; }

void indexedXfLoad(uint8_t opcode, const uint8_t* p) {
  uint32_t k = 12 + (opcode - 0x20) / 8;
  uint32_t index = be16(p + 1);
  uint32_t field = be16(p + 3);
  uint32_t count = (field >> 12) + 1;
  uint32_t address = field & 0xFFF;
  uint32_t source = s_cp_regs[0xA0 + k] + s_cp_regs[0xB0 + k] * index;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word = (source + 4 * i) & 0x1FFFFFFF;
    uint32_t value = 0;
    if (guestRangeMapped(word, 4)) value = memRead32(word);
    else reportUnmappedRange("indexed XF load", word, 4);
    if (address + i < 0x1000) s_xf_mem[address + i] = value;
  }
  invalidateVertexConstants();
}

void callDisplayList(uint32_t address, uint32_t size) {
  if (displayListDepth >= kMaxDisplayListDepth) return;
  // Unmapped bytes would read as zeros, which are no-op commands: parsing
  // the mapped part alone has the same effect.
  uint64_t mapped = mappedGuestBytes(address, size);
  if (mapped != size) reportUnmappedRange("display list", address, size);
  if (mapped == 0) return;
  ++displayListDepth;
  parseFifo(guestPtr(address), size_t(mapped), 1);
  --displayListDepth;
}

void bpLoad(uint8_t reg, uint32_t payload) {
  if (reg == 0xFE) {
    s_bp_mask = payload;
    return;
  }
  uint32_t old = maskedBpWrite(reg, payload);
  pixelEngineBpEffect(reg, payload);
  onBpWrite(reg, old, s_bp_regs[reg]);
}

}  // namespace

uint32_t vertexSizeOf(uint32_t lo, uint32_t hi, uint32_t a, uint32_t b, uint32_t c) {
  uint32_t size = 0;
  for (unsigned i = 0; i < 9; ++i) size += (lo >> i) & 1;
  auto attribute = [&](uint32_t mode, uint32_t direct, uint32_t indexCount) {
    size += mode == 1 ? direct : indexSize(mode) * indexCount;
  };
  attribute(bits(lo, 9, 2), kComponentSize[bits(a, 1, 3)] * (2 + bits(a, 0, 1)), 1);
  bool nbt = bits(a, 9, 1) != 0;
  attribute(bits(lo, 11, 2), kComponentSize[bits(a, 10, 3)] * (nbt ? 9 : 3), nbt && bits(a, 31, 1) ? 3 : 1);
  attribute(bits(lo, 13, 2), kColorSize[bits(a, 14, 3)], 1);
  attribute(bits(lo, 15, 2), kColorSize[bits(a, 18, 3)], 1);
  const uint32_t words[3] = {a, b, c};
  for (unsigned n = 0; n < 8; ++n) {
    uint32_t w = words[kTexCoordField[n].word];
    unsigned bit = kTexCoordField[n].bit;
    attribute(bits(hi, 2 * n, 2), kComponentSize[bits(w, bit + 1, 3)] * (1 + bits(w, bit, 1)), 1);
  }
  return size;
}

uint32_t vertexSize(uint32_t format) {
  format &= 7;
  return vertexSizeOf(s_cp_regs[0x50], s_cp_regs[0x60], s_cp_regs[0x70 + format], s_cp_regs[0x80 + format],
                      s_cp_regs[0x90 + format]);
}

size_t parseFifo(const uint8_t* bytes, size_t length, int inDisplayList) {
  size_t offset = 0;
  while (offset < length) {
    const uint8_t* p = bytes + offset;
    size_t left = length - offset;
    uint8_t opcode = p[0];
    size_t size;
    if (opcode >= 0x80 && opcode <= 0xBF) {
      if (left < 3) return offset;
      uint32_t count = be16(p + 1);
      uint32_t vsize = vertexSize(opcode & 7);
      size = 3 + size_t(count) * vsize;
      if (left < size) return offset;
      drawPrimitives((opcode >> 3) & 7, opcode & 7, uint16_t(count), p + 3, vsize);
      offset += size;
      continue;
    }
    switch (opcode) {
      case 0x00: offset = skipNops(bytes, offset, length); continue;
      case 0x44:
      case 0x48: size = 1; break;
      case 0x08: {
        size = 6;
        if (left < size) return offset;
        uint8_t reg = p[1];
        uint32_t value = be32(p + 2);
        if (value != s_cp_regs[reg]) invalidateVertexConstants();
        s_cp_regs[reg] = value;
        break;
      }
      case 0x10: {
        if (left < 5) return offset;
        uint32_t n = be16(p + 1);
        size = 9 + 4 * size_t(n);
        if (left < size) return offset;
        uint32_t first = be16(p + 3);
        for (uint32_t i = 0; i <= n; ++i) {
          if (first + i < kXfWords) s_xf_mem[first + i] = be32(p + 5 + 4 * i);
        }
        invalidateVertexConstants();
        break;
      }
      case 0x20:
      case 0x28:
      case 0x30:
      case 0x38:
        size = 5;
        if (left < size) return offset;
        indexedXfLoad(opcode, p);
        break;
      case 0x40:
        size = 9;
        if (left < size) return offset;
        callDisplayList(be32(p + 1), be32(p + 5));
        break;
      case 0x61:
        size = 5;
        if (left < size) return offset;
        bpLoad(p[1], uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4]);
        break;
      default:
        size = 1;
        if (unknownOpcodes++ < kUnknownOpcodeReports)
          printLog("[pigmo] unknown opcode %02x at %zu/%zu (dl=%d)\n", opcode, offset, length, inDisplayList);
        break;
    }
    offset += size;
  }
  return offset;
}

void resetCommandParser() {
  displayListDepth = 0;
  unknownOpcodes = 0;
}

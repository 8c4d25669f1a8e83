// Builds a guest variable-argument record as a variadic guest function does:
// the arguments go to the register save area while registers of their class
// remain, then to the caller's parameter area.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

struct VaListBuilder {
  static constexpr uint32_t kRecord = 0x80110000;
  static constexpr uint32_t kSaveArea = 0x80110100;
  static constexpr uint32_t kParameterArea = 0x80110200;

  uint32_t gpr;
  uint32_t fpr;
  uint32_t area = kParameterArea;

  // usedGpr, usedFpr: registers taken by the named arguments.
  explicit VaListBuilder(uint32_t usedGpr = 0, uint32_t usedFpr = 0) : gpr(usedGpr), fpr(usedFpr) {
    write8(kRecord, uint8_t(usedGpr));
    write8(kRecord + 1, uint8_t(usedFpr));
    write16(kRecord + 2, 0);
    write32(kRecord + 4, kParameterArea);
    write32(kRecord + 8, kSaveArea);
  }

  VaListBuilder& word(uint32_t v) {
    if (gpr < 8) {
      write32(kSaveArea + 4 * gpr++, v);
    } else {
      write32(area, v);
      area += 4;
    }
    return *this;
  }
  VaListBuilder& doubleword(uint64_t v) {
    gpr += gpr & 1;
    if (gpr < 7) {
      write64(kSaveArea + 4 * gpr, v);
      gpr += 2;
    } else {
      gpr = 8;
      area = (area + 7) & ~7u;
      write64(area, v);
      area += 8;
    }
    return *this;
  }
  VaListBuilder& real(double v) {
    if (fpr < 8) {
      writeF64(kSaveArea + 32 + 8 * fpr++, v);
    } else {
      area = (area + 7) & ~7u;
      writeF64(area, v);
      area += 8;
    }
    return *this;
  }
};

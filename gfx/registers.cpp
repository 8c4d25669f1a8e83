#include "gfx/registers.h"

#include <cstring>
#include <vector>

#include "gfx/guest_range.h"
#include "gfx/renderer.h"

uint32_t s_cp_regs[256];
uint32_t s_xf_mem[kXfWords];
uint32_t s_bp_regs[256];
uint32_t s_bp_mask = 0xFFFFFF;
TevColor s_tev_regs[4];
TevColor s_tev_konst[4];
uint8_t s_tmem[kTmemSize];
uint8_t s_vs_consts_ok;
uint8_t s_ps_consts_ok;

void resetGraphicsRegisters() {
  std::memset(s_cp_regs, 0, sizeof s_cp_regs);
  std::memset(s_xf_mem, 0, sizeof s_xf_mem);
  std::memset(s_bp_regs, 0, sizeof s_bp_regs);
  s_bp_mask = 0xFFFFFF;
}

void invalidateVertexConstants() { s_vs_consts_ok = 0; }

uint32_t maskedBpWrite(uint8_t reg, uint32_t payload) {
  uint32_t mask = s_bp_mask;
  s_bp_mask = 0xFFFFFF;
  uint32_t old = s_bp_regs[reg];
  s_bp_regs[reg] = ((old & ~mask) | (payload & mask)) & 0xFFFFFF;
  return old;
}

namespace {

// An 11-bit two's-complement field.
int32_t signed11(uint32_t v) { return v < 0x400 ? int32_t(v) : int32_t(v) - 0x800; }

void writeCombinerColor(uint32_t reg, uint32_t value) {
  uint32_t pair = (reg - 0xE0) / 2;
  uint32_t low = value & 0x7FF;
  uint32_t high = (value >> 12) & 0x7FF;
  bool konst = (value & 0x800000) != 0;
  TevColor& c = konst ? s_tev_konst[pair] : s_tev_regs[pair];
  int32_t lo = konst ? int32_t(low & 0xFF) : signed11(low);
  int32_t hi = konst ? int32_t(high & 0xFF) : signed11(high);
  if ((reg & 1) == 0) {
    c.r = lo;
    c.a = hi;
  } else {
    c.b = lo;
    c.g = hi;
  }
}

std::vector<uint8_t> paletteScratch;

void loadPalette(uint32_t value) {
  uint32_t size = ((value >> 10) & 0x7FF) * 32;
  if (size == 0) return;
  uint32_t source = (s_bp_regs[0x64] << 5) & 0x3FFFFE0;
  uint32_t offset = (value & 0x3FF) * 512;
  const uint8_t* bytes = readGuestRange(source, size, paletteScratch, "palette load");
  std::memcpy(s_tmem + offset, bytes, size);
}

}  // namespace

void onBpWrite(uint32_t reg, uint32_t oldValue, uint32_t newValue) {
  bool combiner = reg >= 0xE0 && reg <= 0xE7;
  if (newValue != oldValue || combiner) s_ps_consts_ok = 0;
  if (combiner) writeCombinerColor(reg, newValue);
  else if (reg == 0x65) loadPalette(newValue);
  renderer().onBpWrite(reg, oldValue, newValue);
}

void clearGraphicsState() {
  resetGraphicsRegisters();
  std::memset(s_tev_regs, 0, sizeof s_tev_regs);
  std::memset(s_tev_konst, 0, sizeof s_tev_konst);
  std::memset(s_tmem, 0, sizeof s_tmem);
  s_vs_consts_ok = 0;
  s_ps_consts_ok = 0;
}

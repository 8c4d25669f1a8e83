// The image of the graphics processor's three register spaces (CP, XF, BP)
// that the command stream loads, plus the state derived from BP loads: the
// combiner colours, the texture-memory image and the constant change flags.
// The command parser is the only writer of the register files; the draw side
// reads them by register number. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kXfWords = 0x1100;
inline constexpr size_t kTmemSize = 1 << 20;

struct TevColor {
  int32_t r, g, b, a;
};

extern uint32_t s_cp_regs[256];
extern uint32_t s_xf_mem[kXfWords];
extern uint32_t s_bp_regs[256];
extern uint32_t s_bp_mask;
extern TevColor s_tev_regs[4];
extern TevColor s_tev_konst[4];
extern uint8_t s_tmem[kTmemSize];
extern uint8_t s_vs_consts_ok;
extern uint8_t s_ps_consts_ok;

// Zeroes the CP, XF and BP files and sets the BP mask to 0xFFFFFF; leaves the
// combiner colours, texture memory and flags alone. Part of the device reset.
void resetGraphicsRegisters();

// The vertex constants no longer match the XF and CP files.
void invalidateVertexConstants();

// The masked BP write: applies and resets s_bp_mask, stores the result.
// Returns the old value; the new one is s_bp_regs[reg] afterwards.
uint32_t maskedBpWrite(uint8_t reg, uint32_t payload);

// Effects of every stored BP value: the pixel-constant flag, the combiner
// colours (0xE0-0xE7), the palette load (0x65), then the renderer's own
// effects (copies, clears).
void onBpWrite(uint32_t reg, uint32_t oldValue, uint32_t newValue);

// Tests: everything above back to its start value, flags and texture memory
// included.
void clearGraphicsState();

// The guest time base (60,750,000 ticks per second of scaled host time), the
// decrementer, and the special registers and machine-state instructions
// that translated code cannot treat as plain fields.
#pragma once

#include <cstdint>

#include "runtime/cpu_context.h"

inline constexpr uint64_t kTimeBaseRate = 60750000;

// Fixes the clock's origin and reads ZANDORO_SPEED. Called once at start-up.
void initGuestClock();
// The speed factor in force (1.0 unless ZANDORO_SPEED set it).
double guestSpeedFactor();
// The current time base. Any thread.
uint64_t guestTimeNow();

// The decrementer (game thread only).
struct Decrementer {
  uint64_t deadline = 0;  // time base at which it reaches zero
  bool armed = false;     // a deadline is being watched
  bool pending = false;   // an exception is due and not yet delivered
};
extern Decrementer decrementer;

// mftb: the high half of the time base for 269, the low half otherwise.
uint32_t readTimeBase(GuestCpuContext& ctx, uint32_t tbrNumber);
// mfspr and mtspr, by the instruction's SPR number.
uint32_t readSpr(GuestCpuContext& ctx, uint32_t spr);
void writeSpr(GuestCpuContext& ctx, uint32_t spr, uint32_t value);
// dcbz on the effective address.
void zeroCacheLine(GuestCpuContext& ctx, uint32_t address);
// mtfsf: the 8-bit field mask and the low word of the source register.
void writeFpscrFields(GuestCpuContext& ctx, uint32_t fieldMask, uint32_t value);

// The guest processor's register record.
//
// There is exactly one GuestCpuContext in the program (`guestContext`); every
// translated function takes it by reference and all guest threads run on it
// in turn. Its layout is fixed byte for byte: fields hold host-order values.
#pragma once

#include <cstddef>
#include <cstdint>

struct GuestCpuContext {
  uint32_t r[32];       // general registers; r1 stack pointer, r2/r13 small-data bases
  double ps0[32];       // first half of each floating-point register (fN)
  double ps1[32];       // second, paired-single half
  uint8_t cr[32];       // condition register, one byte (0 or 1) per bit: field n bit k at 4n+k
  uint32_t lr;
  uint32_t ctr;
  uint32_t xerSo;       // XER summary overflow, 0 or 1
  uint32_t xerOv;       // XER overflow, 0 or 1
  uint32_t xerCa;       // XER carry, 0 or 1
  uint32_t xerCount;    // XER string byte count, bits 6-0
  uint32_t fpscr;
  uint32_t msr;
  uint32_t gqr[8];
  uint32_t srr0;
  uint32_t srr1;
  uint32_t sr[16];
  uint32_t reserved0;
  uint32_t spr[1024];   // special registers without a field of their own, by SPR number
  uint32_t reserved1;
};

static_assert(sizeof(GuestCpuContext) == 4912);
static_assert(offsetof(GuestCpuContext, ps0) == 128);
static_assert(offsetof(GuestCpuContext, ps1) == 384);
static_assert(offsetof(GuestCpuContext, cr) == 640);
static_assert(offsetof(GuestCpuContext, lr) == 672);
static_assert(offsetof(GuestCpuContext, ctr) == 676);
static_assert(offsetof(GuestCpuContext, xerSo) == 680);
static_assert(offsetof(GuestCpuContext, xerCount) == 692);
static_assert(offsetof(GuestCpuContext, fpscr) == 696);
static_assert(offsetof(GuestCpuContext, msr) == 700);
static_assert(offsetof(GuestCpuContext, gqr) == 704);
static_assert(offsetof(GuestCpuContext, srr0) == 736);
static_assert(offsetof(GuestCpuContext, srr1) == 740);
static_assert(offsetof(GuestCpuContext, sr) == 744);
static_assert(offsetof(GuestCpuContext, spr) == 812);
static_assert(offsetof(GuestCpuContext, reserved1) == 4908);

// The program's one guest processor.
extern GuestCpuContext guestContext;

// Machine-state bits the runtime acts on.
inline constexpr uint32_t kMsrEe = 0x8000;  // external interrupts enabled

// Special-purpose register numbers used by the runtime.
inline constexpr uint32_t kSprHid2 = 920;

// XER as the architecture lays it out: SO<<31 | OV<<30 | CA<<29 | count.
inline uint32_t packXer(const GuestCpuContext& ctx) {
  return ctx.xerSo << 31 | ctx.xerOv << 30 | ctx.xerCa << 29 | (ctx.xerCount & 0x7F);
}

inline void unpackXer(GuestCpuContext& ctx, uint32_t xer) {
  ctx.xerSo = xer >> 31 & 1;
  ctx.xerOv = xer >> 30 & 1;
  ctx.xerCa = xer >> 29 & 1;
  ctx.xerCount = xer & 0x7F;
}

// mfcr: bit (31 - i) of the result is bit 0 of CR byte i.
inline uint32_t packCr(const GuestCpuContext& ctx) {
  uint32_t v = 0;
  for (int i = 0; i < 32; ++i) v |= uint32_t(ctx.cr[i] & 1) << (31 - i);
  return v;
}

// The inverse, used by context loads (mtcrf 0xFF): byte i := bit (31 - i).
inline void unpackCr(GuestCpuContext& ctx, uint32_t value) {
  for (int i = 0; i < 32; ++i) ctx.cr[i] = uint8_t(value >> (31 - i) & 1);
}

// Fuzzes the graphics command parser and the draw path behind it: a random
// vertex descriptor, attribute formats and vertex arrays, then a random
// command stream (which may load any register, call display lists anywhere
// in guest memory and draw). Nothing may fault or read outside guest memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/command_parser.h"
#include "gfx/constant_buffers.h"
#include "gfx/pixel_engine.h"
#include "gfx/registers.h"
#include "gfx/texture_cache.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kData = 0x00300000;
constexpr size_t kStateBytes = 4 * 24;

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kStateBytes) return 0;
  clearGraphicsState();
  clearTextureCache();
  resetConstantBuffers();
  resetPixelEngine();
  s_cp_regs[0x50] = word(data);
  s_cp_regs[0x60] = word(data + 4);
  for (uint32_t f = 0; f < 8; ++f) {
    s_cp_regs[0x70 + f] = word(data + 8);
    s_cp_regs[0x80 + f] = word(data + 12);
    s_cp_regs[0x90 + f] = word(data + 16);
  }
  for (uint32_t k = 0; k < 16; ++k) {
    // Array bases anywhere (also outside guest memory), strides as given.
    s_cp_regs[0xA0 + k] = word(data + 20 + 4 * k);
    s_cp_regs[0xB0 + k] = data[84 + k % 12];
  }
  s_xf_mem[0x1018] = word(data + 84);
  // The whole input also lies in guest memory, for arrays and display lists.
  std::memcpy(guestPtr(kData), data, size);
  parseFifo(data + kStateBytes, size - kStateBytes, 0);
  std::memset(guestPtr(kData), 0, size);
  return 0;
}

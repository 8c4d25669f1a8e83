// Boot-ROM font images of any content through the kernel's font loaders:
// the decompression, the glyph patch and the sheet expansion must stay inside
// the room their caller gives them and read only the bytes read from the ROM.
//
// Input: one byte of mode (bit 0: the Shift-JIS image, bit 1: the expanding
// loader), two bytes of room for the decompressed font, then the ROM image.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/guest.h"

extern const GuestFunctionTable guest_os_guestTable;

namespace {

constexpr uint32_t kReadRom = 0x800f3644;
constexpr uint32_t kLoadRomFont = 0x800f05c4;
constexpr uint32_t kInitFonts = 0x800f11a0;
constexpr uint32_t kFontEncoding = 0x80455248;
constexpr uint32_t kShiftJisRom = 0x1AFF00;
constexpr uint32_t kShiftJisBytes = 0x4D000;
constexpr uint32_t kSingleByteRom = 0x1FCF00;
constexpr uint32_t kSingleByteBytes = 0x3000;
constexpr uint32_t kRegion = 0x80200000;  // guard, destination, buffer, guard
constexpr uint32_t kGuardBytes = 0x1000;
constexpr uint8_t kGuard = 0xE7;

std::vector<uint8_t> image;  // the ROM's font image, zeros after it

void readRom(GuestCpuContext& ctx) {
  const uint32_t buffer = ctx.r[3], length = ctx.r[4], offset = ctx.r[5];
  const uint32_t base = offset >= kSingleByteRom ? kSingleByteRom : kShiftJisRom;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = offset - base + i;
    write8(buffer + i, at < image.size() ? image[at] : 0);
  }
  ctx.r[3] = 1;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "font loader left its bounds: %s\n", what);
  std::abort();
}

void checkGuard(uint32_t address, const char* what) {
  for (uint32_t i = 0; i < kGuardBytes; ++i)
    if (read8(address + i) != kGuard) fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reserveGuestMemory();
  registerGuestFunctions(guest_os_guestTable);
  dispatchTable[(kReadRom - 0x80000000u) >> 2] = readRom;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t mode = in.ConsumeIntegral<uint8_t>();
  const uint32_t shiftJis = mode & 1;
  const uint32_t romBytes = shiftJis != 0 ? kShiftJisBytes : kSingleByteBytes;
  image = in.ConsumeRemainingBytes<uint8_t>();
  std::memset(&guestContext, 0, sizeof guestContext);
  guestContext.r[1] = 0x81700000;
  memWrite32(0x800000CC, 1);

  if ((mode & 2) == 0) {
    // loadRomFont with a destination right below the buffer.
    const uint32_t room = uint32_t(mode >> 2) << 10;
    const uint32_t dest = kRegion + kGuardBytes;
    const uint32_t buffer = dest + room;
    std::memset(guestPtr(kRegion), kGuard, kGuardBytes + room + romBytes + kGuardBytes);
    const uint32_t n = guestCall(guestContext, kLoadRomFont, 0x80000100, buffer, shiftJis, dest);
    if (n > room) fail("size beyond the room");
    checkGuard(kRegion, "before the destination");
    checkGuard(buffer + romBytes, "after the buffer");
  } else {
    // initFonts of one encoding in a work area between guards.
    const uint32_t area = kRegion + kGuardBytes;
    const uint32_t areaBytes = shiftJis != 0 ? 0xD3F00 + kShiftJisBytes : 0x1D120 + kSingleByteBytes;
    std::memset(guestPtr(kRegion), kGuard, kGuardBytes + areaBytes + kGuardBytes);
    memWrite16(kFontEncoding, uint16_t(shiftJis));
    guestCall(guestContext, kInitFonts, 0x80000100, area);
    checkGuard(kRegion, "before the work area");
    checkGuard(area + areaBytes, "after the work area");
  }
  return 0;
}

// Console identification from the boot information, and the libraries'
// version reports.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kBootInfoPointer = 0x804562C8;
constexpr uint32_t kHardwareRevision = 0x80003138;
constexpr uint32_t kIosVersion = 0xC0003140;
constexpr uint32_t kIosBuildDate = 0xC0003144;
constexpr uint32_t kGameCodeSource = 0x80003180;
constexpr uint32_t kOverrideGameCode = 0x80455218;  // holds the source address under the override
constexpr uint32_t kGameCode = 0x804562B8;
constexpr uint32_t kBootTypeByte = 0x80003184;
constexpr uint32_t kVersionFormat = 0x80455204;
constexpr uint32_t kGetSecondMemoryPhysicalSize = 0x800f2014;
constexpr uint32_t kDevelopmentVariant = 0x10000000;

uint8_t fromBcd(uint32_t byte) { return uint8_t((byte >> 4 & 0xF) * 10 + (byte & 0xF)); }

}  // namespace

// () -> console type code.
GUEST_FUNCTION(0x800ebbf4, getConsoleType) {
  const uint32_t bootInfo = memRead32(kBootInfoPointer);
  if (bootInfo == 0 || read32(bootInfo + 44) == 0) {
    ctx.r[3] = 0x10000002;
    return;
  }
  const uint32_t revision = memRead32(kHardwareRevision);
  if (revision >= 3 && revision <= 0x0F) {
    ctx.r[3] = read32(bootInfo + 44);
    return;
  }
  uint32_t base = 0x21;
  if (revision == 0)
    base = 0x10;
  else if (revision == 1)
    base = 0x11;
  else if (revision == 2)
    base = 0x12;
  else if (revision == 0x10)
    base = 0x20;
  const uint16_t device = memRead16(kDeviceCode);
  if ((device & 0x8000) != 0) {
    const uint32_t code = device & 0x7FFF;
    if (code == 2 || code == 3 || code == 0x203) {
      ctx.r[3] = base;
      return;
    }
    if (code == 0x201 || code == 0x202) {
      ctx.r[3] = base | kDevelopmentVariant;
      return;
    }
  }
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t size = guestCall(ctx, kGetSecondMemoryPhysicalSize, 0x800ebcf0);
  ctx.r[3] = size == 0x04000000 ? base : base | kDevelopmentVariant;
  frame.leave(ctx);
}

// (record of 8 bytes): the I/O-OS version and build date.
GUEST_FUNCTION(0x800ebb88, readIosVersion) {
  const uint32_t record = ctx.r[3];
  const uint32_t version = read32(kIosVersion);
  const uint32_t date = read32(kIosBuildDate);
  for (uint32_t i = 0; i < 4; ++i) write8(record + i, uint8_t(version >> (24 - 8 * i)));
  write8(record + 4, fromBcd(date >> 16 & 0xFF));
  write8(record + 5, fromBcd(date >> 8 & 0xFF));
  write16(record + 6, uint16_t(2000 + fromBcd(date & 0xFF)));
}

// () -> address of the game code as a 5-byte string.
GUEST_FUNCTION(0x800ecd28, getGameCode) {
  const uint32_t source = memRead32(kEmulationOverride) != 0 ? memRead32(kOverrideGameCode) : kGameCodeSource;
  for (uint32_t i = 0; i < 4; ++i) memWrite8(kGameCode + i, read8(source + i));
  memWrite8(kGameCode + 4, 0);
  ctx.r[3] = kGameCode;
}

// () -> the boot-type byte, or 64 under the emulation override.
GUEST_FUNCTION(0x800ecd74, readBootTypeByte) {
  ctx.r[3] = memRead32(kEmulationOverride) != 0 ? 64 : memRead8(kBootTypeByte);
}

// (version string): reported once by each library at its start.
GUEST_FUNCTION(0x800ecd18, reportLibraryVersion) {
  const uint32_t version = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.cr[4 * 1 + 2] = 0;  // no floating-point arguments
  guestCall(ctx, kReportMessage, 0x800ecd20, kVersionFormat, version);
  frame.leave(ctx);
}

// () -> low 8 bits of the register 0xCD006024.
GUEST_FUNCTION(0x800ecd08, readCd006024Byte) { ctx.r[3] = read32(0xCD006024) & 0xFF; }

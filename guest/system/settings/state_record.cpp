// The NAND state record: 32 bytes the kernel's reset paths keep in a NAND
// file, word 0 the sum of words 1 to 7. And the start of the NAND-backed
// service library at boot.
#include "guest/system/settings/callees.h"
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kStaging = kSettingsTexts + 0x200;  // 32-byte aligned
constexpr uint32_t kSite = 0x800f66d8;
constexpr uint32_t kInfoBytes = 140;                   // a NandFileInfo on the frame

uint32_t statePath() {
  const char path[] = "/title/00000001/00000002/data/state.dat";
  const uint32_t address = kSettingsTexts + 0x240;
  for (uint32_t i = 0; i < sizeof path; ++i) write8(address + i, uint8_t(path[i]));
  return address;
}

uint32_t sumOfWords(uint32_t record) {
  uint32_t sum = 0;
  for (uint32_t i = 1; i < 8; ++i) sum += read32(record + 4 * i);
  return sum;
}

void zero(uint32_t record) {
  for (uint32_t i = 0; i < 32; i += 4) write32(record + i, 0);
}

}  // namespace

// writeNandStateRecord(record) -> 1 when written and closed, else 0.
GUEST_FUNCTION(0x800f66d8, writeNandStateRecord) {
  GuestFrame frame = GuestFrame::enter(ctx, kInfoBytes);
  const uint32_t record = ctx.r[3];
  const uint32_t info = frame.local(0);
  for (uint32_t i = 0; i < 32; i += 4) write32(kStaging + i, read32(record + i));
  write32(kStaging, sumOfWords(kStaging));
  uint32_t result = 0;
  if (guestCall(ctx, kOpenNandFile, kSite, statePath(), info, 2u) == 0) {
    const int32_t written = int32_t(guestCall(ctx, kWriteNandFile, kSite, info, kStaging, 32u));
    const int32_t closed = int32_t(guestCall(ctx, kCloseNandFile, kSite, info));
    result = written == 32 && closed == 0 ? 1 : 0;
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// readNandStateRecord(record) -> 1 with the file's record, else 0 with the
// record zeroed; a short file is deleted.
GUEST_FUNCTION(0x800f67bc, readNandStateRecord) {
  GuestFrame frame = GuestFrame::enter(ctx, kInfoBytes);
  const uint32_t record = ctx.r[3];
  const uint32_t info = frame.local(0);
  uint32_t result = 0;
  if (guestCall(ctx, kOpenNandFile, kSite, statePath(), info, 1u) == 0) {
    const int32_t count = int32_t(guestCall(ctx, kReadNandFile, kSite, info, kStaging, 32u));
    guestCall(ctx, kCloseNandFile, kSite, info);
    if (count == 32) {
      if (read32(kStaging) == sumOfWords(kStaging)) {
        for (uint32_t i = 0; i < 32; i += 4) write32(record + i, read32(kStaging + i));
        result = 1;
      }
    } else {
      guestCall(ctx, kDeleteNandFile, kSite, statePath());
    }
  }
  if (result == 0) zero(record);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// startNandServiceLibrary(): starts the NAND-backed service library when
// the I/O OS is recent enough, reporting failures; never stops the boot.
GUEST_FUNCTION(0x800f68e4, startNandServiceLibrary) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  constexpr uint32_t site = 0x800f68e4;
  const uint32_t version = frame.local(0);
  guestCall(ctx, kReadIoOsVersion, site, version);
  const uint8_t v = memRead8(version + 1);
  if (v <= 4 || v == 9) {
    frame.leave(ctx);
    return;
  }
  const auto report = [&](uint32_t slot, const char* format, int32_t result) {
    const uint32_t address = kSettingsTexts + 0x300 + 0x40 * slot;
    uint32_t i = 0;
    for (; format[i] != 0; ++i) write8(address + i, uint8_t(format[i]));
    write8(address + i, 0);
    guestCall(ctx, kReportMessage, site, address, uint32_t(result));
  };
  const int32_t first = int32_t(guestCall(ctx, kNandServiceStart1, site));
  if (first != 0) {
    if (first < 0) report(0, "nand service: first start-up step failed (%d)\n", first);
    const int32_t second = int32_t(guestCall(ctx, kNandServiceStart2, site));
    if (second < 0) report(1, "nand service: second start-up step failed (%d)\n", second);
  }
  const int32_t third = int32_t(guestCall(ctx, kNandServiceStart3, site));
  if (third != 0) report(2, "nand service: third start-up step failed (%d)\n", third);
  frame.leave(ctx);
}

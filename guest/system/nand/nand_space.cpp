// The NAND space check against the home directory's and the console's
// limits, and the title record a saving game fills.
#include "guest/system/fs/fs_client.h"
#include "guest/system/nand/nand_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kUsage = kNandScratch + 0x200;  // blocks, entries, then the totals
// Directories whose usage counts against the console-wide limits.
constexpr const char* kUsagePaths[] = {"/title", "/shared2", "/meta", nullptr};
constexpr uint32_t kTitleRecordSize = 61600;
constexpr uint32_t kTitleMagic = 0x5145424E;  // "QEBN"

// Sums the usage of the listed directories; -117 for an empty list.
int32_t sumNandUsage(GuestCpuContext& ctx, uint32_t blocks, uint32_t entries) {
  write32(blocks, 0);
  write32(entries, 0);
  int32_t result = -117;
  for (uint32_t i = 0; kUsagePaths[i] != nullptr; ++i) {
    const uint32_t path = nandText(8 + i, kUsagePaths[i]);
    const int32_t r = fsGetUsage(ctx, path, kUsage, kUsage + 4);
    if (r == 0) {
      write32(blocks, read32(blocks) + read32(kUsage));
      write32(entries, read32(entries) + read32(kUsage + 4));
      result = 0;
    } else if (r == -106) {
      result = 0;
    } else {
      return r;
    }
  }
  return result;
}

// Copies a UTF-16 title of at most 32 units, the rest zero.
void copyTitle(uint32_t dest, uint32_t title) {
  uint32_t source = title;
  // The placeholder title is the empty one; it gets the default title.
  const uint16_t kDefault[] = {'N', 'o', ' ', 't', 'i', 't', 'l', 'e', 0};
  const bool placeholder = read16(title) == 0;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint16_t unit = placeholder ? (i < 9 ? kDefault[i] : 0) : read16(source + 2 * i);
    write16(dest + 2 * i, unit);
    if (unit == 0) {
      for (uint32_t j = i; j < 32; ++j) write16(dest + 2 * j, 0);
      return;
    }
  }
}

}  // namespace

// checkNandSpace(blocks, entries, answer pointer) -> 0 with the answer bits
// stored, -128 before ready, or a converted error.
GUEST_FUNCTION(0x800eb958, checkNandSpace) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t blocks = ctx.r[3], entries = ctx.r[4], answer = ctx.r[5];
  int32_t result = kNandNotReady;
  if (isNandLibraryReady()) {
    int32_t r = fsGetUsage(ctx, kNandHomeDir, kUsage + 8, kUsage + 12);
    if (r == 0) r = sumNandUsage(ctx, kUsage + 16, kUsage + 20);
    if (r == 0) {
      uint32_t bits = 0;
      if (read32(kUsage + 8) + blocks > 1024) bits |= 1;
      if (read32(kUsage + 12) + entries > 33) bits |= 2;
      if (read32(kUsage + 16) + blocks > 0x4400) bits |= 4;
      if (read32(kUsage + 20) + entries > 4000) bits |= 8;
      write32(answer, bits);
    }
    result = nandResult(ctx, r);
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// initNandTitleRecord(record, flags, title, subtitle): a cleared record
// with the magic, the flags and the two titles.
GUEST_FUNCTION(0x800eb724, initNandTitleRecord) {
  const uint32_t record = ctx.r[3], flags = ctx.r[4], title = ctx.r[5], subtitle = ctx.r[6];
  for (uint32_t i = 0; i < kTitleRecordSize; i += 4) write32(record + i, 0);
  write32(record + 4, flags);
  write32(record, kTitleMagic);
  copyTitle(record + 32, title);
  copyTitle(record + 96, subtitle);
}

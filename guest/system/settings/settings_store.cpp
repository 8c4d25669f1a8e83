// The settings store's load: the settings file into the image and the
// settings text over its low-memory area, carried on by the NAND library's
// completions and finished by the polling caller.
#include "guest/system/settings/callees.h"
#include "guest/system/settings/settings_records.h"
#include "runtime/guest.h"

namespace {

using C = SettingsControl;

constexpr uint32_t kTextArea = 0x80003800;
constexpr uint32_t kSite = 0x800f6a3c;

uint32_t disable(GuestCpuContext& ctx) { return guestCall(ctx, kDisableInterrupts, kSite); }
void restore(GuestCpuContext& ctx, uint32_t state) { guestCall(ctx, kRestoreInterrupts, kSite, state); }

uint32_t text(uint32_t slot, const char* value) {
  const uint32_t address = kSettingsTexts + 0x40 * slot;
  uint32_t i = 0;
  for (; value[i] != 0; ++i) write8(address + i, uint8_t(value[i]));
  write8(address + i, 0);
  return address;
}

uint32_t word(uint32_t array, uint32_t index) { return read32(array + 4 * index); }
uint32_t loadIndex() { return read8(C::kLoadIndex); }

int32_t openCurrent(GuestCpuContext& ctx) {
  return int32_t(guestCall(ctx, kOpenNandFileAsyncNoCheck, kSite, word(C::kPath, loadIndex()), C::kFile, 1u,
                           kSettingsOpenDone, C::kBlock));
}

void settingsLoadStep(GuestCpuContext& ctx) {
  write8(C::kLoadIndex, uint8_t(loadIndex() + 1));
  while (loadIndex() < 2) {
    write8(C::kFileOpen, 0);
    if (openCurrent(ctx) == 0) return;
    write8(C::kLoadIndex, uint8_t(loadIndex() + 1));
  }
  if (read32(C::kLoadError) != 0) {
    buildEmptySettingsImage(word(C::kBuffer, 0));
    write32(C::kLength, word(C::kSize, 0));
  }
  memWrite8(0x800038FF, 0);
  const uint32_t callback = read32(C::kLoadCallback);
  if (callback != 0) {
    guestCall(ctx, callback, kSite, read32(C::kLoadError));
    write32(C::kLoadCallback, 0);
  }
  write8(kSettingsState, 3);
}

// Records a failure of the current file and goes on with the next.
void recordFailure(GuestCpuContext& ctx, int32_t value) {
  if (loadIndex() == 0) write32(C::kLoadError, uint32_t(value));
  write32(C::kLength + 4 * loadIndex(), 0);
  if (read8(C::kFileOpen) == 1 &&
      guestCall(ctx, kCloseNandFileAsync, kSite, C::kFile, kSettingsErrorCloseDone, C::kBlock) == 0)
    return;
  settingsLoadStep(ctx);
}

}  // namespace

HOST_CALLBACK(0x817F0300, settingsOpenDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  if (result == 0) {
    write8(C::kFileOpen, 1);
    const uint32_t i = loadIndex();
    if (guestCall(ctx, kReadNandFileAsync, kSite, C::kFile, word(C::kBuffer, i), word(C::kSize, i),
                  kSettingsReadDone, C::kBlock) == 0) {
      frame.leave(ctx);
      return;
    }
  }
  recordFailure(ctx, result);
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0304, settingsReadDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  const uint32_t i = loadIndex();
  if (uint32_t(result) == word(C::kSize, i)) {
    write32(C::kLength + 4 * i, uint32_t(result));
    write8(C::kFileOpen, 0);
    if (guestCall(ctx, kCloseNandFileAsync, kSite, C::kFile, kSettingsCloseDone, C::kBlock) == 0) {
      frame.leave(ctx);
      return;
    }
  }
  recordFailure(ctx, result == 0 ? -128 : result);
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F0308, settingsCloseDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t result = int32_t(ctx.r[3]);
  if (result == 0) settingsLoadStep(ctx); else recordFailure(ctx, result);
  frame.leave(ctx);
}

HOST_CALLBACK(0x817F030C, settingsErrorCloseDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  settingsLoadStep(ctx);
  frame.leave(ctx);
}

// startSettingsRead(buffer, size, callback) -> 0 when the first open was
// started, -128 for a size other than 16 KB, else the open's result.
int32_t startSettingsRead(GuestCpuContext& ctx, uint32_t buffer, uint32_t size, uint32_t callback) {
  if (size != kSettingsImageSize) return -128;
  write32(C::kPath, text(0, "/shared2/sys/SYSCONF"));
  write32(C::kPath + 4, text(1, "/title/00000001/00000002/data/setting.txt"));
  write32(C::kBuffer, buffer);
  write32(C::kBuffer + 4, kTextArea);
  write32(C::kSize, kSettingsImageSize);
  write32(C::kSize + 4, 256);
  write8(C::kLoadIndex, 0);
  write8(C::kFileOpen, 0);
  write32(C::kLoadError, 0);
  write32(C::kLength, 0);
  write32(C::kLength + 4, 0);
  write32(C::kLoadCallback, callback);
  write8(kSettingsState, 1);
  buildEmptySettingsImage(buffer);
  write32(kSettingsSlotBase, 0);
  write32(kSettingsItemCount, 0);
  write32(kSettingsFreeBytes, 0);
  return openCurrent(ctx);
}

// initSettings(): starts the load once.
GUEST_FUNCTION(0x800f6a3c, initSettings) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t state = disable(ctx);
  if (read8(kSettingsInitialised) != 0) {
    restore(ctx, state);
    frame.leave(ctx);
    return;
  }
  write8(kSettingsInitialised, 1);
  write8(kSettingsState, 1);
  restore(ctx, state);
  guestCall(ctx, kReportLibraryVersion, kSite, text(2, "<< settings store >>"));
  guestCall(ctx, kInitThreadQueue, kSite, C::kWaiters);
  if (guestCall(ctx, kInitNandLibrary, kSite) != 0 ||
      startSettingsRead(ctx, C::kImage, kSettingsImageSize, 0) != 0)
    write8(kSettingsState, 2);
  frame.leave(ctx);
}

// pollSettingsLoad() -> 1 loading or saving, 2 failed, 0 ready; the caller
// that finds the reads finished validates the image.
GUEST_FUNCTION(0x800f6adc, pollSettingsLoad) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t state = disable(ctx);
  const uint32_t current = read8(kSettingsState);
  if (current != 3) {
    restore(ctx, state);
    ctx.r[3] = current;
    frame.leave(ctx);
    return;
  }
  write8(kSettingsState, 1);
  restore(ctx, state);
  const uint32_t buffer = word(C::kBuffer, 0);
  const uint32_t r = validateSettingsImage(buffer, word(C::kLength, 0));
  state = disable(ctx);
  if (r != 0) {
    buildEmptySettingsImage(buffer);
  } else if (buffer != C::kImage) {
    for (uint32_t i = 0; i < kSettingsImageSize; i += 4) write32(C::kImage + i, read32(buffer + i));
  }
  write8(kSettingsDirty, 0);
  restore(ctx, state);
  write8(kSettingsState, 0);
  ctx.r[3] = 0;
  frame.leave(ctx);
}
